// Lock-free LIFO lists of caller nodes shared by the modules and the host
// (the free list of lock owner records among them): one protocol, inline, so
// both sides push and pop the same way. The head word carries a busy mark in
// bit 0 while a pop reads the first node's link, so only one pop detaches a
// node at a time and a node's link is never read after someone else took it;
// pushes and other pops wait on the mark. Every step is sequentially
// consistent. A node keeps the link to the next node in an aligned 8-byte
// word at a caller-given offset; the head is an aligned 8-byte word.
#pragma once

#include <cstdint>

namespace abi_list {

// The caller's words may be declared as pointers or integers.
using word_t = uint64_t __attribute__((may_alias));
inline constexpr uint64_t busy = 1;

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

// Waits a little after a lost race, twice as long each time up to a bound, so
// that threads contending for one head do not keep its cache line moving.
struct backoff {
  unsigned spins = 1;
  void pause() {
    for (unsigned i = 0; i < spins; ++i) cpu_relax();
    if (spins < 64) spins *= 2;
  }
};

// Pushes `node` onto the list whose head word is at `head`, storing the old
// first node into the node's link word. Waits while a pop holds the head.
// Returns the previous first node.
inline void* push(void* head, void* node, uint64_t link_offset) {
  word_t* h = word_at(head);
  word_t* link = link_of(node, link_offset);
  const uint64_t mine = reinterpret_cast<uintptr_t>(node);
  backoff wait;
  for (;;) {
    uint64_t first = __atomic_load_n(h, __ATOMIC_SEQ_CST);
    // While a pop holds the head, read it again instead of failing a swap.
    if ((first & busy) == 0) {
      __atomic_store_n(link, first, __ATOMIC_RELAXED);
      if (__atomic_compare_exchange_n(h, &first, mine, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return reinterpret_cast<void*>(static_cast<uintptr_t>(first));
    }
    wait.pause();
  }
}

// Pops the first node and returns it; null when the list is empty.
inline void* pop(void* head, uint64_t link_offset) {
  word_t* h = word_at(head);
  backoff wait;
  for (;;) {
    uint64_t first = __atomic_load_n(h, __ATOMIC_SEQ_CST);
    if (first == 0) return nullptr;
    if ((first & busy) == 0 &&
        __atomic_compare_exchange_n(h, &first, first | busy, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      void* node = reinterpret_cast<void*>(static_cast<uintptr_t>(first));
      const uint64_t next = __atomic_load_n(link_of(node, link_offset), __ATOMIC_RELAXED);
      // Storing the next node also clears the busy mark.
      __atomic_store_n(h, next, __ATOMIC_SEQ_CST);
      return node;
    }
    wait.pause();
  }
}

}  // namespace abi_list
