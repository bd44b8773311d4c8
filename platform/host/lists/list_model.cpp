// The host lists' model: contexts, lists, items, look-ups by name and the
// name index (list_model.h).
#include "platform/host/lists/list_model.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "platform/host/host.h"
#include "platform/host/lists/list_internal.h"

namespace qel::platform {

using namespace list_internal;

std::size_t HostLists::NameIndex::Items::before(std::size_t index) const {
  if (first_ == nullptr || first_->index >= index) return 0;
  const auto live = rest_.begin() + static_cast<std::ptrdiff_t>(gone_);
  return 1 + static_cast<std::size_t>(
                 std::lower_bound(live, rest_.end(), index,
                                  [](const ItemRec* a, std::size_t i) { return a->index < i; }) -
                 live);
}

void HostLists::NameIndex::Items::push_back(ItemRec* item) {
  if (first_ == nullptr)
    first_ = item;
  else
    rest_.push_back(item);
}

void HostLists::NameIndex::Items::insert(ItemRec* item) {
  const std::size_t k = before(item->index);
  if (k == 0 && first_ != nullptr) {
    if (gone_ > 0)
      rest_[--gone_] = first_;
    else
      rest_.insert(rest_.begin(), first_);
    first_ = item;
  } else if (k == 0) {
    first_ = item;
  } else {
    rest_.insert(rest_.begin() + static_cast<std::ptrdiff_t>(gone_ + k - 1), item);
  }
}

void HostLists::NameIndex::Items::erase(const ItemRec* item) {
  if (item == first_) {
    first_ = gone_ < rest_.size() ? rest_[gone_++] : nullptr;
    drop_gone();
    return;
  }
  const std::size_t k = before(item->index);
  const std::size_t at = gone_ + k - 1;  // where the item is in rest_
  if (k == 0 || at >= rest_.size() || rest_[at] != item) return;
  const auto begin = rest_.begin();
  if (k - 1 < rest_.size() - at - 1) {
    // Fewer before it: those move up one slot.
    std::move_backward(begin + static_cast<std::ptrdiff_t>(gone_),
                       begin + static_cast<std::ptrdiff_t>(at),
                       begin + static_cast<std::ptrdiff_t>(at + 1));
    ++gone_;
    drop_gone();
  } else {
    rest_.erase(begin + static_cast<std::ptrdiff_t>(at));
  }
}

// Reclaims the slots of items erased from the front once they are the
// majority (each reclaimed slot paid for by the erasure that freed it).
void HostLists::NameIndex::Items::drop_gone() {
  if (gone_ == rest_.size()) {
    rest_.clear();
    gone_ = 0;
  } else if (gone_ > rest_.size() - gone_) {
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(gone_));
    gone_ = 0;
  }
}

namespace {

// The 0-based index of an existing item: 1..count, or -1 for the last one.
bool item_index(int32_t count, int32_t position, std::size_t& index) {
  if (position == -1 && count > 0) {
    index = static_cast<std::size_t>(count - 1);
    return true;
  }
  if (position >= 1 && position <= count) {
    index = static_cast<std::size_t>(position - 1);
    return true;
  }
  return false;
}

// Predefined item names of the list service, by number.
struct PredefinedName {
  int32_t number;
  const char* text;
};
constexpr PredefinedName predefined_names[] = {
    {3, "ENTRY"},
    {121, "TYPE"},
};

}  // namespace

HostLists::HostLists(Host& host) : host_(host) {}
HostLists::~HostLists() = default;

// --- Contexts ---------------------------------------------------------------

slist_ctx* HostLists::new_context(const char* name) {
  std::lock_guard lock(mutex_);
  auto ctx = std::make_unique<slist_ctx>();
  std::memset(ctx.get(), 0, sizeof(slist_ctx));
  ctx->space = this;
  std::memset(ctx->name, ' ', sizeof ctx->name);
  if (name != nullptr) std::memcpy(ctx->name, name, strnlen(name, sizeof ctx->name));
  auto cache = std::make_unique<const char*[]>(slist_name_cache_size);
  for (int32_t i = 0; i < slist_name_cache_size; ++i) cache[i] = nullptr;
  ctx->name_cache = cache.get();
  caches_.push_back(std::move(cache));
  contexts_.push_back(std::move(ctx));
  return contexts_.back().get();
}

bool HostLists::accepts(const slist_ctx* ctx) const {
  return ctx == nullptr || ctx->space == nullptr || ctx->space == this;
}

const char* HostLists::name_text(slist_ctx* ctx, int32_t number) {
  std::lock_guard lock(mutex_);
  const char* text = nullptr;
  for (const PredefinedName& p : predefined_names)
    if (p.number == number) text = p.text;
  if (text == nullptr || ctx == nullptr) return text;
  // Only a cache this host made is written to; a caller's own cache is the
  // caller's to fill.
  for (const auto& own : contexts_)
    if (own.get() == ctx && ctx->name_cache != nullptr && number >= 0 &&
        number < slist_name_cache_size) {
      for (const auto& cache : caches_)
        if (cache.get() == ctx->name_cache) ctx->name_cache[number] = text;
    }
  return text;
}

// --- Lists ------------------------------------------------------------------

HostLists::ListRec* HostLists::list_of(const void* list) const {
  if (list == nullptr) return nullptr;
  auto it = heads_.find(static_cast<const SLIST*>(list));
  return it == heads_.end() ? nullptr : it->second;
}

HostLists::ItemRec* HostLists::item_of(const slist_item* item) const {
  if (item == nullptr) return nullptr;
  auto it = items_.find(item);
  return it == items_.end() ? nullptr : it->second;
}

HostLists::ListRec* HostLists::make_list(int32_t size_hint) {
  if (last_id_ == std::numeric_limits<int32_t>::max()) return nullptr;
  auto rec = std::make_unique<ListRec>();
  ListRec* raw = rec.get();
  raw->head.id = last_id_ + 1;
  raw->head.size_hint = size_hint;
  heads_.emplace(&raw->head, raw);
  try {
    lists_.emplace(raw->head.id, std::move(rec));
  } catch (...) {
    heads_.erase(&raw->head);
    throw;
  }
  ++last_id_;
  return raw;
}

SLIST* HostLists::create(const slist_ctx* ctx, int32_t size_hint) {
  std::lock_guard lock(mutex_);
  if (!accepts(ctx)) return nullptr;
  ListRec* rec = make_list(size_hint);
  return rec != nullptr ? &rec->head : nullptr;
}

SLIST* HostLists::from_id(int32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = lists_.find(id);
  return it == lists_.end() ? nullptr : &it->second->head;
}

bool HostLists::owns(const void* list) const {
  std::lock_guard lock(mutex_);
  return list_of(list) != nullptr;
}

bool HostLists::owns_item(const slist_item* item) const {
  std::lock_guard lock(mutex_);
  return item_of(item) != nullptr;
}

std::size_t HostLists::list_count() const {
  std::lock_guard lock(mutex_);
  return lists_.size();
}

void HostLists::empty_list(ListRec& list) {
  for (const auto& item : list.items) items_.erase(&item->item);
  list.names.reset();
  list.items.clear();
  list.head.first = nullptr;
  list.head.count = 0;
  list.head.current = nullptr;
  list.head.current_index = 0;
}

void HostLists::drop_list(ListRec* list) {
  empty_list(*list);
  heads_.erase(&list->head);
  lists_.erase(list->head.id);  // destroys the record
}

// Ids of the lists reachable from root through L and O items, each once, root
// itself left out.
std::vector<int32_t> HostLists::reachable(ListRec& root) const {
  std::vector<int32_t> found;
  std::unordered_set<int32_t> seen{root.head.id};
  std::vector<const ListRec*> work{&root};
  while (!work.empty()) {
    const ListRec* list = work.back();
    work.pop_back();
    for (const auto& item : list->items) {
      if (!is_list_kind(item->item.kind)) continue;
      const int32_t id = item->item.value.list_id;
      if (!seen.insert(id).second) continue;
      auto it = lists_.find(id);
      if (it == lists_.end()) continue;
      found.push_back(id);
      work.push_back(it->second.get());
    }
  }
  return found;
}

int32_t HostLists::delete_list(void* list, int32_t flags) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::vector<int32_t> sublists;
  if (flags & slist_with_sublists) sublists = reachable(*rec);
  if (flags & slist_keep_list)
    empty_list(*rec);
  else
    drop_list(rec);
  for (int32_t id : sublists) {
    auto it = lists_.find(id);
    if (it != lists_.end()) drop_list(it->second.get());
  }
  return slist_ok;
}

int32_t HostLists::delete_id(int32_t id, int32_t flags) {
  std::lock_guard lock(mutex_);
  auto it = lists_.find(id);
  if (it == lists_.end()) return slist_unknown_id;
  return delete_list(&it->second->head, flags);
}

SlistValue HostLists::value_of(const ItemRec& rec) const {
  SlistValue v;
  const slist_item& item = rec.item;
  switch (item.kind) {
    case 'N': v.num = item.value.num; break;
    case '#': v.num = rec.stored; break;
    case 'I': v.whole = item.value.whole; break;
    case 'S': v.whole = item.value.half; break;
    case 'B': v.whole = item.value.byte; break;
    case 'L':
    case 'O': v.whole = item.value.list_id; break;
    default:
      v.text = item.value.text.text;
      v.text_length = item.value.text.text != nullptr ? item.value.text.length : 0;
  }
  return v;
}

int32_t HostLists::copy(void* source, int32_t flags, void* target, const slist_ctx* ctx) {
  std::lock_guard lock(mutex_);
  if (!accepts(ctx)) return 0;
  ListRec* from = list_of(source);
  if (from == nullptr) return 0;
  ListRec* to = nullptr;
  if (target != nullptr) {
    to = list_of(target);
    if (to == nullptr) return 0;
  } else {
    to = make_list(from->head.size_hint);
    if (to == nullptr) return 0;
  }
  const bool deep = (flags & slist_with_sublists) != 0;
  std::unordered_map<int32_t, int32_t> copied{{from->head.id, to->head.id}};
  std::vector<std::pair<ListRec*, ListRec*>> work{{from, to}};
  for (std::size_t w = 0; w < work.size(); ++w) {
    auto [src, dst] = work[w];
    // The items as they are now: a list copied into itself grows meanwhile.
    std::vector<const ItemRec*> snapshot;
    snapshot.reserve(src->items.size());
    for (const auto& item : src->items) snapshot.push_back(item.get());
    for (const ItemRec* item : snapshot) {
      SlistValue v = value_of(*item);
      const char kind = item->item.kind;
      if (deep && is_list_kind(kind)) {
        auto done = copied.find(item->item.value.list_id);
        if (done != copied.end()) {
          v.whole = done->second;
        } else if (auto it = lists_.find(item->item.value.list_id); it != lists_.end()) {
          ListRec* sub = make_list(it->second->head.size_hint);
          if (sub == nullptr) return 0;
          copied.emplace(it->first, sub->head.id);
          work.emplace_back(it->second.get(), sub);
          v.whole = sub->head.id;
        }
      }
      const char* name = item->item.name != nullptr ? item->name.data() : nullptr;
      if (insert_rec(*dst, -1, name, static_cast<int32_t>(item->name.size()), kind, v, false) !=
          slist_ok)
        return 0;
    }
  }
  return to->head.id;
}

// --- Items ------------------------------------------------------------------

int32_t HostLists::assign(ItemRec& rec, char kind, const SlistValue& v, bool check_id) const {
  slist_value value{};
  std::string_view text;
  bool has_text = false;
  switch (kind) {
    case 'N': value.num = v.num; break;
    case '#': break;
    case 'I':
      if (v.whole < std::numeric_limits<int32_t>::min() ||
          v.whole > std::numeric_limits<int32_t>::max())
        return slist_bad_argument;
      value.whole = static_cast<int32_t>(v.whole);
      break;
    case 'S':
      if (v.whole < std::numeric_limits<int16_t>::min() ||
          v.whole > std::numeric_limits<int16_t>::max())
        return slist_bad_argument;
      value.half = static_cast<int16_t>(v.whole);
      break;
    case 'B':
      if (v.whole < 0 || v.whole > 255) return slist_bad_argument;
      value.byte = static_cast<uint8_t>(v.whole);
      break;
    case 'L':
    case 'O':
      if (v.whole < std::numeric_limits<int32_t>::min() ||
          v.whole > std::numeric_limits<int32_t>::max())
        return slist_bad_argument;
      if (check_id && lists_.find(static_cast<int32_t>(v.whole)) == lists_.end())
        return slist_unknown_id;
      value.list_id = static_cast<int32_t>(v.whole);
      break;
    default:
      if (!is_char_kind(kind)) return slist_bad_argument;
      if (!take_text(v.text, v.text_length, max_text, text)) return slist_bad_argument;
      has_text = v.text != nullptr;
  }
  std::string stored_text(text);  // before touching the item: the text may be its own
  rec.item.kind = kind;
  if (kind == '#') {
    rec.stored = v.num;
    value.stored = &rec.stored;
  }
  if (is_char_kind(kind)) {
    rec.text = std::move(stored_text);
    value.text.text = has_text ? rec.text.c_str() : nullptr;
    value.text.length = static_cast<int16_t>(rec.text.size());
  } else {
    rec.text.clear();
  }
  rec.item.value = value;
  return slist_ok;
}

int32_t HostLists::insert_rec(ListRec& list, int32_t position, const char* name,
                              int32_t name_length, char kind, const SlistValue& value,
                              bool check_id) {
  const int32_t n = list.head.count;
  if (n == std::numeric_limits<int32_t>::max()) return slist_bad_argument;
  std::size_t index;
  if (position == -1)
    index = static_cast<std::size_t>(n);
  else if (position >= 1 && position <= n + 1)
    index = static_cast<std::size_t>(position - 1);
  else
    return slist_bad_argument;
  std::string_view name_view;
  if (name != nullptr && !take_text(name, name_length, max_text, name_view))
    return slist_bad_argument;

  auto rec = std::make_unique<ItemRec>();
  if (const int32_t status = assign(*rec, kind, value, check_id); status != slist_ok) return status;
  if (name != nullptr) {
    rec->name.assign(name_view);
    rec->name_rec.text = rec->name.c_str();
    rec->name_rec.length = static_cast<int32_t>(rec->name.size());
    rec->item.name = &rec->name_rec;
  }
  rec->owner = &list;
  ItemRec* raw = rec.get();

  // Where the cursor stands now, if it stands on an item of this list.
  const int32_t at = list.head.current_index;
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[static_cast<std::size_t>(at)]->item == list.head.current;

  items_.emplace(&raw->item, raw);
  try {
    list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(rec));
  } catch (...) {
    items_.erase(&raw->item);
    throw;
  }
  raw->item.next = index + 1 < list.items.size() ? &list.items[index + 1]->item : nullptr;
  if (index > 0) list.items[index - 1]->item.next = &raw->item;
  list.head.first = &list.items.front()->item;
  list.head.count = n + 1;
  if (cursor_on_item && index <= static_cast<std::size_t>(at)) ++list.head.current_index;
  if (list.names != nullptr) index_inserted(list, index);
  return slist_ok;
}

int32_t HostLists::insert(void* list, int32_t position, const char* name, int32_t name_length,
                          char kind, const SlistValue& value) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  return insert_rec(*rec, position, name, name_length, kind, value, true);
}

void HostLists::remove_at(ListRec& list, std::size_t index) {
  ItemRec* rec = list.items[index].get();
  const int32_t n = list.head.count;
  const int32_t at = list.head.current_index;
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[static_cast<std::size_t>(at)]->item == list.head.current;
  const bool cursor_removed = list.head.current == &rec->item;
  if (list.names != nullptr) index_removing(list, index);
  if (index > 0) list.items[index - 1]->item.next = rec->item.next;
  items_.erase(&rec->item);
  list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(index));
  if (list.names != nullptr) {
    // Whichever side is shorter is renumbered: the items before it move up
    // with the base, or those after it move down.
    if (index < list.items.size() - index) {
      for (std::size_t i = 0; i < index; ++i) ++list.items[i]->index;
      ++list.index_base;
    } else {
      for (std::size_t i = index; i < list.items.size(); ++i) --list.items[i]->index;
    }
  }
  list.head.count = n - 1;
  list.head.first = list.items.empty() ? nullptr : &list.items.front()->item;
  if (cursor_removed) {
    list.head.current = list.head.first;
    list.head.current_index = 0;
  } else if (cursor_on_item && index < static_cast<std::size_t>(at)) {
    --list.head.current_index;
  }
}

int32_t HostLists::remove(void* list, int32_t position) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::size_t index;
  if (!item_index(rec->head.count, position, index)) return slist_not_found;
  remove_at(*rec, index);
  return slist_ok;
}

slist_item* HostLists::item_at(const void* list, int32_t position) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::size_t index;
  if (rec == nullptr || !item_index(rec->head.count, position, index)) return nullptr;
  return &rec->items[index]->item;
}

bool HostLists::same_name(std::string_view a, std::string_view b) const {
  return same_value(a, b, true, true);
}

bool HostLists::same_value(std::string_view a, std::string_view b, bool case_blind,
                           bool blank_padded) const {
  if (blank_padded) {
    a = trim_right(a);
    b = trim_right(b);
  }
  if (a.size() != b.size()) return false;
  if (!case_blind) return a == b;
  const uint8_t* up = host_.object()->host_upcase_table;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (up[static_cast<uint8_t>(a[i])] != up[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

namespace {

// Visits positions 1..count from start in the direction of the occurrence
// and answers the position of the occurrence-th one that matches, or 0.
template <class Match>
int32_t scan(int32_t count, int32_t occurrence, int32_t start, Match match) {
  if (count <= 0) return 0;
  if (occurrence == 0) occurrence = 1;
  if (occurrence > 0) {
    for (int32_t p = start < 1 ? 1 : start; p <= count; ++p)
      if (match(p) && --occurrence == 0) return p;
  } else {
    for (int32_t p = (start < 1 || start > count) ? count : start; p >= 1; --p)
      if (match(p) && ++occurrence == 0) return p;
  }
  return 0;
}

}  // namespace

void HostLists::fold_name(std::string_view name, std::string& out) const {
  name = trim_right(name);
  out.resize(name.size());
  const uint8_t* up = host_.object()->host_upcase_table;
  for (std::size_t i = 0; i < name.size(); ++i)
    out[i] = static_cast<char>(up[static_cast<uint8_t>(name[i])]);
}

void HostLists::build_name_index(const ListRec& list) const {
  try {
    auto names = std::make_unique<NameIndex>();
    names->by_name.reserve(list.items.size());
    list.index_base = 0;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      ItemRec& item = *list.items[i];
      item.index = i;
      if (item.item.name == nullptr) continue;
      fold_name(item.name, folded_);
      names->by_name.try_emplace(folded_).first->second.push_back(&item);  // i only grows
    }
    list.names = std::move(names);
  } catch (const std::bad_alloc&) {
    list.names.reset();  // look-ups scan until a later attempt succeeds
  }
}

// The item at `index` was just inserted: the later items moved up one place.
void HostLists::index_inserted(ListRec& list, std::size_t index) {
  for (std::size_t i = index; i < list.items.size(); ++i)
    list.items[i]->index = i + list.index_base;
  ItemRec* item = list.items[index].get();
  if (item->item.name == nullptr) return;
  try {
    fold_name(item->name, folded_);
    list.names->by_name.try_emplace(folded_).first->second.insert(item);
  } catch (const std::bad_alloc&) {
    list.names.reset();
  }
}

// The item at `index` is about to go; the caller renumbers the later ones.
void HostLists::index_removing(ListRec& list, std::size_t index) {
  const ItemRec* item = list.items[index].get();
  if (item->item.name == nullptr) return;
  fold_name(item->name, folded_);
  auto& by_name = list.names->by_name;
  auto it = by_name.find(std::string_view(folded_));
  if (it == by_name.end()) return;
  it->second.erase(item);
  if (it->second.empty()) by_name.erase(it);
}

int32_t HostLists::find_rec(const ListRec& list, std::string_view name, int32_t occurrence,
                            int32_t start) const {
  const int32_t count = list.head.count;
  if (list.names == nullptr && list.items.size() >= name_index_min_items) build_name_index(list);
  if (list.names == nullptr || count <= 0)
    return scan(count, occurrence, start, [&](int32_t p) {
      const ItemRec& item = *list.items[static_cast<std::size_t>(p - 1)];
      return item.item.name != nullptr && same_name(item.name, name);
    });

  // The same answer as the scan, from the positions of the items so named.
  fold_name(name, folded_);
  auto it = list.names->by_name.find(std::string_view(folded_));
  if (it == list.names->by_name.end()) return 0;
  const NameIndex::Items& same = it->second;
  const std::size_t base = list.index_base;
  const int64_t wanted = occurrence == 0 ? 1 : occurrence;
  if (wanted > 0) {
    const std::size_t from = static_cast<std::size_t>(start < 1 ? 1 : start) - 1;
    const std::size_t k = same.before(from + base) + static_cast<std::size_t>(wanted - 1);
    return k < same.size() ? static_cast<int32_t>(same[k]->index - base + 1) : 0;
  }
  const std::size_t upto = static_cast<std::size_t>(start < 1 || start > count ? count : start);
  const std::size_t end = same.before(upto + base);  // the items at positions up to `upto`
  if (static_cast<uint64_t>(-wanted) > end) return 0;
  return static_cast<int32_t>(same[end - static_cast<std::size_t>(-wanted)]->index - base + 1);
}

int32_t HostLists::find(const void* list, const char* name, int32_t name_length,
                        int32_t occurrence, int32_t start) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::string_view wanted;
  if (rec == nullptr || name == nullptr || !take_text(name, name_length, max_text, wanted))
    return 0;
  return find_rec(*rec, wanted, occurrence, start);
}

slist_item* HostLists::find_item(const void* list, const char* name, int32_t name_length,
                                int32_t occurrence, int32_t start, int32_t& status) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) {
    status = slist_bad_list;
    return nullptr;
  }
  std::string_view wanted;
  const int32_t position = name == nullptr || !take_text(name, name_length, max_text, wanted)
                               ? 0
                               : find_rec(*rec, wanted, occurrence, start);
  status = position == 0 ? slist_not_found : slist_ok;
  return position == 0 ? nullptr : &rec->items[static_cast<std::size_t>(position - 1)]->item;
}

int32_t HostLists::find_char(const void* list, const char* text, int32_t length,
                             int32_t occurrence, bool case_blind, int32_t start,
                             bool blank_padded) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::string_view wanted;
  if (rec == nullptr || !take_text(text, length, max_text, wanted)) return 0;
  return scan(rec->head.count, occurrence, start, [&](int32_t p) {
    const ItemRec& item = *rec->items[static_cast<std::size_t>(p - 1)];
    return is_char_kind(item.item.kind) && same_value(item.text, wanted, case_blind, blank_padded);
  });
}

int32_t HostLists::set_by_name(void* list, const char* name, int32_t name_length,
                               int32_t occurrence, int32_t start, char kind,
                               const SlistValue& value) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::string_view wanted;
  if (name == nullptr || !take_text(name, name_length, max_text, wanted))
    return slist_bad_argument;
  const int32_t position = find_rec(*rec, wanted, occurrence, start);
  if (position == 0) return insert_rec(*rec, -1, name, name_length, kind, value, true);
  return assign(*rec->items[static_cast<std::size_t>(position - 1)], kind, value, true);
}

int32_t HostLists::set_at(void* list, int32_t position, char kind, const SlistValue& value,
                          bool convert) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::size_t index;
  if (!item_index(rec->head.count, position, index)) return slist_not_found;
  ItemRec& item = *rec->items[index];
  if (!convert && item.item.kind != kind) return slist_wrong_kind;
  return assign(item, kind, value, true);
}

int32_t HostLists::set_item_text(slist_item* item, const char* text, int32_t length) {
  std::lock_guard lock(mutex_);
  ItemRec* rec = item_of(item);
  if (rec == nullptr) return slist_bad_list;
  if (!is_char_kind(rec->item.kind)) return slist_wrong_kind;
  SlistValue v;
  v.text = text;
  v.text_length = length;
  return assign(*rec, rec->item.kind, v, true);
}

double HostLists::item_number(const slist_item* item) const {
  std::lock_guard lock(mutex_);
  ItemRec* rec = item_of(item);
  if (rec == nullptr || !is_number_kind(rec->item.kind)) return host_.missing_value();
  const SlistValue v = value_of(*rec);
  return rec->item.kind == 'N' || rec->item.kind == '#' ? v.num : static_cast<double>(v.whole);
}

bool HostLists::index_consistent(const void* list) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return false;
  const std::size_t n = rec->items.size();
  if (rec->head.count < 0 || static_cast<std::size_t>(rec->head.count) != n) return false;
  if (rec->head.first != (n == 0 ? nullptr : &rec->items.front()->item)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemRec* item = rec->items[i].get();
    const slist_item* next = i + 1 < n ? &rec->items[i + 1]->item : nullptr;
    if (item->item.next != next || item->owner != rec || item_of(&item->item) != item)
      return false;
  }
  if (rec->names == nullptr) return true;
  // Every named item once, under its folded name, in position order.
  std::size_t named = 0;
  std::string key;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemRec* item = rec->items[i].get();
    if (item->index != i + rec->index_base) return false;
    named += item->item.name != nullptr;
  }
  std::size_t indexed = 0;
  for (const auto& [folded, same] : rec->names->by_name) {
    if (same.empty()) return false;
    for (std::size_t k = 0; k < same.size(); ++k) {
      const ItemRec* item = same[k];
      const std::size_t at = item->index - rec->index_base;
      if (item->owner != rec || item->index < rec->index_base || at >= n ||
          rec->items[at].get() != item || item->item.name == nullptr ||
          (k > 0 && same[k - 1]->index >= item->index))
        return false;
      fold_name(item->name, key);
      if (key != folded) return false;
    }
    indexed += same.size();
  }
  return indexed == named;
}

bool HostLists::name_indexed(const void* list) const {
  std::lock_guard lock(mutex_);
  const ListRec* rec = list_of(list);
  return rec != nullptr && rec->names != nullptr;
}

}  // namespace qel::platform
