// One node of the catalog's group tree.
#pragma once

#include <cstdint>
#include <string>

struct group {
  std::int64_t ID = 0;        // "id"
  std::string Name;           // "name"
  std::int64_t ParentID = 0;  // "parent_id"; 0 for a top-level group
};
