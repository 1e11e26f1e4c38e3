#include "catalog/registration.h"

#include <cstdlib>
#include <unistd.h>

#include "catalog/address_book.h"
#include "catalog/api.h"
#include "catalog/json_write.h"
#include "console/report.h"
#include "console/text.h"
#include "settings/deployment.h"

std::string localUserName() {
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? std::string(user) : std::string("root");
}

std::string machineHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool registerWithGroup(const std::string& token, const std::string& rdID, const std::string& customAlias,
                       const std::string& groupName, const std::string& deviceRole, const std::string& machinePass,
                       const std::string& installerUser) {
  getOutcome read = apiGet(token, "/api/ab");
  if (!read.error.empty()) {
    warn("Erro ao ler address book: " + read.error);
    return false;
  }

  abPeer entry;
  entry.ID = rdID;
  entry.Username = localUserName();
  entry.Hostname = machineHostName();
  entry.Alias = customAlias;
  entry.Platform = "Linux";
  entry.Tags = std::vector<std::string>{};
  entry.RendezvousServer = std::string(serverHost);
  entry.RelayServer = std::string(serverHost);
  entry.Key = std::string(serverKey);

  // A reply that holds no book must never be replaced by one built from it.
  bookMerge merged = mergePeerIntoBook(read.status, read.body, entry);
  if (!merged.error.empty()) {
    warn("Erro ao ler address book: " + merged.error);
    return false;
  }
  if (merged.alreadyExists) {
    ok("Dispositivo já estava no catálogo");
  } else {
    postOutcome saved = apiPost(token, "/api/ab", merged.writeBody);
    if (!saved.error.empty() || saved.status != 200) {
      warn("Erro ao salvar no catálogo (status " + std::to_string(saved.error.empty() ? saved.status : 0) + ")");
    }
  }

  std::vector<jsonField> record{
      {"alias", customAlias},        {"device_role", deviceRole},     {"group_name", groupName},
      {"id", rdID},                  {"is_new", false},               {"rd_pass", machinePass},
      {"registered_by", installerUser}, {"via_installer", true},
  };
  std::string body = writeTable(std::move(record));
  postOutcome sent = apiPost(token, "/api/peers/update", body);
  wipe(body);
  if (sent.error.empty() && sent.status == 200) {
    ok(groupName.empty() ? std::string("Registrado no catálogo") : "Registrado no grupo: " + groupName);
    return true;
  }
  warn("Erro ao sincronizar grupo/tipo na API.");
  return false;
}
