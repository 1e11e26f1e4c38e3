#include "client/package.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/interrupt.h"
#include "process/owned_fd.h"
#include "process/signal_mask.h"
#include "process/text.h"

namespace {

std::string describe(const char* op, const char* path, int error) {
  return std::string(op) + " " + path + ": " + errnoText(error);
}

// Marks the file as ours to remove when the run ends.
void notePackageWritten(const char* path) {
  interruptGuard.packagePath = path;
  interruptGuard.packageWritten = 1;
}

}  // namespace

std::string writePackageFile(const char* path, std::span<const unsigned char> bytes) {
  struct stat st {};
  if (lstat(path, &st) == 0) {
    // Removing the entry itself never touches what a link points to.
    int removed = S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path);
    if (removed != 0) return describe("remove", path, errno);
  } else if (errno != ENOENT) {
    return describe("lstat", path, errno);
  }

  // A signal between creating the file and recording it would leave the file
  // behind: the handlers wait until this run knows the file is its own.
  ownedFd file;
  int openError = 0;
  {
    const scopedSignalMask held(SIG_BLOCK, handledSignals());
    file = ownedFd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    openError = errno;
    if (file.valid()) notePackageWritten(path);
  }
  if (!file.valid()) return describe("open", path, openError);

  const unsigned char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(file.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      removePackageFile();
      return describe("write", path, error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // A write the file system could not keep may only show when the file is closed.
  if (file.close() != 0) {
    int error = errno;
    removePackageFile();
    return describe("close", path, error);
  }
  return {};
}

void removePackageFile() {
  if (interruptGuard.packageWritten && interruptGuard.packagePath != nullptr) {
    unlink(interruptGuard.packagePath);
    interruptGuard.packageWritten = 0;
  }
}
