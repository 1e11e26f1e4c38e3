// Decoding replies by the reading rules of json_decode.h: the group list and the sign-in reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/json_decode.h"

namespace {

// Feeds decodeGroups, matchField and decodeLoginReply literal inputs and compares what comes back
// with expected values. Group-list rows go through expectGroups, which checks the error and the
// decoded groups separately, because one reply can give both. Sign-in replies are compared on
// token and TOTP flag alone: decodeLoginReply returns a loginResp with no error beside it, so an
// unreadable reply shows as an empty token and false.
struct groupRow {
  std::string body;
  std::vector<group> groups;
  // Whether an error is expected, not its wording. It can be true with groups present:
  // [5,{"id":2}] gives two groups and an error.
  bool error;
};

void expectGroups(const groupRow& r) {
  SCOPED_TRACE(r.body);
  // The stale element proves that old content is dropped: for "[]" a decoder that merely appended
  // would leave one group where none is expected.
  std::vector<group> out = {group{9, "stale", 9}};
  std::string error = decodeGroups(r.body, out);
  EXPECT_EQ(!error.empty(), r.error) << error;
  // Ends this row when the sizes differ, since the loop would then index r.groups out of step.
  // Only expectGroups returns; the caller goes on to the next row.
  ASSERT_EQ(out.size(), r.groups.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].ID, r.groups[i].ID);
    EXPECT_EQ(out[i].Name, r.groups[i].Name);
    EXPECT_EQ(out[i].ParentID, r.groups[i].ParentID);
  }
}

// Malformed text loses even the elements completed before the break, while a wrong kind costs only
// its own member. A null element and a 5 both leave a zeroed group, but only the 5 is an error.
TEST(DecodeGroups, OutcomesOfTheGroupList) {
  const groupRow rows[] = {
      {R"([{"id":1,"name":"Matriz","parent_id":0},{"id":2,"name":"Filial","parent_id":1}])",
       {{1, "Matriz", 0}, {2, "Filial", 1}},
       false},
      {"[]", {}, false},
      {"null", {}, false},
      {" null\n", {}, false},
      // Malformed: nothing is decoded.
      {"", {}, true},
      {R"([{"id":1,"name":"A"})", {}, true},
      {R"([{"id":1,"name":"A"}] x)", {}, true},
      {"<html>502 Bad Gateway</html>", {}, true},
      // Not an array.
      {R"({"error":"unauthorized"})", {}, true},
      {R"("groups")", {}, true},
      {"5", {}, true},
      {"true", {}, true},
      // Wrong kinds inside elements: every element kept, the member left at zero.
      {R"([{"id":1,"name":"A"},{"id":"2","name":"B","parent_id":1}])", {{1, "A", 0}, {0, "B", 1}}, true},
      {R"([{"id":1,"name":5,"parent_id":3}])", {{1, "", 3}}, true},
      {R"([5,{"id":2}])", {{0, "", 0}, {2, "", 0}}, true},
      {R"([null,{"id":2}])", {{0, "", 0}, {2, "", 0}}, false},
      {R"([{"id":[1]},{"id":{}}])", {{0, "", 0}, {0, "", 0}}, true},
      // Extra members are ignored.
      {R"([{"id":1,"name":"A","color":"#ff0000","count":3,"meta":{"x":[1,2]}}])", {{1, "A", 0}}, false},
  };
  for (const groupRow& r : rows) expectGroups(r);
}

// An integer must be written as one: 1e2 equals 100 yet is an error and leaves 0. A later mismatch
// does not undo an earlier value, so "id":1 followed by "id":"x" keeps 1 and still reports the
// error.
TEST(DecodeGroups, ReadingRulesForMembers) {
  const groupRow rows[] = {
      // Names matched exactly, then without regard to case.
      {R"([{"ID":7,"NAME":"x","Parent_Id":3}])", {{7, "x", 3}}, false},
      // Only ASCII letters are folded.
      {"[{\"n\xC3\x81me\":\"x\"}]", {{0, "", 0}}, false},
      // Several members for one field: the later wins; null leaves it alone.
      {R"([{"name":"a","Name":"b"}])", {{0, "b", 0}}, false},
      {R"([{"name":"a","name":null}])", {{0, "a", 0}}, false},
      {R"([{"id":1,"id":"x"}])", {{1, "", 0}}, true},
      {R"([{"id":null,"name":null,"parent_id":null}])", {{0, "", 0}}, false},
      // Integers judged by the number's text.
      {R"([{"id":-0}])", {{0, "", 0}}, false},
      {R"([{"id":9223372036854775807,"parent_id":-9223372036854775808}])",
       {{INT64_MAX, "", INT64_MIN}},
       false},
      {R"([{"id":9223372036854775808}])", {{0, "", 0}}, true},
      {R"([{"id":-9223372036854775809}])", {{0, "", 0}}, true},
      {R"([{"id":1.0}])", {{0, "", 0}}, true},
      {R"([{"id":1e2}])", {{0, "", 0}}, true},
      {R"([{"id":1E2}])", {{0, "", 0}}, true},
      // Well-formed however long the exponent: read, and a mismatch for an integer.
      {R"([{"id":1e2147483648,"name":"A","parent_id":-0.5E-99999999999999},{"id":2,"size":1e99999999999}])",
       {{0, "A", 0}, {2, "", 0}},
       true},
      {R"([{"id":2,"size":-1E+99999999999}])", {{2, "", 0}}, false},
      {R"([{"id":true}])", {{0, "", 0}}, true},
      {R"([{"name":true}])", {{0, "", 0}}, true},
      // Texts taken as UTF-8, a bad byte becomes U+FFFD.
      {"[{\"name\":\"S\xE3o\"}]", {{0, "S\xEF\xBF\xBDo", 0}}, false},
      {R"([{"name":"\u003c\u00e9"}])", {{0, "<\xC3\xA9", 0}}, false},
  };
  for (const groupRow& r : rows) expectGroups(r);
}

TEST(DecodeGroups, TheFirstMismatchIsTheError) {
  std::vector<group> out;
  // Both members have the wrong kind. Equality with the error for parent_id alone shows that the
  // mismatch in name, read later, did not replace it.
  std::string first = decodeGroups(R"([{"parent_id":"1","name":2}])", out);
  std::string alone = decodeGroups(R"([{"parent_id":"1"}])", out);
  EXPECT_NE(first, "");
  EXPECT_EQ(first, alone);
  EXPECT_EQ(decodeGroups(R"([{"id":1e2147483648,"name":2}])", out),
            "JSON: número em \"id\", esperado inteiro de 64 bits");
}

TEST(MatchField, ExactNamesComeBeforeCaseVariants) {
  constexpr std::string_view names[] = {"Name", "name", "id"};
  // The exact match at index 1 must beat the case variant at index 0; a single pass that accepted
  // either would return 0. "NAME" has no exact match, so the first variant in list order is taken.
  EXPECT_EQ(matchField("name", names), 1);
  EXPECT_EQ(matchField("Name", names), 0);
  EXPECT_EQ(matchField("NAME", names), 0);
  EXPECT_EQ(matchField("iD", names), 2);
  EXPECT_EQ(matchField("ids", names), -1);
  EXPECT_EQ(matchField("", names), -1);
}

TEST(DecodeLoginReply, SignInReplies) {
  struct row {
    std::string body;
    std::string token;
    bool requireTotp;
  };
  // Only the first value is read, so text after it cannot spoil or change the token. That value
  // must be complete, though: {"access_token":"tok", yields no token although the member itself
  // was whole.
  const row rows[] = {
      {R"({"require_totp":true})", "", true},
      {R"({"Require_TOTP":true})", "", true},
      {R"({"REQUIRE_TOTP":true,"require_totp":null})", "", true},
      {R"({"access_token":"tok","require_totp":true})", "tok", true},
      {R"({"access_token":"tok","type":"access_token","user":{"name":"x"}})", "tok", false},
      {R"({"Access_Token":"tok"})", "tok", false},
      {R"({"access_token":"tok"} trailing garbage)", "tok", false},
      {R"({"access_token":"tok"}{"access_token":"other"})", "tok", false},
      {R"({"expires":1e2147483648,"access_token":"tok"})", "tok", false},
      // A member of the wrong kind is skipped, the rest still read.
      {R"({"require_totp":"yes","access_token":"tok"})", "tok", false},
      {R"({"access_token":5,"require_totp":true})", "", true},
      {R"({"access_token":null})", "", false},
      // Nothing readable.
      {"<html><body>Internal Server Error</body></html>", "", false},
      {"", "", false},
      {R"({"access_token":"tok",)", "", false},
      {R"(["access_token","tok"])", "", false},
      {R"("tok")", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    loginResp reply = decodeLoginReply(r.body);
    EXPECT_EQ(reply.AccessToken, r.token);
    EXPECT_EQ(reply.RequireTotp, r.requireTotp);
  }
}

}  // namespace
