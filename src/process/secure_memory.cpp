#include "process/secure_memory.h"

#include <malloc.h>
#include <string.h>

#include <cstdlib>

void wipingFree(void* block) {
  if (block == nullptr) return;
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

void* wipingRealloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wipingFree(block);
    return nullptr;
  }
  const std::size_t held = malloc_usable_size(block);
  if (size <= held) return block;
  void* grown = std::malloc(size);
  if (grown == nullptr) return nullptr;  // the old block stays valid, as with realloc
  memcpy(grown, block, held);
  wipingFree(block);
  return grown;
}

char* wipingStrdup(const char* text) {
  const std::size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

void wipe(std::string& secret) {
  // The whole capacity: bytes past the end may still hold a longer text the
  // string held before.
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

[[gnu::noinline]] void scrubStack() {
  // Deeper than the deepest call chain of a sign-in (TLS handshake and JSON
  // parsing included), far from the 8 MiB a main thread gets.
  constexpr std::size_t depth = 512 * 1024;
  char area[depth];
  explicit_bzero(area, sizeof area);
  // The zeroed area counts as used, so none of the writes can be dropped.
  asm volatile("" : : "r"(area) : "memory");
}
