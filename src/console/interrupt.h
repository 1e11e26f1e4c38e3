// What must be put right when SIGINT, SIGTERM or SIGHUP ends the run.
#pragma once

#include <csignal>
#include <sys/types.h>
#include <termios.h>

struct interruptGuardState {
  volatile pid_t child = 0;                   // outside command running now, 0 if none
  volatile std::sig_atomic_t echoOff = 0;     // terminal echo switched off by us
  int terminalFd = -1;                        // where echo was switched off
  termios savedTerminal{};                    // settings to put back
  volatile std::sig_atomic_t packageWritten = 0;  // the package file is ours to remove
  const char* packagePath = nullptr;
};

extern interruptGuardState interruptGuard;

// On a signal: wait for the running child, restore the terminal, remove the
// package file if this run wrote it, and exit with 128 + the signal number.
void installInterruptHandlers();
