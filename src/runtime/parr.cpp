// parr: the growable array of plist_item pointers behind property lists and
// the pool manager's resource lists.
#include "src/runtime/parr.h"

#include <cstring>

#include "src/runtime/blank_text.h"

namespace {

// New slots beyond this many are cleared with one block clear.
constexpr int32_t slot_clear_block = 400;

// Grows the slot array to at least `needed` slots: the smallest multiple of the
// current capacity not below the need. The array is untouched on failure.
bool grow(parr* a, int32_t needed) {
  // Also accepts a zero or negative need, so parr_reserve reports success for one without touching
  // the array.
  if (needed <= a->capacity) return true;
  // Kept in 64 bits so that the rounding below cannot overflow; a zero capacity counts as 1 to
  // keep the division valid.
  const int64_t cap = a->capacity > 0 ? a->capacity : 1;
  // Capacity 4 and need 9 give (9 + 3) / 4 * 4 = 12. Adding one item at a time doubles the
  // storage: 1, 2, 4, 8.
  const int64_t capacity = (needed + cap - 1) / cap * cap;
  if (capacity > INT32_MAX) return false;
  void* items =
      a->pool->realloc(a->pool, a->items, sizeof(plist_item*) * static_cast<uint64_t>(capacity),
                       host_pool_zero_flag);
  if (items == nullptr) return false;
  a->items = static_cast<plist_item**>(items);
  // The pool clears the added part already; clearing here keeps the slots
  // beyond the count null whatever the pool does.
  std::memset(a->items + a->capacity, 0,
              sizeof(plist_item*) * static_cast<uint64_t>(capacity - a->capacity));
  a->capacity = static_cast<int32_t>(capacity);
  return true;
}

void renumber(parr* a, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i)
    if (a->items[i] != nullptr) a->items[i]->index = i;
}

bool same_text(const char* a, const char* b) {
  return str_cmp_blank(a, str_len(a), b, str_len(b)) == 0;
}

}  // namespace

extern "C" {

parr* parr_new(host_pool* pool, int32_t capacity) {
  if (pool == nullptr) return nullptr;
  if (capacity < 1) capacity = 1;
  auto* a = static_cast<parr*>(pool->alloc(pool, sizeof(parr), host_pool_zero_flag));
  if (a == nullptr) return nullptr;
  void* items =
      pool->alloc(pool, sizeof(plist_item*) * static_cast<uint64_t>(capacity), host_pool_zero_flag);
  if (items == nullptr) {
    pool->free(pool, a);
    return nullptr;
  }
  a->items = static_cast<plist_item**>(items);
  a->count = 0;
  a->capacity = capacity;
  a->pool = pool;
  return a;
}

int32_t parr_set_count(parr* a, int32_t count) {
  if (a == nullptr || count < 0) return 1;
  if (!grow(a, count)) return 1;
  if (count > a->count) {
    // Every new slot but the last, which the caller fills.
    const int32_t first = a->count;
    // Going from 2 to 6 clears slots 2, 3 and 4 and leaves slot 5 to the caller.
    const int32_t cleared = count - 1 - first;
    if (cleared > slot_clear_block) {
      std::memset(a->items + first, 0, sizeof(plist_item*) * static_cast<uint64_t>(cleared));
    } else {
      for (int32_t i = first; i < count - 1; ++i) a->items[i] = nullptr;
    }
  }
  a->count = count;
  return 0;
}

int32_t parr_reserve(parr* a, int32_t needed) {
  if (a == nullptr) return 1;
  return grow(a, needed) ? 0 : 1;
}

// A null item still takes a slot, but the call then returns null just as on failure; the count
// tells the two apart.
plist_item* parr_insert(parr* a, plist_item* item, int32_t position) {
  if (a == nullptr) return nullptr;
  const int32_t old_count = a->count;
  if (position < 0) position = old_count;
  if (position >= old_count) {
    // INT32_MAX is refused before position + 1 can overflow. With 2 items and position 5 the count
    // becomes 6 and slots 2 to 4 are null.
    if (position == INT32_MAX || parr_set_count(a, position + 1) != 0) return nullptr;
  } else {
    // The count is raised first because growing may move the slot array; the shift then has a free
    // slot at the end.
    if (old_count == INT32_MAX || parr_set_count(a, old_count + 1) != 0) return nullptr;
    std::memmove(a->items + position + 1, a->items + position,
                 sizeof(plist_item*) * static_cast<uint64_t>(old_count - position));
    renumber(a, position + 1, old_count + 1);
  }
  a->items[position] = item;
  if (item != nullptr) item->index = position;
  return item;
}

plist_item* parr_append(parr* a, plist_item* item) {
  return parr_insert(a, item, item != nullptr ? item->index : -1);
}

int32_t parr_search(const parr* a, const plist_item* item) {
  if (a == nullptr || item == nullptr) return -1;
  const bool text = item->type == plist_type_str;
  for (int32_t i = 0; i < a->count; ++i) {
    const plist_item* other = a->items[i];
    if (other == nullptr) continue;
    // Outside the text case the two types need not be equal: value.ptr alone decides.
    if (text) {
      if (other->type == plist_type_str && same_text(other->value.str, item->value.str)) return i;
    } else if (other->type != plist_type_str && other->value.ptr == item->value.ptr) {
      return i;
    }
  }
  return -1;
}

plist_item* parr_find(const parr* a, const plist_item* item) {
  if (a == nullptr || item == nullptr) return nullptr;
  const int32_t at = item->index;
  // The identity test guards against a recorded position that is out of date or belongs to another
  // array. The search then matches by value, so the result can be a different item.
  if (at >= 0 && at < a->count && a->items[at] == item) return a->items[at];
  const int32_t found = parr_search(a, item);
  return found >= 0 ? a->items[found] : nullptr;
}

plist_item* parr_remove(parr* a, plist_item* item) {
  if (a == nullptr || item == nullptr) return nullptr;
  int32_t at = item->index;
  if (at < 0 || at >= a->count || a->items[at] != item) at = parr_search(a, item);
  if (at < 0) return nullptr;
  // Taken from the slot, not from the argument, since the search may have found a different,
  // matching item.
  plist_item* removed = a->items[at];
  const int32_t last = a->count - 1;
  std::memmove(a->items + at, a->items + at + 1,
               sizeof(plist_item*) * static_cast<uint64_t>(last - at));
  a->items[last] = nullptr;
  a->count = last;
  // Items after the gap moved down by one: removing position 1 of 4 renumbers slots 1 and 2.
  renumber(a, at, last);
  removed->index = -1;
  return removed;
}

plist_item* parr_get(const parr* a, int32_t position) {
  if (a == nullptr || position < 0 || position >= a->count) return nullptr;
  return a->items[position];
}

int32_t parr_count(const parr* a) { return a != nullptr ? a->count : 0; }

// The items themselves are left alone. The pool pointer is read first because the record that
// holds it is freed too.
void parr_free(parr* a) {
  if (a == nullptr) return;
  host_pool* pool = a->pool;
  pool->free(pool, a->items);
  pool->free(pool, a);
}

}  // extern "C"
