// The host message buffer record, as host_util_msg_buffer (30/118) hands it out.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The host message buffer of the calling thread: the pending message is the
// first `length` bytes of `text`, which has room for `capacity` bytes (no
// terminator is counted). The record stays at its address for the life of the
// thread; `text` and `capacity` may change when a longer message is formatted.
struct host_msg_buffer {
  int32_t capacity;
  int32_t length;
  char* text;
};
static_assert(sizeof(host_msg_buffer) == 16);
static_assert(offsetof(host_msg_buffer, text) == 8);

}  // extern "C"
