// Temporary librefs and member tests over the host's libref services
// (vector 39). A libref is 8 characters, blank-padded. zlibnam and zlibnm2
// give a directory a libref for the duration of some work, reusing one that
// already points there; the new-assignment flag tells the caller whether it
// made the assignment (and so whether it is the caller's to clear). The host
// option "GENERIC" is off while they run and as it was when they return.
// Nothing here allocates memory or takes a lock; the task handle given to the
// host is that of the host's session record.
#pragma once

#include <cstdint>

#include "abi/host_files.h"

extern "C" {

// Default engine of an assignment made here.
inline constexpr char rsk_default_engine[9] = "V9      ";

// Writes n characters: `first`, then n - 1 characters drawn from a hash of the
// directory (length negative: NUL-terminated) and the bias, from A-Z 0-9, or
// 0-9 when `digits` is not 0.
void rsk_libname_gen(char* out, int32_t n, char first, const char* directory,
                     int32_t directory_length, int32_t digits, int32_t bias);

// A libref for the directory (length negative: NUL-terminated) with the
// engine (null, blank or starting with NUL: "V9      "): a generated name
// X....... newly assigned, or another libref already assigned to the same
// directory with the same engine. 0 with the libref; the assigned path copied
// into `path` (capacity bytes, no terminator) with its length when both are
// given, and `new_assignment` 1 when the libref was assigned here. 1 on
// failure: an assignment the host refused (its status and a log line printed),
// every generated name taken (a diagnostic line), or a path that does not fit
// the buffer (the libref assigned here is cleared again).
int32_t zlibnam(const char* directory, int32_t directory_length, char* libref, char* path,
                int32_t path_capacity, int32_t* path_length, int32_t* new_assignment,
                const char* engine);

// As zlibnam, trying first librefs made from the directory's last name (its
// first 8 characters, upper case, then with a number 0 to 99 written into
// it). A candidate already assigned to exactly this directory text with a
// blank or V engine is taken as it is: new_assignment 0, never cleared.
int32_t zlibnm2(const char* directory, int32_t directory_length, char* libref, char* path,
                int32_t path_capacity, int32_t* path_length, int32_t* new_assignment,
                const char* engine);

// 1 with the other libref in `libref` when another assigned libref has the
// same directory (rsk_path_same) and engine as the record, else 0.
int32_t rsk_libref_find(const host_libref_info* info, char* libref);

// 0 with the path text of the assigned libref (the host's, valid until the
// libref is cleared) and its length; 1 when the host has no such libref.
int32_t rsk_libref_path(const char* libref, const char** path, int32_t* path_length);

// 0 with the 8-character engine name of the assigned libref; 1 when the host
// has no such libref.
int32_t rsk_libref_engine(const char* libref, char* engine);

// 0 when the member exists in the library; else the host's nonzero answer. A
// type beginning with DATA (any case) asks for "DATA    ", then "VIEW    ".
int32_t rsk_member_exists(const char* libref, const char* name, int32_t name_length,
                          const char* type);

}  // extern "C"
