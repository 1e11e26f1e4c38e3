// The sign-in requests and how their replies are judged: a token, a request
// for a code in each dialect catalog servers speak, or a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/api.h"
#include "catalog/json_decode.h"
#include "catalog/sign_in_reply.h"
#include "catalog/transport.h"
#include "settings/deployment.h"
#include "support/swapped.h"

namespace {

const char* name(codeRequest code) {
  switch (code) {
    case codeRequest::none: return "none";
    case codeRequest::totp: return "totp";
    case codeRequest::authenticator: return "authenticator";
    case codeRequest::email: return "email";
  }
  return "?";
}

TEST(JudgeSignInReply, Replies) {
  struct row {
    long status;
    std::string body;
    std::string bodyError;
    std::string token;
    codeRequest code;
    std::string secret;
    std::string error;
  };
  const codeRequest none = codeRequest::none, totp = codeRequest::totp, app = codeRequest::authenticator,
                    email = codeRequest::email;
  const row rows[] = {
      {200, R"({"type":"access_token","access_token":"tok"})", "", "tok", none, "", ""},
      {401, R"({"access_token":"tok"})", "", "tok", none, "", ""},
      {200, R"({"require_totp":true})", "", "", totp, "", ""},
      // The first dialect comes first, also over a token or another dialect's request.
      {200, R"({"require_totp":true,"access_token":"tok"})", "", "", totp, "", ""},
      {200, R"({"type":"tfa_check","secret":"s1","REQUIRE_TOTP":true})", "", "", totp, "", ""},
      // The desktop client's dialect.
      {200, R"({"type":"tfa_check","tfa_type":"totp","secret":"s1"})", "", "", app, "s1", ""},
      {200, R"({"type":"tfa_check","secret":"s1"})", "", "", app, "s1", ""},
      {200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s2"})", "", "", app, "s2", ""},
      {200, R"({"type":"email_check","secret":"s3"})", "", "", email, "s3", ""},
      {200, R"({"type":"email_check","tfa_type":"email_check","secret":"s3"})", "", "", email, "s3", ""},
      {200, R"({"type":"email_check","tfa_type":null,"secret":"s3"})", "", "", email, "s3", ""},
      {200, R"({"type":"email_check","tfa_type":"","secret":"s3"})", "", "", email, "s3", ""},
      // Member names matched as json_decode.h says; values as written.
      {200, R"({"Type":"email_check","TFA_TYPE":"tfa_check","Secret":"s4"})", "", "", app, "s4", ""},
      {200, R"({"type":"TFA_CHECK","secret":"s1"})", "", "", none, "", "login falhou (status 200)"},
      // A token wins over a request for a code.
      {200, R"({"type":"tfa_check","secret":"s1","access_token":"tok"})", "", "tok", none, "", ""},
      // Not a request for a code: no secret, an unknown check, a secret of the wrong kind.
      {200, R"({"type":"tfa_check","tfa_type":"totp"})", "", "", none, "", "login falhou (status 200)"},
      {200, R"({"type":"tfa_check","secret":""})", "", "", none, "", "login falhou (status 200)"},
      {200, R"({"type":"tfa_check","secret":7})", "", "", none, "", "login falhou (status 200)"},
      {200, R"({"type":"email_check","tfa_type":"sms","secret":"s"})", "", "", none, "", "login falhou (status 200)"},
      {200, R"({"type":"access_token","secret":"s"})", "", "", none, "", "login falhou (status 200)"},
      {401, R"({"error":"invalid code"})", "", "", none, "", "login falhou (status 401)"},
      {500, "<html>Internal Server Error</html>", "", "", none, "", "login falhou (status 500)"},
      // A body that broke off: the transfer's error, unless a whole value arrived.
      {200, R"({"type":"tfa_ch)", "transfer closed", "", none, "", "transfer closed"},
      {200, R"({"type":"tfa_check","secret":"s1"} )", "transfer closed", "", app, "s1", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    loginOutcome outcome = judgeSignInReply(r.status, r.body, r.bodyError);
    EXPECT_EQ(outcome.token, r.token);
    EXPECT_STREQ(name(outcome.code), name(r.code));
    EXPECT_EQ(outcome.secret, r.secret);
    EXPECT_EQ(outcome.error, r.error);
  }
}

std::vector<std::string> bodies;
std::vector<std::string> replyBodies;

httpReply fakeSend(const httpRequest& request) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, std::string(apiBase) + "/api/login");
  bodies.push_back(request.body);
  std::string reply = replyBodies.empty() ? std::string("{}") : replyBodies.front();
  if (!replyBodies.empty()) replyBodies.erase(replyBodies.begin());
  return {200, reply, ""};
}

struct signInRequests : ::testing::Test {
  swapped<decltype(httpsSend)> send{httpsSend, fakeSend};

  void SetUp() override {
    bodies.clear();
    replyBodies.clear();
  }
};

TEST_F(signInRequests, TheCodeGoesBackInTheDialectItWasAskedIn) {
  struct row {
    const char* firstReply;
    std::string secondBody;
  };
  const row rows[] = {
      {R"({"require_totp":true})", R"({"password":"p\u0026\u003c\u003e","totp_code":"12 34","username":"ana"})"},
      {R"({"type":"tfa_check","tfa_type":"totp","secret":"se<&>"})",
       R"({"secret":"se\u003c\u0026\u003e","tfaCode":"12 34","type":"email_code","username":"ana",)"
       R"("verificationCode":"12 34"})"},
      {R"({"type":"email_check","tfa_type":"tfa_check","secret":"se"})",
       R"({"secret":"se","tfaCode":"12 34","type":"email_code","username":"ana","verificationCode":"12 34"})"},
      {R"({"type":"email_check","secret":"se"})",
       R"({"secret":"se","type":"email_code","username":"ana","verificationCode":"12 34"})"},
      {R"({"type":"email_check","tfa_type":"email_check","secret":"se"})",
       R"({"secret":"se","type":"email_code","username":"ana","verificationCode":"12 34"})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.firstReply);
    bodies.clear();
    replyBodies = {r.firstReply, R"({"type":"access_token","access_token":"tok"})"};
    loginOutcome first = apiLogin("ana", "p&<>", "");
    ASSERT_NE(first.code, codeRequest::none);
    loginOutcome second = first.code == codeRequest::totp ? apiLogin("ana", "p&<>", "12 34")
                                                          : apiSendCode("ana", first, "12 34");
    EXPECT_EQ(second.token, "tok");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], R"({"password":"p\u0026\u003c\u003e","username":"ana"})");
    EXPECT_EQ(bodies[1], r.secondBody);
  }
}

TEST(DecodeLoginReply, CodeRequestMembers) {
  struct row {
    std::string body;
    std::string type, tfaType, secret;
  };
  const row rows[] = {
      {R"({"type":"tfa_check","tfa_type":"totp","secret":"s"})", "tfa_check", "totp", "s"},
      {R"({"TYPE":"email_check","Tfa_Type":"tfa_check","SECRET":"s"})", "email_check", "tfa_check", "s"},
      // Last value of the right kind wins; null and other kinds leave the field.
      {R"({"secret":"a","secret":null,"Secret":1,"type":["x"]})", "", "", "a"},
      {R"({"secret":"a","secret":"b"})", "", "", "b"},
      {R"({"type":"tfa_check","secret":"s")", "", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    loginResp reply = decodeLoginReply(r.body);
    EXPECT_EQ(reply.Type, r.type);
    EXPECT_EQ(reply.TfaType, r.tfaType);
    EXPECT_EQ(reply.Secret, r.secret);
  }
}

}  // namespace
