// Host-list utilities: numbers to and from arrays, filtered copies, renames by
// name pairs, the double-array trie look-up and the XML extension loader.
#include "src/runtime/slist_utils.h"

#include <limits>
#include <string>

#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/module_entry.h"

namespace {

// Edits host lists through the host's list services, looks keys up in a read-only trie and loads a
// module. The array functions check their arguments, then leave the walk over positions to one
// template that stops at the first refusal. Filtering works on a copy and leaves the source's
// items alone, while renaming changes the target in place, one pair after another, by way of the
// two helpers for reading a pair and replacing an item. The trie look-up and the loader share no
// state with the list code.
constexpr char old_name[] = "OLD";
constexpr char new_name[] = "NEW";
constexpr int32_t pair_name_length = 3;

using qel::runtime::host_missing;

// 1-based position first + i, when it is one.
bool position_of(int32_t first, int32_t i, int32_t* position) {
  // The sum is taken in 64 bits because first + i can pass the 32-bit range: 2147483647 + 1 is
  // refused here instead of overflowing. Positions below 1 are not caught and go on to the host.
  const int64_t p = static_cast<int64_t>(first) + i;
  if (p > std::numeric_limits<int32_t>::max()) return false;
  *position = static_cast<int32_t>(p);
  return true;
}

// Applies `step` to each position first .. first + count - 1; -1 at the first
// failure.
template <class Step>
int32_t for_positions(int32_t first, int32_t count, Step step) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t position;
    // The order matters: the step runs only once position has been set, so the uninitialized
    // variable is never read.
    if (!position_of(first, i, &position) || step(position, i) != 0) return -1;
  }
  return 0;
}

// A character item of the list as an owned text; false when it is missing or
// empty.
bool pair_text(SLIST* pair, const char* name, std::string* out) {
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(pair, name, pair_name_length, 1, 1, &text, &length, nullptr, 0) != 0 ||
      text == nullptr || length <= 0)
    return false;
  out->assign(text, static_cast<std::size_t>(length));
  return true;
}

// Gives the item at the position the new name: an item of the same kind and
// value named so goes in its place and the old item is deleted. False, with
// the list as it was, when the kind cannot be made again or the host refuses.
bool rename_at(SLIST* target, int32_t position, const std::string& name) {
  // The item is read in place, so its kind and value must be taken before the insertion changes
  // the list.
  const slist_item* item = host_slist_item_at(target, position);
  if (item == nullptr) return false;
  const char* to = name.data();
  const auto to_length = static_cast<int32_t>(name.size());
  int32_t status;
  switch (item->kind) {
    case slist_kind_num:
      status = host_slist_insert_num(target, item->value.num, position, to, to_length);
      break;
    case slist_kind_int:
      status = host_slist_insert_int(target, item->value.whole, position, to, to_length);
      break;
    case slist_kind_short:
      status = host_slist_insert_short(target, item->value.half, position, to, to_length);
      break;
    case slist_kind_list:
      status = host_slist_insert_list(target, item->value.list_id, position, to, to_length);
      break;
    case slist_kind_char: {
      const char* text = nullptr;
      int16_t length = 0;
      if (host_slist_item_char(item, &text, &length) != 0) return false;
      // The text points into the list about to be changed, so the insertion works from an owned
      // copy. A null text is still passed on as null, not as an empty text.
      const std::string value = text != nullptr && length > 0
                                    ? std::string(text, static_cast<std::size_t>(length))
                                    : std::string();
      status = host_slist_insert_char(target, text != nullptr ? value.c_str() : nullptr,
                                      static_cast<int32_t>(value.size()), position, to,
                                      to_length);
      break;
    }
    default:
      return false;
  }
  if (status != 0) return false;
  // The insertion pushed the old item one place back: renaming item 3 puts the new one at 3 and
  // the old one at 4, so 4 is deleted. If that is refused, the new item is taken out again.
  if (host_slist_delete_item(target, position + 1) != 0) {
    host_slist_delete_item(target, position);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t slist_get_numbers(SLIST* list, int32_t n, double* values) {
  if (values == nullptr || n < 1) return 0;
  const double missing = host_missing();
  // Filling comes before the list is looked at, so a null or empty list still leaves n missing
  // values rather than stale ones.
  for (int32_t i = 0; i < n; ++i) values[i] = missing;
  if (list == nullptr || list->first == nullptr || list->count <= 0) return 0;
  list->current = list->first;
  list->current_index = 0;
  int32_t stored = 0;
  for (;;) {
    const slist_item* item = list->current;
    switch (item->kind) {
      case slist_kind_num:
        values[stored++] = item->value.num;
        break;
      case slist_kind_stored:
      case slist_kind_int:
      case slist_kind_short:
      case slist_kind_byte:
        values[stored++] = host_slist_item_num(item, 0);
        break;
      default:
        break;
    }
    // Tested before the cursor moves, so it stays on the last item visited. With n = 2 and kinds
    // N, C, N, N the walk stops on the third item, at index 2.
    if (stored == n || item->next == nullptr || list->current_index >= list->count - 1) break;
    list->current = item->next;
    ++list->current_index;
  }
  return stored;
}

int32_t slist_set_numbers(SLIST* list, int32_t first, const double* values, int32_t count) {
  if (count <= 0) return 0;
  if (values == nullptr) return -1;
  return for_positions(first, count, [&](int32_t position, int32_t i) {
    return host_slist_set_num_at(list, position, values[i], 1);
  });
}

int32_t slist_set_ints(SLIST* list, int32_t first, const int32_t* values, int32_t count) {
  if (count <= 0) return 0;
  if (values == nullptr) return -1;
  return for_positions(first, count, [&](int32_t position, int32_t i) {
    return host_slist_set_int_at(list, position, values[i], 1);
  });
}

int32_t slist_get_ints(SLIST* list, int32_t first, int32_t* values, int32_t count) {
  if (count <= 0) return 0;
  if (values == nullptr) return -1;
  return for_positions(first, count, [&](int32_t position, int32_t i) {
    return host_slist_get_int_at(list, position, &values[i]);
  });
}

int32_t slist_without(slist_ctx* ctx, SLIST* list, SLIST* filter, SLIST** result) {
  SLIST* discard = nullptr;
  SLIST** out = result != nullptr ? result : &discard;
  *out = nullptr;
  const int32_t n = list != nullptr ? list->count : 0;
  const int32_t f = filter != nullptr ? filter->count : 0;
  if (n <= 0) return 0;

  const int32_t id = host_slist_copy(list, slist_with_sublists, nullptr, ctx);
  if (id == 0) return -1;
  SLIST* copy = host_slist_from_id(id, ctx);
  if (copy == nullptr) {
    // No pointer to the copy was obtained, so it can only be deleted through its id.
    host_slist_delete_id(id, slist_with_sublists, ctx);
    return -1;
  }
  if (f > 0) {
    // Walking backwards keeps the positions still to be visited valid: deleting item 4 of 5 moves
    // the old item 5 to 4, and the next one looked at is 3.
    for (int32_t position = copy->count; position >= 1; --position) {
      slist_text value{nullptr, 0};
      if (host_slist_get_char_at(copy, position, &value) != 0) continue;  // not a text item
      const int32_t length = value.length > 0 ? value.length : 0;
      if (host_slist_find_char(filter, value.text, length, 1, 0, 1, 1) == 0) continue;
      // One refused deletion gives up the whole copy; *out is still null then, so the caller never
      // sees a half-filtered list.
      if (host_slist_delete_item(copy, position) != 0) {
        host_slist_delete_id(id, slist_with_sublists, ctx);
        return -1;
      }
    }
  }
  if (copy->count > 0) {
    *out = copy;
    return copy->count;
  }
  host_slist_delete_id(id, slist_with_sublists, ctx);
  return 0;
}

int32_t slist_match_renames(slist_ctx* ctx, SLIST* pairs, SLIST* target) {
  if (pairs == nullptr || target == nullptr || pairs->count <= 0 || target->count <= 0) return 0;
  int32_t renamed = 0;
  const int32_t pair_count = pairs->count;
  // Pairs apply in order to the already changed target: A to B followed by B to C turns an A into
  // C and counts it twice.
  for (int32_t i = 1; i <= pair_count; ++i) {
    int32_t id = 0;
    if (host_slist_get_list_at(pairs, i, &id) != 0) continue;
    SLIST* pair = host_slist_from_id(id, ctx);
    if (pair == nullptr) continue;
    // Owned copies: renaming may delete the items these texts came from.
    std::string from;
    std::string to;
    if (!pair_text(pair, old_name, &from) || !pair_text(pair, new_name, &to)) continue;
    if (from.size() == to.size() &&
        host_rtl_memicmp(from.data(), to.data(), static_cast<int64_t>(from.size())) == 0)
      continue;
    const auto from_length = static_cast<int32_t>(from.size());
    for (int32_t start = 1; start <= target->count;) {
      const int32_t found = host_slist_find(target, from.data(), from_length, 1, start);
      // An answer before start would send the search back over items already handled, so it ends
      // the loop for this pair.
      if (found < start || found > target->count) break;  // none, or an answer out of range
      if (rename_at(target, found, to)) ++renamed;
      // Moves on even when the rename failed, or when the new name would be found again; matches
      // at 2 and 5 give starts 1, 3 and 6.
      start = found + 1;
    }
  }
  return renamed;
}

uint32_t trie_lookup(const uint8_t* key, int32_t key_length, const trie_index* trie) {
  if (trie == nullptr || trie->cells == nullptr || trie->max_index < 1 || key_length < 0 ||
      (key == nullptr && key_length > 0))
    return 0;
  const trie_cell* cells = trie->cells;
  const int64_t max_index = trie->max_index;

  // The rest of the key against the tail at the offset: equal, and the tail
  // ends with the terminator right after it.
  auto tail_matches = [&](int64_t offset, int32_t from) {
    if (trie->tails == nullptr) return false;
    const uint8_t* tail = trie->tails + offset;
    int32_t j = 0;
    // The terminator is tested first, so a key longer than the tail stops at the tail's end
    // instead of reading past it.
    for (int32_t i = from; i < key_length; ++i, ++j)
      if (tail[j] == trie_terminator || tail[j] != key[i]) return false;
    return tail[j] == trie_terminator;
  };
  // The cell reached from s by the byte, or -1.
  auto step = [&](int64_t s, int64_t base, uint8_t byte) -> int64_t {
    const int64_t t = base + byte;
    // Cells of different parents are interleaved in one array; only a check equal to s shows that
    // this cell is a child of s.
    if (t > max_index || cells[t].check != s) return -1;
    return t;
  };

  int64_t s = 1;
  uint32_t v = 0;
  for (int32_t i = 0; i < key_length; ++i) {
    const int64_t base = cells[s].base;
    // Byte i has not been consumed yet, so the tail starts with it. For "ab" (97, 98) and a root
    // base of 10, cell 107 must have check 1; if its base is -5, the tail at offset 5 must be 98,
    // 4, and the result is the value of cell 107.
    if (base < 0) return tail_matches(-base, i) ? v : 0;
    const int64_t t = step(s, base, key[i]);
    if (t < 0) return 0;
    v = cells[t].value;
    s = t;
  }
  const int64_t base = cells[s].base;
  if (base < 0) return tail_matches(-base, key_length) ? v : 0;
  // The key ended at a cell that still branches, so it is stored only if a transition by the
  // terminator exists; otherwise it is merely a prefix of other keys.
  const int64_t t = step(s, base, trie_terminator);
  return t >= 0 ? cells[t].value : 0;
}

int32_t xmlext_load(void* argument, void** module, int64_t* result) {
  if (module != nullptr) *module = nullptr;
  if (result != nullptr) *result = 0;
  void* loaded = nullptr;
  xmlext_entry_fn entry = nullptr;
  int32_t status = host_kernel_module_load(&loaded, xmlext_module_name, 0x4000, 1, 0, argument);
  if (status == 0) {
    status = host_kernel_module_entry(loaded, &entry);
    if (status == 0) {
      // Preset for a look-up that succeeds but yields a null entry; the entry's own answer
      // replaces it.
      status = xmlext_no_entry;
      if (entry != nullptr) {
        int64_t ignored = 0;
        status = entry(result != nullptr ? result : &ignored);
        if (status == 0 && module != nullptr) {
          *module = loaded;
          // Ownership has passed to the caller; clearing both variables makes the clean-up below
          // skip them.
          loaded = nullptr;
          entry = nullptr;
        }
      }
    }
  }
  const int32_t mode = host_kernel_mode_set(1);
  // The entry is released before its module is unloaded, and neither call changes the status
  // returned.
  if (entry != nullptr) host_rtl_entry_release(reinterpret_cast<void*>(entry));
  if (loaded != nullptr) host_kernel_module_unload(loaded, 0);
  host_kernel_mode_set(mode);
  return status;
}

}  // extern "C"
