#include "catalog/simd.h"

bool useSsse3 = [] {
#if defined(__x86_64__) || defined(__i386__)
  // Before main, the processor's features must be read first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}();
