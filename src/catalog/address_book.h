// Adding this machine to the catalog's address book: the stored book is read,
// the new entry appended and the whole book written back, with everything
// the book held (members this installer does not know included) kept in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One entry of the address book.
struct abPeer {
  std::int64_t RowID = 0;  // "row_id", written only when not 0
  std::string ID;          // "id", always written
  std::string Username, Hostname, Alias, Platform;  // written when non-empty
  std::optional<std::vector<std::string>> Tags;    // "tags": null when absent, [] when empty
  std::string RendezvousServer, RelayServer, Key;  // "rd_server", "rd_relay", "rd_key"
};

// The entry as a JSON object, members in field order by the omission rules.
void appendPeer(std::string& out, const abPeer& peer);

struct bookMerge {
  std::string error;           // non-empty: there is no book to merge into (short reason)
  bool alreadyExists = false;  // an entry with this ID (byte for byte) was found: nothing to write
  std::string writeBody;       // when !alreadyExists and no error: the POST /api/ab body {"data":"<book text>"}
};

// status and replyBody: the reply to GET /api/ab. Reasons in error: "status N",
// "resposta inválida", "data não é texto", "address book inválido".
bookMerge mergePeerIntoBook(long status, std::string_view replyBody, const abPeer& newPeer);
