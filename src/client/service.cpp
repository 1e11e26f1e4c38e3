#include "client/service.h"

#include <string>

#include "client/package.h"
#include "client/runner.h"
#include "console/io.h"
#include "console/report.h"
#include "console/sleep.h"
#include "console/text.h"

namespace {

bool serviceAnswersActive() {
  commandResult r = runCommand({"systemctl", "is-active", "rustdesk"}, outputMode::captureStdout, clientCommandTimeout);
  // Only the answer counts: the exit status is not looked at.
  return trimSpace(r.output) == "active";
}

}  // namespace

bool isServiceRunning() { return serviceAnswersActive(); }

bool waitForService() {
  writeOut("  → Aguardando serviço RustDesk");
  for (int check = 0; check < 30; ++check) {
    if (serviceAnswersActive()) {
      writeOut("\n  ✓ Serviço ativo.\n");
      return true;
    }
    writeOut(".");
    sleepSeconds(2);
  }
  writeOut("\n  ❌ Serviço não iniciou.\n");
  return false;
}

installOutcome installClient(std::span<const unsigned char> package) {
  installOutcome outcome;
  std::string error = writePackageFile(debPath, package);
  if (!error.empty()) {
    fail("Erro ao extrair pacote: " + error);
    addResult("Instalação do RustDesk", false, "erro ao extrair");
    return outcome;
  }
  outcome.packageWritten = true;

  commandResult apt = runCommand({"apt", "install", "-y", debPath}, outputMode::passThrough, 0);
  if (!apt.succeeded) {
    fail("Erro ao instalar .deb: " + apt.errorText);
    addResult("Instalação do RustDesk", false, "apt install falhou");
    return outcome;
  }
  if (!waitForService()) {
    addResult("Instalação do RustDesk", false, "serviço não iniciou");
    return outcome;
  }
  addResult("Instalação do RustDesk", true, "");
  ok("RustDesk instalado e serviço ativo");
  outcome.succeeded = true;
  return outcome;
}

void restartService() {
  runCommand({"systemctl", "restart", "rustdesk"}, outputMode::discard, clientCommandTimeout);
  sleepSeconds(3);
  if (isServiceRunning()) {
    ok("Serviço ativo");
    addResult("Reinicialização do serviço", true, "");
    return;
  }
  warn("Aguardando serviço...");
  if (waitForService()) {
    addResult("Reinicialização do serviço", true, "segunda tentativa");
  } else {
    fail("Serviço não está ativo!");
    addResult("Reinicialização do serviço", false, "não está active");
  }
}
