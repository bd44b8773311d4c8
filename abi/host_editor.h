// Records of the host's text editor (vectors 47, 224, 32, and the editor's
// calls of vector 63): the creation record of a text object, the editor
// window and its part, the record whose int16 seeds a text object, and the
// command tokens a list context leads to (slist_ctx +1488). Text objects are
// the host's and opaque (struct host_text); windows and parts are host records
// that module code reads and writes at these offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_store.h"

extern "C" {

// A text object: the host's, never read by module code.
struct host_text;

// What 47/56 makes a text object from: 200 bytes, every byte not named here 0.
inline constexpr int32_t host_text_create_size = 200;
struct host_text_create_rec {
  uint8_t reserved0[16];
  int32_t size;   // host_text_create_size
  uint8_t reserved20[24];
  int32_t seed;   // the int16 of the seed record, widened
  uint8_t reserved48[4];
  int32_t flags;  // the caller's mode bits; the host keeps them
  uint8_t reserved56[200 - 56];
};
static_assert(offsetof(host_text_create_rec, size) == 16);
static_assert(offsetof(host_text_create_rec, seed) == 44);
static_assert(offsetof(host_text_create_rec, flags) == 52);
static_assert(sizeof(host_text_create_rec) == 200);

// The record 30/253 answers (and the one a call context holds at +1472):
// its int16 at +64 seeds a text object.
struct host_text_seed_rec {
  uint8_t reserved0[64];
  int16_t seed;
  uint8_t reserved66[6];
};
static_assert(offsetof(host_text_seed_rec, seed) == 64);
static_assert(sizeof(host_text_seed_rec) == 72);

// The part record of an editor window (63/8).
struct host_win_part {
  uint8_t reserved0[108];
  int32_t flags;
};
static_assert(offsetof(host_win_part, flags) == 108);
static_assert(sizeof(host_win_part) == 112);

// An editor window (32/73). The host fills the title pointer, the part
// pointer (63/8) and the size; the caller sets the flags and the names.
inline constexpr int32_t host_win_title_size = 200;
struct host_win_rec {
  uint8_t reserved0[56];
  int32_t flags;
  uint8_t reserved60[4];
  char* title;               // the window's title text, host_win_title_size bytes
  uint8_t reserved72[144 - 72];
  uint8_t op71_area[64];     // handed to 32/71
  host_win_part* part;       // null until 63/8
  name32 class_catalog;
  name32 class_entry;
  char name[8];
  char class_type[8];
  uint8_t reserved300[352 - 300];
  char frame_library[8];
  name32 frame_catalog;
  name32 frame_entry;
  uint8_t reserved428[444 - 428];
  int32_t rows;              // the screen's at creation, the window's after 32/61
  int32_t columns;
  uint8_t reserved452[4];
};
static_assert(offsetof(host_win_rec, flags) == 56);
static_assert(offsetof(host_win_rec, title) == 64);
static_assert(offsetof(host_win_rec, op71_area) == 144);
static_assert(offsetof(host_win_rec, part) == 208);
static_assert(offsetof(host_win_rec, class_catalog) == 216);
static_assert(offsetof(host_win_rec, class_entry) == 250);
static_assert(offsetof(host_win_rec, name) == 284);
static_assert(offsetof(host_win_rec, class_type) == 292);
static_assert(offsetof(host_win_rec, frame_library) == 352);
static_assert(offsetof(host_win_rec, frame_catalog) == 360);
static_assert(offsetof(host_win_rec, frame_entry) == 394);
static_assert(offsetof(host_win_rec, rows) == 444);
static_assert(offsetof(host_win_rec, columns) == 448);
static_assert(sizeof(host_win_rec) == 456);

// A token of the current command: the command word (its length and text) or
// its argument (its kind and text).
inline constexpr int16_t host_cmd_token_none = 0;
inline constexpr int16_t host_cmd_token_text = 22;
struct host_cmd_token {
  uint8_t reserved0[16];
  int16_t kind;        // argument: host_cmd_token_text, or none
  uint8_t reserved18[42 - 18];
  int16_t length;      // command word: its length
  uint8_t reserved44[4];
  const char* text;    // never null; NUL-terminated
};
static_assert(offsetof(host_cmd_token, kind) == 16);
static_assert(offsetof(host_cmd_token, length) == 42);
static_assert(offsetof(host_cmd_token, text) == 48);
static_assert(sizeof(host_cmd_token) == 56);

// What slist_ctx +1488 points to: each word leads, through one more pointer,
// to a token.
struct host_cmd_tokens {
  host_cmd_token** word;
  host_cmd_token** argument;
};
static_assert(offsetof(host_cmd_tokens, word) == 0);
static_assert(offsetof(host_cmd_tokens, argument) == 8);
static_assert(sizeof(host_cmd_tokens) == 16);

// The file dialog's answer (8/118): the chosen path and its length.
inline constexpr int32_t host_file_path_size = 264;
struct host_file_choice {
  char path[host_file_path_size];  // not NUL-terminated when it fills the field
  int32_t length;
};
static_assert(offsetof(host_file_choice, path) == 0);
static_assert(offsetof(host_file_choice, length) == 264);
static_assert(sizeof(host_file_choice) == 268);

// The file dialog's filters, offered in order ("*.qel", "*.txt", "*").
struct host_file_filter {
  int32_t length;
  const char* text;
};
static_assert(offsetof(host_file_filter, length) == 0);
static_assert(offsetof(host_file_filter, text) == 8);
static_assert(sizeof(host_file_filter) == 16);

struct host_file_filters {
  int32_t count;
  const host_file_filter* entries;
};
static_assert(offsetof(host_file_filters, count) == 0);
static_assert(offsetof(host_file_filters, entries) == 8);
static_assert(sizeof(host_file_filters) == 16);

}  // extern "C"
