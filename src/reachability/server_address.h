// Where the rendezvous server answers the online query.
#pragma once

#include <string>
#include <string_view>

// The client's rendezvous port when the server setting names none.
inline constexpr int defaultRendezvousPort = 21116;

struct queryAddress {
  std::string host;  // a name or address as getaddrinfo takes it (no brackets)
  int port = 0;      // the rendezvous port minus 1; 0 when there is none
};

// From the client's "custom-rendezvous-server" value: host, host:port or
// [address]:port. The query goes to the rendezvous port minus 1, as the
// desktop clients ask it.
queryAddress onlineQueryAddress(std::string_view serverSetting);
