// Runs outside commands: no shell, program found on PATH, empty standard input.
#pragma once

#include <string>
#include <vector>

enum class outputMode {
  captureStdout,    // standard output captured, standard error captured and dropped
  captureCombined,  // both streams captured together, in the order written
  passThrough,      // both streams go to the installer's own
  discard,          // both streams dropped
};

struct commandResult {
  std::string output;  // captured text (per mode)
  // Empty when the command started and ended with exit status 0; otherwise
  // "exit status N", "signal: ...", "exec: ...", "fork/exec ...", "wait: ...".
  std::string errorText;

  bool succeeded() const { return errorText.empty(); }
};

// True when the program would be found on PATH (through an absolute entry)
// as an executable file.
bool programOnPath(const std::string& name);

// The limit of every outside command but apt (systemctl, rustdesk,
// dpkg-query, loginctl), which a slow mirror or a large set of dependencies
// may keep busy for long.
inline constexpr int commandTimeoutSeconds = 60;

// timeoutSeconds 0 means wait without limit; a command still running after
// the limit is killed and fails.
commandResult runCommandReal(const std::vector<std::string>& args, outputMode mode, int timeoutSeconds);
extern commandResult (*runCommand)(const std::vector<std::string>& args, outputMode mode, int timeoutSeconds);

// The error text of a command ended by a signal, from its wait status:
// "signal: " and the C library's description in lower case ("killed",
// "profiling timer expired"), with " (core dumped)" when the system says so.
std::string commandSignalText(int waitStatus);
