// Clocks and peak memory for the bench programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

inline long long clockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Peak resident size of this program's own memory (VmHWM), in KiB. Not
// getrusage: its ru_maxrss keeps the peak of the process image that exec
// replaced, i.e. of whoever started this program.
inline long peakRssKb() {
  long kb = -1;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) {
        kb = std::strtol(line + 6, nullptr, 10);
        break;
      }
    }
    std::fclose(f);
  }
  return kb;
}
