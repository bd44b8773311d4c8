// The host's clock and timer, and the stack guard of the calling thread, read
// through the time-and-memory record, thread record and stack-limits record of
// the host's system-services object. Without a system-services object every
// routine answers a neutral value and touches nothing.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "abi/host_statuses.h"

extern "C" {

// Seconds from 1970-01-01 UTC to the host date-time origin, 1960-01-01.
inline constexpr double os_dt_unix_offset = 315619200.0;

// os_local_time when the host has no system-services object.
inline constexpr uint32_t os_status_no_host = static_cast<uint32_t>(zyt_status_no_object);

// Seconds since 1970-01-01 00:00 UTC; 0.0 without the host's clock.
double os_now_unix(void);

// Host date-time of now: seconds since 1960-01-01 00:00 local time, that is
// os_now_unix() + 315619200 - the host's time-zone bias. Without the host's
// clock: 315619200.0, the value for a clock at 0 and a bias of 0.
double os_now_dt(void);

// 0 and the local time of day (seconds with milliseconds as a fraction);
// os_status_no_host and no outputs without the host's clock. Null outputs are
// skipped.
uint32_t os_local_time(int* hour, int* minute, double* seconds);

// Reads the high-resolution counter; zeros without the host's counter.
void os_timer_read(host_counter_reading* out);

// Seconds between two readings: the unsigned 64-bit tick difference divided
// by the counter frequency (its low 32 bits). 0.0 without a frequency.
double os_timer_diff(const host_counter_reading* start, const host_counter_reading* end);

// Re-arms the calling thread's stack guard when it was consumed. Returns 0.
int32_t os_stack_guard_reset(void);

// The caller's stack pointer.
void* os_stack_pointer(void);

// Calls the host's post-call hook with the system-services object when both exist.
void os_post_call_hook(void);

}  // extern "C"
