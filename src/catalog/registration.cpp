#include "catalog/registration.h"

#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/api.h"
#include "catalog/json_write.h"
#include "console/report.h"
#include "console/text.h"
#include "settings/deployment.h"

namespace {

std::string statusText(const postOutcome& posted) {
  return "(status " + std::to_string(posted.error.empty() ? posted.status : 0) + ")";
}

bool accepted(const postOutcome& posted) { return posted.error.empty() && posted.status == 200; }

// The IDs of the book as it is now, sorted; or why it could not be read.
std::string rereadIds(const std::string& token, std::vector<std::string>& ids) {
  getOutcome again = apiGet(token, "/api/ab");
  if (!again.error.empty()) return again.error;
  bookText now = readBookText(again.status, std::move(again.body));
  if (!now.error.empty()) return now.error;
  if (!readBookIds(now.text, ids)) return "address book inválido";
  std::sort(ids.begin(), ids.end());
  return std::string();
}

// After a refused write: catalog servers may have deleted the stored entries
// before failing. When the book now lacks an entry the first read held (by
// ID), the book as first read is sent back unchanged, once. Never on a
// guess: when the book cannot be read again, nothing is written.
void checkBookAfterRefusedWrite(const std::string& token, const std::string& firstBook) {
  std::vector<std::string> before;
  readBookIds(firstBook, before);
  if (before.empty()) return;  // nothing that could be lost
  std::sort(before.begin(), before.end());
  before.erase(std::unique(before.begin(), before.end()), before.end());

  std::vector<std::string> now;
  std::string problem = rereadIds(token, now);
  if (!problem.empty()) {
    warn("Address book pode ter perdido entradas: releitura falhou (" + problem + ")");
    return;
  }
  if (std::includes(now.begin(), now.end(), before.begin(), before.end())) {
    ok("Address book conferido: nenhuma entrada perdida");
    return;
  }
  postOutcome restored = apiPost(token, "/api/ab", bookWriteBody(firstBook));
  if (accepted(restored)) {
    warn("Address book restaurado como estava");
  } else {
    warn("Address book pode ter perdido entradas: restauração falhou " + statusText(restored));
  }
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
  getOutcome read = apiGet(token, "/api/ab");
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
    postOutcome saved = apiPost(token, "/api/ab", std::move(merged.writeBody));
    if (!accepted(saved)) {
      bookSaved = false;
      warn("Erro ao salvar no catálogo " + statusText(saved));
      checkBookAfterRefusedWrite(token, merged.bookText);
    }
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
