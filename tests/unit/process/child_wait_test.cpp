// Waiting for a child within its time limit, killing it once the limit has passed.
#include "process/child_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "process/interrupt.h"

namespace {

// A child that exits with code after ms of sleep (0: at once).
pid_t startChild(int ms, int code) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    _exit(code);
  }
  return pid;
}

std::vector<int> idleWaits;

void recordIdle(void* context, int ms) {
  idleWaits.push_back(ms);
  *static_cast<int*>(context) += 1;
  usleep(1000);
}

TEST(childWaitTest, AChildThatEndsIsReapedWithItsStatus) {
  for (idleWait idle : {idleWait{nullptr}, idleWait{recordIdle}}) {
    int calls = 0;
    const pid_t pid = startChild(0, 3);
    ASSERT_GT(pid, 0);
    const childEnd end = reapChild(pid, 0, idle, &calls);
    EXPECT_EQ(end.error, 0);
    EXPECT_FALSE(end.killed);
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 3);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
  }
}

TEST(childWaitTest, AChildStillRunningAtItsDeadlineIsKilledAndReaped) {
  idleWaits.clear();
  int calls = 0;
  const pid_t pid = startChild(30000, 0);
  ASSERT_GT(pid, 0);
  const std::int64_t deadline = monotonicMs() + 100;
  const childEnd end = reapChild(pid, deadline, recordIdle, &calls);
  EXPECT_TRUE(end.killed);
  EXPECT_EQ(end.error, 0);
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGKILL);
  EXPECT_GT(calls, 0);
  // The idle wait is told the time left, never more than the whole limit.
  for (int ms : idleWaits) {
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 100);
  }
}

TEST(childWaitTest, WithoutADeadlineTheIdleWaitHasNoLimit) {
  idleWaits.clear();
  int calls = 0;
  const pid_t pid = startChild(200, 0);
  ASSERT_GT(pid, 0);
  const childEnd end = reapChild(pid, 0, recordIdle, &calls);
  EXPECT_FALSE(end.killed);
  ASSERT_FALSE(idleWaits.empty());
  for (int ms : idleWaits) EXPECT_EQ(ms, -1);
}

TEST(childWaitTest, NoChildToReapIsAnError) {
  const childEnd end = reapChild(getppid(), 0, nullptr, nullptr);
  EXPECT_EQ(end.error, ECHILD);
  EXPECT_FALSE(end.killed);
}

}  // namespace
