// The tree reader against an independent judge: Boost.JSON's verdict on
// well-formed text, wherever its rules are the system's (valid UTF-8, no
// lone surrogate escapes, exponents within int, nesting within the limit).
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "catalog/json_tree.h"

namespace {

bool boostAccepts(const std::string& text) {
  boost::json::parse_options options;
  options.max_depth = jsonMaxDepth;
  boost::json::error_code ec;
  boost::json::parse(text, ec, {}, options);
  return !ec;
}

TEST(JsonOracle, WellFormedTextAsBoostJudgesIt) {
  const std::string texts[] = {
      "0", "-0", "12", "-12.5e+3", "1E-2", "0.0", "1e2", " \t\n\r1 ", "\"\"", "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "\"\\u0041\\uD83D\\uDE00\"", "\"\xC3\xA9\"", "true", "false", "null", "[]", "[ ]", "{}", "{ }",
      "[1,\"a\",null,true,{\"k\":[{}]}]", "{\"a\":1,\"a\":2}", "{\"\":{\"\":[]}}", "[[[[]]],[[]]]",
      "12345678901234567890123", "-9223372036854775809", "1e400", "1.5e-400",
      std::string(jsonMaxDepth, '[') + std::string(jsonMaxDepth, ']'),
      std::string(jsonMaxDepth + 1, '[') + std::string(jsonMaxDepth + 1, ']'),
      // and what it is not
      "", " ", "01", "-", "+1", "1.", ".5", "1e", "1e+", "0x1", "1 2", "tru", "nul", "truex", "True", "NaN",
      "\"", "\"abc", "\"\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"a\tb\"", std::string("\"\0\"", 3),
      "[", "]", "[1,]", "[,1]", "[1 2]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{\"a\" 1}",
      "{1:1}", "[}", "{]", "[1]]", "{\"a\":1}}", "/* c */ 1", "\xEF\xBB\xBF" "1", "{\"a\":1} x",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    jsonNode node;
    EXPECT_EQ(parseJson(text, node, false).empty(), boostAccepts(text));
  }
}

}  // namespace
