#include "console/input.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "process/secure_memory.h"
#include "process/text.h"

namespace {

// Reads more bytes into the buffer; false at end of input or on a read error.
bool fill(lineReader& reader) {
  if (reader.atEnd) return false;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(reader.fd, chunk, sizeof chunk);
    if (n > 0) {
      // Answers may be passwords: the chunk keeps no copy on the stack (an
      // outgrown buffer is wiped when released, like every block).
      reader.buffer.append(chunk, static_cast<std::size_t>(n));
      explicit_bzero(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    reader.atEnd = true;
    return false;
  }
}

// Answers may be passwords: no stale copy of a consumed line stays behind.
void dropFront(std::string& buffer, std::size_t count) {
  std::string rest(buffer, count);
  wipe(buffer);
  buffer.swap(rest);
}

}  // namespace

inputLine readLine(lineReader& reader) {
  std::size_t scanned = 0;
  for (;;) {
    std::size_t newline = reader.buffer.find('\n', scanned);
    if (newline != std::string::npos) {
      inputLine result;
      if (newline + 1 > maxLineBytes) {
        result.status = lineStatus::tooLong;
      } else {
        result.status = lineStatus::line;
        result.text.assign(reader.buffer, 0, newline);
      }
      dropFront(reader.buffer, newline + 1);
      return result;
    }
    if (reader.buffer.size() > maxLineBytes) {
      // Too long already: drop what we have and skip to the end of the line.
      wipe(reader.buffer);
      for (;;) {
        if (!fill(reader)) return {lineStatus::tooLong, {}};
        std::size_t end = reader.buffer.find('\n');
        if (end != std::string::npos) {
          dropFront(reader.buffer, end + 1);
          return {lineStatus::tooLong, {}};
        }
        wipe(reader.buffer);
      }
    }
    scanned = reader.buffer.size();
    if (!fill(reader)) {
      if (reader.buffer.empty()) return {lineStatus::end, {}};
      inputLine last{lineStatus::line, std::move(reader.buffer)};
      reader.buffer.clear();
      return last;
    }
  }
}

lineReader& stdinReader() {
  static lineReader reader{STDIN_FILENO, {}, false};
  return reader;
}
