/*
 * Looks at the child without blocking and pauses between looks, until it is reaped, waitpid fails
 * or the deadline forces a kill.
 */
#include "process/child_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>

#include "process/interrupt.h"

childEnd reapChild(pid_t pid, std::int64_t deadlineMs, idleWait idle, void* context) {
  childEnd end;
  for (;;) {
    const pid_t done = waitpid(pid, &end.status, WNOHANG);
    if (done == pid) return end;
    if (done < 0 && errno != EINTR) {
      end.error = errno;
      return end;
    }
    int waitMs = -1;
    if (deadlineMs > 0) {
      const std::int64_t leftMs = deadlineMs - monotonicMs();
      if (leftMs <= 0) {
        // The child has not been reaped yet, so its pid cannot belong to another process.
        kill(pid, SIGKILL);
        end.killed = true;
        while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
        }
        return end;
      }
      waitMs = static_cast<int>(std::min<std::int64_t>(leftMs, INT_MAX));
    }
    if (idle != nullptr) {
      idle(context, waitMs);
    } else {
      // With 7 ms left this sleeps 7; with 500 left, or no limit (-1), it sleeps 20.
      poll(nullptr, 0, waitMs >= 0 && waitMs < childLookIntervalMs ? waitMs : childLookIntervalMs);
    }
  }
}
