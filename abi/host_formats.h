// Formats and informats as modules reach them: the handle the host's lookup
// (30/27) gives, the request record the informat service (30/9) reads, and the
// host status codes of these services (host_statuses.def). Modules and the
// platform include this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_statuses.h"

extern "C" {

// Handle of a format or an informat. 0 is never a handle, so a caller can keep
// 0 for "not looked up yet".
using host_format_handle = int32_t;

// Kind letters of the lookup.
inline constexpr int32_t host_format_kind_informat = 'I';
inline constexpr int32_t host_format_kind_format = 'F';

// First word of an informat request: the output is one double.
inline constexpr uint32_t host_informat_kind_double = 32;

// Informat request, 64 bytes. The input is `input_length` bytes; the host
// reads no byte beyond them and needs no terminator. The output is written
// only when the informat succeeds.
struct host_informat_request {
  uint32_t kind;  // host_informat_kind_double
  uint32_t reserved0;
  const char* input;
  int32_t input_length;
  uint32_t reserved1;
  void* output;           // the double that receives the value (any alignment)
  int32_t output_length;  // 8
  uint8_t reserved2[12];
  void* task;  // the caller's task handle
  uint8_t reserved3[8];
};
static_assert(offsetof(host_informat_request, kind) == 0);
static_assert(offsetof(host_informat_request, input) == 8);
static_assert(offsetof(host_informat_request, input_length) == 16);
static_assert(offsetof(host_informat_request, output) == 24);
static_assert(offsetof(host_informat_request, output_length) == 32);
static_assert(offsetof(host_informat_request, task) == 48);
static_assert(sizeof(host_informat_request) == 64);

}  // extern "C"
