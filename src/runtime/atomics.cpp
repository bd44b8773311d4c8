// Atomic words and the busy-marked lock-free list. A pop marks the head busy
// (bit 0) while it reads the first node's link, so only one pop detaches a
// node at a time and a node's link is never read after someone else took it;
// pushes and other pops wait on the mark.
#include "src/runtime/atomics.h"

namespace {

// The caller's words may be declared as pointers or integers.
using word_t = uint64_t __attribute__((may_alias));
constexpr uint64_t kBusy = 1;

inline word_t* word_at(void* address) { return static_cast<word_t*>(address); }

inline word_t* link_of(void* node, uint64_t link_offset) {
  return word_at(static_cast<unsigned char*>(node) + link_offset);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace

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
  word_t* h = word_at(head);
  word_t* link = link_of(node, link_offset);
  const uint64_t mine = reinterpret_cast<uintptr_t>(node);
  for (;;) {
    uint64_t first = __atomic_load_n(h, __ATOMIC_SEQ_CST) & ~kBusy;
    __atomic_store_n(link, first, __ATOMIC_RELAXED);
    // A busy head never equals `first`, so the push waits for the pop to finish.
    if (__atomic_compare_exchange_n(h, &first, mine, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return reinterpret_cast<void*>(static_cast<uintptr_t>(first));
    cpu_relax();
  }
}

void* atomic_pop(void* head, uint64_t link_offset) {
  word_t* h = word_at(head);
  for (;;) {
    uint64_t first = __atomic_load_n(h, __ATOMIC_SEQ_CST) & ~kBusy;
    if (first == 0) return nullptr;
    if (__atomic_compare_exchange_n(h, &first, first | kBusy, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      void* node = reinterpret_cast<void*>(static_cast<uintptr_t>(first));
      const uint64_t next = __atomic_load_n(link_of(node, link_offset), __ATOMIC_RELAXED);
      // Storing the next node also clears the busy mark.
      __atomic_store_n(h, next, __ATOMIC_SEQ_CST);
      return node;
    }
    cpu_relax();
  }
}

}  // extern "C"
