// Reading JSON text where it lies, without building a tree: for replies too
// large to hold twice (the address book). Every scan checks that the text is
// well-formed JSON as it goes and moves pos past what it read; false means
// the text is malformed (pos is then somewhere inside the fault). There is no
// limit on nesting depth or on the number of values: open containers are kept
// on a heap stack of one byte each, never on the call stack. Numbers are
// checked by their grammar alone, so an exponent of any length is accepted.
// Bytes that are not UTF-8 are accepted inside strings, as the tree reader
// does; decoding turns them into U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class jsonToken { invalid, null, boolean, number, string, array, object };

// The kind of value that text[pos] begins (invalid when none can begin there).
jsonToken jsonTokenAt(std::string_view text, std::size_t pos);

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

// pos at the opening quote; after, just past the closing quote.
bool scanJsonString(std::string_view text, std::size_t& pos, jsonStringFacts* facts = nullptr);

// One value of any kind and depth, from pos (white space before it skipped).
bool scanJsonValue(std::string_view text, std::size_t& pos);

// Appends the value of a scanned string, given its text between the quotes:
// escapes resolved; bytes that are not UTF-8 and UTF-16 surrogate escapes
// without their partner become U+FFFD, as the reading rules say.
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

// The name of a member as the reading rules compare it: content is the text
// between its quotes; scratch holds the decoded name when it had escapes.
std::string_view jsonMemberName(std::string_view content, const jsonStringFacts& facts, std::string& scratch);

// Walks the object at pos ('{'), checking its syntax. For each member,
// onMember(content, facts, pos) gets the text between the name's quotes and
// pos at the first byte of the value; it must scan the value (or return false).
template <class OnMember>
bool scanJsonObject(std::string_view text, std::size_t& pos, OnMember onMember) {
  if (pos >= text.size() || text[pos] != '{') return false;
  pos = skipJsonSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
    return true;
  }
  while (true) {
    jsonStringFacts facts;
    std::size_t nameAt = pos;
    if (pos >= text.size() || text[pos] != '"' || !scanJsonString(text, pos, &facts)) return false;
    std::string_view content = text.substr(nameAt + 1, pos - nameAt - 2);
    pos = skipJsonSpace(text, pos);
    if (pos >= text.size() || text[pos] != ':') return false;
    pos = skipJsonSpace(text, pos + 1);
    if (!onMember(content, facts, pos)) return false;
    pos = skipJsonSpace(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == '}') {
      ++pos;
      return true;
    }
    if (text[pos] != ',') return false;
    pos = skipJsonSpace(text, pos + 1);
  }
}

// Walks the array at pos ('['). onElement(pos) gets pos at the first byte of
// each element and must scan it.
template <class OnElement>
bool scanJsonArray(std::string_view text, std::size_t& pos, OnElement onElement) {
  if (pos >= text.size() || text[pos] != '[') return false;
  pos = skipJsonSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
    return true;
  }
  while (true) {
    if (!onElement(pos)) return false;
    pos = skipJsonSpace(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == ']') {
      ++pos;
      return true;
    }
    if (text[pos] != ',') return false;
    pos = skipJsonSpace(text, pos + 1);
  }
}
