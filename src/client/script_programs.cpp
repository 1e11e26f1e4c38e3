/*
 * Picks out the programs that are not on PATH and joins names into a readable list.
 */
#include "client/script_programs.h"

#include "client/runner.h"

std::vector<std::string> missingPrograms(std::span<const std::string_view> programs) {
  std::vector<std::string> missing;
  for (std::string_view program : programs) {
    std::string name(program);
    if (!programOnPath(name)) missing.push_back(std::move(name));
  }
  return missing;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A single name is both first and last; the i > 0 guard keeps " e " away from it.
    if (i > 0) text += i + 1 == names.size() ? " e " : ", ";
    text += names[i];
  }
  return text;
}
