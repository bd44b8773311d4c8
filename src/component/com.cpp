// The IUnknown and IDispatch entries of a server component's dual interface
// that do not depend on the component: the reference count of the COM
// object's wrapper, the interface query and the final release, which the
// engine answers inside a guarded call, and the name lookup and call by
// dispatch id, which go through the object's own type information.
//
// The guarded call runs on whatever thread the COM client uses. It enters
// the host task context "COM MTA", binds the call with a guard block through
// which the host may abandon it (a longjmp back into this frame), makes a
// call environment and lets the engine answer. Because of the jump the frame
// is written to C rules: what the clean-up reads after a jump is volatile,
// and no object with a destructor is live across the jump point.
#include "src/component/com.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "src/runtime/os_clock.h"
#include "src/runtime/zyt_forward.h"
#include "src/runtime/zyt_runtime.h"

namespace qel::component {
namespace {

// The environment of a guarded call: larger than an ordinary one by a word.
constexpr int64_t com_env_size = 208;
static_assert(com_env_size >= static_cast<int64_t>(sizeof(zyt_ctx)));
// Set in an environment's flags when its engine thread object stays.
constexpr uint32_t env_keep_thread_object = 0x4000000u;

// What the engine does inside a guarded call.
enum class EngineWork { query, release };

zyt_engine* engine_of(const zyt_com_object* self) {
  const zyt_com_wrapper* wrapper = self->wrapper;
  const zyt_com_binding* binding = wrapper != nullptr ? wrapper->binding : nullptr;
  return binding != nullptr ? binding->engine : nullptr;
}

// Ends an environment of a guarded call: its engine thread object is
// released after the end unless the environment keeps it.
void end_environment(zyt_ctx* env) {
  zyt_engine_thread* thread = nullptr;
  if ((env->flags & env_keep_thread_object) == 0 && env->engine != nullptr)
    thread = static_cast<zyt_engine_thread*>(env->engine->thread_object);
  if (env->env_ops != nullptr && env->env_ops->end != nullptr) env->env_ops->end(env);
  if (thread != nullptr && thread->release != nullptr) thread->release(thread);
}

// Runs the engine's work in the guarded frame. For a query, its HRESULT,
// the interface in `out` when found; for a release, 0 or the status that
// made it fail (E_FAIL when the frame itself failed). `told` is set when
// the failure was told already (the host's message of an abandoned call).
int32_t guarded_call(zyt_com_object* self, EngineWork work, const zyt_guid* iid, void** out,
                     bool* told) {
  char message[zyt_com_guard_message_room];
  zyt_com_guard guard;
  alignas(16) uint8_t env_block[com_env_size];
  void* task_block[2] = {nullptr, nullptr};
  zyt_ctx* const env = reinterpret_cast<zyt_ctx*>(env_block);

  volatile int32_t result = zyt_e_fail;
  volatile bool entered = false;
  volatile bool env_made = false;
  volatile bool printing = false;
  host_task_context* volatile context = nullptr;
  void* volatile binding = nullptr;

  host_sys_obj* const sys = mcn_host_sys;
  zyt_engine* const engine = engine_of(self);
  host_status_obj* const status =
      sys != nullptr ? static_cast<host_status_obj*>(sys->words[host_sys_status_object]) : nullptr;
  const auto enter =
      sys != nullptr ? reinterpret_cast<host_task_enter_fn>(sys->words[host_sys_task_enter]) : nullptr;
  const auto leave =
      sys != nullptr ? reinterpret_cast<host_task_leave_fn>(sys->words[host_sys_task_leave]) : nullptr;

  if (sys == nullptr || engine == nullptr || enter == nullptr || leave == nullptr) return zyt_e_fail;
  context = enter(sys, task_block, status, zyt_com_task_name);
  if (context == nullptr) goto done;
  entered = true;

  std::memset(&guard, 0, sizeof guard);
  guard.capacity = zyt_com_guard_message_room;
  guard.buffer = message;
  message[0] = '\0';
  if (engine->task == nullptr) goto done;
  binding = context->bind(context, engine->task->task_binding, &guard, status);
  if (binding == nullptr) goto done;

  if (setjmp(guard.jump) != 0) {
    // The host abandoned the call: tell its message, or, when it abandoned
    // the telling too, raise the guard's code.
    os_stack_guard_reset();
    message[zyt_com_guard_message_room - 1] = '\0';
    if (printing) {
      printing = false;
      zyt_status_raise(status, zyt_com_abandon_level, zyt_com_abandoned_twice, guard.code);
    } else {
      printing = true;
      zyt_status_print(status, zyt_com_abandon_level, u"%hs", 0, message);
      printing = false;
    }
    result = zyt_e_fail;
    *told = true;
    goto done;
  }

  if (zyt_ctx_init(env, com_env_size, nullptr) != 0) goto done;
  env_made = true;

  if (work == EngineWork::query) {
    int32_t found = 0;
    const int32_t s = engine->ops->query_interface(engine, env, self->wrapper->binding, iid, out,
                                                   &found);
    if (s == 0)
      result = found != 0 ? zyt_s_ok : zyt_e_nointerface;
    else
      result = engine->ops->hresult_of_status(engine, env, nullptr, nullptr, 1, s, nullptr,
                                              nullptr);
  } else {
    result = engine->ops->release_wrapper(engine, env, self->wrapper);
  }

done:
  if (env_made) end_environment(env);
  if (binding != nullptr) context->unbind(context, binding);
  if (entered) leave(sys, task_block);
  return result;
}

}  // namespace

extern "C" {

int32_t zyt_com_query_interface(zyt_com_object* self, const zyt_guid* iid, void** out) {
  if (out == nullptr) return zyt_e_pointer;
  *out = nullptr;
  bool told = false;
  const int32_t result = guarded_call(self, EngineWork::query, iid, out, &told);
  // A failure hands out nothing, whatever the engine left in the cell.
  if (result != zyt_s_ok) *out = nullptr;
  return result;
}

zyt_ulong zyt_com_addref(zyt_com_object* self) {
  return static_cast<zyt_ulong>(std::atomic_ref<int32_t>(self->wrapper->count).fetch_add(1) + 1);
}

zyt_ulong zyt_com_release(zyt_com_object* self) {
  const int32_t left = std::atomic_ref<int32_t>(self->wrapper->count).fetch_sub(1) - 1;
  if (left != 0) return static_cast<zyt_ulong>(left);
  bool told = false;
  const int32_t status = guarded_call(self, EngineWork::release, nullptr, nullptr, &told);
  if (status != 0 && !told) {
    // COM has no way to tell a failed release; the host's status object does.
    host_sys_obj* const sys = mcn_host_sys;
    host_status_obj* const printer =
        sys != nullptr ? static_cast<host_status_obj*>(sys->words[host_sys_status_object])
                       : nullptr;
    char text[96];
    std::snprintf(text, sizeof text, "The final release of a COM object failed (0x%08X).",
                  static_cast<unsigned>(status));
    zyt_status_print(printer, zyt_com_abandon_level, u"%hs", 0, text);
  }
  return 0;
}

int32_t zyt_com_get_type_info_count(zyt_com_object*, uint32_t* count) {
  if (count == nullptr) return zyt_e_pointer;
  *count = 1;
  return zyt_s_ok;
}

int32_t zyt_com_get_ids_of_names(zyt_com_object* self, const zyt_guid* iid, zyt_olechar** names,
                                 uint32_t count, uint32_t lcid, int32_t* ids) {
  if (iid == nullptr || std::memcmp(iid, &zyt_iid_null, sizeof(zyt_guid)) != 0)
    return zyt_disp_e_unknowninterface;
  zyt_itypeinfo* info = nullptr;
  const int32_t got = com_type_info(self, lcid, &info);
  if (got != zyt_s_ok) return got;
  const int32_t result = info->ops->get_ids_of_names(info, names, count, ids);
  info->ops->unknown.release(info);
  return result;
}

int32_t zyt_com_invoke(zyt_com_object* self, int32_t dispid, const zyt_guid* iid, uint32_t lcid,
                       uint16_t flags, zyt_dispparams* params, zyt_variant* result,
                       zyt_excepinfo* excepinfo, uint32_t* arg_err) {
  if (iid == nullptr || std::memcmp(iid, &zyt_iid_null, sizeof(zyt_guid)) != 0)
    return zyt_disp_e_unknowninterface;
  zyt_itypeinfo* info = nullptr;
  const int32_t got = com_type_info(self, lcid, &info);
  if (got != zyt_s_ok) return got;
  if (const zyt_automation_calls* calls = automation_calls())
    calls->set_error_info(0, nullptr);
  const int32_t hr =
      info->ops->invoke(info, self, dispid, flags, params, result, excepinfo, arg_err);
  info->ops->unknown.release(info);
  return hr;
}

}  // extern "C"

const zyt_automation_calls* automation_calls() {
  host_sys_obj* const sys = mcn_host_sys;
  return sys != nullptr ? static_cast<const zyt_automation_calls*>(sys->words[host_sys_automation])
                        : nullptr;
}

int32_t com_type_info(zyt_com_object* self, uint32_t lcid, zyt_itypeinfo** out) {
  using GetTypeInfo = int32_t (*)(zyt_com_object*, uint32_t, uint32_t, zyt_itypeinfo**);
  const auto get = reinterpret_cast<GetTypeInfo>(const_cast<void*>(self->ops[com_get_type_info]));
  return get(self, 0, lcid, out);
}

int32_t load_type_info(zyt_com_object* self, const zyt_guid& library_id, uint16_t major,
                       const zyt_guid& iid, uint32_t lcid, zyt_itypeinfo** out) {
  if (out == nullptr) return zyt_e_pointer;
  *out = nullptr;
  const uint32_t language = lcid & 0x3FF;
  if (language != 0 && language != 9) return zyt_disp_e_unknownlcid;

  std::atomic_ref<void*> cache(self->type_info);
  auto* info = static_cast<zyt_itypeinfo*>(cache.load(std::memory_order_acquire));
  if (info == nullptr) {
    const zyt_automation_calls* calls = automation_calls();
    if (calls == nullptr) return zyt_type_e_libnotregistered;
    zyt_itypelib* library = nullptr;
    const int32_t loaded = calls->load_reg_typelib(&library_id, major, 0, language, &library);
    if (loaded != zyt_s_ok) return loaded;
    zyt_itypeinfo* fresh = nullptr;
    const int32_t found = library->ops->get_type_info_of_guid(library, &iid, &fresh);
    library->ops->unknown.release(library);
    if (found != zyt_s_ok) return found;
    // Two threads may load at once: one keeps its pointer, the other gives
    // its own back and takes the kept one.
    void* expected = nullptr;
    if (cache.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      info = fresh;
    } else {
      fresh->ops->unknown.release(fresh);
      info = static_cast<zyt_itypeinfo*>(expected);
    }
  }
  info->ops->unknown.add_ref(info);
  *out = info;
  return zyt_s_ok;
}

}  // namespace qel::component
