// Hidden entry of the technician's password.
#pragma once

#include <string>
#include <string_view>

// Prints the prompt, reads one line from the shared reader with echo off
// (when standard input is a terminal), ends the line, returns the text trimmed.
std::string readPassword(std::string_view prompt);
