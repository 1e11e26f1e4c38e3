// What every merge of this machine into an address book must keep, checked
// from the reply that was read and the body that would be written back.
#pragma once

#include <cstddef>
#include <string_view>

#include "catalog/address_book.h"

// The entry the installer would add, picked by selector among a few IDs
// (one of them is in the seed books, one needs escaping).
abPeer fuzzPeer(std::size_t selector);

// replyBody: the GET /api/ab reply (status 200); result: what
// mergePeerIntoBook made of it for newPeer. The reply is judged again with
// the tree reader (Boost.JSON) and json_decode.h's rules, independently of the
// scanner under test, wherever the tree reader can judge it (not past its
// nesting and value limits). Aborts when a property is broken:
// - the reason matches the reply (not JSON, "error", "data" of the wrong
//   kind or missing, a book that is not well-formed or not of the book's
//   shape), and then nothing is to be written;
// - the entry is found exactly when the book's last "peers" list holds its
//   ID byte for byte, and then nothing is to be written;
// - otherwise the body written is {"data":"<book>"}, where <book> is the
//   book read, byte for byte, with the new entry (as appendPeer writes it)
//   inserted after the last entry of that list (or the list or "peers"
//   member added) and empty tag colours set to "{}": every entry read is
//   there unchanged and in order, followed by exactly one new entry;
// - the book kept for putting back is the "data" text as read;
// - merging the same ID into the written book finds it and writes nothing;
//   merging another ID keeps the written book again, byte for byte.
void checkMerge(std::string_view replyBody, const abPeer& newPeer, const bookMerge& result);
