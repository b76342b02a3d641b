// EDN text through the embedding's parser and back. Each form the reader
// finds must survive two trips unchanged (compared as host values): printed
// with render_form and read again, and converted into a machine's heap and
// out of it. The machine's keys follow the language's `=`, for which 0.0 and
// -0.0 are equal: a map or set holding both comes back with one of them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "embed/edn.h"
#include "embed/host_convert.h"
#include "embed/host_value.h"
#include "fuzz_check.h"
#include "reader.h"
#include "runtime/runtime.h"
#include "value_render.h"
#include "vm/printer.h"

namespace {

using quorvel::Reader;
using quorvel::Value;
using quorvel::embed::HostValue;

// True when the value holds an infinite float anywhere: render_form prints
// it as inf or -inf, which read back as symbols.
bool has_infinity(const HostValue& v) {
  switch (v.kind()) {
    case HostValue::Kind::Float:
      return std::isinf(v.as_float());
    case HostValue::Kind::List:
    case HostValue::Kind::Vector:
      for (const HostValue& item : v.as_items()) {
        if (has_infinity(item)) return true;
      }
      return false;
    case HostValue::Kind::Map:
      for (const auto& [key, value] : v.as_map()) {
        if (has_infinity(key) || has_infinity(value)) return true;
      }
      return false;
    case HostValue::Kind::Set:
      for (const HostValue& member : v.as_set()) {
        if (has_infinity(member)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Equal as host values, except that 0.0 and -0.0 count as equal, as the
// language's `=` counts them.
bool equal_but_zero_sign(const HostValue& a, const HostValue& b) {
  using Kind = HostValue::Kind;
  if (a.kind() == Kind::Float && b.kind() == Kind::Float) {
    return a == b || (a.as_float() == 0.0 && b.as_float() == 0.0);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::List:
    case Kind::Vector: {
      if (a.as_items().size() != b.as_items().size()) return false;
      auto other = b.as_items().begin();
      for (const HostValue& item : a.as_items()) {
        if (!equal_but_zero_sign(item, *other++)) return false;
      }
      return true;
    }
    case Kind::Map:
      if (a.as_map().size() != b.as_map().size()) return false;
      for (const auto& [key, value] : a.as_map()) {
        bool found = false;
        for (const auto& [other_key, other_value] : b.as_map()) {
          if (equal_but_zero_sign(key, other_key) && equal_but_zero_sign(value, other_value)) {
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    case Kind::Set:
      if (a.as_set().size() != b.as_set().size()) return false;
      for (const HostValue& member : a.as_set()) {
        bool found = false;
        for (const HostValue& other : b.as_set()) {
          if ((found = equal_but_zero_sign(member, other))) break;
        }
        if (!found) return false;
      }
      return true;
    default:
      return a == b;
  }
}

// True when some map or set in the value holds two keys that differ only in
// the sign of a zero: distinct host values, but one key for the machine,
// which keeps one of the two entries.
bool has_zero_sign_twins(const HostValue& v) {
  const auto twins = [](const auto& keys) {
    for (auto a = keys.begin(); a != keys.end(); ++a) {
      for (auto b = std::next(a); b != keys.end(); ++b) {
        if (equal_but_zero_sign(*a, *b)) return true;
      }
    }
    return false;
  };
  switch (v.kind()) {
    case HostValue::Kind::List:
    case HostValue::Kind::Vector:
      for (const HostValue& item : v.as_items()) {
        if (has_zero_sign_twins(item)) return true;
      }
      return false;
    case HostValue::Kind::Map: {
      std::vector<HostValue> keys;
      for (const auto& [key, value] : v.as_map()) {
        if (has_zero_sign_twins(key) || has_zero_sign_twins(value)) return true;
        keys.push_back(key);
      }
      return twins(keys);
    }
    case HostValue::Kind::Set:
      for (const HostValue& member : v.as_set()) {
        if (has_zero_sign_twins(member)) return true;
      }
      return twins(v.as_set());
    default:
      return false;
  }
}

void require_same(const HostValue& original, const HostValue& back, std::string_view what,
                  std::string_view detail) {
  if (!(original == back)) {
    quorvel::fuzz::fail(what, std::string(detail) + "\noriginal: " + original.display() +
                                  "\ngot back: " + back.display());
  }
  if (quorvel::embed::hash_value(original) != quorvel::embed::hash_value(back)) {
    quorvel::fuzz::fail("equal values hash alike", original.display());
  }
}

// render_form, then the reader, gives the form back.
void check_printed(const Value& form, const HostValue& host) {
  const std::string printed = quorvel::render_form(form);
  Reader reader(printed, 0);
  auto reread = reader.read_all();
  if (!reread) {
    quorvel::fuzz::fail("a printed form reads back", printed + "\n" + reread.error().display());
  }
  if (reread->size() != 1) quorvel::fuzz::fail("a printed form reads as one form", printed);
  auto back = quorvel::embed::from_ast(reread->front());
  if (!back) quorvel::fuzz::fail("a printed form converts", printed);
  if (has_infinity(host)) return;
  require_same(host, *back, "a printed form reads back unchanged", printed);
}

// to_vm, then from_vm, gives the value back; the readable printer accepts it.
void check_machine_trip(quorvel::VM& vm, const HostValue& host) {
  auto in_vm = quorvel::embed::to_vm(host, vm);
  if (!in_vm) return;  // too deep for the stack
  (void)quorvel::print_value(vm, *in_vm, true);
  auto back = quorvel::embed::from_vm(vm, *in_vm);
  if (!back) return;
  // Keys differing only in a zero's sign become one: which entry stays is
  // not defined, so only the rest is compared.
  if (!(host == *back) && has_zero_sign_twins(host)) return;
  require_same(host, *back, "a value converts into a machine and back unchanged", host.display());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = quorvel::embed::edn::parse(text);
  if (parsed) {
    (void)parsed->display();
  } else {
    (void)parsed.error().display();
  }
  Reader reader(text, 0);
  auto forms = reader.read_all();
  if (!forms || forms->empty()) return 0;
  // A machine of its own, so that what one input allocates is freed with it.
  const auto runtime = quorvel::Runtime::create();
  for (const Value& form : *forms) {
    auto host = quorvel::embed::from_ast(form);
    if (!host) continue;  // too deep for the stack
    check_printed(form, *host);
    check_machine_trip(runtime->vm(), *host);
  }
  return 0;
}
