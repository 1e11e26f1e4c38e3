/*
 * Builds the online request and judges the reply, coding by hand the little protobuf this needs.
 * Requests are built from the inside out, because each length prefix needs the finished size of
 * what it encloses. Replies go the other way: parseOnlineReply cuts out a frame, kindOf finds
 * which message it holds, and judgeStates reads the ID's bit from its body. No state is kept
 * between calls, so the caller passes all bytes received so far each time. The string views point
 * into that buffer and must not outlive it.
 */
#include "reachability/online_wire.h"

#include <cstdint>
#include <optional>

namespace {

// RendezvousMessage's union members that take part in the query.
constexpr std::uint32_t onlineRequestField = 23;
constexpr std::uint32_t onlineResponseField = 24;
constexpr std::uint32_t keyExchangeField = 25;
// OnlineRequest: string id = 1; repeated string peers = 2. OnlineResponse: bytes states = 1.
constexpr std::uint32_t requestIdField = 1;
constexpr std::uint32_t requestPeersField = 2;
constexpr std::uint32_t statesField = 1;

constexpr unsigned wireVarint = 0, wireFixed64 = 1, wireLength = 2, wireFixed32 = 5;

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xAC 0x02.
void putVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void putBytesField(std::string& out, std::uint32_t field, std::string_view bytes) {
  // The key packs the field number above the three wire type bits: field 23 gives 23 * 8 + 2 =
  // 186, written as 0xBA 0x01.
  putVarint(out, (std::uint64_t{field} << 3) | wireLength);
  putVarint(out, bytes.size());
  out.append(bytes);
}

// Reads protobuf's fields one by one; any malformed byte stops it for good.
struct fieldReader {
  std::string_view data;
  std::size_t pos = 0;
  bool broken = false;

  bool varint(std::uint64_t& value) {
    value = 0;
    // Shifts run from 0 to 63, so a varint has at most ten bytes; a tenth that still announces
    // another is malformed.
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos >= data.size()) return false;
      const auto byte = static_cast<unsigned char>(data[pos++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool skip(std::size_t count) {
    // pos never passes the end of data, so the subtraction cannot wrap; adding count to pos could.
    if (data.size() - pos < count) return false;
    pos += count;
    return true;
  }

  // The next field: its number and, for a length-delimited one, its bytes.
  // Nothing at the end of the data or when it is malformed (broken is set).
  std::optional<std::uint32_t> next(unsigned& wireType, std::string_view& bytes) {
    if (broken || pos >= data.size()) return std::nullopt;
    std::uint64_t key = 0, value = 0;
    bool ok = varint(key);
    wireType = static_cast<unsigned>(key & 7);
    const std::uint64_t field = key >> 3;
    // Protobuf field numbers run from 1 to 2^29 - 1. The check also makes the narrowing to 32 bits
    // below lossless.
    if (ok) ok = field >= 1 && field <= 0x1FFFFFFF;
    if (ok) {
      switch (wireType) {
        case wireVarint: ok = varint(value); break;
        case wireFixed64: ok = skip(8); break;
        case wireFixed32: ok = skip(4); break;
        case wireLength:
          // Compared with what is left rather than added to pos, since a huge declared length
          // could overflow the sum.
          ok = varint(value) && value <= data.size() - pos;
          if (ok) {
            bytes = data.substr(pos, value);
            pos += value;
          }
          break;
        default: ok = false;  // groups are not part of this protocol
      }
    }
    if (!ok) {
      broken = true;
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(field);
  }
};

enum class messageKind { onlineResponse, keyExchange, other, malformed };

// What a RendezvousMessage holds: one of its union members, named by every
// field it carries; a mix of members is no answer at all.
messageKind kindOf(std::string_view message, std::string_view& body) {
  fieldReader reader{message};
  std::optional<std::uint32_t> seen;
  unsigned wireType = 0;
  std::string_view bytes;
  while (auto field = reader.next(wireType, bytes)) {
    // The same member may come more than once, and then the last body counts. An empty message
    // leaves seen unset and ends up as other.
    if (seen && *seen != *field) return messageKind::other;
    seen = field;
    if (*field == onlineResponseField && wireType != wireLength) return messageKind::malformed;
    body = bytes;
  }
  if (reader.broken) return messageKind::malformed;
  if (seen == onlineResponseField) return messageKind::onlineResponse;
  if (seen == keyExchangeField) return messageKind::keyExchange;
  return messageKind::other;
}

parsedReply invalid(std::string problem) { return {replyStatus::invalid, std::move(problem)}; }

// Unknown fields are skipped, and of several states fields the last one counts.
parsedReply judgeStates(std::string_view response) {
  fieldReader reader{response};
  unsigned wireType = 0;
  std::string_view bytes;
  std::optional<std::string_view> states;
  while (auto field = reader.next(wireType, bytes)) {
    if (*field != statesField) continue;
    if (wireType != wireLength) return invalid("online answer with malformed states");
    states = bytes;
  }
  if (reader.broken) return invalid("malformed online answer");
  // One bit per peer asked about, most significant first: ours is the first.
  if (!states || states->empty()) return invalid("online answer without the state of the ID");
  // Only the top bit matters: 0x80 and 0xC0 both mean online, 0x40 means offline.
  const bool online = (static_cast<unsigned char>((*states)[0]) & 0x80) != 0;
  return {online ? replyStatus::online : replyStatus::offline, {}};
}

}  // namespace

std::string frameHeader(std::size_t length) {
  const std::uint64_t shifted = std::uint64_t{length} << 2;
  // Two bits of the header hold its own size, leaving 6, 14, 22 or 30 for the length. For 100
  // bytes it takes two: 100 * 4 + 1 = 401 = 0x0191, sent as 0x91 0x01.
  const std::size_t headerLength = length <= 0x3F ? 1 : length <= 0x3FFF ? 2 : length <= 0x3FFFFF ? 3 : 4;
  const std::uint64_t value = shifted | (headerLength - 1);
  std::string header;
  for (std::size_t i = 0; i < headerLength; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return header;
}

std::string onlineRequestFrame(std::string_view id) {
  std::string request;
  putBytesField(request, requestIdField, id);
  // The ID is also the only peer listed, which is why the first state bit of the answer is the one
  // to read.
  putBytesField(request, requestPeersField, id);
  std::string message;
  putBytesField(message, onlineRequestField, request);
  return frameHeader(message.size()) + message;
}

parsedReply parseOnlineReply(std::string_view bytes) {
  std::size_t pos = 0;
  bool keyExchangeSkipped = false;
  for (;;) {
    // A default parsedReply means incomplete: the caller should read more and call again.
    if (pos >= bytes.size()) return {};
    const auto first = static_cast<unsigned char>(bytes[pos]);
    const std::size_t headerLength = (first & 3u) + 1;
    if (bytes.size() - pos < headerLength) return {};
    std::uint64_t header = 0;
    for (std::size_t i = 0; i < headerLength; ++i) {
      header |= std::uint64_t{static_cast<unsigned char>(bytes[pos + i])} << (8 * i);
    }
    const std::uint64_t length = header >> 2;
    // Checked from the header alone, so an oversized frame is refused before its payload is waited
    // for.
    if (length > maxReplyFrame) return invalid("reply frame of " + std::to_string(length) + " bytes");
    if (bytes.size() - pos - headerLength < length) return {};
    std::string_view body;
    const messageKind kind = kindOf(bytes.substr(pos + headerLength, length), body);
    pos += headerLength + length;
    // A second key exchange falls through to invalid. Bytes after an online answer are not looked
    // at.
    if (kind == messageKind::keyExchange && !keyExchangeSkipped) {
      keyExchangeSkipped = true;
      continue;
    }
    if (kind == messageKind::onlineResponse) return judgeStates(body);
    return invalid(kind == messageKind::malformed ? "malformed reply" : "reply that is not an online answer");
  }
}
