// Host lists and the services of host vector 232.
#include "platform/host/lists/host_lists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "platform/host/host.h"
#include "abi/host_services.h"

namespace qel::platform {

namespace {

// Hashes a folded name; transparent, so a look-up needs no key of its own.
struct FoldedHash {
  using is_transparent = void;
  // A std::string key converts to a view, so stored keys and looked-up views hash alike. The map's
  // transparent std::equal_to is needed as well for find to accept a view.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Folded name -> the list's items of that name, in position order.
struct HostLists::NameIndex {
  // The items of one name; the first is held in place, since most names occur once.
  class Items {
   public:
    // Relies on first_ being set whenever rest_ holds something, which insert and erase keep true.
    std::size_t size() const { return first_ == nullptr ? 0 : 1 + rest_.size(); }
    bool empty() const { return first_ == nullptr; }
    // No range check: k must be below size().
    ItemRec* operator[](std::size_t k) const { return k == 0 ? first_ : rest_[k - 1]; }
    // The number of items before position `index` (0-based).
    std::size_t before(std::size_t index) const;
    void push_back(ItemRec* item);  // an item after all the others
    void insert(ItemRec* item);     // in position order
    void erase(const ItemRec* item);

   private:
    // The item with the lowest position. The pointers here don't own the items; the list's deque
    // does.
    ItemRec* first_ = nullptr;
    // The later items, in rising position order, which the binary search in before needs.
    std::vector<ItemRec*> rest_;
  };
  // Keys are made by fold_name. An entry whose last item goes is erased with it, so no key stands
  // for an empty set.
  std::unordered_map<std::string, Items, FoldedHash, std::equal_to<>> by_name;
};

struct HostLists::ListRec {
  // Its address is the handle callers hold and the key in heads_, so a record must stay where it
  // was allocated.
  SLIST head{};
  // Holding the items by pointer keeps their addresses fixed while the deque shifts them; callers,
  // items_ and the name index all point at them.
  std::deque<std::unique_ptr<ItemRec>> items;  // the positional index, in chain order
  // Made by the first look-up by name once the list is long enough; null while
  // look-ups scan. Dropped (and made again later) if keeping it up fails.
  mutable std::unique_ptr<NameIndex> names;
};

// The item holds pointers into its own record: to the name record, to the characters of name and
// text, and to stored. A record must therefore not be copied or moved once filled in.
struct HostLists::ItemRec {
  slist_item item{};
  slist_name name_rec{};
  std::string name;
  std::string text;   // character value (NUL-terminated by the string)
  double stored = 0;  // the cell of a '#' item
  ListRec* owner = nullptr;
  std::size_t index = 0;  // 0-based position; kept only while the owner has a name index
};

// Needs the index of the name's items to be up to date. For items at 0-based positions 2, 5 and 9,
// before(5) is 1 and before(6) is 2. An item standing at the asked position itself is not counted.
std::size_t HostLists::NameIndex::Items::before(std::size_t index) const {
  if (first_ == nullptr || first_->index >= index) return 0;
  return 1 + static_cast<std::size_t>(
                 std::lower_bound(rest_.begin(), rest_.end(), index,
                                  [](const ItemRec* a, std::size_t i) { return a->index < i; }) -
                 rest_.begin());
}

void HostLists::NameIndex::Items::push_back(ItemRec* item) {
  if (first_ == nullptr)
    first_ = item;
  else
    rest_.push_back(item);
}

void HostLists::NameIndex::Items::insert(ItemRec* item) {
  // The item's index and those of the items behind it must be renumbered by now, or the search
  // lands in the wrong place.
  const std::size_t k = before(item->index);
  if (k == 0 && first_ != nullptr) {
    // The old first item moves to the front of the rest before it is replaced, so a failed
    // allocation here leaves the set as it was.
    rest_.insert(rest_.begin(), first_);
    first_ = item;
  } else if (k == 0) {
    first_ = item;
  } else {
    // Slot 0 is first_, so place k of the whole set is place k - 1 of the rest.
    rest_.insert(rest_.begin() + static_cast<std::ptrdiff_t>(k - 1), item);
  }
}

void HostLists::NameIndex::Items::erase(const ItemRec* item) {
  if (item == first_) {
    // The next item in order is promoted, so first_ is null just when the set is empty.
    first_ = rest_.empty() ? nullptr : rest_.front();
    if (!rest_.empty()) rest_.erase(rest_.begin());
    return;
  }
  // The search uses the positions from before the removal, so this must run ahead of any
  // renumbering. An item that is not in the set changes nothing.
  const std::size_t k = before(item->index);
  if (k >= 1 && k - 1 < rest_.size() && rest_[k - 1] == item)
    rest_.erase(rest_.begin() + static_cast<std::ptrdiff_t>(k - 1));
}

namespace {

// Each accepted kind belongs to exactly one of these three groups. The group decides which member
// of the item's value is in use, so a new kind has to be added here and in the switches of
// value_of, assign, encode and decode_into.
bool is_char_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }
bool is_list_kind(char k) { return k == 'L' || k == 'O'; }
bool is_number_kind(char k) { return k == 'N' || k == '#' || k == 'I' || k == 'S' || k == 'B'; }
bool is_kind(char k) { return is_char_kind(k) || is_list_kind(k) || is_number_kind(k); }

// A text argument as (text, length): a negative length means NUL-terminated
// (looked at up to limit + 1 bytes); a null text with length 0 or below is the
// empty text. False when the text is longer than limit or a positive length
// comes without a text.
bool take_text(const char* text, int32_t length, int32_t limit, std::string_view& out) {
  if (length < 0) {
    if (text == nullptr) {
      out = {};
      return true;
    }
    // One byte past the limit is enough to tell a text of exactly limit bytes from one that is too
    // long, without running on through an unterminated text.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(limit) + 1);
    if (n > static_cast<std::size_t>(limit)) return false;
    out = {text, n};
    return true;
  }
  // The pointer is not looked at, so a non-null text of length 0 is empty too.
  if (length == 0) {
    out = {};
    return true;
  }
  if (text == nullptr || length > limit) return false;
  out = {text, static_cast<std::size_t>(length)};
  return true;
}

// Removes blanks only; tabs and zero bytes count as part of the text.
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The 0-based index of an existing item: 1..count, or -1 for the last one.
bool item_index(int32_t count, int32_t position, std::size_t& index) {
  // In an empty list -1 has no last item to name and falls through to false, as do 0 and the other
  // negative positions.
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

std::string format_number(double v) {
  // A missing number is written as a single dot, whatever kind of NaN it is.
  if (std::isnan(v)) return ".";
  char buf[64];
  // Gives the shortest form that reads back as the same double, in plain or exponent notation,
  // whichever is shorter: 0.1 stays "0.1" and 100000 becomes "1e+05".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Text for the dump: markup characters and control bytes as references.
std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The cast keeps bytes of 0x80 and above out of the control range where char is signed, so
        // they pass unchanged. A tab becomes the reference with number 9.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        else
          out += c;
    }
  }
  return out;
}

std::string indent(std::size_t depth) { return std::string(2 * depth, ' '); }

// Predefined item names of the list service, by number.
struct PredefinedName {
  int32_t number;
  const char* text;
};
constexpr PredefinedName predefined_names[] = {
    {3, "ENTRY"},
    {121, "TYPE"},
};

// Stored form: "QSL1", then the list: u32 item count, i32 size hint, items.
// Item: kind byte; named byte [u32 length, bytes]; the value by kind: N and #
// an 8-byte double, I an i32, S an i16, B a byte, character kinds a has-text
// byte, u16 length and the bytes, L and O a present byte followed, when 1, by
// the sublist (count, hint, items) before the next item of the parent. A
// sublist that is unknown or already open above is stored as absent and reads
// back with the list id 0.
constexpr std::string_view stored_magic = "QSL1";

// Writes the value in the machine's own byte order. Callers name T explicitly because it fixes the
// width in the stored form.
template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// A cursor over the stored bytes. A read that fails leaves both the position and the output as
// they were.
struct ByteReader {
  std::string_view in;
  std::size_t pos = 0;
  template <class T>
  bool get(T& v) {
    // pos never passes the end, so the subtraction can't wrap; adding a large length to pos
    // instead could.
    if (in.size() - pos < sizeof(T)) return false;
    std::memcpy(&v, in.data() + pos, sizeof(T));
    pos += sizeof(T);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& v) {
    if (in.size() - pos < n) return false;
    // A view into the input, not a copy, so it is good for as long as the input bytes are.
    v = in.substr(pos, n);
    pos += n;
    return true;
  }
};

}  // namespace

HostLists::HostLists(Host& host) : host_(host) {}
// Defined here, where the record types are complete, because destroying the owning pointers to
// them needs that.
HostLists::~HostLists() = default;

// --- Contexts ---------------------------------------------------------------

slist_ctx* HostLists::new_context(const char* name) {
  std::lock_guard lock(mutex_);
  auto ctx = std::make_unique<slist_ctx>();
  std::memset(ctx.get(), 0, sizeof(slist_ctx));
  ctx->space = this;
  // The name field is filled with blanks and not terminated: a shorter name keeps blanks behind
  // it, and a longer one is cut at the field's size.
  std::memset(ctx->name, ' ', sizeof ctx->name);
  if (name != nullptr) std::memcpy(ctx->name, name, strnlen(name, sizeof ctx->name));
  auto cache = std::make_unique<const char*[]>(slist_name_cache_size);
  for (int32_t i = 0; i < slist_name_cache_size; ++i) cache[i] = nullptr;
  // The context gets a bare pointer while caches_ owns the array; name_text later uses that
  // ownership to recognise the cache as its own.
  ctx->name_cache = cache.get();
  caches_.push_back(std::move(cache));
  contexts_.push_back(std::move(ctx));
  return contexts_.back().get();
}

// A null context, or one with no list space set, is taken as belonging here. One that names
// another HostLists is refused.
bool HostLists::accepts(const slist_ctx* ctx) const {
  return ctx == nullptr || ctx->space == nullptr || ctx->space == this;
}

const char* HostLists::name_text(slist_ctx* ctx, int32_t number) {
  std::lock_guard lock(mutex_);
  const char* text = nullptr;
  for (const PredefinedName& p : predefined_names)
    if (p.number == number) text = p.text;
  // Without a context the text is still answered, it is just not cached.
  if (text == nullptr || ctx == nullptr) return text;
  // Only a cache this host made is written to; a caller's own cache is the
  // caller's to fill.
  for (const auto& own : contexts_)
    if (own.get() == ctx && ctx->name_cache != nullptr && number >= 0 &&
        number < slist_name_cache_size) {
      // Both the context and its cache must be found among those made by new_context, since a
      // caller could have put another array into the context.
      for (const auto& cache : caches_)
        if (cache.get() == ctx->name_cache) ctx->name_cache[number] = text;
    }
  return text;
}

// --- Lists ------------------------------------------------------------------

HostLists::ListRec* HostLists::list_of(const void* list) const {
  // The address is looked up, not followed, so a pointer that is no list of this object gives null
  // instead of being read. The caller holds the lock.
  if (list == nullptr) return nullptr;
  auto it = heads_.find(static_cast<const SLIST*>(list));
  return it == heads_.end() ? nullptr : it->second;
}

// The same check by address for items; the caller holds the lock.
HostLists::ItemRec* HostLists::item_of(const slist_item* item) const {
  if (item == nullptr) return nullptr;
  auto it = items_.find(item);
  return it == items_.end() ? nullptr : it->second;
}

HostLists::ListRec* HostLists::make_list(int32_t size_hint) {
  // Ids are handed out in rising order and not used again after a delete, so the service ends with
  // null once the int32 range is used up.
  if (last_id_ == std::numeric_limits<int32_t>::max()) return nullptr;
  auto rec = std::make_unique<ListRec>();
  ListRec* raw = rec.get();
  raw->head.id = last_id_ + 1;
  raw->head.size_hint = size_hint;
  // The list goes into both maps or neither: if the second insertion throws, the first is undone.
  // last_id_ moves on only after both hold it.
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
  // Null stands for a foreign context as well as for running out of ids.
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

// Leaves an empty list that keeps its id and size hint. Lists that its items refer to are not
// touched, since an item holds just an id.
void HostLists::empty_list(ListRec& list) {
  // items_ is keyed by addresses inside the items, so its entries go before the items are
  // destroyed.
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
  // The head lies inside the record, so its map entry has to go before the record is destroyed.
  heads_.erase(&list->head);
  lists_.erase(list->head.id);  // destroys the record
}

// Ids of the lists reachable from root through L and O items, each once, root
// itself left out.
std::vector<int32_t> HostLists::reachable(ListRec& root) const {
  std::vector<int32_t> found;
  // Starting with the root's id keeps a cycle back to it out of the answer. With list 1 holding 2,
  // 2 and 3, and list 2 holding 1, the result is 2 and 3.
  std::unordered_set<int32_t> seen{root.head.id};
  std::vector<const ListRec*> work{&root};
  while (!work.empty()) {
    const ListRec* list = work.back();
    work.pop_back();
    for (const auto& item : list->items) {
      if (!is_list_kind(item->item.kind)) continue;
      const int32_t id = item->item.value.list_id;
      // Unknown ids are remembered too, so a repeated one is looked up once. An explicit work
      // stack is used, so deep nesting costs no call depth.
      if (!seen.insert(id).second) continue;
      auto it = lists_.find(id);
      if (it == lists_.end()) continue;
      found.push_back(id);
      work.push_back(it->second.get());
    }
  }
  return found;
}

// Sublists are not reference-counted: with slist_with_sublists they go even if a list outside
// still refers to them, and that item is left with an id that is no longer found.
int32_t HostLists::delete_list(void* list, int32_t flags) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  std::vector<int32_t> sublists;
  // Collected first, because emptying or dropping the list destroys the items that lead to its
  // sublists.
  if (flags & slist_with_sublists) sublists = reachable(*rec);
  if (flags & slist_keep_list)
    empty_list(*rec);
  else
    drop_list(rec);
  for (int32_t id : sublists) {
    // Looked up by id, as the records are no longer reachable through their parent.
    auto it = lists_.find(id);
    if (it != lists_.end()) drop_list(it->second.get());
  }
  return slist_ok;
}

int32_t HostLists::delete_id(int32_t id, int32_t flags) {
  std::lock_guard lock(mutex_);
  auto it = lists_.find(id);
  if (it == lists_.end()) return slist_unknown_id;
  // Takes the lock a second time on the same thread, so mutex_ has to be recursive; the services
  // and decode depend on that as well.
  return delete_list(&it->second->head, flags);
}

// Brings an item into the neutral form that assign takes, which is how copying and moving rebuild
// items. For a character item the text points into the item itself and is good until that item
// changes or goes.
SlistValue HostLists::value_of(const ItemRec& rec) const {
  SlistValue v;
  const slist_item& item = rec.item;
  switch (item.kind) {
    case 'N': v.num = item.value.num; break;
    // Read from the cell in the record, not from the value, which holds a pointer to the cell for
    // this kind.
    case '#': v.num = rec.stored; break;
    case 'I': v.whole = item.value.whole; break;
    case 'S': v.whole = item.value.half; break;
    case 'B': v.whole = item.value.byte; break;
    case 'L':
    case 'O': v.whole = item.value.list_id; break;
    default:
      v.text = item.value.text.text;
      // A null text has length 0, so take_text accepts it and the copy gets a null value again.
      v.text_length = item.value.text.text != nullptr ? item.value.text.length : 0;
  }
  return v;
}

// Works through a queue of source and target pairs instead of recursing. Without
// slist_with_sublists the copied L and O items keep their ids, so both lists then share the same
// sublists.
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
    // Without a target the copy becomes a new list with the source's size hint; with one, the
    // items are appended to what it holds.
    to = make_list(from->head.size_hint);
    if (to == nullptr) return 0;
  }
  const bool deep = (flags & slist_with_sublists) != 0;
  // Maps source ids to the ids of their copies, so a shared or cyclic sublist is copied once. If
  // list 1 holds 2 and 2 holds 1, copying 1 to 3 makes 4 from 2, and the item in 4 refers to 3.
  std::unordered_map<int32_t, int32_t> copied{{from->head.id, to->head.id}};
  std::vector<std::pair<ListRec*, ListRec*>> work{{from, to}};
  // The queue grows inside the loop, so it is walked by index and the pair is taken by value; a
  // reference into it would not survive a reallocation.
  for (std::size_t w = 0; w < work.size(); ++w) {
    auto [src, dst] = work[w];
    // The items as they are now: a list copied into itself grows meanwhile.
    std::vector<const ItemRec*> snapshot;
    snapshot.reserve(src->items.size());
    // The item addresses stay valid while the deque grows, so the pointers can be kept.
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
          // Entered before the sublist's own items are copied, so that a reference back to it
          // finds the new id.
          copied.emplace(it->first, sub->head.id);
          work.emplace_back(it->second.get(), sub);
          v.whole = sub->head.id;
        }
      }
      // A null name marks an unnamed item, while an empty name is passed as a pointer with length
      // 0. The two stay different in the copy.
      const char* name = item->item.name != nullptr ? item->name.data() : nullptr;
      // The ids are not checked, since the source may hold one whose list is gone; it is carried
      // over as it is.
      if (insert_rec(*dst, -1, name, static_cast<int32_t>(item->name.size()), kind, v, false) !=
          slist_ok)
        return 0;
    }
  }
  return to->head.id;
}

// --- Items ------------------------------------------------------------------

int32_t HostLists::assign(ItemRec& rec, char kind, const SlistValue& v, bool check_id) const {
  // Starts zeroed, so nothing of the former kind's value is left behind.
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
      // A byte is unsigned here, so -1 is refused and 255 accepted.
      if (v.whole < 0 || v.whole > 255) return slist_bad_argument;
      value.byte = static_cast<uint8_t>(v.whole);
      break;
    case 'L':
    case 'O':
      if (v.whole < std::numeric_limits<int32_t>::min() ||
          v.whole > std::numeric_limits<int32_t>::max())
        return slist_bad_argument;
      // Skipped for copied and decoded items, which may rightly carry an id without a list, such
      // as 0 for a sublist stored as absent.
      if (check_id && lists_.find(static_cast<int32_t>(v.whole)) == lists_.end())
        return slist_unknown_id;
      value.list_id = static_cast<int32_t>(v.whole);
      break;
    default:
      if (!is_char_kind(kind)) return slist_bad_argument;
      if (!take_text(v.text, v.text_length, max_text, text)) return slist_bad_argument;
      // Keeps a null value apart from an empty text; both have length 0.
      has_text = v.text != nullptr;
  }
  std::string stored_text(text);  // before touching the item: the text may be its own
  rec.item.kind = kind;
  if (kind == '#') {
    rec.stored = v.num;
    // Points at the record's own cell, so the pointer lasts as long as the item.
    value.stored = &rec.stored;
  }
  if (is_char_kind(kind)) {
    rec.text = std::move(stored_text);
    // Taken after the move, because moving a short string places its characters elsewhere.
    // Pointers handed out earlier for this item's text end here.
    value.text.text = has_text ? rec.text.c_str() : nullptr;
    // The length field has 16 bits, so max_text must not exceed 32767.
    value.text.length = static_cast<int16_t>(rec.text.size());
  } else {
    rec.text.clear();
  }
  rec.item.value = value;
  return slist_ok;
}

// The one place where items enter a list. It keeps the deque, the next chain, the head, items_,
// the cursor and the name index in step. The caller holds the lock.
int32_t HostLists::insert_rec(ListRec& list, int32_t position, const char* name,
                              int32_t name_length, char kind, const SlistValue& value,
                              bool check_id) {
  const int32_t n = list.head.count;
  // Refused here, so that n + 1 below can't overflow.
  if (n == std::numeric_limits<int32_t>::max()) return slist_bad_argument;
  std::size_t index;
  // -1 appends. Otherwise the new item takes the given position and the rest move up: with three
  // items, positions 1 to 4 are accepted and 4 appends too.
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
  // Done before the list is touched, so a refused value changes nothing.
  if (const int32_t status = assign(*rec, kind, value, check_id); status != slist_ok) return status;
  if (name != nullptr) {
    // The name is copied as given, with its case and trailing blanks; folding happens in
    // comparisons and in the index.
    rec->name.assign(name_view);
    rec->name_rec.text = rec->name.c_str();
    rec->name_rec.length = static_cast<int32_t>(rec->name.size());
    rec->item.name = &rec->name_rec;
  }
  rec->owner = &list;
  ItemRec* raw = rec.get();

  // Where the cursor stands now, if it stands on an item of this list.
  const int32_t at = list.head.current_index;
  // The head is in the callers' hands, so current_index is trusted only when the item at that
  // index is the current one. This must be worked out before the deque shifts.
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[static_cast<std::size_t>(at)]->item == list.head.current;

  // Registered before the insertion and taken back if that throws, so items_ and the list agree in
  // both cases.
  items_.emplace(&raw->item, raw);
  try {
    list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(rec));
  } catch (...) {
    items_.erase(&raw->item);
    throw;
  }
  // Links the new item to its follower, then the item before it to the new one; at the end of the
  // list the chain closes with null.
  raw->item.next = index + 1 < list.items.size() ? &list.items[index + 1]->item : nullptr;
  if (index > 0) list.items[index - 1]->item.next = &raw->item;
  list.head.first = &list.items.front()->item;
  list.head.count = n + 1;
  // Keeps the cursor on the same item. With the cursor at index 2, inserting at position 3 or
  // before makes it 3, while inserting at position 4 leaves it.
  if (cursor_on_item && index <= static_cast<std::size_t>(at)) ++list.head.current_index;
  // Comes last, as the index reads the new order from the deque.
  if (list.names != nullptr) index_inserted(list, index);
  return slist_ok;
}

int32_t HostLists::insert(void* list, int32_t position, const char* name, int32_t name_length,
                          char kind, const SlistValue& value) {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  if (rec == nullptr) return slist_bad_list;
  // Unlike copy and decode, a caller's L or O item must name a list that exists now.
  return insert_rec(*rec, position, name, name_length, kind, value, true);
}

// The counterpart of insert_rec. The index must be that of an existing item, which remove checks
// first.
void HostLists::remove_at(ListRec& list, std::size_t index) {
  ItemRec* rec = list.items[index].get();
  const int32_t n = list.head.count;
  const int32_t at = list.head.current_index;
  const bool cursor_on_item = list.head.current != nullptr && at >= 0 && at < n &&
                              &list.items[static_cast<std::size_t>(at)]->item == list.head.current;
  // Judged by address alone, so a removed current item is noticed even if current_index does not
  // match it.
  const bool cursor_removed = list.head.current == &rec->item;
  // Must run while the items still have their old numbers and the record is alive, since the index
  // finds the item by both.
  if (list.names != nullptr) index_removing(list, index);
  if (index > 0) list.items[index - 1]->item.next = rec->item.next;
  // The record is destroyed by the next statement, so its address has to leave the map first.
  items_.erase(&rec->item);
  list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(index));
  if (list.names != nullptr)
    for (std::size_t i = index; i < list.items.size(); ++i) list.items[i]->index = i;
  list.head.count = n - 1;
  list.head.first = list.items.empty() ? nullptr : &list.items.front()->item;
  // A removed current item sends the cursor back to the first item, or to null when the list is
  // now empty. A cursor behind the gap moves down by one and stays on its item.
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
  // Answers a position outside the list, including 0, without changing anything.
  if (!item_index(rec->head.count, position, index)) return slist_not_found;
  remove_at(*rec, index);
  return slist_ok;
}

slist_item* HostLists::item_at(const void* list, int32_t position) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::size_t index;
  if (rec == nullptr || !item_index(rec->head.count, position, index)) return nullptr;
  // The pointer stays good until the item is removed or its list emptied; inserting other items
  // does not move it.
  return &rec->items[index]->item;
}

bool HostLists::same_name(std::string_view a, std::string_view b) const {
  // Must accept exactly the names that fold_name turns into the same key, or the scan and the
  // index would give different answers.
  return same_value(a, b, true, true);
}

bool HostLists::same_value(std::string_view a, std::string_view b, bool case_blind,
                           bool blank_padded) const {
  if (blank_padded) {
    a = trim_right(a);
    b = trim_right(b);
  }
  // The sizes are compared after trimming, so "AB " equals "ab" when both options are on, and
  // differs from it when either one is off.
  if (a.size() != b.size()) return false;
  if (!case_blind) return a == b;
  // Case is taken from the host's own table, so what counts as equal follows the host object and
  // not the C locale.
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
  // An occurrence of 0 counts as the first one. With matches at 2, 5 and 9 of 10 items, occurrence
  // 2 from start 3 gives 9.
  if (occurrence == 0) occurrence = 1;
  if (occurrence > 0) {
    // A start before the list begins at 1; one past the end visits nothing and gives 0.
    for (int32_t p = start < 1 ? 1 : start; p <= count; ++p)
      if (match(p) && --occurrence == 0) return p;
  } else {
    // Going backward, a start outside the list means the last item. With the same matches,
    // occurrence -2 from start 0 gives 5. The start position itself is tested in both directions.
    for (int32_t p = (start < 1 || start > count) ? count : start; p >= 1; --p)
      if (match(p) && ++occurrence == 0) return p;
  }
  return 0;
}

}  // namespace

// Produces the key of the name index. The output buffer is reused between calls, so callers that
// pass folded_ must hold the lock and be done with the key before the next fold.
void HostLists::fold_name(std::string_view name, std::string& out) const {
  name = trim_right(name);
  out.resize(name.size());
  const uint8_t* up = host_.object()->host_upcase_table;
  for (std::size_t i = 0; i < name.size(); ++i)
    out[i] = static_cast<char>(up[static_cast<uint8_t>(name[i])]);
}

// Runs within const look-ups: the index is a cache, and building it changes no answer, only how it
// is found.
void HostLists::build_name_index(const ListRec& list) const {
  try {
    auto names = std::make_unique<NameIndex>();
    names->by_name.reserve(list.items.size());
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      ItemRec& item = *list.items[i];
      // Unnamed items are numbered as well, because the positions must match the deque.
      item.index = i;
      if (item.item.name == nullptr) continue;
      fold_name(item.name, folded_);
      names->by_name.try_emplace(folded_).first->second.push_back(&item);  // i only grows
    }
    // Installed only when complete, so a failure halfway leaves no partial index behind.
    list.names = std::move(names);
  } catch (const std::bad_alloc&) {
    list.names.reset();  // look-ups scan until a later attempt succeeds
  }
}

// The item at `index` was just inserted: the later items moved up one place.
void HostLists::index_inserted(ListRec& list, std::size_t index) {
  // Renumbering comes before the early return and before the set's insert, which orders items by
  // these numbers. An insertion near the front therefore touches the whole list.
  for (std::size_t i = index; i < list.items.size(); ++i) list.items[i]->index = i;
  ItemRec* item = list.items[index].get();
  if (item->item.name == nullptr) return;
  try {
    fold_name(item->name, folded_);
    list.names->by_name.try_emplace(folded_).first->second.insert(item);
  } catch (const std::bad_alloc&) {
    // The item is already in the list, so the insertion still succeeds. A half-updated index would
    // give wrong answers, so it is dropped, and a later look-up builds it again.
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
  // Uses the numbers from before the removal, which is why remove_at calls this first.
  it->second.erase(item);
  // An empty set would break the rule that index_consistent checks.
  if (it->second.empty()) by_name.erase(it);
}

// Answers a 1-based position, or 0 when there is none. Both ways of searching must agree for every
// occurrence and start, so a change to scan has to be repeated in the arithmetic here.
int32_t HostLists::find_rec(const ListRec& list, std::string_view name, int32_t occurrence,
                            int32_t start) const {
  const int32_t count = list.head.count;
  // Short lists are scanned; the index is built by the first look-up on a list that is long
  // enough. If building fails, names stays null and the scan below takes over.
  if (list.names == nullptr && list.items.size() >= name_index_min_items) build_name_index(list);
  if (list.names == nullptr || count <= 0)
    return scan(count, occurrence, start, [&](int32_t p) {
      // Unnamed items don't match, not even an empty name.
      const ItemRec& item = *list.items[static_cast<std::size_t>(p - 1)];
      return item.item.name != nullptr && same_name(item.name, name);
    });

  // The same answer as the scan, from the positions of the items so named.
  fold_name(name, folded_);
  auto it = list.names->by_name.find(std::string_view(folded_));
  if (it == list.names->by_name.end()) return 0;
  const NameIndex::Items& same = it->second;
  // Widened to 64 bits so that the smallest int32 can be negated further down.
  const int64_t wanted = occurrence == 0 ? 1 : occurrence;
  if (wanted > 0) {
    const std::size_t from = static_cast<std::size_t>(start < 1 ? 1 : start) - 1;
    // Skips the namesakes before the start and counts on from there. For positions 2, 5 and 9,
    // start 3 has one before it, so occurrence 2 is entry 2 of the set, position 9.
    const std::size_t k = same.before(from) + static_cast<std::size_t>(wanted - 1);
    return k < same.size() ? static_cast<int32_t>(same[k]->index + 1) : 0;
  }
  // As a 0-based bound this is one past the start position, so an item standing at the start is
  // counted in.
  const std::size_t upto = static_cast<std::size_t>(start < 1 || start > count ? count : start);
  const std::size_t end = same.before(upto);  // the items at positions up to `upto`
  // Fewer namesakes than asked for. Otherwise the wanted one is counted back from the end: with 3
  // of them, occurrence -2 is entry 1.
  if (static_cast<uint64_t>(-wanted) > end) return 0;
  return static_cast<int32_t>(same[end - static_cast<std::size_t>(-wanted)]->index + 1);
}

int32_t HostLists::find(const void* list, const char* name, int32_t name_length,
                        int32_t occurrence, int32_t start) const {
  std::lock_guard lock(mutex_);
  ListRec* rec = list_of(list);
  std::string_view wanted;
  // An unknown list, a null name and one that is too long all read as not found.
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
  // A null or overlong name gives slist_not_found, not an argument error; slist_bad_list is kept
  // for an unknown list.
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
  // Values have no index, so this scans the list up to the match. An item with a null value holds
  // an empty text and so matches an empty search text.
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
  // Also reached when the name exists but has too few occurrences: asking for the second of a
  // single item appends another one of that name.
  if (position == 0) return insert_rec(*rec, -1, name, name_length, kind, value, true);
  // The item keeps its place and its name and takes the new kind, whatever kind it was.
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
  // The exact letter counts, not the group: a '#' item is refused for 'N' although both are
  // numbers.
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
  // The kind stays as it was, for instance 'P' stays 'P'. The text may be part of the item's
  // present value, as assign copies it first.
  return assign(*rec, rec->item.kind, v, true);
}

double HostLists::item_number(const slist_item* item) const {
  std::lock_guard lock(mutex_);
  ItemRec* rec = item_of(item);
  // An unknown item and one without a number both read as the host's missing value, so no status
  // is needed.
  if (rec == nullptr || !is_number_kind(rec->item.kind)) return host_.missing_value();
  const SlistValue v = value_of(*rec);
  return rec->item.kind == 'N' || rec->item.kind == '#' ? v.num : static_cast<double>(v.whole);
}

// Checks the rules the list operations maintain, without changing anything. The cursor is not part
// of the check, and a list without a name index passes on its chain alone.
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
    // The chain, the owner and the address map must all agree with the deque, which is taken as
    // the reference.
    if (item->item.next != next || item->owner != rec || item_of(&item->item) != item)
      return false;
  }
  if (rec->names == nullptr) return true;
  // Every named item once, under its folded name, in position order.
  std::size_t named = 0;
  // A buffer of its own, so the check does not disturb folded_.
  std::string key;
  for (std::size_t i = 0; i < n; ++i) {
    const ItemRec* item = rec->items[i].get();
    if (item->index != i) return false;
    named += item->item.name != nullptr;
  }
  std::size_t indexed = 0;
  for (const auto& [folded, same] : rec->names->by_name) {
    if (same.empty()) return false;
    for (std::size_t k = 0; k < same.size(); ++k) {
      const ItemRec* item = same[k];
      // The position must lead back to the same item, and positions must rise within a name, which
      // rules out the same item twice under one key.
      if (item->owner != rec || item->index >= n || rec->items[item->index].get() != item ||
          item->item.name == nullptr || (k > 0 && same[k - 1]->index >= item->index))
        return false;
      fold_name(item->name, key);
      if (key != folded) return false;
    }
    indexed += same.size();
  }
  // The indexed items were shown to be distinct, named and under the right key, so equal totals
  // mean that none is left out.
  return indexed == named;
}

bool HostLists::name_indexed(const void* list) const {
  std::lock_guard lock(mutex_);
  const ListRec* rec = list_of(list);
  // Tells whether the index exists at this moment and does not build one.
  return rec != nullptr && rec->names != nullptr;
}

// --- Text form --------------------------------------------------------------

std::vector<std::string> HostLists::dump_lines(const void* list, std::string_view caption) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  ListRec* root = list_of(list);
  if (root == nullptr) {
    lines.push_back(std::string(caption) + "<L unknown=\"1\"/>");
    return lines;
  }
  auto list_attrs = [](const ListRec& l) {
    return " id=\"" + std::to_string(l.head.id) + "\" items=\"" + std::to_string(l.head.count) +
           "\"";
  };
  lines.push_back(std::string(caption) + "<L" + list_attrs(*root) +
                  (root->head.count == 0 ? "/>" : ">"));
  // An empty list is closed within its own line, so it gets no closing line.
  if (root->head.count == 0) return lines;

  struct Frame {
    const ListRec* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  // The lists on the path from the root to the current one. A list met again inside itself is
  // marked as repeated, which ends cycles; one that merely occurs twice side by side is written
  // out twice.
  std::unordered_set<int32_t> open{root->head.id};
  while (!stack.empty()) {
    // Taken before the frame is popped: items are indented by this depth, and the closing line by
    // one less, in line with the opening one.
    const std::size_t depth = stack.size();
    Frame& frame = stack.back();
    if (frame.next == frame.list->items.size()) {
      // The list is finished and no longer above what follows, so it may be written in full again.
      open.erase(frame.list->head.id);
      stack.pop_back();
      lines.push_back(indent(depth - 1) + "</L>");
      continue;
    }
    const ItemRec& item = *frame.list->items[frame.next++];
    const char kind = item.item.kind;
    const char* element = is_char_kind(kind) ? "S" : is_list_kind(kind) ? "L" : "N";
    std::string line = indent(depth) + "<" + element;
    if (kind != 'N' && kind != 'C' && kind != 'L') line += std::string(" k=\"") + kind + "\"";
    if (item.item.name != nullptr) line += " n=\"" + escaped(item.name) + "\"";
    if (is_number_kind(kind)) {
      const SlistValue v = value_of(item);
      line += ">" +
              (kind == 'N' || kind == '#' ? format_number(v.num) : std::to_string(v.whole)) +
              "</" + element + ">";
    } else if (is_char_kind(kind)) {
      if (item.item.value.text.text == nullptr)
        line += " nil=\"1\"/>";
      else
        line += ">" + escaped(item.text) + "</S>";
    } else {
      const int32_t id = item.item.value.list_id;
      auto it = lists_.find(id);
      if (it == lists_.end()) {
        line += " id=\"" + std::to_string(id) + "\" unknown=\"1\"/>";
      } else if (open.count(id) != 0) {
        line += " id=\"" + std::to_string(id) + "\" repeated=\"1\"/>";
      } else {
        const ListRec& sub = *it->second;
        line += list_attrs(sub) + (sub.head.count == 0 ? "/>" : ">");
        if (sub.head.count != 0) {
          // The opening line has to go out before the sublist's items, so it is added here and not
          // at the end of the loop.
          lines.push_back(std::move(line));
          open.insert(id);
          // The reference to the current frame may be invalid after this, which is why its
          // position was advanced earlier and the loop starts over.
          stack.push_back({&sub, 0});
          continue;
        }
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// --- Stored form ------------------------------------------------------------

std::string HostLists::encode(const void* list) const {
  // Walks the lists as dump_lines does, with a stack and the set of open lists. An unknown list
  // gives an empty string, while an empty list still gives 12 bytes: the magic, the count and the
  // hint.
  std::lock_guard lock(mutex_);
  const ListRec* root = list_of(list);
  if (root == nullptr) return {};
  std::string out(stored_magic);
  auto header = [&](const ListRec& l) {
    put<uint32_t>(out, static_cast<uint32_t>(l.head.count));
    put<int32_t>(out, l.head.size_hint);
  };
  header(*root);
  struct Frame {
    const ListRec* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  std::unordered_set<int32_t> open{root->head.id};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.list->items.size()) {
      open.erase(frame.list->head.id);
      stack.pop_back();
      continue;
    }
    // The position moves on before a sublist can be pushed, so the parent continues behind this
    // item afterwards.
    const ItemRec& item = *frame.list->items[frame.next++];
    const char kind = item.item.kind;
    put<char>(out, kind);
    put<uint8_t>(out, item.item.name != nullptr ? 1 : 0);
    if (item.item.name != nullptr) {
      put<uint32_t>(out, static_cast<uint32_t>(item.name.size()));
      out += item.name;
    }
    const SlistValue v = value_of(item);
    switch (kind) {
      case 'N':
      case '#': put<double>(out, v.num); break;
      case 'I': put<int32_t>(out, static_cast<int32_t>(v.whole)); break;
      case 'S': put<int16_t>(out, static_cast<int16_t>(v.whole)); break;
      case 'B': put<uint8_t>(out, static_cast<uint8_t>(v.whole)); break;
      case 'L':
      case 'O': {
        auto it = lists_.find(static_cast<int32_t>(v.whole));
        // Without the test for open lists a list that contains itself would be written without
        // end.
        if (it == lists_.end() || open.count(it->first) != 0) {
          put<uint8_t>(out, 0);
        } else {
          put<uint8_t>(out, 1);
          header(*it->second);
          open.insert(it->first);
          // The sublist becomes the top of the stack, so its items follow its header at once,
          // which is the order decode_into reads.
          stack.push_back({it->second.get(), 0});
        }
        break;
      }
      default:
        // The has-text byte carries the difference between a null value and an empty text, both of
        // which have length 0.
        put<uint8_t>(out, item.item.value.text.text != nullptr ? 1 : 0);
        put<uint16_t>(out, static_cast<uint16_t>(item.text.size()));
        out += item.text;
    }
  }
  return out;
}

// Reads a stored list into target (appending); sublists become new lists.
// Nothing is undone on failure: callers decode into a scratch list.
int32_t HostLists::decode_into(std::string_view bytes, ListRec& target) {
  // The counts in the input are used only for counting down. No room is reserved from them, so a
  // wrong count ends in a failed read and not in a large allocation.
  ByteReader in{bytes};
  std::string_view magic;
  uint32_t count = 0;
  int32_t hint = 0;
  if (!in.bytes(stored_magic.size(), magic) || magic != stored_magic || !in.get(count) ||
      !in.get(hint))
    return slist_bad_argument;
  struct Frame {
    ListRec* list;
    uint32_t left;
  };
  std::vector<Frame> stack{{&target, count}};
  while (!stack.empty()) {
    if (stack.back().left == 0) {
      stack.pop_back();
      continue;
    }
    // Counted before the item is read, because pushing a sublist may invalidate references into
    // the stack.
    --stack.back().left;
    ListRec* dst = stack.back().list;
    char kind = 0;
    uint8_t named = 0;
    if (!in.get(kind) || !is_kind(kind) || !in.get(named) || named > 1) return slist_bad_argument;
    std::string_view name;
    if (named != 0) {
      uint32_t length = 0;
      if (!in.get(length) || length > static_cast<uint32_t>(max_text) || !in.bytes(length, name))
        return slist_bad_argument;
    }
    // The pointer must not be null for a named item, since insert_rec takes null to mean unnamed.
    const char* name_text = named != 0 ? (name.empty() ? "" : name.data()) : nullptr;
    const int32_t name_length = static_cast<int32_t>(name.size());
    SlistValue v;
    ListRec* sub = nullptr;
    uint32_t sub_count = 0;
    switch (kind) {
      case 'N':
      case '#':
        if (!in.get(v.num)) return slist_bad_argument;
        break;
      case 'I': {
        int32_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'S': {
        int16_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'B': {
        uint8_t x;
        if (!in.get(x)) return slist_bad_argument;
        v.whole = x;
        break;
      }
      case 'L':
      case 'O': {
        uint8_t present = 0;
        if (!in.get(present) || present > 1) return slist_bad_argument;
        if (present != 0) {
          int32_t sub_hint = 0;
          if (!in.get(sub_count) || !in.get(sub_hint)) return slist_bad_argument;
          // The sublist gets a fresh id in this object; the stored form holds no ids, so copies
          // read twice don't collide.
          sub = make_list(sub_hint);
          if (sub == nullptr) return slist_bad_argument;
          v.whole = sub->head.id;
        }
        break;
      }
      default: {
        uint8_t has_text = 0;
        uint16_t length = 0;
        std::string_view text;
        if (!in.get(has_text) || has_text > 1 || !in.get(length) ||
            length > static_cast<uint16_t>(max_text) || !in.bytes(length, text))
          return slist_bad_argument;
        // When the byte says there is no text, a length other than 0 makes take_text refuse the
        // item.
        v.text = has_text != 0 ? (text.empty() ? "" : text.data()) : nullptr;
        v.text_length = static_cast<int32_t>(text.size());
      }
    }
    // Ids are not checked, because an absent sublist leaves the value at 0.
    if (const int32_t status = insert_rec(*dst, -1, name_text, name_length, kind, v, false);
        status != slist_ok)
      return status;
    // Pushed after the parent's item is in place, so the new list can be reached from the target
    // and removed with it if a later read fails.
    if (sub != nullptr) stack.push_back({sub, sub_count});
  }
  // Bytes left over after the last item make the input invalid as well.
  return in.pos == bytes.size() ? slist_ok : slist_bad_argument;
}

// Moves every item of `from` to the end of `to` (sublists are shared, not copied).
void HostLists::move_items(ListRec& from, ListRec& to) {
  // The items are built anew in the target, so pointers to the old ones end with empty_list. The
  // two lists must differ, or the loop would walk a deque that it is changing.
  for (const auto& item : from.items) {
    const SlistValue v = value_of(*item);
    const char* name = item->item.name != nullptr ? item->name.data() : nullptr;
    insert_rec(to, -1, name, static_cast<int32_t>(item->name.size()), item->item.kind, v, false);
  }
  empty_list(from);
}

int32_t HostLists::decode(std::string_view bytes, void* target) {
  std::lock_guard lock(mutex_);
  ListRec* to = list_of(target);
  if (to == nullptr) return slist_bad_list;
  // Reading goes into a list of its own, so bad input leaves the target exactly as it was.
  ListRec* scratch = make_list(to->head.size_hint);
  if (scratch == nullptr) return slist_bad_argument;
  const int32_t status = decode_into(bytes, *scratch);
  if (status != slist_ok) {
    // The sublists made so far hang below the scratch list and go with it.
    delete_list(&scratch->head, slist_with_sublists);
    return status;
  }
  move_items(*scratch, *to);
  // Just the list itself: its sublists now belong to the items in the target.
  drop_list(scratch);
  return slist_ok;
}

namespace {

// Key of a named entry: upper case, without surrounding blanks; a name of
// three levels takes the type as its fourth.
std::string entry_key(const uint8_t* up, std::string_view name, std::string_view type) {
  auto clean = [&](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    s = trim_right(s);
    std::string out;
    for (char c : s) out += static_cast<char>(up[static_cast<uint8_t>(c)]);
    return out;
  };
  std::string key = clean(name);
  const std::string t = clean(type);
  // Two dots mean three levels. "a.b.c" with type "t" becomes "A.B.C.T", while "a.b.c.t" already
  // has its fourth level and ignores the type.
  if (std::count(key.begin(), key.end(), '.') == 2 && !t.empty()) key += "." + t;
  return key;
}

}  // namespace

void HostLists::store_entry(std::string_view name, const void* list, std::string description) {
  std::lock_guard lock(mutex_);
  // Stores the bytes of the list as it is now, so later changes to it don't reach the entry. The
  // key is made without a type, so an entry meant to be loaded with one needs all four levels in
  // its name. An entry of the same key is replaced.
  entries_[entry_key(host_.object()->host_upcase_table, name, {})] = {encode(list),
                                                                       std::move(description)};
}

int32_t HostLists::load_entry(std::string_view name, std::string_view type, int32_t list_id) {
  std::lock_guard lock(mutex_);
  auto target = lists_.find(list_id);
  if (target == lists_.end()) return slist_unknown_id;
  auto entry = entries_.find(entry_key(host_.object()->host_upcase_table, name, type));
  if (entry == entries_.end()) return slist_not_found;
  // Appends to what the target already holds, and leaves it alone if the bytes are refused.
  return decode(entry->second.first, &target->second->head);
}

void HostLists::set_entry_reader(EntryReader reader) {
  std::lock_guard lock(mutex_);
  entry_reader_ = std::move(reader);
}

int32_t HostLists::read_entry(void* entry, int32_t* list_id, const slist_ctx* ctx,
                              std::string& description) {
  std::lock_guard lock(mutex_);
  if (!accepts(ctx)) return slist_bad_list;
  if (list_id == nullptr) return slist_bad_argument;
  // Checked before the reader is called, so a wrong id does not cause a read.
  if (*list_id != 0 && lists_.find(*list_id) == lists_.end()) return slist_unknown_id;
  if (!entry_reader_) return slist_not_found;
  std::string bytes;
  // Called with the lock held: other threads wait for it, while the reader itself may use the
  // lists from the same thread.
  if (!entry_reader_(entry, bytes, description)) return slist_not_found;
  // Looked up again after the reader has run; at throws if the list has gone in the meantime.
  if (*list_id != 0) return decode(bytes, &lists_.at(*list_id)->head);
  ListRec* fresh = make_list(84);
  if (fresh == nullptr) return slist_bad_argument;
  // decode clears up its own sublists on failure, so only the new list is left to drop. The id is
  // handed out after success alone.
  const int32_t status = decode(bytes, &fresh->head);
  if (status != slist_ok) {
    drop_list(fresh);
    return status;
  }
  *list_id = fresh->head.id;
  return slist_ok;
}

// --- Services of vector 232 ---------------------------------------------------

namespace {

HostLists& lists() { return Host::running()->part<HostLists>(); }

// A service body: the lists locked for the whole call, and any exception
// turned into the service's failure value.
template <class R, class F>
R serve(R failure, F&& body) {
  try {
    HostLists& l = lists();
    // Held over the whole body, so an item pointer from one call stays good for the next one. The
    // methods lock again on the same thread.
    std::lock_guard lock(l.mutex());
    return body(l);
  } catch (...) {
    // Covers a failed allocation too; an exception must not travel into the host code that called
    // the service.
    return failure;
  }
}

// Sets the one member that assign reads for the kind used with it; the helpers below do the same
// for whole numbers and texts.
SlistValue number_value(double v) {
  SlistValue out;
  out.num = v;
  return out;
}

SlistValue whole_value(int64_t v) {
  SlistValue out;
  out.whole = v;
  return out;
}

SlistValue text_value(const char* text, int32_t length) {
  SlistValue out;
  out.text = text;
  out.text_length = length;
  return out;
}

// The item found by name, with the status of the look-up.
const slist_item* named_item(HostLists& l, void* list, const char* name, int32_t name_length,
                             int32_t occurrence, int32_t start, int32_t& status) {
  return l.find_item(list, name, name_length, occurrence, start, status);
}

// Number of a numeric item; false for other kinds.
bool number_of(HostLists& l, const slist_item* item, double& out) {
  if (item == nullptr) return false;
  switch (item->kind) {
    case 'N': case '#': case 'I': case 'S': case 'B':
      // Goes through item_number and not the item's value, because a '#' item keeps its number in
      // a separate cell.
      out = l.item_number(item);
      return true;
    default:
      return false;
  }
}

// An integer in [lo, hi] from a numeric item (a double is cut toward zero).
bool whole_of(HostLists& l, const slist_item* item, double lo, double hi, int64_t& out) {
  double v;
  // NaN and the infinities are refused before the conversion, which has no defined result for
  // them.
  if (!number_of(l, item, v) || !std::isfinite(v)) return false;
  // Cut before the range test, so 2147483647.9 still counts as the largest int32 and -0.5 as 0.
  v = std::trunc(v);
  if (v < lo || v > hi) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// Status of a positional read that found no item.
int32_t missing_at(HostLists& l, void* list) { return l.owns(list) ? slist_not_found : slist_bad_list; }

constexpr double int32_lo = std::numeric_limits<int32_t>::min();
constexpr double int32_hi = std::numeric_limits<int32_t>::max();
constexpr double int16_lo = std::numeric_limits<int16_t>::min();
constexpr double int16_hi = std::numeric_limits<int16_t>::max();

// 4: (description, in/out description capacity, in/out list id, entry, work
// buffer, flags, context) -> 0 read. The entry's list is read into the list
// of the given id, or into a new list whose id is stored when the id is 0.
// The description comes back NUL-terminated within the capacity, which
// becomes its length. The work buffer is not touched.
int32_t host_slist_read_entry(char* description, int32_t* capacity, int32_t* list_id, void* entry,
                              void* buffer, int32_t flags, slist_ctx* ctx) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    std::string text;
    const int32_t status = l.read_entry(entry, list_id, ctx, text);
    if (status == slist_ok && capacity != nullptr) {
      if (description != nullptr && *capacity > 0) {
        // One byte is kept for the terminator: a 20-byte text in a capacity of 10 stores 9 bytes
        // and a NUL and reports 9.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(*capacity - 1));
        std::memcpy(description, text.data(), n);
        description[n] = '\0';
        *capacity = static_cast<int32_t>(n);
      } else {
        *capacity = 0;
      }
    }
    return status;
  });
}

// 59: (list, flags, context): 0x80 keeps the list, 0x01 takes the sublists.
int32_t host_slist_delete(void* list, int32_t flags, slist_ctx* ctx) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) {
    // The context is checked here because delete_list doesn't take one.
    return l.accepts(ctx) ? l.delete_list(list, flags) : int32_t{slist_bad_list};
  });
}

// 60: (source, flags, target or null, context) -> id of the copy, 0 = failure.
int32_t host_slist_copy(void* source, int32_t flags, void* target, slist_ctx* ctx) {
  return serve<int32_t>(0, [&](HostLists& l) { return l.copy(source, flags, target, ctx); });
}

// 61: (list): the list goes with its items; its sublists stay.
int32_t host_slist_release(void* list) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) { return l.delete_list(list, 0); });
}

// 63: (list, position): the item goes; a sublist it refers to stays.
int32_t host_slist_delete_item(void* list, int32_t position) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) { return l.remove(list, position); });
}

// 65: (mode 'R', blank-filled dotted entry name of up to 84 characters, target
// list id, 8-character entry type, flags) -> 0 read, negative on failure.
int32_t host_slist_load_entry(int32_t mode, const char* name, int32_t list_id, const char* type,
                              int32_t flags) {
  return serve<int32_t>(-slist_bad_argument, [&](HostLists& l) {
    if ((mode != 'R' && mode != 'r') || name == nullptr) return int32_t{-slist_bad_argument};
    // The fields are blank-filled and need no NUL, so the length is bounded by the field;
    // entry_key strips the blanks.
    const std::string_view entry(name, strnlen(name, 84));
    const std::string_view kind = type != nullptr ? std::string_view(type, strnlen(type, 8))
                                                  : std::string_view();
    // The status is negated for this service, and 0 stays 0.
    return -l.load_entry(entry, kind, list_id);
  });
}

// 66: (id, flags, context).
int32_t host_slist_delete_id(int32_t id, int32_t flags, slist_ctx* ctx) {
  return serve<int32_t>(slist_bad_list, [&](HostLists& l) {
    return l.accepts(ctx) ? l.delete_id(id, flags) : int32_t{slist_bad_list};
  });
}

// 69: (list, name, name length, occurrence, start, out text, out length,
// default text, default length) -> 0 found; otherwise the outputs get the
// default (null and 0 without one).
int32_t host_slist_get_char(void* list, const char* name, int32_t name_length, int32_t occurrence,
                            int32_t start, const char** text, int16_t* length,
                            const char* default_text, int32_t default_length) {
  auto fail = [&](int32_t status) {
    int32_t n = 0;
    // A negative default length means a NUL-terminated text, counted up to max_text; a positive
    // one is cut to that limit so that it fits 16 bits.
    if (default_text != nullptr)
      n = default_length < 0
              ? static_cast<int32_t>(strnlen(default_text, HostLists::max_text))
              : std::min(default_length, HostLists::max_text);
    if (text != nullptr) *text = default_text;
    if (length != nullptr) *length = static_cast<int16_t>(n);
    return status;
  };
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    if (item == nullptr) return fail(status);
    if (!is_char_kind(item->kind)) return fail(slist_wrong_kind);
    // Points into the item and is not a copy, so it ends when the item gets a new value or is
    // removed. A null value is a successful read that gives null and 0.
    if (text != nullptr) *text = item->value.text.text;
    if (length != nullptr) *length = item->value.text.length;
    return int32_t{slist_ok};
  });
}

// 70: (list, name, name length, occurrence, start, out double, default) -> 0
// found (any numeric kind).
int32_t host_slist_get_num(void* list, const char* name, int32_t name_length, int32_t occurrence,
                           int32_t start, double* value, double default_value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    double v = default_value;
    // The look-up succeeded but the item holds no number; the next line then brings the default
    // back for every failure.
    if (item != nullptr && !number_of(l, item, v)) status = slist_wrong_kind;
    if (status != slist_ok) v = default_value;
    if (value != nullptr) *value = v;
    return status;
  });
}

template <class T>
int32_t get_whole(void* list, const char* name, int32_t name_length, int32_t occurrence,
                  int32_t start, T* value, T default_value, double lo, double hi) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    int64_t v = default_value;
    // A number outside the range counts as the wrong kind: reading 40000 as an int16 gives
    // slist_wrong_kind and the default.
    if (item != nullptr && !whole_of(l, item, lo, hi, v)) status = slist_wrong_kind;
    if (status != slist_ok) v = default_value;
    // The value has passed the range test or is the default, which had this type to begin with, so
    // the cast loses nothing.
    if (value != nullptr) *value = static_cast<T>(v);
    return status;
  });
}

// 71: (list, name, name length, occurrence, start, out int32, default) -> 0 found.
int32_t host_slist_get_int(void* list, const char* name, int32_t name_length, int32_t occurrence,
                           int32_t start, int32_t* value, int32_t default_value) {
  return get_whole(list, name, name_length, occurrence, start, value, default_value, int32_lo,
                   int32_hi);
}

// 72: (list, name, name length, occurrence, start, out list id, default id) -> 0
// found (an L or O item).
int32_t host_slist_get_list(void* list, const char* name, int32_t name_length, int32_t occurrence,
                            int32_t start, int32_t* id, int32_t default_id) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    int32_t status;
    const slist_item* item = named_item(l, list, name, name_length, occurrence, start, status);
    if (item != nullptr && !is_list_kind(item->kind)) status = slist_wrong_kind;
    // The item is read only when the status is ok, which implies that it is not null.
    if (id != nullptr) *id = status == slist_ok ? item->value.list_id : default_id;
    return status;
  });
}

// 74: (list, name, name length, occurrence, start, out int16, default) -> 0 found.
int32_t host_slist_get_short(void* list, const char* name, int32_t name_length, int32_t occurrence,
                             int32_t start, int16_t* value, int16_t default_value) {
  return get_whole(list, name, name_length, occurrence, start, value, default_value, int16_lo,
                   int16_hi);
}

// 76, 77, 78, 79, 81: (list, value, position, name, name length) -> 0 inserted.
int32_t host_slist_insert_char(void* list, const char* text, int32_t length, int32_t position,
                               const char* name, int32_t name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    // A null text with a length of 0 or below makes a character item without a value, not an
    // error.
    return l.insert(list, position, name, name_length, 'C', text_value(text, length));
  });
}

int32_t host_slist_insert_num(void* list, double value, int32_t position, const char* name,
                              int32_t name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'N', number_value(value));
  });
}

int32_t host_slist_insert_int(void* list, int32_t value, int32_t position, const char* name,
                              int32_t name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'I', whole_value(value));
  });
}

int32_t host_slist_insert_list(void* list, int32_t id, int32_t position, const char* name,
                               int32_t name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    // The list of this id must exist, otherwise insert answers slist_unknown_id.
    return l.insert(list, position, name, name_length, 'L', whole_value(id));
  });
}

int32_t host_slist_insert_short(void* list, int16_t value, int32_t position, const char* name,
                                int32_t name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.insert(list, position, name, name_length, 'S', whole_value(value));
  });
}

// 83: (list, position) -> the item, null when there is none.
slist_item* host_slist_item_at(void* list, int32_t position) {
  return serve<slist_item*>(nullptr, [&](HostLists& l) { return l.item_at(list, position); });
}

// 85: (list, position, out {text, 16-bit length}) -> 0 for a character item.
// The positional reads leave their output alone when they fail.
int32_t host_slist_get_char_at(void* list, int32_t position, slist_text* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    if (!is_char_kind(item->kind)) return int32_t{slist_wrong_kind};
    // Copies the pointer and the length, not the characters, so the caller sees the item's own
    // text.
    if (value != nullptr) *value = item->value.text;
    return int32_t{slist_ok};
  });
}

// 86: (list, position, out double) -> 0 for a numeric item.
int32_t host_slist_get_num_at(void* list, int32_t position, double* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    double v;
    if (!number_of(l, item, v)) return int32_t{slist_wrong_kind};
    if (value != nullptr) *value = v;
    return int32_t{slist_ok};
  });
}

// 87: (list, position, out int32) -> 0 for a numeric item in range.
int32_t host_slist_get_int_at(void* list, int32_t position, int32_t* value) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    int64_t v;
    // A number that is not finite or does not fit is reported as the wrong kind, as in the reads
    // by name.
    if (!whole_of(l, item, int32_lo, int32_hi, v)) return int32_t{slist_wrong_kind};
    if (value != nullptr) *value = static_cast<int32_t>(v);
    return int32_t{slist_ok};
  });
}

// 88: (list, position, out list id) -> 0 for an L or O item.
int32_t host_slist_get_list_at(void* list, int32_t position, int32_t* id) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    if (!is_list_kind(item->kind)) return int32_t{slist_wrong_kind};
    if (id != nullptr) *id = item->value.list_id;
    return int32_t{slist_ok};
  });
}

// 94: (out list, context, size hint) -> the new list's id, 0 = failure.
int32_t host_slist_create(SLIST** out, slist_ctx* ctx, int32_t size_hint) {
  return serve<int32_t>(0, [&](HostLists& l) {
    SLIST* list = l.create(ctx, size_hint);
    // Written on failure as well, so the caller gets null together with the id 0.
    if (out != nullptr) *out = list;
    return list != nullptr ? list->id : 0;
  });
}

// 95: (list, position, out name, out name length) -> 0 when there is an item;
// an unnamed item gives null and 0.
int32_t host_slist_name_at(void* list, int32_t position, const char** name, int16_t* name_length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    const slist_item* item = l.item_at(list, position);
    if (item == nullptr) return missing_at(l, list);
    // The name's text belongs to the item and is good until the item is removed.
    if (name != nullptr) *name = item->name != nullptr ? item->name->text : nullptr;
    if (name_length != nullptr)
      *name_length = static_cast<int16_t>(item->name != nullptr ? item->name->length : 0);
    return int32_t{slist_ok};
  });
}

// 96: (id, context or null) -> the list, null for an unknown id or a context
// of another list space.
SLIST* host_slist_from_id(int32_t id, slist_ctx* ctx) {
  return serve<SLIST*>(nullptr, [&](HostLists& l) {
    return l.accepts(ctx) ? l.from_id(id) : nullptr;
  });
}

// 104: (list, caption, caption length, mode) -> 0: the caption and the list
// to the host log, one item a line. Modes 2 and 3 (and any other) write the
// same text.
int32_t host_slist_dump(void* list, const char* caption, int32_t caption_length, int32_t mode) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    std::string_view head;
    // A caption that can't be taken is left out, and the list is still written.
    if (!take_text(caption, caption_length, HostLists::max_text, head)) head = {};
    for (std::string& line : l.dump_lines(list, head)) l.host().log().write(std::move(line));
    // An unknown list still puts its one line in the log before the error is returned.
    return l.owns(list) ? int32_t{slist_ok} : int32_t{slist_bad_list};
  });
}

// 110, 111: (list, position, value, convert): convert 0 requires an item of
// the same kind (N, I); otherwise the item becomes one.
int32_t host_slist_set_num_at(void* list, int32_t position, double value, int32_t convert) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    // Without convert the item must be an 'N' already; a '#' item is refused too.
    return l.set_at(list, position, 'N', number_value(value), convert != 0);
  });
}

int32_t host_slist_set_int_at(void* list, int32_t position, int32_t value, int32_t convert) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_at(list, position, 'I', whole_value(value), convert != 0);
  });
}

// 116, 117, 118, 121: (list, value[, length], name, name length, occurrence,
// start): the matching item takes the value and its kind, or an item of that
// name is appended.
int32_t host_slist_set_char(void* list, const char* text, int32_t length, const char* name,
                            int32_t name_length, int32_t occurrence, int32_t start) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    // The value comes before the name in this service's arguments, while set_by_name takes the
    // name first.
    return l.set_by_name(list, name, name_length, occurrence, start, 'C', text_value(text, length));
  });
}

int32_t host_slist_set_num(void* list, double value, const char* name, int32_t name_length,
                           int32_t occurrence, int32_t start) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'N', number_value(value));
  });
}

int32_t host_slist_set_int(void* list, int32_t value, const char* name, int32_t name_length,
                           int32_t occurrence, int32_t start) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'I', whole_value(value));
  });
}

int32_t host_slist_set_short(void* list, int16_t value, const char* name, int32_t name_length,
                             int32_t occurrence, int32_t start) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    return l.set_by_name(list, name, name_length, occurrence, start, 'S', whole_value(value));
  });
}

// 124: (list, text, length, occurrence, case-blind, start, blank-padded) ->
// position of the matching character item, 0 when there is none.
int32_t host_slist_find_char(void* list, const char* text, int32_t length, int32_t occurrence,
                             int32_t case_blind, int32_t start, int32_t blank_padded) {
  return serve<int32_t>(0, [&](HostLists& l) {
    return l.find_char(list, text, length, occurrence, case_blind != 0, start, blank_padded != 0);
  });
}

// 128: (list, name, name length, occurrence, start) -> position, 0 when none.
int32_t host_slist_find(void* list, const char* name, int32_t name_length, int32_t occurrence,
                        int32_t start) {
  return serve<int32_t>(0, [&](HostLists& l) {
    return l.find(list, name, name_length, occurrence, start);
  });
}

// 134: (context, number) -> text of a predefined item name, null when unknown.
const char* host_slist_name_text(slist_ctx* ctx, int32_t number) {
  return serve<const char*>(nullptr, [&](HostLists& l) { return l.name_text(ctx, number); });
}

// 146: (item, out text, out 16-bit length) -> 0 for a character item.
int32_t host_slist_item_char(const slist_item* item, const char** text, int16_t* length) {
  return serve<int32_t>(slist_bad_argument, [&](HostLists& l) {
    // Comes before the first use of the pointer: the address is looked up, so a pointer that is no
    // item here is not read.
    if (!l.owns_item(item)) return int32_t{slist_bad_list};
    if (!is_char_kind(item->kind)) return int32_t{slist_wrong_kind};
    if (text != nullptr) *text = item->value.text.text;
    if (length != nullptr) *length = item->value.text.length;
    return int32_t{slist_ok};
  });
}

// 149: (item, flags) -> the number of a numeric item, else the missing value.
double host_slist_item_num(const slist_item* item, int32_t flags) {
  // NaN answers a call that failed with an exception; an item without a number gives the host's
  // missing value through item_number.
  return serve<double>(std::numeric_limits<double>::quiet_NaN(),
                       [&](HostLists& l) { return l.item_number(item); });
}

// 165: (item, text, length) -> 0: the character item's new value.
int32_t host_slist_set_item_char(slist_item* item, const char* text, int32_t length) {
  return serve<int32_t>(slist_bad_argument,
                        [&](HostLists& l) { return l.set_item_text(item, text, length); });
}

}  // namespace

void install_host_lists(Host& host) {
  host.part<HostLists>();
  constexpr const char* unit = "host/lists/host_lists";
  // Tag and function are paired as template arguments, so the binding is fixed at compile time. A
  // new service needs its line here besides its function, and the tag must fit the function's
  // parameters.
  host.serve<svc::host_slist_read_entry, &host_slist_read_entry>(unit);
  host.serve<svc::host_slist_delete, &host_slist_delete>(unit);
  host.serve<svc::host_slist_copy, &host_slist_copy>(unit);
  host.serve<svc::host_slist_release, &host_slist_release>(unit);
  host.serve<svc::host_slist_delete_item, &host_slist_delete_item>(unit);
  host.serve<svc::host_slist_load_entry, &host_slist_load_entry>(unit);
  host.serve<svc::host_slist_delete_id, &host_slist_delete_id>(unit);
  host.serve<svc::host_slist_get_char, &host_slist_get_char>(unit);
  host.serve<svc::host_slist_get_num, &host_slist_get_num>(unit);
  host.serve<svc::host_slist_get_int, &host_slist_get_int>(unit);
  host.serve<svc::host_slist_get_list, &host_slist_get_list>(unit);
  host.serve<svc::host_slist_get_short, &host_slist_get_short>(unit);
  host.serve<svc::host_slist_insert_char, &host_slist_insert_char>(unit);
  host.serve<svc::host_slist_insert_num, &host_slist_insert_num>(unit);
  host.serve<svc::host_slist_insert_int, &host_slist_insert_int>(unit);
  host.serve<svc::host_slist_insert_list, &host_slist_insert_list>(unit);
  host.serve<svc::host_slist_insert_short, &host_slist_insert_short>(unit);
  host.serve<svc::host_slist_item_at, &host_slist_item_at>(unit);
  host.serve<svc::host_slist_get_char_at, &host_slist_get_char_at>(unit);
  host.serve<svc::host_slist_get_num_at, &host_slist_get_num_at>(unit);
  host.serve<svc::host_slist_get_int_at, &host_slist_get_int_at>(unit);
  host.serve<svc::host_slist_get_list_at, &host_slist_get_list_at>(unit);
  host.serve<svc::host_slist_create, &host_slist_create>(unit);
  host.serve<svc::host_slist_name_at, &host_slist_name_at>(unit);
  host.serve<svc::host_slist_from_id, &host_slist_from_id>(unit);
  host.serve<svc::host_slist_dump, &host_slist_dump>(unit);
  host.serve<svc::host_slist_set_num_at, &host_slist_set_num_at>(unit);
  host.serve<svc::host_slist_set_int_at, &host_slist_set_int_at>(unit);
  host.serve<svc::host_slist_set_char, &host_slist_set_char>(unit);
  host.serve<svc::host_slist_set_num, &host_slist_set_num>(unit);
  host.serve<svc::host_slist_set_int, &host_slist_set_int>(unit);
  host.serve<svc::host_slist_set_short, &host_slist_set_short>(unit);
  host.serve<svc::host_slist_find_char, &host_slist_find_char>(unit);
  host.serve<svc::host_slist_find, &host_slist_find>(unit);
  host.serve<svc::host_slist_name_text, &host_slist_name_text>(unit);
  host.serve<svc::host_slist_item_char, &host_slist_item_char>(unit);
  host.serve<svc::host_slist_item_num, &host_slist_item_num>(unit);
  host.serve<svc::host_slist_set_item_char, &host_slist_set_item_char>(unit);
}

}  // namespace qel::platform
