#include "catalog/json_tree.h"

#include <utility>

#include "catalog/json_scan.h"

jsonNode::~jsonNode() {
  // Children are detached onto a flat list before they die, so a tree
  // nested thousands of levels deep never recurses here.
  if (members.empty()) return;
  std::vector<jsonMember> pending = std::move(members);
  while (!pending.empty()) {
    jsonMember last = std::move(pending.back());
    pending.pop_back();
    for (jsonMember& child : last.value.members) pending.push_back(std::move(child));
    last.value.members.clear();
  }
}

namespace {

const std::string malformed = "JSON inválido: erro de sintaxe";

// The string at pos, decoded into out by the reading rules; pos moves past it.
bool readString(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t start = pos;
  jsonStringFacts facts;
  if (jsonTokenAt(text, pos) != jsonToken::string || !scanJsonString(text, pos, &facts)) return false;
  std::string_view content = text.substr(start + 1, pos - start - 2);
  out.clear();
  if (facts.escaped || facts.invalidUtf8) {
    appendJsonStringValue(out, content);
  } else {
    out.assign(content);
  }
  return true;
}

// A member's name and its colon, from pos; pos moves to the value's first byte.
bool readName(std::string_view text, std::size_t& pos, std::string& name) {
  if (!readString(text, pos, name)) return false;
  pos = skipJsonSpace(text, pos);
  if (pos >= text.size() || text[pos] != ':') return false;
  pos = skipJsonSpace(text, pos + 1);
  return true;
}

// Builds the tree with its own stack of open containers, so nesting depth
// costs heap, never call frames.
struct treeBuilder {
  std::string_view text;
  std::size_t pos = 0;
  std::vector<jsonMember> open;  // containers being filled, innermost last
  std::string name;              // name of the member whose value comes next
  jsonNode root;
  std::size_t values = 0;        // values read so far, containers included

  void place(jsonMember&& item) {
    if (open.empty()) {
      root = std::move(item.value);
    } else {
      open.back().value.members.push_back(std::move(item));
    }
  }

  // The scalar of kind token at pos into node.
  bool readScalar(jsonToken token, jsonNode& node) {
    std::size_t start = pos;
    if (token == jsonToken::string) {
      node.kind = jsonKind::string;
      return readString(text, pos, node.text);
    }
    if (token == jsonToken::invalid || !scanJsonValue(text, pos)) return false;
    switch (token) {
      case jsonToken::number:
        node.kind = jsonKind::number;
        node.text.assign(text.substr(start, pos - start));
        break;
      case jsonToken::boolean:
        node.kind = jsonKind::boolean;
        node.flag = text[start] == 't';
        break;
      default: break;  // null
    }
    return true;
  }

  // Reads one value from pos; returns the error text, empty on success.
  std::string read() {
    pos = skipJsonSpace(text, pos);
    while (true) {
      // A value starts at pos.
      if (++values > jsonMaxValues) return "JSON inválido: mais de " + std::to_string(jsonMaxValues) + " valores";
      jsonMember item;
      item.name = std::exchange(name, std::string());
      jsonToken token = jsonTokenAt(text, pos);
      if (token == jsonToken::object || token == jsonToken::array) {
        if (open.size() >= jsonMaxDepth) {
          return "JSON inválido: mais de " + std::to_string(jsonMaxDepth) + " níveis";
        }
        const char close = token == jsonToken::object ? '}' : ']';
        item.value.kind = token == jsonToken::object ? jsonKind::object : jsonKind::array;
        pos = skipJsonSpace(text, pos + 1);
        if (pos < text.size() && text[pos] == close) {
          ++pos;
          place(std::move(item));
        } else {
          open.push_back(std::move(item));
          if (token == jsonToken::object && !readName(text, pos, name)) return malformed;
          continue;
        }
      } else {
        if (!readScalar(token, item.value)) return malformed;
        place(std::move(item));
      }
      // After a value: close containers, or find the next value.
      while (true) {
        if (open.empty()) return std::string();
        pos = skipJsonSpace(text, pos);
        if (pos >= text.size()) return malformed;
        const bool inObject = open.back().value.kind == jsonKind::object;
        if (text[pos] == (inObject ? '}' : ']')) {
          ++pos;
          jsonMember done = std::move(open.back());
          open.pop_back();
          done.value.members.shrink_to_fit();
          place(std::move(done));
          continue;
        }
        if (text[pos] != ',') return malformed;
        pos = skipJsonSpace(text, pos + 1);
        if (inObject && !readName(text, pos, name)) return malformed;
        break;
      }
    }
  }
};

}  // namespace

std::string parseJson(std::string_view text, jsonNode& node, bool firstValueOnly) {
  node = jsonNode();
  treeBuilder builder;
  builder.text = text;
  std::string error = builder.read();
  if (error.empty() && !firstValueOnly && skipJsonSpace(text, builder.pos) != text.size()) {
    error = "JSON inválido: texto após o valor";
  }
  if (error.empty()) node = std::move(builder.root);
  return error;
}
