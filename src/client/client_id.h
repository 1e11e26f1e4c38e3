// The client's ID.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A plausible ID: ASCII digits only, at most 64 of them, and not "0". The
// client answers a failure with a message (or an empty line) and status 0.
bool isPlausibleID(std::string_view text);

// One `rustdesk --get-id`, killed after timeoutSeconds: the ID when the
// command succeeded and printed a plausible one (trimmed), nothing otherwise.
// Prints nothing.
std::optional<std::string> readClientID(int timeoutSeconds);

// Reads the ID, up to 15 attempts 3 s apart; empty when none could be read.
std::string getRustDeskID();
