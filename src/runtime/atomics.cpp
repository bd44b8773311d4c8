// Atomic words and the busy-marked lock-free list; the list protocol is the
// one the host shares (abi/atomic_list.h).
#include "src/runtime/atomics.h"

#include "abi/atomic_list.h"

using abi_list::word_at;
using abi_list::word_t;

extern "C" {

int32_t atomic_cas_ptr(void* target, void* expected, void* desired) {
  uint64_t want = reinterpret_cast<uintptr_t>(expected);
  return __atomic_compare_exchange_n(word_at(target), &want, reinterpret_cast<uintptr_t>(desired),
                                     false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}

int64_t atomic_add(int64_t* counter, int64_t amount) {
  // Unsigned arithmetic: the sum wraps instead of overflowing.
  auto* word = reinterpret_cast<word_t*>(counter);
  return static_cast<int64_t>(__atomic_add_fetch(word, static_cast<uint64_t>(amount), __ATOMIC_SEQ_CST));
}

void atomic_and(uint64_t* target, uint64_t mask) { __atomic_and_fetch(target, mask, __ATOMIC_SEQ_CST); }

void atomic_or(uint64_t* target, uint64_t mask) { __atomic_or_fetch(target, mask, __ATOMIC_SEQ_CST); }

void* atomic_push(void* head, void* node, uint64_t link_offset) {
  return abi_list::push(head, node, link_offset);
}

void* atomic_pop(void* head, uint64_t link_offset) { return abi_list::pop(head, link_offset); }

}  // extern "C"
