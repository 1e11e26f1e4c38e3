// Text helpers for console answers and aligned output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Removes Unicode White_Space characters at both ends (UTF-8).
std::string trimSpace(std::string_view text);

// text followed by spaces up to width code points (an invalid byte counts as
// one); longer text is left whole.
std::string padRight(std::string_view text, std::size_t width);

// ASCII letters to upper case; other bytes unchanged.
std::string upperAscii(std::string_view text);

// The first character in lower case when it is an ASCII capital, the way
// this system's error texts start.
std::string lowerFirst(std::string_view text);

// The C library's description of an errno value, as lowerFirst gives it.
std::string errnoText(int error);
