// Standard output, written at once with no buffering.
#pragma once

#include <string>
#include <string_view>

// Writes the whole text to standard output; errors are ignored.
void writeOut(std::string_view text);

// When set, output is appended here instead of going to standard output (tests).
extern std::string* outputCapture;
