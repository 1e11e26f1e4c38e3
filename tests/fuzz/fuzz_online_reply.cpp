// The rendezvous server's answer to the online query, as it arrives from the
// network: any bytes. Its verdict is decided by the bytes up to the one
// answer (after at most one key exchange), never by what follows; what is
// still incomplete stays so for every shorter piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reachability/online_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const parsedReply whole = parseOnlineReply(bytes);
  FUZZ_CHECK((whole.status == replyStatus::invalid) == !whole.problem.empty());
  if (whole.status == replyStatus::incomplete) {
    FUZZ_CHECK(parseOnlineReply(bytes.substr(0, size / 2)).status == replyStatus::incomplete);
  } else {
    const std::string longer = std::string(bytes) + std::string("\x00\xff\x0a", 3);
    FUZZ_CHECK(parseOnlineReply(longer).status == whole.status);
  }
  // The request for any ID is one whole frame that no answer is taken for.
  const std::string request = onlineRequestFrame(bytes.substr(0, 64));
  FUZZ_CHECK(parseOnlineReply(request).status == replyStatus::invalid);
  return 0;
}
