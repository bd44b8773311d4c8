// The component control of a request-handler handle and the per-call context
// every request opens from it.
//
// The control ties the handle to appendage B's control and to a pool manager;
// it is made on first use and hung on the handle only once it is complete.
// A request enters a call context: the host's task roots ("__GIX_ROOT") that
// hold the root of the session that made the handle are re-pointed to the
// running session, and a result pool and an output buffer are taken from the
// pool manager. Leaving puts the roots back and gives the two resources back;
// they stay intact until the manager's next acquisition, so the reply written
// into the output buffer can still be read after leaving.
//
// Locking rule. Requests that share one control are serialised by the
// control's lock. A successful call_ctx_enter takes it; call_ctx_leave keeps
// it; call_ctx_done gives it back. Whoever receives the reply text copies it
// out first and then calls call_ctx_done, so that no other request can reuse
// the output buffer while the text is still being read. A request handler
// that ends without handing a reply on calls call_ctx_done itself; one that
// returns a reply leaves the lock held, and its caller calls call_ctx_done
// (context null) once the text is copied. A failed enter keeps nothing: no
// lock, no resource, no re-pointed root. A direct swap of the task roots takes
// the lock as well and keeps it until its restore, so that requests of other
// threads wait while it is in effect. The lock is re-entrant for the thread
// that holds it: each successful enter is matched by one done, each swap by
// one restore.
#pragma once

#include <cstdint>

#include "abi/host_task_roots.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/runtime/call_ctx.h"

extern "C" {

// The handle's control, made on first use: appendage B's control copied from
// the handle, a new pool manager, the owning handle. Null for a null handle,
// and when the record or the manager cannot be made; then nothing hangs on the
// handle, "%1zUnable to create control structure for ZYT." goes to the host
// log, and the next call tries again. Not for concurrent first use: the
// handle's creation makes the control before any request can run. Controls
// come from here only: the functions below find the control's lock in the
// block this function allocates.
comp_control* comp_control_get(RSKAPIZYT_HANDLE* handle);

// Re-points the entries of the running task's root list that hold the
// handle's root to the running session's root; the handle's root pair becomes
// (running root, creating root). 0 when at least one entry was re-pointed, 1
// when none was (no list, an empty list, no entry holding the handle's root,
// or no room to record them). A swap while one is in effect only counts up:
// 0 when it is for the same running session, else 1; either way it is matched
// by one restore. Takes the lock of the handle's control first (waiting for a
// request of another thread to be done) and keeps it until the matching
// restore; a swap that re-pointed nothing and counted nothing gives it back.
// A handle without a control yet is swapped without a lock.
int32_t gix_root_swap(RSKAPIZYT_HANDLE* handle);

// Undoes the swap in effect: the entries it re-pointed that still hold the
// running root get the creating root back, and the root pair is again what it
// was before the swap. 0 when at least one entry was restored (or an inner,
// nested swap was counted down), 1 when no swap was in effect or no entry
// could be restored. Gives back the hold its swap took. Runs under the
// control's lock: a thread with no swap of its own in effect waits for the
// holder and then finds none.
int32_t gix_root_restore(RSKAPIZYT_HANDLE* handle);

// Takes the control's lock, re-points the task roots, copies the control into
// the context and takes a kind-5 result pool and a kind-7 output buffer from
// the pool manager. Returns the number of failures: 1 for no root re-pointed,
// plus 1 for no pool, plus 1 for no buffer (3 for a null control or context).
// 0 means the request may go on and holds the lock until call_ctx_done. On
// failure everything is undone, the lock given back and the context cleared.
// A swap still in effect on the handle (a direct swap, or a request of this
// thread that has not left) counts as no root re-pointed.
int32_t call_ctx_enter(comp_control* control, call_ctx* ctx);

// Ends the request's use of the context: restores the task roots and gives the
// result pool and the output buffer back (readable until the next request
// acquires them); clears both fields. The lock stays held. Returns 1 when no
// root entry was restored (the caller then drops its reply) and for a context
// that is not open (a failed enter, or left already); else 0.
int32_t call_ctx_leave(comp_control* control, call_ctx* ctx);

// The calling thread is done with its request on the control and has copied
// the reply out: leaves the context if it is still open and gives one hold of
// the control's lock back. The context may be null (the request handler's own
// context is gone by the time its caller has copied the reply). Does nothing
// when the calling thread holds no lock of this control.
void call_ctx_done(comp_control* control, call_ctx* ctx);

// Takes one hold of the control's lock without entering a call context: for
// a request that uses the handle's own texts and connection, not the pool
// manager's resources. Given back by call_ctx_done (context null). Null does
// nothing.
void comp_control_hold(comp_control* control);

// 1 while some thread holds the control's lock, else 0.
int32_t comp_control_busy(const comp_control* control);

}  // extern "C"
