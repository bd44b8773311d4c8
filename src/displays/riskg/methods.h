// The window methods of qelriskg, by slot: 0 init, 1 term, 2 debug, 3 plot,
// 4 unsupported, 5 open selector, 6 navigate, 7 close selector, 8 open
// display, 9 close display, 10 release, 11 query.
#pragma once

#include <cstdint>

#include "abi/host_routine.h"
#include "abi/host_window.h"

int32_t rskg_init(wm_call* call, wm_object* object, wm_method_id* method, void* fourth);
int32_t rskg_term(wm_call* call, wm_object* object, wm_method_id* method, void* fourth);
int32_t rskg_debug(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_unsupported(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_open_selector(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_close_selector(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_open_display(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_close_display(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_release(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rskg_query(wm_call* call, wm_object* object, wm_method_id* method);

struct rskg_context;

// After release the lists are gone: a method that reads them calls this
// first, which answers true after setting return code 180 and printing
// message 7060, rather than let it reach a deleted list.
bool rskg_lists_released(wm_call* call, const rskg_context* context);

// Registers the twelve slots (nothing with flag 0): 0, or 1 on failure.
int32_t qelriskg_register(int32_t flag, void* entry_args);
