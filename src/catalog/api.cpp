/*
 * Signs in to the catalog server and makes token-bearing GET and POST calls to it, each a single
 * HTTPS request. Every request is built here, sent with httpsSend and wiped before its reply is
 * looked at. Sign-in can take two steps: the outcome of apiLogin is handed back to apiSendCode,
 * which returns its secret to the server with the code. Nothing is kept between calls, so the
 * caller holds the token and that outcome.
 */
#include "catalog/api.h"

#include "catalog/json_decode.h"
#include "catalog/json_write.h"
#include "process/secure_memory.h"
#include "process/text.h"
#include "settings/deployment.h"

namespace {

// The request carries the token and passwords: wipe every copy once sent.
void wipeRequest(httpRequest& request) {
  // Bound by reference, so the request's own strings are wiped and not copies of them.
  for (auto& [name, value] : request.headers) wipe(value);
  wipe(request.body);
}

httpRequest authorized(const std::string& method, const std::string& token, const std::string& path) {
  httpRequest request;
  request.method = method;
  request.url = std::string(apiBase) + path;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

// One POST /api/login with the given members, judged by its reply.
loginOutcome postLogin(std::vector<jsonField> fields) {
  httpRequest request;
  request.method = "POST";
  request.url = std::string(apiBase) + "/api/login";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = writeTable(std::move(fields));
  httpReply reply = httpsSend(request);
  wipeRequest(request);

  loginOutcome outcome;
  // Status 0 means there is no HTTP reply to judge; any other status, 401 for instance, goes to
  // judgeSignInReply.
  if (reply.status == 0) {
    outcome.error = reply.error;
    return outcome;
  }
  outcome = judgeSignInReply(reply.status, reply.body, reply.error);
  wipe(reply.body);
  return outcome;
}

}  // namespace

loginOutcome apiLogin(const std::string& username, const std::string& password, const std::string& totpCode) {
  std::vector<jsonField> fields{{"password", password}, {"username", username}};
  if (!totpCode.empty()) fields.push_back({"totp_code", totpCode});
  return postLogin(std::move(fields));
}

loginOutcome apiSendCode(const std::string& username, const loginOutcome& asked, const std::string& code) {
  std::vector<jsonField> fields{{"secret", asked.secret},
                                {"type", std::string("email_code")},
                                {"username", username},
                                {"verificationCode", code}};
  // An authenticator code travels twice, as "verificationCode" and as "tfaCode", while "type"
  // stays "email_code".
  if (asked.code == codeRequest::authenticator) fields.push_back({"tfaCode", code});
  return postLogin(std::move(fields));
}

httpReply apiGet(const std::string& token, const std::string& path) {
  httpRequest request = authorized("GET", token, path);
  httpReply reply = httpsSend(request);
  wipeRequest(request);
  return reply;
}

postOutcome apiPost(const std::string& token, const std::string& path, std::string payloadJson) {
  httpRequest request = authorized("POST", token, path);
  request.headers.emplace_back("Content-Type", "application/json");
  // Moved, since a copy would leave the payload in the parameter after wipeRequest.
  request.body = std::move(payloadJson);
  // Only the status counts: the body is drained, never stored.
  request.keepReplyBody = false;
  httpReply reply = httpsSend(request);
  wipeRequest(request);
  postOutcome outcome;
  if (reply.status == 0) {
    // The fallback text keeps error non-empty whenever status is 0.
    outcome.error = reply.error.empty() ? "sem resposta" : reply.error;
    return outcome;
  }
  // A refusal such as 500 also ends here with error empty, so callers must check status too.
  outcome.status = reply.status;
  return outcome;
}

groupsOutcome fetchGroups(const std::string& token) {
  httpReply got = apiGet(token, "/api/groups");
  groupsOutcome outcome;
  if (!got.error.empty()) {
    outcome.error = got.error;
    return outcome;
  }
  outcome.error = decodeGroups(got.body, outcome.groups);
  return outcome;
}
