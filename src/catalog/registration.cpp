#include "catalog/registration.h"

#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/api.h"
#include "catalog/json_write.h"
#include "console/report.h"
#include "process/text.h"
#include "settings/deployment.h"

namespace {

std::string statusText(const postOutcome& posted) {
  return "(status " + std::to_string(posted.error.empty() ? posted.status : 0) + ")";
}

bool accepted(const postOutcome& posted) { return posted.error.empty() && posted.status == 200; }

// The book's IDs as it is read again now, or why it could not be read.
struct bookReread {
  std::string problem;  // non-empty: no book could be read
  std::vector<std::string> ids;
};

bookReread rereadIds(const std::string& token) {
  bookReread result;
  httpReply again = apiGet(token, "/api/ab");
  if (!again.error.empty()) {
    result.problem = std::move(again.error);
    return result;
  }
  bookText now = readBookText(again.status, std::move(again.body));
  if (!now.error.empty()) {
    result.problem = std::move(now.error);
  } else if (!readBookIds(now.text, result.ids)) {
    result.problem = "address book inválido";
  }
  return result;
}

void warnRereadFailed(const std::string& problem) {
  warn("Address book pode ter perdido entradas: releitura falhou (" + problem + ")");
}

// After a write that did not hold (refused, or answered 200 and not found in
// the book read back): catalog servers may have deleted the stored entries on
// the way. When the book read back lacks an entry of the first read (lost,
// judged by ID), the book as first read is sent back unchanged, once, and
// read back in turn. Never on a guess: when the book could not be read back
// (rereadProblem), nothing is written.
void mendBook(const std::string& token, const std::string& firstBook, std::vector<std::string> before,
              const std::string& rereadProblem, bool lost) {
  if (!rereadProblem.empty()) {
    warnRereadFailed(rereadProblem);
    return;
  }
  if (!lost) {
    ok("Address book conferido: nenhuma entrada perdida");
    return;
  }
  postOutcome restored = apiPost(token, "/api/ab", bookWriteBody(firstBook));
  if (!accepted(restored)) {
    warn("Address book pode ter perdido entradas: restauração falhou " + statusText(restored));
    return;
  }
  bookReread after = rereadIds(token);
  if (!after.problem.empty()) {
    warnRereadFailed(after.problem);
  } else if (judgeReadBack(std::move(before), std::move(after.ids), "").entriesLost) {
    warn("Address book pode ter perdido entradas: restauração não confirmada");
  } else {
    warn("Address book restaurado como estava");
  }
}

// Sends the book with the new entry and reads it back. True only when the
// write was answered 200 and the book read back holds the new entry and every
// entry of the first read (by ID: catalog servers reshape entries). Otherwise
// says so, and mends the book when entries of the first read went missing.
bool writeBook(const std::string& token, bookMerge& merged, const std::string& newId) {
  postOutcome saved = apiPost(token, "/api/ab", std::move(merged.writeBody));
  std::vector<std::string> before;
  readBookIds(merged.bookText, before);
  if (!accepted(saved)) {
    warn("Erro ao salvar no catálogo " + statusText(saved));
    // A book without entries has none to lose.
    if (before.empty()) return false;
    bookReread now = rereadIds(token);
    bool lost = now.problem.empty() && judgeReadBack(before, std::move(now.ids), "").entriesLost;
    mendBook(token, merged.bookText, std::move(before), now.problem, lost);
    return false;
  }
  bookReread now = rereadIds(token);
  readBack judged;
  if (now.problem.empty()) {
    judged = judgeReadBack(before, std::move(now.ids), newId);
    if (judged.held()) return true;
  }
  if (before.empty()) {
    warn("Address book não confirmado após gravação" +
         (now.problem.empty() ? std::string() : ": releitura falhou (" + now.problem + ")"));
    return false;
  }
  warn("Address book não confirmado após gravação");
  mendBook(token, merged.bookText, std::move(before), now.problem, judged.entriesLost);
  return false;
}

abPeer machineEntry(const std::string& rdID, const std::string& customAlias) {
  abPeer entry;
  entry.ID = rdID;
  entry.Username = localUserName();
  entry.Hostname = machineHostName();
  entry.Alias = customAlias;
  entry.Platform = "Linux";
  entry.RendezvousServer = std::string(serverHost);
  entry.RelayServer = std::string(serverHost);
  entry.Key = std::string(serverKey);
  return entry;
}

}  // namespace

readBack judgeReadBack(std::vector<std::string> before, std::vector<std::string> now, std::string_view newId) {
  std::sort(before.begin(), before.end());
  before.erase(std::unique(before.begin(), before.end()), before.end());
  std::sort(now.begin(), now.end());
  readBack judged;
  judged.entriesLost = !std::includes(now.begin(), now.end(), before.begin(), before.end());
  judged.newEntryMissing = !newId.empty() && !std::binary_search(now.begin(), now.end(), newId);
  return judged;
}

std::string localUserName() {
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? std::string(user) : std::string("root");
}

std::string machineHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

registrationOutcome registerWithGroup(const std::string& token, const std::string& rdID,
                                      const std::string& customAlias, const std::string& groupName,
                                      const std::string& deviceRole, const std::string& machinePass,
                                      const std::string& installerUser) {
  const registrationOutcome apiError{false, "erro na API"};
  httpReply read = apiGet(token, "/api/ab");
  if (!read.error.empty()) {
    warn("Erro ao ler address book: " + read.error);
    return apiError;
  }

  // A reply that holds no book must never be replaced by one built from it.
  bookMerge merged = mergePeerIntoBook(read.status, std::move(read.body), machineEntry(rdID, customAlias));
  if (!merged.error.empty()) {
    warn("Erro ao ler address book: " + merged.error);
    return apiError;
  }
  bool bookSaved = true;
  if (merged.alreadyExists) {
    ok("Dispositivo já estava no catálogo");
  } else {
    bookSaved = writeBook(token, merged, rdID);
  }
  merged = bookMerge();

  std::vector<jsonField> record{
      {"alias", customAlias},        {"device_role", deviceRole},     {"group_name", groupName},
      {"id", rdID},                  {"is_new", false},               {"rd_pass", machinePass},
      {"registered_by", installerUser}, {"via_installer", true},
  };
  postOutcome sent = apiPost(token, "/api/peers/update", writeTable(std::move(record)));
  if (!accepted(sent)) {
    warn("Erro ao sincronizar grupo/tipo na API.");
    return apiError;
  }
  ok(groupName.empty() ? std::string("Registrado no catálogo") : "Registrado no grupo: " + groupName);
  if (!bookSaved) return {false, "address book não salvo"};
  return {true, groupName.empty() ? std::string("sem grupo") : "grupo: " + groupName};
}
