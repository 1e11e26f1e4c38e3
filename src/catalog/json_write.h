// Writing the JSON bodies sent to the catalog, by the rules below: how this
// installer writes JSON, its promise to the servers it talks to. Texts and
// tables are written here; the address-book entry and the book's write body
// in address_book.cpp.
//
// The writing rules:
// - Compact text: no white space between tokens.
// - A key-to-value table (the sign-in, the device record) is an object whose
//   members stand in ascending byte order of their keys; a record (the
//   address-book entry) has its members in its fields' order.
// - Texts are quoted, with " and \ escaped as \" and \\; \b \f \n \r \t;
//   other control characters as \u00xx in lower case; < > & as \u003c
//   \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029; each byte that
//   is not part of valid UTF-8 as \ufffd; every other character as itself.
// - Flags are true or false; a list is written with its elements in order,
//   an empty one as []. The installer writes no number and no null of its
//   own.
// - The address book goes back as one text, {"data":"<book>"}: the book as
//   it was read, with the new entry put in.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Appends text as a quoted JSON string, escaped as the rules above say.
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
