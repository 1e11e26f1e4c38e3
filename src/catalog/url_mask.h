// Texts from the transport may quote a URL with credentials in it (a proxy
// taken from HTTPS_PROXY, for instance): they are masked before anyone sees them.
#pragma once

#include <string>
#include <string_view>

// Replaces the user information of every URL-like word in text: a password
// becomes "***" ("user:s3cret@host" → "user:***@host"); a user name given
// without a password becomes "***" too, since a proxy may take a key there.
// A word is a run without white space or quotes, or all of a quoted part
// ('...' or "..."), so a password with a space in it is masked whole. The user
// information ends at the word's last "@" and starts after its first "://".
std::string maskUrlUserInfo(std::string_view text);
