/*
 * Decodes and encodes UTF-8 one code point at a time. length, byte_offset and is_valid all step
 * through text with decode, so a malformed byte always advances one byte and reads as
 * kReplacement.
 */
#include "support/utf8.h"

namespace quorvel::utf8 {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

// Needs pos < text.size(). The lead byte picks the number of continuation bytes and the smallest
// code point that needs that many, e.g. 0xE2 gives need 2 and min 0x800.
Decoded decode(std::string_view text, size_t pos) {
  const auto c0 = static_cast<unsigned char>(text[pos]);
  if (c0 < 0x80) return {c0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    need = 1, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    need = 2, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    need = 3, cp = c0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // The last continuation byte sits at pos + need, so a sequence cut off by the end is one bad
  // byte.
  if (pos + need >= text.size()) return {kReplacement, 1};
  for (size_t i = 1; i <= need; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(c)) return {kReplacement, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates, e.g. C0 80 builds 0, below min
  // 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, need + 1};
}

void append(std::string& out, char32_t cp) {
  // Unencodable values become the replacement character rather than invalid bytes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9: 0xC0|3 and 0x80|0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t length(std::string_view text) {
  size_t n = 0;
  // Counts code points; each invalid byte counts as one.
  for (size_t pos = 0; pos < text.size(); pos += decode(text, pos).length) ++n;
  return n;
}

size_t byte_offset(std::string_view text, size_t index) {
  size_t pos = 0;
  // An index past the end stops at text.size(), since decode never steps past the end.
  for (size_t i = 0; i < index && pos < text.size(); ++i) pos += decode(text, pos).length;
  return pos;
}

// U+2000..U+200A fall to the range test in default.
bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_valid(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    Decoded d = decode(text, pos);
    // A decoding failure yields U+FFFD over one byte; a literal U+FFFD uses three.
    if (d.code_point == kReplacement && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace quorvel::utf8
