// Validated host-list access: reading named and positional items of host
// lists and inserting items, with every failure reported the same way. A
// failure emits one catalog message of table 667 (error kind) with the
// location text and line number the caller passes, writes the list that was
// being read or built to the host log under the caption "The invalid list: ",
// leaves a defined value in the output and returns 1; success returns 0.
// The quiet variants report nothing.
//
// Names are a text and a length; a negative length means the text is
// NUL-terminated. Positions are 1-based. Character values come back pointing
// into the host list, not copied.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/counted_str.h"

extern "C" {

// Catalog table of the messages below.
inline constexpr int32_t lst_msg_table = 667;

// Message numbers of table 667 and their insertion values, in order.
enum lst_msg : int32_t {
  lst_msg_no_member = 49,        // line, location
  lst_msg_no_second = 50,        // line, location
  lst_msg_no_char = 54,          // name length, name, line, location
  lst_msg_no_number = 55,        // name length, name, line, location
  lst_msg_no_sublist = 56,       // name length, name, line, location
  lst_msg_sublist_id = 57,       // list id, name length, name, line, location
  lst_msg_sublist_at_id = 59,    // list id, position, line, location
  lst_msg_insert_char = 60,      // name length, name, line, location, value length, value
  lst_msg_insert_number = 61,    // name length, name, line, location, value (double)
  lst_msg_insert_sublist = 62,   // name length, name, line, location
  lst_msg_no_list = 67,          // type length, type, line, location
  lst_msg_no_object = 68,        // line, location
  lst_msg_wrong_type = 70,       // line, location, type length, type, NAME length, NAME,
                                 // OBJTYPE length, OBJTYPE
  lst_msg_char_at = 90,          // position, line, location
  lst_msg_char_at_negative = 91, // position, line, location
  lst_msg_number_at = 92,        // position, line, location
  lst_msg_sublist_at = 93,       // position, line, location
};

// Captions of the log dumps written on failure, and the dump mode.
inline constexpr char lst_dump_caption[] = "The invalid list: ";
inline constexpr char lst_dump_sub_caption[] = "The invalid sublist: ";
inline constexpr int32_t lst_dump_mode = 2;

// Output of lst_get_short for an item that cannot be read.
inline constexpr int16_t lst_short_missing = 32767;

// --- Named items --------------------------------------------------------

// Text and length of the character item; size = length + 1. Failure: 54, the
// output emptied (size 0, length 0, text null).
int32_t lst_get_char(SLIST* list, const char* name, int32_t name_length, counted_str* out,
                     const char* location, int32_t line);
// The same without a message; returns the host's status. The output is also
// emptied when the value's length is 0 or less.
int32_t lst_get_char_quiet(SLIST* list, const char* name, int32_t name_length,
                           counted_str* out);
// Failure: 55, the output 32767.
int32_t lst_get_short(SLIST* list, const char* name, int32_t name_length, int16_t* out,
                      const char* location, int32_t line);
// Failure: 55, the output the host's missing value.
int32_t lst_get_num(SLIST* list, const char* name, int32_t name_length, double* out,
                    const char* location, int32_t line);
// The sublist named so, resolved without a list context. Failure: 56 when
// there is no such item, 57 when its id resolves to no list; the output null.
int32_t lst_get_sublist(SLIST* list, const char* name, int32_t name_length, SLIST** out,
                        const char* location, int32_t line);
// The same without a message or dump; 1 on failure.
int32_t lst_get_sublist_quiet(SLIST* list, const char* name, int32_t name_length, SLIST** out);

// --- Items at a position --------------------------------------------------

// Text and length of the character item at the position (size untouched).
// Failure: 90 when it cannot be read, 91 when its length is negative; the
// output's length 0. `unused` is not read.
int32_t lst_get_char_at(SLIST* list, int32_t position, const void* unused, counted_str* out,
                        const char* location, int32_t line);
// Failure: 92, the output the host's missing value. `unused` is not read.
int32_t lst_get_num_at(SLIST* list, int32_t position, const void* unused, double* out,
                       const char* location, int32_t line);
// The sublist at the position, resolved in the list context. Failure: 93
// when the item cannot be read, 59 when its id resolves to no list; the
// output null.
int32_t lst_get_sublist_at(SLIST* list, int32_t position, slist_ctx* ctx, SLIST** out,
                           const char* location, int32_t line);

// --- Insertion at the end ---------------------------------------------------

// A null value inserts an empty text. Failure: 60.
int32_t lst_insert_char(SLIST* list, const counted_str* value, const char* name,
                        int32_t name_length, const char* location, int32_t line);
// Failure: 61 (the value as a double).
int32_t lst_insert_short(SLIST* list, int16_t value, const char* name, int32_t name_length,
                         const char* location, int32_t line);
int32_t lst_insert_num(SLIST* list, double value, const char* name, int32_t name_length,
                       const char* location, int32_t line);
// A null name inserts an unnamed sublist. Failure: 62, the list dumped, then
// the sublist under "The invalid sublist: ".
int32_t lst_insert_sublist(SLIST* list, int32_t sublist_id, const char* name,
                           int32_t name_length, const char* location, int32_t line);

// --- Sorted insertion ---------------------------------------------------------

// Inserts the value into a list kept in ascending order without duplicates:
// a binary search over the values by position, then an insertion where the
// search ended. A value already present (character values compare under
// str_cmp_blank, so trailing blanks do not count) leaves the list as it is
// and returns 0. A read failure during the search reports as
// lst_get_char_at / lst_get_num_at do; a failed insertion reports 54.
//
// Numbers compare as doubles: a NaN (the missing value among them) is never
// greater than or equal to anything, so it moves left and is inserted before
// the values it meets; NaNs are never taken for duplicates. The name length
// of lst_insert_num_sorted goes to the host unchanged.
int32_t lst_insert_char_sorted(SLIST* list, const counted_str* value, const char* name,
                               int32_t name_length, const char* location, int32_t line);
int32_t lst_insert_num_sorted(SLIST* list, double value, const char* name, int32_t name_length,
                              const char* location, int32_t line);

// --- Objects --------------------------------------------------------------------

// 0 when the character item OBJTYPE equals the type (NUL-terminated) under
// str_cmp_blank. A null list: 67 without a dump. No OBJTYPE: 54 and a dump.
// Another type: 70 with the list's NAME ("*missing name*", after a 54 and a
// dump, when it has none), then a dump.
int32_t lst_check_objtype(SLIST* list, const char* type, const char* location, int32_t line);

// What lst_obj_member reads: an object whose first word links to its member
// record, and the member record with its value and second value.
struct lst_member {
  void* value;
  void* second;
};
struct lst_object {
  lst_member* member;
};

// The object's member record and, when `second` is not null, its second
// value. No object: 68; no member record: 49; no second value: 50; no dump;
// the output concerned null.
int32_t lst_obj_member(const lst_object* object, lst_member** member, void** second,
                       const char* location, int32_t line);

}  // extern "C"
