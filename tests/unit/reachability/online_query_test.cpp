// One online query over a real TCP connection to a local listener that plays
// the server's part.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "process/owned_fd.h"
#include "process/sleep.h"
#include "reachability/online_query.h"
#include "reachability/online_wire.h"

namespace {

// A listener on a free loopback port that takes one connection, reads the
// query and answers with reply (then closes), or holds the line when told.
struct oneShotServer {
  ownedFd listener;
  int port = 0;
  std::string received;
  std::thread worker;

  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reports.
  // The socket is already listening when the constructor returns, so a client can connect before
  // the worker gets to accept.
  explicit oneShotServer(std::string reply, bool holdTheLine = false) {
    listener = ownedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener.fd, 1);
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // The worker uses this object through its captured pointer, so the object must stay where it
    // is until the thread has ended.
    worker = std::thread([this, reply = std::move(reply), holdTheLine] {
      ownedFd conn(accept(listener.fd, nullptr, nullptr));
      char chunk[512];
      const ssize_t n = read(conn.fd, chunk, sizeof chunk);
      if (n > 0) received.assign(chunk, static_cast<std::size_t>(n));
      if (holdTheLine) {
        // Waits without answering until the client closes its end, which makes read return 0 and
        // lets the worker finish.
        while (read(conn.fd, chunk, sizeof chunk) > 0) {
        }
        return;
      }
      if (!reply.empty()) (void)!write(conn.fd, reply.data(), reply.size());
    });
  }
  // The worker blocks in accept until someone connects, so a test has to query each server it
  // creates or this join does not return.
  ~oneShotServer() { worker.join(); }
};

// 0xC2 0x01 is the tag of member 24, length-delimited. Its 3 bytes are member 1 (0x0A) with a
// length of 1 and the state byte, whose top bit says whether the first ID asked about is online.
std::string onlineFrame(char states) {
  const std::string message = std::string("\xC2\x01\x03\x0A\x01", 5) + states;
  return frameHeader(message.size()) + message;
}

// The query takes an absolute time on the monotonic clock, not a duration.
std::int64_t secondsFromNow(int seconds) { return clockMs() + seconds * 1000; }

TEST(onlineQueryTest, TheServersAnswerIsRead) {
  oneShotServer online(onlineFrame('\x80'));
  onlineAnswer a = askOnlineReal({"127.0.0.1", online.port}, "123456789", secondsFromNow(10));
  oneShotServer offline(onlineFrame('\x00'));
  onlineAnswer b = askOnlineReal({"localhost", offline.port}, "123456789", secondsFromNow(10));
  EXPECT_TRUE(a.answered && a.online) << a.problem;
  EXPECT_TRUE(b.answered && !b.online) << b.problem;
  EXPECT_EQ(online.received, onlineRequestFrame("123456789"));
}

TEST(onlineQueryTest, WhatIsNoAnswerSaysWhy) {
  oneShotServer closesAtOnce("");
  onlineAnswer closed = askOnlineReal({"127.0.0.1", closesAtOnce.port}, "1", secondsFromNow(10));
  const std::string frame = onlineFrame('\x80');
  // The header still promises the full length, so the missing last byte must count as a cut
  // answer, not as an offline one.
  oneShotServer cutShort(frame.substr(0, frame.size() - 1));
  onlineAnswer cut = askOnlineReal({"127.0.0.1", cutShort.port}, "1", secondsFromNow(10));
  oneShotServer silent("", true);
  // The server holds the line, so this query runs to its deadline; 300 ms keeps the test short.
  onlineAnswer quiet = askOnlineReal({"127.0.0.1", silent.port}, "1", clockMs() + 300);
  // A port nobody listens on: the one just used, now closed.
  const int freed = closesAtOnce.port;
  // The first query has ended, so the worker is past accept and no longer needs the listener.
  // Closing it leaves the port without anyone to accept.
  closesAtOnce.listener.reset();
  onlineAnswer refused = askOnlineReal({"127.0.0.1", freed}, "1", secondsFromNow(10));
  // The .invalid domain is reserved and does not resolve, whatever name server is configured.
  onlineAnswer unnamed = askOnlineReal({"no-such-host.invalid", 21115}, "1", secondsFromNow(10));
  onlineAnswer noPort = askOnlineReal({"127.0.0.1", 0}, "1", secondsFromNow(10));

  // The texts are beginnings. They stop before the port where the kernel chose it, and before the
  // resolver's own wording, which differs between systems.
  const std::pair<const onlineAnswer&, const char*> table[] = {
      {closed, "connection closed without an answer by 127.0.0.1 port "},
      {cut, "answer cut short by 127.0.0.1 port "},
      {quiet, "no answer from 127.0.0.1 port "},
      {refused, "connect to 127.0.0.1 port "},
      {unnamed, "could not resolve no-such-host.invalid: "},
      {noPort, "no rendezvous port to ask below in 127.0.0.1"},
  };
  for (const auto& [answer, start] : table) {
    EXPECT_FALSE(answer.answered) << start;
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for
    // the prefix.
    EXPECT_EQ(answer.problem.rfind(start, 0), 0u) << answer.problem;
  }
  EXPECT_NE(refused.problem.find("connection refused"), std::string::npos) << refused.problem;
  EXPECT_NE(quiet.problem.find("timed out"), std::string::npos) << quiet.problem;
}

}  // namespace
