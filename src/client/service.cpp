/*
 * Asks systemd about the service through runCommand and judges it by the printed state alone. A
 * restart is followed by a short pause and one check; when that check fails, a polling loop takes
 * over. Either way the outcome goes to the report's result list.
 */
#include "client/service.h"

#include <string>

#include "client/runner.h"
#include "console/io.h"
#include "console/report.h"
#include "process/sleep.h"
#include "process/text.h"

namespace {

bool serviceAnswersActive() {
  commandResult r = runCommand({"systemctl", "is-active", "rustdesk"}, outputMode::captureStdout, commandTimeoutSeconds);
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
    // The pause follows the last failed check too, so giving up takes 30 × 2 = 60 s of pauses plus
    // the commands' own time.
    sleepSeconds(2);
  }
  writeOut("\n  ❌ Serviço não iniciou.\n");
  return false;
}

void restartService() {
  // The command's result is not used: the state asked for afterwards decides.
  runCommand({"systemctl", "restart", "rustdesk"}, outputMode::discard, commandTimeoutSeconds);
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
