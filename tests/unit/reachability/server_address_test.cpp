/*
 * Turns a server setting into the host and port for the online query, which is one below the
 * rendezvous port. Brackets around an IPv6 address are removed.
 */
#include <gtest/gtest.h>

#include "reachability/server_address.h"

TEST(serverAddressTest, TheQueryGoesBelowTheRendezvousPort) {
  // A missing port counts as 21116 and gives 21115. Port 1 has nothing usable below it, and like
  // an empty or too large port it yields 0.
  const struct {
    const char* setting;
    const char* host;
    int port;
  } table[] = {
      {"suporte.example.com", "suporte.example.com", 21115},
      {"suporte.example.com:21116", "suporte.example.com", 21115},
      {"localhost:47443", "localhost", 47442},
      {"10.0.0.5", "10.0.0.5", 21115},
      {"[2001:db8::1]:30000", "2001:db8::1", 29999},
      {"[2001:db8::1]", "2001:db8::1", 21115},
      {"host:1", "host", 0},
      {"host:", "host", 0},
      {"host:99999", "host", 0},
  };
  for (const auto& row : table) {
    queryAddress address = onlineQueryAddress(row.setting);
    EXPECT_EQ(address.host, row.host) << row.setting;
    EXPECT_EQ(address.port, row.port) << row.setting;
  }
}
