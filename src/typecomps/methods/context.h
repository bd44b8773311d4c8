// The state of one Methods instance: the method entry of the current
// operation (name, kind, description, editability, the kernel's method
// object), the document reader, the source text the reader captured and the
// result of the last syntax check. The context and its reader live in a pool
// of their own ("TRNZYT"), which goes with the context.
//
// Init makes the context with the Risk instance's request handle; the
// instance keeps both in its logic data (comp_logic_data: context, handle)
// with a hold on the handle, and gives both back when it ends.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_object.h"
#include "abi/zyt_component.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

struct methods_reader;  // src/typecomps/methods/reader.h

// The longest method name the context holds: a name the host accepts is
// kept whole, a longer one is refused rather than cut (a cut name could be
// another method's).
inline constexpr uint16_t methods_name_capacity = 32;
inline constexpr uint16_t methods_description_capacity = 40;
inline constexpr uint16_t methods_parse_message_capacity = 1024;

struct methods_context {
  host_pool* pool;               // "TRNZYT": the context and its reader
  RSKAPIZYT_HANDLE* handle;      // the Risk instance's handle: connection, output and error texts
  host_allocator* engine_pool;   // the connection's working pool (method sources and line tables)
  counted_str name;              // over name_text, at most 32 characters, a NUL after them
  counted_str description;       // over description_text, at most 40 characters
  uint8_t kind;                  // method kind letter; 'N' after a reset
  uint8_t is_editable;           // written as "true" (nonzero) or "false"
  void* entry;                   // the kernel's method object (rsk_method) of the operation, or null
  methods_reader* reader;
  int32_t syntax_status;         // 0: the last check found the method valid
  counted_str parse_message;     // over parse_message_text: the method parser's last message
  char* source;                  // the qelcode text the reader captured, NUL-terminated
  int32_t source_capacity;
  int32_t source_length;         // 0: none
  char name_text[methods_name_capacity + 1];
  char description_text[methods_description_capacity];
  char parse_message_text[methods_parse_message_capacity];
};

// A new context for the handle, or null (the reason in the host log or the
// catalog messages of the connection): its pool "TRNZYT", the texts empty
// over their buffers, the connection's working pool, the reader.
methods_context* methods_init(RSKAPIZYT_HANDLE* handle);
// The reader, then the pool with the context in it. Null does nothing.
void methods_free_context(methods_context* context);

// The name of the operation: 0 when it is kept whole (a NUL after it), 1
// when it is longer than methods_name_capacity; a refused name leaves the
// name empty, so the operation finds no method and answers that.
int32_t methods_set_name(methods_context* context, const char* text, int64_t length);

// How much of a text of `length` bytes to keep when at most `most` fit: all
// of it when it fits, else the longest prefix that does not end inside a
// character (the host's texts are UTF-8), so a cut text stays well-formed.
int64_t methods_cut_length(const char* text, int64_t length, int64_t most);

// Init of a Methods instance: a new context for the handle, kept with a hold
// on the handle. 0; 1 for no logic data, a null handle or no context, and
// then the instance keeps what it had. A second Init gives the first
// context and hold back.
int32_t methods_logic_init(zyt_comp* impl, zyt_ctx* env, RSKAPIZYT_HANDLE* handle);

}  // extern "C"
