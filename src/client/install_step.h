// Installing the client: the package file, the programs its scripts need, apt,
// the service.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/runner.h"

// Runs `apt install` (args, output shown); when it fails, once more, after one
// `apt update` unless listsUpdated says this run has had it (missing or stale
// package lists are the usual reason apt cannot resolve or fetch
// dependencies). A failed update is only a warning. Before every attempt, the
// link a half-configured client leaves is cleared (clearStaleClientLink).
commandResult aptInstall(const std::vector<std::string>& args, bool& listsUpdated);

// Writes the package, installs first the programs of scriptPrograms that
// are not on PATH, then the package (each apt command tried once more after
// one `apt update` when it fails), and waits for the service. True when the
// client is installed and its service active; records the outcome
// ("Instalação do RustDesk").
bool installClient(std::span<const unsigned char> package, std::span<const std::string_view> scriptPrograms);
