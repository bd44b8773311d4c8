// Small text helpers of the action editor shared by the entry and the
// compile: the kind word of an action's kind letter, and a catalog message
// appended to one of the parser's message buffers.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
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
