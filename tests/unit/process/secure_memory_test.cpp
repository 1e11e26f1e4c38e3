#include "process/secure_memory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cstdlib>
#include <string>


namespace {

constexpr char marker[] = "left-behind-7c1e9";

// Leaves the marker in this call's (soon dead) stack frame.
[[gnu::noinline]] void leaveOnStack() {
  char frame[512];
  memcpy(frame + 200, marker, sizeof marker);
  asm volatile("" : : "r"(frame) : "memory");
}

// Looks for the marker in the dead stack below the caller (never written here).
[[gnu::noinline]] bool markerOnStack() {
  volatile char area[64 * 1024];
  std::string seen(sizeof area, '\0');
  for (std::size_t i = 0; i < sizeof area; ++i) seen[i] = area[i];
  return seen.find(marker) != std::string::npos;
}

TEST(secureMemoryTest, ScrubStackClearsDeadFrames) {
  leaveOnStack();
  if (!markerOnStack()) GTEST_SKIP() << "this build keeps dead frames elsewhere (sanitizer fake stack)";
  leaveOnStack();
  scrubStack();
  EXPECT_FALSE(markerOnStack());
}

TEST(secureMemoryTest, WipingReallocBehavesLikeRealloc) {
  auto* block = static_cast<char*>(wipingRealloc(nullptr, 8));
  ASSERT_NE(block, nullptr);
  memcpy(block, "1234567", 8);
  block = static_cast<char*>(wipingRealloc(block, 4));  // fits: same contents
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 4), "1234");
  block = static_cast<char*>(wipingRealloc(block, 1 << 20));  // moves, contents kept
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 7), "1234567");
  EXPECT_EQ(wipingRealloc(block, 0), nullptr);  // freed
  char* copy = wipingStrdup("copied");
  EXPECT_STREQ(copy, "copied");
  wipingFree(copy);
  wipingFree(nullptr);
}

}  // namespace
