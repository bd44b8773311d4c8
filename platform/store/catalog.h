// Catalog members of the library store: a catalog "<name>.qel7bcat" holds
// entries, each named by (name, type), with a description, its dates and its
// contents: the rows of a host list (kind L), text lines (kind T) or bytes
// (kind B). A new
// catalog is built in a temporary and renamed into place, as data sets are;
// entries are then written in place, each write (or a group of them between
// begin() and commit()) one SQLite transaction that also adds 1 to the
// catalog's generation, so a generation that changed means a committed write.
//
//   if (Status s = Catalog::create(lib, "PROPERS")) return s;
//   auto opened = Catalog::open(lib, "PROPERS", CatalogMode::write);
//   if (opened.status != 0) return opened.status;
//   Catalog& cat = *opened.value;
//   cat.begin();
//   cat.write_items("GENERAL", "SLIST", "", {{1, 0, 'C', "CURRENCY", {}, "EUR"}});
//   cat.write_lines("PGM1", "SOURCE", "", {"line one"});
//   return cat.commit();   // both entries, or neither
//
// Entry names are host names of at most 32 characters, types 1-8 name
// characters; both are kept in upper case and compared case-blind with
// trailing blanks ignored. A catalog object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/dataset_writer.h"
#include "platform/store/member.h"

struct sqlite3;

namespace qel::store {

enum class CatalogMode { read, write };

struct CatalogOptions {
  bool replace = false;        // create: replace an existing member (else host_member_exists)
  std::string label;           // create: at most 256 bytes
  std::string vfs;             // SQLite VFS by name; empty: the default
  int busy_timeout_ms = 5000;  // waiting for another writer
  // write: each commit synced to the disk. False for a private scratch
  // catalog that need not outlive a system crash: its commits are not
  // synced, while its journal still rolls back a writer killed half-way.
  bool durable = true;
};

// One entry as listed.
struct CatalogEntry {
  std::string name;         // upper case
  std::string type;         // upper case, no trailing blanks
  std::string description;  // at most 40 bytes
  char kind = 'L';          // 'L' host list, 'T' text lines, 'B' bytes
  double created = 0;       // host date-times
  double modified = 0;
  bool operator==(const CatalogEntry&) const = default;
};

// One item of a kind-L entry, as its row: items are numbered 1..n in
// pre-order, `parent` is 0 for the top list or the id of an L item that
// encloses it. What the values hold depends on the kind letter:
//   N #      number (none: missing), or text ".k" for a special missing value
//   I S B    number, a whole number in int32, int16 or 0..255 range
//   C P $ T  text, kept byte for byte
//   L        neither: its items are the rows whose parent is its id
//   O        number: an object id
struct CatalogItem {
  int64_t id = 0;
  int64_t parent = 0;
  char kind = 'N';
  std::optional<std::string> name;  // none: an unnamed item
  std::optional<double> number;
  std::optional<std::string> text;
  bool operator==(const CatalogItem&) const = default;
};

// Which catalog file a path held, and at which generation: a file renamed
// into the place of another is another file, whatever its generation.
struct CatalogVersion {
  int64_t generation = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const CatalogVersion&) const = default;
};

// Whether this process holds the catalog file open (the file by device and
// inode, so also under another name).
bool catalog_open_here(const std::filesystem::path& file);

// Why `items` is not a valid host list in pre-order, or empty when it is.
std::string item_problem(std::span<const CatalogItem> items);

class Catalog {
 public:
  // Makes a new empty catalog member atomically. A member that exists is
  // refused (host_member_exists) unless options.replace; a replaced catalog
  // starts at the old one's generation plus 1, so that a reader who saw the
  // old one sees a change. Replacing a catalog this process has open is
  // refused (host_member_in_use).
  static Status create(const Library& lib, std::string_view name,
                       const CatalogOptions& options = {});
  // As create(), with contents: `fill` writes the new catalog's entries in
  // the transaction that makes it, as with build(), so a `fill` that fails
  // leaves no catalog. A member that exists, or that another writer renames
  // into place meanwhile, is left alone: host_member_exists.
  static Status create(const Library& lib, std::string_view name,
                       const std::function<Status(Catalog&)>& fill,
                       const CatalogOptions& options = {});
  // Makes a catalog member with contents in one step, replacing one that
  // exists: a new catalog is built in a temporary, `fill` writes its entries
  // (one transaction; the catalog it is handed is the temporary, open for
  // writing), and the temporary is synced and renamed over the member. A
  // replaced member's generation goes on as with create(). A `fill` that
  // answers nonzero, or any failure, leaves the member as it was and no
  // temporary behind; the status is then `fill`'s or the failure's. The new
  // member's generation and file through `version` when it is given.
  static Status build(const Library& lib, std::string_view name,
                      const std::function<Status(Catalog&)>& fill,
                      const CatalogOptions& options = {}, CatalogVersion* version = nullptr);
  // As build(), but the new member starts as a copy of every entry of
  // `source` as it reads now (a held source: as it was at hold()), copied by
  // SQLite page by page; `fill` then edits that copy. The member row, the
  // generation and every entry's dates are the new member's, as build() sets
  // them. `source` is held
  // for the copy only, unless the caller holds it; it may not be the member
  // being built (host_member_in_use).
  static Status build_from(const Library& lib, std::string_view name, Catalog& source,
                           const std::function<Status(Catalog&)>& fill,
                           const CatalogOptions& options = {}, CatalogVersion* version = nullptr);
  // Deletes a catalog member (and a leftover journal). Refused while this
  // process has it open (host_member_in_use), for a read-only library or
  // file (host_member_read_only), and for a missing one (host_member_absent).
  static Status remove_member(const Library& lib, std::string_view name);
  // Opens and validates a catalog. Write mode is refused for a read-only
  // library or file (host_member_read_only).
  static Result<Catalog> open(const Library& lib, std::string_view name, CatalogMode mode,
                              const CatalogOptions& options = {});

  Catalog(Catalog&&) noexcept;
  Catalog& operator=(Catalog&&) noexcept;
  // Rolls back an open transaction and closes.
  ~Catalog();

  // Every entry, by name and then type.
  Status entries(std::vector<CatalogEntry>* out);
  // Every entry, by name and then type, in one read transaction: `visit` gets
  // each entry with, for a kind-L entry that `with_items` accepts (none: no
  // entry), its items in pre-order (else none). A kind-L entry whose stored
  // items are not a valid list comes with none and `items_valid` false, as
  // read_items() would refuse it; the walk goes on. Any other failure ends the
  // walk with its status. The entry and items handed over are the walk's own,
  // reused for the next entry: `visit` moves out what it keeps.
  Status walk(const std::function<bool(const CatalogEntry&)>& with_items,
              const std::function<void(CatalogEntry& entry, std::vector<CatalogItem>& items,
                                       bool items_valid)>& visit);
  // One entry; host_entry_absent when there is none.
  Status find(std::string_view name, std::string_view type, CatalogEntry* out);
  // The items of a kind-L entry in pre-order (another kind: host_entry_kind_other).
  // A stored list that is not valid is host_member_damaged.
  Status read_items(std::string_view name, std::string_view type, std::vector<CatalogItem>* out);
  // The lines of a kind-T entry.
  Status read_lines(std::string_view name, std::string_view type, std::vector<std::string>* out);
  // The bytes of a kind-B entry, exactly as written.
  Status read_bytes(std::string_view name, std::string_view type, std::string* out);

  // Writes an entry, replacing one of the same (name, type) whatever its
  // kind; a replaced entry keeps its creation date. Lines are kept without
  // trailing blanks. Outside begin()/commit() each is a transaction of its own.
  Status write_items(std::string_view name, std::string_view type, std::string_view description,
                     std::span<const CatalogItem> items);
  Status write_lines(std::string_view name, std::string_view type, std::string_view description,
                     std::span<const std::string> lines);
  // Bytes of any value, NULs included, kept as one BLOB.
  Status write_bytes(std::string_view name, std::string_view type, std::string_view description,
                     std::string_view bytes);
  // Removes an entry; host_entry_absent when there is none.
  Status remove(std::string_view name, std::string_view type);

  // One write transaction over several writes: all of them or none. A write
  // that fails or is refused inside it rolls the whole transaction back (an
  // entry that is not there to remove excepted); later operations then answer
  // that failure, and so does commit(), which ends the transaction as
  // rollback() does.
  Status begin();
  Status commit();
  Status rollback();
  bool in_transaction() const;

  // The catalog's generation: the committed write transactions since it was
  // made (plus those of the catalogs it replaced).
  Status generation(int64_t* out);
  // The generation and the file it was read from.
  Status version(CatalogVersion* out);

  // One read transaction over several reads: from hold() to release() the
  // reads see the file that was in place at hold(), as it was then, though
  // another writer renames a new catalog into its place meanwhile (a writer
  // in place waits for release()). Not inside begin()/commit().
  Status hold();
  void release();

  const std::string& object() const;

 private:
  struct Impl;
  explicit Catalog(std::unique_ptr<Impl> impl);
  static Status make(const Library& lib, std::string_view name, const CatalogOptions& options,
                     const std::function<Status(Catalog&)>* fill, CatalogVersion* made,
                     Catalog* source = nullptr);
  // Copies the pages of `source` into the empty catalog `into` is open on.
  static Status copy_pages(Catalog& source, sqlite3* into, const std::string& object);
  std::unique_ptr<Impl> impl_;
};

// For tests: the next rename of a new catalog into place (create, build)
// fails with that errno, as if the file system refused it; 0 disarms.
void catalog_fail_next_rename(int error);

}  // namespace qel::store
