// One online query to the rendezvous server, over plain TCP: the seam between
// the reachability check and the network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reachability/server_address.h"

struct onlineAnswer {
  bool answered = false;  // the server gave one online answer
  bool online = false;    // ...and counts the ID online
  std::string problem;    // why the server could not be asked (answered false)
};

// Asks whether the server counts id online, waiting at most 5 s for the
// connection and then 5 s for the whole answer; each wait is also cut short
// at deadlineMs (on clockMs's scale). Names are resolved by the system's
// resolver (files, DNS); no proxy is used.
onlineAnswer askOnlineReal(const queryAddress& server, std::string_view id, std::int64_t deadlineMs);
extern onlineAnswer (*askOnline)(const queryAddress& server, std::string_view id, std::int64_t deadlineMs);
