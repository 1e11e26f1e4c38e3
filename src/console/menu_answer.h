// Reading a menu answer as a row number.
#pragma once

#include <cstdint>
#include <string_view>

enum class answerKind { notNumber, outOfRange, row };

struct menuAnswer {
  answerKind kind = answerKind::notNumber;
  std::uint64_t row = 0;
};

// An optional '+' or '-' and one or more ASCII digits, nothing else; the value
// counts, not the digits, so any number of digits is fine and never overflows.
menuAnswer parseMenuNumber(std::string_view choice, std::uint64_t highest);
