#include "process/interrupt.h"

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

#include "process/child_wait.h"
#include "process/signal_mask.h"

interruptGuardState interruptGuard;

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t handled;        // signals whose handler ends the run
sigset_t childDefaults;  // signals a child gets back at their default action
sigset_t startMask;      // the mask the installer started with

struct savedDispositions {
  bool caught[NSIG] = {};
  struct sigaction previous[NSIG] = {};
};
savedDispositions jobControl;

bool ignoredNow(int signo) {
  struct sigaction current {};
  return sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signals that must wait while a handler runs or while state is changed.
sigset_t everyCaughtSignal() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : endingSignals) sigaddset(&set, signo);
  for (int signo : stopSignals) sigaddset(&set, signo);
  sigaddset(&set, SIGCONT);
  return set;
}

// Only async-signal-safe calls in here.
void onSignal(int signo) {
  const pid_t child = interruptGuard.child;
  if (child > 0) reapChild(child, interruptGuard.childDeadlineMs, nullptr, nullptr);
  if (interruptGuard.echoOff) {
    tcsetattr(interruptGuard.terminalFd, TCSANOW, &interruptGuard.savedTerminal);
  }
  if (interruptGuard.packageWritten && interruptGuard.packagePath != nullptr) {
    unlink(interruptGuard.packagePath);
  }
  static const char newline = '\n';
  ssize_t ignored = write(STDOUT_FILENO, &newline, 1);
  (void)ignored;
  _exit(128 + signo);
}

// A process in the background must leave the terminal to the foreground job.
// A terminal that is not the controlling one has no foreground to respect.
bool inForeground() {
  const pid_t foreground = tcgetpgrp(interruptGuard.terminalFd);
  return foreground < 0 || foreground == getpgrp();
}

void hideTyping() {
  termios hidden = interruptGuard.savedTerminal;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(interruptGuard.terminalFd, TCSANOW, &hidden);
}

// A stop at the hidden prompt: give the terminal back as it was, stop with the
// default action, and hide the typing again once continued.
void onStop(int signo) {
  const int savedErrno = errno;
  const bool hidden = interruptGuard.echoOff != 0;
  if (hidden && inForeground()) {
    tcsetattr(interruptGuard.terminalFd, TCSANOW, &interruptGuard.savedTerminal);
  }
  struct sigaction byDefault {};
  struct sigaction mine {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signo, &byDefault, &mine);
  kill(getpid(), signo);  // held back until the mask below lets it through
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  {
    const scopedSignalMask letThrough(SIG_UNBLOCK, only);  // the process stops here
  }
  sigaction(signo, &mine, nullptr);
  if (hidden && interruptGuard.echoOff && inForeground()) hideTyping();
  errno = savedErrno;
}

// Continued (after any stop, SIGSTOP included): the shell may have switched
// echo back on.
void onContinue(int) {
  const int savedErrno = errno;
  if (interruptGuard.echoOff && inForeground()) hideTyping();
  errno = savedErrno;
}

void catchSignal(int signo, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = everyCaughtSignal();
  // A continue must reach the handler while a stop handler waits for it.
  if (handler == onStop) sigdelset(&action.sa_mask, SIGCONT);
  sigaction(signo, &action, &jobControl.previous[signo]);
  jobControl.caught[signo] = true;
}

}  // namespace

std::int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void installInterruptHandlers() {
  // A parent that ignores SIGCHLD would make the kernel reap every child, and
  // no command's exit status could be known.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGCHLD, &byDefault, nullptr);

  sigprocmask(SIG_SETMASK, nullptr, &startMask);
  sigemptyset(&handled);
  sigemptyset(&childDefaults);
  for (int signo : endingSignals) {
    if (ignoredNow(signo)) continue;  // nohup and the like: stays ignored
    sigaddset(&handled, signo);
    sigaddset(&childDefaults, signo);
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = everyCaughtSignal();
  for (int signo : endingSignals) {
    if (sigismember(&handled, signo)) sigaction(signo, &action, nullptr);
  }
  // A closed console must not kill the run half-way; writes just fail.
  if (!ignoredNow(SIGPIPE)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaddset(&childDefaults, SIGPIPE);
  }
}

const sigset_t& handledSignals() { return handled; }
const sigset_t& childDefaultSignals() { return childDefaults; }
const sigset_t& childSignalMask() { return startMask; }

void catchJobControl() {
  for (int signo : stopSignals) {
    if (!ignoredNow(signo)) catchSignal(signo, onStop, SA_RESTART);
  }
  if (!ignoredNow(SIGCONT)) catchSignal(SIGCONT, onContinue, SA_RESTART);
}

void releaseJobControl() {
  for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    if (!jobControl.caught[signo]) continue;
    sigaction(signo, &jobControl.previous[signo], nullptr);
    jobControl.caught[signo] = false;
  }
}
