// Unicode character classes the path parser of `xpath` reads identifiers
// by: the Alphabetic property and the numeric general categories (Nd, Nl,
// No). White_Space is utf8::is_white_space.
#pragma once

#include <span>

namespace quorvel {

bool is_alphabetic(char32_t cp);
bool is_numeric_category(char32_t cp);

namespace unicode_props {

// The code points first..last, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint and not adjacent; generated into unicode_props_data.cpp
// by tools/gen_unicode_props.py.
extern const std::span<const CodePointRange> kAlphabetic;
extern const std::span<const CodePointRange> kNumericCategory;

}  // namespace unicode_props

}  // namespace quorvel
