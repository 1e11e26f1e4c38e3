// Which vector instructions the byte loops over large texts use.
#pragma once

// Whether the processor has SSSE3 (byte shuffles), found at start-up; the
// loops fall back to SSE2, which every amd64 processor has, without it.
// Tests turn it off to run the fallback.
extern bool useSsse3;
