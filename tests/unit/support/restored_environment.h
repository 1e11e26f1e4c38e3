// Environment variables that a test sets or unsets, put back as they were
// when the scope ends, also when an assertion fails.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct restoredEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;

  explicit restoredEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      saved.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
  }
  restoredEnvironment(const restoredEnvironment&) = delete;
  restoredEnvironment& operator=(const restoredEnvironment&) = delete;
  ~restoredEnvironment() {
    for (const auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
};
