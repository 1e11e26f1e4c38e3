// Compact JSON writing with the escapes every body sent to the catalog uses.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Appends text as a quoted JSON string: \" \\ \b \f \n \r \t, other controls
// as \u00xx, < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, each byte
// outside valid UTF-8 as \ufffd, everything else as itself.
void appendJsonString(std::string& out, std::string_view text);
// The same escapes without the quotes: pieces of one long string written in turn.
void appendJsonStringContent(std::string& out, std::string_view text);

// One member of a key-to-value table.
struct jsonField {
  std::string key;
  std::variant<std::string, bool> value;
};

// An object whose members stand in ascending byte order of their keys.
std::string writeTable(std::vector<jsonField> fields);
