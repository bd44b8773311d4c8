// The host's second allocator, as the display modules know it: the blocks
// that walk a balanced tree (a saved root and a stack of node pointers) come
// from here. It is the host allocator (the host object's word at 0x28) asked
// for zero-filled work memory; no host interface of its own stands behind it.
#pragma once

#include <cstdint>

extern "C" {

// A zero-filled block of `size` bytes (flags 0x2006), or null when the host
// allocator fails or no host is known yet. A size of 0 is a block too.
void* host_alloc_b(uint64_t size);

// Gives a block of host_alloc_b back (free as (block, 0, 4)); null is ignored.
void host_free_b(void* block);

// A zero-filled block for a window object's context or its holder (flags
// 0x3006), or null; given back as host_free_b gives its blocks back.
void* host_alloc_context_block(uint64_t size);
void host_free_context_block(void* block);

}  // extern "C"
