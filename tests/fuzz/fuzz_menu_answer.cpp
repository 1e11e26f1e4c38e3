// A menu answer line: trimmed of Unicode white space (upper-cased first in
// the group menu) and read as a row number. Input: one byte that sets the
// number of rows (255: the largest 64-bit count), then the line.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "console/menu_answer.h"
#include "fuzz_check.h"
#include "process/text.h"
#include "support/utf8_sanitize.h"

namespace {

// Code point at pos and its length; 0 when no valid UTF-8 sequence starts there.
std::size_t codePointAt(std::string_view s, std::size_t pos, char32_t& c) {
  std::size_t length = validUtf8Length(s, pos);
  if (length == 0) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return length;
}

// Unicode's White_Space property.
bool whiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool allWhiteSpace(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = 0;
    std::size_t length = codePointAt(s, pos, c);
    if (length == 0 || !whiteSpace(c)) return false;
    pos += length;
  }
  return true;
}

bool startsWithWhiteSpace(std::string_view s) {
  char32_t c = 0;
  return !s.empty() && codePointAt(s, 0, c) > 0 && whiteSpace(c);
}

bool endsWithWhiteSpace(std::string_view s) {
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    char32_t c = 0;
    if (codePointAt(s, s.size() - back, c) == back) return whiteSpace(c);
  }
  return false;
}

// Only white space is removed, all of it, and only at the ends.
void checkTrim(std::string_view line) {
  std::string trimmed = trimSpace(line);
  FUZZ_CHECK(trimSpace(trimmed) == trimmed);
  FUZZ_CHECK(!startsWithWhiteSpace(trimmed) && !endsWithWhiteSpace(trimmed));
  bool cut = false;
  for (std::size_t at = line.find(trimmed); at != std::string_view::npos && !cut; at = line.find(trimmed, at + 1)) {
    cut = allWhiteSpace(line.substr(0, at)) && allWhiteSpace(line.substr(at + trimmed.size()));
  }
  FUZZ_CHECK(cut);
}

// The reading of a row number, by its definition: an optional sign and
// digits only; the value counts, not the digits.
menuAnswer expectedAnswer(std::string_view choice, std::uint64_t highest) {
  bool negative = false;
  if (!choice.empty() && (choice[0] == '+' || choice[0] == '-')) {
    negative = choice[0] == '-';
    choice.remove_prefix(1);
  }
  if (choice.empty() || choice.find_first_not_of("0123456789") != std::string_view::npos) return {};
  std::size_t firstNonZero = choice.find_first_not_of('0');
  std::string_view digits = firstNonZero == std::string_view::npos ? "" : choice.substr(firstNonZero);
  if (digits.empty()) return {answerKind::row, 0};
  std::string limit = std::to_string(highest);
  bool above = digits.size() != limit.size() ? digits.size() > limit.size() : digits > limit;
  if (negative || above) return {answerKind::outOfRange, 0};
  return {answerKind::row, std::stoull(std::string(digits))};
}

void checkNumber(std::string_view choice, std::uint64_t highest) {
  menuAnswer got = parseMenuNumber(choice, highest);
  menuAnswer expected = expectedAnswer(choice, highest);
  FUZZ_CHECK(got.kind == expected.kind);
  if (got.kind == answerKind::row) FUZZ_CHECK(got.row == expected.row && got.row <= highest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint64_t highest = data[0] == 255 ? std::numeric_limits<std::uint64_t>::max() : data[0];
  std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  checkTrim(line);
  std::string upper = upperAscii(line);
  FUZZ_CHECK(upper.size() == line.size());
  checkTrim(upper);

  checkNumber(trimSpace(line), highest);             // device role menu
  checkNumber(trimSpace(upper), highest);            // group menu
  checkNumber(line, highest);                        // untrimmed: white space is not a digit
  return 0;
}
