// Writing JSON: the escapes of texts and the order of key-to-value tables.
#include <gtest/gtest.h>

#include <string>

#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "support/node_writer.h"
#include "support/utf8_sanitize.h"

namespace {

TEST(JsonWrite, TextsAreEscapedByTheRules) {
  struct row {
    std::string text;
    std::string written;
  };
  const row rows[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1a\x1f", R"("\u0001\u000b\u001a\u001f")"},
      {"<", R"("\u003c")"},
      {">", R"("\u003e")"},
      {"&", R"("\u0026")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"\x7f", "\"\x7f\""},
      {"\xC2\x80", "\"\xC2\x80\""},
      {"S\xC3\xA3o Jo\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80", "\"S\xC3\xA3o Jo\xC3\xA3o \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xE2\x80\xA9", R"("\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"\xFF", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.written);
    std::string out = "x";
    appendJsonString(out, r.text);
    EXPECT_EQ(out, "x" + r.written);
  }
}

TEST(JsonWrite, EscapedTextsReadBackToTheSameText) {
  const std::string texts[] = {"a<b>&c\"\\", std::string("\0\x1f\b", 3), "\xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9"};
  for (const std::string& text : texts) {
    std::string written;
    appendJsonString(written, text);
    jsonNode node;
    ASSERT_EQ(parseJson(written, node, false), "");
    EXPECT_EQ(node.text, text);
  }
}

std::string escaped(const std::string& text) {
  std::string out;
  appendJsonStringContent(out, text);
  return out;
}

void checkLongTexts() {
  const std::string pieces[] = {"\"", "\\", "<", ">", "&", "\n", std::string("\0", 1), "\x1f", "\x7f",
                                "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x9F\x98\x80", "\xFF",
                                "\xC3", "\xE2\x82", "\xED\xA0\x80", "\"\"<\\"};
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before < 40; ++before) {
      SCOPED_TRACE(piece + " after " + std::to_string(before));
      const std::string head(before, 'a'), tail(37 - before % 37, 'b');
      std::string whole = head + piece + tail + piece + piece;
      EXPECT_EQ(escaped(whole), escaped(head) + escaped(piece) + escaped(tail) + escaped(piece) + escaped(piece));
      std::string quoted = "x";
      appendJsonString(quoted, whole);
      jsonNode node;
      ASSERT_EQ(parseJson(quoted.substr(1), node, false), "");
      EXPECT_EQ(node.text, sanitizeUtf8(whole));
    }
  }
  // A book inside a string: quotes at every distance.
  std::string book;
  for (int i = 0; i < 200; ++i) book.append("\"").append(i % 19, 'k');
  std::string expected;
  for (char c : book) expected += c == '"' ? "\\\"" : std::string(1, c);
  EXPECT_EQ(escaped(book), expected);
}

// Long texts: each piece, at every place in them, comes out as it does on
// its own.
TEST(JsonWrite, LongTextsAreEscapedAsTheirPieces) { checkLongTexts(); }

TEST(JsonWrite, TablesStandInAscendingByteOrderOfKeys) {
  struct row {
    std::vector<jsonField> fields;
    std::string written;
  };
  const row rows[] = {
      {{}, "{}"},
      // The sign-in object, without and with a second-factor code.
      {{{"username", std::string("tech")}, {"password", std::string("p<a>&ss")}},
       R"({"password":"p\u003ca\u003e\u0026ss","username":"tech"})"},
      {{{"username", std::string("tech")}, {"totp_code", std::string("123456")}, {"password", std::string("pw")}},
       R"({"password":"pw","totp_code":"123456","username":"tech"})"},
      // Bytes, not letters: upper case before lower case, non-ASCII last.
      {{{"\xC3\xA9", true}, {"a", false}, {"Z", std::string("z")}, {"_", true}},
       "{\"Z\":\"z\",\"_\":true,\"a\":false,\"\xC3\xA9\":true}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.written);
    EXPECT_EQ(writeTable(r.fields), r.written);
  }
}

TEST(JsonWrite, DeviceRecordHasItsEightMembersInOrder) {
  std::vector<jsonField> record = {
      {"via_installer", true},
      {"registered_by", std::string("tech")},
      {"rd_pass", std::string("Ab3&<>xyz1234567")},
      {"is_new", false},
      {"id", std::string("123456789")},
      {"group_name", std::string("")},
      {"device_role", std::string("")},
      {"alias", std::string("Caixa & Cia")},
  };
  EXPECT_EQ(writeTable(record),
            R"({"alias":"Caixa \u0026 Cia","device_role":"","group_name":"","id":"123456789",)"
            R"("is_new":false,"rd_pass":"Ab3\u0026\u003c\u003exyz1234567","registered_by":"tech",)"
            R"("via_installer":true})");
}

TEST(JsonWrite, NodesAreWrittenCompactlyWithTextsReescaped) {
  jsonNode node;
  ASSERT_EQ(parseJson(R"( { "b" : [ 1.0 , "<\u00e9>" ] , "a" : { } } )", node, false), "");
  EXPECT_EQ(writeNode(node), "{\"b\":[1.0,\"\\u003c\xC3\xA9\\u003e\"],\"a\":{}}");
}

}  // namespace
