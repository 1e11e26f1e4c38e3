// Adding this machine to the stored address book: the book goes back exactly
// as it was read, with one entry more, or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "support/node_writer.h"

namespace {

// Tags and Hash are not set, so the expected text below has "tags":[] and "hash":"" for them.
abPeer newEntry() {
  abPeer peer;
  peer.ID = "555000111";
  peer.Username = "root";
  peer.Hostname = "maq-01";
  peer.Alias = "Caixa & Cia <1>";
  peer.Platform = "Linux";
  peer.RendezvousServer = "srv.example.net";
  peer.RelayServer = "srv.example.net";
  peer.Key = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
  return peer;
}

const std::string newEntryText =
    R"({"id":"555000111","username":"root","hostname":"maq-01","alias":"Caixa \u0026 Cia \u003c1\u003e",)"
    R"("platform":"Linux","tags":[],"hash":"","rd_server":"srv.example.net","rd_relay":"srv.example.net",)"
    R"("rd_key":"OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw="})";

// A reply to GET /api/ab holding book as its "data" text.
std::string replyWith(const std::string& book) { return writeTable({{"data", book}}); }

// "NEW" in an expected book stands for the new entry.
std::string withNewEntry(std::string text) {
  // Only the first mark is replaced, and a text without one comes back unchanged, so an expected
  // book should hold NEW once and nowhere inside its other texts.
  const std::string mark = "NEW";
  std::size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), newEntryText);
  return text;
}

// The book text inside a write body, which must be exactly {"data":"..."}.
std::string bookOf(const std::string& body) {
  jsonNode node;
  EXPECT_EQ(parseJson(body, node, false), "");
  if (node.kind != jsonKind::object || node.members.size() != 1 || node.members[0].name != "data" ||
      node.members[0].value.kind != jsonKind::string) {
    // ASSERT macros need a function returning void, so the failure is recorded here and an empty
    // text returned.
    ADD_FAILURE() << "not a write body: " << body.substr(0, 300);
    return std::string();
  }
  return node.members[0].value.text;
}

// The order and presence of the members is fixed by comparing the whole text, not by looking
// members up.
TEST(AddressBook, NewEntryHasAllTenMembers) {
  std::string out;
  appendPeer(out, newEntry());
  EXPECT_EQ(out, newEntryText);

  abPeer empty;
  empty.Tags = {"a", "<b>"};
  // appendPeer adds to the end of the text it is given, so the first entry has to be cleared away.
  out.clear();
  appendPeer(out, empty);
  EXPECT_EQ(out, R"({"id":"","username":"","hostname":"","alias":"","platform":"","tags":["a","\u003cb\u003e"],)"
                 R"("hash":"","rd_server":"","rd_relay":"","rd_key":""})");
}

// Each row must be refused with its own reason and leave nothing to write. The reasons are listed
// in the order they are judged: status, syntax of the reply, a reported error, the "data" member,
// and last the book inside it.
TEST(AddressBook, NoBookToMergeInto) {
  struct row {
    long status;
    std::string body;
    std::string error;
  };
  // This body has a usable book, so the 404 and 201 rows fail on their status alone; even another
  // success code is refused.
  const std::string goodBody = replyWith(R"({"peers":[],"tag_colors":"{}"})");
  // Rows with two defects pin down which one wins: status 500 with an HTML body reports the
  // status, and an "error" next to a usable "data" reports the error. A "data" of the wrong kind
  // is refused even if another "data" member is text, while null counts as missing. The last row
  // opens four brackets and closes three.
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
      {200, R"({"data":"",})", "resposta inválida"},
      {200, R"({"data" "x"})", "resposta inválida"},
      {200, "{\"data\":\"\x01\"}", "resposta inválida"},
      {200, R"({"data":"\q"})", "resposta inválida"},
      {200, R"({"data":"\u12G4"})", "resposta inválida"},
      {200, R"({"data":"{}")", "resposta inválida"},
      {200, R"({"data":"{})", "resposta inválida"},
      {200, R"({"x":[1,2,],"data":""})", "resposta inválida"},
      // The catalog said it failed, whatever else the reply holds.
      {200, R"({"error":"token expirado"})", "resposta com erro"},
      {200, R"({"error":"x","data":""})", "resposta com erro"},
      {200, R"({"data":"{}","error":true})", "resposta com erro"},
      {200, R"({"Error":1,"data":""})", "resposta com erro"},
      {200, R"({"error":{},"data":""})", "resposta com erro"},
      {200, R"({"error":" ","data":""})", "resposta com erro"},
      {200, R"({"error":0,"data":"{}"})", "resposta com erro"},
      {200, R"({"data":5})", "data não é texto"},
      {200, R"({"data":{"peers":[]}})", "data não é texto"},
      {200, R"({"data":"","Data":[]})", "data não é texto"},
      {200, R"({"data":[],"data":""})", "data não é texto"},
      {200, R"({})", "resposta sem data"},
      {200, R"({"data":null})", "resposta sem data"},
      {200, R"({"updated_at":"2026-01-01","datas":""})", "resposta sem data"},
      {200, R"({"error":null,"DATA":null})", "resposta sem data"},
      {200, replyWith("{"), "address book inválido"},
      {200, replyWith(" "), "address book inválido"},
      {200, replyWith("[]"), "address book inválido"},
      {200, replyWith("null"), "address book inválido"},
      {200, replyWith(R"({"peers":[]} {})"), "address book inválido"},
      {200, replyWith(R"({"peers":[]},)"), "address book inválido"},
      {200, replyWith(R"({"peers":{}})"), "address book inválido"},
      {200, replyWith(R"({"peers":"[]"})"), "address book inválido"},
      {200, replyWith(R"({"peers":[5]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[[]]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[],"tag_colors":{}})"), "address book inválido"},
      {200, replyWith(R"({"peers":[],"tag_colors":5})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":5}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"ID":["1"]}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","id":2}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1"}],"peers":5})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","x":01}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","x":1.}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","x":[1,]}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","x":tru}]})"), "address book inválido"},
      {200, replyWith("{\"peers\":[{\"id\":\"a\tb\"}]}"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1","x":"\x"}]})"), "address book inválido"},
      {200, replyWith(R"({"peers":[{"id":"1",}]})"), "address book inválido"},
      {200, replyWith(R"({"x":[[[[]]]}])"), "address book inválido"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    bookMerge merge = mergePeerIntoBook(r.status, r.body, newEntry());
    EXPECT_EQ(merge.error, r.error);
    EXPECT_FALSE(merge.alreadyExists);
    EXPECT_EQ(merge.writeBody, "");
    // readBookText stops once it has the "data" text and does not judge the book, so rows whose
    // only defect lies inside the book must read without an error here.
    EXPECT_EQ(readBookText(r.status, r.body).error, r.error == "address book inválido" ? "" : r.error);
  }
}

// These replies differ in spelling but must give one identical body. An "error" of null, false or
// "" does not count as a failure, a later null leaves the "data" text read before it, and an empty
// text, an empty object and null members count as an empty book.
TEST(AddressBook, EmptyBookGetsTheNewEntryAlone) {
  const std::string bodies[] = {
      R"({"data":""})",
      R"({"Data":""})",
      R"( { "updated_at" : "2026-01-01" , "data" : "" } )",
      R"({"error":null,"data":""})",
      R"({"error":false,"data":""})",
      R"({"error":"","data":""})",
      R"({"data":"","data":null})",
      replyWith("{}"),
      replyWith(R"({"tag_colors":""})"),
      replyWith(R"({"peers":null,"tag_colors":null})"),
      replyWith(R"({"peers":[],"tag_colors":""})"),
  };
  const std::string expected =
      R"({"data":"{\"peers\":[{\"id\":\"555000111\",\"username\":\"root\",\"hostname\":\"maq-01\",)"
      R"(\"alias\":\"Caixa \\u0026 Cia \\u003c1\\u003e\",\"platform\":\"Linux\",\"tags\":[],\"hash\":\"\",)"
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

// Goes the way a reader would: bookOf undoes the outer level and parseJson the inner one, after
// which the alias must be the plain text that newEntry set.
TEST(AddressBook, AliasWithSpecialCharactersSurvivesBothLevels) {
  bookMerge merge = mergePeerIntoBook(200, R"({"data":""})", newEntry());
  jsonNode book;
  ASSERT_EQ(parseJson(bookOf(merge.writeBody), book, false), "");
  // The first member of a new book is "peers", and its first element is the entry. Using at()
  // makes a missing member throw instead of reading out of range.
  const jsonNode& entry = book.members.at(0).value.members.at(0).value;
  // Index 3 is the fourth member of the entry; its name is checked first so that a changed order
  // is not mistaken for a damaged alias.
  ASSERT_EQ(entry.members.at(3).name, "alias");
  EXPECT_EQ(entry.members.at(3).value.text, "Caixa & Cia <1>");
}

// A depth of 2 gives "[[]]". The brackets balance, so the result is well-formed JSON at any depth
// above zero.
std::string deeplyNested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Compares whole texts instead of parsed trees, because spacing, member order, number spelling and
// escapes have to come back unchanged, and a tree comparison could miss a change in them.
TEST(AddressBook, BookIsWrittenBackAsRead) {
  struct row {
    const char* what;
    std::string book;
    std::string written;  // "NEW" stands for the new entry
  };
  // The entry goes right after the last one, or right after the opening bracket, so "[ ]" becomes
  // "[NEW ]" with the space behind it. A missing "peers" goes before the first "tag_colors", or at
  // the end if there is none. An empty or null "tag_colors" is filled only if no colours remain
  // from reading the members in order: {"a":1} followed by null is left alone, but followed by ""
  // the last one becomes "{}".
  const row rows[] = {
      {"entries byte for byte: empty texts, row_id 0, tags null or absent, member order, spacing",
       R"({ "peers" : [ {"row_id":0,"id":"a","username":"","hash":""} , {"id":"b","tags":null},)"
       R"( {"tags":[""],"id":"c"} ] , "tag_colors" : "{}" })",
       R"({ "peers" : [ {"row_id":0,"id":"a","username":"","hash":""} , {"id":"b","tags":null},)"
       R"( {"tags":[""],"id":"c"},NEW ] , "tag_colors" : "{}" })"},
      {"escapes and numbers as written",
       R"({"peers":[{"id":"a","alias":"\u00e9\/\u003c","n":1.50e+0300,"big":1e2147483648,"x":-0.0E-7}],)"
       R"("tag_colors":"{\"Office\": 1}"})",
       R"({"peers":[{"id":"a","alias":"\u00e9\/\u003c","n":1.50e+0300,"big":1e2147483648,"x":-0.0E-7},NEW],)"
       R"("tag_colors":"{\"Office\": 1}"})"},
      {"members of any kind besides the id are not read, only carried",
       R"({"peers":[{"id":"1","row_id":"1","tags":"a","Alias":false,"rd_key":[1],"note":{"b":[1,null,true]}}]})",
       R"({"peers":[{"id":"1","row_id":"1","tags":"a","Alias":false,"rd_key":[1],"note":{"b":[1,null,true]}},NEW],)"
       R"("tag_colors":"{}"})"},
      {"lone surrogate escapes and raw non-ASCII stay as written",
       "{\"peers\":[{\"id\":\"a\",\"n\":\"\\ud800 \xC3\xA9 \xE2\x80\xA8\"}],\"tag_colors\":\"x\"}",
       "{\"peers\":[{\"id\":\"a\",\"n\":\"\\ud800 \xC3\xA9 \xE2\x80\xA8\"},NEW],\"tag_colors\":\"x\"}"},
      {"an empty list", R"({"peers":[ ],"tag_colors":"{}"})", R"({"peers":[NEW ],"tag_colors":"{}"})"},
      {"null entries stay", R"({"peers":[null,{"id":"a"}]})", R"({"peers":[null,{"id":"a"},NEW],"tag_colors":"{}"})"},
      {"a null list becomes a list", R"({"peers":null,"tag_colors":"{\"a\":1}"})",
       R"({"peers":[NEW],"tag_colors":"{\"a\":1}"})"},
      {"no peers: before the first tag_colors", R"({"tags":["a"],"tag_colors":"{\"a\":1}","z":1})",
       R"({"tags":["a"],"peers":[NEW],"tag_colors":"{\"a\":1}","z":1})"},
      {"neither: both at the end", R"({"tags":[]})", R"({"tags":[],"peers":[NEW],"tag_colors":"{}"})"},
      {"an empty object with spaces", R"( { } )", R"( {"peers":[NEW],"tag_colors":"{}" } )"},
      {"no tag_colors", R"({"peers":[],"z":true})", R"({"peers":[NEW],"z":true,"tag_colors":"{}"})"},
      {"tag_colors null", R"({"peers":[],"tag_colors":null,"z":1})", R"({"peers":[NEW],"tag_colors":"{}","z":1})"},
      {"tag_colors empty", R"({"tag_colors":"","peers":[]})", R"({"tag_colors":"{}","peers":[NEW]})"},
      {"tag colours read earlier stay: null leaves them",
       R"({"tag_colors":"{\"a\":1}","peers":[],"tag_colors":null})",
       R"({"tag_colors":"{\"a\":1}","peers":[NEW],"tag_colors":null})"},
      {"an empty text read last is what counts", R"({"tag_colors":"{\"a\":1}","peers":[],"TAG_COLORS":""})",
       R"({"tag_colors":"{\"a\":1}","peers":[NEW],"TAG_COLORS":"{}"})"},
      {"the last peers list gets the entry", R"({"peers":[{"id":"a"}],"x":1,"peers":[{"id":"b"}]})",
       R"({"peers":[{"id":"a"}],"x":1,"peers":[{"id":"b"},NEW],"tag_colors":"{}"})"},
      {"a last null list becomes the list", R"({"peers":[{"id":"a"}],"peers":null})",
       R"({"peers":[{"id":"a"}],"peers":[NEW],"tag_colors":"{}"})"},
      {"names in other letter case", R"({"Peers":[{"ID":"a"}],"Tag_Colors":"{}"})",
       R"({"Peers":[{"ID":"a"},NEW],"Tag_Colors":"{}"})"},
      {"names written with escapes", R"({"p\u0065ers":[{"\u0069d":"a"}],"tag_colors":"x"})",
       R"({"p\u0065ers":[{"\u0069d":"a"},NEW],"tag_colors":"x"})"},
      {"names that only look alike", R"({"peers ":[],"peer":[],"tag_colors":"x"})",
       R"({"peers ":[],"peer":[],"peers":[NEW],"tag_colors":"x"})"},
      {"nesting far deeper than any reply", "{\"x\":" + deeplyNested(100000) + ",\"peers\":[]}",
       "{\"x\":" + deeplyNested(100000) + ",\"peers\":[NEW],\"tag_colors\":\"{}\"}"},
      {"numbers of any size kept as written",
       R"({"peers":[{"id":"a","seen":1e2147483648,"tags":[],"at":-0.5E-99999999999999}],"v":1234567890123e99999999999})",
       R"({"peers":[{"id":"a","seen":1e2147483648,"tags":[],"at":-0.5E-99999999999999},NEW],"v":1234567890123e99999999999,"tag_colors":"{}"})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bookMerge merge = mergePeerIntoBook(200, replyWith(r.book), newEntry());
    // ASSERT leaves the whole test, so later rows do not run after a failed merge; the comparisons
    // below would have no body to work on.
    ASSERT_EQ(merge.error, "");
    ASSERT_FALSE(merge.alreadyExists);
    EXPECT_EQ(bookOf(merge.writeBody), withNewEntry(r.written));
    // bookText is the book before the merge, without the new entry and without any filled-in
    // colours, so it can be used to put the old state back.
    EXPECT_EQ(merge.bookText, r.book);
  }
}

// The bodies are spelt out by hand because replyWith would choose its own escapes and mend invalid
// bytes before the reader saw them.
TEST(AddressBook, ReplyIsDecodedByTheReadingRules) {
  struct row {
    const char* what;
    std::string body;
    std::string book;  // the "data" text as read
  };
  const row rows[] = {
      {"escapes of every kind", R"({"data":"{\"peers\":[],\"n\":\"\u00e9\ud83d\ude00\/\b\f\n\r\t\\\"}"})",
       "{\"peers\":[],\"n\":\"\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\\\"}"},
      {"the last text wins, null leaves it", R"({"data":"{\"a\":1}","data":"{\"b\":2}","Data":null})",
       R"({"b":2})"},
      {"bytes that are not UTF-8 and lone surrogates become U+FFFD, pairs their character",
       "{\"data\":\"{\\\"n\\\":\\\"\xFF\xC3\\ud800x\\ud83d\\ude00\xE2\x80\\\"}\"}",
       "{\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"a long text with a byte that is not UTF-8 late in it",
       "{\"data\":\"{\\\"n\\\":\\\"" + std::string(100, 'a') + "\\u00e9\xFF" + std::string(40, 'b') + "\\\"}\"}",
       "{\"n\":\"" + std::string(100, 'a') + "\xC3\xA9\xEF\xBF\xBD" + std::string(40, 'b') + "\"}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bookText read = readBookText(200, r.body);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.text, r.book);
  }
}

// The member name may be in any letter case, but the ID itself is compared exactly, after its
// escapes are decoded.
TEST(AddressBook, EntryWithTheSameIdIsFoundByteForByte) {
  struct row {
    std::string book;
    std::string id;
    bool exists;
  };
  const row rows[] = {
      {R"({"peers":[{"id":"abc"}]})", "abc", true},
      {R"({"peers":[{"id":"x"},{"alias":"y","ID":"abc"}]})", "abc", true},
      {R"({"peers":[{"Id":"a\u0062c"}]})", "abc", true},
      {R"({"peers":[{"id":"abc","id":null}]})", "abc", true},
      {R"({"peers":[{"id":"\u00e9"}]})", "\xC3\xA9", true},
      {R"({"peers":[{"id":"\ud800"}]})", "\xEF\xBF\xBD", true},
      {R"({"peers":[null,{"id":"abc"}],"x":{"peers":[]}})", "abc", true},
      {R"({"peers":[{"id":"ABC"}]})", "abc", false},
      {R"({"peers":[{"id":"abc "}]})", "abc", false},
      {R"({"peers":[{"hash":"abc","alias":"abc","x":{"id":"abc"}}]})", "abc", false},
      {R"({"peers":[{"id":"abc","id":"other"}]})", "abc", false},
      {R"({"peers":[{"id":"abc"}],"peers":[]})", "abc", false},
      {R"({"peers":[{"id":"abc"}],"peers":null})", "abc", false},
      {R"({"x":[{"id":"abc"}],"peers":[]})", "abc", false},
      {R"({"peers":[{"id":""}]})", "", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.book);
    abPeer peer = newEntry();
    // The other fields stay the same in each row, so the ID alone decides the outcome.
    peer.ID = r.id;
    bookMerge merge = mergePeerIntoBook(200, replyWith(r.book), peer);
    EXPECT_EQ(merge.error, "");
    EXPECT_EQ(merge.alreadyExists, r.exists);
    // The body is empty exactly when the entry was found; a row that is not found must produce
    // something to write.
    EXPECT_EQ(merge.writeBody.empty(), r.exists);
  }
}

TEST(AddressBook, IdsOfTheEntriesAReaderSees) {
  struct row {
    std::string book;
    bool valid;
    std::vector<std::string> ids;
  };
  // Null entries and entries without an id give an empty text instead of being skipped, so ids has
  // one element per entry, in order. An empty text is a valid book with no entries.
  const row rows[] = {
      {"", true, {}},
      {R"({"tag_colors":"{}"})", true, {}},
      {R"({"peers":[{"id":"b"},null,{"alias":"x"},{"ID":"\u0061"}]})", true, {"b", "", "", "a"}},
      {R"({"peers":[{"id":"old"}],"peers":[{"id":"new"}]})", true, {"new"}},
      {R"({"peers":[{"id":"old"}],"peers":null})", true, {}},
      {R"({"peers":[5]})", false, {}},
      {"{", false, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.book);
    // The stale value catches a reader that appends to the vector instead of replacing its
    // content.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(readBookIds(r.book, ids), r.valid);
    // After a failed read the content of ids is not checked, so this test gives no promise about
    // it.
    if (r.valid) {
      EXPECT_EQ(ids, r.ids);
    }
  }
}

// Covers the way back: a book kept as text is wrapped for writing without being parsed or tidied,
// so spacing inside it and the fifty trailing spaces must survive.
TEST(AddressBook, BookIsSentBackAsItWasRead) {
  const std::string books[] = {"", R"({"peers":[{"id":"a","alias":"<&>\u00e9"}], "x" : 1})",
                               "{\"n\":\"\xC3\xA9\xE2\x80\xA8\"}" + std::string(50, ' ')};
  for (const std::string& book : books) {
    SCOPED_TRACE(book);
    std::string body = bookWriteBody(book);
    // A write body has the same form as a reply, which is why readBookText can read it again on
    // the next line.
    EXPECT_EQ(body, replyWith(book));
    EXPECT_EQ(readBookText(200, body).text, book);
  }
}

// --- The shared fixtures: books as real clients and servers write them. ---

std::string fixturesDir() {
  // The environment variable comes first, so a built test can be pointed at another directory; an
  // empty value counts as not set.
  if (const char* dir = std::getenv("ZAV_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir;
#ifdef ZAV_FIXTURES_DIR
  return ZAV_FIXTURES_DIR;
#else
  // A relative path, so this last choice works only when the test is started from the directory
  // that holds tests.
  return "tests/fixtures";
#endif
}

std::string readFixture(const std::string& name) {
  // Binary mode prevents newline translation, which would break the byte-for-byte comparisons on
  // some platforms.
  std::ifstream file(fixturesDir() + "/address-book/" + name, std::ios::binary);
  // A missing file is recorded but does not stop the function. The text returned is then empty,
  // and the caller's check that it parses ends the test.
  EXPECT_TRUE(file.good()) << "missing fixture " << name << " under " << fixturesDir();
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The name must match exactly, letter case included. The last match wins, as in the merge, and the
// result is null when there is none. The pointer refers into the given tree, so that tree has to
// outlive it.
const jsonNode* memberNamed(const jsonNode& object, std::string_view name) {
  const jsonNode* found = nullptr;
  for (const jsonMember& member : object.members) {
    if (member.name == name) found = &member.value;
  }
  return found;
}

// Takes the merged book apart again instead of keeping an expected file for each fixture: removing
// the inserted text must give back the stored book. A new fixture needs a "data" member spelt
// exactly so, and must not already hold the ID of newEntry.
TEST(AddressBook, SharedFixturesComeBackWithNothingChanged) {
  const char* files[] = {"client-upload.json",        "minimal-peers.json",   "server-empty.json",
                         "server-extra-members.json", "server-observed.json", "unknown-members.json"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::string reply = readFixture(file);
    jsonNode replyTree;
    ASSERT_EQ(parseJson(reply, replyTree, false), "");
    const std::string before = memberNamed(replyTree, "data")->text;

    bookMerge merge = mergePeerIntoBook(200, reply, newEntry());
    ASSERT_EQ(merge.error, "");
    ASSERT_FALSE(merge.alreadyExists);
    EXPECT_EQ(merge.bookText, before);
    const std::string after = bookOf(merge.writeBody);

    // The new entry is inserted once, and taking it out gives back the
    // book as read, byte for byte.
    std::size_t at = after.find(newEntryText);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(after.find(newEntryText, at + 1), std::string::npos);
    std::string without = after;
    // A comma right before the entry means the list already had entries. The merge added that
    // comma too, so one character more than the entry is removed.
    if (after.compare(at - 1, 1, ",") == 0) {
      without.erase(at - 1, newEntryText.size() + 1);
    } else if (after.compare(at - 9, 9, R"("peers":[)") == 0) {
      // The text "peers":[ in front of the entry is 9 characters long and the closing bracket with
      // its comma is 2, which gives the length to remove.
      without.erase(at - 9, 9 + newEntryText.size() + 2);  // "peers":[NEW],
    } else {
      without.erase(at, newEntryText.size());
    }
    // A book without tag colours gains "tag_colors":"{}" after its last member.
    const std::string colours = R"(,"tag_colors":"{}")";
    // The colours are taken out only if the stored book never mentions tag_colors, so a member
    // that was there before cannot be removed by mistake.
    if (before.find("tag_colors") == std::string::npos && without.ends_with(colours + "}")) {
      // The final brace stays. In a text of 100 characters, with 18 for the colours, the removal
      // starts at 81 and ends before the brace at 99.
      without.erase(without.size() - colours.size() - 1, colours.size());
    }
    EXPECT_EQ(without, before);

    // Read back, the book's entries are the ones stored, then this machine.
    jsonNode oldBook, newBook;
    ASSERT_EQ(parseJson(before, oldBook, false), "");
    ASSERT_EQ(parseJson(after, newBook, false), "");
    const jsonNode* oldPeers = memberNamed(oldBook, "peers");
    const jsonNode* newPeers = memberNamed(newBook, "peers");
    ASSERT_NE(newPeers, nullptr);
    // A book without a "peers" member counts as having no entries, so the merged list must then
    // hold exactly one.
    std::size_t count = oldPeers ? oldPeers->members.size() : 0;
    ASSERT_EQ(newPeers->members.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      // Nodes are compared by writing both out, which covers nested members without a separate
      // comparison of trees.
      EXPECT_EQ(writeNode(newPeers->members[i].value), writeNode(oldPeers->members[i].value));
    }
    EXPECT_EQ(writeNode(newPeers->members.back().value), newEntryText);

    // A machine already in the book is not added again.
    if (count > 0) {
      abPeer existing = newEntry();
      // The last stored entry is used, so the search has to reach the end of the list to find it.
      // That entry needs a member spelt exactly "id".
      existing.ID = memberNamed(oldPeers->members.back().value, "id")->text;
      // Merges into the reply as first read, not into the written book, so the match can only come
      // from the stored entry.
      bookMerge again = mergePeerIntoBook(200, reply, existing);
      EXPECT_EQ(again.error, "");
      EXPECT_TRUE(again.alreadyExists);
      EXPECT_EQ(again.writeBody, "");
    }
  }
}

}  // namespace
