// Runs a program a number of times and prints, per run, one JSON line with its
// wall time (fork to reaped, with both CLOCK_MONOTONIC readings), CPU time and
// peak RSS as wait4 reports them.
//
//   zav_bench_spawn [--uid N] [--stdin FILE] [--stdout FILE] [--repeat N] -- /abs/program [args...]
//
// wait4's figures cover the program and every descendant it waited for
// (the kernel adds children's times into the parent's; ru_maxrss is the
// largest of them).
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long microseconds(const timeval& tv) {
  return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

int usage() {
  std::fprintf(stderr,
               "usage: zav_bench_spawn [--uid N] [--stdin FILE] [--stdout FILE] [--repeat N] -- /abs/program "
               "[args...]\n");
  return 2;
}

// One run; false when the program could not be started.
bool runOnce(char** argv, const char* stdinPath, const char* stdoutPath, long uid) {
  int in = open(stdinPath, O_RDONLY | O_CLOEXEC);
  int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("zav_bench_spawn: open");
    return false;
  }
  long long start = nowNs();
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    if (uid >= 0) {
      gid_t gid = static_cast<gid_t>(uid);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(uid)) != 0) _exit(126);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t done = pid > 0 ? wait4(pid, &status, 0, &usage) : -1;
  long long end = nowNs();
  close(in);
  close(out);
  if (done != pid) {
    std::perror("zav_bench_spawn: fork/wait4");
    return false;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf(
      "{\"start_ns\":%lld,\"end_ns\":%lld,\"wall_ns\":%lld,\"user_us\":%lld,\"sys_us\":%lld,\"maxrss_kb\":%ld,"
      "\"status\":%d}\n",
      start, end, end - start, microseconds(usage.ru_utime), microseconds(usage.ru_stime), usage.ru_maxrss, code);
  std::fflush(stdout);
  return code != 127 && code != 126;
}

}  // namespace

int main(int argc, char** argv) {
  const char* stdinPath = "/dev/null";
  const char* stdoutPath = "/dev/null";
  long uid = -1;
  long repeat = 1;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--uid") {
      uid = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--stdin") {
      stdinPath = argv[++i];
    } else if (arg == "--stdout") {
      stdoutPath = argv[++i];
    } else if (arg == "--repeat") {
      repeat = std::strtol(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (i >= argc || argv[i][0] != '/' || repeat < 1) return usage();
  for (long n = 0; n < repeat; ++n) {
    if (!runOnce(argv + i, stdinPath, stdoutPath, uid)) return 1;
  }
  return 0;
}
