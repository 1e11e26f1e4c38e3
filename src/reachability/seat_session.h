// The session the client would share: the active session of seat0, as
// loginctl reports it (the client decides the same way).
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class seatSession {
  unknown,     // loginctl is missing or failed: nothing can be told
  none,        // no graphical session the client can share
  x11,         // an X11 session (a user's or the login screen's)
  wayland,     // a user's Wayland session: every connection needs approval at the machine
};

// The value of key in loginctl's "Key=Value" lines, nothing when absent.
std::optional<std::string> propertyValue(std::string_view output, std::string_view key);

// What a session of this Type and Class is to the client. A login screen on
// Wayland offers nothing: the client leaves it aside.
seatSession classifySession(std::string_view type, std::string_view sessionClass);

// Asks loginctl for seat0's active session and classifies it.
seatSession activeSeatSession();
