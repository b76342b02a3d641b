#include "support/unicode_props.h"

#include <algorithm>

namespace quorvel {

namespace {

using unicode_props::CodePointRange;

bool in_ranges(std::span<const CodePointRange> ranges, char32_t cp) {
  // The first range ending at or after cp holds it when it starts at or before cp.
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                                   [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != ranges.end() && it->first <= cp;
}

}  // namespace

bool is_alphabetic(char32_t cp) {
  return in_ranges(unicode_props::kAlphabetic, cp);
}

bool is_numeric_category(char32_t cp) {
  return in_ranges(unicode_props::kNumericCategory, cp);
}

}  // namespace quorvel
