// Posting one request to the host's component engine and waiting until the
// engine has run it, with the per-task anchor that marks a task as waiting:
// a method entered on a task whose anchor holds a value must refuse rather
// than run inside the wait. Beside it the engine-side hooks around a request
// and a standalone engine context.
#pragma once

#include <cstdint>

#include "abi/host_statuses.h"
#include "abi/zyt_engine.h"

extern "C" {

// zyt_engine_no_thread_context (abi/host_statuses.def) is raised on the
// target's status object when the task's per-thread component context cannot
// be read or converted.

// Failure results of zyt_engine_call besides the request's and the post's own.
inline constexpr int32_t zyt_engine_call_failed = 1;     // context, hook, event, journal, busy, wait
inline constexpr int32_t zyt_engine_call_no_memory = 3;  // a record could not be allocated

// Posts the request through the handle's target and waits for it. 0 when the
// request ran and reported 0; the request's own non-zero status; the post's
// non-zero status; or one of the two failures above.
int32_t zyt_engine_call(zyt_engine_handle* handle, zyt_engine_request* request);

// Task-exit hook: releases a wait handle still in the anchor and frees the
// anchor cell of the current session. The argument is not read.
void zyt_engine_thread_exit(void* task);

// Engine side, before the request's work: hands the option value and the
// per-thread interface over to the running thread.
void zyt_engine_pre_call(zyt_engine_handle* handle, zyt_engine_request* request);

// Engine side, after the request's work: completes option tracking, finishes
// the request (operation 5 of its operation record, whose result is returned)
// and empties the running thread's per-thread context.
int32_t zyt_engine_post_call(zyt_engine_handle* handle, zyt_engine_request* request, void* third,
                             void* fourth);

// A standalone engine context with its main event and three event-bound
// journals, started through the engine module; null when any step fails.
zyt_engine_ctx* zyt_engine_ctx_new(void);
void zyt_engine_ctx_free(zyt_engine_ctx* ctx);

// The anchor cell of the current session; null before the task's first
// engine call.
uint64_t* zyt_engine_anchor(void);

// True while the current task waits inside zyt_engine_call.
bool zyt_engine_waiting(void);

}  // extern "C"
