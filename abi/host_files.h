// Records and statuses of the host's file services: filerefs, directories,
// files and path texts (vector 30), librefs and member tests (vector 39), and
// the debug context a session keeps for the host's message services.
// Modules speak Windows-style path texts ("C:\data\env1"); the host maps them
// onto its own file system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_statuses.h"

extern "C" {

// --- Statuses -------------------------------------------------------------------

// The failures are rows of host_statuses.def: host_path_missing,
// host_name_invalid, host_fileref_unknown, host_text_too_long, host_file_failed,
// host_member_absent, host_member_type_unknown, host_request_invalid and the
// libref one below.
inline constexpr int32_t host_end_of_data = 2049;  // a directory read or libref walk is at its end
inline constexpr uint32_t host_libref_unassigned =  // under host_libref_status_mask
    static_cast<uint32_t>(host_status_libref_unassigned);
inline constexpr uint32_t host_libref_status_mask = 0x803fffffu;

// Longest path text the host handles, in bytes.
inline constexpr int32_t host_path_max = 260;

// --- Filerefs and directories (vector 30) --------------------------------------------

// A fileref name: 8 characters, blank-padded. Eight blanks handed to the
// assign service ask it to generate a name, which it writes back.
inline constexpr int32_t host_fileref_length = 8;

// What the physical-path service answers: the full path text of a fileref in
// the host's Windows form, valid until the fileref is cleared.
struct host_path_text {
  const char* text;
  int32_t length;
};

// What a directory read gives besides the entry's name.
struct host_dir_entry {
  int32_t kind;  // 1 a file, 2 a directory
  int32_t reserved;
  int64_t size;  // bytes of a file
};
static_assert(sizeof(host_dir_entry) == 16);
inline constexpr int32_t host_dir_entry_file = 1;
inline constexpr int32_t host_dir_entry_directory = 2;

// --- Librefs and members (vector 39) -------------------------------------------------

// A libref's information, filled by the query and the walk; the caller zeroes
// it and puts the libref in front. The path text is the host's, valid until the
// libref is cleared.
struct host_libref_info {
  char libref[8];
  char engine[8];
  const char* path;
  uint8_t reserved24[8];
  int32_t path_length;
  int32_t flags;  // 1 read-only
  uint8_t reserved40[176 - 40];
};
static_assert(sizeof(host_libref_info) == 176);
static_assert(offsetof(host_libref_info, engine) == 8);
static_assert(offsetof(host_libref_info, path) == 16);
static_assert(offsetof(host_libref_info, path_length) == 32);
static_assert(offsetof(host_libref_info, flags) == 36);

// A member test: libref, counted member name (at most 32 characters), type.
struct host_member_req {
  char libref[8];
  uint8_t reserved8[24];
  int16_t name_length;
  char name[32];
  char type[8];
  uint8_t reserved74[6];
};
static_assert(sizeof(host_member_req) == 80);
static_assert(offsetof(host_member_req, name_length) == 0x20);
static_assert(offsetof(host_member_req, name) == 0x22);
static_assert(offsetof(host_member_req, type) == 0x42);

// --- Session debug context ---------------------------------------------------------

// Made by the module runtime when a request handle connects; the host's message
// services fill the rest. Hung in the session's component options record.
struct host_debug_ctx {
  uint8_t reserved0[0xf0];
  void* msg_state;   // 0xf0: vector 30 slot 116
  void* msg_route;   // 0xf8: vector 30 slot 119
  void* msg_buffer;  // 0x100: the slot vector 30 slot 118 fills
  void* msg_sink;    // 0x108: vector 30 slot 117
  uint8_t reserved110[0x138 - 0x110];
  uint8_t syntax;    // 0x138: the "DEBUG" setting names SYN
  uint8_t semantic;  // 0x139: it names SEM
  uint8_t reserved13a[320 - 0x13a];
};
static_assert(sizeof(host_debug_ctx) == 320);
static_assert(offsetof(host_debug_ctx, msg_state) == 0xf0);
static_assert(offsetof(host_debug_ctx, msg_route) == 0xf8);
static_assert(offsetof(host_debug_ctx, msg_buffer) == 0x100);
static_assert(offsetof(host_debug_ctx, msg_sink) == 0x108);
static_assert(offsetof(host_debug_ctx, syntax) == 0x138);
static_assert(offsetof(host_debug_ctx, semantic) == 0x139);

}  // extern "C"
