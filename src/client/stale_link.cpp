/*
 * Removes one particular symbolic link, and only after two checks. The link is examined first, so
 * dpkg-query runs only when the link matches; the package state must then be half-configured. A
 * query that fails leaves the link in place.
 */
#include "client/stale_link.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "client/runner.h"
#include "console/io.h"
#include "console/report.h"
#include "process/text.h"

namespace {

// What the client's setup script points its link at.
constexpr std::string_view clientLinkTarget = "/usr/lib/rustdesk/rustdesk";

bool isClientLink(const char* linkPath) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone still counts.
  if (lstat(linkPath, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[4096];
  ssize_t n = readlink(linkPath, target, sizeof target);
  // readlink cuts a long target silently: a full buffer may hold only part of it, so it is
  // refused.
  return n > 0 && static_cast<std::size_t>(n) < sizeof target &&
         std::string_view(target, static_cast<std::size_t>(n)) == clientLinkTarget;
}

}  // namespace

bool isHalfConfigured(std::string_view status) {
  // "install ok half-configured": want, error flag, state.
  std::string text = trimSpace(status);
  // The state is the last word: "install ok installed" gives "installed", so false. Text without a
  // space is false too.
  std::size_t space = text.rfind(' ');
  return space != std::string::npos && text.substr(space + 1) == "half-configured";
}

void clearStaleClientLink(const char* linkPath) {
  if (!isClientLink(linkPath)) return;
  commandResult status = runCommand({"dpkg-query", "--show", "--showformat=${Status}", "rustdesk"},
                                    outputMode::captureStdout, commandTimeoutSeconds);
  if (!status.succeeded() || !isHalfConfigured(status.output)) return;
  if (unlink(linkPath) != 0) {
    warn(std::string("Não foi possível remover ") + linkPath + ": " + errnoText(errno));
    return;
  }
  writeOut(std::string("  → Removido ") + linkPath + ", deixado por uma instalação anterior interrompida\n");
}
