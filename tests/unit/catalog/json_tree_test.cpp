// Reading JSON into the ordered tree: what is accepted, what is kept, what is mended.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "support/node_writer.h"
#include "support/utf8_sanitize.h"

namespace {

const std::string replacement = "\xEF\xBF\xBD";

TEST(JsonTree, WellFormedTextComesBackUnchanged) {
  // Written compactly, a compact document must round-trip byte for byte:
  // member order, duplicates and number spellings are all kept.
  const char* documents[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"Name":"x","name":"y","NAME":null})",
      R"([1.50,-0,1E+2,2e-3,12345678901234567890123,-9223372036854775809,1e400])",
      R"([true,false,null,"",[],{},[[]],{"":{}}])",
      R"({"tags":[],"peers":[{"id":"1","x":{"a":[1,{"b":null}]}}],"z":0})",
      R"("plain")",
      R"(42)",
      R"(null)",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    jsonNode node;
    ASSERT_EQ(parseJson(document, node, false), "");
    EXPECT_EQ(writeNode(node), document);
  }
}

// Exponents beyond int range (alone or with a long mantissa) are well-formed
// JSON; each number keeps its text exactly, in both reading modes, beside
// strings that look like numbers and strings that are mended.
TEST(JsonTree, EveryWellFormedNumberIsAcceptedAndKeptAsWritten) {
  const std::string longMantissa = "1" + std::string(2000, '0');
  const std::string longFraction = "0." + std::string(2000, '0') + "1";
  const std::string documents[] = {
      "1e2147483648",
      "-0.5E-99999999999999",
      "[1e2147483647,1E+2147483648,1e-2147483649,0e99999999999999999999999999999]",
      "[" + longMantissa + "e2147483000," + longFraction + "e-2147483000," + longFraction + "E+2147483647]",
      R"({"id":1e2147483648,"name":"1e2147483648","e9":"\"1e99999999999","n":-12.5e-000000000000000000001})",
      R"(["\ud800",1e99999999999,"x\"]1e99999999999",{"\\":2E99999999999}])",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 120));
    jsonNode whole;
    ASSERT_EQ(parseJson(document, whole, false), "");
    std::string expected = document;
    if (document.starts_with(R"(["\ud800")")) expected.replace(2, 6, replacement);
    EXPECT_EQ(writeNode(whole), expected);
    jsonNode first;
    ASSERT_EQ(parseJson(document + " <html>", first, true), "");
    EXPECT_EQ(writeNode(first), expected);
  }
}

TEST(JsonTree, MalformedTextWithAHugeExponentIsStillMalformed) {
  struct row {
    const char* text;
    bool firstValueOnly;
  };
  const row rows[] = {
      {"[1e99999999999,]", false},  {"1e99999999999 2", false}, {"[1e99999999999", true},
      {"01e99999999999", false},    {"1e+-99999999999", false},  {R"([1e99999999999,"\ud800])", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    jsonNode node;
    std::string error = parseJson(r.text, node, r.firstValueOnly);
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find("exponent"), std::string::npos) << error;
    EXPECT_EQ(node.kind, jsonKind::null);
  }
}

TEST(JsonTree, WhiteSpaceAroundAndBetweenTokensIsAccepted) {
  jsonNode node;
  ASSERT_EQ(parseJson(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", node, false), "");
  EXPECT_EQ(writeNode(node), R"({"a":[1,2]})");
}

TEST(JsonTree, MalformedTextIsAnErrorAndNothingIsRead) {
  const char* documents[] = {
      "",         " ",       "{",        "[1,]",           R"({"a":1,})", "{'a':1}",  "tru",
      "1 2",      "{} x",    "[1]]",     "\"abc",          "01",          "NaN",      "/*c*/1",
      "[1,2",     "{\"a\"}", "{\"a\" 1}", "\"tab\there\"", "+1",          ".5",       "\"\\x\"",
      "\"\\u12\"", "-",      "[1 2]",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    jsonNode node;
    node.kind = jsonKind::array;
    EXPECT_NE(parseJson(document, node, false), "");
    EXPECT_EQ(node.kind, jsonKind::null);
    EXPECT_TRUE(node.members.empty());
  }
}

TEST(JsonTree, FirstValueModeIgnoresWhatFollowsTheValue) {
  struct row {
    const char* text;
    const char* written;  // empty: an error is expected
  };
  const row rows[] = {
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {R"(  {"a":1}{"a":2})", R"({"a":1})"},
      {"[1]]", "[1]"},
      {"true<html>", "true"},
      {"123abc", "123"},
      {R"({"a":)", ""},
      {"", ""},
      {"<html><body>500</body></html>", ""},
      {R"({"a":1,} )", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    jsonNode node;
    std::string error = parseJson(r.text, node, true);
    if (*r.written == '\0') {
      EXPECT_NE(error, "");
      EXPECT_EQ(node.kind, jsonKind::null);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(writeNode(node), r.written);
    }
  }
}

TEST(JsonTree, StringsAreDecodedToUtf8WithReplacementForBadInput) {
  struct row {
    std::string json;  // a JSON string literal
    std::string text;  // its decoded bytes
  };
  const row rows[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u001f")", std::string("\0\x1f", 2)},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", replacement},
      {R"("x\udc00y")", "x" + replacement + "y"},
      {R"("\ud800\u0041")", replacement + "A"},
      {R"("\ud800\ud800\udc00")", replacement + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", replacement + replacement},
      {R"("\\ud800")", "\\ud800"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\"\xFF\"", replacement},
      {"\"a\x80z\"", "a" + replacement + "z"},
      {"\"\xC0\xAF\"", replacement + replacement},                             // overlong
      {"\"\xED\xA0\x80\"", replacement + replacement + replacement},           // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", replacement + replacement + replacement + replacement},  // above U+10FFFF
      {"\"\xE2\x82\"", replacement + replacement},                             // cut short
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    jsonNode node;
    ASSERT_EQ(parseJson(r.json, node, false), "");
    ASSERT_EQ(node.kind, jsonKind::string);
    EXPECT_EQ(node.text, r.text);

    // Member names follow the same rules.
    jsonNode object;
    ASSERT_EQ(parseJson("{" + r.json + ":0}", object, false), "");
    ASSERT_EQ(object.members.size(), 1u);
    EXPECT_EQ(object.members[0].name, r.text);
  }
}

TEST(JsonTree, NestingIsLimitedWithoutCrashing) {
  struct row {
    std::size_t depth;
    bool closed;
    bool accepted;
  };
  const row rows[] = {
      {jsonMaxDepth, true, true},
      {jsonMaxDepth + 1, true, false},
      {1000000, false, false},
      {1000000, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.depth);
    std::string text(r.depth, '[');
    if (r.closed) text += std::string(r.depth, ']');
    jsonNode node;
    EXPECT_EQ(parseJson(text, node, false).empty(), r.accepted);
    if (r.accepted) {
      EXPECT_EQ(writeNode(node), text);
    }
  }
  std::string objects;
  for (std::size_t i = 0; i < jsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(jsonMaxDepth, '}');
  jsonNode node;
  ASSERT_EQ(parseJson(objects, node, false), "");
  EXPECT_EQ(writeNode(node), objects);
}

// The parser recurses once per level: the deepest text it accepts must be
// read well within a small thread stack, not only the main thread's 8 MiB.
void* parseDeepestOnSmallStack(void* result) {
  std::string arrays = std::string(jsonMaxDepth, '[') + std::string(jsonMaxDepth, ']');
  std::string objects;
  for (std::size_t i = 0; i < jsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(jsonMaxDepth, '}');
  jsonNode first;
  jsonNode second;
  *static_cast<bool*>(result) = parseJson(arrays, first, false).empty() && parseJson(objects, second, false).empty();
  return nullptr;
}

// Runs check on a thread with a stack of stackBytes; true when it ran and said
// true. Callers run this in a child process, so an overflow fails one test.
bool trueOnStackOf(std::size_t stackBytes, void* (*check)(void*)) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stackBytes) != 0) return false;
  bool result = false;
  pthread_t thread;
  bool ran = pthread_create(&thread, &attributes, check, &result) == 0 && pthread_join(thread, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return ran && result;
}

TEST(JsonTree, DeepestAcceptedTextIsReadOnASmallStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(trueOnStackOf(1024 * 1024, parseDeepestOnSmallStack) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

// Each value costs the tree about a hundred bytes, so a reply of tiny values
// must not be taken whole however long it is: the outer array counts too.
TEST(JsonTree, NumberOfValuesIsLimited) {
  struct row {
    std::string element;
    std::size_t elements;
    bool accepted;
  };
  const row rows[] = {
      {"0", jsonMaxValues - 1, true},
      {"0", jsonMaxValues, false},
      {"[]", jsonMaxValues, false},
      {"\"\"", jsonMaxValues, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.element + " x " + std::to_string(r.elements));
    std::string text = "[";
    text.reserve(1 + r.elements * (r.element.size() + 1));
    for (std::size_t i = 0; i < r.elements; ++i) {
      if (i > 0) text += ',';
      text += r.element;
    }
    text += ']';
    jsonNode node;
    std::string error = parseJson(text, node, false);
    if (r.accepted) {
      ASSERT_EQ(error, "");
      EXPECT_EQ(node.members.size(), r.elements);
    } else {
      EXPECT_EQ(error, "JSON inválido: mais de " + std::to_string(jsonMaxValues) + " valores");
      EXPECT_EQ(node.kind, jsonKind::null);
    }
  }
}

// Writing and releasing a tree must not take a call frame per level: a tree
// far deeper than the parser allows is handled on a 256 KiB stack.
void* writeAndReleaseDeepTree(void* result) {
  constexpr std::size_t depth = 200000;
  jsonNode root;
  root.kind = jsonKind::array;
  jsonNode* innermost = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    innermost->members.push_back(jsonMember{std::string(), jsonNode()});
    innermost = &innermost->members.back().value;
    innermost->kind = jsonKind::array;
  }
  std::string text = writeNode(root);
  *static_cast<bool*>(result) = text == std::string(depth, '[') + std::string(depth, ']');
  return nullptr;
}

TEST(JsonTree, DeepTreesAreWrittenAndReleasedOnASmallStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(trueOnStackOf(256 * 1024, writeAndReleaseDeepTree) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

TEST(JsonTree, SanitizeReplacesEachBadByte) {
  EXPECT_EQ(sanitizeUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(sanitizeUtf8("\xE2\x82\xE2\x82\xAC"), replacement + replacement + "\xE2\x82\xAC");
  EXPECT_EQ(sanitizeUtf8("\xF8\x88\x80\x80\x80"), replacement + replacement + replacement + replacement + replacement);
}

}  // namespace
