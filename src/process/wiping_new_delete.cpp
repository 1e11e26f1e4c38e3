// Every C++ allocation of the process is zeroed when it is released, so no
// freed string, vector or parse tree keeps a password, code or token.
//
// This file is compiled into each executable directly (never through a
// static library, whose unreferenced members the linker drops). The
// allocating forms are replaced as well, with malloc, so that allocation and
// release always match, under AddressSanitizer too.

#include <cstdlib>
#include <new>

#include "process/secure_memory.h"

namespace {

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (size == 0) size = 1;
  for (;;) {
    void* block = nullptr;
    if (posix_memalign(&block, align, size) == 0) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <typename Allocate>
void* withoutThrowing(Allocate allocateBlock) noexcept {
  try {
    return allocateBlock();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return withoutThrowing([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return withoutThrowing([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return withoutThrowing([&] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return withoutThrowing([&] { return allocateAligned(size, alignment); });
}

void operator delete(void* block) noexcept { wipingFree(block); }
void operator delete[](void* block) noexcept { wipingFree(block); }
void operator delete(void* block, std::size_t) noexcept { wipingFree(block); }
void operator delete[](void* block, std::size_t) noexcept { wipingFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { wipingFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { wipingFree(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { wipingFree(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { wipingFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { wipingFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { wipingFree(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { wipingFree(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { wipingFree(block); }
