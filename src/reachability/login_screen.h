// The GNOME login screen (gdm3) after a reboot or a log-out: on Wayland the
// client cannot reach it.
#pragma once

#include <string>
#include <string_view>

// Where gdm3 keeps its settings: Debian's file, else Ubuntu's.
inline constexpr const char* gdmConfigFiles[] = {"/etc/gdm3/daemon.conf", "/etc/gdm3/custom.conf"};

// True when the key file's [daemon] section sets WaylandEnable to false (or
// 0), as GLib reads booleans; the last setting wins.
bool waylandDisabled(std::string_view keyFile);

struct loginScreen {
  std::string configFile;  // the gdm3 settings found, empty when gdm3 is not installed
  bool onWayland = false;  // ...and they leave its login screen on Wayland
};

// Reads the first of the files that exists. A file that cannot be read tells nothing.
loginScreen gdmLoginScreen(const char* const* files, std::size_t count);
