#include "catalog/json_write.h"

#include <cstring>

#include <algorithm>
#include <array>

#include "process/utf8.h"

namespace {

// The room an escape is written into (putSpecial): more than it keeps.
constexpr std::size_t escapeRoom = 8;

// Writes straight into out's buffer. Room is made by resizing ahead, within
// the capacity already reserved wherever it suffices, so that a text that
// fits the caller's reservation (which may hold a password) is never moved
// and leaves no stale copy behind; finish() sets the size to what was written.
struct outWriter {
  std::string& out;
  std::size_t used;

  explicit outWriter(std::string& target) : out(target), used(target.size()) {}
  // Room for n more bytes at the returned position.
  char* room(std::size_t n) {
    if (out.size() - used < n) {
      // Some room ahead, so that a long text is not resized for every run.
      std::size_t want = used + n;
      std::size_t ahead = std::clamp<std::size_t>(used / 8, 64, 1 << 20);
      std::size_t cap = out.capacity();
      out.resize(want <= cap ? std::min(cap, want + ahead) : want + ahead);
    }
    return out.data() + used;
  }
  void put(const char* data, std::size_t n) {
    std::memcpy(room(n), data, n);
    used += n;
  }
  // An escape's room may hold bytes past the end: cleared, so that nothing
  // but the text stands in the buffer.
  void finish() {
    std::memset(out.data() + used, 0, std::min<std::size_t>(escapeRoom, out.size() - used));
    out.resize(used);
  }
};

// How each ASCII byte is written inside a string: length 0 means as itself.
struct asciiEscape {
  char text[8];
  unsigned char length;
};

constexpr std::array<asciiEscape, 128> makeEscapes() {
  std::array<asciiEscape, 128> table{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) table[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}, 6};
  table['\b'] = {{'\\', 'b'}, 2};
  table['\f'] = {{'\\', 'f'}, 2};
  table['\n'] = {{'\\', 'n'}, 2};
  table['\r'] = {{'\\', 'r'}, 2};
  table['\t'] = {{'\\', 't'}, 2};
  table['"'] = {{'\\', '"'}, 2};
  table['\\'] = {{'\\', '\\'}, 2};
  table['<'] = {{'\\', 'u', '0', '0', '3', 'c'}, 6};
  table['>'] = {{'\\', 'u', '0', '0', '3', 'e'}, 6};
  table['&'] = {{'\\', 'u', '0', '0', '2', '6'}, 6};
  return table;
}
constexpr std::array<asciiEscape, 128> escapes = makeEscapes();

bool plainByte(unsigned char c) { return c < 0x80 && escapes[c].length == 0; }

// Writes the special byte (or UTF-8 sequence) at s[i] at out, which has room
// for 8 bytes; returns the bytes written and sets consumed.
std::size_t putSpecial(char* out, const unsigned char* s, std::size_t i, std::size_t n, std::size_t& consumed) {
  unsigned char c = s[i];
  consumed = 1;
  if (c < 0x80) {
    const asciiEscape& escape = escapes[c];
    if (escape.length == 0) {
      out[0] = static_cast<char>(c);
      return 1;
    }
    std::memcpy(out, escape.text, 8);
    return escape.length;
  }
  std::size_t length = utf8SequenceLength(s + i, n - i);
  if (length == 0) {
    std::memcpy(out, "\\ufffd\0", 8);
    return 6;
  }
  consumed = length;
  if (length == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
    std::memcpy(out, s[i + 2] == 0xA8 ? "\\u2028\0" : "\\u2029\0", 8);
    return 6;
  }
  for (std::size_t k = 0; k < length; ++k) out[k] = static_cast<char>(s[i + k]);
  return length;
}

}  // namespace

void appendJsonStringContent(std::string& out, std::string_view text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  outWriter w(out);
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && plainByte(s[run])) ++run;
    w.put(text.data() + i, run - i);
    i = run;
    if (i < n) {
      std::size_t consumed;
      std::size_t written = putSpecial(w.room(escapeRoom), s, i, n, consumed);
      w.used += written;
      i += consumed;
    }
  }
  w.finish();
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  appendJsonStringContent(out, text);
  out += '"';
}

std::string writeTable(std::vector<jsonField> fields) {
  // std::string compares as unsigned bytes (char_traits<char>::lt), which is
  // the order the members must stand in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const jsonField& a, const jsonField& b) { return a.key < b.key; });
  // Values may be passwords: the text is sized once, for the longest it can
  // come to (an escape takes at most 6 bytes per input byte, and asks for
  // escapeRoom bytes), so it never moves and leaves no stale copy
  // in a freed buffer; this function's own copies are wiped when done.
  std::size_t estimate = 2 + escapeRoom;
  for (const jsonField& f : fields) {
    estimate += f.key.size() * 6 + 4;
    if (const std::string* text = std::get_if<std::string>(&f.value)) estimate += text->size() * 6 + 2;
    else estimate += 5;
  }
  std::string out;
  out.reserve(estimate);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, fields[i].key);
    out += ':';
    if (const bool* flag = std::get_if<bool>(&fields[i].value)) {
      out += *flag ? "true" : "false";
    } else {
      appendJsonString(out, std::get<std::string>(fields[i].value));
    }
  }
  out += '}';
  for (jsonField& f : fields) {
    if (std::string* text = std::get_if<std::string>(&f.value)) explicit_bzero(text->data(), text->capacity());
  }
  return out;
}
