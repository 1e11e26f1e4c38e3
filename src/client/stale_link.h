// The link an interrupted installation of the client leaves behind.
#pragma once

#include <string>
#include <string_view>

// The client's setup script makes this link to /usr/lib/rustdesk/rustdesk
// with a plain `ln -s` (no -f): once a failed configuration has left it,
// every later configuration fails with "File exists".
inline constexpr const char* clientLinkPath = "/usr/bin/rustdesk";

// True when dpkg-query's ${Status} answer says half-configured.
bool isHalfConfigured(std::string_view status);

// Removes linkPath when it is exactly a symbolic link to the client's program
// and the `rustdesk` package is half-configured, so that configuring it again
// can make the link afresh. Anything else at linkPath is left alone. Prints a line
// when it removed the link, a warning when it could not.
void clearStaleClientLink(const char* linkPath = clientLinkPath);
