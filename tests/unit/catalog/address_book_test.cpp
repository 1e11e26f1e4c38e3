// Adding this machine to the stored address book without losing anything of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"

namespace {

abPeer newEntry() {
  abPeer peer;
  peer.ID = "555000111";
  peer.Username = "root";
  peer.Hostname = "maq-01";
  peer.Alias = "Caixa & Cia <1>";
  peer.Platform = "Linux";
  peer.Tags = std::vector<std::string>{};
  peer.RendezvousServer = "srv.example.net";
  peer.RelayServer = "srv.example.net";
  peer.Key = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
  return peer;
}

const std::string newEntryText =
    R"({"id":"555000111","username":"root","hostname":"maq-01","alias":"Caixa \u0026 Cia \u003c1\u003e",)"
    R"("platform":"Linux","tags":[],"rd_server":"srv.example.net","rd_relay":"srv.example.net",)"
    R"("rd_key":"OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw="})";

// A reply to GET /api/ab holding book as its "data" text.
std::string replyWith(const std::string& book) { return writeTable({{"data", book}}); }

std::string withNewEntry(std::string text) {
  const std::string mark = "NEW";
  std::size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), newEntryText);
  return text;
}

// The book text inside a write body, which must be exactly {"data":"..."}.
std::string bookOf(const std::string& body) {
  jsonNode node;
  EXPECT_EQ(parseJson(body, node, false), "");
  EXPECT_EQ(node.kind, jsonKind::object);
  if (node.members.size() != 1 || node.members[0].name != "data" ||
      node.members[0].value.kind != jsonKind::string) {
    ADD_FAILURE() << "not a write body: " << body;
    return std::string();
  }
  return node.members[0].value.text;
}

TEST(AddressBook, NewEntryIsWrittenInFieldOrder) {
  std::string out;
  appendPeer(out, newEntry());
  EXPECT_EQ(out, newEntryText);

  abPeer sparse;
  sparse.RowID = -3;
  sparse.Platform = "Linux";
  out.clear();
  appendPeer(out, sparse);
  EXPECT_EQ(out, R"({"row_id":-3,"id":"","platform":"Linux","tags":null})");
}

TEST(AddressBook, NoBookToMergeInto) {
  struct row {
    long status;
    std::string body;
    std::string error;
  };
  const std::string goodBody = replyWith(R"({"peers":[],"tag_colors":"{}"})");
  const row rows[] = {
      {404, goodBody, "status 404"},
      {201, goodBody, "status 201"},
      {500, "<html>oops</html>", "status 500"},
      {200, "", "resposta inválida"},
      {200, "<html>oops</html>", "resposta inválida"},
      {200, "[]", "resposta inválida"},
      {200, "null", "resposta inválida"},
      {200, R"("data")", "resposta inválida"},
      {200, R"({"data":""} x)", "resposta inválida"},
      {200, R"({"data":5})", "data não é texto"},
      {200, R"({"data":{"peers":[]}})", "data não é texto"},
      {200, R"({"data":"","Data":[]})", "data não é texto"},
      {200, replyWith("{"), "address book inválido"},
      {200, replyWith("[]"), "address book inválido"},
      {200, replyWith("null"), "address book inválido"},
      {200, replyWith(R"({"peers":[]} {})"), "address book inválido"},
      {200, replyWith(R"({"peers":{}})"), "address book inválido"},
      {200, replyWith(R"({"peers":"[]"})"), "address book inválido"},
      {200, replyWith(R"({"peers":[5]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[],"tag_colors":{}})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":5}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","row_id":"1"}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","row_id":1.5}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","tags":"a"}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","tags":["a",1]}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","Alias":false}]})"), "address book inválido"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    bookMerge merge = mergePeerIntoBook(r.status, r.body, newEntry());
    EXPECT_EQ(merge.error, r.error);
    EXPECT_FALSE(merge.alreadyExists);
    EXPECT_EQ(merge.writeBody, "");
  }
}

TEST(AddressBook, EmptyBookGetsTheNewEntryAlone) {
  const std::string bodies[] = {
      R"({"data":""})", R"({"data":null})", R"({})",  R"({"Data":""})",
      R"({"updated_at":"2026-01-01","data":""})",    replyWith("{}"),
      replyWith(R"({"tag_colors":""})"),             replyWith(R"({"peers":null,"tag_colors":null})"),
  };
  const std::string expected =
      R"({"data":"{\"peers\":[{\"id\":\"555000111\",\"username\":\"root\",\"hostname\":\"maq-01\",)"
      R"(\"alias\":\"Caixa \\u0026 Cia \\u003c1\\u003e\",\"platform\":\"Linux\",\"tags\":[],)"
      R"(\"rd_server\":\"srv.example.net\",\"rd_relay\":\"srv.example.net\",)"
      R"(\"rd_key\":\"OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=\"}],\"tag_colors\":\"{}\"}"})";
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    bookMerge merge = mergePeerIntoBook(200, body, newEntry());
    EXPECT_EQ(merge.error, "");
    EXPECT_FALSE(merge.alreadyExists);
    EXPECT_EQ(merge.writeBody, expected);
  }
}

TEST(AddressBook, AliasWithSpecialCharactersSurvivesBothLevels) {
  bookMerge merge = mergePeerIntoBook(200, R"({"data":""})", newEntry());
  jsonNode book;
  ASSERT_EQ(parseJson(bookOf(merge.writeBody), book, false), "");
  const jsonNode& entry = book.members.at(0).value.members.at(0).value;
  ASSERT_EQ(entry.members.at(3).name, "alias");
  EXPECT_EQ(entry.members.at(3).value.text, "Caixa & Cia <1>");
}

TEST(AddressBook, BookIsRewrittenByTheRecordRules) {
  struct row {
    const char* what;
    std::string book;
    std::string written;  // "NEW" stands for the new entry
  };
  const row rows[] = {
      {"row_id 0, absent and non-zero",
       R"({"peers":[{"row_id":0,"id":"a"},{"id":"b"},{"row_id":5,"id":"c"}],"tag_colors":"{}"})",
       R"({"peers":[{"id":"a","tags":null},{"id":"b","tags":null},{"row_id":5,"id":"c","tags":null},NEW],"tag_colors":"{}"})"},
      {"tags null, absent, empty and full",
       R"({"peers":[{"id":"a","tags":null},{"id":"b"},{"id":"c","tags":[]},{"id":"d","tags":["x",""]}],"tag_colors":"{}"})",
       R"({"peers":[{"id":"a","tags":null},{"id":"b","tags":null},{"id":"c","tags":[]},{"id":"d","tags":["x",""]},NEW],"tag_colors":"{}"})"},
      {"tag colours kept as read",
       R"({"peers":[],"tag_colors":"{\"Office\": 4288585374, \"<b>\": 1}"})",
       R"({"peers":[NEW],"tag_colors":"{\"Office\": 4288585374, \"\u003cb\u003e\": 1}"})"},
      {"empty texts and zero are left out",
       R"({"peers":[{"row_id":0,"id":"a","username":"","hostname":"","alias":"","platform":"","rd_server":"","rd_relay":"","rd_key":"","tags":[]}]})",
       R"({"peers":[{"id":"a","tags":[]},NEW],"tag_colors":"{}"})"},
      {"all known members kept",
       R"({"peers":[{"row_id":9,"id":"a","username":"u","hostname":"h","alias":"al","platform":"p","tags":["t"],"rd_server":"s","rd_relay":"r","rd_key":"k"}],"tag_colors":"{}"})",
       R"({"peers":[{"row_id":9,"id":"a","username":"u","hostname":"h","alias":"al","platform":"p","tags":["t"],"rd_server":"s","rd_relay":"r","rd_key":"k"},NEW],"tag_colors":"{}"})"},
      {"unknown members stay in place, values unchanged",
       R"({"x":1.50,"peers":[{"hash":"h","id":"a","note":{"b":[1,null,true]},"flag":"true","tags":[],"at":"2024-01-01"}],"tag_colors":"{}","y":[]})",
       R"({"x":1.50,"peers":[{"hash":"h","id":"a","note":{"b":[1,null,true]},"flag":"true","tags":[],"at":"2024-01-01"},NEW],"tag_colors":"{}","y":[]})"},
      {"absent id and tags inserted by field order",
       R"({"peers":[{"hash":"h","username":"u","x":1,"rd_key":"k","y":2},{"hash":"h","alias":"a"}],"tag_colors":"{}"})",
       R"({"peers":[{"hash":"h","id":"","username":"u","x":1,"tags":null,"rd_key":"k","y":2},{"hash":"h","id":"","alias":"a","tags":null},NEW],"tag_colors":"{}"})"},
      {"absent peers go before tag_colors, absent tag_colors at the end",
       R"({"tags":["a"],"tag_colors":"{\"a\":1}","z":1})",
       R"({"tags":["a"],"peers":[NEW],"tag_colors":"{\"a\":1}","z":1})"},
      {"absent tag_colors",
       R"({"peers":[],"z":true})",
       R"({"peers":[NEW],"z":true,"tag_colors":"{}"})"},
      {"case variants and duplicates: first place, last value, canonical name",
       R"({"Peers":[{"ID":"a","Alias":"x","alias":"y","id":"b","ALIAS":null}],"TAG_COLORS":"{}"})",
       R"({"peers":[{"id":"b","alias":"y","tags":null},NEW],"tag_colors":"{}"})"},
      {"a later peers list replaces the earlier one",
       R"({"peers":[{"id":"a"}],"x":1,"peers":[{"id":"b"}]})",
       R"({"peers":[{"id":"b","tags":null},NEW],"x":1,"tag_colors":"{}"})"},
      {"a later null peers list leaves none",
       R"({"peers":[{"id":"a"}],"peers":null})",
       R"({"peers":[NEW],"tag_colors":"{}"})"},
      {"a null entry becomes an empty one",
       R"({"peers":[null,{"id":"a"}]})",
       R"({"peers":[{"id":"","tags":null},{"id":"a","tags":null},NEW],"tag_colors":"{}"})"},
      {"texts are escaped by the writing rules",
       "{\"peers\":[{\"id\":\"a\",\"alias\":\"<\\u00e9>\",\"n\":\"\\u2028\\/\"}]}",
       "{\"peers\":[{\"id\":\"a\",\"alias\":\"\\u003c\xC3\xA9\\u003e\",\"n\":\"\\u2028/\",\"tags\":null},NEW],\"tag_colors\":\"{}\"}"},

      {"numbers of any size kept as written",
       R"({"peers":[{"id":"a","seen":1e2147483648,"tags":[],"at":-0.5E-99999999999999}],"v":1234567890123e99999999999})",
       R"({"peers":[{"id":"a","seen":1e2147483648,"tags":[],"at":-0.5E-99999999999999},NEW],"v":1234567890123e99999999999,"tag_colors":"{}"})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bookMerge merge = mergePeerIntoBook(200, replyWith(r.book), newEntry());
    ASSERT_EQ(merge.error, "");
    ASSERT_FALSE(merge.alreadyExists);
    EXPECT_EQ(bookOf(merge.writeBody), withNewEntry(r.written));
  }
}

TEST(AddressBook, EntryWithTheSameIdIsFoundByteForByte) {
  struct row {
    std::string book;
    std::string id;
    bool exists;
  };
  const row rows[] = {
      {R"({"peers":[{"id":"abc"}]})", "abc", true},
      {R"({"peers":[{"id":"x"},{"alias":"y","ID":"abc"}]})", "abc", true},
      {R"({"peers":[{"id":"ABC"}]})", "abc", false},
      {R"({"peers":[{"id":"abc "}]})", "abc", false},
      {R"({"peers":[{"hash":"abc","alias":"abc"}]})", "abc", false},
      {R"({"peers":[{"id":"abc","id":"other"}]})", "abc", false},
      {R"({"peers":[{"id":"\u00e9"}]})", "\xC3\xA9", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.book);
    abPeer peer = newEntry();
    peer.ID = r.id;
    bookMerge merge = mergePeerIntoBook(200, replyWith(r.book), peer);
    EXPECT_EQ(merge.error, "");
    EXPECT_EQ(merge.alreadyExists, r.exists);
    EXPECT_EQ(merge.writeBody.empty(), r.exists);
  }
}

// --- The shared fixtures: books as real clients and servers write them. ---

std::string fixturesDir() {
  if (const char* dir = std::getenv("ZAV_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir;
#ifdef ZAV_FIXTURES_DIR
  return ZAV_FIXTURES_DIR;
#else
  return "../shared/fixtures";
#endif
}

std::string readFixture(const std::string& name) {
  std::ifstream file(fixturesDir() + "/address-book/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing fixture " << name << " under " << fixturesDir();
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

jsonNode parsed(const std::string& text) {
  jsonNode node;
  EXPECT_EQ(parseJson(text, node, false), "");
  return node;
}

std::string dataOfReply(const jsonNode& reply) {
  for (const jsonMember& member : reply.members) {
    if (member.name == "data") return member.value.text;
  }
  return std::string();
}

const jsonNode* memberNamed(const jsonNode& object, std::string_view name) {
  for (const jsonMember& member : object.members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

// Each member as name=value text, values written compactly.
std::vector<std::string> membersOf(const jsonNode& object, bool known, std::span<const std::string_view> names) {
  std::vector<std::string> out;
  for (const jsonMember& member : object.members) {
    if ((matchField(member.name, names) >= 0) == known) out.push_back(member.name + "=" + writeNode(member.value));
  }
  return out;
}

constexpr std::string_view peerNames[] = {"row_id",   "id",   "username",  "hostname", "alias",
                                          "platform", "tags", "rd_server", "rd_relay", "rd_key"};
constexpr std::string_view bookNames[] = {"peers", "tag_colors"};

// What a stored entry's known members must look like after the rewrite.
std::vector<std::string> expectedKnown(const jsonNode& peer) {
  std::vector<std::string> out;
  bool hasId = memberNamed(peer, "id") != nullptr;
  bool hasTags = false;
  for (const std::string& member : membersOf(peer, true, peerNames)) {
    if (member.starts_with("tags=")) hasTags = true;
    if (member.ends_with("=\"\"") && !member.starts_with("id=")) continue;
    if (member == "row_id=0") continue;
    if (member == "tags=null") continue;
    out.push_back(member);
  }
  if (!hasId) out.insert(out.begin(), "id=\"\"");
  if (!hasTags) out.push_back("tags=null");
  return out;
}

std::vector<std::string> withoutNullTags(std::vector<std::string> members) {
  std::erase(members, "tags=null");
  return members;
}

TEST(AddressBook, SharedFixturesKeepEverythingAndGainOneEntry) {
  const char* files[] = {"client-upload.json",        "minimal-peers.json",   "server-empty.json",
                         "server-extra-members.json", "server-observed.json", "unknown-members.json"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::string reply = readFixture(file);
    bookMerge merge = mergePeerIntoBook(200, reply, newEntry());
    ASSERT_EQ(merge.error, "");
    ASSERT_FALSE(merge.alreadyExists);

    jsonNode before = parsed(dataOfReply(parsed(reply)));
    jsonNode after = parsed(bookOf(merge.writeBody));

    // Top level: unknown members unchanged and in order, tag colours as read.
    EXPECT_EQ(membersOf(after, false, bookNames), membersOf(before, false, bookNames));
    const jsonNode* colours = memberNamed(before, "tag_colors");
    ASSERT_NE(memberNamed(after, "tag_colors"), nullptr);
    EXPECT_EQ(memberNamed(after, "tag_colors")->text, colours ? colours->text : "{}");

    // Entries: same order, each keeping its unknown members, the new one last.
    const jsonNode* oldPeers = memberNamed(before, "peers");
    const jsonNode* newPeers = memberNamed(after, "peers");
    ASSERT_NE(newPeers, nullptr);
    std::size_t count = oldPeers ? oldPeers->members.size() : 0;
    ASSERT_EQ(newPeers->members.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const jsonNode& oldPeer = oldPeers->members[i].value;
      const jsonNode& newPeer = newPeers->members[i].value;
      EXPECT_EQ(membersOf(newPeer, false, peerNames), membersOf(oldPeer, false, peerNames));
      EXPECT_EQ(withoutNullTags(membersOf(newPeer, true, peerNames)), withoutNullTags(expectedKnown(oldPeer)));
      ASSERT_NE(memberNamed(newPeer, "tags"), nullptr);
    }
    EXPECT_EQ(writeNode(newPeers->members.back().value), newEntryText);

    // A machine already in the book is not added again.
    if (count > 0) {
      abPeer existing = newEntry();
      existing.ID = memberNamed(oldPeers->members.back().value, "id")->text;
      bookMerge again = mergePeerIntoBook(200, reply, existing);
      EXPECT_EQ(again.error, "");
      EXPECT_TRUE(again.alreadyExists);
      EXPECT_EQ(again.writeBody, "");
    }
  }
}

}  // namespace
