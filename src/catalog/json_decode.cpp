/*
 * Turns JSON replies into plain records: one sign-in record, or a list of groups. Both entry
 * points have parseJson build a tree, then walk an object's members; matchField turns each member
 * name into an index, and a switch on that index calls the reader for the field's type. The
 * readers share one error string, which keeps the first mismatch while decoding goes on. The
 * sign-in path drops that string, whereas the group path returns it beside whatever could be read.
 */
#include "catalog/json_decode.h"

#include <charconv>

namespace {

std::string_view kindName(jsonKind kind) {
  switch (kind) {
    case jsonKind::null: return "null";
    case jsonKind::boolean: return "booleano";
    case jsonKind::number: return "número";
    case jsonKind::string: return "texto";
    case jsonKind::array: return "lista";
    case jsonKind::object: return "objeto";
  }
  return "?";
}

// The text quotes the member name as the reply spelled it, not the field's own name: {"ID":"7"}
// gives JSON: texto em "ID", esperado inteiro de 64 bits.
void noteFieldMismatch(const jsonNode& value, std::string_view memberName, std::string_view expected,
                       std::string& error) {
  if (!error.empty()) return;
  error = "JSON: ";
  error += kindName(value.kind);
  error += " em \"";
  error += memberName;
  error += "\", esperado ";
  error += expected;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Integers are judged by the number's text: only an optional minus and
// digits (a fraction or exponent stops the conversion short), within the
// signed 64-bit range.
bool integerFromText(std::string_view text, std::int64_t& result) {
  // Parsed into a local because from_chars also stores a number it read only in part: "1.5" leaves
  // 1 here with end at the dot, and the caller's field must not receive that 1.
  std::int64_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size()) return false;
  result = value;
  return true;
}

// Records a mismatch of a whole value (not a field) as the first error.
void noteMismatch(const jsonNode& value, std::string_view expected, std::string& error) {
  if (!error.empty()) return;
  error = "JSON: ";
  error += kindName(value.kind);
  error += ", esperado ";
  error += expected;
}

// Each reads one member's value into its field; on a mismatch the field is
// left alone and, if error is still empty, it gets a text naming memberName.
void readText(const jsonNode& value, std::string& field, std::string_view memberName, std::string& error) {
  if (value.kind == jsonKind::string) {
    field = value.text;
  } else if (value.kind != jsonKind::null) {
    noteFieldMismatch(value, memberName, "texto", error);
  }
}

void readInteger(const jsonNode& value, std::int64_t& field, std::string_view memberName, std::string& error) {
  if (value.kind == jsonKind::null) return;
  if (value.kind != jsonKind::number || !integerFromText(value.text, field)) {
    noteFieldMismatch(value, memberName, "inteiro de 64 bits", error);
  }
}

void readFlag(const jsonNode& value, bool& field, std::string_view memberName, std::string& error) {
  if (value.kind == jsonKind::boolean) {
    field = value.flag;
  } else if (value.kind != jsonKind::null) {
    noteFieldMismatch(value, memberName, "booleano", error);
  }
}

// The position of a name in these lists is the case number in the switch that uses it, so a
// reordered or inserted name needs its cases changed too.
constexpr std::string_view loginFields[] = {"access_token", "require_totp", "type", "tfa_type", "secret"};
constexpr std::string_view groupFields[] = {"id", "name", "parent_id"};

void decodeGroup(const jsonNode& object, group& g, std::string& error) {
  // With {"id":5,"ID":9} both members select field 0 and ID ends as 9; with {"id":5,"ID":null} it
  // stays 5.
  for (const jsonMember& member : object.members) {
    switch (matchField(member.name, groupFields)) {
      case 0: readInteger(member.value, g.ID, member.name, error); break;
      case 1: readText(member.value, g.Name, member.name, error); break;
      case 2: readInteger(member.value, g.ParentID, member.name, error); break;
      default: break;
    }
  }
}

}  // namespace

// Two full passes, so that an exact name wins even when a looser match stands earlier: for the
// fields "ID" and "id", the member "id" gives 1, not 0.
int matchField(std::string_view memberName, std::span<const std::string_view> fieldNames) {
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    if (fieldNames[i] == memberName) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    if (equalIgnoringAsciiCase(fieldNames[i], memberName)) return static_cast<int>(i);
  }
  return -1;
}

loginResp decodeLoginReply(std::string_view body) {
  loginResp reply;
  jsonNode root;
  if (!parseJson(body, root, true).empty() || root.kind != jsonKind::object) return reply;
  std::string ignored;
  for (const jsonMember& member : root.members) {
    switch (matchField(member.name, loginFields)) {
      case 0: readText(member.value, reply.AccessToken, member.name, ignored); break;
      case 1: readFlag(member.value, reply.RequireTotp, member.name, ignored); break;
      case 2: readText(member.value, reply.Type, member.name, ignored); break;
      case 3: readText(member.value, reply.TfaType, member.name, ignored); break;
      case 4: readText(member.value, reply.Secret, member.name, ignored); break;
      default: break;
    }
  }
  return reply;
}

std::string decodeGroups(std::string_view body, std::vector<group>& out) {
  // Cleared before parsing, so each early return below leaves an empty list rather than the
  // caller's old groups.
  out.clear();
  jsonNode root;
  std::string error = parseJson(body, root, false);
  if (!error.empty()) return error;
  // A null reply yields no error and no groups, the same result as [].
  if (root.kind == jsonKind::null) return error;
  if (root.kind != jsonKind::array) {
    noteMismatch(root, "lista de grupos", error);
    return error;
  }
  // Every element gets its slot up front, so positions match the reply: [{"id":1},5,null] gives
  // three groups, the last two zero, and the error JSON: número, esperado grupo.
  out.resize(root.members.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const jsonNode& element = root.members[i].value;
    if (element.kind == jsonKind::object) {
      decodeGroup(element, out[i], error);
    } else if (element.kind != jsonKind::null) {
      noteMismatch(element, "grupo", error);
    }
  }
  return error;
}
