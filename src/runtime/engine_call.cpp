// Engine call: post, wait, clean up; the anchor cell; the engine-side hooks;
// the standalone engine context.
#include "src/runtime/engine_call.h"

#include <atomic>
#include <cstring>

#include "abi/host_extension.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace {

constexpr int32_t raise_level = 4;
// The same slot is used on both sides of a call: carry_thread_context reads it on the calling
// thread, while zyt_engine_pre_call fills it and zyt_engine_post_call empties it on the thread
// that runs the request.
constexpr int32_t thread_context_slot = 1;
constexpr uint32_t event_flags_cleared = host_event_manual_reset | host_event_shared;
constexpr char journal_name[] = "ZYTENCall";

host_allocator* global_allocator() {
  return static_cast<host_global_ctx_rec*>(mcn_host_object->host_global_ctx)->allocator;
}

// Callers depend on the zero flag: a new anchor cell must read 0 (nobody waiting) and a half-built
// engine context must hold null in every field not yet set.
void* global_alloc(uint64_t size) {
  host_allocator* a = global_allocator();
  return a->alloc(a, size, host_alloc_zero_flag);
}

// The size must be the one the block was allocated with. Blocks obtained through target->alloc go
// back through target->free instead, never through here.
void global_free(void* block, uint64_t size) {
  host_allocator* a = global_allocator();
  a->free(a, block, size, 0);
}

zyt_engine_thread_state* thread_state() {
  return static_cast<zyt_engine_thread_state*>(mcn_host_sys->words[host_sys_engine_thread_state]);
}

// Gates the option handling in zyt_engine_call and in both engine-side hooks; without a state, or
// with tracking off, request->option is left as the caller set it.
bool tracks_options(const zyt_engine_thread_state* state) {
  return state != nullptr && state->track_options != 0;
}

// The main session's component options record, where the option value lives
// outside the state's own mode.
host_comp_options* main_options() {
  auto* env = static_cast<host_env_rec*>(mcn_host_object->host_session->env_record);
  return env != nullptr ? env->options : nullptr;
}

// Goes through the current session's record, not the main session that main_options uses, so the
// anchor found here belongs to whichever session is running.
host_runtime_rec* current_runtime_record() {
  return static_cast<host_runtime_rec*>(host_current_session_record()->runtime_record);
}

// Only the masked bits decide, so a status that differs from the empty code in other bits still
// counts as an empty slot.
bool slot_is_empty(int32_t status) {
  return (static_cast<uint32_t>(status) & host_task_slot_status_mask) == host_task_slot_empty;
}

// Binds a freshly allocated system event object to an event record and makes
// the event reset itself when waited for.
bool bind_event(host_sys_event* object, host_event* record) {
  if (host_kernel_event_create(object, record) != 0) return false;
  record->flags &= ~event_flags_cleared;
  return true;
}

host_journal* open_event_journal(host_sys_event* object, const char* name) {
  auto open = reinterpret_cast<host_journal_open_event_fn>(
      mcn_host_sys->words[host_sys_journal_open_event]);
  const host_journal_event_block block{nullptr, object, nullptr, nullptr};
  return open(mcn_host_sys, &block, nullptr, name);
}

// Step 2: the caller's per-thread component context, converted into an
// interface the request carries. 0 when done (or there is none).
int32_t carry_thread_context(zyt_engine_target* target, zyt_engine_request* request) {
  // On success the request owns the interface until zyt_engine_pre_call moves it into the running
  // thread's slot or the cleanup in zyt_engine_call releases it.
  void* value = nullptr;
  const int32_t status = host_kernel_task_slot_get(thread_context_slot, &value);
  if (status == 0) {
    zyt_releasable* iface = nullptr;
    if (target->converter->convert(target->converter, value, &iface, target->status) == 0) {
      request->thread_iface = iface;
      return 0;
    }
    zyt_status_raise(target->status, raise_level, zyt_engine_no_thread_context);
    // A failed conversion may still have set an interface. It never reaches the request, so the
    // later cleanup would not see it and it has to be released here.
    if (iface != nullptr) iface->release(iface);
    return zyt_engine_call_failed;
  }
  // An empty slot is the normal case of a caller without a component context: the call goes on and
  // thread_iface stays untouched. Any other status is printed and raised.
  if (slot_is_empty(status)) return 0;
  host_util_rc_print(nullptr, status);
  zyt_status_raise(target->status, raise_level, zyt_engine_no_thread_context);
  return zyt_engine_call_failed;
}

// The anchor cell is read by whatever runs on the task while it waits, the
// engine's worker included, so the runtime reads and writes it atomically.
static_assert(sizeof(zyt_wait_handle*) == sizeof(uint64_t));

uint64_t anchor_load(uint64_t* cell) {
  return std::atomic_ref<uint64_t>(*cell).load(std::memory_order_acquire);
}

void anchor_store(uint64_t* cell, uint64_t value) {
  std::atomic_ref<uint64_t>(*cell).store(value, std::memory_order_release);
}

// Waits until the engine signals completion. A wait that was interrupted is
// waited again; any other failure leaves the completion unknown.
bool wait_for_completion(zyt_completion* completion) {
  for (;;) {
    int32_t index = 0;
    const int32_t rc = host_kernel_event_wait(&index, 1, host_wait_any, &completion->list);
    if (rc == 0) return true;
    if (rc != host_wait_interrupted) return false;
  }
}

}  // namespace

extern "C" {

uint64_t* zyt_engine_anchor(void) {
  host_runtime_rec* runtime = current_runtime_record();
  return runtime != nullptr ? runtime->anchor : nullptr;
}

bool zyt_engine_waiting(void) {
  uint64_t* cell = zyt_engine_anchor();
  return cell != nullptr && anchor_load(cell) != 0;
}

int32_t zyt_engine_call(zyt_engine_handle* handle, zyt_engine_request* request) {
  zyt_engine_target* target = handle->target;

  zyt_engine_thread_state* state = thread_state();
  // The option travels with the request because the work may run on another thread: it is read
  // here from the state or the main session, and zyt_engine_pre_call writes it back to the same
  // kind of place. A value of 0 does not overwrite what the request already carries.
  if (tracks_options(state)) {
    uint64_t option = 0;
    if (state->mode == zyt_engine_mode_state_options) {
      option = state->read_option(state, 1, nullptr);
    } else if (host_comp_options* options = main_options(); options != nullptr) {
      option = options->engine_option;
    }
    if (option != 0) request->option = option;
  }

  // Every step below leaves the block by break, so there is one cleanup path. It relies on these
  // locals starting null or false to tell what was made.
  int32_t result = 0;
  zyt_completion* completion = nullptr;
  uint64_t* anchor = nullptr;
  bool anchored = false;  // the anchor holds this call's wait handle
  host_sys_event* event = nullptr;
  host_journal* journal = nullptr;
  zyt_wait_handle* wait = nullptr;
  bool abandoned = false;  // the engine may still signal what this call made

  do {
    if ((target->flags & zyt_target_thread_context) != 0) {
      result = carry_thread_context(target, request);
      if (result != 0) break;
    }

    completion = static_cast<zyt_completion*>(target->alloc(target, sizeof(zyt_completion)));
    if (completion == nullptr) {
      result = zyt_engine_call_no_memory;
      break;
    }
    std::memset(completion, 0, sizeof *completion);
    // Set after the memset, which would wipe it. The wait takes a list of event pointers, and this
    // is a list of one.
    completion->list = &completion->event;

    host_runtime_rec* runtime = current_runtime_record();
    anchor = runtime->anchor;
    if (anchor == nullptr) {
      // The cell is made on the session's first call and kept for later ones, so the exit hook is
      // registered once per cell. It is published in the runtime record only after the hook is in
      // place.
      auto* cell = static_cast<uint64_t*>(global_alloc(sizeof(uint64_t)));
      if (cell == nullptr) {
        result = zyt_engine_call_no_memory;
        break;
      }
      if (host_util_task_exit_hook(&zyt_engine_thread_exit) != 0) {
        global_free(cell, sizeof(uint64_t));  // nobody would ever free it
        result = zyt_engine_call_failed;
        break;
      }
      runtime->anchor = anchor = cell;
    }
    // Another request of this task is waiting; that call owns the anchor.
    if (anchor_load(anchor) != 0) {
      // anchored is still false here, so the cleanup does not zero the cell and the outer call's
      // wait handle stays in it. The thread interface and completion record already made for this
      // call are given back as usual.
      result = zyt_engine_call_failed;
      break;
    }

    event = static_cast<host_sys_event*>(global_alloc(sizeof(host_sys_event)));
    if (event == nullptr) {
      result = zyt_engine_call_no_memory;
      break;
    }
    if (!bind_event(event, &completion->event)) {
      result = zyt_engine_call_failed;
      break;
    }
    journal = open_event_journal(event, journal_name);
    if (journal == nullptr) {
      result = zyt_engine_call_failed;
      break;
    }

    // The post hands the wait handle back straight into the anchor: the
    // engine stores it before it lets the request run, so whatever the
    // request enters on this task already finds the task waiting.
    result = target->post(target, request, journal, reinterpret_cast<zyt_wait_handle**>(anchor));
    // Read back before the result is looked at, so that a handle stored by a post that then failed
    // is also released and cleared from the anchor.
    wait = reinterpret_cast<zyt_wait_handle*>(static_cast<uintptr_t>(anchor_load(anchor)));
    anchored = wait != nullptr;
    if (result != 0) break;

    if (!wait_for_completion(completion)) {
      abandoned = true;
      result = zyt_engine_call_failed;
      break;
    }
    // The request's status is read only after the completion was signalled; before that the engine
    // may not have run it.
    result = request->status;
  } while (false);

  // The anchor is cleared before the handle is released, so no reader of the cell can pick up a
  // handle that is already gone.
  if (anchored) anchor_store(anchor, 0);
  if (wait != nullptr) wait->release(wait);
  // The engine may still signal the completion record's event through the
  // journal and take the interface: those stay with it.
  if (abandoned) return result;
  // Still set only when zyt_engine_pre_call did not take the interface over, for example when the
  // post failed; otherwise that hook has nulled it and the running thread owns it.
  if (request->thread_iface != nullptr) {
    zyt_releasable* iface = request->thread_iface;
    request->thread_iface = nullptr;
    iface->release(iface);
  }
  // The journal was opened on the event object, so it is closed before that object is freed.
  if (journal != nullptr) journal->close(journal);
  if (event != nullptr) global_free(event, sizeof(host_sys_event));
  if (completion != nullptr) target->free(target, completion);
  return result;
}

// Nulling the anchor at the end makes a second run do nothing and lets a later engine call of the
// session create a new cell and register the hook again.
void zyt_engine_thread_exit(void* task) {
  host_runtime_rec* runtime = current_runtime_record();
  if (runtime == nullptr || runtime->anchor == nullptr) return;
  uint64_t* cell = runtime->anchor;
  if (const uint64_t held = anchor_load(cell); held != 0) {
    auto* wait = reinterpret_cast<zyt_wait_handle*>(static_cast<uintptr_t>(held));
    wait->release(wait);
  }
  global_free(cell, sizeof(uint64_t));
  runtime->anchor = nullptr;
}

void zyt_engine_pre_call(zyt_engine_handle* handle, zyt_engine_request* request) {
  zyt_engine_thread_state* state = thread_state();
  if (tracks_options(state) && request->option != 0) {
    if (state->mode == zyt_engine_mode_state_options) {
      state->write_option(state, 1, request->option, nullptr);
    } else if (host_comp_options* options = main_options(); options != nullptr) {
      options->engine_option = request->option;
    }
  }
  if ((handle->target->flags & zyt_target_thread_context) != 0) {
    host_kernel_task_slot_set(thread_context_slot, request->thread_iface);
    // Ownership moves to the slot. Without this reset zyt_engine_call would release the interface
    // as well, after zyt_engine_post_call already had.
    request->thread_iface = nullptr;
  }
}

int32_t zyt_engine_post_call(zyt_engine_handle* handle, zyt_engine_request* request, void* third,
                             void* fourth) {
  // Saved first, because the completion and finish calls below work on the request; after finish
  // the request is not touched again.
  const int32_t ran = request->status;
  zyt_engine_thread_state* state = thread_state();
  if (tracks_options(state) && request->option != 0) {
    void* done = state->complete(handle, request, state->track_options, fourth);
    if (done != nullptr) state->release(done);
  }
  const int32_t result = request->ops->finish(request->ops, nullptr);
  // A status of 2 leaves the slot as it is. For any other status the interface placed by
  // zyt_engine_pre_call is released and the slot emptied, so the thread does not carry it into its
  // next request.
  if (ran != 2 && (handle->target->flags & zyt_target_thread_context) != 0) {
    void* value = nullptr;
    if (host_kernel_task_slot_get(thread_context_slot, &value) == 0 && value != nullptr) {
      auto* iface = static_cast<zyt_releasable*>(value);
      iface->release(iface);
    }
    host_kernel_task_slot_set(thread_context_slot, nullptr);
  }
  return result;
}

zyt_engine_ctx* zyt_engine_ctx_new(void) {
  auto* ctx = static_cast<zyt_engine_ctx*>(global_alloc(sizeof(zyt_engine_ctx)));
  if (ctx == nullptr) return nullptr;
  auto load = reinterpret_cast<host_extension_load_fn>(mcn_host_sys->words[host_sys_module_load_wide]);
  ctx->module = reinterpret_cast<zyt_vxen_module*>(
      load(mcn_host_sys, zyt_vxen_name, zyt_vxen_name_length, nullptr));
  // Nothing but the record exists yet, so it is freed directly. Later failures go through
  // zyt_engine_ctx_free, which copes with a partly built context.
  if (ctx->module == nullptr) {
    global_free(ctx, sizeof(zyt_engine_ctx));
    return nullptr;
  }

  bool made = false;
  do {
    host_kernel_event_init(&ctx->main_event);
    ctx->main_sys_event = static_cast<host_sys_event*>(global_alloc(sizeof(host_sys_event)));
    if (ctx->main_sys_event == nullptr || !bind_event(ctx->main_sys_event, &ctx->main_event)) break;
    // Declared outside the loop because a break inside leaves only the loop: i below 3 afterwards
    // means a step failed. If the second journal cannot be opened, i is 1, with journal 0 and
    // event objects 0 and 1 left for zyt_engine_ctx_free.
    int i = 0;
    for (; i < 3; ++i) {
      host_kernel_event_init(&ctx->events[i]);
      ctx->sys_events[i] = static_cast<host_sys_event*>(global_alloc(sizeof(host_sys_event)));
      if (ctx->sys_events[i] == nullptr || !bind_event(ctx->sys_events[i], &ctx->events[i])) break;
      ctx->journals[i] = open_event_journal(ctx->sys_events[i], nullptr);
      if (ctx->journals[i] == nullptr) break;
    }
    if (i < 3) break;
    const uint64_t encoding = mcn_host_object->host_locale->encoding_id;
    // Started last, since the module is handed the main event object and all three journals; only
    // a return of 0 makes the context usable.
    made = ctx->module->start(ctx->module, encoding, ctx->main_sys_event, ctx->journals) == 0;
  } while (false);

  if (!made) {
    zyt_engine_ctx_free(ctx);
    return nullptr;
  }
  return ctx;
}

void zyt_engine_ctx_free(zyt_engine_ctx* ctx) {
  if (ctx == nullptr) return;
  // Null fields are skipped, so a context that failed at any step can be passed in. Each journal
  // is closed before its event object is freed, and the module is released after all of them.
  for (int i = 0; i < 3; ++i) {
    if (ctx->journals[i] != nullptr) ctx->journals[i]->close(ctx->journals[i]);
    ctx->journals[i] = nullptr;
    if (ctx->sys_events[i] != nullptr) global_free(ctx->sys_events[i], sizeof(host_sys_event));
    ctx->sys_events[i] = nullptr;
  }
  if (ctx->main_sys_event != nullptr) global_free(ctx->main_sys_event, sizeof(host_sys_event));
  ctx->main_sys_event = nullptr;
  if (ctx->module != nullptr) ctx->module->release(ctx->module);
  ctx->module = nullptr;
  global_free(ctx, sizeof(zyt_engine_ctx));
}

}  // extern "C"
