#include "client/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "process/interrupt.h"
#include "support/scoped_path.h"

namespace {

std::string newScriptFolder() {
  char tmpl[] = "/tmp/zav-runner-XXXXXX";
  return mkdtemp(tmpl);
}

// A folder of small scripts put on PATH for the duration of a test.
struct pathFixture : ::testing::Test {
  std::string dir = newScriptFolder();
  scopedPathVariable onPath{dir};

  void TearDown() override {
    std::string cmd = "/bin/rm -rf " + dir;  // PATH is still the scripts folder here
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
  script("profiled", "kill -PROF $$");
  struct errorCase {
    std::string program;
    std::string error;
  } cases[] = {
      {"exits3", "exit status 3"},
      {"killed", "signal: killed"},
      {"termed", "signal: terminated"},
      {"segv", "signal: segmentation fault"},
      {"profiled", "signal: profiling timer expired"},
      {"absent", "exec: \"absent\": executable file not found in $PATH"},
      {"noexec", "exec: \"noexec\": executable file not found in $PATH"},
  };
  for (const errorCase& c : cases) {
    commandResult r = runCommandReal({c.program}, outputMode::discard, 0);
    EXPECT_FALSE(r.succeeded()) << c.program;
    EXPECT_EQ(r.errorText, c.error) << c.program;
  }
}

TEST(runnerSignalTextTest, DescriptionsComeFromTheCLibraryInLowerCase) {
  struct signalCase {
    int status;
    std::string text;
  } cases[] = {
      {SIGKILL, "signal: killed"},
      {SIGHUP, "signal: hangup"},
      {SIGPROF, "signal: profiling timer expired"},
      {SIGWINCH, "signal: window changed"},
      {SIGXCPU, "signal: CPU time limit exceeded"},
      {SIGIO, "signal: I/O possible"},
      {SIGURG, "signal: urgent I/O condition"},
      {SIGRTMIN + 2, "signal: real-time signal 2"},
      {SIGSEGV | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {SIGQUIT | WCOREFLAG, "signal: quit (core dumped)"},
  };
  for (const signalCase& c : cases) EXPECT_EQ(commandSignalText(c.status), c.text) << c.status;
}

TEST_F(runnerTest, FailedWaitIsAFailedCommand) {
  // With SIGCHLD ignored the kernel reaps the child and its status is lost:
  // that must never read as a success.
  script("fine", "exit 0");
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  commandResult r = runCommandReal({"fine"}, outputMode::captureStdout, 0);
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.errorText, "wait: no child processes");
}

TEST_F(runnerTest, RedirectThatCannotBeSetUpStartsNothing) {
  // With a descriptor limit of 1, standard output cannot be redirected: the
  // command must fail rather than run with the installer's own streams.
  const std::string marker = dir + "/ran";
  script("tool", "/usr/bin/touch " + marker);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit one = saved;
  one.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  commandResult r = runCommandReal({"tool"}, outputMode::discard, 0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.errorText, "fork/exec " + dir + "/tool: bad file descriptor");
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// A mask line of /proc/PID/status ("SigIgn:\t0000000000001000"), as a number.
unsigned long long statusMask(const std::string& status, const std::string& name) {
  std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

TEST(runnerSignalsTest, ChildrenKeepSignalsIgnoredAtStartAndGetTheOthersBack) {
  // What the child sees, from its own /proc/self/status (no shell in between:
  // a shell clears the mask).
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        installInterruptHandlers();
        commandResult r = runCommandReal({"/bin/cat", "/proc/self/status"}, outputMode::captureStdout, 0);
        if (!r.succeeded()) _exit(2);
        const unsigned long long ignored = statusMask(r.output, "SigIgn");
        const unsigned long long mask = statusMask(r.output, "SigBlk");
        auto in = [](unsigned long long set, int signo) { return (set >> (signo - 1)) & 1; };
        // SIGHUP stays ignored (nohup); SIGPIPE, ignored by the installer
        // itself, and the handled signals are back at their default; the
        // start-up mask is passed on.
        bool right = in(ignored, SIGHUP) && !in(ignored, SIGPIPE) && !in(ignored, SIGINT) && !in(ignored, SIGTERM) &&
                     in(mask, SIGUSR1) && !in(mask, SIGINT);
        _exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(runnerTest, RelativePathEntriesNeverRun) {
  // A tool in the working directory and under a relative entry, both of which
  // must not run, and under an absolute entry the one that may.
  char tmpl[] = "/tmp/zav-runner-cwd-XXXXXX";
  const std::string cwdDir = mkdtemp(tmpl);
  const std::string good = dir + "/good";
  ASSERT_EQ(mkdir(good.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((cwdDir + "/bin").c_str(), 0755), 0);
  for (const std::string& place : {cwdDir, cwdDir + "/bin"}) {
    std::ofstream(place + "/tool") << "#!/bin/sh\nexit 7\n";
    chmod((place + "/tool").c_str(), 0755);
  }
  std::ofstream(good + "/tool") << "#!/bin/sh\necho right\n";
  chmod((good + "/tool").c_str(), 0755);

  const std::string refused = "exec: \"tool\": cannot run executable found relative to current directory";
  struct row {
    std::string path;
    std::string errorText;  // empty: the absolute entry's tool runs
  };
  const row table[] = {
      {":/nonexistent", refused}, {".", refused}, {"/nonexistent::/bin", refused}, {"bin", refused},
      // Skipped, and the search goes on to an absolute entry.
      {":" + good, ""}, {".:" + good, ""}, {"bin:.::" + good, ""},
      // An absolute entry ahead of a relative one wins.
      {good + ":.", ""},
  };
  {
    const scopedWorkingDirectory inside(cwdDir);
    for (const row& r : table) {
      setenv("PATH", r.path.c_str(), 1);
      commandResult result = runCommandReal({"tool"}, outputMode::captureStdout, 0);
      EXPECT_EQ(result.errorText, r.errorText) << r.path;
      EXPECT_EQ(result.output, r.errorText.empty() ? "right\n" : "") << r.path;
    }
  }
  std::string cmd = "/bin/rm -rf " + cwdDir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(runnerTest, CaptureModesAndEmptyInput) {
  script("talk", "/bin/cat; echo out; echo err >&2; echo more; exit 0");
  commandResult combined = runCommandReal({"talk"}, outputMode::captureCombined, 0);
  EXPECT_TRUE(combined.succeeded());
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
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "started\n");
}

TEST_F(runnerTest, SlowTimeoutKillsTheCommand) {
  script("hang", "exec /bin/sleep 30");
  commandResult r = runCommandReal({"hang"}, outputMode::captureStdout, 1);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.errorText.rfind("signal: killed", 0), 0u) << r.errorText;
}

}  // namespace
