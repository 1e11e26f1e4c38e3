#include "client/install_step.h"

#include <string>
#include <vector>

#include "client/package.h"
#include "client/runner.h"
#include "client/script_programs.h"
#include "client/service.h"
#include "client/stale_link.h"
#include "console/io.h"
#include "console/report.h"

namespace {

// Where apt finds the package.
constexpr const char* debPath = "/tmp/rustdesk_zav.deb";

}  // namespace

commandResult aptInstall(const std::vector<std::string>& args, bool& listsUpdated) {
  // apt also finishes any package left half-configured, the client's
  // included: the link that would fail that goes first.
  clearStaleClientLink();
  commandResult first = runCommand(args, outputMode::passThrough, 0);
  if (first.succeeded()) return first;
  if (listsUpdated) {
    warn("apt install falhou (" + first.errorText + "): tentando de novo");
  } else {
    warn("apt install falhou (" + first.errorText + "): atualizando as listas de pacotes e tentando de novo");
    listsUpdated = true;
    commandResult update = runCommand({"apt", "update"}, outputMode::passThrough, 0);
    if (!update.succeeded()) warn("apt update falhou: " + update.errorText);
  }
  clearStaleClientLink();
  return runCommand(args, outputMode::passThrough, 0);
}

bool installClient(std::span<const unsigned char> package, std::span<const std::string_view> scriptPrograms) {
  std::string error = writePackageFile(debPath, package);
  if (!error.empty()) {
    fail("Erro ao extrair pacote: " + error);
    addResult("Instalação do RustDesk", false, "erro ao extrair");
    return false;
  }

  bool listsUpdated = false;
  // The package's setup script fails half-way without them, and leaves the
  // package half-configured; its removal script (run again by an upgrade)
  // fails the same way.
  std::vector<std::string> missing = missingPrograms(scriptPrograms);
  if (!missing.empty()) {
    const std::string names = joinNames(missing);
    writeOut("  → Instalando " + names + ", que os scripts do pacote RustDesk usam sem declarar como dependência\n");
    std::vector<std::string> args = {"apt", "install", "-y"};
    args.insert(args.end(), missing.begin(), missing.end());
    commandResult helpers = aptInstall(args, listsUpdated);
    // Judged by the programs being there: apt's status also tells about that
    // pending configuration, which the client's own install settles below.
    if (!helpers.succeeded() && !missingPrograms(scriptPrograms).empty()) {
      fail("Erro ao instalar " + names + ": " + helpers.errorText);
      addResult("Instalação do RustDesk", false, "apt install falhou");
      return false;
    }
  }

  commandResult apt = aptInstall({"apt", "install", "-y", debPath}, listsUpdated);
  if (!apt.succeeded()) {
    fail("Erro ao instalar .deb: " + apt.errorText);
    addResult("Instalação do RustDesk", false, "apt install falhou");
    return false;
  }
  if (!waitForService()) {
    addResult("Instalação do RustDesk", false, "serviço não iniciou");
    return false;
  }
  addResult("Instalação do RustDesk", true, "");
  ok("RustDesk instalado e serviço ativo");
  return true;
}
