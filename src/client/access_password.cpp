#include "client/access_password.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "client/runner.h"
#include "console/report.h"
#include "process/secure_memory.h"
#include "process/sleep.h"
#include "process/text.h"

ssize_t (*randomSource)(void* buffer, std::size_t length, unsigned int flags) = getrandom;

// Peers and the catalog see these exact characters: the plain modulo mapping stays.
char passwordCharFor(unsigned char byte) { return passwordAlphabet[byte % passwordAlphabet.size()]; }

std::optional<std::string> generatePassword(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ssize_t got = randomSource(bytes.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      wipe(bytes);
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string password(n, '\0');
  for (std::size_t i = 0; i < n; ++i) password[i] = passwordCharFor(static_cast<unsigned char>(bytes[i]));
  wipe(bytes);
  return password;
}

bool passwordAccepted(std::string_view output) { return trimSpace(output) == "Done!"; }

void setPermanentPassword(const std::string& machinePass) {
  bool set = false;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Built in place: a braced list would leave copies of the password in
    // temporaries. Wiped as soon as the command has run.
    std::vector<std::string> args;
    args.reserve(3);
    args.emplace_back("rustdesk");
    args.emplace_back("--password");
    args.emplace_back(machinePass);
    commandResult r = runCommand(args, outputMode::captureCombined, commandTimeoutSeconds);
    wipe(args[2]);
    // The client exits 0 whatever happened; "Done!" is its word for a
    // password the service took. Anything else (the privileges message, a
    // socket error) is a failed attempt.
    if (r.succeeded() && passwordAccepted(r.output)) {
      ok("Senha permanente definida");
      set = true;
      break;
    }
    warn("Tentativa " + std::to_string(attempt) + "/3: " + trimSpace(r.output));
    sleepSeconds(3);
  }
  if (!set) fail("Não foi possível definir a senha após 3 tentativas");
  addResult("Senha permanente", set, "");
  sleepSeconds(2);
}
