// Small text helpers of the action editor (acte_text.h).
#include "src/routines/acte/acte_text.h"

#include "abi/host_services.h"

// Maps kind letters to fixed words and finds where the next message goes in a counted buffer, so
// callers can format straight into the remaining room.
const char* acte_kind_word(char letter) {
  switch (letter) {
    case 'I':
    case 'i': return "INPUT";
    case 'P':
    case 'p': return "PRICE";
    case 'T':
    case 't': return "TRANS";
    case 'J':
    case 'j': return "PROJECT";
    default: return "NONE";
  }
}

char* acte_message_start(counted_str* buffer) {
  if (buffer == nullptr || buffer->text == nullptr || buffer->length >= buffer->size)
    return nullptr;
  char* text = const_cast<char*>(buffer->text);
  // An empty buffer gets no separator, so its first message starts at offset 0.
  if (buffer->length != 0)
    buffer->length = static_cast<uint16_t>(
        buffer->length +
        host_util_snprintf(text + buffer->length, buffer->size - buffer->length, "%%n"));
  return text + buffer->length;
}
