// Captures console output and feeds answers through the shared line reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/input.h"
#include "console/io.h"
#include "console/report.h"
#include "process/sleep.h"

inline std::vector<int>& recordedSleeps() {
  static std::vector<int> sleeps;
  return sleeps;
}

inline void recordSleep(int seconds) { recordedSleeps().push_back(seconds); }

struct consoleFixture : ::testing::Test {
  std::string out;
  int answersFd = -1;

  void SetUp() override {
    outputCapture = &out;
    sleepSeconds = recordSleep;
    recordedSleeps().clear();
    clearResults();
  }
  void TearDown() override {
    outputCapture = nullptr;
    sleepSeconds = sleepSecondsReal;
    lineReader& reader = stdinReader();
    if (answersFd >= 0) close(answersFd);
    reader.fd = STDIN_FILENO;
    reader.buffer.clear();
    reader.atEnd = false;
  }
  // The shared reader reads these answers, then meets the end of input.
  void answers(const std::string& text) {
    // A file rather than a pipe, so answers of any length fit before the read.
    if (answersFd >= 0) close(answersFd);
    char name[] = "/tmp/zav-answers-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    answersFd = fd;
    lineReader& reader = stdinReader();
    reader.fd = fd;
    reader.buffer.clear();
    reader.atEnd = false;
  }
};
