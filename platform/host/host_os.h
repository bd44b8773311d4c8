// The host's operating-system table (system-services word 55 with the
// time-zone bias), the thread record (word 11) and the stack-limits record
// (word 41). Clock and counter read the real clocks unless a test freezes
// them; the memory primitives are recording fakes that answer success, so the
// stack-guard routine can be checked without touching a real stack. The fault
// points "os.query" and "os.protect" of the running host's fault plan make a
// region query or a protection change fail (whatever the status, the
// primitive answers 0).
//
// The table's operations carry no object, so they work on the HostOs made
// last that still lives (the one of the running host).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "abi/host_records.h"
#include "platform/host/memory/host_memory.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

// Counter frequency of the host: 100-ns counts.
inline constexpr uint64_t host_counter_frequency = 10000000;

// One call of a memory primitive as the fakes received it.
struct OsMemoryCall {
  enum Kind { query, protect, decommit };
  Kind kind;
  uintptr_t address;
  uint64_t size;   // query: the result size asked for
  uint32_t value;  // protect: the protection; decommit: the kind
};

class HostOs {
 public:
  // `faults` holds the fault points "os.query" and "os.protect".
  explicit HostOs(FaultPlan& faults);
  ~HostOs();
  HostOs(const HostOs&) = delete;
  HostOs& operator=(const HostOs&) = delete;

  host_time_record* time_record() { return &time_; }
  host_os_table* table() { return &table_; }
  host_thread_record* thread_record() { return &thread_; }
  host_stack_limits* stack_limits() { return &limits_; }

  // Seconds to subtract from UTC to get local time. Starts as the bias of the
  // process's time zone at construction.
  void set_bias(int32_t seconds) { time_.bias = seconds; }

  // A frozen clock answers this instant (UTC, seconds and nanoseconds since
  // 1970) and local time as that instant minus the bias.
  void freeze_clock(int64_t unix_seconds, uint32_t nanoseconds = 0);
  void advance_clock(int64_t nanoseconds);
  void thaw_clock();
  // Local time now as a host date-time: seconds since 1960-01-01.
  double datetime() const;

  // A frozen counter answers this count until advanced or thawed.
  void freeze_counter(uint64_t ticks);
  void advance_counter(uint64_t ticks);
  void thaw_counter();
  void set_counter_frequency(uint64_t per_second) { table_.counter_frequency = per_second; }

  // What region queries answer; unset, the region starts at the address's page
  // and its allocation 1 MiB below.
  void set_region(void* region_base, void* allocation_base);
  // The memory primitives' calls, recorded once switched on.
  void record_calls(bool on) { calls_.record(on); }
  std::vector<OsMemoryCall> memory_calls() const { return calls_.calls(); }
  uint64_t dropped_calls() const { return calls_.dropped(); }
  void clear_memory_calls() { calls_.clear(); }

  void set_post_call_hook(void (*hook)(host_sys_obj*)) { table_.post_call_hook = hook; }

  // The HostOs the table's operations work on: the one made last that still lives.
  static HostOs* current();

 private:
  static void op_local_time(host_system_time* out);
  static void op_utc_time(host_system_time* out);
  static int32_t op_to_file_time(const host_system_time* time, host_file_time* out);
  static uint64_t op_query_region(const void* address, host_region_info* out, uint64_t size);
  static int32_t op_protect(void* address, uint64_t size, uint32_t protection, uint32_t* old);
  static int32_t op_decommit(void* address, uint64_t size, uint32_t kind);
  static int32_t op_read_counter(host_counter_reading* out);

  host_system_time now(bool local) const;
  uint64_t counter() const;

  mutable std::mutex mutex_;
  std::optional<int64_t> frozen_clock_ns_;
  std::optional<uint64_t> frozen_counter_;
  // Whether the clock or the counter is frozen, read without the mutex so
  // that the real clock's readings take no lock; set with the mutex held.
  std::atomic<bool> clock_frozen_{false};
  std::atomic<bool> counter_frozen_{false};
  std::optional<std::pair<void*, void*>> region_;
  CallRecorder<OsMemoryCall> calls_;

  FaultPlan& faults_;
  host_os_table table_{};
  host_time_record time_{};
  host_thread_record thread_{};
  host_stack_limits limits_{};
  HostOs* previous_ = nullptr;
};

}  // namespace qel::platform
