// Where programs are looked for, changed for the life of a scope: the PATH
// variable and the working directory, put back when the scope ends, also
// when an assertion fails.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

struct scopedPathVariable {
  std::optional<std::string> saved;  // nothing when PATH was not set

  explicit scopedPathVariable(const std::string& path) {
    if (const char* now = getenv("PATH")) saved = now;
    setenv("PATH", path.c_str(), 1);
  }
  scopedPathVariable(const scopedPathVariable&) = delete;
  scopedPathVariable& operator=(const scopedPathVariable&) = delete;
  ~scopedPathVariable() {
    if (saved) {
      setenv("PATH", saved->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
};

struct scopedWorkingDirectory {
  std::string saved;

  explicit scopedWorkingDirectory(const std::string& dir) {
    char now[4096] = "";
    EXPECT_NE(getcwd(now, sizeof now), nullptr);
    saved = now;
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  scopedWorkingDirectory(const scopedWorkingDirectory&) = delete;
  scopedWorkingDirectory& operator=(const scopedWorkingDirectory&) = delete;
  ~scopedWorkingDirectory() { EXPECT_EQ(chdir(saved.c_str()), 0) << saved; }
};
