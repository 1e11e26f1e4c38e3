// The one walk over JSON values, under every reader of JSON text: the plain
// scan (scanJsonValue), the tree (json_tree.cpp) and the address book's walks
// member by member (scanJsonObject, scanJsonArray below). The walk checks the
// syntax and tells a visitor what it meets; a visitor keeps what it needs.
// There is no limit on nesting depth or on the number of values: open
// containers are kept on a stack of one byte each, on the heap past the first
// levels, never on the call stack. A visitor may set limits of its own.
//
// A visitor provides:
//   static constexpr bool wantsFacts;  // names and strings checked for UTF-8,
//                                      // their jsonStringFacts handed on
//   jsonVisit atValue(std::size_t& pos, std::size_t depth, const jsonName& name);
//       at the first byte of each value, inside depth containers
//   bool open(jsonKind kind);          // a container opens; false: stop
//   void close();                      // the innermost one closes
//   void scalar(jsonKind kind, std::string_view text, const jsonStringFacts& facts);
//       a scalar as written (a string with its quotes)
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/json_scan.h"

// What becomes of a value at its first byte: walked, taken by the visitor
// (read by it, pos moved past it), or the walk stops there.
enum class jsonVisit { walk, taken, stop };

// The name of the member whose value comes next, as written between its
// quotes; empty for an array's element and for the outermost value.
struct jsonName {
  std::string_view content;
  jsonStringFacts facts;
};

// The closing bracket of each container still open, innermost last: the
// first levels in place, deeper ones on the heap.
struct jsonOpenContainers {
  static constexpr std::size_t inPlace = 64;
  char near[inPlace];
  std::vector<char> far;
  std::size_t depth = 0;

  char back() const { return depth <= inPlace ? near[depth - 1] : far.back(); }
  void push(char close) {
    if (depth < inPlace) {
      near[depth] = close;
    } else {
      far.push_back(close);
    }
    ++depth;
  }
  void pop() {
    if (depth > inPlace) far.pop_back();
    --depth;
  }
};

// Walks one value from pos (white space before it skipped); pos moves past
// it. False when the text is malformed or the visitor stopped; pos is then
// left where it was.
template <class Visitor>
bool walkJson(std::string_view text, std::size_t& pos, Visitor& visitor) {
  const std::size_t n = text.size();
  jsonOpenContainers open;
  char innermost = 0;  // open.back(), kept at hand; 0 when none is open
  jsonName name;
  std::size_t i = skipJsonSpace(text, pos);
  // A member's name and its colon, from i; i moves to the value's first byte.
  auto readName = [&] {
    const std::size_t at = i;
    name.facts = jsonStringFacts();
    if (!scanJsonString(text, i, Visitor::wantsFacts ? &name.facts : nullptr)) return false;
    name.content = std::string_view(text.data() + at + 1, i - at - 2);
    i = skipJsonSpace(text, i);
    if (i >= n || text[i] != ':') return false;
    i = skipJsonSpace(text, i + 1);
    return true;
  };
  // At an entry of the innermost container: an object's member starts with its name.
  auto startEntry = [&] {
    if (innermost == '}') return readName();
    name = jsonName();
    return true;
  };
  while (true) {
    // A value starts at i.
    const jsonVisit visit = visitor.atValue(i, open.depth, name);
    if (visit == jsonVisit::stop) return false;
    if (visit == jsonVisit::walk) {
      const std::optional<jsonKind> kind = jsonKindAt(text, i);
      if (!kind) return false;
      if (kind == jsonKind::object || kind == jsonKind::array) {
        if (!visitor.open(*kind)) return false;
        const char close = kind == jsonKind::object ? '}' : ']';
        i = skipJsonSpace(text, i + 1);
        if (i < n && text[i] == close) {
          ++i;
          visitor.close();
        } else {
          open.push(close);
          innermost = close;
          if (!startEntry()) return false;
          continue;
        }
      } else {
        const std::size_t begin = i;
        jsonStringFacts facts;
        if (!scanJsonScalar(text, i, *kind, Visitor::wantsFacts ? &facts : nullptr)) return false;
        visitor.scalar(*kind, std::string_view(text.data() + begin, i - begin), facts);
      }
    }
    // After a value: close containers, or find the next value.
    while (true) {
      if (innermost == 0) {
        pos = i;
        return true;
      }
      i = skipJsonSpace(text, i);
      if (i >= n) return false;
      if (text[i] == innermost) {
        open.pop();
        innermost = open.depth == 0 ? 0 : open.back();
        ++i;
        visitor.close();
        continue;
      }
      if (text[i] != ',') return false;
      i = skipJsonSpace(text, i + 1);
      if (!startEntry()) return false;
      break;
    }
  }
}

// The walk of one container whose members (or elements) are read by the
// caller: onValue(name, pos) gets pos at each one's first byte and must read it.
template <class OnValue>
struct jsonOneLevel {
  static constexpr bool wantsFacts = true;
  OnValue& onValue;

  jsonVisit atValue(std::size_t& pos, std::size_t depth, const jsonName& name) {
    if (depth == 0) return jsonVisit::walk;
    return onValue(name, pos) ? jsonVisit::taken : jsonVisit::stop;
  }
  bool open(jsonKind) { return true; }
  void close() {}
  void scalar(jsonKind, std::string_view, const jsonStringFacts&) {}
};

// Walks the object at pos ('{'), checking its syntax. For each member,
// onMember(content, facts, pos) gets the text between the name's quotes and
// pos at the first byte of the value; it must scan the value (or return false).
template <class OnMember>
bool scanJsonObject(std::string_view text, std::size_t& pos, OnMember onMember) {
  if (pos >= text.size() || text[pos] != '{') return false;
  auto onValue = [&](const jsonName& name, std::size_t& at) { return onMember(name.content, name.facts, at); };
  jsonOneLevel<decltype(onValue)> visitor{onValue};
  return walkJson(text, pos, visitor);
}

// Walks the array at pos ('['). onElement(pos) gets pos at the first byte of
// each element and must scan it.
template <class OnElement>
bool scanJsonArray(std::string_view text, std::size_t& pos, OnElement onElement) {
  if (pos >= text.size() || text[pos] != '[') return false;
  auto onValue = [&](const jsonName&, std::size_t& at) { return onElement(at); };
  jsonOneLevel<decltype(onValue)> visitor{onValue};
  return walkJson(text, pos, visitor);
}
