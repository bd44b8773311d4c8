// The method adapters of Methods: each runs its row's operation on the
// instance's context while holding the lock of the Risk handle's control,
// which the handle's Risk instance, its type components and its other Methods
// instances take too (they share the output text, the error text and the
// connection), and gives the lock back only after the answer is copied into
// the client's string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "src/component/component.h"
#include "src/typecomps/methods/operations.h"

extern "C" {

// Runs one operation: 0 when its document was copied into a new string of
// the environment; 1, with the result null, when the instance has no
// context, no document was written or no string could be made.
using methods_thunk = const char* (*)(const void* arguments, methods_context* context,
                                      int32_t* length);
int32_t methods_run_operation(zyt_comp* impl, zyt_ctx* env, methods_thunk thunk,
                              const void* arguments, char** retval);

}  // extern "C"

namespace qel::typecomps {

// The operation of slot K, one line each in the component's header.
template <std::size_t K>
inline constexpr auto methods_operation = nullptr;

// The length a document operation is given: its text's, at most 2^31 - 1
// (a longer text cut there is no well-formed document).
inline int32_t methods_text_length(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t n = std::strlen(text);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

template <class D, std::size_t K, class Seq = std::make_index_sequence<D::methods[K].param_count()>>
struct MethodsAdapter;

template <class D, std::size_t K, std::size_t... I>
struct MethodsAdapter<D, K, std::index_sequence<I...>> {
  using S = component::Stub<D, K>;
  using Arguments = std::tuple<typename S::template Arg<I>...>;
  static constexpr std::size_t last = sizeof...(I) - 1;

  static const char* thunk(const void* arguments, methods_context* context, int32_t* length) {
    const auto& a = *static_cast<const Arguments*>(arguments);
    // CheckEntry, SaveEntry and CheckMethodYUL are given the document's length.
    if constexpr (D::methods[K].params[last].name == "xmlEntry")
      *length = methods_text_length(std::get<last>(a));
    return methods_operation<K>(context, std::get<I>(a)..., length);
  }

  static int32_t call(zyt_comp* impl, zyt_ctx* env, typename S::template Arg<I>... args,
                      char** retval) {
    const Arguments arguments{args...};
    return methods_run_operation(impl, env, &thunk, &arguments, retval);
  }
};

}  // namespace qel::typecomps
