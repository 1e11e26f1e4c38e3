// The client's permanent access password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

inline constexpr std::string_view passwordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The character a random byte stands for (byte value modulo 62).
char passwordCharFor(unsigned char byte);

// The kernel's secure random source (getrandom); replaceable for tests.
extern ssize_t (*randomSource)(void* buffer, std::size_t length, unsigned int flags);

// n characters from the kernel's secure random source; nothing when the
// source cannot deliver (no other source is ever used).
std::optional<std::string> generatePassword(std::size_t n);

// The client's answer to --password that means the password was set.
bool passwordAccepted(std::string_view output);

// Sets the permanent password in the client, up to three attempts, and
// records the outcome ("Senha permanente").
void setPermanentPassword(const std::string& machinePass);
