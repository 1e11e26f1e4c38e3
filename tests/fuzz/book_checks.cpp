#include "book_checks.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "fuzz_check.h"

namespace {

// The members of the wire format, as json_decode.h matches them.
constexpr std::string_view replyFields[] = {"data", "error"};
constexpr std::string_view bookFields[] = {"peers", "tag_colors"};
constexpr std::string_view peerFields[] = {"id"};
enum { dataField = 0, errorField = 1 };
enum { peersField = 0, tagColorsField = 1 };

// Boost.JSON's verdict, independent of the scanner that the tree reader and
// the merge share: what it accepts is well-formed (it refuses more, such as
// lone surrogate escapes and exponents beyond int).
bool boostAccepts(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = jsonMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::error_code ec;
  boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
  return !ec;
}

// The tree reader's verdict: a tree, or nothing when the text is malformed.
// A refusal for its own limits (depth, count of values) is no verdict on the
// text: then the checks stop.
struct treeRead {
  bool judged = true;
  std::optional<jsonNode> tree;
};

treeRead readTree(std::string_view text) {
  treeRead read;
  jsonNode node;
  std::string error = parseJson(text, node, false);
  if (boostAccepts(text)) FUZZ_CHECK(error.empty());
  if (error.empty()) {
    read.tree = std::move(node);
  } else if (error.find("níveis") != std::string::npos || error.find("valores") != std::string::npos) {
    read.judged = false;
  }
  return read;
}

// Positions in a well-formed text (the tree reader accepted it), found
// without the scanner under test: each value's extent, each member's start.
struct textSpans {
  std::string_view text;

  std::size_t skipSpace(std::size_t pos) const {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
      ++pos;
    }
    return pos;
  }
  std::size_t stringEnd(std::size_t pos) const {
    for (++pos; text[pos] != '"'; ++pos) {
      if (text[pos] == '\\') ++pos;
    }
    return pos + 1;
  }
  // The end of the value at pos (depth is bounded by the tree reader's limit).
  std::size_t valueEnd(std::size_t pos) const {
    char c = text[pos];
    if (c == '"') return stringEnd(pos);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      pos = skipSpace(pos + 1);
      while (text[pos] != close) {
        if (c == '{') pos = skipSpace(skipSpace(stringEnd(pos)) + 1);  // the name and its colon
        pos = skipSpace(valueEnd(pos));
        if (text[pos] == ',') pos = skipSpace(pos + 1);
      }
      return pos + 1;
    }
    while (pos < text.size() && std::string_view(",]} \t\n\r").find(text[pos]) == std::string_view::npos) ++pos;
    return pos;
  }
  struct member {
    std::size_t nameAt, valueAt, valueEnd;
  };
  // The members of the object at pos, in order.
  std::vector<member> members(std::size_t pos) const {
    std::vector<member> list;
    pos = skipSpace(pos + 1);
    while (text[pos] != '}') {
      member m;
      m.nameAt = pos;
      m.valueAt = skipSpace(skipSpace(stringEnd(pos)) + 1);
      m.valueEnd = valueEnd(m.valueAt);
      list.push_back(m);
      pos = skipSpace(m.valueEnd);
      if (text[pos] == ',') pos = skipSpace(pos + 1);
    }
    return list;
  }
  // The end of each element of the array at pos.
  std::vector<std::size_t> elementEnds(std::size_t pos) const {
    std::vector<std::size_t> ends;
    pos = skipSpace(pos + 1);
    while (text[pos] != ']') {
      ends.push_back(valueEnd(pos));
      pos = skipSpace(ends.back());
      if (text[pos] == ',') pos = skipSpace(pos + 1);
    }
    return ends;
  }
};

// json_decode.h's rules on a tree: the last text of a field, null leaving it.
std::string lastText(const jsonNode& object, std::span<const std::string_view> fields, int field) {
  std::string text;
  for (const jsonMember& member : object.members) {
    if (matchField(member.name, fields) == field && member.value.kind == jsonKind::string) text = member.value.text;
  }
  return text;
}

// Whether the book has the shape the merge needs (json_decode.h: a
// mismatch anywhere is an error, even where a later member wins).
bool bookShapeOk(const jsonNode& book) {
  for (const jsonMember& member : book.members) {
    const jsonNode& value = member.value;
    switch (matchField(member.name, bookFields)) {
      case peersField:
        if (value.kind == jsonKind::null) break;
        if (value.kind != jsonKind::array) return false;
        for (const jsonMember& element : value.members) {
          if (element.value.kind == jsonKind::null) continue;
          if (element.value.kind != jsonKind::object) return false;
          for (const jsonMember& m : element.value.members) {
            if (matchField(m.name, peerFields) == 0 && m.value.kind != jsonKind::string &&
                m.value.kind != jsonKind::null) {
              return false;
            }
          }
        }
        break;
      case tagColorsField:
        if (value.kind != jsonKind::string && value.kind != jsonKind::null) return false;
        break;
      default: break;
    }
  }
  return true;
}

struct edit {
  std::size_t at, removed;
  std::string insert;
};

// The book text the merge must write, built from the rules on the tree and
// the positions found above; nullopt when the entry is already there.
std::optional<std::string> expectedBook(std::string_view text, const jsonNode& book, const abPeer& newPeer) {
  textSpans spans{text};
  std::size_t objectAt = spans.skipSpace(0);
  std::vector<textSpans::member> members = spans.members(objectAt);
  FUZZ_CHECK(members.size() == book.members.size());

  int lastPeers = -1, firstColours = -1, lastColours = -1;
  for (std::size_t m = 0; m < members.size(); ++m) {
    int field = matchField(book.members[m].name, bookFields);
    if (field == peersField) lastPeers = static_cast<int>(m);
    if (field == tagColorsField) {
      if (firstColours < 0) firstColours = static_cast<int>(m);
      lastColours = static_cast<int>(m);
    }
  }
  if (lastPeers >= 0 && book.members[lastPeers].value.kind == jsonKind::array) {
    for (const jsonMember& element : book.members[lastPeers].value.members) {
      if (element.value.kind == jsonKind::object && lastText(element.value, peerFields, 0) == newPeer.ID) {
        return std::nullopt;
      }
    }
  }

  std::string entry;
  appendPeer(entry, newPeer);
  std::size_t end = members.empty() ? objectAt + 1 : members.back().valueEnd;
  bool membersAtEnd = !members.empty();
  std::vector<edit> edits;
  if (lastPeers < 0) {
    if (firstColours >= 0) {
      edits.push_back({members[firstColours].nameAt, 0, "\"peers\":[" + entry + "],"});
    } else {
      edits.push_back({end, 0, std::string(membersAtEnd ? "," : "") + "\"peers\":[" + entry + "]"});
      membersAtEnd = true;
    }
  } else if (book.members[lastPeers].value.kind == jsonKind::null) {
    edits.push_back({members[lastPeers].valueAt, 4, "[" + entry + "]"});
  } else {
    std::vector<std::size_t> ends = spans.elementEnds(members[lastPeers].valueAt);
    if (ends.empty()) {
      edits.push_back({members[lastPeers].valueAt + 1, 0, entry});
    } else {
      edits.push_back({ends.back(), 0, "," + entry});
    }
  }
  if (lastText(book, bookFields, tagColorsField).empty()) {
    if (lastColours >= 0) {
      const textSpans::member& m = members[lastColours];
      edits.push_back({m.valueAt, m.valueEnd - m.valueAt, "\"{}\""});
    } else {
      edits.push_back({end, 0, std::string(membersAtEnd ? "," : "") + "\"tag_colors\":\"{}\""});
    }
  }
  std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at < b.at; });
  std::string out;
  std::size_t from = 0;
  for (const edit& e : edits) {
    out.append(text.substr(from, e.at - from));
    out += e.insert;
    from = e.at + e.removed;
  }
  out.append(text.substr(from));
  return out;
}

// The book inside a write body, which must be exactly {"data":"<book>"}.
std::string writtenBook(const std::string& writeBody) {
  jsonNode body;
  FUZZ_CHECK(parseJson(writeBody, body, false).empty());
  FUZZ_CHECK(body.kind == jsonKind::object && body.members.size() == 1);
  FUZZ_CHECK(body.members[0].name == "data" && body.members[0].value.kind == jsonKind::string);
  return body.members[0].value.text;
}

}  // namespace

abPeer fuzzPeer(std::size_t selector) {
  static const char* const ids[] = {"123456789", "555000111", "id \"<&>\" \xC3\xA7\\"};
  abPeer peer;
  peer.ID = ids[selector % 3];
  peer.Username = "root";
  peer.Hostname = "caixa-01";
  peer.Alias = "PDV <1> & \"2\"";
  peer.Platform = "Linux";
  peer.RendezvousServer = "localhost:47443";
  peer.RelayServer = "localhost:47443";
  peer.Key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  return peer;
}

void checkMerge(std::string_view replyBody, const abPeer& newPeer, const bookMerge& result) {
  if (!result.error.empty()) FUZZ_CHECK(!result.alreadyExists && result.writeBody.empty());
  if (result.alreadyExists) FUZZ_CHECK(result.writeBody.empty());

  treeRead reply = readTree(replyBody);
  if (!reply.judged) return;
  if (!reply.tree || reply.tree->kind != jsonKind::object) {
    FUZZ_CHECK(result.error == "resposta inválida");
    return;
  }
  bool errorSaid = false, mismatch = false, haveData = false;
  std::string data;
  for (const jsonMember& member : reply.tree->members) {
    const jsonNode& value = member.value;
    switch (matchField(member.name, replyFields)) {
      case errorField:
        if (!(value.kind == jsonKind::null || (value.kind == jsonKind::boolean && !value.flag) ||
              (value.kind == jsonKind::string && value.text.empty()))) {
          errorSaid = true;
        }
        break;
      case dataField:
        if (value.kind == jsonKind::string) {
          data = value.text;
          haveData = true;
        } else if (value.kind != jsonKind::null) {
          mismatch = true;
        }
        break;
      default: break;
    }
  }
  if (errorSaid) {
    FUZZ_CHECK(result.error == "resposta com erro");
    return;
  }
  if (mismatch) {
    FUZZ_CHECK(result.error == "data não é texto");
    return;
  }
  if (!haveData) {
    FUZZ_CHECK(result.error == "resposta sem data");
    return;
  }

  std::string_view bookText = data.empty() ? std::string_view("{}") : std::string_view(data);
  treeRead book = readTree(bookText);
  if (!book.judged) return;
  if (!book.tree || book.tree->kind != jsonKind::object || !bookShapeOk(*book.tree)) {
    FUZZ_CHECK(result.error == "address book inválido");
    return;
  }
  FUZZ_CHECK(result.error.empty());
  std::optional<std::string> expected = expectedBook(bookText, *book.tree, newPeer);
  FUZZ_CHECK(result.alreadyExists == !expected.has_value());
  if (!expected) return;

  std::string written = writtenBook(result.writeBody);
  FUZZ_CHECK(written == *expected);
  FUZZ_CHECK(result.bookText == data);

  bookMerge same = mergePeerIntoBook(200, result.writeBody, newPeer);
  FUZZ_CHECK(same.error.empty() && same.alreadyExists && same.writeBody.empty());

  abPeer other = newPeer;
  other.ID += "-2";
  bookMerge again = mergePeerIntoBook(200, result.writeBody, other);
  FUZZ_CHECK(again.error.empty());
  if (again.alreadyExists) return;  // the book read already held that ID
  treeRead reread = readTree(written);
  FUZZ_CHECK(reread.tree.has_value());
  std::optional<std::string> expectedAgain = expectedBook(written, *reread.tree, other);
  FUZZ_CHECK(expectedAgain && writtenBook(again.writeBody) == *expectedAgain);
}
