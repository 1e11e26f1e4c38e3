// The sign-in reply: one value read from the start of the body, the rest
// ignored, members matched exactly or without regard to ASCII case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/json_decode.h"
#include "catalog/json_tree.h"
#include "fuzz_check.h"

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  loginResp reply = decodeLoginReply(body);

  // The fields as the reading rules give them: the last value of the right
  // kind wins, anything else leaves the field alone.
  loginResp expected;
  jsonNode root;
  if (parseJson(body, root, true).empty() && root.kind == jsonKind::object) {
    for (const jsonMember& member : root.members) {
      if (sameIgnoringAsciiCase(member.name, "access_token") && member.value.kind == jsonKind::string) {
        expected.AccessToken = member.value.text;
      }
      if (sameIgnoringAsciiCase(member.name, "require_totp") && member.value.kind == jsonKind::boolean) {
        expected.RequireTotp = member.value.flag;
      }
    }
  }
  FUZZ_CHECK(reply.AccessToken == expected.AccessToken);
  FUZZ_CHECK(reply.RequireTotp == expected.RequireTotp);

  // Whatever follows a complete object changes nothing.
  jsonNode wholeRoot;
  if (parseJson(body, wholeRoot, false).empty() && wholeRoot.kind == jsonKind::object) {
    std::string longer(body);
    longer += R"(}{"access_token":"other","require_totp":true})";
    loginResp again = decodeLoginReply(longer);
    FUZZ_CHECK(again.AccessToken == reply.AccessToken && again.RequireTotp == reply.RequireTotp);
  }
  return 0;
}
