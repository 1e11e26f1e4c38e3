#include "catalog/address_book.h"

#include <span>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"

namespace {

// Field order of abPeer, which is also the order of its members on the wire.
enum peerField { rowId, id, username, hostname, alias, platform, tags, rdServer, rdRelay, rdKey };
constexpr std::string_view peerFields[] = {"row_id",   "id",   "username",  "hostname", "alias",
                                           "platform", "tags", "rd_server", "rd_relay", "rd_key"};

enum bookField { peers, tagColors };
constexpr std::string_view bookFields[] = {"peers", "tag_colors"};

void readPeerMember(int field, const jsonNode& value, std::string_view name, abPeer& peer,
                    std::string& error) {
  switch (field) {
    case rowId: readInteger(value, peer.RowID, name, error); break;
    case id: readText(value, peer.ID, name, error); break;
    case username: readText(value, peer.Username, name, error); break;
    case hostname: readText(value, peer.Hostname, name, error); break;
    case alias: readText(value, peer.Alias, name, error); break;
    case platform: readText(value, peer.Platform, name, error); break;
    case tags: readTextList(value, peer.Tags, name, error); break;
    case rdServer: readText(value, peer.RendezvousServer, name, error); break;
    case rdRelay: readText(value, peer.RelayServer, name, error); break;
    case rdKey: readText(value, peer.Key, name, error); break;
    default: break;
  }
}

bool peerFieldWritten(std::size_t field, const abPeer& peer) {
  switch (field) {
    case rowId: return peer.RowID != 0;
    case id: return true;
    case username: return !peer.Username.empty();
    case hostname: return !peer.Hostname.empty();
    case alias: return !peer.Alias.empty();
    case platform: return !peer.Platform.empty();
    case tags: return true;
    case rdServer: return !peer.RendezvousServer.empty();
    case rdRelay: return !peer.RelayServer.empty();
    case rdKey: return !peer.Key.empty();
    default: return false;
  }
}

void appendPeerValue(std::string& out, std::size_t field, const abPeer& peer) {
  switch (field) {
    case rowId: out += std::to_string(peer.RowID); break;
    case id: appendJsonString(out, peer.ID); break;
    case username: appendJsonString(out, peer.Username); break;
    case hostname: appendJsonString(out, peer.Hostname); break;
    case alias: appendJsonString(out, peer.Alias); break;
    case platform: appendJsonString(out, peer.Platform); break;
    case tags:
      if (!peer.Tags) {
        out += "null";
        break;
      }
      out += '[';
      for (std::size_t i = 0; i < peer.Tags->size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, (*peer.Tags)[i]);
      }
      out += ']';
      break;
    case rdServer: appendJsonString(out, peer.RendezvousServer); break;
    case rdRelay: appendJsonString(out, peer.RelayServer); break;
    case rdKey: appendJsonString(out, peer.Key); break;
    default: break;
  }
}

// Writes object again with its known fields (names) in record form and every
// other member unchanged in its place. A known field is written where its
// first member stood (later duplicates dropped), if written(i) says so; one
// that must be written but had no member goes before the next known field
// (in field order) that has one, else at the end.
template <class Written, class AppendValue>
void appendKeepingUnknown(std::string& out, const jsonNode& object, std::span<const std::string_view> names,
                          Written written, AppendValue appendValue) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  const std::vector<jsonMember>& members = object.members;
  std::vector<int> fieldOf(members.size());
  std::vector<std::size_t> firstAt(names.size(), none);
  for (std::size_t m = 0; m < members.size(); ++m) {
    fieldOf[m] = matchField(members[m].name, names);
    if (fieldOf[m] >= 0 && firstAt[fieldOf[m]] == none) firstAt[fieldOf[m]] = m;
  }
  // insertBefore[m]: absent fields that go before member m; the last slot is the end.
  std::vector<std::vector<std::size_t>> insertBefore(members.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (firstAt[i] != none || !written(i)) continue;
    std::size_t target = members.size();
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (firstAt[j] != none) {
        target = firstAt[j];
        break;
      }
    }
    insertBefore[target].push_back(i);
  }

  bool first = true;
  auto appendName = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
  };
  auto appendField = [&](std::size_t field) {
    appendName(names[field]);
    appendValue(out, field);
  };
  out += '{';
  for (std::size_t m = 0; m <= members.size(); ++m) {
    for (std::size_t field : insertBefore[m]) appendField(field);
    if (m == members.size()) break;
    if (fieldOf[m] < 0) {
      appendName(members[m].name);
      appendNode(out, members[m].value);
    } else if (firstAt[fieldOf[m]] == m && written(fieldOf[m])) {
      appendField(fieldOf[m]);
    }
  }
  out += '}';
}

void appendPeerKeepingUnknown(std::string& out, const jsonNode& object, const abPeer& peer) {
  appendKeepingUnknown(
      out, object, peerFields, [&](std::size_t field) { return peerFieldWritten(field, peer); },
      [&](std::string& text, std::size_t field) { appendPeerValue(text, field, peer); });
}

// The book as read: its peers decoded, each beside the object it came from.
struct bookRead {
  std::vector<abPeer> peers;
  std::vector<const jsonNode*> peerObjects;  // null for an entry written as null
  std::string tagColors;
  std::string error;
};

bookRead readBook(const jsonNode& book) {
  bookRead read;
  const jsonNode* peerList = nullptr;
  for (const jsonMember& member : book.members) {
    switch (matchField(member.name, bookFields)) {
      case peers:
        if (member.value.kind == jsonKind::null) {
          peerList = nullptr;
        } else if (member.value.kind == jsonKind::array) {
          peerList = &member.value;
        } else {
          noteMismatch(member.value, "lista de entradas", read.error);
        }
        break;
      case tagColors: readText(member.value, read.tagColors, member.name, read.error); break;
      default: break;
    }
  }
  if (peerList == nullptr) return read;
  for (const jsonMember& element : peerList->members) {
    abPeer peer;
    const jsonNode* object = nullptr;
    if (element.value.kind == jsonKind::object) {
      object = &element.value;
      for (const jsonMember& member : object->members) {
        readPeerMember(matchField(member.name, peerFields), member.value, member.name, peer, read.error);
      }
    } else if (element.value.kind != jsonKind::null) {
      noteMismatch(element.value, "entrada", read.error);
    }
    read.peers.push_back(std::move(peer));
    read.peerObjects.push_back(object);
  }
  return read;
}

// The "data" text of the reply, or an error reason.
bool readBookText(std::string_view replyBody, std::string& data, std::string& error) {
  jsonNode reply;
  if (!parseJson(replyBody, reply, false).empty() || reply.kind != jsonKind::object) {
    error = "resposta inválida";
    return false;
  }
  constexpr std::string_view replyFields[] = {"data"};
  std::string mismatch;
  for (const jsonMember& member : reply.members) {
    if (matchField(member.name, replyFields) == 0) readText(member.value, data, member.name, mismatch);
  }
  if (!mismatch.empty()) {
    error = "data não é texto";
    return false;
  }
  return true;
}

}  // namespace

void appendPeer(std::string& out, const abPeer& peer) { appendPeerKeepingUnknown(out, jsonNode(), peer); }

bookMerge mergePeerIntoBook(long status, std::string_view replyBody, const abPeer& newPeer) {
  bookMerge result;
  if (status != 200) {
    result.error = "status " + std::to_string(status);
    return result;
  }
  std::string data;
  if (!readBookText(replyBody, data, result.error)) return result;

  jsonNode book;
  book.kind = jsonKind::object;
  if (!data.empty() && (!parseJson(data, book, false).empty() || book.kind != jsonKind::object)) {
    result.error = "address book inválido";
    return result;
  }
  bookRead read = readBook(book);
  if (!read.error.empty()) {
    result.error = "address book inválido";
    return result;
  }

  for (const abPeer& peer : read.peers) {
    if (peer.ID == newPeer.ID) {
      result.alreadyExists = true;
      return result;
    }
  }

  if (read.tagColors.empty()) read.tagColors = "{}";
  const jsonNode noMembers;
  // Written back, the book is about as long as it was read: room for that
  // up front spares the copies a growing string makes (pages reserved but
  // never written cost no memory).
  std::string bookText;
  bookText.reserve(data.size() + data.size() / 4 + 4096);
  appendKeepingUnknown(
      bookText, book, bookFields, [](std::size_t) { return true; },
      [&](std::string& out, std::size_t field) {
        if (field == tagColors) {
          appendJsonString(out, read.tagColors);
          return;
        }
        out += '[';
        for (std::size_t i = 0; i < read.peers.size(); ++i) {
          const jsonNode* object = read.peerObjects[i];
          appendPeerKeepingUnknown(out, object ? *object : noMembers, read.peers[i]);
          out += ',';
        }
        appendPeer(out, newPeer);
        out += ']';
      });
  result.writeBody = writeTable({jsonField{"data", std::move(bookText)}});
  return result;
}
