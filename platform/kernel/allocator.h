// The kernel's allocator: the host-allocator-shaped object a connection holds
// (allocate with a size and flags; free with the pointer, the length and
// flags), from which every kernel record and every text the modules hand the
// kernel is allocated. It knows each live block and its length, so a free of
// an unknown block, a second free or a free with the wrong length is caught
// and reported rather than corrupting memory; and it can be told to fail the
// n-th allocation. The count of live blocks is what a connection's end is
// checked against.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "abi/host_object.h"

namespace qel::kernel {

class Allocator {
 public:
  // Where a bad free is reported (the tests fail on it); by default nowhere.
  using Report = std::function<void(const std::string& what)>;

  Allocator();
  ~Allocator();  // frees what is still live (a connection that leaked)
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  // The object the connection record points at.
  host_allocator* object() { return &object_.abi; }
  static Allocator* from(host_allocator* a);

  // Zero-filled when the flags ask for it (host_alloc_zero_flag or the pool
  // zero flag); null when the size is 0 or an injected failure is due.
  void* allocate(uint64_t size, uint64_t flags);
  // Frees a live block; `length` must be its size (0: not checked).
  void release(void* block, uint64_t length);

  // Blocks of the connection's own, marked as such in the same table: made
  // zero-filled, freed only while still marked (anything else is left alone),
  // unmarked when handed to someone else, and all freed at the connection's end.
  void* allocate_owned(uint64_t size);
  void release_owned(void* block);
  void disown(void* block);
  void release_all_owned();

  // The n-th allocation from now fails (1: the next); 0 clears.
  void fail_nth(uint64_t n) { countdown_ = n; }
  // Allocation attempts so far, failed ones included.
  uint64_t attempts() const { return attempts_; }
  void set_report(Report report) { report_ = std::move(report); }

  uint64_t live_blocks() const { return live_.size(); }
  uint64_t live_bytes() const { return live_bytes_; }
  uint64_t bad_frees() const { return bad_frees_; }
  // The size of a live block, 0 for anything else.
  uint64_t size_of(const void* block) const;

 private:
  struct Object {
    host_allocator abi;
    Allocator* self;
  };
  void bad_free(const std::string& what);

  Object object_;
  struct Block {
    uint64_t size = 0;
    bool owned = false;  // the connection's own, freed at its end
  };
  void* take(uint64_t size, bool zero, bool owned);

  std::unordered_map<const void*, Block> live_;
  uint64_t live_bytes_ = 0;
  uint64_t countdown_ = 0;
  uint64_t attempts_ = 0;
  uint64_t bad_frees_ = 0;
  Report report_;
};

}  // namespace qel::kernel
