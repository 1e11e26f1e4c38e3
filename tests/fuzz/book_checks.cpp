#include "book_checks.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "fuzz_check.h"

namespace {

// The members of the wire format, as the reading rules match them.
constexpr std::string_view replyFields[] = {"data"};
constexpr std::string_view bookFields[] = {"peers", "tag_colors"};
constexpr std::string_view peerFields[] = {"row_id",   "id",   "username",  "hostname", "alias",
                                           "platform", "tags", "rd_server", "rd_relay", "rd_key"};
enum { peersField = 0, tagColorsField = 1 };
enum { idField = 1 };

using memberList = std::vector<std::pair<std::string, std::string>>;

jsonNode parseWhole(std::string_view text) {
  jsonNode node;
  FUZZ_CHECK(parseJson(text, node, false).empty());
  return node;
}

// Members that none of fields selects, each with its value as written, in order.
memberList unknownMembers(const jsonNode& object, std::span<const std::string_view> fields) {
  memberList list;
  for (const jsonMember& member : object.members) {
    if (matchField(member.name, fields) < 0) list.emplace_back(member.name, writeNode(member.value));
  }
  return list;
}

std::vector<const jsonNode*> valuesOf(const jsonNode& object, std::span<const std::string_view> fields, int field) {
  std::vector<const jsonNode*> values;
  for (const jsonMember& member : object.members) {
    if (matchField(member.name, fields) == field) values.push_back(&member.value);
  }
  return values;
}

// A text field after reading: the last text wins, null leaves it as it was.
std::string lastText(const jsonNode& object, std::span<const std::string_view> fields, int field) {
  std::string text;
  for (const jsonNode* value : valuesOf(object, fields, field)) {
    if (value->kind == jsonKind::string) text = value->text;
  }
  return text;
}

const jsonNode& onlyValue(const jsonNode& object, std::span<const std::string_view> fields, int field,
                          jsonKind kind) {
  std::vector<const jsonNode*> values = valuesOf(object, fields, field);
  FUZZ_CHECK(values.size() == 1);
  FUZZ_CHECK(values[0]->kind == kind);
  return *values[0];
}

// The book inside a write body {"data":"<book>"}.
jsonNode writtenBook(const std::string& writeBody) {
  jsonNode body = parseWhole(writeBody);
  FUZZ_CHECK(body.kind == jsonKind::object && body.members.size() == 1);
  FUZZ_CHECK(body.members[0].name == "data" && body.members[0].value.kind == jsonKind::string);
  jsonNode book = parseWhole(body.members[0].value.text);
  FUZZ_CHECK(book.kind == jsonKind::object);
  return book;
}

// Merging another ID into a book this installer wrote changes none of its entries.
void checkRewriteIsStable(const bookMerge& first, const jsonNode& book, const abPeer& newPeer) {
  abPeer other = newPeer;
  other.ID += "-2";
  bookMerge again = mergePeerIntoBook(200, first.writeBody, other);
  FUZZ_CHECK(again.error.empty());
  if (again.alreadyExists) return;  // the book read already held that ID
  jsonNode rewritten = writtenBook(again.writeBody);
  FUZZ_CHECK(unknownMembers(rewritten, bookFields) == unknownMembers(book, bookFields));
  FUZZ_CHECK(lastText(rewritten, bookFields, tagColorsField) == lastText(book, bookFields, tagColorsField));
  const jsonNode& before = onlyValue(book, bookFields, peersField, jsonKind::array);
  const jsonNode& after = onlyValue(rewritten, bookFields, peersField, jsonKind::array);
  FUZZ_CHECK(after.members.size() == before.members.size() + 1);
  for (std::size_t i = 0; i < before.members.size(); ++i) {
    FUZZ_CHECK(writeNode(after.members[i].value) == writeNode(before.members[i].value));
  }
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
  peer.Tags = std::vector<std::string>{};
  peer.RendezvousServer = "localhost:47443";
  peer.RelayServer = "localhost:47443";
  peer.Key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  return peer;
}

void checkMerge(std::string_view replyBody, const abPeer& newPeer, const bookMerge& result) {
  if (!result.error.empty()) FUZZ_CHECK(!result.alreadyExists && result.writeBody.empty());

  // The reply as the reading rules see it.
  jsonNode reply;
  if (!parseJson(replyBody, reply, false).empty() || reply.kind != jsonKind::object) {
    FUZZ_CHECK(result.error == "resposta inválida");
    return;
  }
  std::string data;
  for (const jsonNode* value : valuesOf(reply, replyFields, 0)) {
    if (value->kind == jsonKind::string) {
      data = value->text;
    } else if (value->kind != jsonKind::null) {
      FUZZ_CHECK(result.error == "data não é texto");
      return;
    }
  }
  jsonNode book;
  book.kind = jsonKind::object;
  if (!data.empty() && (!parseJson(data, book, false).empty() || book.kind != jsonKind::object)) {
    FUZZ_CHECK(result.error == "address book inválido");
    return;
  }
  if (!result.error.empty()) {
    // A member of the wrong kind somewhere in the book.
    FUZZ_CHECK(result.error == "address book inválido");
    return;
  }

  const jsonNode* peers = nullptr;
  for (const jsonNode* value : valuesOf(book, bookFields, peersField)) {
    FUZZ_CHECK(value->kind == jsonKind::null || value->kind == jsonKind::array);
    peers = value->kind == jsonKind::array ? value : nullptr;
  }
  std::vector<const jsonNode*> entries;
  if (peers != nullptr) {
    for (const jsonMember& element : peers->members) entries.push_back(&element.value);
  }
  bool present = false;
  for (const jsonNode* entry : entries) {
    if (entry->kind == jsonKind::object && lastText(*entry, peerFields, idField) == newPeer.ID) present = true;
  }
  FUZZ_CHECK(result.alreadyExists == present);
  if (present) {
    FUZZ_CHECK(result.writeBody.empty());
    return;
  }

  jsonNode written = writtenBook(result.writeBody);
  FUZZ_CHECK(unknownMembers(written, bookFields) == unknownMembers(book, bookFields));
  std::string tagColors = lastText(book, bookFields, tagColorsField);
  FUZZ_CHECK(onlyValue(written, bookFields, tagColorsField, jsonKind::string).text ==
             (tagColors.empty() ? "{}" : tagColors));

  const jsonNode& out = onlyValue(written, bookFields, peersField, jsonKind::array);
  FUZZ_CHECK(out.members.size() == entries.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const jsonNode& after = out.members[i].value;
    FUZZ_CHECK(after.kind == jsonKind::object);
    if (entries[i]->kind == jsonKind::null) {
      FUZZ_CHECK(writeNode(after) == R"({"id":"","tags":null})");
      continue;
    }
    FUZZ_CHECK(unknownMembers(after, peerFields) == unknownMembers(*entries[i], peerFields));
    FUZZ_CHECK(lastText(after, peerFields, idField) == lastText(*entries[i], peerFields, idField));
  }
  std::string added;
  appendPeer(added, newPeer);
  FUZZ_CHECK(writeNode(out.members.back().value) == added);

  bookMerge second = mergePeerIntoBook(200, result.writeBody, newPeer);
  FUZZ_CHECK(second.error.empty() && second.alreadyExists && second.writeBody.empty());

  checkRewriteIsStable(result, written, newPeer);
}
