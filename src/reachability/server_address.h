// Where the rendezvous server answers the online query.
#pragma once

#include <string>
#include <string_view>

struct queryAddress {
  std::string host;  // a name or address as getaddrinfo takes it (no brackets)
  int port = 0;      // the rendezvous port minus 1; 0 when there is none
};

// From the client's "custom-rendezvous-server" value: host, host:port or
// [address]:port, the rendezvous port being the client's 21116 when the
// setting names none. The query goes to the rendezvous port minus 1, as the
// desktop clients ask it.
queryAddress onlineQueryAddress(std::string_view serverSetting);
