#include "client/options.h"

#include "client/runner.h"
#include "console/io.h"
#include "console/report.h"
#include "process/secure_memory.h"
#include "process/sleep.h"
#include "process/text.h"
#include "settings/deployment.h"

namespace {

// True when `rustdesk --option key` succeeds and prints value (trimmed).
bool optionReadsBack(const std::string& key, const std::string& value) {
  commandResult back = runCommand({"rustdesk", "--option", key}, outputMode::captureStdout, commandTimeoutSeconds);
  bool same = back.succeeded() && trimSpace(back.output) == value;
  wipe(back.output);
  return same;
}

}  // namespace

std::vector<clientOption> opts() {
  return {
      {"custom-rendezvous-server", std::string(serverHost)},
      {"relay-server", std::string(serverHost)},
      {"api-server", std::string(apiBase)},
      {"key", std::string(serverKey)},
      {"approve-mode", "password"},
  };
}

bool rdOption(const std::string& key, const std::string& value) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    commandResult r = runCommand({"rustdesk", "--option", key, value}, outputMode::captureCombined, commandTimeoutSeconds);
    // The client says nothing about whether a setting took, and exits 0 even
    // when it did not: only reading the value back tells.
    if (r.succeeded() && optionReadsBack(key, value)) {
      // Names only: option values never reach the console.
      ok(padRight(key, 35) + " configurado");
      return true;
    }
    if (attempt < 3) {
      writeOut("  → Tentativa " + std::to_string(attempt) + "/3 para " + key + "...\n");
      sleepSeconds(2);
    } else {
      // The setting command's own words, never the read-back, which may hold a value.
      warn("--option " + key + " falhou: " + trimSpace(r.output));
    }
  }
  return false;
}

void configureServer() {
  int failed = 0;
  for (const clientOption& option : opts()) {
    if (!rdOption(option.name, option.value)) ++failed;
  }
  addResult("Configuração de servidor", failed == 0,
            failed == 0 ? "" : std::to_string(failed) + " opção(ões) falharam");
}
