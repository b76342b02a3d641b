/*
 * Turns a VMError into its display text and kind keyword, and sorts kinds into those offered to
 * the exn effect and those that always end a run. All three read only the kind and the fields its
 * factory filled in.
 */
#include "vm/error.h"

namespace quorvel {

// Each case reads only the fields its factory sets. The final empty return is reached only for a
// kind value outside the enumeration.
std::string VMError::display() const {
  switch (kind) {
    case VMErrorKind::TypeError:
      return "Type error: " + message;
    case VMErrorKind::ValueError:
      return "Value error: " + message;
    case VMErrorKind::StackUnderflow:
      return "Stack underflow";
    case VMErrorKind::InvalidOpcode:
      return "Invalid opcode: " + std::to_string(index);
    case VMErrorKind::UndefinedVariable:
      return "Undefined variable: " + message;
    case VMErrorKind::NotCallable:
      return "Value is not callable";
    case VMErrorKind::ArityError:
      // The factory stores expected in index and got in length, both already reduced modulo 256,
      // so expected 300 shows as 44.
      return "Wrong number of arguments: expected " + std::to_string(index) + ", got " +
             std::to_string(length);
    case VMErrorKind::IndexOutOfBounds:
      return "Index " + std::to_string(index) + " out of bounds for length " +
             std::to_string(length);
    case VMErrorKind::InvalidContinuation:
      return "Invalid continuation";
    case VMErrorKind::UnhandledEffect:
      // With no name, the effect id is shown from index converted back to unsigned, so an id that
      // does not fit in int64 still prints as stored.
      return effect ? "Unhandled effect: " + *effect
                    : "Unhandled effect: effect #" + std::to_string(uint64_t(index));
    case VMErrorKind::UnhandledOperation:
      // With a known effect name the text reads effect/operation; without it the operation stands
      // alone and the id follows.
      return effect ? "Unhandled operation '" + *effect + "/" + message + "' "
                    : "Unhandled operation '" + message + "' on effect #" +
                          std::to_string(uint64_t(index));
    case VMErrorKind::DivisionByZero:
      return "Division by zero";
    case VMErrorKind::AssertionFailed:
      return "Assertion failed: " + message;
    case VMErrorKind::NoMatchingClause:
      return "No matching clause";
    case VMErrorKind::LimitExceeded:
      return "Limit error: " + message;
  }
  return {};
}

// Entries follow the enum values 0 to 14, so the cast kind indexes its keyword directly; adding a
// kind means adding an entry at the same position.
std::string_view VMError::kind_keyword() const {
  static constexpr std::string_view kNames[] = {
      "type-error",           "value-error",        "stack-underflow",       "invalid-opcode",
      "undefined-variable",   "not-callable",       "arity-error",           "index-out-of-bounds",
      "invalid-continuation", "effect-not-handled", "operation-not-handled", "division-by-zero",
      "assertion-failed",     "no-matching-clause", "limit-exceeded",
  };
  return kNames[static_cast<size_t>(kind)];
}

// Only these six kinds skip exn; every other kind, including AssertionFailed and NoMatchingClause,
// is offered.
bool VMError::offered_to_exn() const {
  switch (kind) {
    case VMErrorKind::StackUnderflow:
    case VMErrorKind::InvalidOpcode:
    case VMErrorKind::InvalidContinuation:
    case VMErrorKind::UnhandledEffect:
    case VMErrorKind::UnhandledOperation:
    case VMErrorKind::LimitExceeded:
      return false;
    default:
      return true;
  }
}

}  // namespace quorvel
