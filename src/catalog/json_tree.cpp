#include "catalog/json_tree.h"

#include "catalog/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <optional>
#include <utility>

jsonNode::~jsonNode() {
  // Children are detached onto a flat list before they die, so a tree
  // nested thousands of levels deep never recurses here.
  if (members.empty()) return;
  std::vector<jsonMember> pending = std::move(members);
  while (!pending.empty()) {
    jsonMember last = std::move(pending.back());
    pending.pop_back();
    for (jsonMember& child : last.value.members) pending.push_back(std::move(child));
    last.value.members.clear();
  }
}

std::size_t validUtf8Length(std::string_view text, std::size_t pos) {
  return utf8SequenceLength(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = validUtf8Length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

namespace {

// Value of the escape "\uXXXX" at text[pos], or -1 when there is none.
long unicodeEscapeAt(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    char c = text[i];
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Boost's parser rejects a UTF-16 surrogate escape without its partner; the
// reading rules take it as U+FFFD. Such escapes are rewritten in a copy (same
// length, so error positions stay put); text without one is not copied at
// all, since a reply may be hundreds of megabytes. Only text inside string
// literals is touched.
std::optional<std::string> mendLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  bool inString = false;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    long unit = unicodeEscapeAt(text, pos);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++pos;  // skip the escaped character (the rest of \uXXXX is plain hex)
      continue;
    }
    long next = unicodeEscapeAt(text, pos + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      pos += 11;  // a proper pair
      continue;
    }
    // Later escapes are read from text: a rewrite never reaches past pos + 6.
    if (!out) out.emplace(text);
    out->replace(pos, 6, "\\ufffd");
    pos += 5;
  }
  return out;
}

// Boost's parser refuses a number whose exponent, with the number's digits,
// leaves int range ("exponent overflow", as for 1e2147483648), though it is
// well-formed JSON. Only then is the text read again, from a copy whose
// exponent digits are all zeros: same length, same tokens, and the tree
// takes each number's text from the text received (see treeHandler::number).
// An "e" right after a digit outside a string can only start an exponent.
void zeroExponents(std::string& text) {
  bool inString = false;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    if (inString) {
      if (c == '\\') ++pos;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if ((c != 'e' && c != 'E') || pos == 0 || text[pos - 1] < '0' || text[pos - 1] > '9') continue;
    std::size_t digit = pos + 1;
    if (digit < text.size() && (text[digit] == '+' || text[digit] == '-')) ++digit;
    for (; digit < text.size() && text[digit] >= '0' && text[digit] <= '9'; ++digit) text[digit] = '0';
    pos = digit - 1;
  }
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = validUtf8Length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Builds the ordered tree from the parser's events with its own stack of
// open containers, so nesting depth costs heap, not call frames. The parser
// itself recurses once per level: the heavier steps stay out of line so that
// its frames stay small.
struct treeHandler {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  std::vector<jsonMember> open;  // containers being filled, innermost last
  std::string key;               // member name waiting for its value
  std::string pieces;            // string, key or number text read so far
  jsonNode root;
  bool haveRoot = false;
  std::size_t values = 0;        // values read so far, containers included
  // When the parser reads a copy with mended exponents: where that copy
  // starts, and the text as received, at the same offsets.
  const char* copyStart = nullptr;
  std::string_view received;

  // Counts one more value; false once there are more than the tree may hold.
  bool count(boost::json::error_code& ec) {
    if (++values <= jsonMaxValues) return true;
    tooMany(ec);
    return false;
  }
  [[gnu::noinline]] void tooMany(boost::json::error_code& ec) { ec = boost::json::error::exception; }
  // The text read so far as valid UTF-8, taken without a copy when it already is.
  std::string takePieces() {
    std::string text = isValidUtf8(pieces) ? std::move(pieces) : sanitizeUtf8(pieces);
    pieces = std::string();
    return text;
  }

  [[gnu::noinline]] void add(jsonNode&& node) {
    if (open.empty()) {
      root = std::move(node);
      haveRoot = true;
      return;
    }
    jsonNode& parent = open.back().value;
    if (parent.kind == jsonKind::object) {
      parent.members.push_back(jsonMember{std::move(key), std::move(node)});
      key.clear();
    } else {
      parent.members.push_back(jsonMember{std::string(), std::move(node)});
    }
  }
  [[gnu::noinline]] bool begin(jsonKind kind, boost::json::error_code& ec) {
    if (!count(ec)) return false;
    jsonMember entry;
    entry.value.kind = kind;
    if (!open.empty() && open.back().value.kind == jsonKind::object) {
      entry.name = std::move(key);
      key.clear();
    }
    open.push_back(std::move(entry));
    return true;
  }
  [[gnu::noinline]] void end() {
    jsonMember entry = std::move(open.back());
    open.pop_back();
    entry.value.members.shrink_to_fit();
    if (!open.empty() && open.back().value.kind == jsonKind::object) key = std::move(entry.name);
    add(std::move(entry.value));
  }
  [[gnu::noinline]] bool scalar(jsonKind kind, std::string text, boost::json::error_code& ec, bool flag = false) {
    if (!count(ec)) return false;
    jsonNode node;
    node.kind = kind;
    node.text = std::move(text);
    node.flag = flag;
    add(std::move(node));
    return true;
  }
  [[gnu::noinline]] bool number(boost::json::string_view last, boost::json::error_code& ec) {
    if (copyStart != nullptr) {
      std::size_t end = static_cast<std::size_t>(last.data() - copyStart) + last.size();
      std::size_t length = pieces.size() + last.size();
      pieces.assign(received.substr(end - length, length));
    } else {
      pieces.append(last.data(), last.size());
    }
    bool added = scalar(jsonKind::number, std::move(pieces), ec);
    pieces.clear();
    return added;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code& ec) { return begin(jsonKind::array, ec); }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    end();
    return true;
  }
  bool on_object_begin(boost::json::error_code& ec) { return begin(jsonKind::object, ec); }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    end();
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    pieces.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    pieces.append(s.data(), s.size());
    return scalar(jsonKind::string, takePieces(), ec);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    pieces.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    pieces.append(s.data(), s.size());
    key = takePieces();
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    pieces.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::json::error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code& ec) { return number(s, ec); }
  bool on_double(double, boost::json::string_view s, boost::json::error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, boost::json::error_code& ec) { return scalar(jsonKind::boolean, std::string(), ec, b); }
  bool on_null(boost::json::error_code& ec) { return scalar(jsonKind::null, std::string(), ec); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

// One read of input by the parser. received: the text as given, when input is
// a copy whose numbers must be taken from it instead.
std::string readTree(std::string_view input, const std::string_view* received, bool firstValueOnly,
                     jsonNode& node, bool& exponentOverflow) {
  boost::json::parse_options options;
  options.max_depth = jsonMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<treeHandler> parser(options);
  if (received != nullptr) {
    parser.handler().copyStart = input.data();
    parser.handler().received = *received;
  }

  boost::json::error_code ec;
  std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
  exponentOverflow = ec == boost::json::error::exponent_overflow;
  if (ec && parser.handler().values > jsonMaxValues) {
    return "JSON inválido: mais de " + std::to_string(jsonMaxValues) + " valores";
  }
  if (ec) return "JSON inválido: " + ec.message();
  if (!firstValueOnly && used < input.size()) return "JSON inválido: texto após o valor";
  if (!parser.handler().haveRoot) return "JSON inválido: nenhum valor";
  node = std::move(parser.handler().root);
  return std::string();
}

}  // namespace

std::string parseJson(std::string_view text, jsonNode& node, bool firstValueOnly) {
  node = jsonNode();
  std::optional<std::string> mended = mendLoneSurrogates(text);
  std::string_view input = mended ? std::string_view(*mended) : text;
  bool exponentOverflow = false;
  std::string error = readTree(input, nullptr, firstValueOnly, node, exponentOverflow);
  if (!exponentOverflow) return error;
  // Rare: the copy is made only now, or the one already made is reused.
  if (!mended) mended.emplace(text);
  zeroExponents(*mended);
  return readTree(*mended, &text, firstValueOnly, node, exponentOverflow);
}
