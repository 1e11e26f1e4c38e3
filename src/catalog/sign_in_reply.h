// What a reply to POST /api/login tells the sign-in: a token, a request for a
// second-factor code (in one of the dialects catalog servers speak), or why
// the sign-in failed.
#pragma once

#include <string>
#include <string_view>

// How the catalog asks for a second-factor code.
enum class codeRequest {
  none,
  // {"require_totp":true}: the code goes back with the password, as "totp_code".
  totp,
  // No token, a "secret", and "type" "tfa_check", or "email_check" with
  // "tfa_type" "tfa_check": a code from an authenticator app.
  authenticator,
  // No token, a "secret", "type" "email_check" and "tfa_type" absent (or
  // empty) or "email_check": a code the catalog sent by e-mail.
  email,
};

struct loginOutcome {
  std::string token;                     // non-empty: signed in
  codeRequest code = codeRequest::none;  // not none: a code is asked for, and there is no token
  std::string secret;                    // authenticator, email: sent back with the code; a secret
  std::string error;                     // otherwise: why the sign-in failed
};

// status: the reply's status code; body: the reply body (one JSON value read
// from its start); bodyError: the transfer's error when the body broke off,
// empty otherwise. In this order: "require_totp" true asks for a totp code;
// a token signs in; a code request of the other dialects; the transfer's
// error; else "login falhou (status N)".
loginOutcome judgeSignInReply(long status, std::string_view body, const std::string& bodyError);
