// The effect machinery: handler records, dispatch of performed operations
// to language and host handlers, one-shot continuations, the ends of handler
// functions and resumed regions, and runtime errors offered to exn.
//
// A handler record covers a region of the machine: the operand-stack values
// and frames above its stack_len and frame_count. Dispatch captures the
// region into a continuation, cuts the machine back to it and calls the
// handler function in a frame carrying a HandlerCall. Resuming pushes a
// resume frame that continues the installing frame's code from the perform
// up to the matching PopHandler, with the captured frames and records above
// it and a copy of the record on top of the records, so that the record is
// the innermost one for the resumed code. Every record belongs to the frame
// below its region (frame_count - 1) and goes when that frame does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/result.h"
#include "vm/error.h"
#include "vm/frame.h"
#include "vm/vmvalue.h"

namespace quorvel {

class VM;

class Effects {
 public:
  // PushHandler: the effect is the instruction's constant, the handler the
  // popped value.
  static Result<Unit, VMError> push_handler(VM& vm, const VMValue& effect, VMValue handler);
  // Perform and PerformOp (`op` absent for Perform) with `argc` arguments on
  // top of the stack.
  static Result<Unit, VMError> perform(VM& vm, const VMValue& effect, const VMValue* op,
                                       size_t argc);
  // Dispatches operation `op` (0: none) of the effect to the innermost free
  // record, else to the host handler. The `argc` arguments on top of the
  // stack are consumed. On success execution goes on in the handler
  // function, or with the host handler's value pushed.
  static Result<Unit, VMError> handle_effect(VM& vm, uint64_t effect, uint32_t op, size_t argc);
  // Resumes the continuation with the value; `k` and `value` are off the
  // stack. Called by the top frame, whose ip follows the call.
  static Result<Unit, VMError> resume_continuation(VM& vm, VMValue k, VMValue value);
  // Offers the error to exn: nullopt when a handler took it over (execution
  // goes on there), else the error unchanged.
  static std::optional<VMError> try_raise_error(VM& vm, VMError error);

  // Return of the top frame, which carries effect parts, with its value on
  // top of the stack. Yields the value when the frame was the one the loop
  // was started for (`stop_depth` frames remain).
  static std::optional<VMValue> return_from_frame(VM& vm, size_t stop_depth);
  // A resume frame at its stop: the body's value on top of the stack.
  static void complete_resume_frame(VM& vm);
  // Drops the records of frames that are gone: those whose region starts
  // above the first `frames` frames.
  static void drop_records_above(VM& vm, size_t frames);

 private:
  // The id of the effect bound to the global.
  static Result<uint64_t, VMError> resolve_effect(const VM& vm, uint32_t name);
  // Index after the PopHandler that closes the with-handler whose PushHandler
  // the frame has just executed (the code length when there is none).
  static uint32_t handler_end(const VM& vm, const Frame& frame);
  // Index of the innermost record of the effect whose handler function is
  // not running.
  static std::optional<size_t> innermost_free_record(const VM& vm, uint64_t effect);
  static Result<Unit, VMError> call_host_handler(VM& vm, uint64_t effect, uint32_t op, size_t argc);
  // The function of the record that handles operation `op`.
  static Result<HeapKey, VMError> handler_function(const VM& vm, size_t record, uint64_t effect,
                                                   uint32_t op);
  // A new continuation of the record's region; the `argc` arguments on top
  // of the stack stay out of it.
  static HeapKey capture(VM& vm, size_t record, size_t argc);
  // The handler function that received `call` has finished with the value.
  static void finish_handler(VM& vm, HandlerCall call, VMValue value);
  static void complete_resume_frame(VM& vm, VMValue value);
  // Index of the frame running the handler function that received k.
  static std::optional<size_t> handler_frame_of(const VM& vm, HeapKey k);
  // Whether the frame's next instruction, after any jumps, is a Return.
  static bool returns_next(const VM& vm, const Frame& frame);
};

}  // namespace quorvel
