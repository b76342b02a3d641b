/*
 * Turns source text into forms, each wrapped with a span of its byte range, starting line and
 * column. read_all repeatedly skips whitespace and comments and calls read_form, which checks
 * stack room, dispatches on the first character through read_unwrapped and attaches the span.
 * Collections and prefix forms recurse back into read_form through read_until and read_prefixed.
 * Atoms are tried in a fixed order: nil, true and false, ratio, hex, radix, float, decimal
 * integer, and finally a symbol. While an anonymous fn literal is open, a frame on anon_fns_
 * records which % parameters its symbols use, and read_anon_fn desugars the body into a fn form
 * from that frame.
 */
#include "reader.h"

#include <charconv>
#include <limits>
#include <numeric>
#include <utility>

#include "support/stack_guard.h"
#include "support/utf8.h"

namespace quorvel {

namespace {

// Commas count as whitespace, so they separate forms but never appear in a token.
bool is_whitespace(char32_t c) {
  return c == ',' || utf8::is_white_space(c);
}

// Characters that end a token besides whitespace.
bool is_delimiter(char32_t c) {
  // Characters such as ':', '#', '\'' and '@' are not listed, so they can sit inside a token;
  // "a'b" reads as one symbol.
  switch (c) {
    case '"':
    case '`':
    case '(':
    case ')':
    case ',':
    case ';':
    case '[':
    case ']':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

Value::Vector to_pvector(std::vector<Value>&& items) {
  return Value::Vector::from_range(std::make_move_iterator(items.begin()),
                                   std::make_move_iterator(items.end()));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Value of an ASCII digit or letter as a digit (a and A are 10), or 36.
int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
  return 36;
}

// An optional sign then one or more digits of `base`, within int64.
std::optional<int64_t> parse_integer(std::string_view s, int base) {
  bool negative = false;
  // A lone "+" or "-" leaves nothing after the sign and is rejected below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Negative values may reach 2^63 so that -9223372036854775808 fits; positive ones stop at 2^63 -
  // 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : std::numeric_limits<int64_t>::max();
  uint64_t magnitude = 0;
  for (char c : s) {
    const int d = digit_value(static_cast<unsigned char>(c));
    if (d >= base) return std::nullopt;
    const auto digit = static_cast<uint64_t>(d);
    // Checks magnitude * base + digit <= limit without overflowing. Example, base 10, positive:
    // magnitude 922337203685477580 and digit 8 give (limit - 8) / 10 = 922337203685477579, which
    // is smaller, so the value is rejected; with the negative limit the quotient equals the
    // magnitude and the value is accepted.
    if (magnitude > (limit - digit) / static_cast<uint64_t>(base)) return std::nullopt;
    magnitude = magnitude * static_cast<uint64_t>(base) + digit;
  }
  // Unsigned negation wraps, and the cast turns 2^63 into the most negative int64.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// A reduced ratio of two decimal integers, with the sign on the numerator.
// Nothing when a part is not such an integer or the reduced ratio does not
// fit in 64 bits (so -9223372036854775808/-1 stays a symbol); a zero
// denominator is reported through `zero_denominator`.
std::optional<Value> parse_ratio(std::string_view token, bool& zero_denominator) {
  const size_t slash = token.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto n = parse_integer(token.substr(0, slash), 10);
  const auto d = parse_integer(token.substr(slash + 1), 10);
  if (!n || !d) return std::nullopt;
  if (*d == 0) {
    zero_denominator = true;
    return std::nullopt;
  }
  // Magnitudes as unsigned, so that the most negative integer has one.
  auto magnitude = [](int64_t x) { return x < 0 ? 0 - static_cast<uint64_t>(x) : uint64_t(x); };
  // d is nonzero here, so g is at least 1. Example "6/-4": g = 2, num = 3, den = 2, negative,
  // giving -3/2.
  const uint64_t g = std::gcd(magnitude(*n), magnitude(*d));
  const uint64_t num = magnitude(*n) / g;
  const uint64_t den = magnitude(*d) / g;
  const bool negative = (*n < 0) != (*d < 0);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (den > kMax || num > (negative ? kMax + 1 : kMax)) return std::nullopt;
  return Value::ratio(negative ? static_cast<int64_t>(0 - num) : static_cast<int64_t>(num),
                      static_cast<int64_t>(den));
}

// A decimal float: optional sign, digits with an optional fraction or a
// fraction alone, optional exponent. Too large gives infinity, too small zero.
std::optional<double> parse_float(std::string_view s) {
  // The sign is stripped and reapplied after conversion because from_chars does not accept a
  // leading '+'.
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return s.substr(from, i - from);
  };
  const std::string_view whole = digits();
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    const std::string_view exp_digits = digits();
    if (exp_digits.empty()) return std::nullopt;
    for (char c : exp_digits)
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (exponent_negative) exponent = -exponent;
  }
  // Any trailing character rejects the token, e.g. "1.5x", which then falls through to integer and
  // symbol parsing.
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading nonzero digit decides which way it fell.
    const size_t first_whole = whole.find_first_not_of('0');
    const size_t first_fraction = fraction.find_first_not_of('0');
    int64_t lead = 0;
    if (first_whole != std::string_view::npos) {
      // Example "12e400": the leading digit sits at decimal exponent 1, and 1 + 400 > 0 gives
      // infinity.
      lead = static_cast<int64_t>(whole.size() - first_whole) - 1;
    } else if (first_fraction != std::string_view::npos) {
      // Example "0.000123e-400": the first nonzero fraction digit is at index 3, so lead = -4, and
      // -404 <= 0 gives zero.
      lead = -static_cast<int64_t>(first_fraction) - 1;
    }
    value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  // Reapplying the sign keeps negative underflow as -0.0, e.g. "-1e-400".
  return negative ? -value : value;
}

}  // namespace

Reader::Reader(std::string text, uint32_t source) : text_(std::move(text)), source_(source) {}

// The span runs from start to the current position; its line and column are left at 0.
Error Reader::error(std::string message, size_t start) const {
  return Error::reader(std::move(message), Span{static_cast<uint32_t>(start),
                                                static_cast<uint32_t>(pos_), 0, 0, source_});
}

std::optional<char32_t> Reader::peek() const {
  if (pos_ >= text_.size()) return std::nullopt;
  return utf8::decode(text_, pos_).code_point;
}

// Columns count code points, not bytes, and reset to 0 after each newline.
std::optional<char32_t> Reader::advance() {
  if (pos_ >= text_.size()) return std::nullopt;
  const utf8::Decoded d = utf8::decode(text_, pos_);
  pos_ += d.length;
  if (d.code_point == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return d.code_point;
}

void Reader::skip_whitespace_and_comments() {
  for (auto c = peek(); c; c = peek()) {
    if (*c == ';') {
      // A ';' comment runs to the end of the line and consumes the newline too.
      for (auto skipped = advance(); skipped && *skipped != '\n'; skipped = advance()) {
      }
    } else if (is_whitespace(*c)) {
      advance();
    } else {
      return;
    }
  }
}

std::string_view Reader::read_token() {
  const size_t start = pos_;
  // The token is empty when the reader already stands on whitespace, a delimiter or the end.
  for (auto c = peek(); c && !is_whitespace(*c) && !is_delimiter(*c); c = peek()) advance();
  return std::string_view(text_).substr(start, pos_ - start);
}

Result<std::vector<Value>, Error> Reader::read_all() {
  std::vector<Value> forms;
  for (;;) {
    skip_whitespace_and_comments();
    // Trailing whitespace and comments end the read normally; the first error instead discards
    // every form read so far.
    if (!peek()) return forms;
    QV_ASSIGN_OR_RETURN(Value form, read_form());
    forms.push_back(std::move(form));
  }
}

Result<Value, Error> Reader::read_form() {
  skip_whitespace_and_comments();
  const size_t start = pos_;
  const uint32_t line = line_;
  const uint32_t column = column_;
  // Checked before every nested read, since lists, prefixes and dispatch forms all recurse through
  // here.
  if (!StackGuard::has_room()) return make_err(error("Nesting too deep", start));
  QV_ASSIGN_OR_RETURN(Value form, read_unwrapped());
  // The span starts after any leading whitespace, and its line and column are those captured
  // before the form was read.
  const Span span{static_cast<uint32_t>(start), static_cast<uint32_t>(pos_), line, column, source_};
  return Value::meta(std::move(form), span);
}

Result<Value, Error> Reader::read_unwrapped() {
  const size_t start = pos_;
  const auto c = peek();
  if (!c) return make_err(error("Unexpected EOF", start));
  switch (*c) {
    case '"':
      return read_string();
    case '#':
      return read_dispatch();
    case '\'':
      advance();
      return read_prefixed("quote");
    case '@':
      advance();
      return read_prefixed("deref");
    case '`':
      advance();
      return read_prefixed("syntax-quote");
    case '~':
      advance();
      // "~@" must be tested before the plain "~" unquote.
      if (at('@')) {
        advance();
        return read_prefixed("unquote-splicing");
      }
      return read_prefixed("unquote");
    case '(': {
      advance();
      // start is the opening bracket, so an unclosed error spans from it to the end of the text.
      QV_ASSIGN_OR_RETURN(std::vector<Value> items, read_until(')', "Unclosed list", start));
      return Value::list_from_iter(std::move(items));
    }
    case '[': {
      advance();
      QV_ASSIGN_OR_RETURN(std::vector<Value> items, read_until(']', "Unclosed vector", start));
      return Value::vector(to_pvector(std::move(items)));
    }
    case '{':
      return read_map();
    case ':':
      return read_keyword();
    default:
      return read_atom();
  }
}

Result<Value, Error> Reader::read_prefixed(std::string_view name) {
  QV_ASSIGN_OR_RETURN(Value form, read_form());
  // Example: 'x reads as (quote x); the inner form keeps its own span.
  return Value::list_from_iter({Value::symbol(name), std::move(form)});
}

Result<std::vector<Value>, Error> Reader::read_until(char32_t close, std::string_view unclosed,
                                                     size_t start) {
  std::vector<Value> items;
  for (;;) {
    skip_whitespace_and_comments();
    const auto c = peek();
    if (!c) return make_err(error(std::string(unclosed), start));
    if (*c == close) {
      advance();
      return items;
    }
    // A mismatched closer such as the ']' in "(]" ends up in read_atom with an empty token and
    // fails as "Unexpected token".
    QV_ASSIGN_OR_RETURN(Value form, read_form());
    items.push_back(std::move(form));
  }
}

Result<Value, Error> Reader::read_map() {
  const size_t start = pos_;
  advance();
  QV_ASSIGN_OR_RETURN(std::vector<Value> items, read_until('}', "Unclosed map", start));
  // Keys and values alternate, so an odd count has a key with no value.
  if (items.size() % 2 != 0) {
    return make_err(error("Map literal requires even number of forms", start));
  }
  Value::Map map;
  for (size_t i = 0; i < items.size(); i += 2) {
    map = std::move(map).insert(std::move(items[i]), std::move(items[i + 1]));
  }
  return Value::map(std::move(map));
}

Result<Value, Error> Reader::read_keyword() {
  const size_t start = pos_;
  advance();
  const std::string_view token = read_token();
  // A ':' followed directly by a delimiter, whitespace or the end is rejected.
  if (token.empty()) return make_err(error("Invalid keyword", start));
  return Value::keyword(split_namespace(token));
}

Result<Value, Error> Reader::read_atom() {
  const size_t start = pos_;
  const std::string_view token = read_token();
  if (token.empty()) return make_err(error("Unexpected token", start));
  if (token == "nil") return Value::nil();
  if (token == "true") return Value::boolean(true);
  if (token == "false") return Value::boolean(false);

  bool zero_denominator = false;
  // Ratios are tried first; "a/b" is not one and falls through to a symbol.
  if (auto ratio = parse_ratio(token, zero_denominator)) return std::move(*ratio);
  if (zero_denominator) return make_err(error("Division by zero in ratio literal", start));

  // Only a token starting with 0x or 0X is hex; "0x" alone fails, and the digits after the prefix
  // may carry their own sign.
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    if (auto value = parse_integer(token.substr(2), 16)) return Value::integer(*value);
    return make_err(error("Invalid hex literal", start));
  }

  const size_t r = token.find('r');
  // Takes the first 'r'; when the text before it is not a base from 2 to 36, as in "for", the
  // token falls through. Example "36rZZ" gives 35 * 36 + 35 = 1295.
  if (r != std::string_view::npos && r != 0) {
    const auto base = parse_integer(token.substr(0, r), 10);
    if (base && *base >= 2 && *base <= 36) {
      if (auto value = parse_integer(token.substr(r + 1), static_cast<int>(*base))) {
        return Value::integer(*value);
      }
      return make_err(error("Invalid radix literal", start));
    }
  }

  // Float parsing is tried only when '.', 'e' or 'E' appears; a failure such as "e" still falls
  // through to integer and symbol.
  if (token.find_first_of(".eE") != std::string_view::npos) {
    if (auto value = parse_float(token)) return Value::floating(*value);
  }
  if (auto value = parse_integer(token, 10)) return Value::integer(*value);
  Value symbol = Value::symbol(split_namespace(token));
  // Inside #( ), every symbol is checked for % parameters.
  if (anon_fns_.empty()) return symbol;
  return note_anon_arg(std::move(symbol), anon_fns_.back());
}

Result<Value, Error> Reader::read_string() {
  const size_t start = pos_;
  advance();
  std::string out;
  for (;;) {
    const size_t char_start = pos_;
    const auto c = advance();
    if (!c) return make_err(error("Unclosed string", start));
    if (*c == '"') return Value::string(std::move(out));
    if (*c != '\\') {
      // Characters are copied by byte range, so multi-byte UTF-8 and raw newlines pass through
      // unchanged.
      out.append(text_, char_start, pos_ - char_start);
      continue;
    }
    const auto escape = advance();
    if (!escape) return make_err(error("Invalid escape", start));
    switch (*escape) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          const auto h = advance();
          if (!h || digit_value(*h) >= 16) return make_err(error("Invalid unicode escape", start));
          code = code * 16 + static_cast<char32_t>(digit_value(*h));
        }
        // Lone surrogates cannot be encoded as UTF-8, so they are refused.
        if (code >= 0xD800 && code <= 0xDFFF) {
          return make_err(error("Invalid unicode code point", start));
        }
        utf8::append(out, code);
        break;
      }
      default:
        return make_err(error("Unsupported escape", start));
    }
  }
}

Result<Value, Error> Reader::read_dispatch() {
  const size_t start = pos_;
  advance();
  // At the end of the text c is empty, every test below fails, and the result is "Unsupported
  // reader macro".
  const auto c = peek();
  if (c == '"') return read_regex(start);
  if (c == '(') {
    advance();
    return read_anon_fn(start);
  }
  if (c == '{') {
    advance();
    QV_ASSIGN_OR_RETURN(std::vector<Value> items, read_until('}', "Unclosed set", start));
    Value::Set set;
    for (Value& item : items) set = std::move(set).insert(std::move(item));
    return Value::set(std::move(set));
  }
  if (c == '_') {
    advance();
    // The discarded form uses no parameters of an enclosing anonymous fn.
    std::optional<AnonArgs> before;
    if (!anon_fns_.empty()) before = anon_fns_.back();
    // The discarded form is fully read, so its errors still abort; the form after it is returned,
    // so "(a #_b)" fails on the ')'.
    QV_TRY(read_form());
    if (before) anon_fns_.back() = *before;
    return read_form();
  }
  if (c == 'x') {
    advance();
    if (!at('"')) return make_err(error("Expected string after #x", start));
    QV_ASSIGN_OR_RETURN(Value path, read_string());
    // #x"..." becomes (xpath "..."), with the usual string escapes already applied.
    return Value::list_from_iter({Value::symbol("xpath"), std::move(path)});
  }
  return make_err(error("Unsupported reader macro", start));
}

Result<Value, Error> Reader::read_regex(size_t start) {
  advance();
  std::string pattern;
  for (;;) {
    const size_t char_start = pos_;
    const auto c = advance();
    if (!c) return make_err(error("Unclosed regex", start));
    if (*c == '"') break;
    // Only \" is an escape, becoming a bare quote; other backslashes are kept with the following
    // character for the regex compiler.
    if (*c == '\\' && at('"')) {
      advance();
      pattern.push_back('"');
    } else {
      pattern.append(text_, char_start, pos_ - char_start);
    }
  }
  auto regex = Value::Regex::compile(pattern);
  if (!regex) return make_err(error("Invalid regex: " + regex.error(), start));
  return Value::regex(std::move(regex).value());
}

Result<Value, Error> Reader::read_anon_fn(size_t start) {
  anon_fns_.emplace_back();
  // The frame is popped before the body's result is checked, so an error still leaves anon_fns_
  // balanced.
  auto body = read_until(')', "Unclosed anonymous fn", start);
  const AnonArgs args = anon_fns_.back();
  anon_fns_.pop_back();
  QV_ASSIGN_OR_RETURN(std::vector<Value> forms, std::move(body));
  QV_ASSIGN_OR_RETURN(Value fn, desugar_anon_fn(List(to_pvector(std::move(forms))), args, start));
  // The fn's parameter symbols are symbols of the body around it.
  if (!anon_fns_.empty()) {
    AnonArgs& outer = anon_fns_.back();
    // The outer frame's highest index is raised to the inner fn's count, and its rest flag is
    // combined with the inner one.
    outer.max_index = std::max(outer.max_index, args.count());
    outer.rest = outer.rest || args.rest;
  }
  return fn;
}

Value Reader::note_anon_arg(Value symbol, AnonArgs& args) {
  const std::string& name = symbol.as_symbol().name();
  if (name == "%") {
    args.bare = true;
    // A bare % is renamed to %1 so it shares a parameter with an explicit %1.
    return Value::symbol("%1");
  }
  if (name == "%&") {
    args.rest = true;
  } else if (name.size() > 1 && name[0] == '%' &&
             name.find_first_not_of("0123456789", 1) == std::string::npos) {
    // Indexes too large for 64 bits are ignored.
    if (auto index = parse_integer(std::string_view(name).substr(1), 10)) {
      args.max_index = std::max(args.max_index, static_cast<uint64_t>(*index));
    }
  }
  return symbol;
}

Result<Value, Error> Reader::desugar_anon_fn(List body, const AnonArgs& args, size_t start) {
  // The index limit is checked before any parameter symbols are built.
  if (args.max_index > kMaxAnonFnParams) {
    return make_err(error("Anonymous fn parameter index too large", start));
  }
  std::vector<Value> params;
  for (uint64_t i = 1; i <= args.count(); ++i) {
    std::string name(1, '%');
    name += std::to_string(i);
    params.push_back(Value::symbol(name));
  }
  if (args.rest) {
    params.push_back(Value::symbol("&"));
    params.push_back(Value::symbol("%&"));
  }
  // The body forms become one list, so #(+ %1 %3), with a count of 3, reads as (fn [%1 %2 %3] (+
  // %1 %3)); a rest parameter adds & %& at the end.
  return Value::list_from_iter({Value::symbol("fn"), Value::vector(to_pvector(std::move(params))),
                                Value::list(std::move(body))});
}

}  // namespace quorvel
