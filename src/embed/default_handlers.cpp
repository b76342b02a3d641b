/*
 * Host handlers for the built-in console and random effects. Each handler looks up the operation's
 * interned name and resumes the machine with a result, and any operation it does not recognise
 * resumes with nil. Random draws come from one generator per thread, seeded once from the system
 * random device.
 */
#include "embed/default_handlers.h"

#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "vm/printer.h"
#include "vm/vm.h"

namespace quorvel::embed {

namespace {

HostHandlerResult resume(VMValue value) {
  return {HostAction::Resume, value};
}

std::mt19937_64& random_source() {
  // Because the generator is thread_local, each thread seeds its own on first use from four device
  // words, and no locking is needed.
  thread_local std::mt19937_64 source = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return source;
}

}  // namespace

Result<HostHandlerResult, VMError> console_handler(VM& vm, uint32_t operation,
                                                   std::span<const VMValue> args) {
  const std::string_view name = vm.interner().text(operation);
  if (name == "print" || name == "println") {
    std::string text;
    if (!args.empty()) {
      // Only the first argument is printed and the rest are ignored; with no arguments print
      // writes nothing and println writes just a newline.
      QV_ASSIGN_OR_RETURN(text, print_value(vm, args[0], true));
      // A string shows without its quotes; the escapes inside stay.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
      }
    }
    if (name == "println") text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return resume(VMValue::nil());
  }
  if (name == "read-line") {
    std::string line;
    // At end of input or on a read failure the result is an empty string, indistinguishable from
    // reading a blank line.
    if (!std::getline(std::cin, line)) line.clear();
    // Dropping a trailing carriage return makes CRLF input give the same line as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return resume(vm.alloc_string(std::move(line)));
  }
  return resume(VMValue::nil());
}

Result<HostHandlerResult, VMError> random_handler(VM& vm, uint32_t operation,
                                                  std::span<const VMValue> args) {
  const std::string_view name = vm.interner().text(operation);
  if (name == "rand") {
    // The top 53 bits as a fraction: uniform over [0, 1), never 1.
    return resume(VMValue::floating(static_cast<double>(random_source()() >> 11) * 0x1.0p-53));
  }
  if (name == "rand-int") {
    if (args.empty() || !args[0].is_int()) {
      return make_err(VMError::type_error("rand-int expects an integer argument"));
    }
    const int64_t n = args[0].as_int();
    if (n <= 0) return make_err(VMError::value_error("rand-int expects a positive integer"));
    // The bounds are inclusive, so n = 6 gives values 0 through 5.
    return resume(
        VMValue::integer(std::uniform_int_distribution<int64_t>(0, n - 1)(random_source())));
  }
  return resume(VMValue::nil());
}

}  // namespace quorvel::embed
