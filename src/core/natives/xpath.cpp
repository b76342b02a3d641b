#include "natives/xpath.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "natives/args.h"
#include "support/unicode_props.h"
#include "support/utf8.h"

namespace quorvel {

namespace {

using Compare = OpticKind::Compare;
using OpticResult = Result<OpticKind, VMError>;

bool is_identifier_char(char32_t c) {
  return is_alphabetic(c) || is_numeric_category(c) || c == '-' || c == '?' || c == '_';
}

bool is_literal_identifier_start(char32_t c) {
  return is_alphabetic(c) || c == '_';
}

bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// The text as a signed 64-bit decimal; nothing for a lone "-", no digits or
// a value out of range.
std::optional<int64_t> to_int64(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Recursive-descent parser of one path text. It reads one character at a
// time and builds optics as it goes; names become keywords in KeyBoxes.
// Only `xpath` creates it, while collection is paused, so the keys of the
// objects it allocates stay valid.
class VmXPathParser {
 public:
  VmXPathParser(VM& vm, std::string text) : vm_(vm), text_(std::move(text)) {}

  // The whole path: "/" and the steps separated by "/"; text after a
  // complete step that does not continue the path is ignored.
  OpticResult parse_path() {
    skip_whitespace();
    if (current() != U'/') return value_error("xpath must start with /");
    advance();
    std::vector<OpticKind> steps;
    while (!at_end()) {
      skip_whitespace();
      if (looking_at("**")) {
        advance();
        advance();
        steps.push_back(OpticKind{OpticKind::Deep{}});
      } else if (!at_end() && current() != U'/') {
        QV_ASSIGN_OR_RETURN(OpticKind step, parse_segment());
        steps.push_back(std::move(step));
      }
      skip_whitespace();
      if (current() != U'/') break;
      advance();
    }
    return assemble(std::move(steps));
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // The character at pos; nothing at the end of the text.
  std::optional<char32_t> current() const {
    if (at_end()) return std::nullopt;
    return utf8::decode(text_, pos_).code_point;
  }

  bool current_is(bool (*predicate)(char32_t)) const {
    const std::optional<char32_t> c = current();
    return c && predicate(*c);
  }

  bool looking_at(std::string_view bytes) const {
    return std::string_view(text_).substr(pos_).starts_with(bytes);
  }

  void advance() {
    if (!at_end()) pos_ += utf8::decode(text_, pos_).length;
  }

  void skip_whitespace() {
    while (current_is(utf8::is_white_space)) advance();
  }

  // The text from byte `start` up to pos.
  std::string_view since(size_t start) const {
    return std::string_view(text_).substr(start, pos_ - start);
  }

  // Advances over every character the predicate accepts; the text passed.
  std::string_view take_while(bool (*predicate)(char32_t)) {
    const size_t start = pos_;
    while (current_is(predicate)) advance();
    return since(start);
  }

  std::string parse_identifier() { return std::string(take_while(is_identifier_char)); }

  // An optional "-" and digits, all consumed even when they do not make a
  // number.
  std::optional<int64_t> parse_optional_number() {
    const size_t start = pos_;
    if (current() == U'-') advance();
    take_while(is_digit);
    return to_int64(since(start));
  }

  OpticResult parse_index_or_slice() {
    const std::optional<int64_t> start = parse_optional_number();
    if (current() == U':') {
      advance();
      const std::optional<int64_t> end = parse_optional_number();
      return with_optional_predicate(OpticKind{OpticKind::Slice{start, end}});
    }
    if (!start) return value_error("expected number in xpath");
    return with_optional_predicate(OpticKind{OpticKind::Index{*start}});
  }

  // A string in double quotes (running to the end of the text when the
  // closing quote is missing; no escapes), an integer, a float, or a bare
  // word read as a string.
  Result<VMValue, VMError> parse_literal() {
    if (current() == U'"') {
      advance();
      const size_t close = text_.find('"', pos_);
      std::string content = text_.substr(pos_, close - pos_);
      pos_ = close == std::string::npos ? text_.size() : close + 1;
      return vm_.alloc_string(std::move(content));
    }
    if (current() == U'-' || current_is(is_digit)) return parse_number_literal();
    if (current_is(is_literal_identifier_start)) return vm_.alloc_string(parse_identifier());
    return value_error("expected literal value");
  }

  Result<VMValue, VMError> parse_number_literal() {
    const size_t start = pos_;
    if (current() == U'-') advance();
    const std::string_view whole = take_while(is_digit);
    if (current() != U'.') {
      const std::optional<int64_t> value = to_int64(since(start));
      if (!value) return value_error("invalid integer");
      return VMValue::integer(*value);
    }
    advance();
    const std::string_view fraction = take_while(is_digit);
    if (whole.empty() && fraction.empty()) return value_error("invalid float");
    return VMValue::floating(decimal_to_double(since(start), whole));
  }

  // Optional "-", digits, "." and digits, not all of them absent. Beyond
  // the double range a number is an infinity; below it, zero.
  static double decimal_to_double(std::string_view text, std::string_view whole) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      const bool huge = whole.find_first_not_of('0') != std::string_view::npos;
      value = huge ? std::numeric_limits<double>::infinity() : 0.0;
      if (text.starts_with('-')) value = -value;
    }
    return value;
  }

  // One of ">", "<", ">=", "<=", "=", "!="; "==" leaves its second "=" to
  // the literal.
  Result<Compare, VMError> parse_comparison_operator() {
    const std::optional<char32_t> c = current();
    if (c != U'!' && c != U'<' && c != U'=' && c != U'>') {
      return value_error("expected comparison operator");
    }
    advance();
    if (c == U'=') return Compare::Equal;
    const bool or_equal = current() == U'=';
    if (or_equal) advance();
    if (c == U'!') {
      if (!or_equal) return value_error("expected = after !");
      return Compare::NotEqual;
    }
    if (c == U'<') return or_equal ? Compare::LessEqual : Compare::Less;
    return or_equal ? Compare::GreaterEqual : Compare::Greater;
  }

  // "[!:name]", "[:name]" or "[.name op literal]", at the "[".
  OpticResult parse_predicate() {
    advance();
    skip_whitespace();
    OpticResult pending = value_error("unsupported predicate syntax");
    if (current() == U'!') {
      advance();
      if (current() != U':') return value_error("expected : after ! in predicate");
      advance();
      pending = OpticKind{OpticKind::NotKey{key_box(parse_identifier())}};
    } else if (current() == U'.') {
      advance();
      const std::string name = parse_identifier();
      skip_whitespace();
      QV_ASSIGN_OR_RETURN(const Compare op, parse_comparison_operator());
      skip_whitespace();
      QV_ASSIGN_OR_RETURN(const VMValue literal, parse_literal());
      pending = OpticKind{OpticKind::KeyCompare{key_box(name), op, literal}};
    } else if (current() == U':') {
      advance();
      pending = OpticKind{OpticKind::Filtered{key_box(parse_identifier())}};
    }
    skip_whitespace();
    if (current() != U']') return value_error("expected ] after predicate");
    advance();
    return pending;
  }

  OpticResult parse_segment() {
    if (current() == U'#') return parse_search();
    if (current() == U'*') {
      advance();
      return with_optional_predicate(OpticKind{OpticKind::Each{}});
    }
    if (current() == U'-' || current() == U':' || current_is(is_digit)) {
      return parse_index_or_slice();
    }
    if (current() == U'@') {
      advance();
      if (!looking_at("keys")) return OpticKind{OpticKind::Vals{}};
      pos_ += 4;
      return OpticKind{OpticKind::Keys{}};
    }
    const HeapKey key = key_box(parse_identifier());
    return with_optional_predicate(OpticKind{OpticKind::Key{key}});
  }

  // "#name=literal": the first value, depth first, whose entry name equals
  // the literal.
  OpticResult parse_search() {
    advance();
    const std::string name = parse_identifier();
    if (current() != U'=') return value_error("expected '=' after #identifier in xpath");
    advance();
    QV_ASSIGN_OR_RETURN(const VMValue literal, parse_literal());
    const HeapKey key = key_box(name);
    OpticKind search = composition(OpticKind{OpticKind::Deep{}},
                                   OpticKind{OpticKind::KeyCompare{key, Compare::Equal, literal}});
    return OpticKind{OpticKind::First{optic_object(std::move(search))}};
  }

  // The step, composed with the predicate that directly follows it, if any.
  OpticResult with_optional_predicate(OpticKind step) {
    if (current() != U'[') return step;
    QV_ASSIGN_OR_RETURN(OpticKind predicate, parse_predicate());
    return composition(std::move(step), std::move(predicate));
  }

  // No step focuses on the whole value; one step is that optic itself.
  OpticKind assemble(std::vector<OpticKind> steps) {
    if (steps.size() == 1) return std::move(steps.front());
    OpticKind::Composed composed;
    for (OpticKind& step : steps) composed.parts.push_back(optic_object(std::move(step)));
    return OpticKind{std::move(composed)};
  }

  HeapKey key_box(std::string_view name) {
    return vm_.alloc(KeyBox{VMValue::keyword(vm_.interner().intern(name))});
  }

  HeapKey optic_object(OpticKind kind) { return vm_.alloc(std::move(kind)); }

  // [first, second]: the two applied one after the other.
  OpticKind composition(OpticKind first, OpticKind second) {
    return OpticKind{
        OpticKind::Composed{{optic_object(std::move(first)), optic_object(std::move(second))}}};
  }

  VM& vm_;
  std::string text_;
  size_t pos_ = 0;  // byte position, always on a character boundary
};

}  // namespace

NativeResult native_xpath(VM& vm, Args args) {
  const std::optional<std::string_view> text = string_text(vm, args[0]);
  if (!text) return type_error("xpath requires a string");
  QV_ASSIGN_OR_RETURN(OpticKind optic, VmXPathParser(vm, std::string(*text)).parse_path());
  return VMValue::heap(vm.alloc(std::move(optic)));
}

}  // namespace quorvel
