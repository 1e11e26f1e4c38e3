// The pieces of JSON text, read where they lie: white space, strings and
// the other scalars, each checked for well-formedness as it is read. The walk
// over whole values (json_walk.h) is made of these. Numbers are checked by
// their grammar alone, so an exponent of any length is accepted. Bytes that
// are not UTF-8 are accepted inside strings, as json_decode.h says; decoding
// turns them into U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class jsonKind { null, boolean, number, string, array, object };

// The kind of value that text[pos] begins; none when no value can begin there.
inline std::optional<jsonKind> jsonKindAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  switch (text[pos]) {
    case '{': return jsonKind::object;
    case '[': return jsonKind::array;
    case '"': return jsonKind::string;
    case 't':
    case 'f': return jsonKind::boolean;
    case 'n': return jsonKind::null;
    case '-': return jsonKind::number;
    default: break;
  }
  if (text[pos] >= '0' && text[pos] <= '9') return jsonKind::number;
  return std::nullopt;
}

std::size_t skipJsonSpaceFrom(std::string_view text, std::size_t pos);

// Position of the first byte at or after pos that is not JSON white space.
inline std::size_t skipJsonSpace(std::string_view text, std::size_t pos) {
  // Compact text has none: told without a call.
  if (pos < text.size() && static_cast<unsigned char>(text[pos]) > ' ') return pos;
  return skipJsonSpaceFrom(text, pos);
}

// What a string scan saw between the quotes.
struct jsonStringFacts {
  bool escaped = false;      // holds a backslash escape
  bool invalidUtf8 = false;  // holds a byte that is not part of valid UTF-8
};

// pos at the opening quote; after, just past the closing quote. Without
// facts, bytes from 0x80 up are taken as they come, unchecked.
bool scanJsonString(std::string_view text, std::size_t& pos, jsonStringFacts* facts = nullptr);

// The scalar of the given kind (not array or object) at pos; pos moves past
// it. facts: as for scanJsonString, when it is a string.
bool scanJsonScalar(std::string_view text, std::size_t& pos, jsonKind kind, jsonStringFacts* facts);

// One value of any kind and depth, from pos (white space before it skipped),
// walked as json_walk.h walks, with nothing kept.
bool scanJsonValue(std::string_view text, std::size_t& pos);

// Appends the value of a scanned string, given its text between the quotes:
// escapes resolved; bytes that are not UTF-8 and UTF-16 surrogate escapes
// without their partner become U+FFFD, as json_decode.h says.
void appendJsonStringValue(std::string& out, std::string_view content);

// What scanJsonStringInPlace wrote.
struct jsonInPlace {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t length = 0;     // bytes of the value written from dest on
  std::size_t restAt = none;  // when a byte that is not UTF-8 stopped the writing:
  std::size_t restEnd = none; // the text still to decode, [restAt, restEnd), left in place
};

// Scans the string at pos like scanJsonString and, in the same pass, writes
// its value into the buffer itself from dest <= pos on: a value is never
// longer than its escaped text, so it can be written over the text it comes
// from. A byte that is not UTF-8 would grow (it becomes U+FFFD), so writing
// stops at the first one and the rest is left for appendJsonStringValue.
// Bytes from dest up to the end of the string may be overwritten; bytes
// after the string are not touched.
bool scanJsonStringInPlace(std::string& buffer, std::size_t& pos, std::size_t dest, jsonInPlace& result);

// The name of a member as json_decode.h compares it: content is the text
// between its quotes; scratch holds the decoded name when it had escapes.
std::string_view jsonMemberName(std::string_view content, const jsonStringFacts& facts, std::string& scratch);
