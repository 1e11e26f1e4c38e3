/*
 * Raises signals after installInterruptHandlers and checks how the process ends or what
 * disposition is left. The statements run inside EXPECT_EXIT, in a child process, so neither the
 * changed dispositions nor the exit reaches the test runner.
 */
#include "process/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

namespace {

struct endingCase {
  const char* name;
  // Set to SIG_IGN before the handlers go in, as a program started under nohup inherits SIGHUP.
  std::vector<int> ignoredAtStart;
  std::vector<int> raised;  // in order; the first one handled ends the process
  int exitCode;
};

TEST(interruptTest, HandledSignalsEndWith128PlusTheirNumberAndIgnoredOnesStayIgnored) {
  const endingCase cases[] = {
      {"SIGINT", {}, {SIGINT}, 128 + SIGINT},
      {"SIGTERM", {}, {SIGTERM}, 128 + SIGTERM},
      {"SIGHUP", {}, {SIGHUP}, 128 + SIGHUP},
      {"SIGQUIT like SIGINT", {}, {SIGQUIT}, 128 + SIGQUIT},
      {"nohup", {SIGHUP}, {SIGHUP, SIGTERM}, 128 + SIGTERM},
      {"SIGINT and SIGQUIT ignored (a background job of sh)", {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT, SIGHUP},
       128 + SIGHUP},
  };
  for (const endingCase& c : cases) {
    // Reaching _exit(0) means no raised signal ended the child, and 0 matches none of the expected
    // codes.
    EXPECT_EXIT(
        {
          for (int signo : c.ignoredAtStart) signal(signo, SIG_IGN);
          installInterruptHandlers();
          for (int signo : c.raised) raise(signo);
          _exit(0);
        },
        ::testing::ExitedWithCode(c.exitCode), "")
        << c.name;
  }
}

TEST(interruptTest, SigchldIsPutBackToItsDefault) {
  // While SIGCHLD is ignored the kernel discards the status of ended children, and waitpid fails
  // with ECHILD.
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        installInterruptHandlers();
        struct sigaction now {};
        sigaction(SIGCHLD, nullptr, &now);
        _exit(now.sa_handler == SIG_DFL && (now.sa_flags & SA_NOCLDWAIT) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
