// The implementations of a sub-component's slots, picked by each row's kind:
// a method adapter runs the row's operation in a call state on the request
// handle's control and copies its reply into the method's output string;
// Init keeps the handle; GetWEVScoringModelNames answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "src/component/component.h"
#include "src/typecomps/common/comp_logic.h"

namespace qel::typecomps {

// The operation bound to slot K of component D (one line per operation, in
// the component's header).
template <class D, std::size_t K>
inline constexpr auto operation_of = nullptr;

// Runs an operation for a method: the control from the instance's logic
// data, a call state entered on it (the control's lock taken), the reply
// copied into an output string of the environment, the call state left and
// the lock given back only after the copy. 0, or 1 when there is no control,
// no call state, no reply or no output string (nothing is copied then).
using OperationThunk = const char* (*)(const void* arguments, call_ctx* ctx, int32_t* length);
int32_t run_operation(zyt_comp* impl, zyt_ctx* env, OperationThunk thunk, const void* arguments,
                      char** retval);

template <class D, std::size_t K, class Seq = std::make_index_sequence<D::methods[K].param_count()>>
struct Adapter;

template <class D, std::size_t K, std::size_t... I>
struct Adapter<D, K, std::index_sequence<I...>> {
  using S = component::Stub<D, K>;
  using Arguments = std::tuple<typename S::template Arg<I>...>;

  static const char* thunk(const void* arguments, call_ctx* ctx, int32_t* length) {
    constexpr auto op = operation_of<D, K>;
    static_assert(!std::is_same_v<decltype(op), const std::nullptr_t>, "a row without its operation");
    // An operation that reads no in-parameter (Defaults) is not given them.
    if constexpr (std::is_invocable_v<decltype(op), call_ctx*, int32_t*>) {
      return op(ctx, length);
    } else {
      const auto& a = *static_cast<const Arguments*>(arguments);
      return op(ctx, std::get<I>(a)..., length);
    }
  }

  static int32_t call(zyt_comp* impl, zyt_ctx* env, typename S::template Arg<I>... args,
                      char** retval) {
    const Arguments arguments{args...};
    return run_operation(impl, env, &thunk, &arguments, retval);
  }
};

// The implementation of slot K of a type component, by its row's kind.
template <class D, std::size_t K>
void* implementation() {
  constexpr component::ImplKind kind = D::methods[K].impl;
  if constexpr (kind == component::ImplKind::adapter)
    return reinterpret_cast<void*>(&Adapter<D, K>::call);
  else if constexpr (kind == component::ImplKind::init)
    return reinterpret_cast<void*>(&comp_logic_init);
  else if constexpr (kind == component::ImplKind::null_answer) {
    // The one such method takes one text and answers a text.
    static_assert(D::methods[K].param_count() == 1 &&
                  D::methods[K].params[0].kind == component::ParamKind::text &&
                  D::methods[K].result == component::ResultKind::text);
    return reinterpret_cast<void*>(&comp_wev_scoring_model_names);
  } else
    static_assert(kind == component::ImplKind::adapter, "a kind no type component has");
}

template <class D, std::size_t N>
void fill_type_component(void* (&table)[N]) {
  static_assert(N == D::methods.size());
  [&]<std::size_t... K>(std::index_sequence<K...>) { ((table[K] = implementation<D, K>()), ...); }
  (std::make_index_sequence<N>{});
}

}  // namespace qel::typecomps
