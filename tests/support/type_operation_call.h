// An operation of a type component called as its method adapter calls it:
// in a call state of its own on the request handle's control, its reply
// read (HandlerReply), then the call state and the control's lock given
// back.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "src/runtime/comp_control.h"
#include "tests/support/risk_handler_fixture.h"

namespace qel::test {

inline HandlerReply call_in_call_state(
    comp_control* control, const std::function<const char*(call_ctx*, int32_t*)>& op) {
  call_ctx ctx{};
  EXPECT_EQ(call_ctx_enter(control, &ctx), 0);
  int32_t length = -1;
  const char* reply = op(&ctx, &length);
  const HandlerReply r = HandlerReply::of(reply, length);
  call_ctx_done(control, &ctx);
  EXPECT_EQ(comp_control_busy(control), 0) << "the lock is given back";
  return r;
}

// The operation with its in-parameters, "ENV" as its environment identifier
// (which no operation reads).
template <class Fn, class... A>
HandlerReply call_operation(comp_control* control, Fn op, A... args) {
  return call_in_call_state(control, [&](call_ctx* ctx, int32_t* length) {
    return op(ctx, "ENV", args..., length);
  });
}

}  // namespace qel::test
