// The online query's bytes on the wire, and how replies are judged.
#include <gtest/gtest.h>

#include <string>

#include "reachability/online_wire.h"

namespace {

// Takes the bytes as numbers, so zero bytes are kept and a hex escape cannot swallow the character
// after it.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// One framed RendezvousMessage: union member `field` holding `body`.
std::string framed(int field, const std::string& body) {
  std::string message;
  // Wire type 2 means length-delimited. The tag is written as a two-byte varint, low seven bits
  // first: member 24 gives 194, which becomes 0xC2 0x01.
  const int tag = field << 3 | 2;
  message.push_back(static_cast<char>((tag & 0x7F) | 0x80));
  message.push_back(static_cast<char>(tag >> 7));
  // The length is a single varint byte, so a body must stay below 128 bytes.
  message.push_back(static_cast<char>(body.size()));
  message += body;
  return frameHeader(message.size()) + message;
}

std::string onlineResponse(const std::string& states) {
  std::string response = bytes({0x0A, int(states.size())});
  response += states;
  return framed(24, response);
}
const std::string keyExchange = framed(25, "\x0a\x03key");

TEST(onlineWireTest, RequestFrameNamesTheIdTwice) {
  // The header (a payload of 25 bytes: 25 << 2), member 23 length-delimited
  // (0xBA 0x01) of 22 bytes: OnlineRequest{id = "123456789", peers = ["123456789"]}.
  EXPECT_EQ(onlineRequestFrame("123456789"),
            bytes({25 << 2, 0xBA, 0x01, 22, 0x0A, 9}) + "123456789" + bytes({0x12, 9}) + "123456789");
}

TEST(onlineWireTest, FrameHeadersGrowWithTheLength) {
  // The two lowest bits of the header hold its size in bytes less one, and the length sits above
  // them, little-endian. 63 << 2 is 0xFC and fits one byte; 64 << 2 is 0x100, which needs two, so
  // the bits become 1 and the bytes 0x01 0x01. The other rows lie on either side of the next size
  // changes.
  const std::pair<std::size_t, std::string> table[] = {
      {0, bytes({0x00})},
      {63, bytes({0xFC})},
      {64, bytes({0x01, 0x01})},
      {0x3FFF, bytes({0xFD, 0xFF})},
      {0x4000, bytes({0x02, 0x00, 0x01})},
      {0x400000, bytes({0x03, 0x00, 0x00, 0x01})},
  };
  for (const auto& [length, header] : table) EXPECT_EQ(frameHeader(length), header) << length;
}

TEST(onlineWireTest, RepliesAreJudgedWholeAndStrictly) {
  const std::string online = onlineResponse("\x80");
  // A reply is incomplete while more bytes could still make it valid, and invalid once none could.
  // One key exchange may come before the answer, a second one may not. Members of the answer that
  // are not known are skipped, but the states must be present, length-delimited and not empty.
  // With two state bytes the top bit of the first one decides.
  struct row {
    const char* what;
    std::string reply;
    replyStatus want;
  } table[] = {
      {"online", online, replyStatus::online},
      {"offline", onlineResponse(bytes({0x7F})), replyStatus::offline},
      {"our bit among others", onlineResponse(bytes({0x80, 0x00})), replyStatus::online},
      {"one key exchange first", keyExchange + online, replyStatus::online},
      {"two key exchanges", keyExchange + keyExchange + online, replyStatus::invalid},
      {"key exchange alone so far", keyExchange, replyStatus::incomplete},
      {"nothing yet", "", replyStatus::incomplete},
      {"header cut", frameHeader(200).substr(0, 1), replyStatus::incomplete},
      {"payload cut", online.substr(0, online.size() - 1), replyStatus::incomplete},
      {"another message", framed(7, "\x10\x01"), replyStatus::invalid},
      {"states missing", framed(24, ""), replyStatus::invalid},
      {"states empty", onlineResponse(""), replyStatus::invalid},
      {"states not bytes", framed(24, "\x08\x01"), replyStatus::invalid},
      {"two members at once", frameHeader(6) + bytes({0xC2, 0x01, 0x00, 0xCA, 0x01, 0x00}), replyStatus::invalid},
      {"an unknown member of the answer skipped", framed(24, "\x10\x05\x0a\x01\x80"), replyStatus::online},
      {"malformed varint", frameHeader(3) + bytes({0xC2, 0x81, 0x81}), replyStatus::invalid},
      {"length beyond the message", framed(24, "\x0a\x09\x80"), replyStatus::invalid},
      {"frame too large", frameHeader(maxReplyFrame + 1), replyStatus::invalid},
  };
  for (const row& r : table) EXPECT_EQ(parseOnlineReply(r.reply).status, r.want) << r.what;
  // An invalid reply has to say why, as the text is what the caller can report.
  EXPECT_FALSE(parseOnlineReply(framed(7, "")).problem.empty());
}

}  // namespace
