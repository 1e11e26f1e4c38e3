#include "catalog/sign_in_reply.h"

#include "catalog/json_decode.h"
#include "process/secure_memory.h"
#include "process/text.h"

namespace {

codeRequest codeAskedFor(const loginResp& reply) {
  if (reply.Secret.empty()) return codeRequest::none;
  if (reply.Type == "tfa_check") return codeRequest::authenticator;
  if (reply.Type != "email_check") return codeRequest::none;
  if (reply.TfaType == "tfa_check") return codeRequest::authenticator;
  if (reply.TfaType.empty() || reply.TfaType == "email_check") return codeRequest::email;
  // Another kind of check: no code that this installer knows how to send.
  return codeRequest::none;
}

}  // namespace

loginOutcome judgeSignInReply(long status, std::string_view body, const std::string& bodyError) {
  loginResp reply = decodeLoginReply(body);
  loginOutcome outcome;
  if (reply.RequireTotp) {
    outcome.code = codeRequest::totp;
  } else if (!reply.AccessToken.empty()) {
    outcome.token = reply.AccessToken;
  } else if (codeRequest asked = codeAskedFor(reply); asked != codeRequest::none) {
    outcome.code = asked;
    outcome.secret = reply.Secret;
  } else if (!bodyError.empty()) {
    // The body broke off before a whole reply arrived: say so, rather than
    // blame the credentials for what the connection did.
    outcome.error = bodyError;
  } else {
    outcome.error = "login falhou (status " + std::to_string(status) + ")";
  }
  wipe(reply.AccessToken);
  wipe(reply.Secret);
  return outcome;
}
