// Decoding the catalog's replies into records, by the rules below: how this
// installer reads the JSON it is sent, its promise to the servers it talks
// to. Records are decoded here; syntax and texts in json_walk.h and
// json_scan.cpp; the address book, read where it lies, in address_book.cpp.
//
// The reading rules:
// - A reply that is not well-formed JSON decodes nothing: the syntax error
//   is the decoding error. (The group list must be one value, white space
//   around it allowed; of the sign-in reply one value is read from the start
//   and what follows it is ignored.)
// - Texts, member names included, have their escapes resolved; each byte
//   that is not part of valid UTF-8, and each escape of a UTF-16 surrogate
//   without its partner, becomes U+FFFD.
// - A member sets the field whose name it matches exactly, failing that the
//   one it matches without regard to ASCII letter case; members a record
//   lacks are ignored. Members are read in order, so of several that set
//   one field the last wins.
// - null leaves a text, integer, flag or record as it was and makes a list
//   absent; [] is a present, empty list.
// - A text field takes a string, a flag true or false, an integer a number
//   of an optional minus and digits within the signed 64-bit range. A value
//   of another kind (a fraction, an exponent or a number out of that range
//   for an integer; an object for a list) leaves the field as it was, and
//   reading goes on; the first such mismatch is the decoding error.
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
