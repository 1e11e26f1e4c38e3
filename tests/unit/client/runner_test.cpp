#include "client/runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// A folder of small scripts put on PATH for the duration of a test.
struct pathFixture : ::testing::Test {
  std::string dir;
  std::string savedPath;

  void SetUp() override {
    char tmpl[] = "/tmp/zav-runner-XXXXXX";
    dir = mkdtemp(tmpl);
    savedPath = getenv("PATH");
    setenv("PATH", dir.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), mode);
  }
};

using runnerTest = pathFixture;

TEST_F(runnerTest, ErrorTexts) {
  script("exits3", "exit 3");
  script("killed", "kill -KILL $$");
  script("termed", "kill -TERM $$");
  script("segv", "ulimit -c 0; kill -SEGV $$");
  script("noexec", "exit 0", 0644);
  struct errorCase {
    std::string program;
    std::string error;
  } cases[] = {
      {"exits3", "exit status 3"},
      {"killed", "signal: killed"},
      {"termed", "signal: terminated"},
      {"segv", "signal: segmentation fault"},
      {"absent", "exec: \"absent\": executable file not found in $PATH"},
      {"noexec", "exec: \"noexec\": executable file not found in $PATH"},
  };
  for (const errorCase& c : cases) {
    commandResult r = runCommandReal({c.program}, outputMode::discard, 0);
    EXPECT_FALSE(r.succeeded) << c.program;
    EXPECT_EQ(r.errorText, c.error) << c.program;
  }
}

TEST_F(runnerTest, RelativePathEntriesAreRefused) {
  script("tool", "exit 0");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const char* path : {":/nonexistent", ".", "/nonexistent::/bin"}) {
    setenv("PATH", path, 1);
    commandResult r = runCommandReal({"tool"}, outputMode::discard, 0);
    EXPECT_EQ(r.errorText, "exec: \"tool\": cannot run executable found relative to current directory") << path;
  }
  // An absolute entry ahead of the relative one wins.
  setenv("PATH", (dir + ":.").c_str(), 1);
  EXPECT_TRUE(runCommandReal({"tool"}, outputMode::discard, 0).succeeded);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(runnerTest, CaptureModesAndEmptyInput) {
  script("talk", "/bin/cat; echo out; echo err >&2; echo more; exit 0");
  commandResult combined = runCommandReal({"talk"}, outputMode::captureCombined, 0);
  EXPECT_TRUE(combined.succeeded);
  EXPECT_EQ(combined.output, "out\nerr\nmore\n");
  commandResult onlyOut = runCommandReal({"talk"}, outputMode::captureStdout, 0);
  EXPECT_EQ(onlyOut.output, "out\nmore\n");
}

TEST_F(runnerTest, ArgumentsPassUnchangedWithoutShell) {
  script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  commandResult r = runCommandReal({"args", "a b", "$HOME", "`id`", ";", ""}, outputMode::captureStdout, 0);
  EXPECT_EQ(r.output, "[a b][$HOME][`id`][;][]");
}

TEST_F(runnerTest, GrandchildHoldingThePipeDoesNotHoldTheRun) {
  script("daemonize", "/bin/sleep 30 & echo started");
  commandResult r = runCommandReal({"daemonize"}, outputMode::captureStdout, 10);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.output, "started\n");
}

TEST_F(runnerTest, SlowTimeoutKillsTheCommand) {
  script("hang", "exec /bin/sleep 30");
  commandResult r = runCommandReal({"hang"}, outputMode::captureStdout, 1);
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.errorText.rfind("signal: killed", 0), 0u) << r.errorText;
}

}  // namespace
