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

#include "process/child_wait.h"
#include "process/interrupt.h"
#include "process/owned_fd.h"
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

// The child's start-up settings, its standard streams and its signals;
// released on every path.
struct spawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actionsMade = false;
  bool attributesMade = false;

  spawnSettings() = default;
  spawnSettings(const spawnSettings&) = delete;
  spawnSettings& operator=(const spawnSettings&) = delete;
  ~spawnSettings() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attributesMade) posix_spawnattr_destroy(&attributes);
  }
};

// The first failure's errno, 0 when every setting is made. A redirect that
// could not be set up would leave the child the installer's own streams (the
// terminal as its input): the child is then not started.
int prepare(spawnSettings& settings, outputMode mode, int pipeWrite) {
  int error = posix_spawn_file_actions_init(&settings.actions);
  settings.actionsMade = error == 0;
  if (error == 0) {
    error = posix_spawnattr_init(&settings.attributes);
    settings.attributesMade = error == 0;
  }
  if (error == 0) error = addRedirects(settings.actions, mode, pipeWrite);
  if (error == 0) error = setSignals(settings.attributes);
  return error;
}

// A started command: its pid until it is reaped, a pidfd that tells of its
// end at once (none on kernels without pidfds) and the read end of its output
// pipe (none when nothing is captured). A child nobody waited for is killed
// and reaped when its owner goes.
struct childProcess {
  pid_t pid = 0;  // 0 when there is no child to reap
  ownedFd pidFd;
  ownedFd output;

  childProcess() = default;
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

// Starts the program with the streams of mode. Signals wait until the
// child's pid and deadline are known to the interrupt handler, which then
// waits for it within that limit. Returns the errno that kept it from
// starting, 0 when it runs.
int startChild(const std::string& path, const std::vector<std::string>& args, outputMode mode, int pipeWrite,
               std::int64_t deadlineMs, childProcess& child) {
  spawnSettings settings;
  int error = prepare(settings, mode, pipeWrite);
  if (error != 0) return error;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const scopedSignalMask held(SIG_BLOCK, handledSignals());
  pid_t pid = 0;
  error = posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  if (error != 0) return error;
  interruptGuard.childDeadlineMs = deadlineMs;
  interruptGuard.child = pid;
  child.pid = pid;
  // Close-on-exec from the start, as every pidfd.
  child.pidFd = ownedFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return 0;
}

// What the wait watches between its looks at the child.
struct outputWatch {
  const childProcess& child;
  std::string& output;
  bool pipeOpen;
};

// Waits at most ms (-1: no limit) for output or the child's end, and takes
// the output that came. Without a pidfd the child is looked at every
// childLookIntervalMs.
void watchChild(void* context, int ms) {
  outputWatch& watch = *static_cast<outputWatch*>(context);
  const childProcess& child = watch.child;
  if (!child.pidFd.valid() && (ms < 0 || ms > childLookIntervalMs)) ms = childLookIntervalMs;
  pollfd fds[2];
  nfds_t count = 0;
  if (child.pidFd.valid()) fds[count++] = {child.pidFd.fd, POLLIN, 0};
  const nfds_t pipeSlot = count;
  if (watch.pipeOpen) fds[count++] = {child.output.fd, POLLIN, 0};
  if (poll(fds, count, ms) <= 0 || !watch.pipeOpen) return;
  if ((fds[pipeSlot].revents & (POLLIN | POLLHUP)) == 0) return;
  char buf[8192];
  const ssize_t n = read(child.output.fd, buf, sizeof buf);
  if (n > 0) {
    watch.output.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0) {
    // Every writer is gone: only the exit is left to wait for.
    watch.pipeOpen = false;
  }
}

// Waits for the child within its deadline (monotonicMs, 0 for none), taking
// its output meanwhile. When the child is gone, output still in the pipe is
// taken; a grandchild that keeps the pipe open does not hold the run.
childEnd waitChild(childProcess& child, std::int64_t deadlineMs, std::string& output) {
  outputWatch watch{child, output, child.output.valid()};
  const childEnd end = reapChild(child.pid, deadlineMs, watchChild, &watch);
  child.pid = 0;  // reaped, or not ours to reap any more
  if (watch.pipeOpen) {
    const int fd = child.output.fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[8192];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  }
  return end;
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

  childProcess child;
  ownedFd pipeWrite;
  if (mode == outputMode::captureStdout || mode == outputMode::captureCombined) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
      result.errorText = "pipe: " + errnoText(errno);
      return result;
    }
    child.output = ownedFd(fds[0]);
    pipeWrite = ownedFd(fds[1]);
  }
  const std::int64_t deadlineMs = timeoutSeconds > 0 ? monotonicMs() + std::int64_t{timeoutSeconds} * 1000 : 0;
  const int startError = startChild(found.path, args, mode, pipeWrite.fd, deadlineMs, child);
  // The child has its own copy: the pipe ends when it and what it started are done with it.
  pipeWrite.reset();
  if (startError != 0) {
    result.errorText = "fork/exec " + found.path + ": " + errnoText(startError);
    return result;
  }

  const childEnd end = waitChild(child, deadlineMs, result.output);
  interruptGuard.child = 0;
  interruptGuard.childDeadlineMs = 0;

  const int status = end.status;
  if (end.killed) {
    result.errorText = "signal: killed (no answer after " + std::to_string(timeoutSeconds) + " s)";
  } else if (end.error != 0) {
    // The status is unknown (for instance the kernel reaped the child): never a success.
    result.errorText = "wait: " + errnoText(end.error);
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
