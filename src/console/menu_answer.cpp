#include "console/menu_answer.h"

menuAnswer parseMenuNumber(std::string_view choice, std::uint64_t highest) {
  bool negative = false;
  if (!choice.empty() && (choice.front() == '+' || choice.front() == '-')) {
    negative = choice.front() == '-';
    choice.remove_prefix(1);
  }
  if (choice.empty()) return {};
  std::uint64_t value = 0;
  bool tooBig = false;
  for (char c : choice) {
    if (c < '0' || c > '9') return {};
    if (!tooBig) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > highest) tooBig = true;  // stop before it could overflow
    }
  }
  if (tooBig || (negative && value != 0)) return {answerKind::outOfRange, 0};
  return {answerKind::row, value};
}
