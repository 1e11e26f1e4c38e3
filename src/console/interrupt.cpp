/*
 * Sets the signal handlers that tidy up when the run is cut short. The handler knows what to undo
 * only from interruptGuard, so that state must be kept current while the run goes on.
 */
#include "console/interrupt.h"

#include <cerrno>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

interruptGuardState interruptGuard;

namespace {

// Only async-signal-safe calls in here.
void onSignal(int signo) {
  pid_t child = interruptGuard.child;
  if (child > 0) {
    int status = 0;
    // A wait broken off by a signal is taken up again; another error, such as no such child, ends
    // the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (interruptGuard.echoOff) {
    tcsetattr(interruptGuard.terminalFd, TCSANOW, &interruptGuard.savedTerminal);
  }
  if (interruptGuard.packageWritten && interruptGuard.packagePath != nullptr) {
    unlink(interruptGuard.packagePath);
  }
  static const char newline = '\n';
  ssize_t ignored = write(STDOUT_FILENO, &newline, 1);
  (void)ignored;
  // _exit skips destructors and exit handlers, which must not run inside a signal handler. SIGINT
  // (2) gives status 130.
  _exit(128 + signo);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  // All three signals are held back while the handler runs, so a second Ctrl+C cannot break into
  // the cleanup.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
  // A closed console must not kill the run half-way; writes just fail.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}
