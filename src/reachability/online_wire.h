// The rendezvous server's online query as it travels over TCP: frames of a
// little-endian header of 1 to 4 bytes (its low 2 bits hold its length - 1,
// the rest the payload's length) around one protobuf RendezvousMessage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Largest reply frame taken: an online answer or a key exchange is a few
// dozen bytes.
inline constexpr std::size_t maxReplyFrame = 65536;

// The frame of RendezvousMessage{online_request: OnlineRequest{id, peers: [id]}}.
std::string onlineRequestFrame(std::string_view id);

// The frame header of a payload of length bytes (below 2^30).
std::string frameHeader(std::size_t length);

enum class replyStatus {
  incomplete,  // more bytes are needed
  online,      // the server counts the ID online
  offline,     // the server answered and does not count it online
  invalid,     // not one online answer (after at most one key exchange)
};

struct parsedReply {
  replyStatus status = replyStatus::incomplete;
  std::string problem;  // why the reply is invalid
};

// Judges what arrived so far: at most one leading key_exchange message, then
// one online_response whose first state bit (0x80 of its first byte) is the
// ID asked about. Anything else is invalid.
parsedReply parseOnlineReply(std::string_view bytes);
