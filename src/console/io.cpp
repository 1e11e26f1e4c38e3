#include "console/io.h"

#include <cerrno>
#include <unistd.h>

std::string* outputCapture = nullptr;

void writeOut(std::string_view text) {
  if (outputCapture != nullptr) {
    outputCapture->append(text);
    return;
  }
  // Straight to the file descriptor: a prompt must be visible before the read
  // that follows it, and progress dots while the run waits.
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody to tell: the console is the report
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
