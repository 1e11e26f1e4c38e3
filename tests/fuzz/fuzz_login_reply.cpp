// The sign-in reply: one value read from the start of the body, the rest
// ignored, members matched exactly or without regard to ASCII case; and what
// the sign-in makes of it: a token, a request for a code, or a failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/sign_in_reply.h"
#include "fuzz_check.h"

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A text member as json_decode.h reads it: names compared without regard
// to ASCII case (no two fields differ in case alone), the last text wins.
void lastText(const jsonNode& root, std::string_view field, std::string& into) {
  for (const jsonMember& member : root.members) {
    if (sameIgnoringAsciiCase(member.name, field) && member.value.kind == jsonKind::string) {
      into = member.value.text;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  loginResp reply = decodeLoginReply(body);

  // The fields as json_decode.h gives them: the last value of the right
  // kind wins, anything else leaves the field alone.
  loginResp expected;
  jsonNode root;
  if (parseJson(body, root, true).empty() && root.kind == jsonKind::object) {
    for (const jsonMember& member : root.members) {
      if (sameIgnoringAsciiCase(member.name, "access_token") && member.value.kind == jsonKind::string) {
        expected.AccessToken = member.value.text;
      }
      if (sameIgnoringAsciiCase(member.name, "require_totp") && member.value.kind == jsonKind::boolean) {
        expected.RequireTotp = member.value.flag;
      }
    }
  }
  if (parseJson(body, root, true).empty() && root.kind == jsonKind::object) {
    lastText(root, "type", expected.Type);
    lastText(root, "tfa_type", expected.TfaType);
    lastText(root, "secret", expected.Secret);
  }
  FUZZ_CHECK(reply.AccessToken == expected.AccessToken);
  FUZZ_CHECK(reply.RequireTotp == expected.RequireTotp);
  FUZZ_CHECK(reply.Type == expected.Type);
  FUZZ_CHECK(reply.TfaType == expected.TfaType);
  FUZZ_CHECK(reply.Secret == expected.Secret);

  // The outcome: exactly one of a token, a code request and an error, in
  // the order of the rules, whatever the status.
  loginOutcome outcome = judgeSignInReply(418, body, "");
  codeRequest asked = codeRequest::none;
  if (!expected.Secret.empty()) {
    if (expected.Type == "tfa_check" || (expected.Type == "email_check" && expected.TfaType == "tfa_check")) {
      asked = codeRequest::authenticator;
    } else if (expected.Type == "email_check" && (expected.TfaType.empty() || expected.TfaType == "email_check")) {
      asked = codeRequest::email;
    }
  }
  if (expected.RequireTotp) {
    FUZZ_CHECK(outcome.code == codeRequest::totp && outcome.token.empty() && outcome.secret.empty());
  } else if (!expected.AccessToken.empty()) {
    FUZZ_CHECK(outcome.token == expected.AccessToken && outcome.code == codeRequest::none);
  } else if (asked != codeRequest::none) {
    FUZZ_CHECK(outcome.code == asked && outcome.secret == expected.Secret && outcome.token.empty());
  } else {
    FUZZ_CHECK(outcome.code == codeRequest::none && outcome.token.empty() && outcome.secret.empty());
  }
  FUZZ_CHECK(outcome.error.empty() == (outcome.code != codeRequest::none || !outcome.token.empty()));
  if (!outcome.error.empty()) FUZZ_CHECK(outcome.error == "login falhou (status 418)");

  // Whatever follows a complete object changes nothing.
  jsonNode wholeRoot;
  if (parseJson(body, wholeRoot, false).empty() && wholeRoot.kind == jsonKind::object) {
    std::string longer(body);
    longer += R"(}{"access_token":"other","require_totp":true})";
    loginResp again = decodeLoginReply(longer);
    FUZZ_CHECK(again.AccessToken == reply.AccessToken && again.RequireTotp == reply.RequireTotp);
  }
  return 0;
}
