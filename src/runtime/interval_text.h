// Text helpers the interval routines share: the host's case and character
// classes, and the tokenizer of the INTERVALDS setting.
#pragma once

#include <cstdint>

extern "C" {

// 1 when c is one of the set_length characters of set, else 0.
int32_t char_in_set(char c, const char* set, int32_t set_length);

// The next token of text[*position, length) that is not one of the separators:
// 1 with its start and length (and *position past it), or 0 when only
// separators remain (*position at length).
int32_t tok_next(const char* text, int32_t length, int32_t* position, const char* separators,
                 int32_t separator_count, int32_t* token_start, int32_t* token_length);

}  // extern "C"

namespace qel::interval {

// Letter and digit classes of the host's character-class table.
bool is_letter(char c);
bool is_digit(char c);

// The separators of the INTERVALDS setting: blank ( ) , =
inline constexpr char setting_separators[] = " (),=";
inline constexpr int32_t setting_separator_count = 5;

// The INTERVALDS entries the custom-interval look-ups read; a setting that
// names more stops with the diagnostic of zintds_list.
inline constexpr int32_t custom_capacity = 64;

// Whether a and b are the same name when the shorter is padded with blanks.
bool same_padded(const char* a, int32_t a_length, const char* b, int32_t b_length);

}  // namespace qel::interval
