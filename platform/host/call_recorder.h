// A bounded record of the calls a platform part received, for tests to see what
// module code did. Off until switched on, so that a host left running keeps
// nothing; once on, it keeps the first `capacity` calls and counts the ones
// beyond them as dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace qel::platform {

template <class T>
class CallRecorder {
 public:
  static constexpr std::size_t default_capacity = 1024;

  explicit CallRecorder(std::size_t capacity = default_capacity) : capacity_(capacity) {}
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  void record(bool on) {
    std::lock_guard lock(mutex_);
    on_ = on;
  }
  bool recording() const {
    std::lock_guard lock(mutex_);
    return on_;
  }

  void add(T call) {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    if (calls_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    calls_.push_back(std::move(call));
  }

  std::vector<T> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  std::size_t capacity() const { return capacity_; }

  // Forgets the calls and the count of dropped ones; recording stays as it is.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    dropped_ = 0;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  bool on_ = false;
  std::vector<T> calls_;
  uint64_t dropped_ = 0;
};

}  // namespace qel::platform
