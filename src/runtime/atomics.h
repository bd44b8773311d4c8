// 64-bit atomic operations on the caller's words, and a lock-free list of
// caller nodes whose head carries a busy mark in bit 0. Every operation is
// sequentially consistent. Words must be 8-byte aligned; a list node keeps the
// link to the next node in an aligned 8-byte word at a caller-given offset.
#pragma once

#include <cstdint>

extern "C" {

// Replaces the pointer word at `target` with `desired` when it holds
// `expected`: 1 when replaced, else 0.
int32_t atomic_cas_ptr(void* target, void* expected, void* desired);

// Adds `amount` (wrapping) and returns the new value.
int64_t atomic_add(int64_t* counter, int64_t amount);

void atomic_and(uint64_t* target, uint64_t mask);
void atomic_or(uint64_t* target, uint64_t mask);

// Pushes `node` onto the list whose head word is at `head`, storing the old
// first node into the node's link word at byte `link_offset`. Waits while a
// pop holds the head. Returns the previous first node.
void* atomic_push(void* head, void* node, uint64_t link_offset);

// Pops the first node and returns it; null when the list is empty.
void* atomic_pop(void* head, uint64_t link_offset);

}  // extern "C"
