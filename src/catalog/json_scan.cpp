#include "catalog/json_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "catalog/json_walk.h"
#include "process/utf8.h"

namespace {

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The four bytes JSON takes for white space between tokens: not Unicode's
// White_Space, which the technician's answers are trimmed of.
bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A byte a string stands for as itself: not a quote, a backslash, a control
// character, or part of a multi-byte UTF-8 sequence (those are checked).
bool isPlainStringByte(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; }

// The end of the run of plain string bytes from i on: eight bytes at a time
// while eight remain (the text of an address book is mostly such runs; the
// figures are in bench/README.md, "One walk for every JSON reader").
std::size_t plainRunEnd(const unsigned char* s, std::size_t i, std::size_t n) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    // The high bit of each byte that is a quote or a backslash ((x - 1) & ~x
    // flags a zero byte), below 0x20 or from 0x80 up. A borrow flags bytes
    // only above a flagged one, so the lowest flag is the first such byte.
    const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    const std::uint64_t special =
        (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w) & highs;
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  while (i < n && isPlainStringByte(s[i])) ++i;
  return i;
}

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

// Length of the escape at s[i] (a backslash), or 0 when it is malformed.
inline std::size_t escapeLength(const unsigned char* s, std::size_t i, std::size_t n) {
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

// Decodes the escape at s[i] (a backslash, already checked) into out (room
// for 4 bytes); returns the bytes written and sets consumed.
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

// The one reading of a string's content, from s[i] (just inside the opening
// quote) on; every string reader below is a sink of it. It checks the syntax
// and hands on what it meets:
//   plain(at)             a byte that stands for itself, told only to a
//                         sink whose writesPlain is true (the others skip
//                         whole runs of them)
//   escape(at, length)    a well-formed escape; returns the bytes it took
//                         (a decoder takes a surrogate pair's 12 at once)
//   utf8(at, length)      a valid multi-byte UTF-8 sequence
//   notUtf8(at)           a byte that is not part of valid UTF-8; false
//                         stops the reading there
// A sink whose checksUtf8 is false is not told of bytes from 0x80 up.
// Returns where the reading stopped: at the closing quote, at a byte that is
// malformed there or that stopped the sink, or at n.
template <class Sink>
std::size_t readString(const unsigned char* s, std::size_t i, std::size_t n, Sink& sink) {
  while (i < n) {
    const unsigned char c = s[i];
    if (isPlainStringByte(c)) {
      if constexpr (Sink::writesPlain) {
        sink.plain(i);
        ++i;
      } else {
        i = plainRunEnd(s, i + 1, n);
      }
    } else if (c == '"') {
      return i;
    } else if (c == '\\') {
      const std::size_t length = escapeLength(s, i, n);
      if (length == 0) return i;
      i += sink.escape(i, length);
    } else if (c < 0x20) {
      return i;
    } else if constexpr (!Sink::checksUtf8) {
      ++i;
    } else if (const std::size_t length = utf8SequenceLength(s + i, n - i); length == 0) {
      if (!sink.notUtf8(i)) return i;
      ++i;
    } else {
      sink.utf8(i, length);
      i += length;
    }
  }
  return n;
}

// The syntax alone.
struct skipSink {
  static constexpr bool checksUtf8 = false;
  static constexpr bool writesPlain = false;
  std::size_t escape(std::size_t, std::size_t length) { return length; }
  void utf8(std::size_t, std::size_t) {}
  bool notUtf8(std::size_t) { return true; }
};

// The syntax and what a decoder will meet.
struct factsSink {
  static constexpr bool checksUtf8 = true;
  static constexpr bool writesPlain = false;
  jsonStringFacts& facts;
  std::size_t escape(std::size_t, std::size_t length) {
    facts.escaped = true;
    return length;
  }
  void utf8(std::size_t, std::size_t) {}
  bool notUtf8(std::size_t) {
    facts.invalidUtf8 = true;
    return true;
  }
};

// The value, appended to a text of its own: what stands for itself goes in
// whole runs, up to the next byte that does not.
struct appendSink {
  static constexpr bool checksUtf8 = true;
  static constexpr bool writesPlain = false;
  std::string& out;
  const unsigned char* s;
  std::size_t n;
  std::size_t runFrom = 0;  // first byte not appended yet

  void flush(std::size_t at) { out.append(reinterpret_cast<const char*>(s) + runFrom, at - runFrom); }
  std::size_t escape(std::size_t at, std::size_t) {
    flush(at);
    char piece[4];
    std::size_t consumed;
    out.append(piece, decodeEscape(s, at, n, piece, consumed));
    runFrom = at + consumed;
    return consumed;
  }
  void utf8(std::size_t, std::size_t) {}
  bool notUtf8(std::size_t at) {
    flush(at);
    out.append("\xEF\xBF\xBD");
    runFrom = at + 1;
    return true;
  }
};

// The value, written over the string's own text from d on: what is written
// never reaches bytes not read yet (d <= at), since an escape is at least as
// long as what it stands for. A byte that is not UTF-8 would grow (it becomes
// U+FFFD), so the writing stops at the first one.
struct inPlaceSink {
  static constexpr bool checksUtf8 = true;
  static constexpr bool writesPlain = true;
  char* out;
  const unsigned char* s;
  std::size_t n;
  std::size_t d;
  std::size_t restAt = jsonInPlace::none;  // the byte that stopped the writing

  void plain(std::size_t at) { out[d++] = static_cast<char>(s[at]); }
  std::size_t escape(std::size_t at, std::size_t) {
    const unsigned char e = s[at + 1];
    if (e == '"' || e == '\\') {
      // The escapes of a text that holds JSON (a book), taken at once
      // (bench/README.md, "One portable path", has what that saves).
      out[d++] = static_cast<char>(e);
      return 2;
    }
    char piece[4];
    std::size_t consumed;
    const std::size_t written = decodeEscape(s, at, n, piece, consumed);
    for (std::size_t k = 0; k < written; ++k) out[d++] = piece[k];
    return consumed;
  }
  void utf8(std::size_t at, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) out[d++] = static_cast<char>(s[at + k]);
  }
  bool notUtf8(std::size_t at) {
    restAt = at;
    return false;
  }
};

}  // namespace

std::size_t skipJsonSpaceFrom(std::string_view text, std::size_t pos) {
  const unsigned char* s = bytes(text);
  while (pos < text.size() && isJsonSpace(s[pos])) ++pos;
  return pos;
}

namespace {

// The string whose opening quote is at pos, read by sink; pos moves past its
// closing quote.
template <class Sink>
bool readQuoted(std::string_view text, std::size_t& pos, Sink& sink) {
  const unsigned char* s = bytes(text);
  const std::size_t n = text.size();
  if (pos >= n || s[pos] != '"') return false;
  const std::size_t end = readString(s, pos + 1, n, sink);
  if (end >= n || s[end] != '"') return false;
  pos = end + 1;
  return true;
}

// The scalar of the given kind at pos, a string read by sink.
template <class Sink>
bool readScalar(std::string_view text, std::size_t& pos, jsonKind kind, Sink& sink) {
  switch (kind) {
    case jsonKind::string: return readQuoted(text, pos, sink);
    case jsonKind::number: return scanNumber(text, pos);
    case jsonKind::boolean: return scanLiteral(text, pos, text[pos] == 't' ? "true" : "false");
    case jsonKind::null: return scanLiteral(text, pos, "null");
    default: return false;
  }
}

}  // namespace

bool scanJsonScalar(std::string_view text, std::size_t& pos, jsonKind kind, jsonStringFacts* facts) {
  if (facts == nullptr) {
    skipSink sink;
    return readScalar(text, pos, kind, sink);
  }
  factsSink sink{*facts};
  return readScalar(text, pos, kind, sink);
}

bool scanJsonString(std::string_view text, std::size_t& pos, jsonStringFacts* facts) {
  return scanJsonScalar(text, pos, jsonKind::string, facts);
}

namespace {

// The plain scan keeps nothing.
struct skipVisitor {
  static constexpr bool wantsFacts = false;
  jsonVisit atValue(std::size_t&, std::size_t, const jsonName&) { return jsonVisit::walk; }
  bool open(jsonKind) { return true; }
  void close() {}
  void scalar(jsonKind, std::string_view, const jsonStringFacts&) {}
};

}  // namespace

bool scanJsonValue(std::string_view text, std::size_t& pos) {
  std::size_t i = skipJsonSpace(text, pos);
  const std::optional<jsonKind> kind = jsonKindAt(text, i);
  if (kind && kind != jsonKind::object && kind != jsonKind::array) {
    // A scalar, the most common value, is read without setting up a walk.
    skipSink sink;
    if (!readScalar(text, i, *kind, sink)) return false;
    pos = i;
    return true;
  }
  skipVisitor visitor;
  return walkJson(text, pos, visitor);
}

void appendJsonStringValue(std::string& out, std::string_view content) {
  appendSink sink{out, bytes(content), content.size()};
  sink.flush(readString(bytes(content), 0, content.size(), sink));
}

bool scanJsonStringInPlace(std::string& buffer, std::size_t& pos, std::size_t dest, jsonInPlace& result) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t n = buffer.size();
  if (pos >= n || s[pos] != '"' || dest > pos) return false;
  result = jsonInPlace();
  inPlaceSink writer{buffer.data(), s, n, dest};
  std::size_t end = readString(s, pos + 1, n, writer);
  result.length = writer.d - dest;
  if (writer.restAt != jsonInPlace::none) {
    // The rest is only checked, and left where it is for the caller to
    // decode elsewhere.
    skipSink checker;
    end = readString(s, writer.restAt, n, checker);
    result.restAt = writer.restAt;
    result.restEnd = end;
  }
  if (end >= n || s[end] != '"') return false;
  pos = end + 1;
  return true;
}

std::string_view jsonMemberName(std::string_view content, const jsonStringFacts& facts, std::string& scratch) {
  if (!facts.escaped && !facts.invalidUtf8) return content;
  scratch.clear();
  appendJsonStringValue(scratch, content);
  return scratch;
}
