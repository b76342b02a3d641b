// The xpath native: path texts turned into optic objects. Each result is
// walked in the heap and rendered as a short text, so a test states the
// whole structure it expects: "[Key :users, [Each, KeyCompare(:age >= 18)]]".
#include "natives/xpath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "runtime/runtime.h"
#include "support/unicode_props.h"
#include "vm/heap.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

// Gives the symbol that a rendered KeyCompare shows between its key and literal. The switch has no
// default, so a value outside the six enumerators falls through to "?" instead of producing no
// text.
std::string_view compare_text(OpticKind::Compare op) {
  switch (op) {
    case OpticKind::Compare::Greater:
      return ">";
    case OpticKind::Compare::Less:
      return "<";
    case OpticKind::Compare::GreaterEqual:
      return ">=";
    case OpticKind::Compare::LessEqual:
      return "<=";
    case OpticKind::Compare::Equal:
      return "=";
    case OpticKind::Compare::NotEqual:
      return "!=";
  }
  return "?";
}

// An absent bound renders as nothing. A slice with only an end of 2 therefore reads "Slice(:2)",
// and one with neither bound reads "Slice(:)".
std::string bound_text(std::optional<int64_t> bound) {
  return bound ? std::to_string(*bound) : "";
}

// Owns a fresh Runtime per test. vm_ is a reference obtained from that runtime, so every heap
// object the tests inspect lives in this runtime's VM.
class XpathTest : public ::testing::Test {
 protected:
  XpathTest() : runtime_(Runtime::create()), vm_(runtime_->vm()) {}

  // The structure xpath builds for the path, or the display of its error.
  // Collection is paused while the native runs, as for every native call.
  std::string structure(std::string_view path) {
    // The scope lasts until the function returns, so collection stays paused through rendering as
    // well. This keeps the unrooted argument string and the freshly built optic parts intact while
    // they are walked.
    GcDisabledScope pause(vm_.heap());
    const VMValue arg = vm_.alloc_string(std::string(path));
    // The argument list is a span built from a pointer and a count of one, the same shape the
    // native receives for a one-argument call.
    const NativeResult result = native_xpath(vm_, {&arg, 1});
    // Failures come back as their display text, so error cases compare against the same string as
    // successes do.
    if (!result) return result.error().display();
    return rendered(*result);
  }

  // An Optic value rendered; "<not an optic>" for anything else.
  std::string rendered(VMValue value) {
    // object_as yields null for an immediate value or for a heap object of another kind, which is
    // what selects the placeholder text.
    const OpticKind* optic = object_as<OpticKind>(value);
    return optic ? optic_text(*optic) : "<not an optic>";
  }

  // Unlike structure, this goes through the evaluator. Arity and argument-type checks done before
  // the native runs are therefore exercised too, and it also reads back globals such as p.
  std::string outcome(std::string_view src) {
    auto result = runtime_->eval_str(src);
    if (!result) return result.error().display();
    return rendered(*result);
  }

  // HeapObject is a variant of object kinds. get_if picks out the requested alternative, or gives
  // null when the object holds a different one.
  template <class T>
  const T* object_as(VMValue value) {
    if (!value.is_heap()) return nullptr;
    // The heap lookup can yield null for a key with no object, and that case is checked before
    // get_if is applied.
    const HeapObject* object = vm_.heap().get(value.as_heap());
    return object ? std::get_if<T>(object) : nullptr;
  }

  // Readable text; a float marked as one, since the printer shows 5.0 as 5.
  std::string value_text(VMValue value) {
    // Printing can fail; in that case the error's display stands in for the value so the
    // comparison still shows something readable.
    auto text = print_value(vm_, value, true);
    if (!text) return text.error().display();
    // Example: a float literal "5." prints as "5" and becomes "Float(5)", while the integer 42
    // stays "42". This is how the Literals cases tell the two types apart.
    return value.is_float() ? "Float(" + *text + ")" : *text;
  }

  // The readable text of the value a KeyBox holds.
  std::string box_text(HeapKey key) {
    // A KeyBox that holds a keyword renders as ":a"; one holding a string renders in quotes, as in
    // "admin".
    const KeyBox* box = object_as<KeyBox>(VMValue::heap(key));
    return box ? value_text(box->value) : "<not a key box>";
  }

  // Sub-optics are stored by heap key, so rendering a part re-enters rendered and can recurse
  // through nested compositions.
  std::string part_text(HeapKey key) { return rendered(VMValue::heap(key)); }

  // Visits the kind variant and renders every alternative xpath can build in a compact form.
  // Composed and First recurse into their parts, which is how nested brackets such as "[Each,
  // KeyCompare(...)]" appear inside an outer list.
  std::string optic_text(const OpticKind& optic) {
    return std::visit(
        [this](const auto& k) -> std::string {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, OpticKind::Key>) {
            return "Key " + box_text(k.key);
          } else if constexpr (std::is_same_v<K, OpticKind::Index>) {
            return "Index " + std::to_string(k.index);
          } else if constexpr (std::is_same_v<K, OpticKind::Slice>) {
            return "Slice(" + bound_text(k.start) + ":" + bound_text(k.end) + ")";
          } else if constexpr (std::is_same_v<K, OpticKind::Each>) {
            return "Each";
          } else if constexpr (std::is_same_v<K, OpticKind::Vals>) {
            return "Vals";
          } else if constexpr (std::is_same_v<K, OpticKind::Keys>) {
            return "Keys";
          } else if constexpr (std::is_same_v<K, OpticKind::Deep>) {
            return "Deep";
          } else if constexpr (std::is_same_v<K, OpticKind::Composed>) {
            // Parts are joined with ", " in order. Key :a then Key :b gives "[Key :a, Key :b]",
            // and zero parts give "[]", which is what a bare "/" produces.
            std::string out = "[";
            for (size_t i = 0; i < k.parts.size(); ++i) {
              out += (i ? ", " : "") + part_text(k.parts[i]);
            }
            return out + "]";
          } else if constexpr (std::is_same_v<K, OpticKind::Filtered>) {
            return "Filtered(" + box_text(k.predicate) + ")";
          } else if constexpr (std::is_same_v<K, OpticKind::First>) {
            // No space or bracket is added here, so a First whose inner part is a composition
            // reads "First[Deep, ...]".
            return "First" + part_text(k.inner);
          } else if constexpr (std::is_same_v<K, OpticKind::NotKey>) {
            return "NotKey(" + box_text(k.key) + ")";
          } else if constexpr (std::is_same_v<K, OpticKind::KeyCompare>) {
            return "KeyCompare(" + box_text(k.key) + " " + std::string(compare_text(k.op)) + " " +
                   value_text(k.literal) + ")";
          } else {
            // Reached only for an alternative not matched above, so an unexpected kind shows up as
            // a readable mismatch instead of a crash.
            return "<kind xpath never builds>";
          }
        },
        optic.kind);
  }

  // Declared before vm_ because members initialise in declaration order. vm_ is bound through
  // runtime_ in the constructor, so swapping the two would dereference an empty pointer.
  std::unique_ptr<Runtime> runtime_;
  VM& vm_;
};

// Pairs an input text with the exact expected rendering or error display. Both members are views
// of string literals, so they outlive the loops that use them.
struct Case {
  std::string_view path;
  std::string_view expected;
};

// A single step renders bare, not wrapped in a list. Empty steps from doubled or trailing slashes
// vanish, and white space around slashes is skipped.
TEST_F(XpathTest, StepsAssembleIntoOneOptic) {
  const Case cases[] = {
      {"/", "[]"},
      {"//", "[]"},
      {"/   ", "[]"},
      {"/a", "Key :a"},
      {"/a/b", "[Key :a, Key :b]"},
      {"/a//b", "[Key :a, Key :b]"},
      {"/a/b/", "[Key :a, Key :b]"},
      {" / a / b ", "[Key :a, Key :b]"},
      {"\t\n/a", "Key :a"},
      {"/users/*[.age>=18]/name", "[Key :users, [Each, KeyCompare(:age >= 18)], Key :name]"},
      {"/a/b/c/d", "[Key :a, Key :b, Key :c, Key :d]"},
  };
  // Streaming the path into the expectation labels any failure with the input that caused it.
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Numbers in a step become Index, and a colon makes a Slice. Leading zeros are dropped and "-0" is
// 0. The int64 extremes round-trip, while a step number one past range fails, as
// EveryFailureMessage shows.
TEST_F(XpathTest, IndexAndSliceSteps) {
  const Case cases[] = {
      {"/items/-1", "[Key :items, Index -1]"},
      {"/0", "Index 0"},
      {"/007", "Index 7"},
      {"/-0", "Index 0"},
      {"/9223372036854775807", "Index 9223372036854775807"},
      {"/-9223372036854775808", "Index -9223372036854775808"},
      {"/items/1:3", "[Key :items, Slice(1:3)]"},
      {"/items/:2", "[Key :items, Slice(:2)]"},
      {"/items/-2:", "[Key :items, Slice(-2:)]"},
      {"/items/:", "[Key :items, Slice(:)]"},
      {"/-:-1", "Slice(:-1)"},
      // A bound out of range is absent, its digits consumed.
      {"/99999999999999999999:2", "Slice(:2)"},
      {"/1:99999999999999999999", "Slice(1:)"},
      {"/2[:ok]", "[Index 2, Filtered(:ok)]"},
      {"/1:3[.x=1]", "[Slice(1:3), KeyCompare(:x = 1)]"},
      // The number ends the step; the rest is ignored.
      {"/1a/b", "Index 1"},
      {"/1 /b", "[Index 1, Key :b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

TEST_F(XpathTest, WildcardDeepAndMapSteps) {
  const Case cases[] = {
      {"/*", "Each"},
      {"/*[:done]", "[Each, Filtered(:done)]"},
      {"/**", "Deep"},
      {"/**/name", "[Deep, Key :name]"},
      {"/**name", "Deep"},
      {"/a/**", "[Key :a, Deep]"},
      {"/* *", "Each"},
      {"/cfg/@keys", "[Key :cfg, Keys]"},
      {"/cfg/@", "[Key :cfg, Vals]"},
      {"/cfg/@vals", "[Key :cfg, Vals]"},
      {"/@key", "Vals"},
      {"/@keysx", "Keys"},
      {"/@/x", "[Vals, Key :x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// A step with a predicate becomes a two-part composition: the whole result for a lone step, nested
// in the outer list otherwise. Only the first predicate is kept. An empty step name yields a key
// with empty text.
TEST_F(XpathTest, Predicates) {
  const Case cases[] = {
      {"/tasks/*[!:done]", "[Key :tasks, [Each, NotKey(:done)]]"},
      {"/tasks/*[:done]", "[Key :tasks, [Each, Filtered(:done)]]"},
      {"/a[:x][:y]", "[Key :a, Filtered(:x)]"},
      {"/a b", "Key :a"},
      {"/[.x=1]", "[Key :, KeyCompare(:x = 1)]"},
      {"/a[.x>1]", "[Key :a, KeyCompare(:x > 1)]"},
      {"/a[.x<1]", "[Key :a, KeyCompare(:x < 1)]"},
      {"/a[.x>=1]", "[Key :a, KeyCompare(:x >= 1)]"},
      {"/a[.x<=1]", "[Key :a, KeyCompare(:x <= 1)]"},
      {"/a[.x=1]", "[Key :a, KeyCompare(:x = 1)]"},
      {"/a[.x!=1]", "[Key :a, KeyCompare(:x != 1)]"},
      {"/a[:]", "[Key :a, Filtered(:)]"},
      {"/a[!:]", "[Key :a, NotKey(:)]"},
      {"/a[.=1]", "[Key :a, KeyCompare(: = 1)]"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Bare words, including true and nil, become strings. A decimal point makes a float, and digits
// alone make an integer. "#name=value" builds First over Deep and a KeyCompare, and there an
// unclosed quote runs to the end of the text.
TEST_F(XpathTest, Literals) {
  const Case cases[] = {
      {"/*[.role=admin]", "[Each, KeyCompare(:role = \"admin\")]"},
      {"/*[.x=true]", "[Each, KeyCompare(:x = \"true\")]"},
      {"/*[.x=nil]", "[Each, KeyCompare(:x = \"nil\")]"},
      {"/*[.x=_a-b?2]", "[Each, KeyCompare(:x = \"_a-b?2\")]"},
      {"/*[.x=\"a b]\"]", "[Each, KeyCompare(:x = \"a b]\")]"},
      {"/*[.x=\"\"]", "[Each, KeyCompare(:x = \"\")]"},
      {"/*[.x=-7]", "[Each, KeyCompare(:x = -7)]"},
      {"/*[.x=-9223372036854775808]", "[Each, KeyCompare(:x = -9223372036854775808)]"},
      {"/*[.x=1.5]", "[Each, KeyCompare(:x = Float(1.5))]"},
      {"/*[.x=-.5]", "[Each, KeyCompare(:x = Float(-0.5))]"},
      {"/*[.x=5.]", "[Each, KeyCompare(:x = Float(5))]"},
      {"/*[.x=-0.0]", "[Each, KeyCompare(:x = Float(-0))]"},
      {"/#id=42", "First[Deep, KeyCompare(:id = 42)]"},
      {"/#name=bob", "First[Deep, KeyCompare(:name = \"bob\")]"},
      {"/#name=\"bob", "First[Deep, KeyCompare(:name = \"bob\")]"},
      {"/#name=\"a/b\"/x", "[First[Deep, KeyCompare(:name = \"a/b\")], Key :x]"},
      {"/#=1", "First[Deep, KeyCompare(: = 1)]"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Out-of-range floats do not fail, unlike out-of-range integers. 400 nines become inf with the
// literal's sign, and a digit 400 places after the point rounds to 0.
TEST_F(XpathTest, FloatsBeyondTheDoubleRange) {
  const std::string nines(400, '9');
  const std::string zeros(400, '0');
  EXPECT_EQ(structure("/*[.x=" + nines + ".5]"), "[Each, KeyCompare(:x = Float(inf))]");
  EXPECT_EQ(structure("/*[.x=-" + nines + ".]"), "[Each, KeyCompare(:x = Float(-inf))]");
  EXPECT_EQ(structure("/*[.x=0." + zeros + "1]"), "[Each, KeyCompare(:x = Float(0))]");
}

// White space is accepted inside brackets and around the operator. Between a step and its bracket
// it ends the path. Inside "!:", a two-character operator or "#id=", it causes the listed error.
TEST_F(XpathTest, WhitespaceOnlyWhereAllowed) {
  const Case cases[] = {
      // Inside brackets and around the operator.
      {"/a[ .x >= 18 ]", "[Key :a, KeyCompare(:x >= 18)]"},
      {"/a[\t:x\n]", "[Key :a, Filtered(:x)]"},
      {"/a[ !:x ]", "[Key :a, NotKey(:x)]"},
      // Between a step and its predicate the step ends.
      {"/a [:x]", "Key :a"},
      {"/* [:x]", "Each"},
      {"/1 [:x]", "Index 1"},
      // Inside a predicate's parts.
      {"/a[! :x]", "Value error: expected : after ! in predicate"},
      {"/a[. x=1]", "Value error: expected comparison operator"},
      {"/a[.x! =1]", "Value error: expected = after !"},
      {"/a[.x< =1]", "Value error: expected literal value"},
      {"/#id = 42", "Value error: expected '=' after #identifier in xpath"},
      {"/#id= 42", "Value error: expected literal value"},
      // Unicode white space separates too.
      {"\u3000/a\u00A0/\u2028b", "[Key :a, Key :b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Name characters are letters by the alphabetic property or characters in numeric categories.
// Superscript two may appear within a name but is rejected as the start of a bare literal.
TEST_F(XpathTest, UnicodeIdentifiers) {
  const Case cases[] = {
      {"/αβγ/名前", "[Key :αβγ, Key :名前]"},
      {"/x²", "Key :x²"},
      {"/Ⅻ٣", "Key :Ⅻ٣"},
      {"/\u0345a", "Key :\u0345a"},
      {"/is-ok?_1", "Key :is-ok?_1"},
      // A no-break space is white space: the name stops there.
      {"/a\u00A0b", "Key :a"},
      // Neither letters nor digits.
      {"/a.b", "Key :a"},
      {"/a€b", "Key :a"},
      {"/a😀", "Key :a"},
      {"/*[.x=é1]", "[Each, KeyCompare(:x = \"é1\")]"},
      {"/*[.x=²]", "Value error: expected literal value"},
      {"/*[.x=?]", "Value error: expected literal value"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Each message the native can report, with inputs reaching it. Note that "[x]" fails on the
// missing bracket, not on the predicate form.
TEST_F(XpathTest, EveryFailureMessage) {
  const Case cases[] = {
      {"", "Value error: xpath must start with /"},
      {"   ", "Value error: xpath must start with /"},
      {"a/b", "Value error: xpath must start with /"},
      {"#/a", "Value error: xpath must start with /"},
      {"/#id", "Value error: expected '=' after #identifier in xpath"},
      {"/#id>1", "Value error: expected '=' after #identifier in xpath"},
      {"/items/-", "Value error: expected number in xpath"},
      {"/items/-x", "Value error: expected number in xpath"},
      {"/99999999999999999999", "Value error: expected number in xpath"},
      {"/a[!x]", "Value error: expected : after ! in predicate"},
      {"/a[!", "Value error: expected : after ! in predicate"},
      {"/a[.x]", "Value error: expected comparison operator"},
      {"/a[.x~1]", "Value error: expected comparison operator"},
      {"/a[.x", "Value error: expected comparison operator"},
      {"/a[.x!1]", "Value error: expected = after !"},
      {"/a[.x!", "Value error: expected = after !"},
      {"/a[.x==1]", "Value error: expected literal value"},
      {"/a[.x=.5]", "Value error: expected literal value"},
      {"/a[.x=]", "Value error: expected literal value"},
      {"/a[.x=", "Value error: expected literal value"},
      {"/#id=", "Value error: expected literal value"},
      {"/a[.x=-]", "Value error: invalid integer"},
      {"/a[.x=99999999999999999999]", "Value error: invalid integer"},
      {"/a[.x=9223372036854775808]", "Value error: invalid integer"},
      {"/a[.x=-.]", "Value error: invalid float"},
      {"/a[]", "Value error: unsupported predicate syntax"},
      {"/a[ ]", "Value error: unsupported predicate syntax"},
      {"/a[", "Value error: expected ] after predicate"},
      {"/*[]", "Value error: unsupported predicate syntax"},
      {"/a[x]", "Value error: expected ] after predicate"},
      {"/a[.x=1", "Value error: expected ] after predicate"},
      {"/a[.x=1.5e3]", "Value error: expected ] after predicate"},
      {"/a[.x=\"open]", "Value error: expected ] after predicate"},
      {"/a[:x", "Value error: expected ] after predicate"},
      {"/a[:x y]", "Value error: expected ] after predicate"},
      // The first failure ends the parse, wherever it is.
      {"/a/b[]/c[x]", "Value error: unsupported predicate syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.path), c.expected) << c.path;
}

// Goes through eval, so a keyword, symbol, nil or number argument is rejected by type, and zero or
// two arguments by arity.
TEST_F(XpathTest, TheArgumentMustBeOneString) {
  const Case cases[] = {
      {"(xpath \"/a/b\")", "[Key :a, Key :b]"},
      {"(xpath :a)", "Type error: xpath requires a string"},
      {"(xpath 'a)", "Type error: xpath requires a string"},
      {"(xpath nil)", "Type error: xpath requires a string"},
      {"(xpath 1)", "Type error: xpath requires a string"},
      {"(xpath)", "Wrong number of arguments: expected 1, got 0"},
      {"(xpath \"/a\" \"/b\")", "Wrong number of arguments: expected 1, got 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.path), c.expected) << c.path;
}

// Two parses of the same text must not share structure. The optics differ, and so do the KeyBoxes
// holding the same key :a.
TEST_F(XpathTest, EveryCallBuildsNewObjects) {
  GcDisabledScope pause(vm_.heap());
  const VMValue arg = vm_.alloc_string("/a");
  const NativeResult first = native_xpath(vm_, {&arg, 1});
  const NativeResult second = native_xpath(vm_, {&arg, 1});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->as_heap(), second->as_heap());
  const auto* first_key = std::get_if<OpticKind::Key>(&object_as<OpticKind>(*first)->kind);
  const auto* second_key = std::get_if<OpticKind::Key>(&object_as<OpticKind>(*second)->kind);
  ASSERT_TRUE(first_key && second_key);
  EXPECT_NE(first_key->key, second_key->key);
}

// p is rooted by def. Heap stress mode is then on while more strings, vectors and a map are
// allocated, and the rendered optic must come back intact, nested parts and all.
TEST_F(XpathTest, TheOpticKeepsItsPartsAliveThroughCollections) {
  ASSERT_TRUE(runtime_->eval_str(R"((def p (xpath "/users/*[.name=\"ann\"]/#id=\"x\"")))"));
  vm_.heap().set_stress(true);
  ASSERT_TRUE(runtime_->eval_str("(def junk [(str 1) (str 2) [1 2] {:a [3]}])"));
  const std::string after = outcome("p");
  // Stress is switched off only after p has been rendered, so the lookup and rendering also run
  // under it.
  vm_.heap().set_stress(false);
  EXPECT_EQ(after,
            "[Key :users, [Each, KeyCompare(:name = \"ann\")], "
            "First[Deep, KeyCompare(:id = \"x\")]]");
}

// Letters from several categories count as alphabetic, including marks and symbols with
// Other_Alphabetic and the Nl letter-number. 0x323AF and 0x323B0 bracket a range end. Digits,
// punctuation, a surrogate, private use and the top code point do not count.
TEST(XpathUnicodeProps, Alphabetic) {
  const char32_t alphabetic[] = {
      U'a',    U'Z',
      0x00AA,  // FEMININE ORDINAL INDICATOR (Lo)
      0x02B0,  // MODIFIER LETTER SMALL H (Lm)
      0x0345,  // COMBINING GREEK YPOGEGRAMMENI (Mn, Other_Alphabetic)
      0x0903,  // DEVANAGARI SIGN VISARGA (Mc)
      0x03B1,  0x4E00,  0xAC00, 0xD7A3,
      0x2160,   // ROMAN NUMERAL ONE (Nl)
      0x24B6,   // CIRCLED LATIN CAPITAL LETTER A (So, Other_Alphabetic)
      0x1F130,  // SQUARED LATIN CAPITAL LETTER A
      0x20000, 0x323AF,
  };
  const char32_t not_alphabetic[] = {
      0,      U'0',   U'_',    U'-',    U' ',   0x00B2, 0x00D7,
      0x0660, 0x20AC, 0x1F600, 0x323B0, 0xE000, 0xD800, 0x10FFFF,
  };
  for (const char32_t cp : alphabetic) EXPECT_TRUE(is_alphabetic(cp)) << std::hex << uint32_t(cp);
  for (const char32_t cp : not_alphabetic) {
    EXPECT_FALSE(is_alphabetic(cp)) << std::hex << uint32_t(cp);
  }
}

// The numeric set covers Nd, Nl and No. The code points just below '0' and just above '9' are
// outside it.
TEST(XpathUnicodeProps, NumericCategories) {
  const char32_t numeric[] = {
      U'0',    U'9',
      0x0660,   // ARABIC-INDIC DIGIT ZERO (Nd)
      0xFF19,   // FULLWIDTH DIGIT NINE (Nd)
      0x1D7CE,  // MATHEMATICAL BOLD DIGIT ZERO (Nd)
      0x00B2,   // SUPERSCRIPT TWO (No)
      0x00BD,   // VULGAR FRACTION ONE HALF (No)
      0x2160,   // ROMAN NUMERAL ONE (Nl)
      0x3007,   // IDEOGRAPHIC NUMBER ZERO (Nl)
      0x1F10C,  // DINGBAT NEGATIVE CIRCLED SANS-SERIF DIGIT ZERO (No)
  };
  const char32_t not_numeric[] = {
      U'a', U'.', U'-', U'/', U'0' - 1, U'9' + 1, 0x00B4, 0x4E00, 0x4E03, 0x10FFFF,
  };
  for (const char32_t cp : numeric)
    EXPECT_TRUE(is_numeric_category(cp)) << std::hex << uint32_t(cp);
  for (const char32_t cp : not_numeric) {
    EXPECT_FALSE(is_numeric_category(cp)) << std::hex << uint32_t(cp);
  }
}

// Checks that ranges are sorted, each has first at most last, and neighbours are separated by at
// least one code point.
TEST(XpathUnicodeProps, RangeTablesAreSortedAndDisjoint) {
  for (const auto table : {unicode_props::kAlphabetic, unicode_props::kNumericCategory}) {
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].first, table[i].last);
      if (i > 0) {
        // Strictly greater than the previous last plus one means adjacent ranges fail too. Ranges
        // [1,3] and [4,6] fail because 4 is not above 4, so such ranges must be stored merged.
        EXPECT_GT(table[i].first, table[i - 1].last + 1);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
