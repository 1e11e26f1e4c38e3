/*
 * Carries one online query over a non-blocking TCP socket: resolve the host, connect to the first
 * address that accepts, send the request frame, then read until the reply can be judged. Each
 * socket step tries its call first and goes through waitFor when it would block, so one absolute
 * time limit covers a whole phase however many partial steps it takes. Failures come back as text
 * in problem, with answered left false.
 */
#include "reachability/online_query.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "process/owned_fd.h"
#include "process/sleep.h"
#include "process/text.h"
#include "reachability/online_wire.h"

namespace {

// Longest wait for the connection, and then for the whole answer, of one query.
constexpr int queryConnectLimitMs = 5000;
constexpr int queryReplyLimitMs = 5000;

// unique_ptr skips its deleter for a null pointer, so a lookup that yields no list frees nothing.
struct addrinfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using addressList = std::unique_ptr<addrinfo, addrinfoFree>;

// Waits for events on fd until untilMs; false when the time ran out.
bool waitFor(int fd, short events, std::int64_t untilMs) {
  for (;;) {
    const std::int64_t leftMs = untilMs - clockMs();
    if (leftMs <= 0) return false;
    pollfd entry{fd, events, 0};
    // Waiting in slices of at most a second makes the loop read the clock again, and keeps the
    // value within poll's int.
    const int ready = poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(leftMs, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call on fd says what is wrong
  }
}

struct connection {
  ownedFd socket;
  std::string problem;
};

// Returns either an open, connected socket or a closed one with problem set; the loop over
// addresses relies on the socket's validity alone.
connection connectTo(const addrinfo& address, std::int64_t untilMs) {
  connection c;
  c.socket = ownedFd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address.ai_protocol));
  if (!c.socket.valid()) {
    c.problem = errnoText(errno);
    return c;
  }
  if (::connect(c.socket.fd, address.ai_addr, address.ai_addrlen) == 0) return c;
  // A connect interrupted by a signal goes on in the background just like EINPROGRESS, so both are
  // waited for rather than retried.
  if (errno != EINPROGRESS && errno != EINTR) {
    c.problem = errnoText(errno);
    c.socket.reset();
    return c;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // Becoming writable only means the attempt is over; SO_ERROR tells whether it succeeded.
  if (!waitFor(c.socket.fd, POLLOUT, untilMs)) {
    c.problem = "timed out";
  } else if (getsockopt(c.socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    c.problem = errnoText(errno);
  } else if (error != 0) {
    c.problem = errnoText(error);
  }
  if (!c.problem.empty()) c.socket.reset();
  return c;
}

bool sendAll(int fd, std::string_view bytes, std::int64_t untilMs) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // by default end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, untilMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

onlineAnswer askOnlineReal(const queryAddress& server, std::string_view id, std::int64_t deadlineMs) {
  onlineAnswer answer;
  const std::string where = server.host + " port " + std::to_string(server.port);
  if (server.port <= 0) {
    answer.problem = "no rendezvous port to ask below in " + server.host;
    return answer;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &found);
  // Takes ownership before the result is checked, so every return below frees the list.
  addressList addresses(found);
  if (resolved != 0) {
    answer.problem = "could not resolve " + server.host + ": " +
                     (resolved == EAI_SYSTEM ? errnoText(errno) : lowerFirst(gai_strerror(resolved)));
    return answer;
  }

  // All addresses share this one limit: a first address that uses it up leaves no waiting time for
  // the next. The problem reported is that of the last address tried.
  const std::int64_t connectUntil = std::min(deadlineMs, clockMs() + queryConnectLimitMs);
  connection c;
  for (const addrinfo* address = addresses.get(); address != nullptr && !c.socket.valid();
       address = address->ai_next) {
    c = connectTo(*address, connectUntil);
  }
  if (!c.socket.valid()) {
    answer.problem = "connect to " + where + ": " + c.problem;
    return answer;
  }

  const std::int64_t replyUntil = std::min(deadlineMs, clockMs() + queryReplyLimitMs);
  if (!sendAll(c.socket.fd, onlineRequestFrame(id), replyUntil)) {
    answer.problem = "could not send the query to " + where;
    return answer;
  }
  std::string reply;
  for (;;) {
    // The whole buffer is parsed again after each read. An empty one counts as incomplete, so the
    // first pass goes straight on to wait.
    parsedReply parsed = parseOnlineReply(reply);
    if (parsed.status == replyStatus::online || parsed.status == replyStatus::offline) {
      answer.answered = true;
      answer.online = parsed.status == replyStatus::online;
      return answer;
    }
    if (parsed.status == replyStatus::invalid) {
      answer.problem = parsed.problem + " from " + where;
      return answer;
    }
    if (!waitFor(c.socket.fd, POLLIN, replyUntil)) {
      answer.problem = "no answer from " + where + ": timed out";
      return answer;
    }
    char chunk[4096];
    const ssize_t n = ::recv(c.socket.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      reply.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The server closed its side while the reply was still incomplete; whether any bytes came
      // decides the wording.
      answer.problem = (reply.empty() ? "connection closed without an answer by " : "answer cut short by ") + where;
      return answer;
    } else if (errno != EAGAIN && errno != EINTR) {
      answer.problem = "read from " + where + ": " + errnoText(errno);
      return answer;
    }
  }
}

// confirmIDOnline calls through this pointer, so a function of the same signature can take the
// network's place.
onlineAnswer (*askOnline)(const queryAddress& server, std::string_view id, std::int64_t deadlineMs) = askOnlineReal;
