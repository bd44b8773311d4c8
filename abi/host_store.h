// Records of the library store's services (vectors 39, 203 and the entry
// services of 232) and the host's
// missing values as the store keeps them. A missing number is a NaN; the
// standard one is the host's missing value, a special missing value .k (k one
// of A-Z, "_" and the other visible ASCII characters but "." and the digits)
// is that value with byte 5 set to the complement of k.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "abi/host_files.h"

extern "C" {

// A counted name: length, then 32 characters blank-padded (member, variable
// and navigator names).
struct name32 {
  int16_t length;
  char name[32];
};
static_assert(sizeof(name32) == 34);
static_assert(offsetof(name32, name) == 2);

// What host_ds_open is asked to open. Every byte not named here must be 0.
struct host_ds_open_request {
  char libref[8];
  uint8_t reserved8[24];
  int16_t member_length;
  char member[32];
  char type[8];  // blank: DATA, else VIEW; or "DATA    ", "VIEW    "
  uint8_t reserved74[6];
  int32_t flags;  // host_ds_open_input, host_ds_open_positions
  uint8_t reserved84[12];
  int64_t last_row;   // -1: to the end
  int32_t first_row;  // from 1
  uint8_t reserved108[840 - 108];
};
static_assert(sizeof(host_ds_open_request) == 840);
static_assert(offsetof(host_ds_open_request, member_length) == 32);
static_assert(offsetof(host_ds_open_request, member) == 34);
static_assert(offsetof(host_ds_open_request, type) == 66);
static_assert(offsetof(host_ds_open_request, flags) == 80);
static_assert(offsetof(host_ds_open_request, last_row) == 96);
static_assert(offsetof(host_ds_open_request, first_row) == 104);
inline constexpr int32_t host_ds_open_input = 1;
inline constexpr int32_t host_ds_open_positions = 0x4000000;  // recorded only

// One variable of an open data set. The pointers are NUL-terminated and live
// until the data set is closed.
struct host_var_desc {
  char name[32];  // blank-padded
  int32_t varnum;
  int32_t length;
  int32_t position;
  int16_t name_length;
  int16_t label_length;
  int32_t type;  // 1 numeric, 2 character; the low byte is the type byte
  int16_t format_length;
  int16_t format_width;
  int16_t format_decimals;
  int16_t informat_length;
  int16_t informat_width;
  int16_t informat_decimals;
  const char* label;
  const char* name_text;
  char format[32];
  char informat[32];
  uint8_t reserved144[192 - 144];
};
static_assert(sizeof(host_var_desc) == 192);
static_assert(offsetof(host_var_desc, varnum) == 32);
static_assert(offsetof(host_var_desc, length) == 36);
static_assert(offsetof(host_var_desc, position) == 40);
static_assert(offsetof(host_var_desc, name_length) == 44);
static_assert(offsetof(host_var_desc, label_length) == 46);
static_assert(offsetof(host_var_desc, type) == 48);
static_assert(offsetof(host_var_desc, format_length) == 52);
static_assert(offsetof(host_var_desc, format_width) == 54);
static_assert(offsetof(host_var_desc, format_decimals) == 56);
static_assert(offsetof(host_var_desc, informat_length) == 58);
static_assert(offsetof(host_var_desc, informat_width) == 60);
static_assert(offsetof(host_var_desc, informat_decimals) == 62);
static_assert(offsetof(host_var_desc, label) == 64);
static_assert(offsetof(host_var_desc, name_text) == 72);
static_assert(offsetof(host_var_desc, format) == 80);
static_assert(offsetof(host_var_desc, informat) == 112);
inline constexpr int32_t host_var_numeric = 1;
inline constexpr int32_t host_var_character = 2;

// A noted row of an open data set; opaque to callers.
struct host_ds_position {
  int64_t rowid;
  int64_t row;
  uint32_t serial;
  uint32_t magic;
};
static_assert(sizeof(host_ds_position) == 24);
static_assert(offsetof(host_ds_position, row) == 8);
static_assert(offsetof(host_ds_position, serial) == 16);
static_assert(offsetof(host_ds_position, magic) == 20);

// A data set's label (attribute 14): length, then 256 characters blank-filled
// after the length.
struct host_ds_label {
  int16_t length;
  char text[256];
};
static_assert(sizeof(host_ds_label) == 258);
static_assert(offsetof(host_ds_label, text) == 2);

// What host_lib_catalog_open is asked to open: a catalog of a library and
// the mode. Bytes not named here are not read.
struct host_catalog_req {
  char libref[8];  // blank-padded
  int16_t catalog_length;
  char catalog[32];
  char type[8];  // blank or "CATALOG "
  uint8_t reserved50[70];
  int32_t mode;  // host_catalog_input, _update or _update_existing
  uint8_t reserved124[368 - 124];
};
static_assert(sizeof(host_catalog_req) == 368);
static_assert(offsetof(host_catalog_req, catalog_length) == 8);
static_assert(offsetof(host_catalog_req, catalog) == 10);
static_assert(offsetof(host_catalog_req, type) == 42);
static_assert(offsetof(host_catalog_req, mode) == 120);
inline constexpr int32_t host_catalog_input = 1;
// Update; a missing catalog is made at the first committed write.
inline constexpr int32_t host_catalog_update = 2;
// Update of a catalog that exists.
inline constexpr int32_t host_catalog_update_existing = 8;

// One entry of an open catalog, for the entry services. Bytes not named here
// are not read.
struct host_entry_req {
  void* catalog;  // the handle host_lib_catalog_open gave
  name32 entry;   // 1-32 characters
  char type[8];   // blank-padded
  uint8_t reserved50[70];
  int32_t access;  // host_entry_read or host_entry_write
  uint8_t reserved124[400 - 124];
};
static_assert(sizeof(host_entry_req) == 400);
static_assert(offsetof(host_entry_req, entry) == 8);
static_assert(offsetof(host_entry_req, type) == 42);
static_assert(offsetof(host_entry_req, access) == 120);
inline constexpr int32_t host_entry_read = 1;
inline constexpr int32_t host_entry_write = 2;

// Codes of host_lib_entry_attr and what each writes.
inline constexpr int32_t host_entry_attr_kind = 1;         // int32: 'L', 'T' or 'B'
inline constexpr int32_t host_entry_attr_size = 2;         // int64: bytes of the entry's image
inline constexpr int32_t host_entry_attr_created = 3;      // double: host date-time
inline constexpr int32_t host_entry_attr_modified = 4;     // double: host date-time
inline constexpr int32_t host_entry_attr_description = 5;  // host_entry_description
inline constexpr int32_t host_entry_attr_lines = 6;        // int64: lines of a kind-T entry

// An entry's description: length, then 40 bytes blank-filled after it.
struct host_entry_description {
  int16_t length;
  char text[40];
};
static_assert(sizeof(host_entry_description) == 42);
static_assert(offsetof(host_entry_description, text) == 2);

// One member of a host_ds_member_list answer.
struct host_member_entry {
  char name[32];  // upper case, blank-padded
  int16_t name_length;
  char type[8];  // the type asked for, upper case, blank-padded
  uint8_t reserved42[6];
  double modified;  // the file's time, as a host date-time
  int64_t bytes;    // the file's size
};
static_assert(sizeof(host_member_entry) == 64);
static_assert(offsetof(host_member_entry, name_length) == 32);
static_assert(offsetof(host_member_entry, type) == 34);
static_assert(offsetof(host_member_entry, modified) == 48);
static_assert(offsetof(host_member_entry, bytes) == 56);

// The members host_ds_member_list hands out, sorted by name; given back
// with host_lib_list_free.
struct host_member_list {
  int32_t count;
  int32_t entry_size;  // sizeof(host_member_entry)
  host_member_entry* entries;
};
static_assert(sizeof(host_member_list) == 16);
static_assert(offsetof(host_member_list, entry_size) == 4);
static_assert(offsetof(host_member_list, entries) == 8);


// What a STORE command asks of the editor's write of its text (63/54 fills
// it): where the text goes, and the output stream its listing goes to.
struct host_save_request {
  int32_t append;       // nonzero: the stream appends to its entry ("A"), else "O"
  uint8_t reserved4[4];
  char save_type[8];    // blank: SOURCE
  name32 save_entry;    // empty: the editor's target entry
  char output_type[8];  // the stream's entry: type, libref, catalog, entry
  char output_libref[8];
  name32 output_catalog;
  name32 output_entry;
  uint8_t reserved134[2];
};
static_assert(offsetof(host_save_request, append) == 0);
static_assert(offsetof(host_save_request, save_type) == 8);
static_assert(offsetof(host_save_request, save_entry) == 16);
static_assert(offsetof(host_save_request, output_type) == 50);
static_assert(offsetof(host_save_request, output_libref) == 58);
static_assert(offsetof(host_save_request, output_catalog) == 66);
static_assert(offsetof(host_save_request, output_entry) == 100);
static_assert(sizeof(host_save_request) == 136);

struct host_text;

// The entry an editor holds open, handed to the build step so that it takes
// the editor's text rather than the stored entry. Zero-filled but for these.
struct host_current_entry {
  uint8_t reserved0[56];
  host_text* text;  // the editor's text
  uint8_t reserved64[56];
  char type[8];      // "SOURCE  "
  name32 entry;      // the editor's target entry
  uint8_t reserved162[30];
};
static_assert(offsetof(host_current_entry, text) == 56);
static_assert(offsetof(host_current_entry, type) == 120);
static_assert(offsetof(host_current_entry, entry) == 128);
static_assert(sizeof(host_current_entry) == 192);

// What the build step writes into: the catalog handle the entry goes to.
// Zero-filled but for these.
struct host_build_rec {
  uint8_t reserved0[104];
  void* catalog;  // a handle of 39/142 or 231/52
  uint8_t reserved112[64];
  int32_t flags;  // 4
  uint8_t reserved180[404];
};
static_assert(offsetof(host_build_rec, catalog) == 104);
static_assert(offsetof(host_build_rec, flags) == 176);
static_assert(sizeof(host_build_rec) == 584);
inline constexpr int32_t host_build_flags = 4;

// What the build step answers besides a message number of table 146.
inline constexpr int32_t host_build_written = 98;      // entry and listing written
inline constexpr int32_t host_build_not_written = 192;  // the entry could not be written
inline constexpr int32_t host_build_nothing = 210;      // no text to write

}  // extern "C"

namespace qel {

// The host's standard missing value: a NaN whose top 16 bits are all ones.
inline constexpr uint64_t host_missing_value_bits = 0xFFFF000000000000ull;

// True for the characters a special missing value may be made of.
constexpr bool host_missing_kind_valid(char kind) {
  return kind > ' ' && kind < 0x7f && kind != '.' && !(kind >= '0' && kind <= '9');
}

// The special missing value .k; the standard one for a character that cannot
// make one.
constexpr double host_special_missing(char kind) {
  if (!host_missing_kind_valid(kind)) return std::bit_cast<double>(host_missing_value_bits);
  const uint64_t byte5 = static_cast<uint8_t>(~static_cast<uint8_t>(kind));
  return std::bit_cast<double>(host_missing_value_bits | (byte5 << 40));
}

// The kind of a missing value: k for the special missing value .k, "." for
// any other NaN, 0 for a number (the infinities included).
constexpr char host_missing_kind(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool nan = (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
                   (bits & 0x000FFFFFFFFFFFFFull) != 0;
  if (!nan) return 0;
  const char kind = static_cast<char>(~static_cast<uint8_t>(bits >> 40));
  return host_missing_kind_valid(kind) ? kind : '.';
}

// The special missing values the custom intervals answer for "first" and
// "last", and the test for one of them.
inline constexpr double host_missing_F = host_special_missing('F');
inline constexpr double host_missing_L = host_special_missing('L');
constexpr bool host_is_missing(double value, char kind) { return host_missing_kind(value) == kind; }

}  // namespace qel
