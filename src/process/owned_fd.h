// A file descriptor with one owner: closed when the owner goes, on every path.
#pragma once

#include <unistd.h>

#include <utility>

struct ownedFd {
  int fd = -1;

  ownedFd() = default;
  explicit ownedFd(int descriptor) : fd(descriptor) {}
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  ownedFd(ownedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ownedFd& operator=(ownedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~ownedFd() { reset(); }

  bool valid() const { return fd >= 0; }
  // Closes now; close's own errors leave nothing to do for a descriptor that is read or written no more.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes now and returns close's result (errno set when it failed), for a
  // descriptor whose close can report an error worth telling.
  int close() { return ::close(std::exchange(fd, -1)); }
};
