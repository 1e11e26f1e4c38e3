// Waiting for a child within its time limit, killing it once the limit has
// passed. The run's commands and the interrupt handler wait the same way, so
// only async-signal-safe calls are made here.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct childEnd {
  int status = 0;       // the wait status, when error is 0
  int error = 0;        // waitpid's errno when no status could be collected
  bool killed = false;  // still running at its deadline: killed with SIGKILL
};

// How often a child is looked at when nothing tells of its end sooner.
inline constexpr int childLookIntervalMs = 20;

// Called between looks at the child: waits at most ms milliseconds (-1: with
// no limit) for anything that may have changed, such as output or the
// child's end. It must return at the latest when the child has ended.
using idleWait = void (*)(void* context, int ms);

// Reaps pid. Once deadlineMs (monotonicMs) has passed it kills the child and
// reaps it; deadlineMs 0 means no limit. Between looks idle(context, ms) runs,
// ms being the time left until the deadline; with idle nullptr the child is
// looked at every childLookIntervalMs.
childEnd reapChild(pid_t pid, std::int64_t deadlineMs, idleWait idle, void* context);
