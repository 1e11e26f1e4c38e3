// The address book itself: the input is the book text, carried to the merge
// inside a well-formed reply, so every input reaches the book reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "book_checks.h"
#include "catalog/address_book.h"
#include "catalog/json_write.h"
#include "fuzz_check.h"
#include "support/utf8_sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string book(reinterpret_cast<const char*>(data), size);
  std::string body = writeTable({jsonField{"data", book}});
  abPeer peer = fuzzPeer(size);
  checkMerge(body, peer, mergePeerIntoBook(200, body, peer));
  // Both levels of escaping undone and done again: the text as written
  // (bytes that are not UTF-8 become U+FFFD), and a body that stores it back.
  bookText read = readBookText(200, body);
  FUZZ_CHECK(read.error.empty() && read.text == sanitizeUtf8(book));
  FUZZ_CHECK(readBookText(200, bookWriteBody(read.text)).text == read.text);
  return 0;
}
