/*
 * Asks the client for its ID, retrying until an answer passes the digits-only check.
 */
#include "client/client_id.h"

#include "client/runner.h"
#include "console/io.h"
#include "process/sleep.h"
#include "process/text.h"

bool isPlausibleID(std::string_view text) {
  // Only a lone "0" is refused here: "00" or "012" passes.
  if (text.empty() || text.size() > 64 || text == "0") return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> readClientID(int timeoutSeconds) {
  commandResult r = runCommand({"rustdesk", "--get-id"}, outputMode::captureStdout, timeoutSeconds);
  std::string id = trimSpace(r.output);
  if (r.succeeded() && isPlausibleID(id)) return id;
  return std::nullopt;
}

std::string getRustDeskID() {
  writeOut("  → Obtendo ID RustDesk");
  for (int attempt = 0; attempt < 15; ++attempt) {
    if (std::optional<std::string> id = readClientID(commandTimeoutSeconds)) {
      writeOut(" ✓\n");
      return *id;
    }
    writeOut(".");
    // Also runs after the last attempt, so total failure costs 15 × 3 = 45 s of pauses besides the
    // commands' own time.
    sleepSeconds(3);
  }
  writeOut(" ❌\n");
  return {};
}
