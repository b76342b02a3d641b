// The calling convention of native functions: the machine and the argument
// values in, a value or a VMError out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "vm/error.h"
#include "vm/vmvalue.h"

namespace quorvel {

class VM;

using NativeResult = Result<VMValue, VMError>;

// Natives compiled code calls by fixed index (destructuring and rest
// patterns); the table checks that its rows agree.
inline constexpr uint16_t kNativeNth = 0;
inline constexpr uint16_t kNativeGet = 8;
inline constexpr uint16_t kNativeDrop = 67;
using NativeFunction = NativeResult (*)(VM& vm, std::span<const VMValue> args);

// The argument counts a static native accepts, from min to max. The machine
// checks them before every call, so a native body may use its first min
// arguments without looking; another count is the ArityError naming min.
// The default accepts any count.
struct NativeArity {
  static constexpr size_t kNoMax = SIZE_MAX;

  size_t min = 0;
  size_t max = kNoMax;

  constexpr bool accepts(size_t argc) const { return argc >= min && argc <= max; }
};

// One row of the static native table.
struct NativeEntry {
  std::string_view name;
  std::string_view doc;  // signature, a newline, a one-line description; may be empty
  NativeFunction function;
  NativeArity arity = {};
};

// A host-registered function, called with any number of arguments (its
// callable is shared so it stays alive while it runs).
using HostFunction = std::function<NativeResult(VM& vm, std::span<const VMValue> args)>;

struct DynamicNative {
  std::string name;
  std::shared_ptr<HostFunction> function;
};

// What a host effect handler asks for; the machine treats both alike: the
// value becomes the result of the perform.
enum class HostAction { Resume, Abort };

struct HostHandlerResult {
  HostAction action = HostAction::Resume;
  VMValue value;
};

// Receives the machine, the operation name key (never 0: the machine refuses
// a perform that names no operation before it reaches a host handler) and
// the arguments.
using HostHandler = std::function<Result<HostHandlerResult, VMError>(
    VM& vm, uint32_t operation, std::span<const VMValue> args)>;

}  // namespace quorvel
