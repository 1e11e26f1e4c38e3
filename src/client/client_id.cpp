#include "client/client_id.h"

#include "client/runner.h"
#include "client/service.h"
#include "console/io.h"
#include "console/sleep.h"
#include "console/text.h"

bool isPlausibleID(std::string_view text) {
  if (text.empty() || text.size() > 64 || text == "0") return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string getRustDeskID() {
  writeOut("  → Obtendo ID RustDesk");
  for (int attempt = 0; attempt < 15; ++attempt) {
    commandResult r = runCommand({"rustdesk", "--get-id"}, outputMode::captureStdout, clientCommandTimeout);
    std::string id = trimSpace(r.output);
    if (r.succeeded() && isPlausibleID(id)) {
      writeOut(" ✓\n");
      return id;
    }
    writeOut(".");
    sleepSeconds(3);
  }
  writeOut(" ❌\n");
  return {};
}
