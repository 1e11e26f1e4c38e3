/*
 * Splits the server setting into host and port and steps down to the query port. A malformed port
 * does not fall back to the default but gives port 0, which askOnlineReal reports as a problem.
 */
#include "reachability/server_address.h"

namespace {

// The client's rendezvous port when the server setting names none.
constexpr int defaultRendezvousPort = 21116;

// The decimal port at the end of text after a ':' (1 to 65535), or 0.
int trailingPort(std::string_view digits) {
  // Five digits cannot overflow the int; 99999 is computed and then refused by the range check.
  if (digits.empty() || digits.size() > 5) return 0;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

queryAddress onlineQueryAddress(std::string_view serverSetting) {
  std::string_view host = serverSetting;
  int rendezvousPort = defaultRendezvousPort;
  const std::size_t colon = serverSetting.rfind(':');
  // Brackets keep an IPv6 address's own colons from being taken for the port's: [::1]:21116 gives
  // host ::1 and port 21115.
  if (!serverSetting.empty() && serverSetting.front() == '[') {
    const std::size_t close = serverSetting.find(']');
    host = serverSetting.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && close + 1 < serverSetting.size()) {
      rendezvousPort = serverSetting[close + 1] == ':' ? trailingPort(serverSetting.substr(close + 2)) : 0;
    }
  } else if (colon != std::string_view::npos) {
    host = serverSetting.substr(0, colon);
    rendezvousPort = trailingPort(serverSetting.substr(colon + 1));
  }
  return {std::string(host), rendezvousPort > 1 ? rendezvousPort - 1 : 0};
}
