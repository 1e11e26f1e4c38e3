#include "catalog/json_write.h"

#include <cstring>

#include <algorithm>

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      std::size_t length = validUtf8Length(text, pos);
      if (length == 0) {
        out += "\\ufffd";
        ++pos;
        continue;
      }
      std::string_view sequence = text.substr(pos, length);
      if (sequence == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += sequence;
      }
      pos += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
}

namespace {

// Writes a scalar, or opens a container and returns true so the caller
// walks its members.
bool appendOpening(std::string& out, const jsonNode& node) {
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

}  // namespace

void appendNode(std::string& out, const jsonNode& node) {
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

std::string writeNode(const jsonNode& node) {
  std::string out;
  appendNode(out, node);
  return out;
}

std::string writeTable(std::vector<jsonField> fields) {
  // std::string compares as unsigned bytes (char_traits<char>::lt), which is
  // the order the members must stand in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const jsonField& a, const jsonField& b) { return a.key < b.key; });
  // Values may be passwords: the text is sized once, for the longest it can
  // come to (an escape takes at most 6 bytes per input byte), so it never
  // moves and leaves no stale copy in a freed buffer; this function's own
  // copies are wiped when done.
  std::size_t estimate = 2;
  for (const jsonField& f : fields) {
    estimate += f.key.size() * 6 + 4;
    if (const std::string* text = std::get_if<std::string>(&f.value)) estimate += text->size() * 6 + 2;
    else estimate += 5;
  }
  std::string out;
  out.reserve(estimate);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, fields[i].key);
    out += ':';
    if (const bool* flag = std::get_if<bool>(&fields[i].value)) {
      out += *flag ? "true" : "false";
    } else {
      appendJsonString(out, std::get<std::string>(fields[i].value));
    }
  }
  out += '}';
  for (jsonField& f : fields) {
    if (std::string* text = std::get_if<std::string>(&f.value)) explicit_bzero(text->data(), text->capacity());
  }
  return out;
}
