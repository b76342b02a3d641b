/*
 * Builds at compile time the fixed table of natives, one entry per index from 0 to kNativeCount -
 * 1. Each Row pairs a global name, a doc string, the range of accepted argument counts and the C++
 * function. entries expands the rows through an index sequence into NativeEntry values, which put
 * the function before the arity. static_asserts then require every name to be present and
 * distinct, and pin a few index constants and the last row to their names, so a misplaced or
 * missing row stops the build. build_native_table hands the finished table out as a span.
 */
#include "natives/table.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "natives/atoms_predicates.h"
#include "natives/clock.h"
#include "natives/collections.h"
#include "natives/console.h"
#include "natives/higher_order.h"
#include "natives/internals.h"
#include "natives/maps.h"
#include "natives/numbers.h"
#include "natives/optics.h"
#include "natives/printing.h"
#include "natives/regex.h"
#include "natives/sequences.h"
#include "natives/slices.h"
#include "natives/strings.h"
#include "natives/xpath.h"

namespace quorvel {

namespace {

using Table = std::array<NativeEntry, kNativeCount>;

// The argument counts of a row (NativeArity): a call with another count
// fails before the native runs.
constexpr NativeArity exactly(size_t n) {
  // Minimum and maximum are the same: exactly(2) lets only a two-argument call reach the native,
  // as for re-find or mod.
  return {n, n};
}
// at_least(2) accepts two or more; nth, for example, reads at most its first three arguments and
// accepts any count from two up.
constexpr NativeArity at_least(size_t n) {
  // kNoMax stands for no upper bound.
  return {n, NativeArity::kNoMax};
}
// Both ends are inclusive: between(2, 3) lets reduce run with or without an initial value, and
// between(1, 2) does the same for parse-int and sort.
constexpr NativeArity between(size_t min, size_t max) {
  // Nothing here checks that min is not above max.
  return {min, max};
}
// The native itself decides what any count means.
constexpr NativeArity kAnyCount = at_least(0);

// A row as written below: name, doc, the counts it accepts, the function.
struct Row {
  // The global name the native is bound to; it must be non-empty and unique, as checked below.
  std::string_view name;
  // Empty for the internal natives such as __subvec and assert-failed.
  std::string_view doc;
  // Checked before the native runs; with kAnyCount, even a call with no arguments reaches the
  // native.
  NativeArity arity;
  // Called with the VM and the call's arguments.
  NativeFunction function;
};

// The rows in index order. A doc is the signature, a newline and a
// one-line description; the internal natives have none. The arity is the
// argument counts the native accepts.
constexpr std::array<Row, kNativeCount> kRows = {{
    {"nth", "Coll a × Int -> a\nReturns element at index.", at_least(2), native_nth},       // 0
    {"first", "Coll a -> a | Nil\nReturns the first element.", at_least(1), native_first},  // 1
    {"rest", "Coll a -> Coll a\nReturns all but the first element.", at_least(1),
     native_rest},  // 2
    {"cons", "a × Coll a -> List a\nPrepends element to collection.", at_least(2),
     native_cons},                                                                            // 3
    {"conj", "Coll a × a -> Coll a\nAdds element to collection.", at_least(2), native_conj},  // 4
    {"count", "Coll a -> Int\nReturns number of elements.", at_least(1), native_count},       // 5
    {"empty?", "Coll a -> Bool\nTrue if collection has no elements.", at_least(1),
     native_is_empty},                                                                          // 6
    {"seq", "Coll a -> List a | Nil\nCoerces to seq; nil if empty.", at_least(1), native_seq},  // 7
    {"get", "Coll a × k -> a | Nil\nLooks up key in collection.", at_least(2), native_get},     // 8
    {"assoc", "Map k v × k × v -> Map k v\nAssociates key with value.", at_least(3),
     native_assoc},                                                                           // 9
    {"dissoc", "Map k v × k -> Map k v\nRemoves key from map.", at_least(2), native_dissoc},  // 10
    {"keys", "Map k v -> Vector k\nReturns keys of map.", at_least(1), native_keys},          // 11
    {"vals", "Map k v -> Vector v\nReturns values of map.", at_least(1), native_vals},        // 12
    {"contains?", "Coll a × a -> Bool\nTrue if collection contains key.", at_least(2),
     native_contains},                                                                    // 13
    {"atom", "a -> Atom a\nCreates a mutable reference.", kAnyCount, native_atom},        // 14
    {"deref", "Atom a -> a\nReturns current value of atom.", at_least(1), native_deref},  // 15
    {"reset!", "Atom a × a -> a\nSets atom to new value.", at_least(2), native_reset},    // 16
    {"swap!", "Atom a × (a -> a) -> a\nApplies f to atom value and sets result.", at_least(2),
     native_swap},                                                                          // 17
    {"+", "Num ... -> Num\nAddition.", kAnyCount, native_add},                              // 18
    {"-", "Num ... -> Num\nSubtraction.", kAnyCount, native_sub},                           // 19
    {"*", "Num ... -> Num\nMultiplication.", kAnyCount, native_mul},                        // 20
    {"/", "Num × Num -> Num\nDivision.", at_least(1), native_div},                          // 21
    {"=", "a × a -> Bool\nEquality.", kAnyCount, native_equal},                             // 22
    {"<", "Num × Num -> Bool\nLess than.", kAnyCount, native_lt},                           // 23
    {"<=", "Num × Num -> Bool\nLess than or equal.", kAnyCount, native_le},                 // 24
    {">", "Num × Num -> Bool\nGreater than.", kAnyCount, native_gt},                        // 25
    {">=", "Num × Num -> Bool\nGreater than or equal.", kAnyCount, native_ge},              // 26
    {"nil?", "a -> Bool\nTrue if nil.", kAnyCount, native_is_nil},                          // 27
    {"number?", "a -> Bool\nTrue if number.", kAnyCount, native_is_number},                 // 28
    {"string?", "a -> Bool\nTrue if string.", kAnyCount, native_is_string},                 // 29
    {"keyword?", "a -> Bool\nTrue if keyword.", kAnyCount, native_is_keyword},              // 30
    {"symbol?", "a -> Bool\nTrue if symbol.", kAnyCount, native_is_symbol},                 // 31
    {"fn?", "a -> Bool\nTrue if function.", kAnyCount, native_is_fn},                       // 32
    {"list?", "a -> Bool\nTrue if list.", kAnyCount, native_is_list},                       // 33
    {"vector?", "a -> Bool\nTrue if vector.", kAnyCount, native_is_vector},                 // 34
    {"map?", "a -> Bool\nTrue if map.", kAnyCount, native_is_map},                          // 35
    {"set?", "a -> Bool\nTrue if set.", kAnyCount, native_is_set},                          // 36
    {"coll?", "a -> Bool\nTrue if collection.", kAnyCount, native_is_coll},                 // 37
    {"seq?", "a -> Bool\nTrue if sequential.", kAnyCount, native_is_list},                  // 38
    {"ratio?", "a -> Bool\nTrue if ratio.", kAnyCount, native_is_ratio},                    // 39
    {"str", "a ... -> String\nConcatenates arguments as strings.", kAnyCount, native_str},  // 40
    {"subs", "String × Int -> String\nSubstring from index.", at_least(2), native_subs},    // 41
    {"string-length", "String -> Int\nReturns length of string.", at_least(1),
     native_string_length},  // 42
    {"pr-str", "a ... -> String\nPrint-readable string representation.", exactly(1),
     native_pr_str},  // 43
    {"re-pattern", "String -> Regex\nCompiles a regex pattern.", exactly(1),
     native_re_pattern},  // 44
    {"re-find", "Regex × String -> String | Nil\nFinds first match.", exactly(2),
     native_re_find},  // 45
    {"re-matches", "Regex × String -> String | Nil\nFull-string match.", exactly(2),
     native_re_matches},  // 46
    {"re-seq", "Regex × String -> Vector String\nAll matches as vector.", exactly(2),
     native_re_seq},                                                                       // 47
    {"view", "Optic s a × s -> a\nReads value at optic focus.", exactly(2), native_view},  // 48
    {"view-all", "Optic s a × s -> Vector a\nReads all values at optic foci.", exactly(2),
     native_view_all},  // 49
    {"over", "Optic s a × (a -> a) × s -> s\nApplies f at optic focus.", exactly(3),
     native_over},                                                                            // 50
    {"sett", "Optic s a × a × s -> s\nSets value at optic focus.", exactly(3), native_sett},  // 51
    {"*>", "Optic s a × Optic a b -> Optic s b\nComposes optics left-to-right.", at_least(1),
     native_compose},  // 52
    {"<*", "Optic a b × Optic s a -> Optic s b\nComposes optics right-to-left.", at_least(1),
     native_compose_backward},  // 53
    {"_idx", "Int -> Optic (Vector a) a\nFocuses on index in vector.", exactly(1),
     native_idx},  // 54
    {"filtered", "(a -> Bool) -> Optic (Vector a) a\nTraversal over matching elements.", exactly(1),
     native_filtered},  // 55
    {"_slice", "Int × Int -> Optic (Vector a) (Vector a)\nFocuses on a sub-range.", exactly(2),
     native_slice},  // 56
    {"_when", "(a -> Bool) -> Optic a a\nFocuses when predicate holds.", exactly(1),
     native_when},  // 57
    {"_first", "Optic s a -> Optic s a\nFocuses on first match of traversal.", exactly(1),
     native_first_optic},  // 58
    {"lens", "(s -> a) × (s × a -> s) -> Optic s a\nCreates a lens from getter and setter.",
     exactly(2), native_lens},  // 59
    {"xpath", "String -> Optic s a\nCreates optic from XPath-like path.", exactly(1),
     native_xpath},  // 60
    {"println", "a ... -> <console> Nil\nPrints to console with newline.", kAnyCount,
     native_println},                                                                  // 61
    {"print", "a ... -> <console> Nil\nPrints to console.", kAnyCount, native_print},  // 62
    {"map", "(a -> b) × Coll a -> Vector b\nApplies f to each element.", exactly(2),
     native_map},  // 63
    {"filter", "(a -> Bool) × Coll a -> Vector a\nElements satisfying pred.", exactly(2),
     native_filter},  // 64
    {"reduce", "(b × a -> b) × b × Coll a -> b\nReduces collection with f.", between(2, 3),
     native_reduce},                                                                           // 65
    {"take", "Int × Coll a -> Vector a\nFirst n elements.", exactly(2), native_take},          // 66
    {"drop", "Int × Coll a -> Vector a\nAll but first n elements.", exactly(2), native_drop},  // 67
    {"split", "String × String -> Vector String\nSplits string by separator.", exactly(2),
     native_split},  // 68
    {"join", "String × Coll String -> String\nJoins with separator.", exactly(2),
     native_join},  // 69
    {"upper-case", "String -> String\nConverts to upper case.", at_least(1),
     native_upper_case},  // 70
    {"lower-case", "String -> String\nConverts to lower case.", at_least(1),
     native_lower_case},                                                                   // 71
    {"__subvec", "", at_least(2), native_subvec},                                          // 72
    {"__throw-arity", "", kAnyCount, native_throw_arity},                                  // 73
    {"__make_effect__", "", at_least(1), native_make_effect},                              // 74
    {"effect?", "a -> Bool\nTrue if value is an effect.", at_least(1), native_is_effect},  // 75
    {"list", "a ... -> List a\nCreates a list.", kAnyCount, native_list},                  // 76
    {"assert-failed", "", kAnyCount, native_assert_failed},                                // 77
    {"symbol", "String -> Symbol\nCreates a symbol from string.", at_least(1),
     native_symbol},  // 78
    {"keyword", "String -> Keyword\nCreates a keyword from string.", at_least(1),
     native_keyword},  // 79
    {"name", "Symbol | Keyword | String -> String\nReturns name part.", at_least(1),
     native_name},  // 80
    {"namespace", "Symbol | Keyword -> String | Nil\nReturns namespace part.", at_least(1),
     native_namespace},                                                                       // 81
    {"concat", "Coll a ... -> List a\nConcatenates collections.", kAnyCount, native_concat},  // 82
    {"vec", "Coll a -> Vector a\nCoerces to vector.", at_least(1), native_vec},               // 83
    {"vector", "a ... -> Vector a\nCreates a vector.", kAnyCount, native_vector},             // 84
    {"set", "Coll a -> Set a\nCreates a set from collection.", exactly(1), native_set},       // 85
    {"apply", "(a ... -> b) × a ... × Coll a -> b\nApplies f with args spread from collection.",
     at_least(2), native_apply},                                                    // 86
    {"type", "a -> Keyword\nReturns type tag of value.", exactly(1), native_type},  // 87
    {"hash-map", "k × v ... -> Map k v\nCreates a map from key-value pairs.", kAnyCount,
     native_hash_map},  // 88
    {"hash-set", "a ... -> Set a\nCreates a set from arguments.", kAnyCount,
     native_hash_set},  // 89
    {"empty", "Coll a -> Coll a\nReturns empty collection of same type.", at_least(1),
     native_empty},                                                                      // 90
    {"last", "Coll a -> a | Nil\nReturns the last element.", at_least(1), native_last},  // 91
    {"into", "Coll a × Coll a -> Coll a\nAdds all elements of source into target.", at_least(2),
     native_into},                                                                         // 92
    {"reverse", "Coll a -> Vector a\nReverses collection.", at_least(1), native_reverse},  // 93
    {"drop-last", "Coll a -> Vector a\nAll but last element.", at_least(1),
     native_drop_last},  // 94
    {"repeat", "Int × a -> Vector a\nVector of n copies of value.", at_least(2),
     native_repeat},                                                                     // 95
    {"range", "Int -> Vector Int\nIntegers from 0 to n-1.", at_least(1), native_range},  // 96
    {"mod", "Int × Int -> Int\nModulus.", exactly(2), native_mod},                       // 97
    {"read-string", "String -> a\nParses a Quorvel value from string.", exactly(1),
     native_read_string},                                                                    // 98
    {"even?", "Int -> Bool\nTrue if even.", kAnyCount, native_even},                         // 99
    {"odd?", "Int -> Bool\nTrue if odd.", kAnyCount, native_odd},                            // 100
    {"floor", "Num -> Int\nFloor.", exactly(1), native_floor},                               // 101
    {"ceil", "Num -> Int\nCeiling.", exactly(1), native_ceil},                               // 102
    {"round", "Num -> Int\nRounds to nearest integer.", exactly(1), native_round},           // 103
    {"pow", "Num × Num -> Float\nExponentiation.", exactly(2), native_pow},                  // 104
    {"sqrt", "Num -> Float\nSquare root.", exactly(1), native_sqrt},                         // 105
    {"exp", "Num -> Float\nNatural exponential.", exactly(1), native_exp},                   // 106
    {"log", "Num -> Float\nNatural logarithm.", exactly(1), native_log},                     // 107
    {"log2", "Num -> Float\nBase-2 logarithm.", exactly(1), native_log2},                    // 108
    {"log10", "Num -> Float\nBase-10 logarithm.", exactly(1), native_log10},                 // 109
    {"sin", "Num -> Float\nSine.", exactly(1), native_sin},                                  // 110
    {"cos", "Num -> Float\nCosine.", exactly(1), native_cos},                                // 111
    {"tan", "Num -> Float\nTangent.", exactly(1), native_tan},                               // 112
    {"asin", "Num -> Float\nArcsine.", exactly(1), native_asin},                             // 113
    {"acos", "Num -> Float\nArccosine.", exactly(1), native_acos},                           // 114
    {"atan", "Num -> Float\nArctangent.", exactly(1), native_atan},                          // 115
    {"atan2", "Num × Num -> Float\nTwo-argument arctangent.", exactly(2), native_atan2},     // 116
    {"sinh", "Num -> Float\nHyperbolic sine.", exactly(1), native_sinh},                     // 117
    {"cosh", "Num -> Float\nHyperbolic cosine.", exactly(1), native_cosh},                   // 118
    {"tanh", "Num -> Float\nHyperbolic tangent.", exactly(1), native_tanh},                  // 119
    {"asinh", "Num -> Float\nInverse hyperbolic sine.", exactly(1), native_asinh},           // 120
    {"acosh", "Num -> Float\nInverse hyperbolic cosine.", exactly(1), native_acosh},         // 121
    {"atanh", "Num -> Float\nInverse hyperbolic tangent.", exactly(1), native_atanh},        // 122
    {"hypot", "Num × Num -> Float\nHypotenuse length.", exactly(2), native_hypot},           // 123
    {"signum", "Num -> Int\nSign: -1, 0, or 1.", exactly(1), native_signum},                 // 124
    {"quot", "Int × Int -> Int\nInteger quotient.", exactly(2), native_quot},                // 125
    {"rem", "Int × Int -> Int\nRemainder.", exactly(2), native_rem},                         // 126
    {"gcd", "Int × Int -> Int\nGreatest common divisor.", exactly(2), native_gcd},           // 127
    {"lcm", "Int × Int -> Int\nLeast common multiple.", exactly(2), native_lcm},             // 128
    {"numerator", "Ratio -> Int\nNumerator of ratio.", exactly(1), native_numerator},        // 129
    {"denominator", "Ratio -> Int\nDenominator of ratio.", exactly(1), native_denominator},  // 130
    {"parse-int", "String -> Int | Nil\nParses integer from string.", between(1, 2),
     native_parse_int},  // 131
    {"parse-double", "String -> Float | Nil\nParses float from string.", exactly(1),
     native_parse_double},                                                      // 132
    {"bit-and", "Int × Int -> Int\nBitwise AND.", exactly(2), native_bit_and},  // 133
    {"bit-or", "Int × Int -> Int\nBitwise OR.", exactly(2), native_bit_or},     // 134
    {"bit-xor", "Int × Int -> Int\nBitwise XOR.", exactly(2), native_bit_xor},  // 135
    {"bit-not", "Int -> Int\nBitwise NOT.", exactly(1), native_bit_not},        // 136
    {"bit-shift-left", "Int × Int -> Int\nLeft bit shift.", exactly(2),
     native_bit_shift_left},  // 137
    {"bit-shift-right", "Int × Int -> Int\nRight bit shift.", exactly(2),
     native_bit_shift_right},                                                            // 138
    {"pi", "-> Float\nPi constant.", kAnyCount, native_pi},                              // 139
    {"e", "-> Float\nEuler's number.", kAnyCount, native_e},                             // 140
    {"Infinity", "-> Float\nPositive infinity.", kAnyCount, native_infinity},            // 141
    {"-Infinity", "-> Float\nNegative infinity.", kAnyCount, native_negative_infinity},  // 142
    {"NaN", "-> Float\nNot a number.", kAnyCount, native_nan},                           // 143
    {"int?", "a -> Bool\nTrue if integer.", exactly(1), native_is_int},                  // 144
    {"float?", "a -> Bool\nTrue if float.", exactly(1), native_is_float},                // 145
    {"optic?", "a -> Bool\nTrue if optic.", exactly(1), native_is_optic},                // 146
    {"trim", "String -> String\nRemoves leading and trailing whitespace.", exactly(1),
     native_trim},                                                                          // 147
    {"triml", "String -> String\nRemoves leading whitespace.", exactly(1), native_triml},   // 148
    {"trimr", "String -> String\nRemoves trailing whitespace.", exactly(1), native_trimr},  // 149
    {"starts-with?", "String × String -> Bool\nTrue if string starts with prefix.", exactly(2),
     native_starts_with},  // 150
    {"ends-with?", "String × String -> Bool\nTrue if string ends with suffix.", exactly(2),
     native_ends_with},  // 151
    {"replace", "String × String × String -> String\nReplaces all occurrences.", exactly(3),
     native_replace},  // 152
    {"replace-first", "String × String × String -> String\nReplaces first occurrence.", exactly(3),
     native_replace_first},  // 153
    {"format", "String × a ... -> String\nFormats string with arguments.", at_least(1),
     native_format},  // 154
    {"prn", "a ... -> <console> Nil\nPrints readable representation with newline.", kAnyCount,
     native_prn},  // 155
    {"sort", "Coll a -> Vector a\nSorts elements in natural order.", between(1, 2),
     native_sort},  // 156
    {"sort-by", "(a -> b) × Coll a -> Vector a\nSorts by key function.", exactly(2),
     native_sort_by},                                                                    // 157
    {"nano-time", "-> Int\nCurrent time in nanoseconds.", kAnyCount, native_nano_time},  // 158
}};

// One pack element per index, so every row of kRows becomes exactly one entry of the table.
template <size_t... I>
constexpr Table entries(std::index_sequence<I...>) {
  // Reorders each row into the field order NativeEntry takes (name, doc, function, arity); row i
  // lands at table index i, so the trailing row numbers are the table indexes.
  return {{NativeEntry{kRows[I].name, kRows[I].doc, kRows[I].function, kRows[I].arity}...}};
}

// Being constexpr, the table and every check below are evaluated during compilation, not at
// startup.
constexpr Table kTable = entries(std::make_index_sequence<kNativeCount>());

// All 159 rows must be written (a missing one has no name), each with a
// name of its own, since every name becomes a global.
constexpr bool names_present_and_unique() {
  // Each name is compared with every earlier one: with 159 rows that is 159 × 158 / 2 = 12561
  // comparisons, all at compile time.
  for (size_t i = 0; i < kNativeCount; ++i) {
    // An unwritten row is value-initialized, so its name is empty.
    if (kTable[i].name.empty()) return false;
    for (size_t j = 0; j < i; ++j) {
      // Two rows with one name would make one global shadow the other.
      if (kTable[i].name == kTable[j].name) return false;
    }
  }
  return true;
}
// A false result fails the build rather than producing a table with a gap or a repeated name.
static_assert(names_present_and_unique());

// True when the row at `index` carries exactly that name.
constexpr bool named(size_t index, std::string_view name) {
  // Plain string equality, so case and punctuation must match.
  return kTable[index].name == name;
}
// Since names are unique and these names sit at rows 0, 8 and 67, the assertion holds only when
// kNativeNth is 0, kNativeGet is 8 and kNativeDrop is 67; moving one of these rows means moving
// its constant too.
static_assert(named(kNativeNth, "nth") && named(kNativeGet, "get") && named(kNativeDrop, "drop"));
// Pins the last row: appending a row after nano-time and raising kNativeCount makes this assertion
// fail until it is updated to the new last name.
static_assert(named(kNativeCount - 1, "nano-time"));

}  // namespace

// kTable has static storage duration, so the span stays valid for the whole run and can be kept by
// callers.
std::span<const NativeEntry> build_native_table() {
  return kTable;
}

}  // namespace quorvel
