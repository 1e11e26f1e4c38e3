// Captures console output and feeds answers through the shared line reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/input.h"
#include "console/io.h"
#include "console/report.h"
#include "process/owned_fd.h"
#include "process/sleep.h"
#include "support/swapped.h"

inline std::vector<int>& recordedSleeps() {
  static std::vector<int> sleeps;
  return sleeps;
}

inline void recordSleep(int seconds) { recordedSleeps().push_back(seconds); }

// The seams are swapped while the fixture lives and put back when it goes,
// also after a failed assertion.
struct consoleFixture : ::testing::Test {
  std::string out;
  ownedFd answersFile;
  swapped<std::string*> capture{outputCapture, &out};
  swapped<void (*)(int)> sleeps{sleepSeconds, recordSleep};
  swapped<lineReader> reader{stdinReader(), lineReader{STDIN_FILENO, {}, false}};

  void SetUp() override {
    recordedSleeps().clear();
    clearResults();
  }
  // The shared reader reads these answers, then meets the end of input.
  void answers(const std::string& text) {
    // A file rather than a pipe, so answers of any length fit before the read.
    char name[] = "/tmp/zav-answers-XXXXXX";
    answersFile = ownedFd(mkostemp(name, O_CLOEXEC));
    ASSERT_TRUE(answersFile.valid());
    unlink(name);
    ASSERT_EQ(write(answersFile.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(answersFile.fd, 0, SEEK_SET), 0);
    stdinReader() = lineReader{answersFile.fd, {}, false};
  }
};
