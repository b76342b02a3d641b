#include "natives/printing.h"

#include <string>

#include "natives/args.h"
#include "reader.h"
#include "value.h"
#include "vm/form_to_vm.h"
#include "vm/printer.h"

namespace quorvel {

namespace {

// A data form read by read-string as a runtime value: strings become new
// heap strings, collections interned ones of the same kind. Symbols and
// keywords keep their full text, as in evaluated code, so that printing
// and reading back gives an equal value.
Result<VMValue, VMError> to_runtime(VM& vm, const Value& form) {
  const FormTarget target{vm.heap(), vm.interner(), FormTarget::Strings::Fresh, false};
  auto converted = form_to_vm(form, target);
  if (converted) return *converted;
  if (converted.error() == FormFailure::TooDeep) {
    return value_error("stack overflow: data nested too deeply to convert");
  }
  return type_error("unsupported value type for read-string");
}

}  // namespace

Result<Unit, VMError> append_display(VM& vm, std::string& out, VMValue v) {
  QV_TRY(vm.native_work());
  QV_ASSIGN_OR_RETURN(const std::string text, print_value_in_run(vm, v, false));
  QV_TRY(vm.reserve_memory(uint64_t{out.size()} + text.size()));
  out += text;
  return Unit{};
}

NativeResult native_str(VM& vm, Args args) {
  std::string out;
  for (const VMValue& arg : args) QV_TRY(append_display(vm, out, arg));
  return vm.alloc_string(std::move(out));
}

NativeResult native_pr_str(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(std::string text, print_value_in_run(vm, args[0], true));
  return vm.alloc_string(std::move(text));
}

// (format f values...): %s, %d and %f insert the display form of the next
// value (nothing once the values are used up), %% is one %, and any other
// % sequence is copied as it stands.
NativeResult native_format(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(const std::string_view format, arg_string(vm, args, 0));
  std::string out;
  size_t next = 1;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char directive = format[++i];
    if (directive == '%') {
      out += '%';
    } else if (directive == 's' || directive == 'd' || directive == 'f') {
      if (next < args.size()) QV_TRY(append_display(vm, out, args[next++]));
    } else {
      out += c;
      out += directive;
    }
  }
  return vm.alloc_string(std::move(out));
}

// (read-string s): the first form of s as data, nil when there is none; a
// reader error is a value error with the reader's display text.
NativeResult native_read_string(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(const std::string_view text, arg_string(vm, args, 0));
  Reader reader(std::string(text), 0);
  auto forms = reader.read_all();
  if (!forms) return value_error(forms.error().display());
  if (forms->empty()) return VMValue::nil();
  return to_runtime(vm, forms->front());
}

}  // namespace quorvel
