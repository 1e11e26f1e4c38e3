// The group picker and the device role menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/group.h"

// The chosen group's name, or empty for no group; nothing when input ended.
std::optional<std::string> selectGroup(const std::vector<group>& gs);

// The chosen role's key, or empty for no role; nothing when input ended.
std::optional<std::string> selectRole();
