// Pauses of whole seconds; replaceable so that logic can be tested without waiting.
#pragma once

void sleepSecondsReal(int seconds);
extern void (*sleepSeconds)(int seconds);
