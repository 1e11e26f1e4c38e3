#include "catalog/url_mask.h"

namespace {

// The C locale's white space: the blanks between words of an error text.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isQuote(char c) { return c == '\'' || c == '"'; }
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A quote that opens a quoted part: not an apostrophe inside a word ("Couldn't").
bool opensQuote(std::string_view text, std::size_t pos) {
  return isQuote(text[pos]) && (pos == 0 || !isAlnum(text[pos - 1]));
}

// The quote that closes the part opened at open: the same character, not
// followed by a letter or digit.
std::size_t closingQuote(std::string_view text, std::size_t open) {
  for (std::size_t pos = text.find(text[open], open + 1); pos != std::string_view::npos;
       pos = text.find(text[open], pos + 1)) {
    if (pos + 1 == text.size() || !isAlnum(text[pos + 1])) return pos;
  }
  return std::string_view::npos;
}

void appendMasked(std::string& out, std::string_view word) {
  const std::size_t at = word.rfind('@');
  if (at == std::string_view::npos) {
    out += word;
    return;
  }
  std::size_t start = word.find("://");
  start = start == std::string_view::npos || start > at ? 0 : start + 3;
  const std::string_view userInfo = word.substr(start, at - start);
  out += word.substr(0, start);
  const std::size_t colon = userInfo.find(':');
  if (colon != std::string_view::npos) {
    out += userInfo.substr(0, colon);
    out += ':';
  }
  out += "***";
  out += word.substr(at);
}

}  // namespace

std::string maskUrlUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (isAsciiSpace(c)) {
      out += c;
      ++pos;
      continue;
    }
    if (opensQuote(text, pos)) {
      const std::size_t close = closingQuote(text, pos);
      if (close != std::string_view::npos) {
        out += c;
        appendMasked(out, text.substr(pos + 1, close - pos - 1));
        out += c;
        pos = close + 1;
        continue;
      }
    }
    std::size_t end = pos + 1;
    while (end < text.size() && !isAsciiSpace(text[end]) && !opensQuote(text, end)) ++end;
    appendMasked(out, text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}
