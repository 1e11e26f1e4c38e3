// Checking and mending UTF-8 in tests: the oracle for what the installer's
// readers and writers do with bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "process/utf8.h"

// Length of the valid UTF-8 sequence that starts at text[pos], or 0 when the
// byte there does not begin one.
inline std::size_t validUtf8Length(std::string_view text, std::size_t pos) {
  return utf8SequenceLength(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
}

// Replaces each byte that is not part of a valid UTF-8 sequence by U+FFFD.
inline std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = validUtf8Length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}
