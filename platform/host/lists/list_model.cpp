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

// Keeps lists of typed, optionally named items under numeric ids and answers inserts, removals,
// copies, deletions and look-ups by position, name or text. Public methods take mutex_, turn the
// caller's pointer into a live record and pass the work to helpers such as insert_rec, remove_at,
// assign and find_rec. Each list holds an ordered array of items, mirrored in the head's
// first/next chain, count and cursor, which must change together. Once a list is large enough, a
// name look-up builds a hash index over it; inserts and removals then maintain that index, and
// scanning takes over if memory runs out.
std::size_t HostLists::NameIndex::Items::before(std::size_t index) const {
  // Counts the items whose index is lower than the one given. Everything in rest_ comes after
  // first_, so when first_ is absent or not lower the answer is 0 without a search.
  if (first_ == nullptr || first_->index >= index) return 0;
  // The first gone_ slots of rest_ are leftovers of earlier erasures and may point to freed items,
  // so the search has to start past them.
  const auto live = rest_.begin() + static_cast<std::ptrdiff_t>(gone_);
  return 1 + static_cast<std::size_t>(
                 std::lower_bound(live, rest_.end(), index,
                                  [](const ItemRec* a, std::size_t i) { return a->index < i; }) -
                 live);
}

// Appends without comparing indexes: the caller must add items in rising index order, or the
// binary search in before() breaks.
void HostLists::NameIndex::Items::push_back(ItemRec* item) {
  if (first_ == nullptr)
    first_ = item;
  else
    rest_.push_back(item);
}

// Places the item by its index, which must already be set and differ from those held. The sole
// item of a name lives in first_ and needs no vector storage.
void HostLists::NameIndex::Items::insert(ItemRec* item) {
  const std::size_t k = before(item->index);
  // The new item precedes all the others, so the old first_ becomes the first live entry of rest_.
  // A slot left by an earlier erasure is reused if there is one, which avoids shifting the vector.
  if (k == 0 && first_ != nullptr) {
    if (gone_ > 0)
      rest_[--gone_] = first_;
    else
      rest_.insert(rest_.begin(), first_);
    first_ = item;
  } else if (k == 0) {
    first_ = item;
  } else {
    // k counts first_ as well, hence the -1. With gone_ = 3 and k = 2, first_ and rest_[3] come
    // before the item, so it goes in at slot 4.
    rest_.insert(rest_.begin() + static_cast<std::ptrdiff_t>(gone_ + k - 1), item);
  }
}

// Finds the item by its index, so it must run while the indexes still match the stored order,
// before a removal renumbers them. An item that is not held is left alone.
void HostLists::NameIndex::Items::erase(const ItemRec* item) {
  if (item == first_) {
    // The next live entry is promoted and its slot counted as gone, so erasing from the front
    // moves nothing. With no live entry left, the set becomes empty.
    first_ = gone_ < rest_.size() ? rest_[gone_++] : nullptr;
    drop_gone();
    return;
  }
  const std::size_t k = before(item->index);
  // With k = 0 and gone_ = 0 this wraps round to a huge value; the k == 0 test on the next line
  // comes first, so the value is never used as a subscript.
  const std::size_t at = gone_ + k - 1;  // where the item is in rest_
  if (k == 0 || at >= rest_.size() || rest_[at] != item) return;
  const auto begin = rest_.begin();
  // Compares the live entries before the item with those after it and shifts the smaller side.
  // With 2 before and 7 after, two pointers move up and the front slot is counted as gone.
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
    // With 10 slots, 5 gone is not yet a majority; at 6 gone the 4 live entries move to the front
    // and gone_ starts again from 0.
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(gone_));
    gone_ = 0;
  }
}

namespace {

// The 0-based index of an existing item: 1..count, or -1 for the last one.
bool item_index(int32_t count, int32_t position, std::size_t& index) {
  // An empty list has no last item, so -1 fails there, as do 0 and everything outside 1..count. On
  // failure index is left unset and the caller must not read it.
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
// name_text searches this table from end to end, so the numbers need no order; with a duplicate
// number the later entry would win.
constexpr PredefinedName predefined_names[] = {
    {3, "ENTRY"},
    {121, "TYPE"},
};

}  // namespace

namespace {

// The heap parts an item owns: a long name, a character value, a '#' cell.
template <class Rec>
void release_value(Rec& rec) {
  // The kind decides which union member owns heap memory, so this must run before the kind is
  // changed. It leaves null pointers behind, and a second call does no harm.
  if (is_char_kind(rec.item.kind))
    delete[] rec.item.value.text.text;
  else if (rec.item.kind == '#')
    delete rec.item.value.stored;
  // Every byte cleared: a value-initialised union need only clear its first
  // member, and the readers of other kinds look at more.
  std::memset(&rec.item.value, 0, sizeof rec.item.value);
}

template <class Rec>
void release_name(Rec& rec) {
  // A short name lies in the record's own short_name buffer and must not be passed to delete[]. A
  // null item.name marks an unnamed item, whatever name_rec still holds.
  if (rec.item.name != nullptr && rec.name_rec.text != rec.short_name) delete[] rec.name_rec.text;
  rec.item.name = nullptr;
}

}  // namespace

HostLists::HostLists(Host& host)
    : host_(host),
      slabs_(std::make_unique<ItemSlabs>()),
      lists_(std::make_unique<ListSlabs>()),
      ids_(std::make_unique<ListIds>()) {}

// Frees only the heap parts of the items. It reaches them through the live lists, so every item
// with heap parts must be held by one; insert_rec keeps to this by freeing an item it could not
// place.
HostLists::~HostLists() {
  lists_->each_live([](const ListRec& list) {
    for (ItemRec* item : list.items) {
      release_value(*item);
      release_name(*item);
    }
  });
}

void HostLists::free_item(ItemRec* rec) {
  release_value(*rec);
  release_name(*rec);
  slabs_->release(rec);
}

// --- Contexts ---------------------------------------------------------------

slist_ctx* HostLists::new_context(const char* name) {
  std::lock_guard lock(mutex_);
  auto ctx = std::make_unique<slist_ctx>();
  std::memset(ctx.get(), 0, sizeof(slist_ctx));
  ctx->space = this;
  std::memset(ctx->name, ' ', sizeof ctx->name);
  // The name field is blank-padded and need not end in a null: a shorter name keeps blanks behind
  // it, a longer one is cut at the field's size.
  if (name != nullptr) std::memcpy(ctx->name, name, strnlen(name, sizeof ctx->name));
  auto cache = std::make_unique<const char*[]>(slist_name_cache_size);
  for (int32_t i = 0; i < slist_name_cache_size; ++i) cache[i] = nullptr;
  ctx->name_cache = cache.get();
  caches_.push_back(std::move(cache));
  contexts_.push_back(std::move(ctx));
  return contexts_.back().get();
}

// A null context, or one that names no host, is taken as belonging here; one made by another host
// is refused.
bool HostLists::accepts(const slist_ctx* ctx) const {
  return ctx == nullptr || ctx->space == nullptr || ctx->space == this;
}

const char* HostLists::name_text(slist_ctx* ctx, int32_t number) {
  std::lock_guard lock(mutex_);
  const char* text = nullptr;
  for (const PredefinedName& p : predefined_names)
    if (p.number == number) text = p.text;
  // An unknown number gives null whatever the context is; without a context there is no cache to
  // fill, and the text alone is the answer.
  if (text == nullptr || ctx == nullptr) return text;
  // Only a null entry of a cache this host made is written to; a caller's
  // own cache is the caller's to fill, and an entry already there stays.
  for (const auto& own : contexts_)
    if (own.get() == ctx && ctx->name_cache != nullptr && number >= 0 &&
        number < slist_name_cache_size) {
      // The context's cache pointer can be replaced by its holder, so it is compared with the
      // caches made here before anything is written through it.
      for (const auto& cache : caches_)
        if (cache.get() == ctx->name_cache && ctx->name_cache[number] == nullptr)
          ctx->name_cache[number] = text;
    }
  return text;
}

// --- Lists ------------------------------------------------------------------

HostLists::ListRec* HostLists::find_list(const void* list) const {
  if (list == nullptr) return nullptr;
  ListRec* rec = lists_->live(list);
  if (rec == nullptr) return nullptr;
  recent_[1] = recent_[0];
  recent_[0] = {list, rec};
  return rec;
}

HostLists::ItemRec* HostLists::item_of(const slist_item* item) const {
  return item == nullptr ? nullptr : slabs_->live(item);
}

HostLists::ListRec* HostLists::make_list(int32_t size_hint) {
  // Ids are handed out in rising order and not reused. Once the largest 32-bit id has been given
  // out, no more lists can be made and the callers get null.
  if (last_id_ == std::numeric_limits<int32_t>::max()) return nullptr;
  ListRec* raw = lists_->allocate();
  // The id is registered before last_id_ moves on: if registering throws, the record goes back to
  // its slab and the same id serves the next list.
  try {
    ids_->add(last_id_ + 1, raw);
  } catch (...) {
    lists_->release(raw);
    throw;
  }
  raw->head.id = ++last_id_;
  raw->head.size_hint = size_hint;
  return raw;
}

SLIST* HostLists::create(const slist_ctx* ctx, int32_t size_hint) {
  // Tests make a list refused at the fault point "lists.create".
  if (host_.faults().take("lists.create") != 0) return nullptr;
  std::lock_guard lock(mutex_);
  if (!accepts(ctx)) return nullptr;
  ListRec* rec = make_list(size_hint);
  return rec != nullptr ? &rec->head : nullptr;
}

SLIST* HostLists::from_id(int32_t id) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = ids_->find(id);
  return rec == nullptr ? nullptr : &rec->head;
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
  return ids_->size();
}

void HostLists::empty_list(ListRec& list) {
  // The index refers to the item records, so it goes before they are freed.
  list.names.reset();
  for (ItemRec* item : list.items) free_item(item);
  // The record, its id and its size hint stay, so a list that is only emptied can go on being used
  // under the same pointer and id.
  list.items.clear();
  list.head.first = nullptr;
  list.head.count = 0;
  list.head.current = nullptr;
  list.head.current_index = 0;
}

void HostLists::drop_list(ListRec* list) {
  empty_list(*list);
  // A remembered entry would otherwise still pair this address with a record that has been
  // released.
  for (Recent& r : recent_)
    if (r.list == list) r = {};
  // The id is read from the record, so it is unregistered before the record is released.
  ids_->remove(list->head.id);
  lists_->release(list);
}

// Ids of the lists reachable from root through L and O items, each once, root
// itself left out.
std::vector<int32_t> HostLists::reachable(ListRec& root) const {
  std::vector<int32_t> found;
  // A list of rows reaches about one list an item: room for them at once.
  found.reserve(root.items.size());
  // Each walk has its own number, and a list stamped with it has been visited. Lists that refer to
  // each other in a circle therefore end the walk, and no marks need clearing afterwards.
  const uint64_t walk = ++walks_;
  root.walk = walk;
  std::vector<const ListRec*> work{&root};
  while (!work.empty()) {
    const ListRec* list = work.back();
    work.pop_back();
    for (const auto& item : list->items) {
      if (!is_list_kind(item->item.kind)) continue;
      const int32_t id = item->item.value.list_id;
      const ListRec* sub = ids_->find(id);
      // An id whose list no longer exists is skipped: items keep their ids when the list they name
      // is deleted.
      if (sub == nullptr || sub->walk == walk) continue;
      sub->walk = walk;
      found.push_back(id);
      work.push_back(sub);
    }
  }
  return found;
}

int32_t HostLists::delete_list(void* list, int32_t flags) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::vector<int32_t> sublists;
  // The sublists must be collected first, since emptying or dropping the list frees the items that
  // lead to them. With slist_keep_list the sublists still go; only the outermost list survives,
  // empty.
  if (flags & slist_with_sublists) sublists = reachable(*rec);
  if (flags & slist_keep_list)
    empty_list(*rec);
  else
    drop_list(rec);
  // Ids are kept instead of pointers, so each list is looked up afresh just before it is dropped.
  for (int32_t id : sublists)
    if (ListRec* sub = ids_->find(id)) drop_list(sub);
  return slist_ok;
}

int32_t HostLists::delete_id(int32_t id, int32_t flags) {
  std::lock_guard lock(mutex_);
  ListRec* rec = ids_->find(id);
  if (rec == nullptr) return slist_unknown_id;
  // delete_list locks mutex_ again on the same thread, so the mutex has to be a recursive one.
  return delete_list(&rec->head, flags);
}

// Reads the union member that the kind selects and widens the whole-number kinds into v.whole. For
// character kinds v.text points into the item, so the result is good only until that item is
// changed or freed.
SlistValue HostLists::value_of(const ItemRec& rec) const {
  SlistValue v;
  const slist_item& item = rec.item;
  switch (item.kind) {
    case 'N': v.num = item.value.num; break;
    case '#': v.num = *item.value.stored; break;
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
  // Maps each source id to the id of its copy. If list 7 names list 8 twice, both copied items
  // name the one copy of 8; an item naming list 7 itself will name the target, so circles end.
  std::unordered_map<int32_t, int32_t> copied{{from->head.id, to->head.id}};
  std::vector<std::pair<ListRec*, ListRec*>> work{{from, to}};
  for (std::size_t w = 0; w < work.size(); ++w) {
    // The pair is copied out by value: work grows inside this loop, and a reference into it could
    // dangle after a reallocation.
    auto [src, dst] = work[w];
    // The items as they are now: a list copied into itself grows meanwhile.
    std::vector<const ItemRec*> snapshot;
    snapshot.reserve(src->items.size());
    for (const ItemRec* item : src->items) snapshot.push_back(item);
    // Insertions may move the pointer array, but not the item records, so the snapshot stays valid
    // even when source and target are the same list.
    for (const ItemRec* item : snapshot) {
      SlistValue v = value_of(*item);
      const char kind = item->item.kind;
      if (deep && is_list_kind(kind)) {
        auto done = copied.find(item->item.value.list_id);
        if (done != copied.end()) {
          v.whole = done->second;
        } else if (ListRec* from = ids_->find(item->item.value.list_id)) {
          ListRec* sub = make_list(from->head.size_hint);
          if (sub == nullptr) return 0;
          copied.emplace(from->head.id, sub->head.id);
          // The sublist's items are copied when the outer loop reaches this pair, but its id is
          // already known and can be stored in the current item at once.
          work.emplace_back(from, sub);
          v.whole = sub->head.id;
        }
      }
      const char* name = item->item.name != nullptr ? item->name_rec.text : nullptr;
      // Items are appended in source order. Ids are not checked here, so a flat copy keeps naming
      // the same sublists, and an id whose list is gone is carried over as it is.
      if (insert_rec(*dst, -1, name, item->name_rec.length, kind, v, false) != slist_ok) return 0;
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
      // The id is checked at this moment only; a later deletion of that list does not update the
      // item.
      if (check_id && ids_->find(static_cast<int32_t>(v.whole)) == nullptr)
        return slist_unknown_id;
      value.list_id = static_cast<int32_t>(v.whole);
      break;
    default:
      if (!is_char_kind(kind)) return slist_bad_argument;
      if (!take_text(v.text, v.text_length, max_text, text)) return slist_bad_argument;
      // Null text is kept apart from empty text: null stores a null pointer, empty text gets a
      // one-byte buffer holding just the terminator.
      has_text = v.text != nullptr;
  }
  // The new parts first, then the old ones go: the text may be the item's own.
  char* new_text = nullptr;
  if (is_char_kind(kind) && has_text) {
    new_text = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(new_text, text.data(), text.size());
    new_text[text.size()] = '\0';
  }
  double* cell = nullptr;
  if (kind == '#') {
    if (rec.item.kind == '#') {
      cell = const_cast<double*>(rec.item.value.stored);  // kept: the item's own cell
      // Detached from the item so that release_value below does not delete the cell that is about
      // to be reused. Pointers to the cell stay good across the assignment.
      rec.item.value.stored = nullptr;
    } else {
      try {
        cell = new double;
      } catch (...) {
        delete[] new_text;
        throw;
      }
    }
    *cell = v.num;
    value.stored = cell;
  }
  if (is_char_kind(kind)) {
    value.text.text = new_text;
    value.text.length = static_cast<int16_t>(text.size());
  }
  // Runs while the item still has its old kind, which tells it what to free; the new kind and
  // value follow.
  release_value(rec);
  rec.item.kind = kind;
  rec.item.value = value;
  return slist_ok;
}

// Checks the position (-1 to append, or 1..n+1) and the name first, then builds the item, places
// it and brings chain, count, cursor and name index up to date. A refusal leaves the list
// unchanged.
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

  ItemRec* raw = slabs_->allocate();
  // Until the item is in the list, nothing else owns it, so both a refused value and an exception
  // have to free it here.
  try {
    if (const int32_t status = assign(*raw, kind, value, check_id); status != slist_ok) {
      free_item(raw);
      return status;
    }
    if (name != nullptr) {
      char* text = raw->short_name;
      // Names of up to inline_name bytes use the buffer within the record; longer ones get a heap
      // block with room for the terminator.
      if (name_view.size() > ItemRec::inline_name) text = new char[name_view.size() + 1];
      if (!name_view.empty()) std::memcpy(text, name_view.data(), name_view.size());
      text[name_view.size()] = '\0';
      raw->name_rec.text = text;
      raw->name_rec.length = static_cast<int32_t>(name_view.size());
      // Set last, since a non-null item.name tells release_name that name_rec is filled. If the
      // allocation above throws, the item still counts as unnamed and frees correctly.
      raw->item.name = &raw->name_rec;
    }
    list.items.insert(index, raw);
  } catch (...) {
    free_item(raw);
    throw;
  }
  // Where the cursor stood, if it stood on an item of this list (the new
  // item is at `index` now).
  const int32_t at = list.head.current_index;
  // With the cursor at 1 and an insertion at 1, the old item is now at 2. A negative cursor gives
  // a meaningless number, but the range test below comes before its use.
  const std::size_t was = static_cast<std::size_t>(at) + (index <= static_cast<std::size_t>(at));
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[was]->item == list.head.current;
  raw->item.next = index + 1 < list.items.size() ? &list.items[index + 1]->item : nullptr;
  if (index > 0) list.items[index - 1]->item.next = &raw->item;
  list.head.first = &list.items.front()->item;
  list.head.count = n + 1;
  // The cursor stays on its item, not on its position. If the index and pointer did not agree
  // beforehand, both are left as they are.
  if (cursor_on_item && index <= static_cast<std::size_t>(at)) ++list.head.current_index;
  // Comes after the item is in place, since index_inserted reads it from the list and renumbers
  // everything from that position on.
  if (list.names != nullptr) index_inserted(list, index);
  return slist_ok;
}

int32_t HostLists::insert(void* list, int32_t position, const char* name, int32_t name_length,
                          char kind, const SlistValue& value) {
  // Tests make an insertion refused at the fault point "lists.insert".
  if (const int32_t status = host_.faults().take("lists.insert"); status != 0) return status;
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  return insert_rec(*rec, position, name, name_length, kind, value, true);
}

// Expects a valid 0-based index. What depends on the item's name, position or next pointer is done
// before free_item; the renumbering and the head follow.
void HostLists::remove_at(ListRec& list, std::size_t index) {
  ItemRec* rec = list.items[index];
  const int32_t n = list.head.count;
  const int32_t at = list.head.current_index;
  // Worked out before the erase, while current_index still refers to the old positions.
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[static_cast<std::size_t>(at)]->item == list.head.current;
  const bool cursor_removed = list.head.current == &rec->item;
  // Must precede the erase and the renumbering: the index finds the item by its name and its
  // present number.
  if (list.names != nullptr) index_removing(list, index);
  if (index > 0) list.items[index - 1]->item.next = rec->item.next;
  list.items.erase(index);
  free_item(rec);
  if (list.names != nullptr) {
    // Whichever side is shorter is renumbered: the items before it move up
    // with the base, or those after it move down.
    if (index < list.items.size() - index) {
      for (std::size_t i = 0; i < index; ++i) ++list.items[i]->index;
      // Indexes are 32-bit: a base grown past half their range starts again
      // from 0 (once in 2^31 removals from the front).
      if (++list.index_base > (std::size_t{1} << 31)) {
        list.index_base = 0;
        for (std::size_t i = 0; i < list.items.size(); ++i)
          list.items[i]->index = static_cast<uint32_t>(i);
      }
    } else {
      for (std::size_t i = index; i < list.items.size(); ++i) --list.items[i]->index;
    }
  }
  list.head.count = n - 1;
  list.head.first = list.items.empty() ? nullptr : &list.items.front()->item;
  // If the cursor's own item went, the cursor returns to the first item, or to null in an emptied
  // list. Otherwise it follows its item down one place when the removal was before it.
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

// Names match regardless of case and trailing blanks. The name index must use the same rule, or
// indexed and scanned look-ups would give different answers.
bool HostLists::same_name(std::string_view a, std::string_view b) const {
  return same_value(a, b, true, true);
}

bool HostLists::same_value(std::string_view a, std::string_view b, bool case_blind,
                           bool blank_padded) const {
  // Trimming comes before the length test, so "AB  " and "AB" are equal here but differ when
  // blank_padded is false.
  if (blank_padded) {
    a = trim_right(a);
    b = trim_right(b);
  }
  if (a.size() != b.size()) return false;
  if (!case_blind) return a == b;
  const uint8_t* up = host_.object()->host_upcase_table;
  // The bytes are made unsigned before they index the table, as a plain char may be negative.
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
  // Occurrence 0 counts as 1, and the sign gives the direction. With matches at 1, 3 and 5 of five
  // items, occurrence -2 from start 0 begins at 5 and answers 3.
  if (occurrence == 0) occurrence = 1;
  if (occurrence > 0) {
    // A start below 1 means the first position, and one beyond the count finds nothing. Going
    // backward, either kind of bad start means the last position.
    for (int32_t p = start < 1 ? 1 : start; p <= count; ++p)
      if (match(p) && --occurrence == 0) return p;
  } else {
    for (int32_t p = (start < 1 || start > count) ? count : start; p >= 1; --p)
      if (match(p) && ++occurrence == 0) return p;
  }
  return 0;
}

}  // namespace

namespace {

// The high bit is always set, so a tag is never 0, the mark of an empty slot. The other seven bits
// come from the top of the hash, while the slot is chosen from its low bits.
uint8_t tag_of(uint64_t hash) { return static_cast<uint8_t>((hash >> 57) | 0x80); }

}  // namespace

// A slot refers either to one item or, with group_bit set, to a group of items sharing a name. Any
// member can stand for the name, so the first is taken; a group in use must therefore not be
// empty.
HostLists::ItemRec* HostLists::first_of(const NameIndex& index, uint32_t ref) const {
  return (ref & NameIndex::group_bit) != 0 ? index.groups[ref & ~NameIndex::group_bit][0]
                                           : slabs_->at(ref);
}

// Expects a key already trimmed on the right, with the hash of its folded form. Answers the slot
// holding the name or, if there is none, the empty slot where it belongs.
std::size_t HostLists::index_slot(const NameIndex& index, std::string_view key, uint64_t hash,
                                  bool& found) const {
  const uint8_t* up = host_.object()->host_upcase_table;
  const std::size_t mask = index.capacity - 1;
  const uint8_t tag = tag_of(hash);
  const uint8_t* tags = index.tags();
  const uint32_t* refs = index.refs();
  // Linear probing ends at the first empty slot, so the table must never be full; index_add sees
  // to that by growing it in time.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (tags[i] == 0) {
      found = false;
      return i;
    }
    // The one-byte tag rules out most other names cheaply; only when it agrees is the stored name
    // fetched and compared.
    if (tags[i] == tag && same_folded(up, trim_right(first_of(index, refs[i])->name()), key)) {
      found = true;
      return i;
    }
  }
}

// A table of `capacity` slots (a power of two) holding what the index holds.
// The host's fault point "lists.name_index" fails it as an allocation would.
void HostLists::index_grow(NameIndex& index, std::size_t capacity) const {
  if (host_.faults().take("lists.name_index") != 0) throw std::bad_alloc();
  auto slots = std::make_unique<uint8_t[]>(capacity * (1 + sizeof(uint32_t)));  // zeroed
  const uint8_t* up = host_.object()->host_upcase_table;
  auto* tags = slots.get();
  // One block holds all the tags, then all the refs: 16 slots take 16 + 64 bytes. Capacities start
  // at 16 and double, which keeps the refs aligned for 32-bit access.
  auto* refs = reinterpret_cast<uint32_t*>(slots.get() + capacity);
  for (std::size_t i = 0; i < index.capacity; ++i) {
    if (index.tags()[i] == 0) continue;
    const uint32_t ref = index.refs()[i];
    // The slots do not keep the full hash, so it is worked out again from the name. Names in the
    // old table are distinct, and a free slot is all that has to be found.
    const uint64_t hash = folded_hash(up, trim_right(first_of(index, ref)->name()));
    std::size_t j = hash & (capacity - 1);
    while (tags[j] != 0) j = (j + 1) & (capacity - 1);
    tags[j] = tag_of(hash);
    refs[j] = ref;
  }
  index.slots = std::move(slots);
  index.capacity = capacity;
}

// Needs a named item whose index is already set. An allocation failure may stop it halfway, so its
// callers catch std::bad_alloc and discard the whole index.
void HostLists::index_add(NameIndex& index, ItemRec* item) const {
  const std::string_view key = trim_right(item->name());
  const uint64_t hash = folded_hash(host_.object()->host_upcase_table, key);
  bool found;
  std::size_t i = index_slot(index, key, hash, found);
  if (found) {
    uint32_t& ref = index.refs()[i];
    if ((ref & NameIndex::group_bit) != 0) {
      index.groups[ref & ~NameIndex::group_bit].insert(item);
      return;
    }
    // A second item of the name: the two become a group.
    uint32_t g;
    if (!index.spare_groups.empty()) {
      g = index.spare_groups.back();
      index.spare_groups.pop_back();
    } else {
      index.groups.emplace_back();
      index.spare_groups.reserve(index.groups.size());  // so that index_take cannot fail
      g = static_cast<uint32_t>(index.groups.size() - 1);
    }
    NameIndex::Items group;
    group.push_back(slabs_->at(ref));
    // insert goes by index, so the new item ends up before or after the existing one according to
    // its place in the list.
    group.insert(item);
    index.groups[g] = std::move(group);
    ref = g | NameIndex::group_bit;
    return;
  }
  // A new name; the table stays at most four fifths full.
  if ((index.used + 1) * 5 > index.capacity * 4) {
    index_grow(index, index.capacity * 2);
    // A larger table has a wider mask, so the slot found before the growth no longer applies.
    i = index_slot(index, key, hash, found);
  }
  index.tags()[i] = tag_of(hash);
  index.refs()[i] = slabs_->ref_of(item);
  ++index.used;
}

void HostLists::index_take(NameIndex& index, const ItemRec* item) const {
  const uint8_t* up = host_.object()->host_upcase_table;
  const std::string_view key = trim_right(item->name());
  bool found;
  std::size_t i = index_slot(index, key, folded_hash(up, key), found);
  if (!found) return;
  uint32_t* refs = index.refs();
  uint8_t* tags = index.tags();
  if ((refs[i] & NameIndex::group_bit) != 0) {
    const uint32_t g = refs[i] & ~NameIndex::group_bit;
    NameIndex::Items& group = index.groups[g];
    group.erase(item);
    // A group always has at least two items. When one is left, the slot refers to it directly and
    // the group's number is kept for reuse.
    if (group.size() == 1) {
      // The name occurs once again: the slot holds the item itself.
      refs[i] = slabs_->ref_of(group[0]);
      group = NameIndex::Items();
      index.spare_groups.push_back(g);
    }
    return;
  }
  if (slabs_->at(refs[i]) != item) return;
  // Linear probing without tombstones: the later entries of the run move
  // back over the hole wherever their home slot allows.
  const std::size_t mask = index.capacity - 1;
  for (std::size_t j = (i + 1) & mask; tags[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = folded_hash(up, trim_right(first_of(index, refs[j])->name())) & mask;
    // An entry may fill the hole only if the hole lies between its home slot and its present one.
    // With the hole at 2 and an entry at 4, home 2 allows the move, while home 3 does not, since a
    // probe from 3 would miss it.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      tags[i] = tags[j];
      refs[i] = refs[j];
      i = j;
    }
  }
  // Clears the last hole, which is where the run now ends; the entry being removed was either
  // overwritten or is this one.
  tags[i] = 0;
  --index.used;
}

void HostLists::build_name_index(const ListRec& list) const {
  try {
    auto names = std::make_unique<NameIndex>();
    std::size_t named = 0;
    // Counts named items, not distinct names, so the table may be larger than needed but will not
    // have to grow during the build.
    for (const ItemRec* item : list.items) named += item->item.name != nullptr;
    std::size_t capacity = 16;
    while (capacity * 4 < named * 5) capacity *= 2;
    index_grow(*names, capacity);
    list.index_base = 0;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      ItemRec* item = list.items[i];
      // The index is set before index_add, which orders items of the same name by it.
      item->index = static_cast<uint32_t>(i);
      if (item->item.name != nullptr) index_add(*names, item);  // i only grows
    }
    // Installed only when complete; a failure on the way discards the partial index with its local
    // owner.
    list.names = std::move(names);
  } catch (const std::bad_alloc&) {
    list.names.reset();  // look-ups scan until a later attempt succeeds
  }
}

// The item at `index` was just inserted: the later items moved up one place.
void HostLists::index_inserted(ListRec& list, std::size_t index) {
  // The new item gets its number and the later ones go up by one, which keeps the order within
  // every group. This has to precede index_add, which places the item by that number.
  for (std::size_t i = index; i < list.items.size(); ++i)
    list.items[i]->index = static_cast<uint32_t>(i + list.index_base);
  ItemRec* item = list.items[index];
  if (item->item.name == nullptr) return;
  try {
    index_add(*list.names, item);
  } catch (const std::bad_alloc&) {
    list.names.reset();
  }
}

// The item at `index` is about to go; the caller renumbers the later ones.
void HostLists::index_removing(ListRec& list, std::size_t index) {
  const ItemRec* item = list.items[index];
  if (item->item.name != nullptr) index_take(*list.names, item);
}

// Answers the 1-based position, or 0 for no match, and sets *found_item only on a match. The index
// is built here on the first look-up in a large enough list, so even a const search needs mutex_
// held.
int32_t HostLists::find_rec(const ListRec& list, std::string_view name, int32_t occurrence,
                            int32_t start, ItemRec** found_item) const {
  const int32_t count = list.head.count;
  if (list.names == nullptr && list.items.size() >= name_index_min_items) build_name_index(list);
  if (list.names == nullptr || count <= 0) {
    const int32_t p = scan(count, occurrence, start, [&](int32_t p) {
      const ItemRec& item = *list.items[static_cast<std::size_t>(p - 1)];
      return item.item.name != nullptr && same_name(item.name(), name);
    });
    if (found_item != nullptr && p != 0) *found_item = list.items[static_cast<std::size_t>(p - 1)];
    return p;
  }

  // The same answer as the scan, from the positions of the items so named.
  const NameIndex& index = *list.names;
  const std::string_view key = trim_right(name);
  bool found;
  const std::size_t slot =
      index_slot(index, key, folded_hash(host_.object()->host_upcase_table, key), found);
  if (!found) return 0;
  const uint32_t ref = index.refs()[slot];
  NameIndex::Same same;
  if ((ref & NameIndex::group_bit) != 0)
    same.many = &index.groups[ref & ~NameIndex::group_bit];
  else
    same.one = slabs_->at(ref);
  const std::size_t base = list.index_base;
  const int64_t wanted = occurrence == 0 ? 1 : occurrence;
  if (wanted > 0) {
    const std::size_t from = static_cast<std::size_t>(start < 1 ? 1 : start) - 1;
    // Skips the matches before start, then counts on. With matches at 2, 5 and 9, start 3 and
    // occurrence 2, one is skipped, k is 1 + 1 = 2, and the answer is 9.
    const std::size_t k = same.before(from + base) + static_cast<std::size_t>(wanted - 1);
    if (k >= same.size()) return 0;
    if (found_item != nullptr) *found_item = same[k];
    return static_cast<int32_t>(same[k]->index - base + 1);
  }
  const std::size_t upto = static_cast<std::size_t>(start < 1 || start > count ? count : start);
  const std::size_t end = same.before(upto + base);  // the items at positions up to `upto`
  // wanted is 64-bit, so even the lowest 32-bit occurrence can be negated. With matches at 2, 5
  // and 9 of ten items, occurrence -2 from the end gives end = 3 and entry 1, position 5.
  if (static_cast<uint64_t>(-wanted) > end) return 0;
  ItemRec* item = same[end - static_cast<std::size_t>(-wanted)];
  if (found_item != nullptr) *found_item = item;
  return static_cast<int32_t>(item->index - base + 1);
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
  ItemRec* item = nullptr;
  if (name != nullptr && take_text(name, name_length, max_text, wanted))
    find_rec(*rec, wanted, occurrence, start, &item);
  // A null or unacceptable name is reported as slist_not_found, the same as a name that does not
  // occur; slist_bad_list is kept for an unknown list.
  status = item == nullptr ? slist_not_found : slist_ok;
  return item == nullptr ? nullptr : &item->item;
}

int32_t HostLists::find_char(const void* list, const char* text, int32_t length,
                             int32_t occurrence, bool case_blind, int32_t start,
                             bool blank_padded) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::string_view wanted;
  if (rec == nullptr || !take_text(text, length, max_text, wanted)) return 0;
  // Values are not indexed, so this visits the items one by one. Items of other kinds are passed
  // over and do not count as occurrences.
  return scan(rec->head.count, occurrence, start, [&](int32_t p) {
    const ItemRec& item = *rec->items[static_cast<std::size_t>(p - 1)];
    return is_char_kind(item.item.kind) &&
           same_value(item.text(), wanted, case_blind, blank_padded);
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
  ItemRec* item = nullptr;
  // If the wanted occurrence is missing, a new item is appended, even when the name occurs fewer
  // times or before start. A match keeps its stored name and takes on the new kind and value.
  if (find_rec(*rec, wanted, occurrence, start, &item) == 0)
    return insert_rec(*rec, -1, name, name_length, kind, value, true);
  return assign(*item, kind, value, true);
}

int32_t HostLists::set_at(void* list, int32_t position, char kind, const SlistValue& value,
                          bool convert) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::size_t index;
  if (!item_index(rec->head.count, position, index)) return slist_not_found;
  ItemRec& item = *rec->items[index];
  if (item.item.kind == kind && kind == 'N') {
    // A number into a number, as a matrix is written: nothing to free or check.
    std::memset(&item.item.value, 0, sizeof item.item.value);
    item.item.value.num = value.num;
    return slist_ok;
  }
  // Without convert the kinds must agree; with it, assign frees what the old kind owned and
  // switches to the new one.
  if (!convert && item.item.kind != kind) return slist_wrong_kind;
  return assign(item, kind, value, true);
}

int32_t HostLists::set_item_text(slist_item* item, const char* text, int32_t length) {
  std::lock_guard lock(mutex_);
  ItemRec* rec = item_of(item);
  if (rec == nullptr) return slist_bad_list;
  // Only character items qualify, and the kind is kept. The text may be the item's own, since
  // assign copies it before freeing the old buffer.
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
  // 'N' and '#' carry a double already; the other number kinds arrive in v.whole and are
  // converted. An unknown item or a non-number gives the host's missing value.
  return rec->item.kind == 'N' || rec->item.kind == '#' ? v.num : static_cast<double>(v.whole);
}

// Checks the head, the chain and, if there is one, the name index against the item array without
// changing them; it stops at the first mismatch. A list without an index passes on its chain
// alone.
bool HostLists::index_consistent(const void* list) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return false;
  const std::size_t n = rec->items.size();
  if (rec->head.count < 0 || static_cast<std::size_t>(rec->head.count) != n) return false;
  if (rec->head.first != (n == 0 ? nullptr : &rec->items.front()->item)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemRec* item = rec->items[i];
    const slist_item* next = i + 1 < n ? &rec->items[i + 1]->item : nullptr;
    if (item->item.next != next || item_of(&item->item) != item) return false;
  }
  if (rec->names == nullptr) return true;
  // Every named item once, under its folded name, in position order; every
  // name where a probe from its hash finds it.
  const NameIndex& index = *rec->names;
  const uint8_t* up = host_.object()->host_upcase_table;
  std::size_t named = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemRec* item = rec->items[i];
    if (item->index != i + rec->index_base) return false;
    named += item->item.name != nullptr;
  }
  std::size_t indexed = 0, names = 0, groups = 0;
  for (std::size_t slot = 0; slot < index.capacity; ++slot) {
    if (index.tags()[slot] == 0) continue;
    ++names;
    const uint32_t ref = index.refs()[slot];
    NameIndex::Same same;
    if ((ref & NameIndex::group_bit) != 0) {
      const std::size_t g = ref & ~NameIndex::group_bit;
      if (g >= index.groups.size()) return false;
      same.many = &index.groups[g];
      if (same.many->size() < 2) return false;
      ++groups;
    } else {
      // Passes the slot's record through item_of, so a ref to an item already freed is caught
      // before its name is read.
      same.one = item_of(reinterpret_cast<const slist_item*>(slabs_->at(ref)));
      if (same.one == nullptr) return false;
    }
    const std::string_view key = trim_right(same[0]->name());
    bool found;
    // The probe must come back to this very slot. It would not if a hole had broken the run or if
    // the same name sat in an earlier slot.
    if (index_slot(index, key, folded_hash(up, key), found) != slot || !found) return false;
    for (std::size_t k = 0; k < same.size(); ++k) {
      const ItemRec* item = same[k];
      const std::size_t at = item->index - rec->index_base;
      if (item->index < rec->index_base || at >= n || rec->items[at] != item ||
          item->item.name == nullptr || (k > 0 && same[k - 1]->index >= item->index) ||
          !same_folded(up, trim_right(item->name()), key))
        return false;
    }
    indexed += same.size();
  }
  // The entries were checked one by one above, so equal totals show that no named item is missing.
  // Every group must be either in use or on the spare list.
  return indexed == named && names == index.used &&
         groups + index.spare_groups.size() == index.groups.size();
}

bool HostLists::name_indexed(const void* list) const {
  std::lock_guard lock(mutex_);
  const ListRec* rec = list_of(list);
  return rec != nullptr && rec->names != nullptr;
}

}  // namespace qel::platform
