// The client's ID.
#pragma once

#include <string>
#include <string_view>

// A plausible ID: one token of ASCII letters, digits, '-' and '_', at most 64
// characters. The client may answer a failure with a message and status 0.
bool isPlausibleID(std::string_view text);

// Reads the ID, up to 15 attempts 3 s apart; empty when none could be read.
std::string getRustDeskID();
