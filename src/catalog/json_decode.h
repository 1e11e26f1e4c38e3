// Decoding replies into records by the reading rules: names matched exactly,
// then ignoring letter case; unknown members ignored; null leaves a scalar
// as it was and makes a list absent; a value of the wrong kind leaves its
// field as it was and the first such mismatch is the decoding error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/group.h"
#include "catalog/json_tree.h"

// Index in fieldNames of the field that memberName selects: an exact match
// first, else one that differs only in ASCII letter case (other letters are
// compared as they are). -1 when none does.
int matchField(std::string_view memberName, std::span<const std::string_view> fieldNames);

struct loginResp {
  std::string AccessToken;   // "access_token"
  bool RequireTotp = false;  // "require_totp"
  std::string Type;          // "type": "access_token", "tfa_check", "email_check", ...
  std::string TfaType;       // "tfa_type"
  std::string Secret;        // "secret": the catalog's session for a second-factor code
};

// The sign-in reply: one value read from the start, the rest ignored. Any
// problem is swallowed; the fields keep what could be read.
loginResp decodeLoginReply(std::string_view body);

// The group list: out is cleared, then filled with one group per array
// element (elements of the wrong kind stay zero). Returns the syntax error
// (nothing decoded) or the first mismatch, empty when there is none.
std::string decodeGroups(std::string_view body, std::vector<group>& out);
