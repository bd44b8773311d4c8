// Blank-padded text: host character values are a pointer and a fixed length,
// the rest of the width filled with blanks. These routines measure, compare,
// join, justify, copy and search such values. They allocate nothing, take no
// locks and never fail.
#pragma once

#include <cstdint>

extern "C" {

// Length without trailing blanks; 0 for an all-blank value or length 0.
int str_trimlen(const char* text, int length);

// 0 when equal once the shorter is extended with blanks; otherwise plus or
// minus the 1-based position of the first difference, negative when a sorts
// before b (unsigned bytes). A null pointer counts as length 0.
int str_cmp_blank(const char* a, int a_length, const char* b, int b_length);

// Joins `count` pieces, each passed as (const char* text, int length), into the
// buffer. size >= 0: blank-filled output of size bytes; size < 0: NUL-ended
// output with room for -size - 1 bytes. separator < 0: none, else its low byte
// goes between pieces. Returns the bytes of pieces and separators written.
int str_concat(char* buffer, int size, int separator, int count, ...);

// Moves the content of the field (first to last non-blank byte) to the left
// ('L'/'l'), right ('R'/'r') or centre ('C'/'c'); any other letter only
// measures. Outputs the content length and its start after the move.
void str_justify(char* field, int width, int mode, int* content_length, int* content_start);

// str_justify without the start output; returns the content length.
int str_justify_len(char* field, int width, int mode);

// Copies min(source length, destination length) bytes and blank-fills the
// rest; overlapping areas are handled as a move.
void str_copy_pad(const char* source, int source_length, char* destination, int destination_length);

// 0-based index of the first occurrence of the pattern, or -1. A null pattern
// or pattern length 0 gives 0; a negative pattern length means NUL-ended; data
// length 0 gives -1.
int str_find(const char* data, int data_length, const char* pattern, int pattern_length);

// 0-based index of the first byte equal to `byte`, or -1 (also for null data).
int str_find_char(const char* data, int length, int byte);

// 1 when all bytes equal the value (also for length 0 or less), else 0.
int str_all_char(int value, const char* data, int length);

int str_len(const char* text);        // 0 for null
int wstr_len(const char16_t* text);   // in 16-bit units; 0 for null
void str_copy(const char* source, char* destination);          // null source: empty text
void wstr_copy(const char16_t* source, char16_t* destination);  // null destination: nothing
void str_upcase(char* buffer, int length);   // ASCII a-z only
void str_lowcase(char* buffer, int length);  // ASCII A-Z only

int max_int(int a, int b);
int max_int_dup(int a, int b);
int min_int(int a, int b);

}  // extern "C"
