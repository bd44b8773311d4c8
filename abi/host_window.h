// Records of a window-method call beyond the call record (abi/host_routine.h):
// the object a method runs on with its instance, the method's identity, the
// per-instance context holder a module keeps in the instance, and the
// dispatch record of the calling application that an inherited call reads.
// The host owns them; a method touches only the fields named here.
//
// A window method is called as
//   int32_t method(wm_call* call, wm_object* object, wm_method_id* method)
// and the instance's init and term (slots 0 and 1) with a fourth argument
// that they only hand on to host_disp_call_context (63/107):
//   int32_t init(wm_call*, wm_object*, wm_method_id*, void* context)
//
// Argument codes of window methods (beside those of the routines): declared
// argument 1 is the return code, declared with code 3 (wm_code_list_id) and
// set through host_ret_set_rc (103/10) or host_routine_set_num (233/24);
// declared argument 2 the message, code 1, set through host_ret_set_msg
// (103/7). Code 4 also passes a number the method reads as an int32; code 9
// passes an object record (wm_object) or a host list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_routine.h"

extern "C" {

// Flags of the object record and the instance record that the modules read
// or set.
inline constexpr int32_t wm_object_no_link = 0x10000;      // pass no instance link on
inline constexpr int32_t wm_instance_no_link = 0x8000;     // pass no instance link on
inline constexpr int32_t wm_instance_init_failed = 0x400;  // the module's init failed

// The module's per-instance context, 16 bytes: made by init, freed by term.
struct mcn_ctx_holder {
  void* context;   // +0: the module's context
  void* reserved;  // +8: left null
};
static_assert(offsetof(mcn_ctx_holder, context) == 0);
static_assert(offsetof(mcn_ctx_holder, reserved) == 8);
static_assert(sizeof(mcn_ctx_holder) == 16);

// The record an instance link points to: the frame environment the
// instance's frames run in, and the block an inherited message to a frame
// object takes (+288).
struct wm_instance_link {
  uint8_t reserved0[40];
  void* environment;  // +40
  uint8_t reserved1[288 - 48];
  uint8_t message_block[32];  // +288
};
static_assert(offsetof(wm_instance_link, environment) == 40);
static_assert(offsetof(wm_instance_link, message_block) == 288);
static_assert(sizeof(wm_instance_link) == 320);

// The instance record of an object.
struct wm_instance {
  uint8_t reserved0[8];
  int32_t flags;  // +8: wm_instance_* bits
  int32_t reserved1;
  mcn_ctx_holder* holder;  // +16: null until the module's init has succeeded
  uint8_t reserved2[80 - 24];
  wm_instance_link* link;  // +80: handed on with the inherited call
  uint8_t reserved3[8];
};
static_assert(offsetof(wm_instance, flags) == 8);
static_assert(offsetof(wm_instance, holder) == 16);
static_assert(offsetof(wm_instance, link) == 80);
static_assert(sizeof(wm_instance) == 96);

// The object record a method runs on.
struct wm_object {
  uint8_t reserved0[20];
  int32_t flags;  // +20: wm_object_no_link
  uint8_t reserved1[56 - 24];
  wm_instance* instance;  // +56
};
static_assert(offsetof(wm_object, flags) == 20);
static_assert(offsetof(wm_object, instance) == 56);
static_assert(sizeof(wm_object) == 64);

// The method's name as the window program invoked it (NUL-terminated
// besides its length).
struct wm_method_id {
  uint8_t reserved0[8];
  const char* name;  // +8
  int32_t length;    // +16
  int32_t reserved1;
};
static_assert(offsetof(wm_method_id, name) == 8);
static_assert(offsetof(wm_method_id, length) == 16);
static_assert(sizeof(wm_method_id) == 24);

// The dispatch record of the calling application, reached from its list
// context (slist_ctx +1336).
struct wm_dispatch {
  uint8_t reserved0[36];
  int32_t flags;  // +36: ANDed with wm_dispatch_inherited_mask by init
  uint8_t reserved1[8];
  void* inherited;  // +48: what implements the inherited method; null: none
};
static_assert(offsetof(wm_dispatch, flags) == 36);
static_assert(offsetof(wm_dispatch, inherited) == 48);
static_assert(sizeof(wm_dispatch) == 56);
static_assert(offsetof(slist_ctx, dispatch) == 1336);

// What an inherited call keeps of the dispatch flags, and what it adds with
// and without an inherited target.
inline constexpr int32_t wm_dispatch_inherited_mask = 0x385E;
inline constexpr int32_t wm_send_with_target = 0x403;
inline constexpr int32_t wm_send_without_target = 0x401;

}  // extern "C"
