// The JSON reader and writer under arbitrary bytes: what is read is written
// back and read again unchanged, both reading modes agree, and text that is
// not valid UTF-8 is mended the same way by the reader and the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "fuzz_check.h"
#include "support/node_writer.h"
#include "support/utf8_sanitize.h"

namespace {

bool validUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = validUtf8Length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void checkFailedReadLeavesNothing(const std::string& error, const jsonNode& node) {
  if (!error.empty()) FUZZ_CHECK(node.kind == jsonKind::null && node.members.empty() && node.text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  jsonNode whole, first;
  std::string wholeError = parseJson(text, whole, false);
  std::string firstError = parseJson(text, first, true);
  checkFailedReadLeavesNothing(wholeError, whole);
  checkFailedReadLeavesNothing(firstError, first);

  // Boost.JSON, a judge independent of the scanner the reader is built on:
  // what it accepts is well-formed (it refuses more, such as lone surrogate
  // escapes and exponents beyond int).
  boost::json::parse_options options;
  options.max_depth = jsonMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::error_code ec;
  boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
  if (!ec) FUZZ_CHECK(wholeError.empty());
  if (wholeError.empty()) {
    FUZZ_CHECK(firstError.empty());
    FUZZ_CHECK(writeNode(first) == writeNode(whole));
  }
  if (firstError.empty()) {
    std::string written = writeNode(first);
    FUZZ_CHECK(validUtf8(written));
    jsonNode again;
    FUZZ_CHECK(parseJson(written, again, false).empty());
    FUZZ_CHECK(writeNode(again) == written);
  }

  std::string mended = sanitizeUtf8(text);
  FUZZ_CHECK(validUtf8(mended));
  FUZZ_CHECK(sanitizeUtf8(mended) == mended);
  if (validUtf8(text)) FUZZ_CHECK(mended == text);

  // Any text written as a JSON string reads back as its mended form.
  std::string quoted;
  appendJsonString(quoted, text);
  jsonNode string;
  FUZZ_CHECK(parseJson(quoted, string, false).empty());
  FUZZ_CHECK(string.kind == jsonKind::string && string.text == mended);
  return 0;
}
