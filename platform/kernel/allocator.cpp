// The kernel's tracking allocator.
#include "platform/kernel/allocator.h"

#include <cstdlib>

namespace qel::kernel {
namespace {

// Hands out malloc and calloc blocks and records each in live_ by address, with its size and an
// owned mark. Calls through the C-shaped object reach op_alloc and op_free, which recover the
// Allocator and forward to the methods C++ callers use. A free by pointer looks the block up
// first, then lowers live_bytes_ and erases the entry along with it, so count and table stay in
// step. Nothing here locks, so calls on one allocator must not overlap.
void* op_alloc(host_allocator* a, uint64_t size, uint64_t flags) {
  return Allocator::from(a)->allocate(size, flags);
}

void op_free(host_allocator* a, void* block, uint64_t length, uint64_t /*flags*/) {
  Allocator::from(a)->release(block, length);
}

bool wants_zero(uint64_t flags) {
  return (flags & host_alloc_zero_flag) != 0 || (flags & host_pool_zero_flag) != 0;
}

}  // namespace

Allocator::Allocator() : object_{{op_alloc, op_free}, this} {}

Allocator::~Allocator() {
  for (const auto& [block, info] : live_) std::free(const_cast<void*>(block));
}

// The cast relies on abi being the first member of Object, so the pointer must be one that
// object() gave out.
Allocator* Allocator::from(host_allocator* a) { return reinterpret_cast<Object*>(a)->self; }

void* Allocator::allocate(uint64_t size, uint64_t flags) {
  return take(size, wants_zero(flags), false);
}

void* Allocator::allocate_owned(uint64_t size) { return take(size, true, true); }

void* Allocator::take(uint64_t size, bool zero, bool owned) {
  ++attempts_;
  // After fail_nth(3) the countdown goes 3, 2, 1, 0: two attempts pass, the third returns null,
  // and 0 then switches the injection off. Attempts of size 0 use up a count too.
  if (countdown_ != 0 && --countdown_ == 0) return nullptr;
  if (size == 0) return nullptr;
  void* block = zero ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) return nullptr;
  try {
    live_.emplace(block, Block{size, owned});
  } catch (...) {
    // A block missing from live_ could never be released, so it is given back and the caller sees
    // an ordinary failed allocation.
    std::free(block);
    return nullptr;
  }
  live_bytes_ += size;
  return block;
}

void Allocator::release(void* block, uint64_t length) {
  if (block == nullptr) return;
  const auto it = live_.find(block);
  if (it == live_.end()) {
    // Never ours, or freed before: leave it alone.
    bad_free("kernel allocator: free of a block it does not hold");
    return;
  }
  // A refused free leaves the block live and counted, so a later free with the right length still
  // works.
  if (length != 0 && length != it->second.size) {
    bad_free("kernel allocator: a block of " + std::to_string(it->second.size) +
             " bytes freed as " + std::to_string(length));
    return;
  }
  live_bytes_ -= it->second.size;
  live_.erase(it);
  std::free(block);
}

void Allocator::release_owned(void* block) {
  const auto it = block != nullptr ? live_.find(block) : live_.end();
  if (it == live_.end() || !it->second.owned) return;
  live_bytes_ -= it->second.size;
  live_.erase(it);
  std::free(block);
}

void Allocator::disown(void* block) {
  if (const auto it = live_.find(block); it != live_.end()) it->second.owned = false;
}

void Allocator::release_all_owned() {
  for (auto it = live_.begin(); it != live_.end();) {
    if (!it->second.owned) {
      ++it;
      continue;
    }
    live_bytes_ -= it->second.size;
    std::free(const_cast<void*>(it->first));
    it = live_.erase(it);
  }
}

uint64_t Allocator::size_of(const void* block) const {
  const auto it = live_.find(block);
  return it == live_.end() ? 0 : it->second.size;
}

void Allocator::bad_free(const std::string& what) {
  ++bad_frees_;
  if (report_) report_(what);
}

}  // namespace qel::kernel
