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
// mergePeerIntoBook made of it for newPeer. Aborts when a property is broken:
// - a reason is one of the documented ones, and then nothing is to be written;
// - the entry is found exactly when the book holds its ID byte for byte;
// - the body written is {"data":"<book>"} and the book parses;
// - unknown members, at the top level and in each entry, come back in order;
// - the entries keep their order and the new one is last, written as appendPeer writes it;
// - tag_colors comes back as read, or "{}" when there was none;
// - merging the same ID into the written book finds it and writes nothing;
// - merging another ID into the written book leaves every entry as written.
void checkMerge(std::string_view replyBody, const abPeer& newPeer, const bookMerge& result);
