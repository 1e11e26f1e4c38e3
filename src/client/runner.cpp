#include "client/runner.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/interrupt.h"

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

// Finds the program on PATH. The first match decides; a match through a
// relative entry ("" or ".") is refused rather than run from the working directory.
lookup findOnPath(const std::string& name) {
  const std::string quoted = "exec: \"" + name + "\": ";
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, {}};
    return {{}, quoted + "executable file not found in $PATH"};
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view rest = pathEnv != nullptr ? pathEnv : "";
  bool more = pathEnv != nullptr && *pathEnv != '\0';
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
    if (isExecutableFile(candidate)) {
      if (dir[0] != '/') return {{}, quoted + "cannot run executable found relative to current directory"};
      return {candidate, {}};
    }
  }
  return {{}, quoted + "executable file not found in $PATH"};
}

std::string lowerFirst(const char* text) {
  std::string s = text;
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string signalText(int status) {
  int signo = WTERMSIG(status);
  std::string name;
  switch (signo) {
    case SIGKILL: name = "killed"; break;
    case SIGTERM: name = "terminated"; break;
    case SIGINT: name = "interrupt"; break;
    case SIGHUP: name = "hangup"; break;
    case SIGABRT: name = "aborted"; break;
    case SIGSEGV: name = "segmentation fault"; break;
    case SIGQUIT: name = "quit"; break;
    case SIGPIPE: name = "broken pipe"; break;
    case SIGBUS: name = "bus error"; break;
    case SIGFPE: name = "floating point exception"; break;
    case SIGILL: name = "illegal instruction"; break;
    case SIGTRAP: name = "trace/breakpoint trap"; break;
    case SIGALRM: name = "alarm clock"; break;
    case SIGUSR1: name = "user defined signal 1"; break;
    case SIGUSR2: name = "user defined signal 2"; break;
    case SIGSYS: name = "bad system call"; break;
    case SIGXCPU: name = "CPU time limit exceeded"; break;
    case SIGXFSZ: name = "file size limit exceeded"; break;
    default: name = "signal " + std::to_string(signo); break;
  }
  std::string text = "signal: " + name;
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits for the child, reading its output pipe (if any) meanwhile. The exit
// is watched through a pidfd, so the run learns of it at once; kernels without
// pidfds fall back to checking every 20 ms. When the child is gone, output
// still in the pipe is taken; a grandchild that keeps the pipe open does not
// hold the run.
int waitChild(pid_t pid, int readFd, std::string& output, int timeoutSeconds, bool& timedOut) {
  const double deadline = timeoutSeconds > 0 ? now() + timeoutSeconds : 0;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    int waitMs = pidFd >= 0 ? -1 : 20;
    if (timeoutSeconds > 0) {
      double left = deadline - now();
      if (left <= 0) {
        kill(pid, SIGKILL);
        timedOut = true;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      int leftMs = static_cast<int>(left * 1000) + 1;
      waitMs = waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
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
  return status;
}

}  // namespace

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
    result.errorText = "pipe: " + lowerFirst(std::strerror(errno));
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (mode) {
    case outputMode::captureStdout:
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case outputMode::captureCombined:
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
      break;
    case outputMode::discard:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case outputMode::passThrough:
      break;
  }

  // The child starts with default signal handling and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, signo);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Signals wait until the child's pid is known to the interrupt handler.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signo);
  sigprocmask(SIG_BLOCK, &block, &previous);
  pid_t pid = 0;
  int spawnError = posix_spawn(&pid, found.path.c_str(), &actions, &attr, argv.data(), environ);
  if (spawnError == 0) interruptGuard.child = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (capture) close(pipeFds[1]);

  if (spawnError != 0) {
    if (capture) close(pipeFds[0]);
    result.errorText = "fork/exec " + found.path + ": " + lowerFirst(std::strerror(spawnError));
    return result;
  }

  bool timedOut = false;
  int status = waitChild(pid, capture ? pipeFds[0] : -1, result.output, timeoutSeconds, timedOut);
  interruptGuard.child = 0;

  if (timedOut) {
    result.errorText = "signal: killed (no answer after " + std::to_string(timeoutSeconds) + " s)";
  } else if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    result.succeeded = code == 0;
    if (code != 0) result.errorText = "exit status " + std::to_string(code);
  } else if (WIFSIGNALED(status)) {
    result.errorText = signalText(status);
  }
  return result;
}

commandResult (*runCommand)(const std::vector<std::string>& args, outputMode mode, int timeoutSeconds) = runCommandReal;
