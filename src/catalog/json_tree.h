// An ordered JSON tree: members keep document order (duplicates included)
// and numbers keep their original text, so a document can be written back
// without losing or reshaping anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/json_scan.h"

struct jsonMember;

struct jsonNode {
  jsonKind kind = jsonKind::null;
  bool flag = false;                // boolean
  std::string text;                 // string (UTF-8) or the number's original text
  std::vector<jsonMember> members;  // array elements (empty names) or object members, in order

  jsonNode() = default;
  jsonNode(const jsonNode&) = default;
  jsonNode(jsonNode&&) noexcept = default;
  jsonNode& operator=(const jsonNode&) = default;
  jsonNode& operator=(jsonNode&&) noexcept = default;
  // Releases deep trees without one stack frame per level.
  ~jsonNode();
};

struct jsonMember {
  std::string name;  // empty for array elements
  jsonNode value;
};

// Deepest nesting of arrays and objects that is read; deeper input is an error.
// Real replies nest a handful of levels; the reader keeps open containers on
// the heap, never the call stack.
inline constexpr std::size_t jsonMaxDepth = 1000;
// Most values (containers included) a tree holds; each costs about 100 bytes,
// so a reply of tiny values such as [0,0,...] cannot take memory without end.
// Far above any real group list or address book.
inline constexpr std::size_t jsonMaxValues = 4000000;

// Reads JSON text into node. Returns the error text, empty on success.
// Whole-text mode: the text must be exactly one value (white space around
// it allowed). firstValueOnly: one value is read from the start and anything
// after it is ignored. On error node is left null: nothing is decoded.
// Strings are decoded as json_decode.h says. Walked like the address book
// (json_walk.h), under the limits above.
std::string parseJson(std::string_view text, jsonNode& node, bool firstValueOnly);
