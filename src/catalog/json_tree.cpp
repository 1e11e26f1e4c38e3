#include "catalog/json_tree.h"

#include <utility>

#include "catalog/json_walk.h"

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

// A string's value by json_decode.h's rules: content is its text between
// the quotes, facts what its scan saw.
void assignString(std::string& out, std::string_view content, const jsonStringFacts& facts) {
  out.clear();
  if (facts.escaped || facts.invalidUtf8) {
    appendJsonStringValue(out, content);
  } else {
    out.assign(content);
  }
}

// Builds the tree as the walk goes, with its own stack of the containers
// being filled, so nesting depth costs heap, never call frames.
struct treeBuilder {
  static constexpr bool wantsFacts = true;
  std::vector<jsonMember> filling;  // containers being filled, innermost last
  std::string nextName;             // name of the value that comes next
  jsonNode root;
  std::size_t values = 0;           // values met so far, containers included
  std::string error;                // the limit that stopped the walk

  void place(jsonMember&& item) {
    if (filling.empty()) {
      root = std::move(item.value);
    } else {
      filling.back().value.members.push_back(std::move(item));
    }
  }
  jsonMember named(jsonKind kind) {
    jsonMember item;
    item.name = std::exchange(nextName, std::string());
    item.value.kind = kind;
    return item;
  }

  jsonVisit atValue(std::size_t&, std::size_t, const jsonName& name) {
    if (++values > jsonMaxValues) {
      error = "JSON inválido: mais de " + std::to_string(jsonMaxValues) + " valores";
      return jsonVisit::stop;
    }
    assignString(nextName, name.content, name.facts);
    return jsonVisit::walk;
  }
  bool open(jsonKind kind) {
    if (filling.size() >= jsonMaxDepth) {
      error = "JSON inválido: mais de " + std::to_string(jsonMaxDepth) + " níveis";
      return false;
    }
    filling.push_back(named(kind));
    return true;
  }
  void close() {
    jsonMember done = std::move(filling.back());
    filling.pop_back();
    done.value.members.shrink_to_fit();
    place(std::move(done));
  }
  void scalar(jsonKind kind, std::string_view text, const jsonStringFacts& facts) {
    jsonMember item = named(kind);
    switch (kind) {
      case jsonKind::string: assignString(item.value.text, text.substr(1, text.size() - 2), facts); break;
      case jsonKind::number: item.value.text.assign(text); break;
      case jsonKind::boolean: item.value.flag = text[0] == 't'; break;
      default: break;  // null
    }
    place(std::move(item));
  }
};

}  // namespace

std::string parseJson(std::string_view text, jsonNode& node, bool firstValueOnly) {
  node = jsonNode();
  treeBuilder builder;
  std::size_t pos = 0;
  std::string error;
  if (!walkJson(text, pos, builder)) {
    error = builder.error.empty() ? "JSON inválido: erro de sintaxe" : builder.error;
  } else if (!firstValueOnly && skipJsonSpace(text, pos) != text.size()) {
    error = "JSON inválido: texto após o valor";
  }
  if (error.empty()) node = std::move(builder.root);
  return error;
}
