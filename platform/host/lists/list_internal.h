// What the parts of the host lists share and nobody else reads: the records
// behind a list, an item and a list's name index, and the helpers on item
// kinds and text arguments. Included by list_model.cpp, list_stored.cpp and
// list_services.cpp only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/host/lists/list_model.h"

namespace qel::platform {

namespace list_internal {

// Hashes a folded name; transparent, so a look-up needs no key of its own.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

inline bool is_char_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }
inline bool is_list_kind(char k) { return k == 'L' || k == 'O'; }
inline bool is_number_kind(char k) {
  return k == 'N' || k == '#' || k == 'I' || k == 'S' || k == 'B';
}
inline bool is_kind(char k) { return is_char_kind(k) || is_list_kind(k) || is_number_kind(k); }

// The number an item of a numeric kind holds; the item is a live one.
inline double number_in(const slist_item& item) {
  switch (item.kind) {
    case 'N': return item.value.num;
    case '#': return *item.value.stored;
    case 'I': return item.value.whole;
    case 'S': return item.value.half;
    default: return item.value.byte;
  }
}

// A text argument as (text, length): a negative length means NUL-terminated
// (looked at up to limit + 1 bytes); a null text with length 0 or below is the
// empty text. False when the text is longer than limit or a positive length
// comes without a text.
inline bool take_text(const char* text, int32_t length, int32_t limit, std::string_view& out) {
  if (length < 0) {
    if (text == nullptr) {
      out = {};
      return true;
    }
    const std::size_t n = strnlen(text, static_cast<std::size_t>(limit) + 1);
    if (n > static_cast<std::size_t>(limit)) return false;
    out = {text, n};
    return true;
  }
  if (length == 0) {
    out = {};
    return true;
  }
  if (text == nullptr || length > limit) return false;
  out = {text, static_cast<std::size_t>(length)};
  return true;
}

inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Hash of a name as the name index keys it, folded through the upper-case
// table byte by byte (trailing blanks already off), eight bytes a round.
inline uint64_t folded_hash(const uint8_t* up, std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const std::size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (std::size_t j = 0; j < 8; ++j) w |= uint64_t{up[p[i + j]]} << (8 * j);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < n) {
    uint64_t w = 0;
    for (std::size_t j = 0; i + j < n; ++j) w |= uint64_t{up[p[i + j]]} << (8 * j);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return h;
}

// Case-blind equality through the upper-case table, both sides already
// without trailing blanks.
inline bool same_folded(const uint8_t* up, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (up[static_cast<uint8_t>(a[i])] != up[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

}  // namespace list_internal

// An item as the host keeps it: the records modules read, then the host's own
// bookkeeping, in a slot of a slab (HostLists::ItemSlabs) that it keeps for
// its whole life. A name of up to inline_name bytes is held in place; a
// longer one, a character value and the cell of a '#' item live apart, owned
// by the item. A free slot has kind 0 and its `next` links the slab's free
// slots.
struct HostLists::ItemRec {
  static constexpr std::size_t inline_name = 19;

  slist_item item;
  slist_name name_rec;
  // 0-based position plus the owner's index_base; kept only while the owner
  // has a name index.
  uint32_t index;
  char short_name[inline_name + 1];

  std::string_view name() const {
    return item.name == nullptr
               ? std::string_view()
               : std::string_view(name_rec.text, static_cast<std::size_t>(name_rec.length));
  }
  // The character value; empty for a value without text.
  std::string_view text() const {
    return item.value.text.text == nullptr
               ? std::string_view()
               : std::string_view(
                     item.value.text.text,
                     static_cast<std::size_t>(static_cast<uint16_t>(item.value.text.length)));
  }
};

// Where the host's items and lists live: slabs of slab_slots records,
// numbered so that a record has a 32-bit reference (slab number and slot),
// kept in address order so that a pointer a module hands back is checked
// without a map per record. A record is constructed when its slot is first
// handed out and destroyed with its slab; a free one is told and linked to
// the next free one of its slab by FreeSlot<Rec>.
template <class Rec>
struct HostLists::Slabs {
  static constexpr uint32_t slot_bits = 10;
  static constexpr uint32_t slab_slots = 1u << slot_bits;
  static constexpr uint32_t max_slabs = 1u << (31 - slot_bits);  // references below 2^31
  using Free = FreeSlot<Rec>;

  struct Slab {
    Rec* recs = nullptr;  // null for a number not in use
    Rec* free = nullptr;  // freed slots, linked by Free
    uint32_t used = 0;    // slots handed out at least once (recs[0, used))
    uint32_t live = 0;
    bool listed = false;  // in `partial`
  };

  Slabs() = default;
  Slabs(const Slabs&) = delete;
  Slabs& operator=(const Slabs&) = delete;
  ~Slabs() {
    for (Slab& s : slabs) delete_slab(s);
  }

  // A fresh record; throws std::bad_alloc.
  Rec* allocate() {
    if (partial.empty()) {
      spare_numbers.reserve(slabs.size() + 1);
      add_slab();
    }
    const uint32_t number = partial.back();
    Slab& s = slabs[number];
    Rec* rec;
    if (s.free != nullptr) {
      rec = s.free;
      s.free = Free::next(*rec);
      Free::take(*rec);
    } else {
      rec = new (s.recs + s.used) Rec();
      ++s.used;
    }
    if (s.live++ == 0) --empty;
    if (s.free == nullptr && s.used == slab_slots) {
      partial.pop_back();
      s.listed = false;
    }
    return rec;
  }

  // The record goes back: Free::release empties it (what it owned must have
  // gone already, or goes with it).
  void release(Rec* rec) {
    const auto number = static_cast<uint32_t>(slab_of(rec));
    Slab& s = slabs[number];
    Free::release(*rec, s.free);
    s.free = rec;
    if (!s.listed) {
      partial.push_back(number);  // cannot throw: reserved for every slab in add_slab
      s.listed = true;
    }
    // A slab left empty goes back, unless it is the only empty one: a list
    // that grows and shrinks around a slab boundary does not make and free
    // one each time.
    if (--s.live == 0 && ++empty > 1) drop_slab(number);
  }

  // The live record at `p`, or null.
  Rec* live(const void* p) const {
    const int64_t number = slab_of(p);
    if (number < 0) return nullptr;
    const Slab& s = slabs[static_cast<std::size_t>(number)];
    const auto offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(s.recs);
    if (offset % sizeof(Rec) != 0 || offset / sizeof(Rec) >= s.used) return nullptr;
    Rec* rec = s.recs + offset / sizeof(Rec);
    return Free::is_free(*rec) ? nullptr : rec;
  }
  uint32_t ref_of(const Rec* rec) const {
    const auto number = static_cast<uint32_t>(slab_of(rec));
    return (number << slot_bits) | static_cast<uint32_t>(rec - slabs[number].recs);
  }
  Rec* at(uint32_t ref) const { return slabs[ref >> slot_bits].recs + (ref & (slab_slots - 1)); }
  // Calls f on every live record.
  template <class F>
  void each_live(F&& f) const {
    for (const Slab& s : slabs)
      for (uint32_t i = 0; i < s.used; ++i)
        if (!Free::is_free(s.recs[i])) f(s.recs[i]);
  }

  // Slab number of an address inside some slab, or -1.
  int64_t slab_of(const void* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    auto it = std::upper_bound(by_address.begin(), by_address.end(),
                               std::pair<uintptr_t, uint32_t>(at, max_slabs));
    if (it == by_address.begin()) return -1;
    --it;
    if (at - it->first >= sizeof(Rec) * slab_slots) return -1;
    return it->second;
  }

  std::vector<Slab> slabs;
  std::vector<uint32_t> spare_numbers;
  std::vector<std::pair<uintptr_t, uint32_t>> by_address;  // (start, number), ascending
  std::vector<uint32_t> partial;                           // slabs with a free slot
  std::size_t empty = 0;                                   // slabs with no live record

 private:
  void add_slab() {
    uint32_t number;
    if (!spare_numbers.empty()) {
      number = spare_numbers.back();
    } else {
      if (slabs.size() >= max_slabs) throw std::bad_alloc();
      slabs.reserve(slabs.size() + 1);
      number = static_cast<uint32_t>(slabs.size());
    }
    partial.reserve(slabs.size() + 1);
    by_address.reserve(by_address.size() + 1);
    auto* recs = static_cast<Rec*>(::operator new(sizeof(Rec) * slab_slots));
    // Nothing below throws.
    if (number == slabs.size())
      slabs.emplace_back();
    else
      spare_numbers.pop_back();
    Slab& s = slabs[number];
    s = Slab{};
    s.recs = recs;
    s.listed = true;
    partial.push_back(number);
    const auto start = reinterpret_cast<uintptr_t>(recs);
    by_address.insert(std::upper_bound(by_address.begin(), by_address.end(),
                                       std::pair<uintptr_t, uint32_t>(start, 0)),
                      {start, number});
    ++empty;
  }
  void drop_slab(uint32_t number) {
    Slab& s = slabs[number];
    partial.erase(std::find(partial.begin(), partial.end(), number));
    const auto start = reinterpret_cast<uintptr_t>(s.recs);
    by_address.erase(std::lower_bound(by_address.begin(), by_address.end(),
                                      std::pair<uintptr_t, uint32_t>(start, 0)));
    delete_slab(s);
    s = Slab{};
    spare_numbers.push_back(number);  // reserved while the slab lived: see add_slab
    --empty;
  }
  static void delete_slab(Slab& s) {
    if constexpr (!std::is_trivially_destructible_v<Rec>)
      for (uint32_t i = 0; i < s.used; ++i) s.recs[i].~Rec();
    ::operator delete(s.recs);
  }
};

// A free item slot has kind 0 and its `next` links the slab's free slots.
template <>
struct HostLists::FreeSlot<HostLists::ItemRec> {
  static_assert(sizeof(ItemRec) == 80, "an item and its short name in 80 bytes");
  static_assert(offsetof(ItemRec, item) == 0, "an item's address is its record's");
  static bool is_free(const ItemRec& rec) { return rec.item.kind == 0; }
  static ItemRec* next(const ItemRec& rec) { return reinterpret_cast<ItemRec*>(rec.item.next); }
  static void take(ItemRec& rec) { std::memset(static_cast<void*>(&rec), 0, sizeof(ItemRec)); }
  static void release(ItemRec& rec, ItemRec* next) {
    take(rec);
    rec.item.next = reinterpret_cast<slist_item*>(next);
  }
};

// Folded name -> the list's items of that name, in position order: an
// open-addressing table (linear probing) of 32-bit references, a one-byte tag
// of the hash beside each so that most probes touch no item. A reference is
// an item's slot, or, with the top bit set, a group: the items of a name that
// occurs more than once.
struct HostLists::NameIndex {
  static constexpr uint32_t group_bit = 0x80000000u;

  // The items of one name that occurs more than once.
  class Items {
   public:
    std::size_t size() const { return first_ == nullptr ? 0 : 1 + rest_.size() - gone_; }
    bool empty() const { return first_ == nullptr; }
    ItemRec* operator[](std::size_t k) const { return k == 0 ? first_ : rest_[gone_ + k - 1]; }
    // The number of items whose index (ItemRec::index) is below `index`.
    std::size_t before(std::size_t index) const;
    void push_back(ItemRec* item);  // an item after all the others
    void insert(ItemRec* item);     // in position order
    // Shifts the shorter side, so that taking the first or the last of them
    // costs constant amortized time.
    void erase(const ItemRec* item);

   private:
    void drop_gone();

    ItemRec* first_ = nullptr;
    // The others in position order from rest_[gone_]: the slots before it
    // held items erased from the front, reclaimed once they outnumber the rest.
    std::vector<ItemRec*> rest_;
    std::size_t gone_ = 0;
  };

  // The items of one name as a look-up sees them: one item or a group.
  struct Same {
    ItemRec* one = nullptr;
    const Items* many = nullptr;
    std::size_t size() const { return many != nullptr ? many->size() : one != nullptr ? 1 : 0; }
    ItemRec* operator[](std::size_t k) const { return many != nullptr ? (*many)[k] : one; }
    std::size_t before(std::size_t index) const {
      return many != nullptr ? many->before(index) : (one != nullptr && one->index < index);
    }
  };

  std::size_t capacity = 0;          // a power of two
  std::size_t used = 0;              // slots in use: distinct names
  std::unique_ptr<uint8_t[]> slots;  // capacity tags (0: empty), then capacity references
  std::vector<Items> groups;
  std::vector<uint32_t> spare_groups;

  uint8_t* tags() const { return slots.get(); }
  uint32_t* refs() const { return reinterpret_cast<uint32_t*>(slots.get() + capacity); }
};

// A list's items in position order: a ring of pointers that grows by doubling
// and allocates nothing while the list is empty. Inserting or erasing shifts
// the shorter side, so either end costs constant amortized time.
class HostLists::ItemRing {
 public:
  ItemRing() = default;
  ItemRing(const ItemRing&) = delete;
  ItemRing& operator=(const ItemRing&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ItemRec* operator[](std::size_t k) const { return slots_[(head_ + k) & mask_]; }
  ItemRec* front() const { return (*this)[0]; }
  void clear() {
    slots_.reset();
    mask_ = head_ = size_ = 0;
  }
  // The item at position k, the ones from k on moving up; throws
  // std::bad_alloc, leaving the ring as it was.
  void insert(std::size_t k, ItemRec* item) {
    if (size_ == capacity()) grow();
    if (k < size_ - k) {
      head_ = (head_ - 1) & mask_;
      for (std::size_t i = 0; i < k; ++i) at(i) = at(i + 1);
    } else {
      for (std::size_t i = size_; i > k; --i) at(i) = at(i - 1);
    }
    at(k) = item;
    ++size_;
  }
  void erase(std::size_t k) {
    if (k < size_ - 1 - k) {
      for (std::size_t i = k; i > 0; --i) at(i) = at(i - 1);
      head_ = (head_ + 1) & mask_;
    } else {
      for (std::size_t i = k; i + 1 < size_; ++i) at(i) = at(i + 1);
    }
    --size_;
  }

  class Iterator {
   public:
    Iterator(const ItemRing* ring, std::size_t k) : ring_(ring), k_(k) {}
    ItemRec* operator*() const { return (*ring_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return k_ != o.k_; }

   private:
    const ItemRing* ring_;
    std::size_t k_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

 private:
  std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
  ItemRec*& at(std::size_t k) { return slots_[(head_ + k) & mask_]; }
  void grow() {
    const std::size_t n = capacity() == 0 ? 4 : capacity() * 2;
    auto slots = std::make_unique<ItemRec*[]>(n);
    for (std::size_t i = 0; i < size_; ++i) slots[i] = (*this)[i];
    slots_ = std::move(slots);
    mask_ = n - 1;
    head_ = 0;
  }

  std::unique_ptr<ItemRec*[]> slots_;
  std::size_t mask_ = 0;  // capacity - 1, the capacity a power of two
  std::size_t head_ = 0;  // the slot of position 0
  std::size_t size_ = 0;
};

struct HostLists::ListRec {
  SLIST head{};
  ItemRing items;  // the positional index, in chain order
  // An item's index less this is its 0-based position, while there is a name
  // index: taking an item off the front raises it instead of renumbering.
  mutable std::size_t index_base = 0;
  // Made by the first look-up by name once the list is long enough; null while
  // look-ups scan. Dropped (and made again later) if keeping it up fails.
  mutable std::unique_ptr<NameIndex> names;
  // The number of the last walk that reached the list.
  mutable uint64_t walk = 0;
};

// A free list slot has id 0 (a list's id never is) and its `first` links the
// slab's free slots; releasing one gives back its items' index and names.
template <>
struct HostLists::FreeSlot<HostLists::ListRec> {
  static_assert(offsetof(ListRec, head) == 0, "a list's address is its record's");
  static bool is_free(const ListRec& rec) { return rec.head.id == 0; }
  static ListRec* next(const ListRec& rec) { return reinterpret_cast<ListRec*>(rec.head.first); }
  static void take(ListRec& rec) { rec.head.first = nullptr; }
  static void release(ListRec& rec, ListRec* next) {
    rec.items.clear();
    rec.names.reset();
    rec.index_base = 0;
    rec.head = SLIST{};
    rec.head.first = reinterpret_cast<slist_item*>(next);
  }
};

// The live lists by id. Ids are handed out in order and never reused, so the
// table is pages of consecutive ids, a page made when its first id is and
// given back when its last list goes.
class HostLists::ListIds {
 public:
  ListRec* find(int32_t id) const {
    if (id <= 0) return nullptr;
    const auto page = static_cast<std::size_t>(id) >> page_bits;
    return page < pages_.size() && pages_[page] != nullptr
               ? pages_[page]->recs[static_cast<std::size_t>(id) & (page_ids - 1)]
               : nullptr;
  }
  // Throws std::bad_alloc, leaving the table as it was.
  void add(int32_t id, ListRec* rec) {
    const auto page = static_cast<std::size_t>(id) >> page_bits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (pages_[page] == nullptr) pages_[page] = std::make_unique<Page>();
    Page& p = *pages_[page];
    p.recs[static_cast<std::size_t>(id) & (page_ids - 1)] = rec;
    ++p.live;
    ++size_;
  }
  void remove(int32_t id) {
    const auto page = static_cast<std::size_t>(id) >> page_bits;
    Page& p = *pages_[page];
    p.recs[static_cast<std::size_t>(id) & (page_ids - 1)] = nullptr;
    --size_;
    if (--p.live == 0) pages_[page].reset();
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t page_bits = 10;
  static constexpr std::size_t page_ids = std::size_t{1} << page_bits;
  struct Page {
    ListRec* recs[page_ids] = {};
    std::size_t live = 0;
  };
  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t size_ = 0;
};

}  // namespace qel::platform
