// Reader: atoms and number forms, strings, dispatch forms, anonymous fn
// desugaring, spans, whitespace, every error message with its span, and deep
// nesting.
#include "reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value_render.h"

namespace quorvel {
namespace {

using Kind = Value::Kind;

// Reads one form. On failure it records a test failure with the error display and returns a
// default Value, so the calling test can go on.
Value read_one(const std::string& text) {
  Reader reader(text, 0);
  auto form = reader.read_form();
  EXPECT_TRUE(form.ok()) << text << ": " << (form.ok() ? "" : form.error().display());
  return form.ok() ? std::move(form).value() : Value();
}

// The renderings of all forms of `text`, space separated, or the error display.
std::string read_rendered(const std::string& text) {
  Reader reader(text, 0);
  auto forms = reader.read_all();
  if (!forms) return forms.error().display();
  std::string out;
  for (const Value& form : *forms) {
    // A space goes only between forms, so text with no forms renders as the empty string.
    if (!out.empty()) out += ' ';
    out += render_form(form);
  }
  return out;
}

// Number forms that do not parse or do not fit fall back to symbols rather than errors, as
// 9223372036854775808, 37r1, 1e and 1/2/3 show. Ratios are reduced with the sign moved to the
// numerator, so -6/-4 gives 3/2. The hex sign goes after the prefix, so 0x-10 is -16 while -0x10
// is a symbol. Radix runs up to 36, so 36rZZ is 35 * 36 + 35 = 1295. Float overflow reads as inf
// and underflow as 0.0.
TEST(Reader, Atoms) {
  const struct {
    const char* text;
    Kind kind;
    const char* rendered;
  } cases[] = {
      {"nil", Kind::Nil, "nil"},
      {"true", Kind::Bool, "true"},
      {"4/2", Kind::Ratio, "2/1"},
      {"-6/-4", Kind::Ratio, "3/2"},
      {"1/-2", Kind::Ratio, "-1/2"},
      {"0/5", Kind::Ratio, "0/1"},
      {"-9223372036854775808/2", Kind::Ratio, "-4611686018427387904/1"},
      // The reduced ratio does not fit in 64 bits: not a ratio literal.
      {"-9223372036854775808/-1", Kind::Symbol, "-9223372036854775808/-1"},
      {"1/-9223372036854775808", Kind::Symbol, "1/-9223372036854775808"},
      {"1/2/3", Kind::Symbol, "1/2/3"},
      {"0x1F", Kind::Int, "31"},
      {"0Xff", Kind::Int, "255"},
      {"0x-10", Kind::Int, "-16"},
      {"0x-8000000000000000", Kind::Int, "-9223372036854775808"},
      {"-0x10", Kind::Symbol, "-0x10"},
      {"2r1010", Kind::Int, "10"},
      {"36rZZ", Kind::Int, "1295"},
      {"+8r-17", Kind::Int, "-15"},
      {"37r1", Kind::Symbol, "37r1"},
      {"rest", Kind::Symbol, "rest"},
      {"sqrt", Kind::Symbol, "sqrt"},
      {"1.5", Kind::Float, "1.5"},
      {".5", Kind::Float, "0.5"},
      {"5.", Kind::Float, "5.0"},
      {"-1.5e3", Kind::Float, "-1500.0"},
      {"+2E-1", Kind::Float, "0.2"},
      {"1e400", Kind::Float, "inf"},
      {"-1e400", Kind::Float, "-inf"},
      {"1e-400", Kind::Float, "0.0"},
      {"1e", Kind::Symbol, "1e"},
      {"1.5.5", Kind::Symbol, "1.5.5"},
      {".", Kind::Symbol, "."},
      {"9223372036854775807", Kind::Int, "9223372036854775807"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"+5", Kind::Int, "5"},
      {"9223372036854775808", Kind::Symbol, "9223372036854775808"},
      {"+", Kind::Symbol, "+"},
      {"-", Kind::Symbol, "-"},
      {"/", Kind::Symbol, "/"},
      {"\\a", Kind::Symbol, "\\a"},
      {"^x", Kind::Symbol, "^x"},
      {"a'b#c@", Kind::Symbol, "a'b#c@"},
      {":1", Kind::Keyword, ":1"},
      {":a/b", Kind::Keyword, ":a/b"},
      {"\"a\\\"b\\\\c\\n\\r\\t\"", Kind::String, "\"a\\\"b\\\\c\\n\\r\\t\""},
      {"\"\\u00e9\\u00C9\"", Kind::String, "\"éÉ\""},
      {"\"two\nlines\"", Kind::String, "\"two\\nlines\""},
      {"#\"a\\\"b\"", Kind::Regex, "#\"a\\\"b\""},
      {"#\"\\d+\"", Kind::Regex, "#\"\\d+\""},
  };
  for (const auto& c : cases) {
    // strip_meta removes the span wrapper that each form from the source gets, so the kind and
    // rendering are those of the value itself.
    const Value form = strip_meta(read_one(c.text));
    EXPECT_EQ(form.kind(), c.kind) << c.text;
    EXPECT_EQ(render_form(form), c.rendered) << c.text;
  }
}

TEST(Reader, SymbolAndKeywordNamespaces) {
  // The namespace is cut at the first slash, so 1/2/3 gives namespace 1 and name 2/3. Keywords
  // split the same way, and a trailing slash, as in a/, leaves no namespace.
  const Value sym = read_one("1/2/3");
  ASSERT_NE(strip_meta(sym).as_symbol().ns(), nullptr);
  EXPECT_EQ(*strip_meta(sym).as_symbol().ns(), "1");
  EXPECT_EQ(strip_meta(sym).as_symbol().name(), "2/3");
  const Value kw = read_one(":a/b");
  EXPECT_EQ(*strip_meta(kw).as_symbol().ns(), "a");
  EXPECT_EQ(strip_meta(kw).as_symbol().name(), "b");
  EXPECT_EQ(strip_meta(read_one("a/")).as_symbol().ns(), nullptr);
}

TEST(Reader, StringsKeepTheirTextAndRegexesTheirPattern) {
  // A string holds its escapes decoded. A regex keeps its pattern as written except that an
  // escaped quote becomes a bare quote, so \d stays as a backslash and a d.
  EXPECT_EQ(strip_meta(read_one("\"\\u00e9\"")).as_string(), "\xC3\xA9");
  EXPECT_EQ(strip_meta(read_one("#\"a\\\"b\"")).as_regex().pattern(), "a\"b");
  EXPECT_EQ(strip_meta(read_one("#\"\\d+\"")).as_regex().pattern(), "\\d+");
}

// Commas and the other whitespace characters separate forms. A repeated map key keeps its last
// value and repeated set items collapse, while 1 and 1.0 stay distinct keys. #_ drops the next
// form and #_ #_ drops two. #( ) becomes fn with parameters from %1 up to the highest index used,
// where % means %1 and %& adds a rest parameter.
TEST(Reader, FormsAndReaderMacros) {
  const struct {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"", ""},
      {"; only a comment", ""},
      {"a,b", "a b"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d\xC2\x85"
       "e\t\r\v\ff",
       "a b c d e f"},
      {"1 ; comment\n 2", "1 2"},
      {"() [] {} #{}", "() [] {} #{}"},
      {"(a [b {:k #{1}}])", "(a [b {:k #{1}}])"},
      {"{:a 1 :a 2}", "{:a 2}"},
      {"{1 :int 1.0 :float}", "{1 :int, 1.0 :float}"},
      {"#{1 1 2}", "#{1 2}"},
      {"'x ' x", "(quote x) (quote x)"},
      {"@a `b ~c ~@d", "(deref a) (syntax-quote b) (unquote c) (unquote-splicing d)"},
      {"#_ a b", "b"},
      {"(1 #_ #_ 2 3 4)", "(1 4)"},
      {"#x\"/a/b\"", "(xpath \"/a/b\")"},
      {"#(+ % %2)", "(fn [%1 %2] (+ %1 %2))"},
      {"#(f)", "(fn [] (f))"},
      {"#(* %1 %3)", "(fn [%1 %2 %3] (* %1 %3))"},
      {"#(apply + %&)", "(fn [& %&] (apply + %&))"},
      {"#(g %0 %99999999999999999999)", "(fn [] (g %0 %99999999999999999999))"},
      {"#(h [%] {% #{%2}})", "(fn [%1 %2] (h [%1] {%1 #{%2}}))"},
      {"#(map #(+ % %3) %&)", "(fn [%1 %2 %3 & %&] (map (fn [%1 %2 %3] (+ %1 %3)) %&))"},
      {"#(f #(%&) #(g %))", "(fn [%1 & %&] (f (fn [& %&] (%&)) (fn [%1] (g %1))))"},
      {"#(a #_ %3 b)", "(fn [] (a b))"},
      {"#(a #_ #(%5 %&) % #_ %4 b)", "(fn [%1] (a %1 b))"},
      {"(% #(f) %)", "(% (fn [] (f)) %)"},
  };
  // Parameters used in a nested #( ) are also parameters of each enclosing fn, and discarded forms
  // add none. %0 and %99999999999999999999 stay plain symbols, and % outside any #( ) is an
  // ordinary symbol.
  for (const auto& c : cases) EXPECT_EQ(read_rendered(c.text), c.rendered) << c.text;
}

TEST(Reader, InsertedPiecesCarryNoSpan) {
  const Value quoted = strip_meta(read_one("'x"));
  // The quote symbol that the reader inserts has no span wrapper, but the quoted x from the source
  // keeps its own.
  EXPECT_EQ(quoted.as_list()[0].kind(), Kind::Symbol);
  EXPECT_EQ(quoted.as_list()[1].kind(), Kind::Meta);

  const Value anon = strip_meta(read_one("#(f %)"));
  const List& fn = anon.as_list();
  EXPECT_EQ(fn[0].kind(), Kind::Symbol);
  ASSERT_EQ(fn[1].kind(), Kind::Vector);
  // The fn symbol, the parameter vector and the parameter name inside it are all inserted bare.
  EXPECT_EQ(fn[1].as_vector().nth(0).kind(), Kind::Symbol);
  ASSERT_EQ(fn[2].kind(), Kind::List);
  const Value& arg = fn[2].as_list()[1];  // the % of the body, rewritten in its wrapper
  ASSERT_EQ(arg.kind(), Kind::Meta);
  // The body's % keeps the span of the source % at byte 4 of #(f %), while its name becomes %1.
  EXPECT_EQ(arg.as_meta().span.start, 4u);
  EXPECT_EQ(arg.as_meta().inner.as_symbol().name(), "%1");

  const Value xpath = strip_meta(read_one("#x\"/a\""));
  // The string after #x is held bare inside the (xpath ...) call.
  EXPECT_EQ(xpath.as_list()[1].kind(), Kind::String);
}

TEST(Reader, Spans) {
  Reader reader("(a\n \xC3\xA9 b)  #_ x  y", 7);
  auto forms = reader.read_all();
  ASSERT_TRUE(forms.ok());
  ASSERT_EQ(forms->size(), 2u);

  const Value& list = (*forms)[0];
  // The span fields here are start byte, exclusive end byte, zero-based line, zero-based column,
  // and the source number given to the Reader. The list covers bytes 0 to 9, including the
  // newline.
  EXPECT_EQ(list.as_meta().span, (Span{0, 9, 0, 0, 7}));
  const List& items = list.as_meta().inner.as_list();
  EXPECT_EQ(items[0].as_meta().span, (Span{1, 2, 0, 1, 7}));
  // Columns count characters: the two-byte é is one column.
  EXPECT_EQ(items[1].as_meta().span, (Span{4, 6, 1, 1, 7}));
  EXPECT_EQ(items[2].as_meta().span, (Span{7, 8, 1, 3, 7}));

  // The form after a discard keeps its own span and gets an outer one from the #.
  const Value& discard = (*forms)[1];
  EXPECT_EQ(discard.as_meta().span, (Span{11, 18, 1, 7, 7}));
  const Value& inner = discard.as_meta().inner;
  ASSERT_EQ(inner.kind(), Kind::Meta);
  EXPECT_EQ(inner.as_meta().span, (Span{17, 18, 1, 13, 7}));
  EXPECT_EQ(inner.as_meta().inner.as_symbol().name(), "y");
}

TEST(Reader, ErrorsWithTheirSpans) {
  const struct {
    const char* text;
    const char* message;
    uint32_t start, end;
  } cases[] = {
      {"  '", "Unexpected EOF", 3, 3},
      {")", "Unexpected token", 0, 0},
      {"(#_ a)", "Unexpected token", 5, 5},
      {"#_ a", "Unexpected EOF", 4, 4},
      {"(a b", "Unclosed list", 0, 4},
      {"x [1", "Unclosed vector", 2, 4},
      {"{1", "Unclosed map", 0, 2},
      {"#{1", "Unclosed set", 0, 3},
      {"#(a", "Unclosed anonymous fn", 0, 3},
      {"[(\"ab]", "Unclosed string", 2, 6},
      {"#\"ab", "Unclosed regex", 0, 4},
      {"#\"ab\\\"", "Unclosed regex", 0, 6},
      {"{:a}", "Map literal requires even number of forms", 0, 4},
      {": ", "Invalid keyword", 0, 1},
      {"x 1/0", "Division by zero in ratio literal", 2, 5},
      {"0xG", "Invalid hex literal", 0, 3},
      {"0x", "Invalid hex literal", 0, 2},
      {"0x8000000000000000", "Invalid hex literal", 0, 18},
      {"3rd", "Invalid radix literal", 0, 3},
      {"2r", "Invalid radix literal", 0, 2},
      {"\"a\\", "Invalid escape", 0, 3},
      {"\"\\q\"", "Unsupported escape", 0, 3},
      {"\"\\u12\"", "Invalid unicode escape", 0, 6},
      {"\"\\u00", "Invalid unicode escape", 0, 5},
      {"\"\\ud800\"", "Invalid unicode code point", 0, 7},
      {"#xy", "Expected string after #x", 0, 2},
      {"#!", "Unsupported reader macro", 0, 1},
      {"#", "Unsupported reader macro", 0, 1},
      {"(#(%256))", "Anonymous fn parameter index too large", 1, 8},
  };
  // Each case reads with source number 3, and the expected spans carry only byte offsets, with
  // line and column zero. An unclosed form spans from its opener to the end of the text. #_ reads
  // the form after the discarded one, so in (#_ a) the ) at byte 5 is an unexpected token, and #_
  // a on its own ends in EOF at byte 4.
  for (const auto& c : cases) {
    Reader reader(c.text, 3);
    auto forms = reader.read_all();
    ASSERT_FALSE(forms.ok()) << c.text;
    const Error& e = forms.error();
    EXPECT_EQ(e.kind(), ErrorKind::Reader) << c.text;
    EXPECT_EQ(e.display(), std::string("Reader error: ") + c.message) << c.text;
    ASSERT_TRUE(e.span.has_value()) << c.text;
    EXPECT_EQ(*e.span, (Span{c.start, c.end, 0, 0, 3})) << c.text;
  }
}

TEST(Reader, InvalidRegexCarriesTheEngineDescription) {
  // An unbalanced group, a lookahead and a backreference are all rejected. The engine's own
  // description follows the fixed prefix, so only its presence is checked, with rfind(prefix, 0)
  // == 0 serving as a starts-with test.
  for (const char* text : {"#\"(\"", "#\"(?=a)b\"", "#\"(a)\\1\""}) {
    Reader reader(text, 0);
    auto form = reader.read_form();
    ASSERT_FALSE(form.ok()) << text;
    const std::string display = form.error().display();
    EXPECT_EQ(display.rfind("Reader error: Invalid regex: ", 0), 0u) << display;
    EXPECT_GT(display.size(), std::string("Reader error: Invalid regex: ").size()) << display;
  }
}

TEST(Reader, EmptyTextReadsNoFormsButReadFormFails) {
  Reader empty("  ; nothing\n", 0);
  // read_all accepts text holding only whitespace and a comment and returns no forms, but
  // read_form needs one form and reports EOF.
  auto forms = empty.read_all();
  ASSERT_TRUE(forms.ok());
  EXPECT_TRUE(forms->empty());
  Reader again("  ; nothing\n", 0);
  auto form = again.read_form();
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error().display(), "Reader error: Unexpected EOF");
}

TEST(Reader, DeepNestingIsAnErrorNotACrash) {
  // Each opener is repeated 100000 times and must fail with the nesting error. This covers the
  // prefixes that wrap the next form, and #_, which must read a form in order to discard it.
  for (const char* opener : {"(", "[", "{", "#{", "#(", "'", "@", "~@", "#_"}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += opener;
    Reader reader(text, 0);
    auto forms = reader.read_all();
    ASSERT_FALSE(forms.ok()) << opener;
    EXPECT_EQ(forms.error().display(), "Reader error: Nesting too deep") << opener;
  }
}

TEST(Reader, ModeratelyDeepFormsRead) {
  std::string text(1000, '[');
  text += std::string(1000, ']');
  Reader reader(text, 0);
  auto form = reader.read_form();
  ASSERT_TRUE(form.ok());
  // 1000 levels stay within the limit, and pos() equal to the text length shows that one form
  // consumed all of it.
  EXPECT_EQ(reader.pos(), text.size());
}

// The innermost fn's parameter is a parameter of every fn around it.
TEST(Reader, DeeplyNestedAnonymousFnsRead) {
  constexpr int kDepth = 400;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "#(";
  text += "%";
  text += std::string(kDepth, ')');
  const Value form = read_one(text);
  // At each level the form is (fn [%1] (next)), so the walk strips the wrapper of the call list
  // and of the inner fn to reach the next fn. At the bottom the call holds %1 itself.
  const Value* fn = &strip_meta(form);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(render_form(fn->as_list()[1]), "[%1]") << level;
    fn = &strip_meta(strip_meta(fn->as_list()[2]).as_list()[0]);
  }
  EXPECT_EQ(fn->as_symbol().name(), "%1");
}

}  // namespace
}  // namespace quorvel
