// Records of a routine call (host vector 233): the call record a routine or
// window method receives, the calling frame it reaches through it and the
// argument slots. The host builds them for each call; the routine unpacks its
// arguments with host_routine_get_args and reports results with
// host_routine_set_num and host_routine_set_char, and touches nothing else
// in these records but the fields named here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_list.h"

extern "C" {

// Type codes a routine declares for each argument it unpacks, followed by
// its cells (a null cell: the value is not wanted):
//   wm_code_char        const char** text, int32_t* length (a character
//                       result: the text set so far, null before)
//   wm_code_number      double* value, char* missing flag (1: missing)
//   wm_code_list_id     int32_t* identifier (0 when missing), char* missing flag
//                       (also a window method's return code, which
//                       host_routine_set_num and host_ret_set_rc set)
//   wm_code_num_result  int32_t* value so far (0 before it is set), int32_t*
//                       cell that is not written (also a number passed in,
//                       which the routine reads as an int32 and cannot set)
//   wm_code_list        void** the list (or object) the argument passes
//   wm_code_one_char    char* the byte that receives the character, then the
//                       letter 'U' as an int (the argument is exactly one
//                       character)
enum wm_type_code : int32_t {
  wm_code_char = 1,
  wm_code_number = 2,
  wm_code_list_id = 3,
  wm_code_num_result = 4,
  wm_code_one_char = 7,
  wm_code_list = 9,
};

// Flags of an argument slot.
enum wm_slot_flag : uint8_t {
  wm_slot_missing = 0x01,  // a number or list identifier passed as missing
  wm_slot_result = 0x02,   // the routine may set this argument (character or numeric result)
  wm_slot_set = 0x04,      // the routine set the result
  wm_slot_changed = 0x08,  // the routine stored another list identifier into its cell
};

// One argument, 40 bytes. Slot 0 is the object the call runs on (kind 0; the
// count of arguments passed; +32 points to the object's id). Slot 1 is the
// routine's own (kind 0; +32 points to the number it was called by). Slot
// k + 1 holds declared argument k (from 1): the result setters take k + 1.
// Every argument up to the count was passed.
struct wm_arg_slot {
  int32_t kind;          // +0: the type code the argument answers to (wm_type_code)
  uint8_t flags;         // +4: wm_slot_flag bits
  uint8_t reserved0[3];
  union {                // +8
    void* object;        // list argument; slot 0: the object
    const char* text;    // character argument: the text (null: a result not set)
    int32_t* id_cell;    // list identifier: the routine's cell while the routine runs
  };
  union {                // +16
    int32_t length;      // character argument: the text's length
    int32_t list_id;     // list identifier (0 when missing)
    int32_t count;       // slot 0: number of arguments passed
  };
  int32_t reserved1;     // +20
  double number;         // +24: the value of a number or numeric result; slot 0: the
                         // object's id; slot 1: the routine's number
  double* value;         // +32: points to the number at +24
};
static_assert(offsetof(wm_arg_slot, kind) == 0);
static_assert(offsetof(wm_arg_slot, flags) == 4);
static_assert(offsetof(wm_arg_slot, object) == 8);
static_assert(offsetof(wm_arg_slot, text) == 8);
static_assert(offsetof(wm_arg_slot, length) == 16);
static_assert(offsetof(wm_arg_slot, number) == 24);
static_assert(offsetof(wm_arg_slot, value) == 32);
static_assert(sizeof(wm_arg_slot) == 40);

// The calling frame, 152 bytes: the frame environment that the display
// services take and the list context of the calling application that every
// list service receives.
struct wm_frame {
  void* reserved0;
  void* environment;    // +8: null for a call that comes from no frame
  uint8_t reserved1[128];
  slist_ctx* lists;     // +144
};
static_assert(offsetof(wm_frame, environment) == 8);
static_assert(offsetof(wm_frame, lists) == 144);
static_assert(sizeof(wm_frame) == 152);

// The call record.
struct wm_call {
  uint64_t serial;      // +0: the host's number of the call; routines only copy it
  wm_frame* frame;      // +8
  wm_arg_slot* slots;   // +16: slot 0, then the arguments
};
static_assert(offsetof(wm_call, serial) == 0);
static_assert(offsetof(wm_call, frame) == 8);
static_assert(offsetof(wm_call, slots) == 16);
static_assert(sizeof(wm_call) == 24);

// Most arguments one routine declares.
inline constexpr int32_t wm_max_args = 256;

// Statuses of the services of vector 233 (0: done). A routine returns a
// non-zero status of host_routine_get_args as its own result.
enum wm_status : int32_t {
  wm_status_bad_call = -2001,       // no call record, or not one of a routine running now
  wm_status_bad_counts = -2002,     // minimum below 0, maximum below it or above wm_max_args
  wm_status_too_few = -2003,        // fewer arguments passed than the minimum
  wm_status_too_many = -2004,       // more arguments passed than the maximum
  wm_status_unknown_code = -2005,   // a declared type code the host does not know
  wm_status_kind_mismatch = -2006,  // a passed argument of another kind than declared
  wm_status_bad_position = -2007,   // no argument in that slot
  wm_status_not_result = -2008,     // the argument is not one the setter may set
  wm_status_bad_text = -2009,       // a text without a pointer, or longer than 32767 bytes
};

}  // extern "C"
