// Property list and its items.
#include "src/runtime/plist.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "src/runtime/blank_text.h"
#include "src/runtime/host_values.h"
#include "src/runtime/htab.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/parr.h"

namespace {

constexpr uint64_t exponent_mask = 0x7FF0000000000000ull;

// True for infinities as well as every NaN, since both have all exponent bits set; the sign and
// fraction are ignored.
bool is_missing(double value) {
  return (std::bit_cast<uint64_t>(value) & exponent_mask) == exponent_mask;
}

using qel::runtime::host_missing;

void* pool_alloc_zeroed(host_pool* pool, uint64_t size) {
  return pool != nullptr ? pool->alloc(pool, size, host_pool_zero_flag) : nullptr;
}

// Lengths are 16-bit; a longer text is cut to what the field can say.
uint16_t text_length(const char* text) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

counted_str name_of(const char* name) {
  const uint16_t n = text_length(name);
  return counted_str{n, n, name};
}

// Exact, byte for byte, with no blank padding. Length 0 is settled before memcmp so that empty
// names with a null text do not reach it.
bool same_name(const counted_str& a, const counted_str& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.text, b.text, a.length) == 0);
}

// Small lists find names by scanning back from the end; the name index is made
// when a list grows past this many items, so the many small sublists of a
// reply cost no index memory.
constexpr int32_t scan_limit = 8;
// The index is remade with more buckets when its chains would pass this length.
constexpr int32_t chain_limit = 4;

htab* new_index(plist* list, int32_t count) {
  htab_params params{};
  params.pool = list->pool;
  params.hash = &htab_hash_counted;
  params.cmp = &htab_cmp_counted;
  // Asks for one bucket per two items, half the chain limit, so the list can about double before
  // the index is widened: 9 items ask for 4 buckets, and with 4 buckets the next widening comes at
  // 17 items.
  params.buckets = count / (chain_limit / 2);
  params.expected = count;
  return htab_new(&params);
}

// The first index of a list whose items, but for `newest`, were all appended
// at the end, so that the last of a name by position is the last appended;
// empty slots are left out. Null when it cannot be made.
htab* index_from_items(plist* list, const plist_item* newest) {
  const int32_t count = parr_count(list->items);
  htab* index = new_index(list, count);
  for (int32_t i = 0; index != nullptr && i < count; ++i) {
    plist_item* item = parr_get(list->items, i);
    // The new item is already in the array when this runs. index_item enters it last, so that it
    // wins over an older item of the same name, even one at a higher position.
    if (item == nullptr || item == newest) continue;  // empty slot, or entered by the caller
    if (htab_insert(index, &item->name, item) != 0) {
      // A partly filled index would hide names from find_name, which does not scan once an index
      // exists, so it is dropped whole.
      htab_free(index);
      index = nullptr;
    }
  }
  return index;
}

// A wider copy of the index, entry for entry; null when it cannot be made.
htab* widened_index(plist* list) {
  // The entries come from the old index, not from the items: after an insertion in the middle,
  // position no longer tells which item of a name was appended last.
  htab* wider = new_index(list, parr_count(list->items));
  htab_iter* it = wider != nullptr ? htab_iter_new(list->index) : nullptr;
  bool ok = it != nullptr;
  for (void* value = ok ? htab_iter_first(it) : nullptr; ok && value != nullptr;
       value = htab_iter_next(it))
    ok = htab_insert(wider, htab_iter_key(it), value) == 0;
  htab_iter_free(it);
  if (!ok) {
    htab_free(wider);
    return nullptr;
  }
  return wider;
}

// Enters a newly appended item in the index, making the index when the list
// grows past the scan limit or an item goes anywhere but the end, and widening
// it as the list grows. False when the index cannot take the item.
bool index_item(plist* list, plist_item* item) {
  const int32_t count = parr_count(list->items);
  if (list->index == nullptr) {
    // Without an index, find_name scans from the end, so the last item by position must be the
    // last appended. An item placed elsewhere breaks that, so even a list of 3 gets an index then.
    if (count <= scan_limit && item->index == count - 1) return true;
    htab* index = index_from_items(list, item);
    if (index == nullptr) return false;
    if (htab_insert(index, &item->name, item) != 0) {
      htab_free(index);  // the list goes on without one, as before
      return false;
    }
    list->index = index;
    return true;
  }
  // With 4 buckets this is first true at 17 items. A failed widening is not an error: the narrower
  // index is kept and only its chains get longer.
  if (count > chain_limit * list->index->bucket_count) {
    if (htab* wider = widened_index(list)) {
      htab_free(list->index);
      list->index = wider;
    }
  }
  return htab_insert(list->index, &item->name, item) == 0;
}

plist_item* find_name(plist* list, const counted_str& name) {
  // Once made, the index alone decides: a miss in it is not followed by a scan, so each appended
  // item has to be entered.
  if (list->index != nullptr) return static_cast<plist_item*>(htab_find(list->index, &name));
  for (int32_t i = parr_count(list->items) - 1; i >= 0; --i) {
    plist_item* item = parr_get(list->items, i);
    if (item != nullptr && same_name(item->name, name)) return item;  // skips empty slots
  }
  return nullptr;
}

plist_item* add_item(plist* list, const counted_str* name, const void* value, int type) {
  if (list == nullptr) return nullptr;
  // Index -1 sends the item to the end of the list. If the append fails, the item is not freed
  // here and its memory stays with the pool.
  plist_item* item = plist_item_new_cs(list->pool, name, -1, value, type);
  return item != nullptr ? plist_append(list, item) : nullptr;
}

plist_item* add_item(plist* list, const char* name, const void* value, int type) {
  const counted_str n = name_of(name);
  return add_item(list, &n, value, type);
}

}  // namespace

extern "C" {

plist* plist_new(host_pool* pool) {
  auto* list = static_cast<plist*>(pool_alloc_zeroed(pool, sizeof(plist)));
  if (list == nullptr) return nullptr;
  list->pool = pool;
  list->items = parr_new(pool, 1);
  if (list->items == nullptr) {
    pool->free(pool, list);
    return nullptr;
  }
  return list;
}

plist_item* plist_add_num(plist* list, const char* name, double value) {
  // The address of the parameter is enough: plist_item_set_value copies the double into the item
  // before this call returns.
  return add_item(list, name, &value, plist_type_num);
}
plist_item* plist_add_num_cs(plist* list, const counted_str* name, double value) {
  return add_item(list, name, &value, plist_type_num);
}
plist_item* plist_add_str(plist* list, const char* name, const char* text) {
  // The item keeps this pointer itself, so the text must stay valid as long as the item is read.
  return add_item(list, name, text, plist_type_str);
}
plist_item* plist_add_str_cs(plist* list, const counted_str* name, const char* text) {
  return add_item(list, name, text, plist_type_str);
}
plist_item* plist_add_counted(plist* list, const char* name, const counted_str* value) {
  // The counted_str record is copied into the item, but the characters it points to are not.
  return add_item(list, name, value, plist_type_counted);
}
plist_item* plist_add_counted_cs(plist* list, const counted_str* name, const counted_str* value) {
  return add_item(list, name, value, plist_type_counted);
}
plist_item* plist_add_list(plist* list, const char* name, plist* sublist) {
  return sublist != nullptr ? add_item(list, name, sublist, plist_type_list) : nullptr;
}
plist_item* plist_add_list_cs(plist* list, const counted_str* name, plist* sublist) {
  return sublist != nullptr ? add_item(list, name, sublist, plist_type_list) : nullptr;
}

plist_item* plist_append(plist* list, plist_item* item) {
  if (list == nullptr || item == nullptr) return nullptr;
  // Count and position are read before parr_append, which can change both; the undo below needs
  // the old values.
  const int32_t count = parr_count(list->items);
  const int32_t position = item->index;
  if (parr_append(list->items, item) == nullptr) return nullptr;
  // The last item appended under a name is the one a lookup finds.
  if (!index_item(list, item)) {
    // Undo the insertion, with the empty slots an item placed beyond the end
    // added, and give the item back its position.
    parr_remove(list->items, item);
    // With 2 items and position 5, the insertion made the count 6 and the removal 5; this brings
    // it back to 2. The removal also set the item's position to -1, hence the next line.
    parr_set_count(list->items, count);
    item->index = position;
    return nullptr;
  }
  return item;
}

plist_item* plist_remove(plist* list, plist_item* item) {
  if (list == nullptr || item == nullptr) return nullptr;
  // The removed item can differ from the argument when parr_remove matches by value, so the index
  // work below uses `removed`.
  plist_item* removed = parr_remove(list->items, item);
  if (removed == nullptr) return nullptr;
  // The index entry goes only when it named the removed item; then the last
  // remaining item of that name, if any, takes its place.
  if (list->index != nullptr && htab_find(list->index, &removed->name) == removed) {
    htab_remove(list->index, &removed->name);
    for (int32_t i = parr_count(list->items) - 1; i >= 0; --i) {
      plist_item* other = parr_get(list->items, i);
      if (other != nullptr && same_name(other->name, removed->name)) {
        htab_insert(list->index, &other->name, other);
        break;
      }
    }
  }
  return removed;
}

plist_item* plist_item_at(plist* list, int position) {
  if (list == nullptr || position < 0) return nullptr;
  plist_item* item = parr_get(list->items, position);
  // Beyond the end or on an empty slot, the caller gets a new item that is not in the list:
  // changes to it do not reach the list, and each such call takes pool memory.
  return item != nullptr ? item : plist_item_new_empty(list->pool, plist_type_empty);
}

plist_item* plist_find_cs(plist* list, const counted_str* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  plist_item* item = find_name(list, *name);
  return item != nullptr ? item : plist_item_new_empty(list->pool, plist_type_empty);
}

plist_item* plist_find(plist* list, const char* name) {
  const counted_str n = name_of(name);
  return plist_find_cs(list, &n);
}

int plist_count(const plist* list) { return list != nullptr ? parr_count(list->items) : -1; }

host_pool* plist_pool(const plist* list) { return list != nullptr ? list->pool : nullptr; }

// Items, sublists and texts are not freed here; they stay in the pool. The record goes last
// because it holds the other pointers.
void plist_free(plist* list) {
  if (list == nullptr) return;
  parr_free(list->items);
  htab_free(list->index);
  list->pool->free(list->pool, list);
}

plist* plist_copy(plist* source, plist* destination) {
  if (source == nullptr || destination == nullptr) return source;
  const int count = plist_count(source);
  for (int i = 0; i < count; ++i) {
    plist_item* from = parr_get(source->items, i);
    if (from == nullptr) continue;
    plist_item* copy = plist_item_new_empty(destination->pool, from->type);
    if (copy == nullptr) break;
    // This also takes over the source position, replacing the -1, so the append puts the copy at
    // the same place. A source with only slots 0 and 3 filled gives an empty destination slots 1
    // and 2 empty as well; a destination that already has items gets the copies inserted among
    // them.
    plist_item_assign(copy, from);
    if (from->type == plist_type_list && from->value.list != nullptr) {
      // The assignment left the copy pointing at the source's sublist. A new list replaces it
      // before the append, so the two trees do not share it; deeper levels are copied by
      // recursion.
      plist* sub = plist_new(destination->pool);
      if (sub == nullptr) break;
      copy->value.list = plist_copy(from->value.list, sub);
    }
    // On failure the copying stops, and the destination is returned with the items copied so far.
    if (plist_append(destination, copy) == nullptr) break;
  }
  return destination;
}

plist* plist_add_counted_array(counted_str* const* array, int count, plist* list) {
  if (array == nullptr || list == nullptr) return list;
  // Skipped entries leave no gap: an array of a text, a null and a text adds two neighbouring
  // items. They carry no name.
  for (int i = 0; i < count; ++i)
    if (array[i] != nullptr && array[i]->text != nullptr) plist_add_counted(list, nullptr, array[i]);
  return list;
}

counted_str** plist_to_counted_array(plist* list, host_pool* pool) {
  if (list == nullptr || pool == nullptr) return nullptr;
  const int count = plist_count(list);
  auto** array = static_cast<counted_str**>(
      pool_alloc_zeroed(pool, sizeof(counted_str*) * static_cast<uint64_t>(count > 0 ? count : 1)));
  if (array == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    plist_item* item = parr_get(list->items, i);
    if (item != nullptr && item->type == plist_type_counted) {
      // Points into the item, so a change made through the array changes the list, and the entry
      // lasts only as long as the item.
      array[i] = &item->value.counted;
      continue;
    }
    // Other items, and empty slots, get a record of their own, so a returned array has no null
    // entry below the count. Only text items fill theirs; numbers and sublists leave it empty.
    auto* rec = static_cast<counted_str*>(pool_alloc_zeroed(pool, sizeof(counted_str)));
    if (rec == nullptr) return nullptr;
    if (item != nullptr && item->type == plist_type_str) {
      const uint16_t n = text_length(item->value.str);
      *rec = counted_str{n, n, item->value.str};
    }
    array[i] = rec;
  }
  return array;
}

// Items.

plist_item* plist_item_new(host_pool* pool, const char* name, int index, const void* value,
                           int type) {
  const counted_str n = name_of(name);
  return plist_item_new_cs(pool, &n, index, value, type);
}

plist_item* plist_item_new_cs(host_pool* pool, const counted_str* name, int index,
                              const void* value, int type) {
  auto* item = static_cast<plist_item*>(pool_alloc_zeroed(pool, sizeof(plist_item)));
  if (item == nullptr) return nullptr;
  // The type must be in place before plist_item_set_value, which uses it to decide between copying
  // the value and keeping the pointer.
  item->type = type;
  item->index = index;
  plist_item_set_name_cs(item, name);
  plist_item_set_value(item, value);
  return item;
}

plist_item* plist_item_new_empty(host_pool* pool, int type) {
  auto* item = static_cast<plist_item*>(pool_alloc_zeroed(pool, sizeof(plist_item)));
  if (item == nullptr) return nullptr;
  item->type = type;
  item->index = -1;
  return item;
}

void plist_item_set_name(plist_item* item, const char* name) {
  // A null name clears the old one, whereas the counted variant below keeps it. Neither updates a
  // list's name index, so name an item before appending it.
  if (item != nullptr) item->name = name_of(name);
}

void plist_item_set_name_cs(plist_item* item, const counted_str* name) {
  if (item != nullptr && name != nullptr && name->text != nullptr) item->name = *name;
}

void plist_item_set_index(plist_item* item, int index) {
  if (item != nullptr) item->index = index;
}

void plist_item_set_type(plist_item* item, int type) {
  // Only the type changes; the stored value is not converted, so set the type first and the value
  // after it.
  if (item != nullptr) item->type = type;
}

void plist_item_set_value(plist_item* item, const void* value) {
  if (item == nullptr) return;
  switch (item->type) {
    case plist_type_num:
      if (value != nullptr) std::memcpy(&item->value.num, value, sizeof(double));
      break;
    case plist_type_counted:
      if (value != nullptr) std::memcpy(&item->value.counted, value, sizeof(counted_str));
      break;
    default:
      item->value.ptr = const_cast<void*>(value);
      break;
  }
}

void plist_item_assign(plist_item* item, const plist_item* other) {
  if (item == nullptr || other == nullptr) return;
  item->type = other->type;
  item->value = other->value;
  item->name = other->name;
  // The recorded position comes along too, although the item is not moved in any array; plist_copy
  // relies on this.
  item->index = other->index;
}

int plist_item_type(const plist_item* item) { return item != nullptr ? item->type : 0; }

// For numbers and counted texts the result points into the item; otherwise it is the stored
// pointer itself. A caller must know the type before reading through it.
void* plist_item_value(plist_item* item) {
  if (item == nullptr) return nullptr;
  if (item->type == plist_type_num) return &item->value.num;
  if (item->type == plist_type_counted) return &item->value.counted;
  return item->value.ptr;
}

counted_str* plist_item_name(plist_item* item) { return item != nullptr ? &item->name : nullptr; }

int plist_item_index(const plist_item* item) { return item != nullptr ? item->index : -1; }

int32_t* plist_item_index_ref(plist_item* item) { return item != nullptr ? &item->index : nullptr; }

double plist_item_num(const plist_item* item) {
  return item != nullptr && item->type == plist_type_num ? item->value.num : host_missing();
}

counted_str* plist_item_counted(plist_item* item) {
  return item != nullptr && item->type == plist_type_counted ? &item->value.counted : nullptr;
}

void plist_item_set_num(plist_item* item, double value) {
  if (item != nullptr && item->type == plist_type_num) item->value.num = value;
}

void plist_item_set_counted(plist_item* item, const counted_str* value) {
  if (item != nullptr && item->type == plist_type_counted && value != nullptr)
    item->value.counted = *value;
}

void plist_item_set_counted_str(plist_item* item, const char* text) {
  if (item == nullptr || item->type != plist_type_counted) return;
  const uint16_t n = text_length(text);
  // The first field is one more than the length, 4 for "abc", to count the terminator. The item
  // refers to the caller's text.
  item->value.counted = counted_str{static_cast<uint16_t>(n + 1), n, text};
}

int plist_item_is_empty(const plist_item* item) { return plist_item_type(item) == plist_type_empty; }
int plist_item_is_num(const plist_item* item) { return plist_item_type(item) == plist_type_num; }
int plist_item_is_str(const plist_item* item) { return plist_item_type(item) == plist_type_str; }
int plist_item_is_list(const plist_item* item) { return plist_item_type(item) == plist_type_list; }
int plist_item_is_counted(const plist_item* item) {
  return plist_item_type(item) == plist_type_counted;
}
int plist_item_is_pool(const plist_item* item) { return plist_item_type(item) == plist_type_pool; }

// Counted texts.

void counted_str_set(const char* text, counted_str* out) {
  if (out == nullptr) return;
  if (text == nullptr) {
    *out = counted_str{0, 0, nullptr};
    return;
  }
  const uint16_t n = text_length(text);
  *out = counted_str{static_cast<uint16_t>(n + 1), n, text};
}

counted_str* counted_str_dup(const char* text, host_pool* pool) {
  auto* rec = static_cast<counted_str*>(pool_alloc_zeroed(pool, sizeof(counted_str)));
  if (rec == nullptr || text == nullptr) return rec;
  const uint16_t n = text_length(text);
  // No clearing is asked for because all n + 1 bytes are written below. The terminator is set by
  // hand, since a text cut to 65535 characters has none at that place.
  auto* copy = static_cast<char*>(pool->alloc(pool, n + 1u, 0));
  if (copy == nullptr) return rec;  // text null, sizes 0
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  *rec = counted_str{static_cast<uint16_t>(n + 2), n, copy};
  return rec;
}

}  // extern "C"

// Typed getters.
namespace {

// The number of the named item when it can be used: present, a number, not
// missing and strictly inside (low, high).
bool usable_number(plist* list, const char* name, double low, double high, double* out) {
  // A miss comes back as an empty item, which the type test rejects; the null test covers a null
  // list.
  const plist_item* item = plist_find(list, name);
  if (item == nullptr || item->type != plist_type_num) return false;
  const double x = item->value.num;
  // Both bounds are excluded: with (0, 65535) a stored 0 or 65535 gives the fallback, while 0.5
  // passes and becomes 0 in the cast.
  if (is_missing(x) || !(x > low && x < high)) return false;
  *out = x;
  return true;
}

template <class T>
void get_integer(plist* list, const char* name, T* out, T fallback, double low, double high) {
  if (out == nullptr) return;
  // Read only when usable_number has set it. The range check has to come before the cast, because
  // converting a double that T cannot hold is undefined.
  double x;
  *out = usable_number(list, name, low, high, &x) ? static_cast<T>(x) : fallback;
}

const char* text_of(plist* list, const char* name) {
  const plist_item* item = plist_find(list, name);
  return item != nullptr && item->type == plist_type_str ? item->value.str : nullptr;
}

}  // namespace

extern "C" {

void plist_get_uint(plist* list, const char* name, uint32_t* out, uint32_t fallback) {
  get_integer(list, name, out, fallback, 0.0, 4294967295.0);
}
void plist_get_ulong(plist* list, const char* name, uint32_t* out, uint32_t fallback) {
  get_integer(list, name, out, fallback, 0.0, 4294967295.0);
}
void plist_get_int(plist* list, const char* name, int32_t* out, int32_t fallback) {
  get_integer(list, name, out, fallback, -2147483648.0, 2147483647.0);
}
void plist_get_long(plist* list, const char* name, int32_t* out, int32_t fallback) {
  get_integer(list, name, out, fallback, -2147483648.0, 2147483647.0);
}
void plist_get_ushort(plist* list, const char* name, uint16_t* out, uint16_t fallback) {
  get_integer(list, name, out, fallback, 0.0, 65535.0);
}
void plist_get_short(plist* list, const char* name, int16_t* out, int16_t fallback) {
  get_integer(list, name, out, fallback, -32768.0, 32767.0);
}
void plist_get_uchar(plist* list, const char* name, uint8_t* out, uint8_t fallback) {
  // The upper bound of 256 lets 255 through, and 255.9 is truncated to 255.
  get_integer(list, name, out, fallback, 0.0, 256.0);
}

void plist_get_dbl(plist* list, const char* name, double* out, double fallback) {
  if (out == nullptr) return;
  double x;
  *out = usable_number(list, name, -INFINITY, INFINITY, &x) ? x : fallback;
}

void plist_get_bool(plist* list, const char* name, int* out, int fallback) {
  if (out == nullptr) return;
  const plist_item* item = plist_find(list, name);
  // Any other number is true unless it is zero, negative ones included, and no range applies. The
  // fallback is reduced to 0 or 1 as well.
  if (item == nullptr || item->type != plist_type_num || is_missing(item->value.num))
    *out = fallback != 0;
  else
    *out = item->value.num != 0.0;
}

void plist_get_str(plist* list, const char* name, const char** out, const char* fallback) {
  if (out == nullptr) return;
  // An empty text counts as absent, and so does a counted text, since text_of accepts only the
  // plain text type. On success the caller gets the item's own pointer, not a copy.
  const char* text = text_of(list, name);
  *out = text != nullptr && text[0] != '\0' ? text : fallback;
}

void plist_get_char(plist* list, const char* name, char* out, char fallback) {
  if (out == nullptr) return;
  const char* text = text_of(list, name);
  *out = text != nullptr && text[0] != '\0' ? text[0] : fallback;
}

}  // extern "C"
