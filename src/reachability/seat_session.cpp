/*
 * Finds out what kind of session is active on seat0 by running loginctl twice: first for the
 * session's name, then for its type and class. Both outputs go through propertyValue, and
 * classifySession makes the decision without running anything.
 */
#include "reachability/seat_session.h"

#include "client/runner.h"
#include "process/text.h"

std::optional<std::string> propertyValue(std::string_view output, std::string_view key) {
  std::optional<std::string> value;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // The '=' must follow the key directly, so Type does not match a longer name that starts with
    // it. If a key is repeated, the last line wins.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      value = trimSpace(line.substr(key.size() + 1));
    }
  }
  return value;
}

seatSession classifySession(std::string_view type, std::string_view sessionClass) {
  if (type == "x11") return seatSession::x11;
  if (type == "wayland") return sessionClass == "greeter" ? seatSession::none : seatSession::wayland;
  return seatSession::none;  // tty, mir, web, unspecified: no screen to share
}

seatSession activeSeatSession() {
  // --all: without it loginctl leaves out an empty ActiveSession, and a seat
  // without a session could not be told from an answer that says nothing.
  commandResult seat = runCommand({"loginctl", "show-seat", "seat0", "--property=ActiveSession", "--all"},
                                  outputMode::captureStdout, commandTimeoutSeconds);
  std::optional<std::string> active = propertyValue(seat.output, "ActiveSession");
  // A missing line means unknown, while a line with an empty value means the seat has no active
  // session.
  if (!seat.succeeded() || !active) return seatSession::unknown;
  if (active->empty()) return seatSession::none;
  commandResult session = runCommand({"loginctl", "show-session", *active, "--property=Type", "--property=Class"},
                                     outputMode::captureStdout, commandTimeoutSeconds);
  std::optional<std::string> type = propertyValue(session.output, "Type");
  if (!session.succeeded() || !type) return seatSession::unknown;
  // Without a Class line, a Wayland session counts as a user's, not as the login screen.
  return classifySession(*type, propertyValue(session.output, "Class").value_or(""));
}
