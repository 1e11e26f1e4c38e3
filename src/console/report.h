// Console line forms, step headings, the run's results and the installation report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct stepResult {
  std::string name;
  bool passed = false;
  std::string detail;
};

void ok(std::string_view msg);
void warn(std::string_view msg);
void fail(std::string_view msg);
void header(std::string_view msg);
void step(int n, int total, std::string_view msg);

void addResult(std::string name, bool passed, std::string detail);
const std::vector<stepResult>& results();
// Starts a fresh list (tests).
void clearResults();

void printSummary(std::string_view rdID);
namespace console {
// Waits for ENTER (or the end of input) on the shared line reader. Namespaced:
// POSIX already has a global pause().
void pause();
}  // namespace console
