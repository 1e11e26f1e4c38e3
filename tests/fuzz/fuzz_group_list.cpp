// The group list: one group per array element whatever the elements hold,
// nothing on a syntax error, and what was decoded reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "catalog/json_write.h"
#include "fuzz_check.h"

namespace {

// The list written back, member names spelt in the given letter case.
std::string writeGroups(const std::vector<group>& groups, const char* id, const char* name, const char* parent) {
  // The names come from the caller, so one writer can spell the same list in different letter
  // cases. Numbers go out as plain decimals, while names and texts pass through appendJsonString
  // for quoting and escaping.
  std::string out = "[";
  for (const group& g : groups) {
    // Only "[" is one character long, so a longer text already holds an element and needs a comma.
    if (out.size() > 1) out += ',';
    out += '{';
    appendJsonString(out, id);
    out += ':' + std::to_string(g.ID) + ',';
    appendJsonString(out, name);
    out += ':';
    appendJsonString(out, g.Name);
    out += ',';
    appendJsonString(out, parent);
    out += ':' + std::to_string(g.ParentID) + '}';
  }
  return out + "]";
}

// A size mismatch aborts first, which keeps b[i] within range in the loop.
void checkSame(const std::vector<group>& a, const std::vector<group>& b) {
  FUZZ_CHECK(a.size() == b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    FUZZ_CHECK(a[i].ID == b[i].ID && a[i].Name == b[i].Name && a[i].ParentID == b[i].ParentID);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // The stale entry shows that decodeGroups replaces what the vector held: for "[]" a leftover
  // would make the size 1 instead of 0.
  std::vector<group> groups{group{7, "stale", 7}};
  std::string error = decodeGroups(body, groups);

  jsonNode root;
  std::string syntax = parseJson(body, root, false);
  if (!syntax.empty()) {
    FUZZ_CHECK(error == syntax && groups.empty());
    return 0;
  }
  switch (root.kind) {
    case jsonKind::null: FUZZ_CHECK(error.empty() && groups.empty()); break;
    // Only the count is compared here; the error is left unchecked.
    case jsonKind::array: FUZZ_CHECK(groups.size() == root.members.size()); break;
    default: FUZZ_CHECK(!error.empty() && groups.empty()); break;
  }

  // The second spelling must decode to the same groups, so member names have to match without
  // regard to case.
  static const char* const spellings[][3] = {{"id", "name", "parent_id"}, {"ID", "Name", "PARENT_id"}};
  for (const auto& names : spellings) {
    std::vector<group> again;
    FUZZ_CHECK(decodeGroups(writeGroups(groups, names[0], names[1], names[2]), again).empty());
    checkSame(again, groups);
  }
  return 0;
}
