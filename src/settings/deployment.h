// Deployment settings, fixed when the installer is built.
#pragma once

#include <string_view>

// Host name (and optional port) of the deployment's server: rendezvous, relay and catalog API.
extern const std::string_view serverHost;
// "https://" + serverHost, no trailing slash.
extern const std::string_view apiBase;
// The server's public key: 44 characters of base64 for 32 bytes.
extern const std::string_view serverKey;
