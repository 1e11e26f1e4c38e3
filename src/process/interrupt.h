// Signal handling of the run: what must be put right when a signal ends it,
// and what the outside commands inherit.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <termios.h>

struct interruptGuardState {
  volatile pid_t child = 0;                   // outside command running now, 0 if none
  volatile std::int64_t childDeadlineMs = 0;  // when that command is killed (monotonic ms), 0: never
  volatile std::sig_atomic_t echoOff = 0;     // terminal echo switched off by us
  int terminalFd = -1;                        // where echo was switched off
  termios savedTerminal{};                    // settings to put back
  volatile std::sig_atomic_t packageWritten = 0;  // the package file is ours to remove
  const char* packagePath = nullptr;
};

extern interruptGuardState interruptGuard;

// Sets the signal dispositions of the run, once, at start:
//  - SIGCHLD back to its default, so every child can be waited for;
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run through a handler that
//    waits for the running child (within that child's own time limit), restores
//    the terminal, removes the package file if this run wrote it, and exits
//    with 128 + the signal number;
//  - SIGPIPE ignored, so a closed console cannot end the run half-way.
// A signal that was ignored when the installer started stays ignored, for the
// installer and for its children, as shells do.
void installInterruptHandlers();

// The signals the installer handles itself, held back while a command starts
// and while the package file is created.
const sigset_t& handledSignals();
// The signals a child gets back at their default action: those the installer
// changed. Ignored-at-start signals are not among them.
const sigset_t& childDefaultSignals();
// The signal mask the installer started with; children start with it too.
const sigset_t& childSignalMask();

// Monotonic clock in milliseconds (async-signal-safe).
std::int64_t monotonicMs();

// While the password is read with echo off: a stop (SIGTSTP, SIGTTIN,
// SIGTTOU) first puts the terminal back and then stops the process with the
// default action; on continuing, echo is switched off again when the process
// is in the terminal's foreground. Stop signals ignored at start stay ignored.
void catchJobControl();
void releaseJobControl();
