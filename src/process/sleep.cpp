/*
 * Supplies the real sleep and clock behind the replaceable pointers.
 */
#include "process/sleep.h"

#include <cerrno>
#include <ctime>

#include "process/interrupt.h"

void sleepSecondsReal(int seconds) {
  timespec left{seconds, 0};
  // An interrupted nanosleep leaves the remaining time in left for the retry.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void (*sleepSeconds)(int seconds) = sleepSecondsReal;
std::int64_t (*clockMs)() = monotonicMs;
