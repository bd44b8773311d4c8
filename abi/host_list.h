// Host lists (SLIST, host vector 232) as module code reads them directly: the
// list head with its item chain and iteration cursor, the item with its kind
// letter, name record and value, and the list context through which list ids
// are resolved. The host owns every one of these records; modules read them
// and move a list's cursor, and change everything else through the services.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Kind letters of an item.
enum slist_kind : char {
  slist_kind_num = 'N',         // double held in the item
  slist_kind_stored = '#',      // number held by the host; read with host_slist_item_num
  slist_kind_int = 'I',         // 32-bit signed integer
  slist_kind_short = 'S',       // 16-bit signed integer
  slist_kind_byte = 'B',        // unsigned byte
  slist_kind_char = 'C',        // character values: read with host_slist_item_char
  slist_kind_char_p = 'P',
  slist_kind_char_dollar = '$',
  slist_kind_char_t = 'T',
  slist_kind_list = 'L',        // 32-bit list id of a sublist
  slist_kind_object = 'O',      // 32-bit list id of an object's list
};

// An item's name: a NUL-terminated text and its length without the NUL.
struct slist_name {
  const char* text;
  int32_t length;
  int32_t reserved;
};
static_assert(offsetof(slist_name, text) == 0);
static_assert(offsetof(slist_name, length) == 8);
static_assert(sizeof(slist_name) == 16);

// A character value: the text (NUL-terminated, null for a value without text)
// and its 16-bit length. Also the out record of host_slist_get_char_at.
struct slist_text {
  const char* text;
  int16_t length;
};
static_assert(offsetof(slist_text, text) == 0);
static_assert(offsetof(slist_text, length) == 8);
static_assert(sizeof(slist_text) == 16);

// The value held in an item, by kind.
union slist_value {
  double num;            // N
  const double* stored;  // #: the host's cell
  int32_t whole;         // I
  int16_t half;          // S
  uint8_t byte;          // B
  slist_text text;       // C P $ T
  int32_t list_id;       // L O
};
static_assert(sizeof(slist_value) == 16);

struct slist_item {
  slist_item* next;         // null after the last item
  char kind;                // one of slist_kind
  uint8_t reserved[7];
  const slist_name* name;   // null for an unnamed item
  slist_value value;
};
static_assert(offsetof(slist_item, next) == 0);
static_assert(offsetof(slist_item, kind) == 8);
static_assert(offsetof(slist_item, name) == 16);
static_assert(offsetof(slist_item, value) == 24);
static_assert(sizeof(slist_item) == 40);

// List head. The cursor (current item and its 0-based index) belongs to the
// reader: the host never moves it, except that it keeps it off removed items
// and keeps the index in step when items are inserted or removed before it.
struct SLIST {
  slist_item* first;          // null for an empty list
  int32_t count;
  int32_t id;                 // the list's own id, never 0 and never reused
  slist_item* current;
  int32_t current_index;
  int32_t size_hint;          // as given at creation (84, 76, 71); not used
};
static_assert(offsetof(SLIST, first) == 0);
static_assert(offsetof(SLIST, count) == 8);
static_assert(offsetof(SLIST, id) == 12);
static_assert(offsetof(SLIST, current) == 16);
static_assert(offsetof(SLIST, current_index) == 24);
static_assert(offsetof(SLIST, size_hint) == 28);
static_assert(sizeof(SLIST) == 32);

// The longest item name and text value a host list holds, in bytes.
inline constexpr int32_t slist_max_text = 32767;

// Predefined item names held in a context's name cache, by number.
inline constexpr int32_t slist_name_cache_size = 128;

// The calling application's list context. The host reads the list-space word
// (null: the host's own space) and its name cache; the other fields belong to
// the application and keep the positions it reads them at.
struct slist_ctx {
  void* space;                  // list space the context resolves ids in
  char name[8];                 // blank-padded application name
  uint8_t reserved0[8];
  int32_t flags;                // 0x800: a catalog was opened read-only
  uint8_t reserved1[328 - 28];
  char message[200];            // message line
  uint8_t reserved2[1088 - 528];
  void* app_record;
  uint8_t reserved3[1336 - 1096];
  struct wm_dispatch* dispatch; // dispatch record of the calling application (abi/host_window.h)
  uint8_t reserved4[1472 - 1344];
  struct host_text_seed_rec* call_seed;  // the calling display's seed record, or null (abi/host_editor.h)
  uint8_t reserved4b[1488 - 1480];
  struct host_cmd_tokens* tokens;  // the current command's word and argument (abi/host_editor.h)
  uint8_t reserved5[1520 - 1496];
  const char** name_cache;      // predefined item names by number, or null
};
static_assert(offsetof(slist_ctx, space) == 0);
static_assert(offsetof(slist_ctx, name) == 8);
static_assert(offsetof(slist_ctx, flags) == 24);
static_assert(offsetof(slist_ctx, message) == 328);
static_assert(offsetof(slist_ctx, app_record) == 1088);
static_assert(offsetof(slist_ctx, dispatch) == 1336);
static_assert(offsetof(slist_ctx, call_seed) == 1472);
static_assert(offsetof(slist_ctx, tokens) == 1488);
static_assert(offsetof(slist_ctx, name_cache) == 1520);
static_assert(sizeof(slist_ctx) == 1528);

// Results of the list services other than ids, positions and pointers.
enum slist_status : int32_t {
  slist_ok = 0,
  slist_not_found = 1,     // no item of that name, or none at that position
  slist_wrong_kind = 2,    // the item holds another kind of value
  slist_bad_list = 3,      // null or unknown list, item or context
  slist_bad_argument = 4,  // a position, length, flag or value the host refuses
  slist_unknown_id = 5,    // no list has that id
};

// Bits of slist_ctx.flags the host sets.
inline constexpr int32_t slist_ctx_catalog_read_only = 0x800;  // 231/52 opened a catalog for input

// Flags of host_slist_delete, host_slist_delete_id and host_slist_copy.
inline constexpr int32_t slist_with_sublists = 0x01;  // delete: sublists go too; copy: deep
inline constexpr int32_t slist_keep_list = 0x80;      // delete: only the items go

}  // extern "C"
