// Calling a component's entry (a stub, a forwarder, a dual interface's method
// entry) whose signature is known only at run time, with its arguments as
// words.
//
// Every argument of such an entry is a pointer or a 32-bit integer, and its
// result a 32-bit integer (a status or an HRESULT). On x86-64 System V all of
// them are of the INTEGER class: the first six go in rdi, rsi, rdx, rcx, r8
// and r9 and a seventh in the first 8-byte stack slot, whatever their width,
// so an entry declared with pointers and int32_t finds each word where a
// uintptr_t of the same position puts it. A callee reads only the low 32 bits
// of an int32_t argument; integers are passed sign-extended all the same, as
// a caller that widened them would. The result comes back in eax either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qel::platform {

// The most words an entry takes: its object or reference, the environment,
// four in-parameters and the result cell.
inline constexpr std::size_t max_entry_words = 7;

// Calls `function` with the first `count` words (1 to max_entry_words); its
// result, or nullopt for a count out of that range (nothing called).
inline std::optional<int32_t> call_with_words(const void* function, const uintptr_t* w,
                                              std::size_t count) {
  using W = uintptr_t;
  void* fn = const_cast<void*>(function);
  switch (count) {
    case 1: return reinterpret_cast<int32_t (*)(W)>(fn)(w[0]);
    case 2: return reinterpret_cast<int32_t (*)(W, W)>(fn)(w[0], w[1]);
    case 3: return reinterpret_cast<int32_t (*)(W, W, W)>(fn)(w[0], w[1], w[2]);
    case 4: return reinterpret_cast<int32_t (*)(W, W, W, W)>(fn)(w[0], w[1], w[2], w[3]);
    case 5: return reinterpret_cast<int32_t (*)(W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4]);
    case 6:
      return reinterpret_cast<int32_t (*)(W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4],
                                                                 w[5]);
    case 7:
      return reinterpret_cast<int32_t (*)(W, W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4],
                                                                    w[5], w[6]);
    default: return std::nullopt;
  }
}

}  // namespace qel::platform
