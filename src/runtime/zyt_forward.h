// Forwarding of trace and event texts to a host logger and of formatted
// status messages to a host status object. Each routine hands its trailing
// arguments on as one variable-argument list, widens levels and codes with
// their sign to 64 bits, and returns the receiver's result unchanged.
#pragma once

#include <cstdint>

#include "abi/host_records.h"
#include "abi/host_statuses.h"

extern "C" {

// Event codes of the timing events around a method's implementation.
inline constexpr int32_t zyt_arm_start = static_cast<int32_t>(0x807fc109u);
inline constexpr int32_t zyt_arm_stop = static_cast<int32_t>(0x807fc10au);

// What the status forwarders answer when they are given no status object:
// zyt_status_no_object (abi/host_statuses.def).

// Logger operation 3 with (logger, code, the further arguments): the event
// text, or null when the logger made none or there is no logger.
const char16_t* zyt_log_event(zyt_logger* logger, int32_t code, ...);

// Logger operation 11 with (logger, 0, format, length, the insertions): the
// trace text, or null. The caller emits a non-null text itself.
const char16_t* zyt_log_format(zyt_logger* logger, const char16_t* format, int64_t length, ...);

// Status-object operation 4: formats into the buffer.
int32_t zyt_status_format(host_status_obj* status, const char16_t* format, int64_t length,
                          char16_t* buffer, int64_t capacity, int64_t* out_length, ...);

// Status-object operation 5: formats and prints at a level.
int32_t zyt_status_print(host_status_obj* status, int32_t level, const char16_t* format,
                         int64_t length, ...);

// Status-object operation 6: the text of a status code into the buffer.
int32_t zyt_status_text(host_status_obj* status, int32_t code, char16_t* buffer, int64_t capacity,
                        int64_t* out_length, ...);

// Status-object operation 7: reports a status code at a level.
int32_t zyt_status_raise(host_status_obj* status, int32_t level, int32_t code, ...);

}  // extern "C"
