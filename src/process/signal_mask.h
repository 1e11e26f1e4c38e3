// The thread's signal mask changed for the life of a scope and put back as it
// was when the scope ends, on every path. Async-signal-safe: the stop handler
// uses it too.
#pragma once

#include <csignal>

struct scopedSignalMask {
  sigset_t previous;

  // how: SIG_BLOCK holds the signals back, SIG_UNBLOCK lets them through.
  scopedSignalMask(int how, const sigset_t& signals) { sigprocmask(how, &signals, &previous); }
  scopedSignalMask(const scopedSignalMask&) = delete;
  scopedSignalMask& operator=(const scopedSignalMask&) = delete;
  ~scopedSignalMask() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// Every signal, for a change that no handler may see half made.
inline sigset_t everySignal() {
  sigset_t all;
  sigfillset(&all);
  return all;
}
