#include "client/runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/interrupt.h"
#include "process/signal_mask.h"
#include "process/text.h"

extern char** environ;

namespace {

struct lookup {
  std::string path;
  std::string error;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Finds the program on PATH. Relative entries ("", "." or any other not
// starting with "/") are skipped: a program there would run from whatever the
// working directory is. Found only through them, it is refused by name.
lookup findOnPath(const std::string& name) {
  const std::string quoted = "exec: \"" + name + "\": ";
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, {}};
    return {{}, quoted + "executable file not found in $PATH"};
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view rest = pathEnv != nullptr ? pathEnv : "";
  bool more = pathEnv != nullptr && *pathEnv != '\0';
  bool foundRelative = false;
  while (more) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (colon == std::string_view::npos) {
      more = false;
    } else {
      rest.remove_prefix(colon + 1);
    }
    // An empty entry means the working directory.
    std::string_view dir = entry.empty() ? std::string_view(".") : entry;
    std::string candidate(dir);
    candidate.push_back('/');
    candidate.append(name);
    if (!isExecutableFile(candidate)) continue;
    if (dir[0] == '/') return {candidate, {}};
    foundRelative = true;
  }
  if (foundRelative) return {{}, quoted + "cannot run executable found relative to current directory"};
  return {{}, quoted + "executable file not found in $PATH"};
}

// Waits for the child, reading its output pipe (if any) meanwhile. The exit
// is watched through a pidfd, so the run learns of it at once; kernels without
// pidfds fall back to checking every 20 ms. When the child is gone, output
// still in the pipe is taken; a grandchild that keeps the pipe open does not
// hold the run. deadlineMs: when the child is killed (monotonicMs), 0 for
// never. Returns the wait's errno (0 when the status was collected).
int waitChild(pid_t pid, int readFd, std::string& output, std::int64_t deadlineMs, int& status, bool& timedOut) {
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int waitError = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      waitError = errno;
      break;
    }
    int waitMs = pidFd >= 0 ? -1 : 20;
    if (deadlineMs > 0) {
      const std::int64_t leftMs = deadlineMs - monotonicMs();
      if (leftMs <= 0) {
        kill(pid, SIGKILL);
        timedOut = true;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      const int pollMs = static_cast<int>(leftMs);
      waitMs = waitMs < 0 ? pollMs : std::min(waitMs, pollMs);
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    const nfds_t pipeSlot = count;
    if (readFd >= 0) fds[count++] = {readFd, POLLIN, 0};
    if (count == 0) {
      usleep(20000);
      continue;
    }
    if (poll(fds, count, waitMs) <= 0) continue;
    if (readFd >= 0 && (fds[pipeSlot].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[8192];
      ssize_t n = read(readFd, buf, sizeof buf);
      if (n > 0) {
        output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        // Pipe closed: nothing more to read, just wait for the exit.
        close(readFd);
        readFd = -1;
      }
    }
  }
  if (pidFd >= 0) close(pidFd);
  if (readFd >= 0) {
    fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    char buf[8192];
    ssize_t n = 0;
    while ((n = read(readFd, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    close(readFd);
  }
  return waitError;
}

// The child's standard streams; the first failure's errno, 0 when all are set.
int addRedirects(posix_spawn_file_actions_t& actions, outputMode mode, int pipeWrite) {
  int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (mode) {
    case outputMode::captureStdout:
      if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDOUT_FILENO);
      if (error == 0) error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case outputMode::captureCombined:
      if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDOUT_FILENO);
      if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDERR_FILENO);
      break;
    case outputMode::discard:
      if (error == 0) error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      if (error == 0) error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case outputMode::passThrough:
      break;
  }
  return error;
}

// Signals as the installer found them: default for those it changed, the
// start-up mask, ignored ones left ignored (nohup keeps working for apt).
int setSignals(posix_spawnattr_t& attr) {
  int error = posix_spawnattr_setsigdefault(&attr, &childDefaultSignals());
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &childSignalMask());
  if (error == 0) error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return error;
}

}  // namespace

bool programOnPath(const std::string& name) { return findOnPath(name).error.empty(); }

commandResult runCommandReal(const std::vector<std::string>& args, outputMode mode, int timeoutSeconds) {
  commandResult result;
  if (args.empty()) {
    result.errorText = "exec: no command";
    return result;
  }
  lookup found = findOnPath(args[0]);
  if (!found.error.empty()) {
    result.errorText = found.error;
    return result;
  }

  int pipeFds[2] = {-1, -1};
  bool capture = mode == outputMode::captureStdout || mode == outputMode::captureCombined;
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.errorText = "pipe: " + errnoText(errno);
    return result;
  }

  auto closePipe = [&] {
    if (!capture) return;
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
  };
  auto cannotStart = [&](int error) {
    closePipe();
    result.errorText = "fork/exec " + found.path + ": " + errnoText(error);
    return result;
  };
  posix_spawn_file_actions_t actions;
  int setupError = posix_spawn_file_actions_init(&actions);
  if (setupError != 0) return cannotStart(setupError);
  posix_spawnattr_t attr;
  setupError = posix_spawnattr_init(&attr);
  if (setupError != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return cannotStart(setupError);
  }
  // A redirect that could not be set up would leave the child the
  // installer's own streams (the terminal as its input): it is not started.
  setupError = addRedirects(actions, mode, pipeFds[1]);
  if (setupError == 0) setupError = setSignals(attr);
  if (setupError != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return cannotStart(setupError);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Signals wait until the child's pid and time limit are known to the
  // interrupt handler, which then waits for it within that limit.
  pid_t pid = 0;
  const std::int64_t deadlineMs = timeoutSeconds > 0 ? monotonicMs() + std::int64_t{timeoutSeconds} * 1000 : 0;
  int spawnError = 0;
  {
    const scopedSignalMask held(SIG_BLOCK, handledSignals());
    spawnError = posix_spawn(&pid, found.path.c_str(), &actions, &attr, argv.data(), environ);
    if (spawnError == 0) {
      interruptGuard.childDeadlineMs = deadlineMs;
      interruptGuard.child = pid;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (capture) {
    close(pipeFds[1]);
    pipeFds[1] = -1;
  }
  if (spawnError != 0) return cannotStart(spawnError);

  bool timedOut = false;
  int status = 0;
  int waitError = waitChild(pid, capture ? pipeFds[0] : -1, result.output, deadlineMs, status, timedOut);
  interruptGuard.child = 0;
  interruptGuard.childDeadlineMs = 0;

  if (timedOut) {
    result.errorText = "signal: killed (no answer after " + std::to_string(timeoutSeconds) + " s)";
  } else if (waitError != 0) {
    // The status is unknown (for instance the kernel reaped the child): never a success.
    result.errorText = "wait: " + errnoText(waitError);
  } else if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code != 0) result.errorText = "exit status " + std::to_string(code);
  } else if (WIFSIGNALED(status)) {
    result.errorText = commandSignalText(status);
  } else {
    result.errorText = "wait: unexpected status " + std::to_string(status);
  }
  return result;
}

std::string commandSignalText(int waitStatus) {
  const int signo = WTERMSIG(waitStatus);
  // The C library's own table; its texts are English whatever the locale,
  // since no locale is ever set.
  const char* description = sigdescr_np(signo);
  std::string name = description != nullptr ? description : strsignal(signo);
  // Lower case as the other error texts, except for an abbreviation such as
  // "CPU" or "I/O" at the start.
  const std::size_t firstWordEnd = std::min(name.find(' '), name.size());
  bool abbreviation = false;
  for (std::size_t i = 1; i < firstWordEnd; ++i) abbreviation = abbreviation || (name[i] >= 'A' && name[i] <= 'Z');
  std::string text = "signal: " + (abbreviation ? name : lowerFirst(name));
  if (WCOREDUMP(waitStatus)) text += " (core dumped)";
  return text;
}

commandResult (*runCommand)(const std::vector<std::string>& args, outputMode mode, int timeoutSeconds) = runCommandReal;
