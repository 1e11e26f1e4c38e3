// The reply to the address-book read, as the catalog sends it: a wrapper
// object whose "data" text holds the book. Merging this machine into it keeps
// everything the book held (see book_checks.h), and only a reply with status
// 200 is ever merged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "book_checks.h"
#include "catalog/address_book.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  abPeer peer = fuzzPeer(size);
  checkMerge(body, peer, mergePeerIntoBook(200, std::string(body), peer));

  bookMerge refused = mergePeerIntoBook(404, std::string(body), peer);
  FUZZ_CHECK(refused.error == "status 404" && !refused.alreadyExists && refused.writeBody.empty());
  return 0;
}
