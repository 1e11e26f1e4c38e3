// Writing a tree back as compact JSON, for checking what the tree reader
// read: members in their order, numbers by their original text.
#pragma once

#include <string>
#include <vector>

#include "catalog/json_tree.h"
#include "catalog/json_write.h"

// Writes a scalar, or opens a container and returns true so the caller
// walks its members.
inline bool appendOpening(std::string& out, const jsonNode& node) {
  switch (node.kind) {
    case jsonKind::null: out += "null"; return false;
    case jsonKind::boolean: out += node.flag ? "true" : "false"; return false;
    case jsonKind::number: out += node.text; return false;
    case jsonKind::string: appendJsonString(out, node.text); return false;
    case jsonKind::array: out += '['; return true;
    case jsonKind::object: out += '{'; return true;
  }
  return false;
}

inline void appendNode(std::string& out, const jsonNode& node) {
  // An explicit stack of open containers: depth costs heap, not call frames.
  struct openContainer {
    const jsonNode* node;
    std::size_t next;
  };
  std::vector<openContainer> open;
  if (appendOpening(out, node)) open.push_back({&node, 0});
  while (!open.empty()) {
    const jsonNode& container = *open.back().node;
    std::size_t index = open.back().next;
    if (index == container.members.size()) {
      out += container.kind == jsonKind::object ? '}' : ']';
      open.pop_back();
      continue;
    }
    ++open.back().next;
    if (index > 0) out += ',';
    const jsonMember& member = container.members[index];
    if (container.kind == jsonKind::object) {
      appendJsonString(out, member.name);
      out += ':';
    }
    if (appendOpening(out, member.value)) open.push_back({&member.value, 0});
  }
}

inline std::string writeNode(const jsonNode& node) {
  std::string out;
  appendNode(out, node);
  return out;
}
