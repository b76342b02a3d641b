// EDN text through the embedding's parser and back. Each form the reader
// finds must survive two trips unchanged (compared as host values): printed
// with render_form and read again, and converted into a machine's heap and
// out of it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// True when `pred(f, in_key)` holds for some float f in the value, in_key
// telling whether f lies within a map key or set member.
template <typename Pred>
bool any_float(const HostValue& v, Pred pred, bool in_key = false) {
  switch (v.kind()) {
    case HostValue::Kind::Float:
      return pred(v.as_float(), in_key);
    case HostValue::Kind::List:
    case HostValue::Kind::Vector:
      for (const HostValue& item : v.as_items()) {
        if (any_float(item, pred, in_key)) return true;
      }
      return false;
    case HostValue::Kind::Map:
      for (const auto& [key, value] : v.as_map()) {
        if (any_float(key, pred, true) || any_float(value, pred, in_key)) return true;
      }
      return false;
    case HostValue::Kind::Set:
      for (const HostValue& member : v.as_set()) {
        if (any_float(member, pred, true)) return true;
      }
      return false;
    default:
      return false;
  }
}

// An infinite float anywhere: render_form prints it as inf or -inf, which
// read back as symbols.
bool has_infinity(const HostValue& v) {
  return any_float(v, [](double f, bool) { return std::isinf(f); });
}

// A zero within a key: the machine's keys follow the language's `=`, for
// which 0.0 and -0.0 are equal, so two keys differing only there become one.
bool has_zero_in_key(const HostValue& v) {
  return any_float(v, [](double f, bool in_key) { return in_key && f == 0.0; });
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

// to_vm, then from_vm; nothing when the value is too deep for the stack.
// The readable printer accepts what is in the machine.
std::optional<HostValue> machine_trip(quorvel::VM& vm, const HostValue& host) {
  auto in_vm = quorvel::embed::to_vm(host, vm);
  if (!in_vm) return std::nullopt;
  (void)quorvel::print_value(vm, *in_vm, true);
  auto back = quorvel::embed::from_vm(vm, *in_vm);
  if (!back) return std::nullopt;
  return std::move(back).value();
}

// The machine gives the value back unchanged.
void check_machine_trip(quorvel::VM& vm, const HostValue& host) {
  const auto back = machine_trip(vm, host);
  if (!back) return;
  if (!(host == *back) && has_zero_in_key(host)) {
    // Which of two keys differing in a zero's sign stays is not defined;
    // what came back must then come back unchanged itself.
    if (const auto again = machine_trip(vm, *back)) {
      require_same(*back, *again, "a value converts into a machine and back unchanged",
                   back->display());
    }
    return;
  }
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
