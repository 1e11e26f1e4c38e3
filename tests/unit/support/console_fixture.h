// Captures console output and feeds answers through the shared line reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/input.h"
#include "console/io.h"
#include "console/report.h"
#include "console/sleep.h"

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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    answersFd = fds[0];
    lineReader& reader = stdinReader();
    reader.fd = fds[0];
    reader.buffer.clear();
    reader.atEnd = false;
  }
};
