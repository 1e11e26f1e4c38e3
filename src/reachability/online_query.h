// One online query to the rendezvous server, over plain TCP: the seam between
// the reachability check and the network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reachability/server_address.h"

// Longest wait for the connection, and then for the whole answer, of one query.
inline constexpr int queryConnectLimitMs = 5000;
inline constexpr int queryReplyLimitMs = 5000;

struct onlineAnswer {
  bool answered = false;  // the server gave one online answer
  bool online = false;    // ...and counts the ID online
  std::string problem;    // why the server could not be asked (answered false)
};

// Asks whether the server counts id online. Each wait is also cut short at
// deadlineMs (on clockMs's scale). Names are resolved by the system's
// resolver (files, DNS); no proxy is used.
onlineAnswer askOnlineReal(const queryAddress& server, std::string_view id, std::int64_t deadlineMs);
extern onlineAnswer (*askOnline)(const queryAddress& server, std::string_view id, std::int64_t deadlineMs);
