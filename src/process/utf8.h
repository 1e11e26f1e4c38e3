// UTF-8 sequences, checked inline for the byte loops over large texts.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the valid UTF-8 sequence that starts at s (avail bytes readable),
// or 0 when s[0] does not begin one: overlong forms, UTF-16 surrogates and
// values above U+10FFFF are not valid. ASCII bytes give 1.
inline std::size_t utf8SequenceLength(const unsigned char* s, std::size_t avail) {
  unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (length > avail) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return length;
}

// Decodes the valid UTF-8 sequence at text[pos] into cp; returns its length,
// or 0 (cp untouched) when the byte there does not begin one.
inline std::size_t decodeUtf8At(std::string_view text, std::size_t pos, char32_t& cp) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  std::size_t length = utf8SequenceLength(s, text.size() - pos);
  if (length == 0) return 0;
  char32_t value = length == 1 ? s[0] : length == 2 ? (s[0] & 0x1F) : length == 3 ? (s[0] & 0x0F) : (s[0] & 0x07);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (s[i] & 0x3F);
  cp = value;
  return length;
}

// Writes code point cp (at most U+10FFFF, not a surrogate) as UTF-8 at out;
// returns the number of bytes written.
inline std::size_t putUtf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}
