// Programs the client package's maintainer scripts call without the package
// declaring them: found at build time in the embedded package's scripts,
// installed before the package when this machine lacks them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The list the build found in the embedded package (embedded/script_programs.cpp).
std::span<const std::string_view> packageScriptPrograms();

// The programs of the list that are not on PATH, in the list's order.
std::vector<std::string> missingPrograms(std::span<const std::string_view> programs);

// "a", "a e b", "a, b e c".
std::string joinNames(const std::vector<std::string>& names);
