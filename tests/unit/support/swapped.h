// A seam (a replaceable function pointer or a global) swapped for the life of
// a scope and put back when the scope ends, also when an assertion fails.
#pragma once

#include <utility>

template <class T>
struct swapped {
  T& slot;
  T saved;

  swapped(T& seam, T replacement) : slot(seam), saved(std::exchange(seam, std::move(replacement))) {}
  swapped(const swapped&) = delete;
  swapped& operator=(const swapped&) = delete;
  ~swapped() { slot = std::move(saved); }
};
