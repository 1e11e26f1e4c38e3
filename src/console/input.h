// The one line reader that serves every prompt of the run.
#pragma once

#include <cstddef>
#include <string>

// Longest answer line accepted, its line end included.
inline constexpr std::size_t maxLineBytes = 65536;

struct lineReader {
  int fd = 0;
  std::string buffer;  // bytes read ahead of the current line
  bool atEnd = false;  // end of input or read error seen
};

enum class lineStatus { line, tooLong, end };

struct inputLine {
  lineStatus status = lineStatus::end;
  std::string text;  // the line without its line end (empty unless status is line)
};

// Reads the next line. A last line without a line feed still counts. A line
// longer than maxLineBytes is consumed whole and reported as tooLong.
inputLine readLine(lineReader& reader);

// The reader on standard input shared by all prompts.
lineReader& stdinReader();
