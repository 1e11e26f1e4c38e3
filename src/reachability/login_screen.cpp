#include "reachability/login_screen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "process/owned_fd.h"

namespace {

// GLib's key files hold single-line ASCII names; blanks around names, values
// and the '=' do not count, nor the carriage return of a line ended by CR LF.
bool isSpaceTabOrCarriageReturn(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isSpaceTabOrCarriageReturn(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceTabOrCarriageReturn(text.back())) text.remove_suffix(1);
  return text;
}

// Longest settings file read; gdm3's is a few kilobytes.
constexpr std::size_t maxConfigBytes = 1 << 20;

enum class readOutcome { missing, unreadable, read };

readOutcome readSmallFile(const char* path, std::string& text) {
  ownedFd file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return errno == ENOENT ? readOutcome::missing : readOutcome::unreadable;
  char chunk[8192];
  for (;;) {
    const ssize_t n = read(file.fd, chunk, sizeof chunk);
    if (n == 0) return readOutcome::read;
    if (n < 0) {
      if (errno == EINTR) continue;
      return readOutcome::unreadable;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > maxConfigBytes) return readOutcome::unreadable;
  }
}

}  // namespace

bool waylandDisabled(std::string_view keyFile) {
  bool inDaemon = false;
  bool disabled = false;
  while (!keyFile.empty()) {
    const std::size_t end = keyFile.find('\n');
    std::string_view line = trimmedBlanks(keyFile.substr(0, end));
    keyFile.remove_prefix(end == std::string_view::npos ? keyFile.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inDaemon = line == "[daemon]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inDaemon || equals == std::string_view::npos) continue;
    if (trimmedBlanks(line.substr(0, equals)) != "WaylandEnable") continue;
    const std::string_view value = trimmedBlanks(line.substr(equals + 1));
    // Anything but GLib's two spellings of false leaves gdm3's default: on.
    disabled = value == "false" || value == "0";
  }
  return disabled;
}

loginScreen gdmLoginScreen(const char* const* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const readOutcome outcome = readSmallFile(files[i], text);
    if (outcome == readOutcome::missing) continue;
    if (outcome == readOutcome::unreadable) return {};
    return {files[i], !waylandDisabled(text)};
  }
  return {};
}
