// Clock, timer and stack-guard routines over the host's operating-system
// table (system-services word 55), thread record (word 11) and stack limits
// (word 41). Everything reaches the operating system through those records.
#include "src/runtime/os_clock.h"

#include "src/runtime/module_entry.h"

namespace {

// File time of 1970-01-01 00:00 UTC.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
constexpr double kFileTimeUnitsPerSecond = 10000000.0;

// The caller must pair T with the right word index, since the cast is unchecked. A null slot comes
// back as null, just like a missing system-services object.
template <class T>
T* sys_record(host_sys_obj* sys, unsigned word) {
  return sys != nullptr ? static_cast<T*>(sys->words[word]) : nullptr;
}

host_time_record* time_record() {
  return sys_record<host_time_record>(mcn_host_sys, host_sys_time_record);
}

// The module global is read afresh on each call, so before mcn_main has stored a host this yields
// null and callers fall back to their neutral results.
host_os_table* os_table() {
  host_time_record* rec = time_record();
  return rec != nullptr ? rec->os : nullptr;
}

}  // namespace

extern "C" {

double os_now_unix(void) {
  host_os_table* os = os_table();
  if (os == nullptr || os->utc_time == nullptr || os->to_file_time == nullptr) return 0.0;
  host_system_time now{};
  os->utc_time(&now);
  host_file_time ft{};
  if (os->to_file_time(&now, &ft) == 0) return 0.0;
  // high × 2^32/10^7 + low / 10^7 - 11644473600, taken as one exact integer
  // difference before the division.
  const uint64_t units = (static_cast<uint64_t>(ft.high) << 32) | ft.low;
  // The subtraction wraps as unsigned and is then read as signed, so a clock set before 1970 gives
  // a negative count of 100 ns units.
  const int64_t since_1970 = static_cast<int64_t>(units - static_cast<uint64_t>(kFileTimeUnixEpoch));
  return static_cast<double>(since_1970) / kFileTimeUnitsPerSecond;
}

double os_now_dt(void) {
  host_time_record* rec = time_record();
  if (rec == nullptr) return os_dt_unix_offset;
  // The bias counts as seconds here and is subtracted to turn UTC into local time.
  return os_now_unix() + os_dt_unix_offset - static_cast<double>(rec->bias);
}

uint32_t os_local_time(int* hour, int* minute, double* seconds) {
  host_os_table* os = os_table();
  if (os == nullptr || os->local_time == nullptr) return os_status_no_host;
  host_system_time now{};
  os->local_time(&now);
  if (hour != nullptr) *hour = now.hour;
  if (minute != nullptr) *minute = now.minute;
  // Dividing by a double keeps the fraction: 12 seconds and 250 milliseconds give 12.25.
  if (seconds != nullptr) *seconds = now.second + now.millisecond / 1000.0;
  return 0;
}

void os_timer_read(host_counter_reading* out) {
  if (out == nullptr) return;
  host_os_table* os = os_table();
  host_counter_reading reading{};
  // A failed read may leave partial data, so the reading is zeroed again before it is copied out.
  if (os == nullptr || os->read_counter == nullptr || os->read_counter(&reading) == 0) reading = {};
  *out = reading;
}

double os_timer_diff(const host_counter_reading* start, const host_counter_reading* end) {
  host_os_table* os = os_table();
  if (start == nullptr || end == nullptr || os == nullptr) return 0.0;
  const uint32_t frequency = static_cast<uint32_t>(os->counter_frequency);
  if (frequency == 0) return 0.0;
  const uint64_t from = (static_cast<uint64_t>(start->high) << 32) | start->low;
  const uint64_t to = (static_cast<uint64_t>(end->high) << 32) | end->low;
  // Joining the halves first carries across the low word: from high 0, low 0xFFFFFFFF to high 1,
  // low 4 is 5 ticks. The start must not be later than the end, because the difference is
  // unsigned.
  return static_cast<double>(to - from) / static_cast<double>(frequency);
}

// Must stay out of line: once inlined, the frame address would belong to the enclosing function's
// frame.
__attribute__((noinline)) void* os_stack_pointer(void) {
  // The canonical frame address is the stack pointer of the caller at the call.
  return __builtin_dwarf_cfa();
}

void os_post_call_hook(void) {
  host_sys_obj* sys = mcn_host_sys;
  host_os_table* os = os_table();
  if (sys != nullptr && os != nullptr && os->post_call_hook != nullptr) os->post_call_hook(sys);
}

int32_t os_stack_guard_reset(void) {
  host_sys_obj* sys = mcn_host_sys;
  auto* thread = sys_record<host_thread_record>(sys, host_sys_thread_record);
  if (thread == nullptr) return 0;
  if (thread->stack_overflow == 0 && thread->state == 1) return 0;

  host_os_table* os = os_table();
  auto* limits = sys_record<host_stack_limits>(sys, host_sys_stack_limits);
  if (os != nullptr && limits != nullptr && os->query_region != nullptr && os->protect != nullptr) {
    host_region_info region{};
    if (os->query_region(os_stack_pointer(), &region, sizeof region) != 0) {
      const uintptr_t base = reinterpret_cast<uintptr_t>(region.region_base);
      const uintptr_t allocation = reinterpret_cast<uintptr_t>(region.allocation_base);
      const uint64_t guard = limits->guard_size;
      // Keeps the subtraction below from wrapping past address zero.
      if (guard <= base) {
        const uintptr_t guard_start = base - guard;
        uint32_t old_protection = 0;
        // The guard goes directly below the region holding the current stack pointer, and the
        // pages beneath it are released only once that succeeded. With base 0x50000, allocation
        // 0x10000 and guard 0x3000, the guard starts at 0x4D000 and 0x3D000 bytes are decommitted.
        if (os->protect(reinterpret_cast<void*>(guard_start), guard, host_protect_guard_readwrite,
                        &old_protection) != 0 &&
            os->decommit != nullptr && guard_start > allocation) {
          os->decommit(region.allocation_base, guard_start - allocation, host_free_decommit);
        }
      }
    }
  }
  // Also reached when the steps above were skipped, so a cleared flag does not prove that the
  // guard was set.
  thread->stack_overflow = 0;
  os_post_call_hook();
  return 0;
}

}  // extern "C"
