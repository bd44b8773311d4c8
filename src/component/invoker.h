// The late-bound invokers and the in-process forwarders of a server
// component, made from its method table like its stubs.
//
// An invoker (the class's invoker table: add-ref, release, then the invoker
// of slot k at k + 2) runs a call frame of the engine: it counts and times the
// call in the call statistics of the environment's engine thread object,
// holds the instance's reference for the length of the call, makes the
// frame's interface method descriptor current, calls the slot's stub from the
// class object's stub table with the descriptors' values in parameter order
// (an integer from the low four bytes of its value), converts a returned
// interface of a class bound to another engine, and writes the stub's status
// into the frame.
//
// A forwarder (the interface operation table: add-ref, release, then the
// forwarder of each public method) calls the slot's stub with the arguments
// as it got them; it makes the method's descriptor current and puts the
// caller's back only when the call answered 0.
//
// A descriptor that the class metadata does not have (no metadata entry, an
// interface index or method number out of range) is none: null is made
// current and nothing is read through it.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "src/component/method_table.h"
#include "src/component/stub.h"
#include "src/runtime/atomics.h"
#include "src/runtime/engine_call.h"
#include "src/runtime/os_clock.h"

namespace qel::component {

// Adds `delta` to a reference count; the new count.
inline int32_t count_add(int32_t& count, int32_t delta) {
  return std::atomic_ref<int32_t>(count).fetch_add(delta) + delta;
}

// Lowers a reference's count and gives the reference back at 0; the
// status of the give-back, or 0 while references are left.
inline int32_t ref_release(zyt_ctx* env, zyt_comp_ref* ref) {
  return count_add(ref->count, -1) == 0 ? env->comp_ops->release_ref(env, ref) : 0;
}

// Posts an engine request through the environment's engine link: mode 0
// directly (the status the request was given), modes 1 and 2 through
// zyt_engine_call. Its status; 1 without an engine link.
inline int32_t engine_post(zyt_ctx* env, zyt_engine_request& request) {
  zyt_engine_link* link = env->engine_link;
  if (link == nullptr) return 1;
  if (request.mode == 0) {
    const int32_t posted = link->post(link->post_context, &request, nullptr);
    return posted != 0 ? posted : request.status;
  }
  return zyt_engine_call(link->call_handle, &request);
}

// The interface-level descriptor `number` of interface `iface_index` of a
// class object's metadata; null when there is none.
inline zyt_method_desc* iface_descriptor(const zyt_class_object* co, int iface_index, int number) {
  const zyt_class_metadata* md = co->metadata;
  if (md == nullptr || md->ifaces == nullptr || iface_index < 0 ||
      static_cast<uint32_t>(iface_index) >= md->iface_count)
    return nullptr;
  const zyt_iface_metadata* iface = md->ifaces[iface_index].iface;
  if (iface == nullptr || iface->methods == nullptr || number < 0 ||
      static_cast<uint32_t>(number) >= iface->method_count)
    return nullptr;
  return &iface->methods[number];
}

// --- Call statistics --------------------------------------------------------------------

inline zyt_call_stats* call_stats(zyt_ctx* env) {
  zyt_engine_thread* thread = engine_of(env);
  return thread != nullptr ? thread->stats : nullptr;
}

// The start of a call: the reading kept and the call counted.
inline void stats_start(zyt_call_stats* stats, double t0) {
  if (stats == nullptr) return;
  std::atomic_ref<double>(stats->last_clock).store(t0, std::memory_order_relaxed);
  atomic_add(&stats->calls, 1);
}

// The end of a call: the elapsed time truncated to whole milliseconds is
// added when it is positive (a clock set back, or not a number, adds
// nothing), and the end reading kept. Concurrent ends may lose an addition.
//
// Two date-times of today differ by a multiple of about 0.24 us of rounding
// (their magnitude is 2e9 s), so 7 ms can come out as 6.99997 ms: the
// difference is taken to whole microseconds before it is truncated.
inline void stats_end(zyt_call_stats* stats, double t0, double t1) {
  if (stats == nullptr) return;
  const double elapsed = t1 - t0;
  if (elapsed > 0) {
    const double ms = std::floor(std::nearbyint(elapsed * 1e6) / 1000.0);
    std::atomic_ref<double> total(stats->total_seconds);
    total.store(total.load(std::memory_order_relaxed) + ms / 1000.0, std::memory_order_relaxed);
  }
  std::atomic_ref<double>(stats->last_clock).store(t1, std::memory_order_relaxed);
}

// --- The reference invokers -------------------------------------------------------------

// Raises the frame instance's count; the new count goes where descriptor 0
// points, when it points anywhere; the frame's result is 0.
inline void zyt_invoke_addref(zyt_call_frame* frame, zyt_ctx*) {
  const int32_t count = count_add(frame->comp_ref->count, 1);
  if (frame->args != nullptr && frame->args[0].value != 0)
    *reinterpret_cast<int32_t*>(frame->args[0].value) = count;
  frame->result = 0;
}

// Lowers the frame instance's count as zyt_invoke_addref raises it; at 0 the
// reference is given back and the give-back's status is the result.
inline int32_t zyt_invoke_release(zyt_call_frame* frame, zyt_ctx* env) {
  zyt_comp_ref* ref = frame->comp_ref;
  const int32_t count = count_add(ref->count, -1);
  if (frame->args != nullptr && frame->args[0].value != 0)
    *reinterpret_cast<int32_t*>(frame->args[0].value) = count;
  const int32_t result = count == 0 ? env->comp_ops->release_ref(env, ref) : 0;
  frame->result = result;
  return result;
}

// --- Returned interfaces of another engine --------------------------------------------------

// Hands the caller, in place of the interface `*cell` a method returned, what
// stands for it in the caller's engine, when its class is bound to an engine:
// the class's stub 1 gives the object's engine record R (with a reference).
// R of the caller's own kind is handed out itself; R of kind 3 or more leaves
// the interface as it is and R's reference is dropped; R of kind 0, 1 or 2 is
// handed to its engine (operation 7) and its inner interface handed out. A
// replaced interface is released. No record, no change.
inline void convert_returned(const zyt_call_frame* frame, zyt_ctx* env, void** cell) {
  auto* returned = static_cast<zyt_iface_object*>(*cell);
  if (returned == nullptr) return;
  zyt_comp_ref* ref = returned->comp_ref;
  const zyt_class_object* co = ref->class_object;
  if ((co->flags & zyt_class_engine_bound) == 0) return;
  zyt_engine_ref* record = nullptr;
  using RecordFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, zyt_engine_ref**);
  reinterpret_cast<RecordFn>(const_cast<void*>(co->stub_table[1]))(ref, env, &record);
  if (record == nullptr) return;

  using ReleaseFn = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
  const auto release_returned = [&] {
    reinterpret_cast<ReleaseFn>(const_cast<void*>(returned->ops[1]))(returned, env, nullptr);
  };
  // The caller's kind is signed, the record's unsigned: -1 is no engine kind.
  if (static_cast<int>(record->kind) == static_cast<int>(frame->caller_kind)) {
    release_returned();
    *cell = record;
  } else if (record->kind >= 3) {
    atomic_add(&record->count, -1);
  } else {
    *cell = record->inner;
    zyt_take_ref_args args{record, 0, 1, 0};
    zyt_engine_request request{};
    request.mode = record->kind;
    request.entry = static_cast<uint16_t>(record->kind + 1);
    request.operation = zyt_request_take_ref;
    request.arguments = &args;
    request.text_service = env->text_service;
    request.alloc_bracket = env->alloc_bracket;
    engine_post(env, request);
    release_returned();
  }
}

// --- Invokers and forwarders -----------------------------------------------------------------

template <class D, std::size_t K>
struct LateBound {
  static constexpr const MethodRow& row = D::methods[K];
  static constexpr MethodIndex index = method_index(D::methods, K);
  static constexpr std::size_t params = row.param_count();
  using S = Stub<D, K>;
  template <std::size_t I>
  using Arg = typename S::template Arg<I>;
  using Result = typename S::Result;
  static_assert(row.is_public(), "only public methods are called late-bound");
  static_assert(index.public_number >= 0 && index.public_number <= INT16_MAX);

  // The value of descriptor I as its parameter's type.
  template <std::size_t I>
  static Arg<I> value(const zyt_arg_desc* args) {
    const uint64_t word = args[I].value;
    if constexpr (row.params[I].kind == ParamKind::integer)
      return static_cast<int32_t>(static_cast<uint32_t>(word));
    else
      return reinterpret_cast<Arg<I>>(static_cast<uintptr_t>(word));
  }

  template <std::size_t... I>
  static int32_t call_stub(const void* stub, zyt_comp_ref* ref, zyt_ctx* env,
                           const zyt_arg_desc* args, std::index_sequence<I...>) {
    if constexpr (S::has_result) {
      using Fn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, Arg<I>..., Result);
      return reinterpret_cast<Fn>(const_cast<void*>(stub))(
          ref, env, value<I>(args)...,
          reinterpret_cast<Result>(static_cast<uintptr_t>(args[params].value)));
    } else {
      using Fn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, Arg<I>...);
      return reinterpret_cast<Fn>(const_cast<void*>(stub))(ref, env, value<I>(args)...);
    }
  }

  static void invoke(zyt_call_frame* frame, zyt_ctx* env) {
    zyt_call_stats* const stats = call_stats(env);
    const double t0 = os_now_dt();
    stats_start(stats, t0);
    zyt_comp_ref* const ref = frame->comp_ref;
    count_add(ref->count, 1);
    const zyt_class_object* co = ref->class_object;
    env->iface_method = iface_descriptor(co, frame->iface_index, frame->method_number);
    const int32_t status = call_stub(co->stub_table[K], ref, env, frame->args,
                                     std::make_index_sequence<params>{});
    if constexpr (row.result == ResultKind::iface)
      if (status == 0)
        convert_returned(frame, env,
                         reinterpret_cast<void**>(static_cast<uintptr_t>(frame->args[params].value)));
    ref_release(env, ref);
    frame->result = status;
    stats_end(stats, t0, os_now_dt());
  }
};

// What the forwarder of slot K does with the method's arguments.
template <class D, std::size_t K, class... A>
int32_t forward(zyt_iface_object* iface, zyt_ctx* env, A... args) {
  zyt_comp_ref* ref = iface->comp_ref;
  const zyt_class_object* co = ref->class_object;
  void* const kept = env->iface_method;
  env->iface_method = iface_descriptor(co, 0, method_index(D::methods, K).iface_descriptor);
  using Fn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, A...);
  const int32_t status = reinterpret_cast<Fn>(const_cast<void*>(co->stub_table[K]))(ref, env, args...);
  if (status == 0) env->iface_method = kept;
  return status;
}

// The forwarder of slot K, with the method's arguments after the interface
// object and the environment.
template <class D, std::size_t K, class Seq = std::make_index_sequence<D::methods[K].param_count()>,
          bool HasResult = D::methods[K].result != ResultKind::none>
struct Forwarder;

template <class D, std::size_t K, std::size_t... I>
struct Forwarder<D, K, std::index_sequence<I...>, true> {
  using S = typename LateBound<D, K>::S;
  static int32_t call(zyt_iface_object* iface, zyt_ctx* env, typename S::template Arg<I>... args,
                      typename S::Result cell) {
    return forward<D, K>(iface, env, args..., cell);
  }
};

template <class D, std::size_t K, std::size_t... I>
struct Forwarder<D, K, std::index_sequence<I...>, false> {
  using S = typename LateBound<D, K>::S;
  static int32_t call(zyt_iface_object* iface, zyt_ctx* env, typename S::template Arg<I>... args) {
    return forward<D, K>(iface, env, args...);
  }
};

// The invoker table: add-ref, release, then the invoker of each public slot
// at its entry (the entries of the others null).
template <class D, std::size_t M>
void fill_invoker_table(void* (&table)[M]) {
  static_assert(M == D::methods.size() + 2);
  table[0] = reinterpret_cast<void*>(&zyt_invoke_addref);
  table[1] = reinterpret_cast<void*>(&zyt_invoke_release);
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          if constexpr (D::methods[K].is_public())
            table[method_index(D::methods, K).invoker] =
                reinterpret_cast<void*>(&LateBound<D, K>::invoke);
          else
            table[method_index(D::methods, K).invoker] = nullptr;
        }(),
        ...);
  }(std::make_index_sequence<D::methods.size()>{});
}

// The forwarders of the public slots at their entries of an interface
// operation table (entries 0 and 1, the reference operations, are the
// caller's to fill).
template <class D, std::size_t M>
void fill_forwarders(void* (&table)[M]) {
  static_assert(M == D::methods.size() + 1);
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          if constexpr (D::methods[K].is_public()) {
            constexpr int at = method_index(D::methods, K).forwarder;
            static_assert(at >= 2 && at < static_cast<int>(M));
            table[at] = reinterpret_cast<void*>(&Forwarder<D, K>::call);
          }
        }(),
        ...);
  }(std::make_index_sequence<D::methods.size()>{});
}

}  // namespace qel::component
