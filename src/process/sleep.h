// Pauses of whole seconds and the clock that measures waits; replaceable
// together, so that logic can be tested without waiting.
#pragma once

#include <cstdint>

void sleepSecondsReal(int seconds);
extern void (*sleepSeconds)(int seconds);

// Milliseconds of the monotonic clock.
extern std::int64_t (*clockMs)();
