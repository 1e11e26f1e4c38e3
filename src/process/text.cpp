/*
 * Trims, pads and changes the case of UTF-8 text. Trimming and padding move by whole code points
 * through decodeUtf8At. The case helpers change only ASCII letters, so multi-byte sequences pass
 * through intact.
 */
#include "process/text.h"

#include <cstring>

#include "process/utf8.h"

namespace {

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Number of Unicode code points in UTF-8 text (invalid bytes count one each).
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t c = 0;
    std::size_t len = decodeUtf8At(text, pos, c);
    // An invalid byte still advances by one, so the loop ends on malformed text.
    pos += len == 0 ? 1 : len;
  }
  return count;
}

}  // namespace

std::string trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t len = decodeUtf8At(text, begin, c);
    if (len == 0 || !isUnicodeWhiteSpace(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    std::size_t len = decodeUtf8At(text, start, c);
    // The decoded sequence must reach exactly to end. In "a", space, stray 0x80, the step back
    // lands on the space, whose length 1 falls one byte short, so both stay.
    if (len == 0 || start + len != end || !isUnicodeWhiteSpace(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t count = codePointCount(text);
  // The check keeps the unsigned subtraction from wrapping. A two-byte "é" padded to width 4
  // counts as one and gets three spaces.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lowerFirst(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string errnoText(int error) { return lowerFirst(std::strerror(error)); }
