// Only the executable carries the package; tests hand their own bytes to the writer.
#include "client/package.h"

extern "C" const unsigned char zav_package_start[];
extern "C" const unsigned char zav_package_end[];

std::span<const unsigned char> debBytes() {
  return {zav_package_start, static_cast<std::size_t>(zav_package_end - zav_package_start)};
}
