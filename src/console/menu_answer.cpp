/*
 * Turns a typed answer into a row from 0 to highest, or tells why it is not one.
 */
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
    // Once too big, the remaining characters are still checked: "99x" is not a number rather than
    // out of range.
    if (!tooBig) {
      // With highest 12, "13" fails at the 3, because 1 > (12 - 3) / 10 = 0.
      auto digit = static_cast<std::uint64_t>(c - '0');
      // value * 10 + digit > highest, worked out so that it cannot overflow.
      tooBig = digit > highest || value > (highest - digit) / 10;
      if (!tooBig) value = value * 10 + digit;
    }
  }
  // "-0" is row 0, while "-1" is out of range.
  if (tooBig || (negative && value != 0)) return {answerKind::outOfRange, 0};
  return {answerKind::row, value};
}
