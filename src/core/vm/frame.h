// One active call of the machine, with the parts that frames taking part in
// effect handling carry: running handler functions and resumed
// continuations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vm/vmvalue.h"

namespace quorvel {

// What a running handler function knows of the with-handler region it
// interrupted, and what finishing it does there.
struct HandlerCall {
  HeapKey continuation;    // the continuation handed to the handler function
  size_t stack_len = 0;    // operand-stack length of the interrupted region
  size_t frame_count = 0;  // frame count of the interrupted region; the installing frame is below
  uint32_t end_ip = 0;     // where the installing frame continues after the body
  size_t record = 0;       // index of the dispatching handler record
};

// The effect parts of a frame.
struct FrameEffects {
  // Resume frames: the frame completes when ip reaches `stop` (the matching
  // PopHandler), cutting the operand stack to `restore_len`; it owns the
  // handler record `resume_handler` that handles its effect meanwhile.
  std::optional<uint32_t> stop;
  std::optional<size_t> restore_len;
  std::optional<size_t> resume_handler;
  // The frame runs a handler function: returning finishes the handler.
  std::optional<HandlerCall> handler_call;
  // A resume frame that took the place of the handler function that resumed
  // it in tail position: completing it finishes that handler function.
  std::optional<HandlerCall> finishes;
};

struct Frame {
  uint32_t proto = 0;              // prototype index being run
  uint32_t ip = 0;                 // next instruction
  size_t base = 0;                 // operand-stack index of local slot 0
  std::optional<HeapKey> closure;  // absent for top-level code
  // Present once the frame installs a handler record, runs a handler
  // function or resumes a continuation: its return then goes through the
  // effect machinery.
  std::optional<FrameEffects> effects;
};

// Calls f with each heap key the frame holds: its closure and the
// continuations of its effect parts. FrameT may be const.
template <class FrameT, class F>
void for_each_frame_key(FrameT& frame, F&& f) {
  if (frame.closure) f(*frame.closure);
  if (!frame.effects) return;
  if (frame.effects->handler_call) f(frame.effects->handler_call->continuation);
  if (frame.effects->finishes) f(frame.effects->finishes->continuation);
}

}  // namespace quorvel
