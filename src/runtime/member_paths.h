// A small kit over the host's Windows-style path texts (separator "\",
// optional drive prefix such as "C:"): member types to file extensions,
// building and splitting paths, comparing directories, and file-system
// operations through the host's fileref services (rename, delete, directory
// test, emptying and removing a directory tree). Lengths are int32; a negative
// length means the text is NUL-terminated unless a routine says otherwise.
// Nothing here allocates memory or takes a lock. Every routine that writes a
// caller's buffer is given its capacity and fails rather than write past it.
#pragma once

#include <cstdint>

#include "abi/host_files.h"
#include "abi/host_statuses.h"

extern "C" {

// Besides the file statuses, rsk_member_name_missing (abi/host_statuses.def).

// The file extension of a member type (8 characters, upper case, blank-padded):
// 0 and the 8-character extension, or host_member_type_unknown.
int32_t rsk_memtype_ext(const char* type, char* extension);

// Builds directory\name.extension into `out` (capacity bytes, NUL included).
// `type` and `directory` may be null. 0, host_member_type_unknown,
// rsk_member_name_missing, or host_text_too_long when the text and its NUL do
// not fit (nothing useful is left in `out` then).
int32_t rsk_path_make(char* out, int32_t capacity, int32_t* out_length, const char* name,
                      int32_t name_length, const char* type, const char* directory,
                      int32_t directory_length);

// Gives the path's file name the member type's extension, in place; the path
// buffer holds `capacity` bytes. `length` may be null (then, or when it holds a
// negative value, the path is NUL-terminated) and receives the new length.
// 0, 1 for an empty file name, host_member_type_unknown, or host_text_too_long
// (the path is left unchanged).
int32_t rsk_path_setext(char* path, int32_t capacity, int32_t* length, const char* type);

// Writes directory, "\" when needed, name and a NUL into `out`: the length
// written (without the NUL), or host_text_too_long when it does not fit.
int32_t rsk_path_join(char* out, int32_t capacity, const char* directory,
                      int32_t directory_length, const char* name, int32_t name_length);

// Splits a path into directory (up to and including the last "\"), file name
// and extension; every output may be null. Returns 0.
int32_t rsk_path_split(const char* path, int32_t length, const char** directory,
                       int32_t* directory_length, const char** name, int32_t* name_length,
                       const char** extension, int32_t* extension_length);

// 0 when both texts name the same directory, else 1 (also when one is null).
int32_t rsk_path_same(const char* a, int32_t a_length, const char* b, int32_t b_length);

// 1 when the path is one relative name (a single trailing "\" allowed), else 0.
int32_t rsk_path_is_simple(const char* path, int32_t length);

// 0 when the bytes are equal after upper-casing through the host's table, else
// 1; 0 for a length of 0 or less.
int32_t rsk_memicmp(const char* a, const char* b, int32_t length);

// File-system routines (the task is that of the current session).

// Renames the file to a new file name in the same directory: 0, or 1 when the
// new path cannot be built or the rename fails.
int32_t rsk_file_rename(const char* path, int32_t length, const char* new_name,
                        int32_t new_length);
// 0 deleted, 1 not.
int32_t rsk_file_delete(const char* path, int32_t length);
// 0 when the path opens as a directory, else 1.
int32_t rsk_path_not_dir(const char* path, int32_t length);
// Assigns the fileref named after the path's last name to it, engine "DISK    ":
// the host's status.
int32_t rsk_path_fileref(const char* path, int32_t length);
// Deletes the directory's files and, to `depth`, its subdirectories: 0 done,
// 1 failure, -1 the path does not exist.
int32_t rsk_dir_scan(const char* path, int32_t length, int32_t depth);
// Empties the directory (depth 1): 1 when emptied or not there, and for an
// empty or blank path; 0 when it failed. The path is left-justified in place.
int32_t rsk_dir_clear(char* path, int32_t length);
// Removes the directory tree: 0 removed or not there, 1 failure. The path is
// left-justified in place.
int32_t rsk_dir_remove(char* path, int32_t length);

// Existence and physical paths through a fileref with a generated name.

// 0 when the file or directory exists, 1 otherwise.
int32_t rsk_path_exists(const char* path, int32_t length);
// The physical path behind a path text (an empty text stands for "."; a text
// holding "(" takes its path from the third character on, quoted or up to a
// blank): 0 with the path copied into `out` (capacity bytes, no terminator)
// and its length, or 1 (also when it does not fit).
int32_t rsk_fileref_physical(const char* text, int32_t length, char* out, int32_t capacity,
                             int32_t* out_length);

}  // extern "C"
