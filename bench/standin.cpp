// apt, systemctl, loginctl and rustdesk for timing a complete run: each answers a clean
// run's call at once (chosen by the name it was started under) and, when
// BENCH_CHILD_LOG is set, appends one line "name first-argument start_ns end_ns
// cpu_ns": CLOCK_MONOTONIC on entering main and on leaving, and the process's
// CPU time. (The first argument is never a secret: the password comes second.)
// Under any other name it exits 0 at once and logs nothing (a start-up floor).
// `rustdesk --option K V` keeps V beside that log (BENCH_CHILD_LOG.option.K),
// so that the installer's read-back `--option K` finds it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <string_view>

namespace {

long long clockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void say(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string optionFile(std::string_view key) {
  const char* log = std::getenv("BENCH_CHILD_LOG");
  if (log == nullptr || key.find('/') != std::string_view::npos) return {};
  return std::string(log) + ".option." + std::string(key);
}

void keepOption(std::string_view key, std::string_view value) {
  std::string path = optionFile(key);
  if (path.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A short or failed write shows as a value that does not read back.
  [[maybe_unused]] ssize_t written = write(fd, value.data(), value.size());
  close(fd);
}

void sayOption(std::string_view key) {
  std::string path = optionFile(key);
  char buf[4096];
  ssize_t n = 0;
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    n = read(fd, buf, sizeof buf);
    close(fd);
  }
  say(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
  say("\n");
}

// Exit status of the call; what a clean run expects.
int answer(std::string_view name, int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (name == "apt") {
    say("Reading package lists...\nBuilding dependency tree...\nSetting up rustdesk (1.2.3) ...\n");
    return 0;
  }
  if (name == "systemctl") {
    if (first == "is-active") say("active\n");
    return 0;
  }
  if (name == "loginctl") {
    // seat0 shows a desktop session: nothing to warn about.
    if (first == "show-seat") say("ActiveSession=2\n");
    if (first == "show-session") say("Type=x11\nClass=user\n");
    return 0;
  }
  if (name == "rustdesk") {
    if (first == "--option" && argc == 4) keepOption(argv[2], argv[3]);
    if (first == "--option" && argc == 3) sayOption(argv[2]);
    if (first == "--option") return 0;
    if (first == "--password") {
      say("Done!\n");
      return 0;
    }
    if (first == "--get-id") {
      say("123456789\n");
      return 0;
    }
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long long start = clockNs(CLOCK_MONOTONIC);
  std::string_view name = argc > 0 ? argv[0] : "";
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name != "apt" && name != "systemctl" && name != "loginctl" && name != "rustdesk") return 0;

  int status = answer(name, argc, argv);

  const char* logPath = std::getenv("BENCH_CHILD_LOG");
  if (logPath != nullptr) {
    const long long end = clockNs(CLOCK_MONOTONIC);
    const long long cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    std::string_view first = argc > 1 ? argv[1] : "-";
    if (first.empty() || first.size() > 40 || first.find_first_of(" \n") != std::string_view::npos) first = "-";
    char line[200];
    int len = std::snprintf(line, sizeof line, "%.*s %.*s %lld %lld %lld\n", static_cast<int>(name.size()),
                            name.data(), static_cast<int>(first.size()), first.data(), start, end, cpu);
    int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, line, static_cast<std::size_t>(len)) != len) status = 98;
      close(fd);
    }
  }
  return status;
}
