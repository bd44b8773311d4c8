// Host memory seen through a recording allocator put in front of the host's.
// From record_host_memory on, every allocation the host object's allocator is
// asked for is recorded in g_allocs and every block given back in g_frees,
// each then passed on to the host's own allocator, which
// stop_recording_host_memory puts back.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_object.h"

namespace qel::test {

struct AllocCall {
  uint64_t size;
  uint64_t flags;
  void* block;
};
inline std::vector<AllocCall> g_allocs;
inline std::vector<void*> g_frees;

namespace recording {
inline host_allocator* real = nullptr;

inline void* record_alloc(host_allocator*, uint64_t size, uint64_t flags) {
  void* block = real->alloc(real, size, flags);
  g_allocs.push_back({size, flags, block});
  return block;
}
inline void record_free(host_allocator*, void* block, uint64_t size, uint64_t flags) {
  g_frees.push_back(block);
  real->free(real, block, size, flags);
}
inline host_allocator allocator{&record_alloc, &record_free};
}  // namespace recording

// Empties the records and puts the recording allocator in front of the host's.
inline void record_host_memory(host_object* host) {
  g_allocs.clear();
  g_frees.clear();
  recording::real = host->host_alloc;
  host->host_alloc = &recording::allocator;
}

// Gives the host its own allocator back.
inline void stop_recording_host_memory(host_object* host) { host->host_alloc = recording::real; }

}  // namespace qel::test
