// Small text helpers of the action editor shared by its parts: the kind
// word of an action's kind letter, a catalog message appended to one of the
// parser's message buffers, and the calling application's message line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/host_store.h"
#include "src/runtime/host_messages.h"

extern "C" {

// The kind word of a kind letter: I INPUT, P PRICE, T TRANS, J PROJECT (in
// either case); any other letter NONE.
const char* acte_kind_word(char letter);

// Where the next message of a buffer goes: null when there is no buffer or
// it is full; else, when the buffer is not empty, a line break ("%%n") is
// appended first, and the answer is the end of its text.
char* acte_message_start(counted_str* buffer);

}  // extern "C"

// Appends a catalog message to a message buffer, within its capacity, on a
// line of its own after the messages already there. Nothing without a buffer
// or with a full one.
template <class... Args>
void acte_append_message(counted_str* buffer, const int32_t* selector, int32_t table,
                         int32_t number, Args... args) {
  char* at = acte_message_start(buffer);
  if (at == nullptr) return;
  const int32_t room = int32_t{buffer->size} - int32_t{buffer->length};
  buffer->length = static_cast<uint16_t>(buffer->length +
                                         msg_format(selector, at, room, table, number, args...));
}

// The calling application's message line blanked (nothing without a context).
inline void acte_blank_line(slist_ctx* ctx) {
  if (ctx != nullptr) std::memset(ctx->message, ' ', sizeof ctx->message);
}

// A message of table 667 into the message line, blanked first.
template <class... Args>
void acte_message_line(const int32_t* selector, slist_ctx* ctx, int32_t number, Args... args) {
  if (ctx == nullptr) return;
  acte_blank_line(ctx);
  msg_format(selector, ctx->message, sizeof ctx->message, 667, number, args...);
}

// A counted name's length as far as its 32 characters hold it.
inline int32_t acte_name_length(const name32& name) { return std::clamp<int32_t>(name.length, 0, 32); }
