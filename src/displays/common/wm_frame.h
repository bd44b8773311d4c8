// What the two display modules' window methods share: init and term around
// the inherited call, the debugging toggle, the unsupported slot, and the
// prologue every other method begins with. Each module gives its context's
// creation, release and debugging flag.
#pragma once

#include <cstdint>

#include "abi/host_routine.h"
#include "abi/host_window.h"

struct wm_context_ops {
  // Makes the context into the holder: 0, else the partly made context
  // stays in the holder for free to take.
  int32_t (*create)(slist_ctx* ctx, mcn_ctx_holder* holder);
  // Frees a context, whole or partly made; null does nothing.
  void (*free)(slist_ctx* ctx, void* context);
  int32_t* (*debug_flag)(void* context);
};

// The results of a method to the host beyond 0.
inline constexpr int32_t wm_result_no_context = 1;
inline constexpr int32_t wm_result_init_failed = -496;
inline constexpr int32_t wm_result_unsupported = -1;

// Messages of the prologue (table 667): no object, no context.
inline constexpr int32_t wm_msg_table = 667;
inline constexpr int32_t wm_msg_no_object = 68;
inline constexpr int32_t wm_msg_no_context = 49;

int32_t wm_frame_init(const wm_context_ops& ops, wm_call* call, wm_object* object,
                      wm_method_id* method, void* fourth);
int32_t wm_frame_term(const wm_context_ops& ops, wm_call* call, wm_object* object,
                      wm_method_id* method, void* fourth);
int32_t wm_frame_debug(const wm_context_ops& ops, wm_call* call, wm_object* object);

// What a method works with once its prologue passed.
struct wm_method_call {
  slist_ctx* ctx;      // the caller's list context
  void* environment;   // the calling frame's environment
  void* context;       // the instance's module context
};

// The prologue's checks after the arguments were unpacked with status:
// nonzero status is the answer; no object or no context writes 667/68 or
// 667/49 with the method's name, sets return code 1 and answers 1. 0: the
// method goes on with *out.
int32_t wm_frame_prologue(int32_t status, wm_call* call, wm_object* object, wm_method_id* method,
                          wm_method_call* out);

// Sets the return code (declared argument 1) and, when text is given, the
// message (declared argument 2).
void wm_frame_result(wm_call* call, int32_t rc, const char* text);

// The object's id (argument slot 0) as the workers record it, truncated: a
// number that is not finite or not an int32 counts as 0.
int32_t wm_object_id(const wm_call* call);

// Whether an object passes its instance link on (neither no-link bit set).
wm_instance_link* wm_frame_link(const wm_object* object);
