// Reading JSON text in place: the scanner's verdict on well-formed text, and
// the values of strings, against the tree reader where that can judge.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/json_scan.h"
#include "catalog/json_tree.h"
#include "catalog/json_walk.h"
#include "support/utf8_sanitize.h"

namespace {

// Pieces joined (operator+ on temporaries trips a false warning of g++ 12).
std::string cat(std::initializer_list<std::string_view> pieces) {
  // The views may point into temporaries of the caller. They last until the calling expression
  // ends, and by then the bytes have been copied into out.
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

// One whole text: a value with white space around it.
bool scansWhole(std::string_view text) {
  // Leading white space is not skipped here, so scanJsonValue has to step over it itself, as the
  // row " \t\n\r1 " requires.
  std::size_t pos = 0;
  // The value must reach the end of the text: for "1 2" the scan stops at 1, the blank takes it to
  // 2, and the size is 3, so the answer is false.
  return scanJsonValue(text, pos) && skipJsonSpace(text, pos) == text.size();
}

TEST(JsonScan, WellFormedTextAsTheTreeReaderJudgesIt) {
  const std::string texts[] = {
      "0", "-0", "12", "-12.5e+3", "1E-2", "0.0", "1e2", " \t\n\r1 ", "\"\"", "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "\"\\u0041\\uD83D\\uDE00\"", "\"\\ud800\"", "\"\\udc00x\"", "\"\xFF\xC3\"", "\"\x7F\"", "true", "false",
      "null", "[]", "[ ]", "{}", "{ }", "[1,\"a\",null,true,{\"k\":[{}]}]", "{\"a\":1,\"a\":2}",
      "{\"\":{\"\":[]}}", "[[[[]]],[[]]]",
      // and what it is not
      "", " ", "01", "-", "+1", "1.", ".5", "1e", "1e+", "0x1", "1 2", "tru", "nul", "truex", "True", "NaN",
      "\"", "\"abc", "\"\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"a\tb\"", std::string("\"\0\"", 3),
      "[", "]", "[1,]", "[,1]", "[1 2]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{\"a\" 1}",
      "{1:1}", "[}", "{]", "[1]]", "{\"a\":1}}", "/* c */ 1", "\xEF\xBB\xBF" "1", "[1,\xFF]",
  };
  // No verdicts are written in the table; parseJson supplies them, with false so that text after
  // the value is an error. Nesting beyond jsonMaxDepth cannot be compared this way, because the
  // tree reader refuses it.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    jsonNode node;
    EXPECT_EQ(scansWhole(text), parseJson(text, node, false).empty());
  }
}

TEST(JsonScan, NoLimitOnDepthOrExponents) {
  const std::size_t depth = 1000000;
  // A scanner that took a call frame per level would risk exhausting the stack on a million
  // brackets. The next line drops one closing bracket, so the depth must also be counted exactly.
  EXPECT_TRUE(scansWhole(std::string(depth, '[') + std::string(depth, ']')));
  EXPECT_FALSE(scansWhole(std::string(depth, '[') + std::string(depth - 1, ']')));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += cat({"1", std::string(100000, '}')});
  EXPECT_TRUE(scansWhole(objects));
  EXPECT_TRUE(scansWhole("[1e2147483648,-1.5E-99999999999999999999,0e0]"));
}

// The tree reader's value of a string literal, the oracle for decoding.
std::string treeValue(const std::string& literal) {
  jsonNode node;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // string. After a failure the caller still gets node.text.
  EXPECT_EQ(parseJson(literal, node, false), "") << literal;
  return node.text;
}

std::vector<std::string> stringLiterals() {
  std::vector<std::string> pieces = {"a",        "\\\"",     "\\\\",       "\\/",      "\\n",   "\\u00e9",
                                     "\\uD83D\\uDE00", "\\ud800", "\\udc00",    "\\ud800\\u0041", "\xC3\xA9",
                                     "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80",
                                     "\x7F"};
  std::vector<std::string> literals;
  // Each piece at every place in texts long enough to cross whole blocks.
  for (const std::string& piece : pieces) {
    // The offsets fall before, on and after multiples of 16, so longer pieces get split across
    // them. With 15, a two-byte piece fills content bytes 15 and 16.
    for (std::size_t before : {0, 1, 7, 14, 15, 16, 17, 31, 33}) {
      // The filler is 40 - before here, which starts the second copy 40 bytes after the first
      // ends. That copy touches the closing quote, so a cut-off sequence or lone surrogate is also
      // tried at the very end.
      literals.push_back(cat({"\"", std::string(before, 'x'), piece, std::string(40 - before % 40, 'y'), piece, "\""}));
    }
  }
  literals.push_back("\"\"");
  std::string dense = "\"";
  // Each round is 5 to 9 bytes long, which keeps shifting the escapes against any fixed block
  // size.
  for (int i = 0; i < 50; ++i) dense += cat({"\\\"a\\\\", std::string(i % 5, 'b')});
  literals.push_back(cat({dense, "\""}));
  // A book inside a string: escaped quotes and slashes at every distance.
  std::string book = "\"";
  // The run length repeats every 9 rounds and the slash every 5, so the first 45 rounds already
  // cover each pairing of the two.
  for (int i = 0; i < 80; ++i) book += cat({"\\\"", std::string(i % 9, 'k'), i % 5 == 0 ? "\\/" : ""});
  literals.push_back(cat({book, "\""}));
  literals.push_back(cat({book, "\\n\""}));
  literals.push_back(cat({book, std::string(20, 'z'), "\""}));
  return literals;
}

TEST(JsonScan, StringValuesFollowTheReadingRules) {
  for (const std::string& literal : stringLiterals()) {
    SCOPED_TRACE(literal);
    std::size_t pos = 0;
    jsonStringFacts facts;
    ASSERT_TRUE(scanJsonString(literal, pos, &facts));
    EXPECT_EQ(pos, literal.size());
    EXPECT_EQ(facts.escaped, literal.find('\\') != std::string::npos);
    EXPECT_EQ(facts.invalidUtf8, sanitizeUtf8(literal) != literal);
    std::string value;
    appendJsonStringValue(value, std::string_view(literal).substr(1, literal.size() - 2));
    EXPECT_EQ(value, treeValue(literal));
  }
}

// Decodes each literal within the buffer that holds it, writing from offset 0 while the source
// starts at gap. With gap 0 the output lands on the literal itself, so writing must not overtake
// reading.
void checkDecodingInPlace() {
  const std::string after = ",\"next\":[1,2,3] and more bytes that must stay";
  for (const std::string& literal : stringLiterals()) {
    for (std::size_t gap : {0, 1, 9, 16, 40}) {
      SCOPED_TRACE(cat({literal, " gap ", std::to_string(gap)}));
      std::string buffer = cat({std::string(gap, '#'), literal, after});
      std::size_t pos = gap;
      jsonInPlace written;
      ASSERT_TRUE(scanJsonStringInPlace(buffer, pos, 0, written));
      EXPECT_EQ(pos, gap + literal.size());
      // Catches a write that runs past the literal into the bytes that follow it.
      EXPECT_EQ(buffer.substr(pos), after);
      std::string value = buffer.substr(0, written.length);
      // A bad byte grows from one byte to the three of U+FFFD, so a value can be longer than its
      // source. When restAt is set, the buffer start holds only the first part of the value, and
      // the range up to restEnd is still undecoded text to append.
      if (written.restAt != jsonInPlace::none) {
        appendJsonStringValue(value, std::string_view(buffer).substr(written.restAt, written.restEnd - written.restAt));
      }
      EXPECT_EQ(value, treeValue(literal));
    }
  }
  const std::string malformed[] = {"\"abc", "\"a\\q\"", "\"a\x01\"", cat({"\"", std::string(40, 'a'), "\\u12\""}),
                                   cat({"\"", std::string(40, 'a'), "\xFF", "\\x\""})};
  for (const std::string& literal : malformed) {
    SCOPED_TRACE(literal);
    std::string buffer = cat({"0123456789abcdef0123", literal});
    std::size_t pos = 20;
    jsonInPlace written;
    // Only the verdict is checked; what buffer, pos and written hold after a failure is left open.
    EXPECT_FALSE(scanJsonStringInPlace(buffer, pos, 0, written));
  }
}

TEST(JsonScan, StringDecodedInItsOwnBuffer) { checkDecodingInPlace(); }

// Strings are read several bytes at a time: each kind of byte, at every
// place in a run of plain ones, is told apart as the grammar says.
TEST(JsonScan, EachByteIsToldApartAtEveryPlaceInARun) {
  struct row {
    std::string piece;
    bool wellFormed;
    bool escaped, invalidUtf8;
    std::string value;  // the piece's value
  };
  // The rows sit on the borders of the byte classes: 0x1F is refused and 0x20 accepted, 0x7F is
  // plain and 0x80 is invalid UTF-8. The NUL piece needs its explicit length, or it would be an
  // empty string.
  const row rows[] = {
      {" ", true, false, false, " "},
      {"~", true, false, false, "~"},
      {"\x7F", true, false, false, "\x7F"},
      {"\\n", true, true, false, "\n"},
      {"\\\"", true, true, false, "\""},
      {"\\\\", true, true, false, "\\"},
      {"\xC3\xA9", true, false, false, "\xC3\xA9"},
      {"\xE2\x80\xA8", true, false, false, "\xE2\x80\xA8"},
      {"\x80", true, false, true, "\xEF\xBF\xBD"},
      {"\xFF", true, false, true, "\xEF\xBF\xBD"},
      {std::string("\0", 1), false, false, false, ""},
      {"\x01", false, false, false, ""},
      {"\x1F", false, false, false, ""},
      {"\t", false, false, false, ""},
      {"\\x", false, false, false, ""},
  };
  for (const row& r : rows) {
    for (std::size_t before = 0; before <= 24; ++before) {
      const std::string content = cat({std::string(before, 'a'), r.piece, std::string(24 - before, 'b')});
      const std::string literal = cat({"\"", content, "\""});
      SCOPED_TRACE(cat({literal, " at ", std::to_string(before)}));
      // Passing no facts must change neither the verdict nor the end position. The facts object is
      // then untouched, so both flags are expected at their default, false.
      for (bool withFacts : {false, true}) {
        std::size_t pos = 0;
        jsonStringFacts facts;
        ASSERT_EQ(scanJsonString(literal, pos, withFacts ? &facts : nullptr), r.wellFormed);
        if (!r.wellFormed) continue;
        EXPECT_EQ(pos, literal.size());
        EXPECT_EQ(facts.escaped, withFacts && r.escaped);
        EXPECT_EQ(facts.invalidUtf8, withFacts && r.invalidUtf8);
      }
      if (!r.wellFormed) continue;
      std::string value;
      appendJsonStringValue(value, content);
      EXPECT_EQ(value, cat({std::string(before, 'a'), r.value, std::string(24 - before, 'b')}));
    }
  }
  // A quote ends the string where it stands.
  for (std::size_t before = 0; before <= 24; ++before) {
    const std::string text = cat({"\"", std::string(before, 'a'), "\"", std::string(24 - before, 'b')});
    std::size_t pos = 0;
    ASSERT_TRUE(scanJsonString(text, pos));
    // With before 3 the closing quote is at index 4 and pos ends at 5, leaving the b's unread.
    EXPECT_EQ(pos, before + 2);
  }
}

TEST(JsonScan, ObjectsAndArraysAreWalkedMemberByMember) {
  std::string text = R"( {"a" : [1, {"x":null}] , "b\u0063":"v", "a":{}} )";
  std::size_t pos = skipJsonSpace(text, 0);
  std::vector<std::string> seen;
  std::string scratch;
  // The callback must move at past the value, because the walk resumes there to look for a comma
  // or the closing brace. It returns false when the value is malformed.
  ASSERT_TRUE(scanJsonObject(text, pos, [&](std::string_view name, const jsonStringFacts& facts, std::size_t& at) {
    std::size_t begin = at;
    if (!scanJsonValue(text, at)) return false;
    seen.push_back(cat({jsonMemberName(name, facts, scratch), "=", std::string_view(text).substr(begin, at - begin)}));
    return true;
  }));
  // Both members named a are reported, in text order. No blank follows the equals sign, so at
  // already stood on the value when the callback began.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(a=[1, {"x":null}])", R"(bc="v")", "a={}"}));
  EXPECT_EQ(skipJsonSpace(text, pos), text.size());

  std::string list = "[ 1 , [2] ,\"3\" ]";
  pos = 0;
  std::vector<std::string> elements;
  ASSERT_TRUE(scanJsonArray(list, pos, [&](std::size_t& at) {
    std::size_t begin = at;
    if (!scanJsonValue(list, at)) return false;
    elements.push_back(list.substr(begin, at - begin));
    return true;
  }));
  EXPECT_EQ(elements, (std::vector<std::string>{"1", "[2]", "\"3\""}));
  EXPECT_EQ(pos, list.size());
}

}  // namespace
