// The host's second allocator over the host allocator (alloc_b.h).
#include "src/runtime/alloc_b.h"

#include "abi/host_object.h"
#include "src/runtime/module_entry.h"

namespace {

// The form of free the window-method modules use: (pointer, 0, 4).
constexpr uint64_t kFreeFlags = 4;

host_allocator* allocator() {
  return mcn_host_object != nullptr ? mcn_host_object->host_alloc : nullptr;
}

}  // namespace

void* host_alloc_b(uint64_t size) {
  host_allocator* a = allocator();
  return a != nullptr ? a->alloc(a, size, host_alloc_work) : nullptr;
}

void host_free_b(void* block) {
  host_allocator* a = allocator();
  if (block != nullptr && a != nullptr) a->free(a, block, 0, kFreeFlags);
}

void* host_alloc_context_block(uint64_t size) {
  host_allocator* a = allocator();
  return a != nullptr ? a->alloc(a, size, host_alloc_context) : nullptr;
}

void host_free_context_block(void* block) { host_free_b(block); }
