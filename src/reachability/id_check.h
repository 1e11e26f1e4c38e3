// Whether the rendezvous server knows the client's ID: the support team can
// only reach a machine whose ID the server counts online.
#pragma once

#include <string>

#include "reachability/server_address.h"

// Longest the check waits for the server to count the ID online, in all.
inline constexpr int idCheckLimitMs = 30000;

enum class serverVerdict {
  notAsked,     // no ID to ask about
  online,       // the server counts the ID online
  offline,      // it answered, but never counted the ID online
  unreachable,  // it could not be asked
};

struct idCheck {
  std::string id;  // the ID last read from the client: the one to register
  serverVerdict verdict = serverVerdict::notAsked;
};

// Asks the server whether id is online (a second try 2 s later when it cannot
// be asked). Online: done, nothing printed. Offline: a progress line while,
// every 2 s for up to 30 s in all, the ID is read again from the client (which
// takes a new one when the server says its ID belongs to another machine) and
// the server asked about the ID now read. Prints a warning when the ID never
// showed online or the server could not be asked, and a line when the ID
// changed.
idCheck confirmIDOnline(std::string id, const queryAddress& server);
