// The window-method frame of the display modules (wm_frame.h).
#include "src/displays/common/wm_frame.h"

#include <cmath>
#include <cstring>

#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/alloc_b.h"

namespace {

// Message printed when the block for the context holder cannot be had.
constexpr int32_t kMsgTable = 598;
constexpr int32_t kMsgNoHolder = 103;

// The call a method works on: the caller's, or a copy whose frame carries the
// list context the host answers when that differs from the frame's, so that
// the caller's own records stay as they are.
struct CallView {
  wm_call copy;
  wm_frame frame;
  // Points at the caller's record or at copy in this same object, so a CallView must stay in place
  // while call is in use: copying the struct would leave call aimed at the old one.
  wm_call* call;
  slist_ctx* ctx;
};

// A null call, a call without a frame, or a frame that already has the answered context is passed
// through, and then copy and frame stay unset.
void take_call(CallView& v, wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  v.call = call;
  v.ctx = host_disp_call_context(call, object, method, fourth);
  if (call != nullptr && call->frame != nullptr && v.ctx != call->frame->lists) {
    v.frame = *call->frame;
    v.frame.lists = v.ctx;
    v.copy = *call;
    v.copy.frame = &v.frame;
    v.call = &v.copy;
  }
}

// The inherited method, with the flags the dispatch record allows.
int32_t send_inherited(wm_object* object, wm_method_id* method, const CallView& v) {
  // Without a context or a dispatch record the send goes out with a null target and no kept flags;
  // wm_send_without_target then tells the host so.
  const auto* dispatch = v.ctx != nullptr ? static_cast<const wm_dispatch*>(v.ctx->dispatch) : nullptr;
  void* target = dispatch != nullptr ? dispatch->inherited : nullptr;
  const int32_t kept = dispatch != nullptr ? dispatch->flags & wm_dispatch_inherited_mask : 0;
  const int32_t flags = kept | (target != nullptr ? wm_send_with_target : wm_send_without_target);
  return host_routine_send(object, 0, target, 0, method->name, method->length, v.call,
                           wm_frame_link(object), flags);
}

}  // namespace

wm_instance_link* wm_frame_link(const wm_object* object) {
  if (object == nullptr || object->instance == nullptr) return nullptr;
  // A no-link bit on either the object or its instance is enough to withhold the link.
  if ((object->flags & wm_object_no_link) != 0 || (object->instance->flags & wm_instance_no_link) != 0)
    return nullptr;
  return object->instance->link;
}

// The inherited init runs first and the module's context is built on top of it; wm_frame_term
// undoes the two in the opposite order. The object and its instance must not be null.
int32_t wm_frame_init(const wm_context_ops& ops, wm_call* call, wm_object* object,
                      wm_method_id* method, void* fourth) {
  CallView v;
  take_call(v, call, object, method, fourth);
  wm_instance* instance = object->instance;
  if (send_inherited(object, method, v) != 0) {
    instance->flags |= wm_instance_init_failed;
    return wm_result_init_failed;
  }
  auto* holder = static_cast<mcn_ctx_holder*>(host_alloc_context_block(sizeof(mcn_ctx_holder)));
  if (holder == nullptr) {
    instance->flags |= wm_instance_init_failed;
    host_util_msg_print(kMsgTable, kMsgNoHolder);
    return wm_result_unsupported;
  }
  *holder = {};
  // The holder was zeroed above, so if create fails before storing a context, free gets null and
  // does nothing.
  if (ops.create(v.ctx, holder) != 0) {
    // The partly made context and the holder go: nothing keeps them.
    ops.free(v.ctx, holder->context);
    host_free_context_block(holder);
    instance->flags |= wm_instance_init_failed;
    return wm_result_init_failed;
  }
  // Stored only once create has succeeded, so after a failed init the instance never points at the
  // freed holder.
  instance->holder = holder;
  return 0;
}

int32_t wm_frame_term(const wm_context_ops& ops, wm_call* call, wm_object* object,
                      wm_method_id* method, void* fourth) {
  CallView v;
  take_call(v, call, object, method, fourth);
  // A nonzero status leaves here with the context still in place and the inherited method not
  // called.
  if (const int32_t s = host_routine_get_args(v.call, object, 0, 0, nullptr)) return s;
  wm_instance* instance = object->instance;
  if (mcn_ctx_holder* holder = instance->holder) {
    ops.free(v.ctx, holder->context);
    *holder = {};
    host_free_context_block(holder);
    // With the pointer cleared, a repeated term skips the release, and wm_frame_prologue answers
    // wm_msg_no_context for later methods.
    instance->holder = nullptr;
  }
  return send_inherited(object, method, v);
}

// Without a context nothing is toggled and the answer is still 0.
int32_t wm_frame_debug(const wm_context_ops& ops, wm_call* call, wm_object* object) {
  if (const int32_t s = host_routine_get_args(call, object, 0, 0, nullptr)) return s;
  mcn_ctx_holder* holder = object != nullptr && object->instance != nullptr ? object->instance->holder : nullptr;
  if (holder != nullptr && holder->context != nullptr) {
    int32_t* flag = ops.debug_flag(holder->context);
    *flag = *flag == 0 ? 1 : 0;
    host_util_log_msg("NOTE: debugging flag is now %s.", *flag != 0 ? "ON" : "OFF");
  }
  return 0;
}

// Fills out only when it returns 0, so callers must return any other result before reading it.
int32_t wm_frame_prologue(int32_t status, wm_call* call, wm_object* object, wm_method_id* method,
                          wm_method_call* out) {
  if (status != 0) return status;
  const int32_t number = object == nullptr ? wm_msg_no_object
                         : object->instance == nullptr || object->instance->holder == nullptr
                             ? wm_msg_no_context
                             : 0;
  if (number != 0) {
    msg_put(nullptr, wm_msg_table, number, method->length, method->name);
    wm_frame_result(call, 1, nullptr);
    return wm_result_no_context;
  }
  // Taken straight from the caller's frame, not asked of the host as take_call does; null when the
  // call has no frame.
  out->ctx = call->frame != nullptr ? call->frame->lists : nullptr;
  out->environment = call->frame != nullptr ? call->frame->environment : nullptr;
  out->context = object->instance->holder->context;
  return 0;
}

void wm_frame_result(wm_call* call, int32_t rc, const char* text) {
  // Slot 0 holds the object's id, so declared arguments 1 and 2 sit in slots 2 and 3. With null
  // text the message slot is left untouched.
  host_ret_set_rc(&call->slots[2], rc);
  if (text != nullptr)
    host_ret_set_msg(&call->slots[3], text, static_cast<int32_t>(std::strlen(text)));
}

int32_t wm_object_id(const wm_call* call) {
  const double id = call->slots[0].number;
  // The bounds allow for truncation toward zero: -2147483648.5 passes and becomes -2147483648,
  // while 2147483648.0 gives 0. Casting a value beyond them would be undefined behaviour.
  if (!std::isfinite(id) || id <= -2147483649.0 || id >= 2147483648.0) return 0;
  return static_cast<int32_t>(id);
}
