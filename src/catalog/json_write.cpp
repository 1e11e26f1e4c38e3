#include "catalog/json_write.h"

#include <cstring>

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "catalog/simd.h"
#include "catalog/utf8.h"

namespace {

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
  // The block stores may have left up to 16 bytes of the text past the end:
  // cleared, since the text may be a secret.
  void finish() {
    std::memset(out.data() + used, 0, std::min<std::size_t>(16, out.size() - used));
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

#if defined(__SSE2__)
// Bit k set when block byte k cannot be written as itself.
unsigned escapeSpecials(__m128i v) {
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
  // Signed compare: below 0x20 catches the controls and every byte above 0x7F.
  hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The most room one block of 16 bytes can take: sixteen six-byte escapes and
// the overhang of a 16-byte store.
constexpr std::size_t blockRoom = 128;

#if defined(__SSE2__)
// One block of 16 bytes at s + base, whose special bytes are mask, written
// at o (with blockRoom bytes of room): stored whole, then each special byte
// written in its escaped form and the bytes after it stored again behind.
// Returns the end of what was written; i ends past the bytes read (base +
// 16, or beyond when a UTF-8 sequence crosses the block's end). nearEnd: the
// text ends too soon to store again; i is then where the caller goes on.
char* escapeBlock(char* o, const unsigned char* s, std::size_t n, std::size_t base, unsigned mask, std::size_t& i,
                  bool& nearEnd) {
  i = base;
  nearEnd = false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base)));
  while (mask != 0) {
    std::size_t j = base + static_cast<std::size_t>(__builtin_ctz(mask));
    o += j - i;  // the plain bytes before it are in place
    std::size_t consumed;
    o += putSpecial(o, s, j, n, consumed);
    i = j + consumed;
    if (i + 16 > n) {
      nearEnd = true;
      return o;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    mask = i - base >= 16 ? 0 : mask & (~0u << (i - base));
  }
  if (i < base + 16) {
    o += base + 16 - i;  // the rest of the block is plain and in place
    i = base + 16;
  }
  return o;
}

// Whole blocks from the start of the text; returns where they end.
std::size_t escapeBlocks(outWriter& w, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i + 16 <= n) {
    char* const start = w.room(blockRoom);
    unsigned mask = escapeSpecials(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    bool nearEnd;
    char* o = escapeBlock(start, s, n, i, mask, i, nearEnd);
    w.used += static_cast<std::size_t>(o - start);
    if (nearEnd) break;
  }
  return i;
}

// For each pattern of quotes in 8 bytes: the byte shuffle that spreads the 8
// bytes over 8 + (number of quotes) places, a gap before each quote, and the
// backslashes that fill the gaps.
struct quoteExpansion {
  alignas(16) unsigned char shuffle[256][16];
  alignas(16) unsigned char backslash[256][16];
  unsigned char length[256];  // 8 + the number of quotes
};

constexpr quoteExpansion makeQuoteExpansion() {
  quoteExpansion table{};
  for (int m = 0; m < 256; ++m) {
    int out = 0;
    for (int k = 0; k < 16; ++k) table.shuffle[m][k] = 0x80;  // a zero byte
    for (int j = 0; j < 8; ++j) {
      if (m & (1 << j)) table.backslash[m][out++] = '\\';
      table.shuffle[m][out++] = static_cast<unsigned char>(j);
    }
    table.length[m] = static_cast<unsigned char>(out);
  }
  return table;
}
constexpr quoteExpansion quoteExpansions = makeQuoteExpansion();

// As escapeBlocks, with blocks whose only special bytes are quotes (the
// bulk of a JSON text inside a string) escaped without a branch per quote.
[[gnu::target("ssse3")]] std::size_t escapeBlocksSsse3(outWriter& w, const unsigned char* s, std::size_t n) {
  const __m128i quote = _mm_set1_epi8('"');
  std::size_t i = 0;
  while (i + 16 <= n) {
    char* const start = w.room(blockRoom);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    unsigned mask = escapeSpecials(v);
    if (mask != static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) {
      bool nearEnd;
      char* o = escapeBlock(start, s, n, i, mask, i, nearEnd);
      w.used += static_cast<std::size_t>(o - start);
      if (nearEnd) break;
      continue;
    }
    char* o = start;
    for (unsigned half = 0; half < 2; ++half) {
      unsigned m = (mask >> (8 * half)) & 0xFF;
      __m128i bytes = half == 0 ? v : _mm_srli_si128(v, 8);
      __m128i spread = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(quoteExpansions.shuffle[m])));
      spread = _mm_or_si128(spread, _mm_load_si128(reinterpret_cast<const __m128i*>(quoteExpansions.backslash[m])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), spread);
      o += quoteExpansions.length[m];
    }
    w.used += static_cast<std::size_t>(o - start);
    i += 16;
  }
  return i;
}
#endif

}  // namespace

void appendJsonStringContent(std::string& out, std::string_view text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  outWriter w(out);
  std::size_t i = 0;
#if defined(__SSE2__)
  i = useSsse3 ? escapeBlocksSsse3(w, s, n) : escapeBlocks(w, s, n);
#endif
  while (i < n) {
    std::size_t run = i;
    while (run < n && plainByte(s[run])) ++run;
    w.put(text.data() + i, run - i);
    i = run;
    if (i < n) {
      std::size_t consumed;
      std::size_t written = putSpecial(w.room(8), s, i, n, consumed);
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
  // come to (an escape takes at most 6 bytes per input byte, and a block of
  // escaping asks for room ahead), so it never moves and leaves no stale copy
  // in a freed buffer; this function's own copies are wiped when done.
  std::size_t estimate = 2 + blockRoom;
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
