// The method stub of a server component: one template, instantiated once per
// slot of the component's method table, that stands between the engine's
// callers and the method's implementation. Around the implementation call it
// brackets the call in the engine, makes the method's loggers current, sends
// the timing events, writes the call and return traces, makes the method's
// descriptor current, refuses a call that may not run now (8), holds the
// instance lock, and switches the task's pool, the environment's pool and its
// per-call value to the instance. Everything it changed in the environment is
// put back, except the method descriptor (kept unless the result is -1) and
// the status code (the lock's status).
//
// Results: 2 when a logger of the method is missing, 8 when the call is
// refused, else the implementation's status unchanged. A non-zero result
// leaves null in the result cell.
//
// With tracing off a call costs the level tests and allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "abi/host_services.h"
#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "src/component/method_table.h"
#include "src/runtime/atomics.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace qel::component {

// Trace levels: detailed traces at 2, everything else at 3.
inline constexpr int32_t level_detailed = 2;
inline constexpr int32_t level_short = 3;
// The number every emit passes after the source file name.
inline constexpr int32_t emit_number = 25;
// The stub's own results.
inline constexpr int32_t result_no_logger = 2;
inline constexpr int32_t result_refused = 8;

// Whether a logger passes messages of a level: its explicit level when set,
// else its effective level when set, else its own test. No logger passes
// nothing.
inline bool log_enabled(zyt_logger* logger, int32_t level) {
  if (logger == nullptr) return false;
  if (logger->explicit_level != 0) return logger->explicit_level <= level;
  if (logger->effective_level != 0) return logger->effective_level <= level;
  return logger->ops != nullptr && logger->ops->enabled != nullptr &&
         logger->ops->enabled(logger, level) != 0;
}

inline void emit(zyt_logger* logger, int32_t level, const char* line, const char* source,
                 const char16_t* message, const char16_t* event) {
  logger->ops->emit(logger, level, 0, 0, 0, line, source, emit_number, message, event);
}

// A timing event at level 3 on the current performance logger.
inline void arm_event(zyt_logger* perf, int32_t code, const char* line, const char* source) {
  if (!log_enabled(perf, level_short)) return;
  const char16_t* text = zyt_log_event(perf, code, perf->arm_handle, uint64_t{0}, uint64_t{0},
                                       uint64_t{0}, uint64_t{0});
  if (text != nullptr) emit(perf, level_short, line, source, nullptr, text);
}

// A short trace: the logger formats the text with the values.
template <class... V>
void short_trace(zyt_logger* app, const char16_t* format, int64_t length, const char* line,
                 const char* source, V... values) {
  const char16_t* text = zyt_log_format(app, format, length, values...);
  if (text != nullptr) emit(app, level_short, line, source, text, nullptr);
}

inline zyt_engine_thread* engine_of(zyt_ctx* env) {
  return env->engine != nullptr ? static_cast<zyt_engine_thread*>(env->engine->thread_object)
                                : nullptr;
}

// Whether the calling task waits in an engine call (its anchor holds a
// request).
inline bool engine_call_pending() {
  const auto* runtime =
      static_cast<const host_runtime_rec*>(host_current_session_record()->runtime_record);
  if (runtime == nullptr || runtime->anchor == nullptr) return false;
  return std::atomic_ref<uint64_t>(*runtime->anchor).load() != 0;
}

// --- The instance lock ----------------------------------------------------------------
//
// A free lock in its light form is taken without the host, and given back
// without the host by the session that took it while nobody waits; every
// other case goes to the host. The owner is claimed and given back by
// compare-and-swap and the owner records move through the host's free list
// with its busy-marked push and pop, so that two threads can never both own
// one lock.

inline host_lock_owner** owner_free_list() { return &mcn_host_object->host_lock_owner_free; }

inline bool lock_held(int32_t status) { return status == 0 || status == host_lock_held_again; }

inline int32_t lock_acquire(zyt_comp_ref* ref) {
  host_lock* lock = &ref->lock;
  std::atomic_ref<host_lock_owner*> owner(lock->owner);
  if (lock->state != host_lock_light || owner.load() != nullptr)
    return host_kernel_lock_acquire(lock, host_lock_mode_32);
  // A status that refuses is answered before anything is attached.
  const auto status = static_cast<int32_t>(lock->status);
  if (!lock_held(status)) return status;
  auto* record = static_cast<host_lock_owner*>(atomic_pop(owner_free_list(), 0));
  if (record == nullptr) {
    record = host_kernel_lock_owner_new();
    if (record == nullptr) return host_kernel_lock_acquire(lock, host_lock_mode_32);
    // Spare records the host linked to the new one go to the free list.
    for (host_lock_owner* spare = record->link; spare != nullptr;) {
      host_lock_owner* next = spare->link;
      atomic_push(owner_free_list(), spare, 0);
      spare = next;
    }
    record->link = nullptr;
  }
  // Filled before the claim publishes it.
  record->kind = host_lock_owner_kind;
  std::atomic_ref<uint32_t>(record->hold).store(1, std::memory_order_relaxed);
  record->session = host_current_session();
  record->self = record;
  record->lock = lock;
  host_lock_owner* expected = nullptr;
  if (!owner.compare_exchange_strong(expected, record)) {
    // Another task took it meanwhile: the record goes back, the host decides.
    atomic_push(owner_free_list(), record, 0);
    return host_kernel_lock_acquire(lock, host_lock_mode_32);
  }
  return status;
}

inline void lock_release(zyt_comp_ref* ref) {
  host_lock* lock = &ref->lock;
  std::atomic_ref<host_lock_owner*> owner(lock->owner);
  host_lock_owner* record = owner.load();
  if (lock->state == host_lock_light && record != nullptr &&
      std::atomic_ref<uint32_t>(record->hold).load() == 1 &&
      record->session == host_current_session() &&
      std::atomic_ref<uintptr_t>(record->waiter).load() == 0) {
    record->kind = host_lock_owner_kind;
    std::atomic_ref<uint32_t>(record->hold).store(0, std::memory_order_relaxed);
    host_lock_owner* expected = record;
    if (owner.compare_exchange_strong(expected, nullptr)) {
      atomic_push(owner_free_list(), record, 0);
      return;
    }
    std::atomic_ref<uint32_t>(record->hold).store(1, std::memory_order_relaxed);
  }
  host_kernel_lock_release(lock);
}

// --- The stub ----------------------------------------------------------------------------

template <class D, std::size_t K>
struct Stub {
  static constexpr const MethodRow& row = D::methods[K];
  using Texts = MethodTexts<D, K>;
  static constexpr std::size_t slots = D::methods.size();
  template <std::size_t I>
  using Arg = typename ParamTypeOf<row.params[I].kind>::type;
  using Result = typename ResultTypeOf<row.result>::type;
  static constexpr bool has_result = row.result != ResultKind::none;

  template <Emit E>
  static constexpr const char* line() {
    return Texts::template line_text<E>.c_str();
  }

  // The class-level descriptor of the slot; none when the class has no
  // metadata entry or the entry has no descriptor for the slot.
  static void* descriptor(const zyt_comp_ref* ref) {
    const zyt_class_metadata* md = ref->class_object->metadata;
    const auto index = static_cast<uint32_t>(row.descriptor_index());
    if (md == nullptr || md->methods == nullptr || md->method_count <= index) return nullptr;
    return &md->methods[index];
  }

  template <std::size_t I>
  static void append(zyt_ctx* env, zyt_trace_rec* rec, const Arg<I>* arg) {
    if constexpr (row.params[I].traced) {
      constexpr auto& label = Texts::template label<I>;
      const zyt_trace_add_fn add =
          row.params[I].kind == ParamKind::integer ? env->ops->add_int : env->ops->add_text;
      add(env, rec, label.c_str(), static_cast<int64_t>(label.size()), arg);
    }
  }

  template <std::size_t... I>
  static void call_trace(zyt_engine_thread* engine, zyt_ctx* env, zyt_comp_ref* ref,
                         std::index_sequence<I...>, const Arg<I>*... args) {
    zyt_logger* app = env->app_logger;
    if (log_enabled(app, level_detailed)) {
      zyt_trace_rec rec{};
      constexpr auto& text = Texts::call_detailed;
      if (engine->trace_start(env, engine, &rec, text.c_str(), text.size(), ref) != 0) return;
      (append<I>(env, &rec, args), ...);
      emit(app, level_detailed, line<call_detailed>(), D::source, rec.text, nullptr);
    } else if (log_enabled(app, level_short)) {
      constexpr auto& text = Texts::call_short;
      short_trace(app, text.c_str(), text.size(), line<call_short>(), D::source,
                  static_cast<void*>(ref));
    }
  }

  static void return_trace(zyt_engine_thread* engine, zyt_ctx* env, zyt_comp_ref* ref,
                           int32_t result, void* cell) {
    zyt_logger* app = env->app_logger;
    if (result == 0) {
      if (log_enabled(app, level_detailed)) {
        zyt_trace_rec rec{};
        constexpr auto& text = Texts::return_detailed;
        if (engine->trace_start(env, engine, &rec, text.c_str(), text.size(), ref) != 0) return;
        constexpr auto& label = Texts::retval_label;
        if constexpr (row.result == ResultKind::text)
          env->ops->add_text(env, &rec, label.c_str(), label.size(), cell);
        else if constexpr (row.result == ResultKind::iface)
          env->ops->add_object(env, &rec, label.c_str(), label.size(), *static_cast<void**>(cell));
        emit(app, level_detailed, line<return_detailed>(), D::source, rec.text, nullptr);
      } else if (log_enabled(app, level_short)) {
        constexpr auto& text = Texts::return_short;
        short_trace(app, text.c_str(), text.size(), line<return_short>(), D::source,
                    static_cast<void*>(ref));
      }
      return;
    }
    // A failed call: the status text is fetched and given back whether or
    // not a line is written.
    int64_t length = 0;
    const char16_t* status = engine->status_text(env, engine, nullptr, env->status, &length);
    if (log_enabled(app, level_short)) {
      constexpr auto& text = Texts::return_error;
      const int precision = status == nullptr ? 0
                                              : static_cast<int>(length < 0           ? 0
                                                                 : length > INT32_MAX ? INT32_MAX
                                                                                      : length);
      short_trace(app, text.c_str(), text.size(), line<return_error>(), D::source, result,
                  static_cast<void*>(ref), precision, status != nullptr ? status : u"");
    }
    if (env->memory != nullptr) env->memory->free(env->memory, status);
  }

  // The steps of every path; `cell` is the result cell, or null.
  template <std::size_t... I>
  static int32_t run(std::index_sequence<I...> seq, zyt_comp_ref* ref, zyt_ctx* env, void* cell,
                     Arg<I>... args) {
    zyt_engine_thread* engine = engine_of(env);
    const bool entered = engine->enter(engine, env) != 0;
    zyt_logger* const caller_app = env->app_logger;
    zyt_logger* const caller_perf = env->perf_logger;
    const auto* data = static_cast<const zyt_class_data<slots>*>(ref->class_object->class_data);
    zyt_logger* const app = data->app_loggers[K];
    zyt_logger* const perf = data->perf_loggers[K];

    int32_t result = 0;
    bool implemented = false;
    void* caller_descriptor = nullptr;
    zyt_pool* caller_pool = nullptr;
    zyt_pool* task_pool = nullptr;
    int32_t pool_save = 0;
    void* caller_per_call = nullptr;

    env->app_logger = app;
    if (app == nullptr) {
      env->app_logger = caller_app;
      env->perf_logger = perf;
      result = result_no_logger;
    } else if (perf == nullptr) {
      result = result_no_logger;
    } else {
      env->perf_logger = perf;
      arm_event(perf, zyt_arm_start, line<arm_start>(), D::source);
      call_trace(engine, env, ref, seq, &args...);
      caller_descriptor = env->class_method;
      env->class_method = descriptor(ref);

      bool go = false;
      if (has_result && cell == nullptr) {
        // Nowhere to put the answer: refused before anything runs.
        result = result_refused;
      } else if (engine_call_pending()) {
        result = result_refused;
      } else {
        const int32_t status = lock_acquire(ref);
        env->status_code = status;
        if (!lock_held(status)) {
          result = result_refused;
        } else if (ref->impl == nullptr) {
          lock_release(ref);
          result = result_refused;
        } else {
          go = true;
        }
      }
      if (go) {
        zyt_comp* impl = ref->impl;
        implemented = true;
        caller_pool = env->pool;
        env->pool = impl->pool;
        // The host keeps the task's current pool as it is given.
        task_pool = reinterpret_cast<zyt_pool*>(host_rtl_pool_switch(
            host_current_session(), reinterpret_cast<host_pool*>(impl->pool), &pool_save));
        caller_per_call = env->per_call;
        env->per_call = ref->per_call;
        if constexpr (has_result) {
          using Fn = int32_t (*)(zyt_comp*, zyt_ctx*, Arg<I>..., Result);
          result = reinterpret_cast<Fn>(impl->impl_table[K])(impl, env, args...,
                                                             static_cast<Result>(cell));
        } else {
          using Fn = int32_t (*)(zyt_comp*, zyt_ctx*, Arg<I>...);
          result = reinterpret_cast<Fn>(impl->impl_table[K])(impl, env, args...);
        }
      } else if (log_enabled(env->app_logger, level_short)) {
        constexpr auto& text = Texts::early_return;
        short_trace(env->app_logger, text.c_str(), text.size(), line<early_return>(), D::source,
                    result, static_cast<void*>(ref));
      }
    }

    arm_event(env->perf_logger, zyt_arm_stop, line<arm_stop>(), D::source);
    if (result != 0 && cell != nullptr) *static_cast<void**>(cell) = nullptr;
    if (implemented) {
      env->pool = caller_pool;
      host_rtl_pool_switch(host_current_session(), reinterpret_cast<host_pool*>(task_pool),
                           &pool_save);
      env->per_call = caller_per_call;
      lock_release(ref);
      return_trace(engine, env, ref, result, cell);
    }
    if (entered) engine->leave(engine, env);
    if (result == -1 && app != nullptr && perf != nullptr) env->class_method = caller_descriptor;
    env->app_logger = caller_app;
    env->perf_logger = caller_perf;
    return result;
  }
};

// The stub's entry, with the method's own signature.
template <class D, std::size_t K, class Seq = std::make_index_sequence<D::methods[K].param_count()>,
          bool HasResult = D::methods[K].result != ResultKind::none>
struct StubEntry;

template <class D, std::size_t K, std::size_t... I>
struct StubEntry<D, K, std::index_sequence<I...>, true> {
  using S = Stub<D, K>;
  static int32_t call(zyt_comp_ref* ref, zyt_ctx* env, typename S::template Arg<I>... args,
                      typename S::Result cell) {
    return S::run(std::index_sequence<I...>{}, ref, env, static_cast<void*>(cell), args...);
  }
};

template <class D, std::size_t K, std::size_t... I>
struct StubEntry<D, K, std::index_sequence<I...>, false> {
  using S = Stub<D, K>;
  static int32_t call(zyt_comp_ref* ref, zyt_ctx* env, typename S::template Arg<I>... args) {
    return S::run(std::index_sequence<I...>{}, ref, env, nullptr, args...);
  }
};

// The stub of slot K, with its exact type.
template <class D, std::size_t K>
inline constexpr auto stub = &StubEntry<D, K>::call;

// The component's stubs in slot order, type-erased as the stub table holds them.
template <class D, std::size_t N>
void fill_stub_table(void* (&table)[N]) {
  static_assert(N == D::methods.size());
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((table[K] = reinterpret_cast<void*>(stub<D, K>)), ...);
  }
  (std::make_index_sequence<N>{});
}

}  // namespace qel::component
