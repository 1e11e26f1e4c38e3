// The client package held in the executable, and the file it is written to.
#pragma once

#include <span>
#include <string>

// The package bytes assembled into the executable (package_data.S).
std::span<const unsigned char> debBytes();

// Replaces whatever is at path (file or link, never followed) by a new file
// with mode 0644 holding exactly bytes. Returns the error text, empty on success.
// A failed write leaves nothing behind; a successful one marks the file as
// ours to remove when the run ends.
std::string writePackageFile(const char* path, std::span<const unsigned char> bytes);

// Removes the file when this run wrote it (errors ignored).
void removePackageFile();
