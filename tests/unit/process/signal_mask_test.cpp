// The signal mask changed for a scope and put back when it ends.
#include "process/signal_mask.h"

#include <gtest/gtest.h>

namespace {

bool blockedNow(int signo) {
  sigset_t now;
  // With a null new set the call changes nothing and just fills in the current mask; its first
  // argument is then ignored.
  sigprocmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, signo) == 1;
}

TEST(signalMaskTest, TheMaskBeforeComesBackWhenTheScopeEnds) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  const struct {
    const char* what;
    bool blockedBefore;
    int how;
    bool blockedInside;
  } table[] = {
      {"block", false, SIG_BLOCK, true},
      {"block what is blocked", true, SIG_BLOCK, true},
      {"let through", true, SIG_UNBLOCK, false},
  };
  for (const auto& row : table) {
    // Puts SIGUSR1 in the row's starting state. In the second row it must still be blocked
    // afterwards, so the guard has to restore the old mask rather than simply undo its own change.
    sigprocmask(row.blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &usr1, nullptr);
    {
      const scopedSignalMask held(row.how, usr1);
      EXPECT_EQ(blockedNow(SIGUSR1), row.blockedInside) << row.what;
    }
    EXPECT_EQ(blockedNow(SIGUSR1), row.blockedBefore) << row.what;
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  }
  // SIGINT may already be blocked when the tests start, so its state is read rather than assumed.
  const bool intBefore = blockedNow(SIGINT);
  {
    const scopedSignalMask all(SIG_BLOCK, everySignal());
    EXPECT_TRUE(blockedNow(SIGINT));
    EXPECT_TRUE(blockedNow(SIGTERM));
  }
  EXPECT_EQ(blockedNow(SIGINT), intBefore);
}

}  // namespace
