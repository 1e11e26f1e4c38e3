#include "catalog/json_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "process/utf8.h"

namespace {

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A byte a string stands for as itself: not a quote, a backslash, a control
// character, or part of a multi-byte UTF-8 sequence (those are checked).
bool isPlainStringByte(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of the four hex digits at s, or -1.
long hex4(const unsigned char* s) {
  long value = 0;
  for (int k = 0; k < 4; ++k) {
    int digit = hexValue(s[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool scanNumber(std::string_view text, std::size_t& pos) {
  const unsigned char* s = bytes(text);
  std::size_t n = text.size(), i = pos;
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !isDigit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  pos = i;
  return true;
}

bool scanLiteral(std::string_view text, std::size_t& pos, std::string_view word) {
  if (text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

// A scalar at pos; false for malformed text or when pos begins no scalar.
bool scanScalar(std::string_view text, std::size_t& pos, jsonToken token) {
  switch (token) {
    case jsonToken::string: return scanJsonString(text, pos);
    case jsonToken::number: return scanNumber(text, pos);
    case jsonToken::boolean: return scanLiteral(text, pos, text[pos] == 't' ? "true" : "false");
    case jsonToken::null: return scanLiteral(text, pos, "null");
    default: return false;
  }
}

// Decodes the escape at s[i] (a backslash, already checked by a scan) into
// out (room for 4 bytes); returns the bytes written and sets consumed.
std::size_t decodeEscape(const unsigned char* s, std::size_t i, std::size_t end, char* out, std::size_t& consumed) {
  consumed = 2;
  switch (s[i + 1]) {
    case 'b': out[0] = '\b'; return 1;
    case 'f': out[0] = '\f'; return 1;
    case 'n': out[0] = '\n'; return 1;
    case 'r': out[0] = '\r'; return 1;
    case 't': out[0] = '\t'; return 1;
    case 'u': break;
    default: out[0] = static_cast<char>(s[i + 1]); return 1;  // " \ /
  }
  consumed = 6;
  long unit = hex4(s + i + 2);
  if (unit < 0xD800 || unit > 0xDFFF) return putUtf8(out, static_cast<unsigned long>(unit));
  if (unit <= 0xDBFF && i + 12 <= end && s[i + 6] == '\\' && s[i + 7] == 'u') {
    long low = hex4(s + i + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      consumed = 12;
      return putUtf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                              (static_cast<unsigned long>(low) - 0xDC00));
    }
  }
  return putUtf8(out, 0xFFFD);  // a surrogate without its partner
}

}  // namespace

jsonToken jsonTokenAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return jsonToken::invalid;
  switch (text[pos]) {
    case '{': return jsonToken::object;
    case '[': return jsonToken::array;
    case '"': return jsonToken::string;
    case 't':
    case 'f': return jsonToken::boolean;
    case 'n': return jsonToken::null;
    case '-': return jsonToken::number;
    default: return isDigit(static_cast<unsigned char>(text[pos])) ? jsonToken::number : jsonToken::invalid;
  }
}

std::size_t skipJsonSpaceFrom(std::string_view text, std::size_t pos) {
  const unsigned char* s = bytes(text);
  while (pos < text.size() && isSpace(s[pos])) ++pos;
  return pos;
}

namespace {

// Length of the escape at s[i] (a backslash), or 0 when it is malformed.
std::size_t escapeLength(const unsigned char* s, std::size_t i, std::size_t n) {
  if (i + 1 >= n) return 0;
  switch (s[i + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return 2;
    case 'u': return i + 6 <= n && hex4(s + i + 2) >= 0 ? 6 : 0;
    default: return 0;
  }
}

// One special byte of a string at s[j] (not isPlainStringByte), scanned: 0 for
// malformed text, else the bytes it takes. *closed is set at the closing quote.
std::size_t scanSpecial(const unsigned char* s, std::size_t j, std::size_t n, jsonStringFacts* facts, bool& closed) {
  unsigned char c = s[j];
  if (c == '"') {
    closed = true;
    return 1;
  }
  if (c == '\\') {
    if (facts != nullptr) facts->escaped = true;
    return escapeLength(s, j, n);
  }
  if (c < 0x20) return 0;
  if (facts == nullptr) return 1;
  std::size_t length = utf8SequenceLength(s + j, n - j);
  if (length == 0) {
    facts->invalidUtf8 = true;
    length = 1;
  }
  return length;
}

// Scans a string from i, just inside its quotes, to just past the closing quote.
bool scanStringFrom(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& pos, jsonStringFacts* facts) {
  bool closed = false;
  while (i < n) {
    if (isPlainStringByte(s[i])) {
      ++i;
      continue;
    }
    std::size_t taken = scanSpecial(s, i, n, facts, closed);
    if (taken == 0) return false;
    i += taken;
    if (closed) {
      pos = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool scanJsonString(std::string_view text, std::size_t& pos, jsonStringFacts* facts) {
  const unsigned char* s = bytes(text);
  if (pos >= text.size() || s[pos] != '"') return false;
  return scanStringFrom(s, text.size(), pos + 1, pos, facts);
}

namespace {

// The closing bracket of each container still open, innermost last: the
// first levels in place, deeper ones on the heap.
class openContainers {
 public:
  bool empty() const { return depth_ == 0; }
  char back() const { return depth_ <= inPlace ? near_[depth_ - 1] : far_.back(); }
  void push(char close) {
    if (depth_ < inPlace) {
      near_[depth_] = close;
    } else {
      far_.push_back(close);
    }
    ++depth_;
  }
  void pop() {
    if (depth_ > inPlace) far_.pop_back();
    --depth_;
  }

 private:
  static constexpr std::size_t inPlace = 64;
  char near_[inPlace];
  std::vector<char> far_;
  std::size_t depth_ = 0;
};

}  // namespace

bool scanJsonValue(std::string_view text, std::size_t& pos) {
  std::size_t i = skipJsonSpace(text, pos);
  jsonToken first = jsonTokenAt(text, i);
  if (first != jsonToken::object && first != jsonToken::array) {
    // A scalar, the most common value, needs no stack of containers.
    if (!scanScalar(text, i, first)) return false;
    pos = i;
    return true;
  }
  openContainers open;
  const std::size_t n = text.size();
  while (true) {
    // A value starts at i.
    jsonToken token = jsonTokenAt(text, i);
    if (token == jsonToken::object || token == jsonToken::array) {
      const char close = token == jsonToken::object ? '}' : ']';
      i = skipJsonSpace(text, i + 1);
      if (i < n && text[i] == close) {
        ++i;
      } else {
        open.push(close);
        if (token == jsonToken::object) {
          if (!scanJsonString(text, i)) return false;
          i = skipJsonSpace(text, i);
          if (i >= n || text[i] != ':') return false;
          i = skipJsonSpace(text, i + 1);
        }
        continue;
      }
    } else if (!scanScalar(text, i, token)) {
      return false;
    }
    // After a value: close containers, or find the next value.
    while (true) {
      if (open.empty()) {
        pos = i;
        return true;
      }
      i = skipJsonSpace(text, i);
      if (i >= n) return false;
      if (text[i] == open.back()) {
        open.pop();
        ++i;
        continue;
      }
      if (text[i] != ',') return false;
      i = skipJsonSpace(text, i + 1);
      if (open.back() == '}') {
        if (!scanJsonString(text, i)) return false;
        i = skipJsonSpace(text, i);
        if (i >= n || text[i] != ':') return false;
        i = skipJsonSpace(text, i + 1);
      }
      break;
    }
  }
}

void appendJsonStringValue(std::string& out, std::string_view content) {
  const unsigned char* s = bytes(content);
  const std::size_t n = content.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && s[run] != '\\' && s[run] < 0x80) ++run;
    out.append(content.data() + i, run - i);
    i = run;
    if (i >= n) break;
    char piece[4];
    std::size_t consumed = 1;
    std::size_t written;
    if (s[i] == '\\') {
      written = decodeEscape(s, i, n, piece, consumed);
    } else {
      consumed = utf8SequenceLength(s + i, n - i);
      if (consumed == 0) {
        consumed = 1;
        written = putUtf8(piece, 0xFFFD);
      } else {
        out.append(content.data() + i, consumed);
        i += consumed;
        continue;
      }
    }
    out.append(piece, written);
    i += consumed;
  }
}

bool scanJsonStringInPlace(std::string& buffer, std::size_t& pos, std::size_t dest, jsonInPlace& result) {
  char* out = buffer.data();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(out);
  const std::size_t n = buffer.size();
  if (pos >= n || s[pos] != '"' || dest > pos) return false;
  result = jsonInPlace();
  std::size_t i = pos + 1, d = dest;
  // At s[j], a special byte (not isPlainStringByte): writes what it stands for
  // at d and moves i past it. 0: malformed; 1: done with this byte; 2: the
  // closing quote; 3: a byte that is not UTF-8, where writing stops.
  auto special = [&](std::size_t j) -> int {
    unsigned char c = s[j];
    if (c == '"') {
      i = j + 1;
      return 2;
    }
    if (c == '\\') {
      if (escapeLength(s, j, n) == 0) return 0;
      char piece[4];
      std::size_t consumed;
      std::size_t written = decodeEscape(s, j, n, piece, consumed);
      // The escape is at least as long as what it stands for, so this never
      // reaches bytes not read yet.
      for (std::size_t k = 0; k < written; ++k) out[d + k] = piece[k];
      d += written;
      i = j + consumed;
      return 1;
    }
    if (c < 0x20) return 0;
    std::size_t length = utf8SequenceLength(s + j, n - j);
    if (length == 0) return 3;
    for (std::size_t k = 0; k < length; ++k) out[d + k] = static_cast<char>(s[j + k]);
    d += length;
    i = j + length;
    return 1;
  };
  int state = 1;
  while (state == 1) {
    if (i >= n) return false;
    unsigned char c = s[i];
    if (isPlainStringByte(c)) {
      out[d++] = static_cast<char>(c);
      ++i;
      continue;
    }
    unsigned char next = i + 1 < n ? s[i + 1] : 0;
    if (c == '\\' && (next == '"' || next == '\\')) {
      // The escapes of a text that holds JSON (a book), taken at once.
      out[d++] = static_cast<char>(next);
      i += 2;
      continue;
    }
    state = special(i);
  }
  if (state == 0) return false;
  result.length = d - dest;
  if (state == 2) {
    pos = i;
    return true;
  }
  // A byte that is not UTF-8: its U+FFFD may not fit here. The rest is left
  // where it is, for the caller to decode elsewhere.
  result.restAt = i;
  jsonStringFacts facts;
  if (!scanStringFrom(s, n, i, pos, &facts)) return false;
  result.restEnd = pos - 1;
  return true;
}

std::string_view jsonMemberName(std::string_view content, const jsonStringFacts& facts, std::string& scratch) {
  if (!facts.escaped && !facts.invalidUtf8) return content;
  scratch.clear();
  appendJsonStringValue(scratch, content);
  return scratch;
}
