// Outside commands answered from a script, and the calls they were given.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "client/runner.h"
#include "support/console_fixture.h"
#include "support/swapped.h"

// The answers still to give, in order; once they run out, every command succeeds with no output.
inline std::deque<commandResult> scripted;
inline std::vector<std::vector<std::string>> calls;

inline commandResult fakeRun(const std::vector<std::string>& args, outputMode, int) {
  calls.push_back(args);
  if (scripted.empty()) return {"", ""};
  commandResult r = scripted.front();
  scripted.pop_front();
  return r;
}

inline commandResult okWith(std::string out) { return {std::move(out), ""}; }

// The console fixture with every command going to fakeRun.
struct scriptedRunnerFixture : consoleFixture {
  swapped<decltype(runCommand)> runner{runCommand, fakeRun};

  void SetUp() override {
    consoleFixture::SetUp();
    scripted.clear();
    calls.clear();
  }
};
