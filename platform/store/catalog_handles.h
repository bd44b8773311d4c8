// What the store's services share of their handles (internal to
// platform/store): the registry of objects handed out with a magic word,
// catalog handles, the fault points of the store's services, the checks of
// names in records and the one-transaction write of a catalog handle. The
// catalog services (catalog_services.cpp) own the catalog handles; the line
// streams (catalog_streams.cpp) and the build step (source_build.cpp) use
// them through this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/member.h"

namespace qel::platform::catalog_handles {

inline constexpr uint32_t kCatalogMagic = 0x51435448;  // "QCTH"
inline constexpr uint32_t kDeadMagic = 0xDEADCA7A;

// Objects handed out to callers: each address is remembered for the life of
// the process and its memory is never freed, so a stale or foreign pointer
// is told apart without reading anything through it.
template <class T, uint32_t Magic>
class Handles {
 public:
  struct Cell {
    uint32_t magic = kDeadMagic;
    std::optional<T> value;
  };

  // A new live object; the memory of a closed one is reused.
  template <class... A>
  Cell* make(A&&... args) {
    std::lock_guard lock(mutex_);
    Cell* cell;
    if (free_.empty()) {
      cell = new Cell;
      known_.insert(cell);
    } else {
      cell = free_.back();
      free_.pop_back();
    }
    cell->value.emplace(std::forward<A>(args)...);
    cell->magic = Magic;
    ++live_;
    return cell;
  }
  // The live object at p, or null for null, a foreign pointer or a closed one.
  T* live(const void* p) const {
    std::lock_guard lock(mutex_);
    auto* cell = static_cast<Cell*>(const_cast<void*>(p));
    if (p == nullptr || known_.count(cell) == 0 || cell->magic != Magic) return nullptr;
    return &*cell->value;
  }
  // Ends a live object; its memory waits for reuse with a dead magic.
  void close(void* p) {
    auto* cell = static_cast<Cell*>(p);
    cell->value.reset();
    std::lock_guard lock(mutex_);
    cell->magic = kDeadMagic;
    free_.push_back(cell);
    --live_;
  }
  uint64_t live_count() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<const Cell*> known_;
  std::vector<Cell*> free_;
  uint64_t live_ = 0;
};

struct CatalogHandle {
  store::Library lib;
  std::string name;    // upper case
  std::string object;  // LIBREF.NAME
  int32_t mode = host_catalog_input;
  std::optional<store::Catalog> catalog;  // none: mode 2, the catalog not made yet
  std::vector<void*> entries;             // entry handles open on it
  // Unique in the process: a handle closed and its memory reused by a later
  // open has another serial, so whoever remembered the old one sees it gone.
  uint64_t serial = 0;
};

// The process's catalog handles; they live to its end, so that stale handles
// stay readable.
Handles<CatalogHandle, kCatalogMagic>& catalogs();

// The live catalog handle at p when it is still the open of that serial.
inline CatalogHandle* live_catalog(const void* p, uint64_t serial) {
  CatalogHandle* c = catalogs().live(p);
  return c != nullptr && c->serial == serial ? c : nullptr;
}

// Opens the catalog in mode 1, 2 or 8 into a new handle: 0, or the store's
// status with nothing opened. Mode 2 makes a missing catalog at its first
// write.
int32_t open_catalog(const store::Library& lib, const std::string& name, int32_t mode,
                     void** catalog);
// Closes a live catalog handle and the entry handles still open on it.
void close_catalog(void* catalog);

// The handle's catalog. A mode-2 handle opened before its catalog was made
// takes the catalog up once it exists (made by a write through it or by
// another writer); until then its entries are absent.
int32_t catalog_made(CatalogHandle& c, const std::string& object);

// Writes through `write` in one transaction of the handle's catalog and
// answers that transaction's status. `fault`, a status planned for the
// commit (0: none), makes the commit fail: the transaction is rolled back
// and that status answered. A mode-2 catalog that does not exist yet is made
// with the writes in one step, so a write that fails leaves no catalog; when
// another writer made it meanwhile, the writes go into theirs.
int32_t write_in_one(CatalogHandle& c, const std::string& object, int32_t fault,
                     const std::function<int32_t(store::Catalog&)>& write);

// The status planned for this pass through the fault point
// "FAMILY.OPERATION.KEY" of the running host's fault plan, or 0. A planned
// failure is recorded as the store's failure detail of `object`, as a real
// one would be.
int32_t planned_fault(std::string_view family, std::string_view operation, const std::string& key,
                      const std::string& object);
// An entry's point "store.entry.OPERATION.CATALOG.NAME.TYPE".
inline int32_t entry_fault(const char* operation, const std::string& key,
                           const std::string& object) {
  return planned_fault("store.entry", operation, key, object);
}

// A counted name of a record: `length` characters of `field`, 1 to `longest`
// and within the field, trailing blanks not counted; upper case when it is a
// host name. Never reads past the field.
std::optional<std::string> counted_name(const char* field, std::size_t size, int32_t length,
                                        std::size_t longest);
// A word of a blank- or NUL-padded field (an entry type): its characters up
// to the first blank or NUL, nothing but padding after them; upper case when
// it is a host name of at most `longest` characters.
std::optional<std::string> padded_name(const char* field, std::size_t size, std::size_t longest);
// The library a libref field names: 0, or host_request_invalid or the
// libref's status.
int32_t library_of_field(std::string_view field, store::Library* lib);

// The description the entry has now ("" when there is no entry), which a
// writer that has none of its own keeps; a failed read is its status, so
// that a rewrite never drops the description unseen.
store::Status stored_description(store::Catalog& cat, const std::string& name,
                                 const std::string& type, std::string* description);

// Writes lines or bytes under the description the entry has now.
template <class Write>
store::Status keeping_description(store::Catalog& cat, const std::string& name,
                                  const std::string& type, Write write) {
  std::string description;
  if (const store::Status s = stored_description(cat, name, type, &description)) return s;
  return write(description);
}

// Writes a line to the running host's log.
void diagnostic(const std::string& line);

}  // namespace qel::platform::catalog_handles
