// Writes the package assembled into this program (the same .incbin section
// the installer carries) with the installer's writer, and prints one JSON line:
// the writer's wall and CPU time and the process's peak RSS.
//
//   zav_bench_package PATH      (PATH is replaced, and left for the caller to remove)
#include <cstdio>
#include <string>

#include "client/package.h"
#include "measure.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zav_bench_package PATH\n");
    return 2;
  }
  const long startKb = peakRssKb();
  const long long cpu0 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
  const long long wall0 = clockNs(CLOCK_MONOTONIC);
  std::string error = writePackageFile(argv[1], debBytes());
  const long long wall1 = clockNs(CLOCK_MONOTONIC);
  const long long cpu1 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
  if (!error.empty()) {
    std::fprintf(stderr, "zav_bench_package: %s\n", error.c_str());
    return 1;
  }
  std::printf("{\"bytes\":%zu,\"wall_ns\":%lld,\"cpu_ns\":%lld,\"start_rss_kb\":%ld,\"peak_rss_kb\":%ld}\n",
              debBytes().size(), wall1 - wall0, cpu1 - cpu0, startKb, peakRssKb());
  return 0;
}
