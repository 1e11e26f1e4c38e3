#include "catalog/address_book.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

#include "catalog/json_decode.h"
#include "catalog/json_walk.h"
#include "catalog/json_write.h"

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

constexpr std::string_view replyFields[] = {"data", "error"};
enum { dataField, errorField };
constexpr std::string_view bookFields[] = {"peers", "tag_colors"};
enum { peersField, tagColorsField };
constexpr std::string_view peerFields[] = {"id"};

int fieldOf(std::string_view content, const jsonStringFacts& facts, std::span<const std::string_view> fields,
            std::string& scratch) {
  return matchField(jsonMemberName(content, facts, scratch), fields);
}

// What the merge needs to know of a book text, found in one scan.
struct bookLayout {
  bool valid = false;
  bool hasMembers = false;
  std::size_t lastMemberEnd = none;  // end of the last member's value, or just after '{'

  enum class list { absent, null, present } peers = list::absent;
  std::size_t peersAt = none;   // null: where the literal begins; present: where a new entry goes
  bool peersEmpty = true;       // present: the list has no entries
  bool found = false;           // present: an entry has the ID searched for

  std::size_t firstTagColorsAt = none;  // where the first "tag_colors" member begins
  std::size_t tagColorsValueAt = none;  // the last "tag_colors" value: begin and end
  std::size_t tagColorsValueEnd = none;
  bool tagColorsEmpty = true;  // the tag colours as read are empty
};

// Reads one entry of a "peers" list at pos: an object or null. Its ID is
// the last "id" text, decoded and matched as json_decode.h says.
bool scanEntry(std::string_view text, std::size_t& pos, std::string_view searchId, bookLayout& layout,
               std::vector<std::string>* ids) {
  std::optional<jsonKind> kind = jsonKindAt(text, pos);
  if (kind == jsonKind::null) {
    if (!scanJsonValue(text, pos)) return false;
    if (ids != nullptr) ids->emplace_back();
    return true;
  }
  if (kind != jsonKind::object) return false;
  std::string_view id;  // text between the quotes of the last "id"
  jsonStringFacts idFacts;
  std::string scratch;
  bool ok = scanJsonObject(text, pos, [&](std::string_view name, const jsonStringFacts& facts, std::size_t& at) {
    // Most names are plain: "id" in any letter case is told at a glance.
    bool isId = facts.escaped || facts.invalidUtf8
                    ? fieldOf(name, facts, peerFields, scratch) == 0
                    : name.size() == 2 && (name[0] | 0x20) == 'i' && (name[1] | 0x20) == 'd';
    if (!isId) return scanJsonValue(text, at);
    std::optional<jsonKind> kind = jsonKindAt(text, at);
    if (kind == jsonKind::null) return scanJsonValue(text, at);
    if (kind != jsonKind::string) return false;
    std::size_t begin = at;
    jsonStringFacts valueFacts;
    if (!scanJsonString(text, at, &valueFacts)) return false;
    id = text.substr(begin + 1, at - begin - 2);
    idFacts = valueFacts;
    return true;
  });
  if (!ok) return false;
  if (!idFacts.escaped && !idFacts.invalidUtf8) {
    if (id == searchId) layout.found = true;
    if (ids != nullptr) ids->emplace_back(id);
  } else {
    std::string decoded;
    appendJsonStringValue(decoded, id);
    if (decoded == searchId) layout.found = true;
    if (ids != nullptr) ids->push_back(std::move(decoded));
  }
  return true;
}

// Scans a non-empty book text. searchId: the ID to look for among the
// entries; ids, when given, receives the IDs of the entries a reader sees.
bookLayout scanBook(std::string_view text, std::string_view searchId, std::vector<std::string>* ids) {
  bookLayout layout;
  std::size_t pos = skipJsonSpace(text, 0);
  if (jsonKindAt(text, pos) != jsonKind::object) return layout;
  layout.lastMemberEnd = pos + 1;
  std::string scratch;
  bool ok = scanJsonObject(text, pos, [&](std::string_view name, const jsonStringFacts& facts, std::size_t& at) {
    layout.hasMembers = true;
    // The member's name begins at its quote, before the white space and colon.
    std::size_t nameAt = name.data() - text.data() - 1;
    bool scanned = true;
    switch (fieldOf(name, facts, bookFields, scratch)) {
      case peersField: {
        std::optional<jsonKind> kind = jsonKindAt(text, at);
        if (kind == jsonKind::null) {
          // A later list replaces an earlier one; null leaves none.
          layout.peers = bookLayout::list::null;
          layout.peersAt = at;
          layout.found = false;
          if (ids != nullptr) ids->clear();
          scanned = scanJsonValue(text, at);
        } else if (kind == jsonKind::array) {
          layout.peers = bookLayout::list::present;
          layout.peersEmpty = true;
          layout.found = false;
          if (ids != nullptr) ids->clear();
          std::size_t afterLast = at + 1;
          scanned = scanJsonArray(text, at, [&](std::size_t& element) {
            if (!scanEntry(text, element, searchId, layout, ids)) return false;
            layout.peersEmpty = false;
            afterLast = element;
            return true;
          });
          layout.peersAt = afterLast;
        } else {
          scanned = false;
        }
        break;
      }
      case tagColorsField: {
        if (layout.firstTagColorsAt == none) layout.firstTagColorsAt = nameAt;
        std::optional<jsonKind> kind = jsonKindAt(text, at);
        std::size_t begin = at;
        if (kind == jsonKind::string) {
          scanned = scanJsonString(text, at);
          // A text sets the tag colours, the empty one too; null leaves them.
          layout.tagColorsEmpty = at - begin == 2;
        } else if (kind == jsonKind::null) {
          scanned = scanJsonValue(text, at);
        } else {
          scanned = false;
        }
        layout.tagColorsValueAt = begin;
        layout.tagColorsValueEnd = at;
        break;
      }
      default: scanned = scanJsonValue(text, at); break;
    }
    layout.lastMemberEnd = at;
    return scanned;
  });
  if (!ok || skipJsonSpace(text, pos) != text.size()) return layout;
  layout.valid = true;
  return layout;
}

// A large buffer is written once from end to end: asking for huge pages
// spares a page fault for every 4 KiB of it (bench/README.md has the
// figures). Only a hint; where the system does not give them, nothing changes.
void preferHugePages(std::string& buffer) {
  constexpr std::uintptr_t huge = 2 << 20;
  if (buffer.capacity() < 4 * huge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + huge - 1) & ~(huge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// One change to the book text: the bytes [at, at + removed) give way to insert.
struct bookEdit {
  std::size_t at;
  std::size_t removed;
  std::string insert;
};

std::string escapedBookBody(std::string_view text, const std::vector<bookEdit>& edits) {
  std::size_t added = 0;
  for (const bookEdit& edit : edits) added += edit.insert.size();
  std::string body;
  // Escaped once more, the text grows by a few percent in practice; room
  // for a quarter more, reserved once, spares the copies a growing string
  // makes (pages reserved but never written cost no memory).
  std::size_t estimate = text.size() + added;
  body.reserve(estimate + estimate / 4 + 64);
  preferHugePages(body);
  body += R"({"data":")";
  std::size_t from = 0;
  for (const bookEdit& edit : edits) {
    appendJsonStringContent(body, text.substr(from, edit.at - from));
    appendJsonStringContent(body, edit.insert);
    from = edit.at + edit.removed;
  }
  appendJsonStringContent(body, text.substr(from));
  body += R"("})";
  return body;
}

// Text pieces joined, without the temporaries of operator+.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::vector<bookEdit> mergeEdits(const bookLayout& layout, const abPeer& newPeer) {
  std::string entry;
  appendPeer(entry, newPeer);
  const std::string_view comma = ",";
  std::vector<bookEdit> edits;
  bool membersAtEnd = layout.hasMembers;
  switch (layout.peers) {
    case bookLayout::list::present:
      edits.push_back({layout.peersAt, 0, joined({layout.peersEmpty ? "" : comma, entry})});
      break;
    case bookLayout::list::null: edits.push_back({layout.peersAt, 4, joined({"[", entry, "]"})}); break;
    case bookLayout::list::absent:
      if (layout.firstTagColorsAt != none) {
        edits.push_back({layout.firstTagColorsAt, 0, joined({R"("peers":[)", entry, "],"})});
      } else {
        edits.push_back({layout.lastMemberEnd, 0, joined({membersAtEnd ? comma : "", R"("peers":[)", entry, "]"})});
        membersAtEnd = true;
      }
      break;
  }
  if (layout.tagColorsEmpty) {
    if (layout.tagColorsValueAt != none) {
      edits.push_back({layout.tagColorsValueAt, layout.tagColorsValueEnd - layout.tagColorsValueAt, R"("{}")"});
    } else {
      edits.push_back({layout.lastMemberEnd, 0, joined({membersAtEnd ? comma : "", R"("tag_colors":"{}")"})});
    }
  }
  // Edits at the same place stay in the order made: "peers" before "tag_colors".
  std::stable_sort(edits.begin(), edits.end(), [](const bookEdit& a, const bookEdit& b) { return a.at < b.at; });
  return edits;
}

}  // namespace

void appendPeer(std::string& out, const abPeer& peer) {
  // The texts before "tags" and after it, in field order.
  const std::pair<std::string_view, const std::string*> before[] = {
      {"id", &peer.ID}, {"username", &peer.Username}, {"hostname", &peer.Hostname},
      {"alias", &peer.Alias}, {"platform", &peer.Platform}};
  const std::pair<std::string_view, const std::string*> after[] = {
      {"hash", &peer.Hash}, {"rd_server", &peer.RendezvousServer}, {"rd_relay", &peer.RelayServer},
      {"rd_key", &peer.Key}};
  auto text = [&](std::string_view name, const std::string& value) {
    appendJsonString(out, name);
    out += ':';
    appendJsonString(out, value);
  };
  out += '{';
  for (const auto& [name, value] : before) {
    text(name, *value);
    out += ',';
  }
  out += R"("tags":[)";
  for (std::size_t i = 0; i < peer.Tags.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, peer.Tags[i]);
  }
  out += ']';
  for (const auto& [name, value] : after) {
    out += ',';
    text(name, *value);
  }
  out += '}';
}

bookText readBookText(long status, std::string replyBody) {
  bookText result;
  if (status != 200) {
    result.error = "status " + std::to_string(status);
    return result;
  }
  const std::string_view body = replyBody;
  // The last "data" text is decoded during the scan, over the start of the
  // body's own buffer: the reply is never held twice.
  bool haveData = false;
  jsonInPlace data;
  bool dataMismatch = false, errorSaid = false;
  std::string scratch;
  std::size_t pos = skipJsonSpace(body, 0);
  bool ok = jsonKindAt(body, pos) == jsonKind::object &&
            scanJsonObject(body, pos, [&](std::string_view name, const jsonStringFacts& facts, std::size_t& at) {
              int field = fieldOf(name, facts, replyFields, scratch);
              std::optional<jsonKind> kind = jsonKindAt(body, at);
              if (field == dataField && kind == jsonKind::string) {
                haveData = true;
                return scanJsonStringInPlace(replyBody, at, 0, data);
              }
              std::size_t begin = at;
              if (!scanJsonValue(body, at)) return false;
              std::string_view value = body.substr(begin, at - begin);
              if (field == dataField && kind != jsonKind::null) dataMismatch = true;
              if (field == errorField && value != "null" && value != "false" && value != R"("")") errorSaid = true;
              return true;
            });
  if (!ok || skipJsonSpace(body, pos) != body.size()) {
    result.error = "resposta inválida";
  } else if (errorSaid) {
    result.error = "resposta com erro";
  } else if (dataMismatch) {
    result.error = "data não é texto";
  } else if (!haveData) {
    result.error = "resposta sem data";
  }
  if (!result.error.empty()) return result;

  if (data.restAt != jsonInPlace::none) {
    // A byte that is not UTF-8 becomes the three bytes of U+FFFD: from the
    // first one on, the value is decoded into a buffer of its own.
    result.text.reserve(data.length + (data.restEnd - data.restAt) * 3);
    result.text.append(replyBody, 0, data.length);
    appendJsonStringValue(result.text, body.substr(data.restAt, data.restEnd - data.restAt));
    return result;
  }
  replyBody.resize(data.length);
  result.text = std::move(replyBody);
  return result;
}

bool readBookIds(std::string_view text, std::vector<std::string>& ids) {
  ids.clear();
  if (text.empty()) return true;
  return scanBook(text, std::string_view(), &ids).valid;
}

bookMerge mergePeerIntoBook(long status, std::string replyBody, const abPeer& newPeer) {
  bookMerge result;
  bookText book = readBookText(status, std::move(replyBody));
  if (!book.error.empty()) {
    result.error = std::move(book.error);
    return result;
  }
  // An empty "data" is a book without members.
  std::string_view text = book.text.empty() ? std::string_view("{}") : std::string_view(book.text);
  bookLayout layout = scanBook(text, newPeer.ID, nullptr);
  if (!layout.valid) {
    result.error = "address book inválido";
    return result;
  }
  if (layout.peers == bookLayout::list::present && layout.found) {
    result.alreadyExists = true;
    return result;
  }
  result.writeBody = escapedBookBody(text, mergeEdits(layout, newPeer));
  result.bookText = std::move(book.text);
  return result;
}

std::string bookWriteBody(std::string_view text) { return escapedBookBody(text, {}); }
