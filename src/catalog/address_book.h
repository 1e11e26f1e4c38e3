// Adding this machine to the catalog's address book. The stored book is read
// as text, never as a tree: the new entry is inserted into that text, and
// everything else the book held (every entry, every member, its spacing and
// escapes) is written back byte for byte, so a book of any size that fits in
// memory goes back whole and nothing of another writer's data is reshaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The entry this installer adds for the machine.
struct abPeer {
  std::string ID;                                   // "id"
  std::string Username, Hostname, Alias, Platform;  // "username", "hostname", "alias", "platform"
  std::vector<std::string> Tags;                    // "tags"
  std::string Hash;                                 // "hash"
  std::string RendezvousServer, RelayServer, Key;   // "rd_server", "rd_relay", "rd_key"
};

// The entry as a JSON object with all ten members in the order above, texts
// also when empty: catalog servers read every one of them by name.
void appendPeer(std::string& out, const abPeer& peer);

// The "data" text of a GET /api/ab reply, or why the reply holds no book.
struct bookText {
  std::string error;  // non-empty: no book to merge into (short reason)
  std::string text;   // the book as read; empty for an empty book
};

// status and replyBody: the reply to GET /api/ab. The body is taken so that
// "data" is decoded within its own buffer. Reasons: "status N", "resposta
// inválida" (not one JSON object), "resposta com erro" (an "error" member
// that is not null, false or ""), "data não é texto", "resposta sem data"
// ("data" absent or null).
bookText readBookText(long status, std::string replyBody);

// The IDs of the entries a reader of the book sees, in order (an entry
// without a text "id" counts as ""). False when text is not an address book;
// the empty text is a book without entries.
bool readBookIds(std::string_view text, std::vector<std::string>& ids);

struct bookMerge {
  std::string error;           // non-empty: no book to merge into (short reason)
  bool alreadyExists = false;  // an entry with this ID (byte for byte) was found: nothing to write
  std::string writeBody;       // otherwise: the POST /api/ab body {"data":"<book with the new entry>"}
  std::string bookText;        // and the book as read, to put it back if the write goes wrong
};

// The reasons of readBookText, and "address book inválido" for a "data"
// text that is not a well-formed book: an object whose "peers" (the last
// one, names matched as json_decode.h says) is a list or null, whose entries
// are objects or null, each "id" a text or null, and "tag_colors" a text or
// null.
//
// The new entry goes after the last entry of that "peers" list; a null list
// becomes [entry]; without "peers", "peers":[entry] goes before the first
// "tag_colors", else after the last member. When the book's tag colours are
// empty (no text, or ""), the last "tag_colors" value becomes "{}", or
// "tag_colors":"{}" is added after the last member. Nothing else changes.
bookMerge mergePeerIntoBook(long status, std::string replyBody, const abPeer& newPeer);

// The POST /api/ab body {"data":"<text>"} that stores text as it is.
std::string bookWriteBody(std::string_view text);
