// The address book itself: the input is the book text, carried to the merge
// inside a well-formed reply, so every input reaches the book reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "book_checks.h"
#include "catalog/address_book.h"
#include "catalog/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string book(reinterpret_cast<const char*>(data), size);
  std::string body = writeTable({jsonField{"data", book}});
  abPeer peer = fuzzPeer(size);
  checkMerge(body, peer, mergePeerIntoBook(200, body, peer));
  return 0;
}
