// A number for the calling thread, unique for the life of the process (a
// thread's id may be reused once the thread is gone; this number is not).
// The host tells the holders of its locks and the owners of task pools apart
// by it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel::platform {

inline uint64_t thread_token() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace qel::platform
