// The catalog, entry and member-list services (catalog_services.h): request
// checks, libref resolution and the handles here; the catalogs themselves in
// catalog.cpp, lists to rows and back in item_codec.cpp.
#include "platform/store/catalog_services.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_list.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "abi/text_length.h"
#include "platform/host/files/files.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/member_names.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_handles.h"
#include "platform/store/cells.h"
#include "platform/store/entry_layer.h"
#include "platform/store/item_codec.h"
#include "platform/store/member_files.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

struct host_win_rec;

namespace qel::platform {
namespace {

namespace store = qel::store;
using namespace catalog_handles;

constexpr uint32_t kEntryMagic = 0x51454E48;  // "QENH"

// An entry as read: what the entry services answer for an entry handle.
struct Snapshot {
  store::CatalogEntry entry;
  std::vector<store::CatalogItem> items;  // kind L
  int64_t lines = 0;                      // kind T
  std::string image;                      // the bytes a reader is given
};

struct EntryHandle {
  void* catalog = nullptr;  // the catalog handle
  std::string name, type;   // upper case
  std::string object;       // LIBREF.CATALOG.NAME.TYPE
  std::string key;          // CATALOG.NAME.TYPE, of its fault points
  int32_t access = host_entry_read;
  Snapshot snapshot;  // access 1: the entry as opened
  // Access 2: bytes of host_lib_write waiting for the close, and whether any
  // write was made (zero bytes written still make an empty entry).
  std::string pending;
  bool writes_bytes = false;
};

// The process's registries: they live to its end, so that stale handles
// stay readable.
Handles<EntryHandle, kEntryMagic>& entries() {
  static auto* r = new Handles<EntryHandle, kEntryMagic>;
  return *r;
}

// A member list handed out: the record the caller sees, then its entries.
struct MemberListBlock {
  host_member_list head{};
  std::vector<host_member_entry> entries;
};
static_assert(offsetof(MemberListBlock, head) == 0);

struct MemberLists {
  std::mutex mutex;
  std::unordered_set<const host_member_list*> live;
};
MemberLists& member_lists() {
  static auto* r = new MemberLists;
  return *r;
}

}  // namespace

// --- What the store's services share (catalog_handles.h) ---------------------

namespace catalog_handles {

Handles<CatalogHandle, kCatalogMagic>& catalogs() {
  static auto* r = new Handles<CatalogHandle, kCatalogMagic>;
  return *r;
}

void diagnostic(const std::string& line) {
  if (Host* host = Host::running()) host->log().write(line);
}

int32_t planned_fault(std::string_view family, std::string_view operation, const std::string& key,
                      const std::string& object) {
  Host* host = Host::running();
  if (host == nullptr) return 0;
  const int32_t status =
      host->faults().take(std::string(family) + "." + std::string(operation) + "." + key);
  if (status < 0) store::store_fail(status, object, std::string(operation) + " fault");
  return status;
}

std::optional<std::string> counted_name(const char* field, std::size_t size, int32_t length,
                                        std::size_t longest) {
  if (field == nullptr || length < 1 || static_cast<std::size_t>(length) > std::min(size, longest))
    return std::nullopt;
  const std::string_view name =
      store::trim_trailing_blanks(std::string_view(field, static_cast<std::size_t>(length)));
  if (!host_name_valid(name, longest)) return std::nullopt;
  return store::name_upper(name);
}

std::optional<std::string> padded_name(const char* field, std::size_t size, std::size_t longest) {
  if (field == nullptr) return std::nullopt;
  const char* end = std::find_if(field, field + size, [](char c) { return c == ' ' || c == 0; });
  for (const char* p = end; p < field + size; ++p)
    if (*p != ' ' && *p != 0) return std::nullopt;
  const std::string_view name(field, static_cast<std::size_t>(end - field));
  if (!host_name_valid(name, longest)) return std::nullopt;
  return store::name_upper(name);
}

int32_t library_of_field(std::string_view field, store::Library* lib) {
  const auto libref = host_libref_name(field);
  if (!libref) return store::store_fail(host_request_invalid, field, "not a libref");
  Host* host = Host::running();
  if (host == nullptr) return host_request_invalid;
  const auto entry = host->part<HostLibrefs>().find(*libref);
  if (!entry)
    return store::store_fail(host_status_libref_unassigned, *libref, "the libref is not assigned");
  *lib = store::library_of(*entry);
  return 0;
}

int32_t catalog_made(CatalogHandle& c, const std::string& object) {
  if (c.catalog) return 0;
  auto opened = store::Catalog::open(c.lib, c.name, store::CatalogMode::write);
  if (opened.status == host_member_absent)
    return store::store_fail(host_entry_absent, object, "the catalog is not made yet");
  if (opened.status != 0) return opened.status;
  c.catalog.emplace(std::move(*opened.value));
  return 0;
}

// The serials of catalog handles, from 1.
static std::atomic<uint64_t> serials{0};

int32_t open_catalog(const store::Library& lib, const std::string& name, int32_t mode,
                     void** catalog) {
  auto opened = store::Catalog::open(
      lib, name, mode == host_catalog_input ? store::CatalogMode::read : store::CatalogMode::write);
  if (opened.status != 0) {
    const bool later = mode == host_catalog_update && opened.status == host_member_absent;
    if (!later) return opened.status;
    if (!store::library_writable(lib))
      return store::store_fail(host_member_read_only, store::member_object(lib, name),
                               "the library is read-only");
  }
  auto* cell = catalogs().make();
  CatalogHandle& c = *cell->value;
  c.lib = lib;
  c.name = name;
  c.object = store::member_object(lib, name);
  c.mode = mode;
  c.serial = ++serials;
  if (opened.value) c.catalog.emplace(std::move(*opened.value));
  *catalog = cell;
  return 0;
}

void close_catalog(void* catalog) {
  CatalogHandle* c = catalogs().live(catalog);
  if (c == nullptr) return;
  for (void* entry : c->entries) {
    if (EntryHandle* e = entries().live(entry)) {
      diagnostic("NOTE: catalog " + c->object + " closed with entry " + e->name + "." + e->type +
                 " still open; the entry is closed without writing.");
      entries().close(entry);
    }
  }
  catalogs().close(catalog);
}

int32_t write_in_one(CatalogHandle& c, const std::string& object, int32_t fault,
                     const std::function<int32_t(store::Catalog&)>& write) {
  // Inside a transaction: the writes, then the commit that may fail.
  const auto written = [&](store::Catalog& cat) {
    const int32_t s = write(cat);
    if (s != 0 || fault == 0) return s;
    return fault < 0 ? store::store_fail(fault, object, "commit fault") : fault;
  };
  if (!c.catalog) {
    const int32_t made = store::Catalog::create(c.lib, c.name, written);
    if (made != host_member_exists) {
      // The handle keeps the catalog it made; a failed open of it now only
      // leaves that to its next use.
      if (made == 0) catalog_made(c, object);
      return made;
    }
    if (const int32_t s = catalog_made(c, object)) return s;
  }
  store::Catalog& cat = *c.catalog;
  if (const int32_t s = cat.begin()) return s;
  const int32_t s = written(cat);
  if (s != 0) {
    if (cat.in_transaction()) cat.rollback();
    return s;
  }
  return cat.commit();
}

store::Status stored_description(store::Catalog& cat, const std::string& name,
                                 const std::string& type, std::string* description) {
  store::CatalogEntry old;
  const store::Status s = cat.find(name, type, &old);
  if (s != 0 && s != host_entry_absent) return s;
  *description = s == 0 ? old.description : std::string();
  return 0;
}

}  // namespace catalog_handles

namespace {

// Reads an entry in one committed state of the catalog: the reads are
// repeated when a write committed between them. A read takes well under a
// millisecond and a write commits with a sync, so running out of attempts
// means writers that never pause.
int32_t read_snapshot(CatalogHandle& c, const std::string& name, const std::string& type,
                      const std::string& object, Snapshot* out) {
  if (const int32_t s = catalog_made(c, object)) return s;
  store::Catalog& cat = *c.catalog;
  constexpr int attempts = 1000;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Snapshot s;
    int64_t before = 0, after = 0;
    if (const int32_t st = cat.generation(&before)) return st;
    if (const int32_t st = cat.find(name, type, &s.entry)) return st;
    if (s.entry.kind == 'L') {
      if (const int32_t st = cat.read_items(name, type, &s.items)) return st;
      std::string why;
      if (const int32_t st = store::items_image(s.items, &s.image, &why))
        return store::store_fail(st, object, why);
    } else if (s.entry.kind == 'T') {
      std::vector<std::string> lines;
      if (const int32_t st = cat.read_lines(name, type, &lines)) return st;
      s.lines = static_cast<int64_t>(lines.size());
      for (const std::string& line : lines) s.image += line + "\n";
    } else if (const int32_t st = cat.read_bytes(name, type, &s.image)) {
      return st;
    }
    if (const int32_t st = cat.generation(&after)) return st;
    if (before == after) {
      *out = std::move(s);
      return 0;
    }
  }
  return store::store_fail(host_member_locked, object, "the entry kept changing while read");
}

// The catalog and entry a request names: 0, or host_request_invalid.
int32_t check_entry_request(const host_entry_req* request, CatalogHandle** catalog,
                            std::string* name, std::string* type) {
  if (request == nullptr) return store::store_fail(host_request_invalid, "", "no entry request");
  *catalog = catalogs().live(request->catalog);
  if (*catalog == nullptr)
    return store::store_fail(host_request_invalid, "", "the catalog handle is not open");
  const auto n = counted_name(request->entry.name, sizeof request->entry.name,
                              request->entry.length, store::max_entry_name);
  const auto t = padded_name(request->type, sizeof request->type, store::max_entry_type);
  if (!n || !t)
    return store::store_fail(host_request_invalid, (*catalog)->object,
                             "the entry needs a host name of 1-32 and a type of 1-8 characters");
  *name = *n;
  *type = *t;
  return 0;
}

// --- Catalogs --------------------------------------------------------------

int32_t host_lib_catalog_open(const host_catalog_req* request, void** catalog) {
  if (catalog == nullptr) return host_request_invalid;
  *catalog = nullptr;
  if (request == nullptr) return store::store_fail(host_request_invalid, "", "no catalog request");
  store::Library lib;
  if (const int32_t s = library_of_field(std::string_view(request->libref, 8), &lib)) return s;
  const auto name = counted_name(request->catalog, sizeof request->catalog, request->catalog_length,
                                 sizeof request->catalog);
  const std::string type = store::name_upper(store::trim_trailing_blanks(
      std::string_view(request->type, strnlen(request->type, sizeof request->type))));
  const int32_t mode = request->mode;
  if (!name || !(type.empty() || type == "CATALOG") ||
      (mode != host_catalog_input && mode != host_catalog_update &&
       mode != host_catalog_update_existing))
    return store::store_fail(host_request_invalid, lib.libref,
                             "the catalog request needs a host name, the type CATALOG and "
                             "mode 1, 2 or 8");
  return open_catalog(lib, *name, mode, catalog);
}

// (libref[8], catalog, read-only, context): the catalog for input when
// read-only is asked or the library cannot be written, then with bit
// slist_ctx_catalog_read_only set in the context's flags; else for update
// (mode 2), falling back to input for a catalog file that cannot be written.
// Null when nothing was opened, the reason in the host's log.
void* host_cat_open(const char* libref, const name32* catalog, int32_t read_only, slist_ctx* ctx) {
  const auto refused = [](std::string_view object, int32_t status) -> void* {
    const std::string what = object.empty() ? "" : std::string(object) + " ";
    diagnostic("NOTE: The catalog " + what + "was not opened: " + host_status_text(status) +
               store::store_failure_suffix(status));
    return nullptr;
  };
  if (ctx == nullptr || libref == nullptr || catalog == nullptr)
    return refused("", store::store_fail(host_request_invalid, "",
                                         "a libref, a catalog name and a list context are needed"));
  store::Library lib;
  if (const int32_t s = library_of_field(std::string_view(libref, 8), &lib))
    return refused(store::trim_trailing_blanks(std::string_view(libref, strnlen(libref, 8))), s);
  const auto name =
      counted_name(catalog->name, sizeof catalog->name, catalog->length, sizeof catalog->name);
  if (!name)
    return refused(lib.libref,
                   store::store_fail(host_request_invalid, lib.libref,
                                     "the catalog needs a host name of 1-32 characters"));
  bool input = read_only != 0 || !store::library_writable(lib);
  void* handle = nullptr;
  int32_t status =
      open_catalog(lib, *name, input ? host_catalog_input : host_catalog_update, &handle);
  if (status == host_member_read_only && !input) {
    input = true;
    status = open_catalog(lib, *name, host_catalog_input, &handle);
  }
  if (status != 0) return refused(store::member_object(lib, *name), status);
  if (input) ctx->flags |= slist_ctx_catalog_read_only;
  return handle;
}

// (libref, catalog, code, window, context, message line): a catalog command
// of an editor window, recorded for the tests; it changes nothing.
int32_t host_cat_op55(const char* libref, const name32* catalog, int32_t code, host_win_rec* window,
                      slist_ctx* ctx, char* message) {
  Host* host = Host::running();
  if (host == nullptr) return 0;
  CatalogCommand call;
  if (libref != nullptr)
    call.libref = store::trim_trailing_blanks(std::string_view(libref, strnlen(libref, 8)));
  if (catalog != nullptr && catalog->length > 0 &&
      static_cast<std::size_t>(catalog->length) <= sizeof catalog->name)
    call.catalog = store::trim_trailing_blanks(
        std::string_view(catalog->name, static_cast<std::size_t>(catalog->length)));
  call.code = code;
  call.window = window;
  call.ctx = ctx;
  if (message != nullptr)
    call.message = store::trim_trailing_blanks(std::string_view(message, strnlen(message, 200)));
  host->part<CatalogCommands>().calls().add(std::move(call));
  return 0;
}

int32_t host_lib_catalog_close(void* catalog, int32_t flags) {
  (void)flags;  // 0 or 8: nothing differs
  if (catalogs().live(catalog) == nullptr)
    return store::store_fail(host_request_invalid, "", "the catalog handle is not open");
  close_catalog(catalog);
  return 0;
}

// (type[8], mode, reserved): 0 when the 8 characters, trailing blanks
// dropped, are an entry-type word (the rule every entry request's type
// meets); mode 1 is the only one.
int32_t host_lib_name_check(const char* type, int32_t mode, int32_t reserved) {
  (void)reserved;
  if (type == nullptr) return store::store_fail(host_request_invalid, "", "no entry type");
  const std::string_view field(type, strnlen(type, 8));
  if (mode != 1)
    return store::store_fail(host_request_invalid, field,
                             "the name check knows mode 1 (an entry type) only");
  if (!padded_name(type, 8, store::max_entry_type))
    return store::store_fail(
        host_request_invalid, field,
        "an entry type is 1-8 letters, digits or underscores, not a digit first");
  return 0;
}

// --- Entries ---------------------------------------------------------------

int32_t host_lib_entry_check(const host_entry_req* request) {
  CatalogHandle* c = nullptr;
  std::string name, type;
  if (const int32_t s = check_entry_request(request, &c, &name, &type)) return s;
  const std::string object = c->object + "." + name + "." + type;
  if (const int32_t fault = entry_fault("check", c->name + "." + name + "." + type, object))
    return fault;
  if (const int32_t s = catalog_made(*c, object)) return s;
  store::CatalogEntry found;
  return c->catalog->find(name, type, &found);
}

int32_t host_lib_entry_open(const host_entry_req* request, void** entry) {
  if (entry == nullptr) return host_request_invalid;
  *entry = nullptr;
  CatalogHandle* c = nullptr;
  std::string name, type;
  if (const int32_t s = check_entry_request(request, &c, &name, &type)) return s;
  const std::string object = c->object + "." + name + "." + type;
  const int32_t access = request->access;
  if (access != host_entry_read && access != host_entry_write)
    return store::store_fail(host_request_invalid, object, "access is 1 (read) or 2 (write)");
  Snapshot snapshot;
  if (access == host_entry_write && c->mode == host_catalog_input)
    return store::store_fail(host_member_read_only, object, "the catalog is open for input");
  // A planned failure opens nothing; a positive status is a warning that
  // comes with the handle.
  const std::string key = c->name + "." + name + "." + type;
  const int32_t fault = entry_fault("open", key, object);
  if (fault < 0) return fault;
  if (access == host_entry_read)
    if (const int32_t s = read_snapshot(*c, name, type, object, &snapshot)) return s;
  auto* cell = entries().make();
  EntryHandle& e = *cell->value;
  e.catalog = request->catalog;
  e.name = name;
  e.type = type;
  e.object = object;
  e.key = key;
  e.access = access;
  e.snapshot = std::move(snapshot);
  c->entries.push_back(cell);
  *entry = cell;
  return fault;
}

// The request is not read: the handle names the entry.
int32_t host_lib_entry_attr(const host_entry_req* request, void* entry, int32_t code, void* out) {
  (void)request;
  EntryHandle* e = entries().live(entry);
  if (e == nullptr || out == nullptr)
    return store::store_fail(host_request_invalid, "", "the entry handle is not open");
  if (code < host_entry_attr_kind || code > host_entry_attr_lines)
    return store::store_fail(host_ds_attr_unknown, e->object,
                             "no entry attribute " + std::to_string(code));
  // A write handle answers for the entry as it is stored now.
  Snapshot fresh;
  if (e->access == host_entry_write) {
    CatalogHandle* c = catalogs().live(e->catalog);
    if (c == nullptr) return host_request_invalid;
    if (const int32_t s = read_snapshot(*c, e->name, e->type, e->object, &fresh)) return s;
  }
  const Snapshot& s = e->access == host_entry_write ? fresh : e->snapshot;
  switch (code) {
    case host_entry_attr_kind: {
      const int32_t kind = s.entry.kind;
      std::memcpy(out, &kind, sizeof kind);
      return 0;
    }
    case host_entry_attr_size: {
      // The size fault: a planned failure, or else an entry of no bytes.
      auto size = static_cast<int64_t>(s.image.size());
      if (const int32_t fault = entry_fault("size", e->key, e->object)) {
        if (fault < 0) return fault;
        size = 0;
      }
      std::memcpy(out, &size, sizeof size);
      return 0;
    }
    case host_entry_attr_created: std::memcpy(out, &s.entry.created, sizeof(double)); return 0;
    case host_entry_attr_modified: std::memcpy(out, &s.entry.modified, sizeof(double)); return 0;
    case host_entry_attr_description: {
      host_entry_description d{};
      const std::size_t n = std::min(s.entry.description.size(), sizeof d.text);
      d.length = static_cast<int16_t>(n);
      std::memcpy(d.text, s.entry.description.data(), n);
      std::memset(d.text + n, ' ', sizeof d.text - n);
      std::memcpy(out, &d, sizeof d);
      return 0;
    }
    default: {
      if (s.entry.kind != 'T')
        return store::store_fail(host_entry_kind_other, e->object,
                                 std::string("the entry has kind ") + s.entry.kind + ", not T");
      std::memcpy(out, &s.lines, sizeof s.lines);
      return 0;
    }
  }
}

// The bytes of host_lib_write as the entry's contents; a replaced entry
// keeps its description.
int32_t commit_bytes(CatalogHandle& c, const EntryHandle& e) {
  return write_in_one(
      c, e.object, entry_fault("commit", e.key, e.object), [&](store::Catalog& cat) {
        return keeping_description(cat, e.name, e.type, [&](const std::string& description) {
          return cat.write_bytes(e.name, e.type, description, e.pending);
        });
      });
}

// A list written is committed already; bytes written are committed here
// (abort 0) or dropped, and the handle is released either way.
int32_t host_lib_entry_close(void* entry, int32_t abort) {
  EntryHandle* e = entries().live(entry);
  if (e == nullptr)
    return store::store_fail(host_request_invalid, "", "the entry handle is not open");
  CatalogHandle* c = catalogs().live(e->catalog);
  int32_t status = 0;
  if (e->writes_bytes && abort == 0)
    status = c != nullptr ? commit_bytes(*c, *e) : host_request_invalid;
  if (c != nullptr)
    c->entries.erase(std::remove(c->entries.begin(), c->entries.end(), entry), c->entries.end());
  entries().close(entry);
  return status;
}

// (entry, data, n): appends n bytes to an entry open for writing whose
// stored entry, if any, holds bytes; host_lib_entry_close commits them.
int32_t host_lib_write(void* entry, const void* data, int32_t length) {
  EntryHandle* e = entries().live(entry);
  if (e == nullptr || e->access != host_entry_write)
    return store::store_fail(host_request_invalid, e != nullptr ? e->object : "",
                             "the entry is not open for writing");
  if (length < 0 || (data == nullptr && length > 0))
    return store::store_fail(host_request_invalid, e->object,
                             "a write needs 0 or more bytes and their address");
  if (const int32_t fault = entry_fault("write", e->key, e->object)) return fault;
  if (!e->writes_bytes) {
    // Bytes never replace a list or lines: such an entry is removed first.
    CatalogHandle* c = catalogs().live(e->catalog);
    if (c == nullptr) return host_request_invalid;
    if (c->catalog) {
      store::CatalogEntry stored;
      const int32_t found = c->catalog->find(e->name, e->type, &stored);
      if (found != 0 && found != host_entry_absent) return found;
      if (found == 0 && stored.kind != 'B')
        return store::store_fail(host_request_invalid, e->object,
                                 std::string("the entry has kind ") + stored.kind + ", not B");
    }
  }
  try {
    e->pending.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
  } catch (const std::exception&) {
    return store::store_fail(host_store_no_memory, e->object, "no memory for the bytes written");
  }
  e->writes_bytes = true;
  return 0;
}

// --- Host lists in entries ----------------------------------------------------

// The running host's lists; null without a host.
HostLists* running_lists() {
  Host* host = Host::running();
  return host != nullptr ? &host->part<HostLists>() : nullptr;
}

// (description, in/out capacity, in/out list id, entry, buffer, flags,
// context): the entry's list into the list of the given id, or into a new
// list of the context whose id is stored when the id is 0; the entry's image
// into the buffer when there is one; the description NUL-terminated within
// the capacity, which becomes its length.
int32_t host_slist_read_entry(char* description, int32_t* capacity, int32_t* list_id, void* entry,
                              void* buffer, int32_t flags, slist_ctx* ctx) {
  (void)flags;
  EntryHandle* e = entries().live(entry);
  if (e == nullptr || e->access != host_entry_read || list_id == nullptr)
    return store::store_fail(host_request_invalid, e != nullptr ? e->object : "",
                             "an entry open for reading and a list id cell are needed");
  if (const int32_t fault = entry_fault("read", e->key, e->object)) return fault;
  const Snapshot& s = e->snapshot;
  if (s.entry.kind != 'L')
    return store::store_fail(host_entry_kind_other, e->object,
                             std::string("the entry has kind ") + s.entry.kind + ", not L");
  HostLists* lp = running_lists();
  if (lp == nullptr) return host_request_invalid;
  HostLists& l = *lp;
  std::lock_guard lock(l.mutex());
  if (!l.accepts(ctx)) return store::store_fail(host_request_invalid, e->object, "foreign context");
  SLIST* target = *list_id != 0 ? l.from_id(*list_id) : l.create(ctx, 84);
  if (target == nullptr)
    return store::store_fail(host_request_invalid, e->object,
                             "list " + std::to_string(*list_id) + " does not exist");
  std::string why;
  if (const int32_t st = store::items_to_list(l, s.items, target, ctx, &why)) {
    if (*list_id == 0) l.delete_list(target, 0);
    return store::store_fail(st, e->object, why);
  }
  if (buffer != nullptr) std::memcpy(buffer, s.image.data(), s.image.size());
  if (capacity != nullptr) {
    if (description != nullptr && *capacity > 0) {
      const std::size_t n =
          std::min(s.entry.description.size(), static_cast<std::size_t>(*capacity - 1));
      std::memcpy(description, s.entry.description.data(), n);
      description[n] = '\0';
      *capacity = static_cast<int32_t>(n);
    } else {
      *capacity = 0;
    }
  }
  *list_id = target->id;
  return 0;
}

// A description as an entry keeps it: at most 40 bytes, cut at a character
// boundary when the text is UTF-8.
std::string entry_description(const char* text, int32_t length) {
  const std::string_view full(text, static_cast<std::size_t>(qel::text_length(text, length)));
  const auto most = static_cast<std::size_t>(store::max_entry_description);
  if (full.size() <= most) return std::string(full);
  return std::string(full.substr(0, store::utf8_valid(full) ? store::utf8_cut(full, most) : most));
}

// (description, its length, list id, entry, flags): the list replaces the
// entry's contents and description in one transaction, whose status this is.
int32_t host_slist_write_entry(const char* description, int32_t description_length, int32_t list_id,
                               void* entry, int32_t flags) {
  (void)flags;
  EntryHandle* e = entries().live(entry);
  if (e == nullptr || e->access != host_entry_write)
    return store::store_fail(host_request_invalid, e != nullptr ? e->object : "",
                             "the entry is not open for writing");
  if (e->writes_bytes)
    return store::store_fail(host_request_invalid, e->object,
                             "bytes were written through this handle");
  CatalogHandle* c = catalogs().live(e->catalog);
  if (c == nullptr) return host_request_invalid;
  if (const int32_t fault = entry_fault("write", e->key, e->object)) return fault;
  std::vector<store::CatalogItem> rows;
  {
    HostLists* lp = running_lists();
    if (lp == nullptr) return host_request_invalid;
    HostLists& l = *lp;
    std::lock_guard lock(l.mutex());
    const SLIST* list = l.from_id(list_id);
    if (list == nullptr)
      return store::store_fail(host_request_invalid, e->object,
                               "list " + std::to_string(list_id) + " does not exist");
    std::string why;
    if (const int32_t st = store::list_to_items(l, list, &rows, &why))
      return store::store_fail(st, e->object, why);
  }
  const std::string kept = entry_description(description, description_length);
  return write_in_one(
      *c, e->object, entry_fault("commit", e->key, e->object),
      [&](store::Catalog& cat) { return cat.write_items(e->name, e->type, kept, rows); });
}

// ('R', "LIB.CATALOG.ENTRY.TYPE" blank-filled to 84 characters, target list
// id, 8-character type, flags): appends the entry's list to the target.
int32_t host_slist_load_entry(int32_t mode, const char* entry_name, int32_t list_id,
                              const char* entry_type, int32_t flags) {
  (void)flags;
  constexpr std::size_t field = 84;
  const std::string text =
      entry_name != nullptr ? std::string(entry_name, strnlen(entry_name, field)) : std::string();
  auto refuse = [&](const char* why) { return store::store_fail(host_request_invalid, text, why); };
  if (mode != 'R') return refuse("the mode is 'R'");
  if (entry_name == nullptr || entry_type == nullptr) return refuse("no entry name or type");
  std::vector<std::string_view> levels;
  const std::string_view name = store::trim_trailing_blanks(text);
  for (std::size_t from = 0;;) {
    const std::size_t dot = name.find('.', from);
    levels.push_back(name.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (levels.size() != 4) return refuse("the name is LIB.CATALOG.ENTRY.TYPE");
  auto level = [&](std::size_t k, std::size_t longest) {
    return counted_name(levels[k].data(), levels[k].size(), static_cast<int32_t>(levels[k].size()),
                        longest);
  };
  const auto catalog = level(1, store::max_entry_name);
  const auto entry = level(2, store::max_entry_name);
  const auto level_type = level(3, store::max_entry_type);
  const auto type = padded_name(entry_type, strnlen(entry_type, 8), store::max_entry_type);
  if (!catalog || !entry || !level_type || !type || *type != *level_type)
    return refuse("each level is a host name and the fourth is the entry type");
  store::Library lib;
  if (levels[0].size() > 8) return refuse("the libref is longer than 8 characters");
  if (const int32_t s = library_of_field(levels[0], &lib)) return s;
  // A newer copy of the entry than the catalog holds (a connection's working
  // layer) is what is read; an entry deleted there is not read at all.
  std::vector<store::CatalogItem> rows;
  std::string object = lib.libref + "." + *catalog;
  Host* host = Host::running();
  const store::EntryLayer::Answer layered =
      host != nullptr ? host->part<store::EntryLayer>().read(
                            lib.libref, *catalog, *entry, store::trim_trailing_blanks(*type), &rows)
                      : store::EntryLayer::Answer::catalog;
  if (layered == store::EntryLayer::Answer::absent)
    return store::store_fail(host_entry_absent, object + "." + *entry + "." + *type,
                             "the entry is deleted in the working environment");
  if (layered == store::EntryLayer::Answer::catalog) {
    auto opened = store::Catalog::open(lib, *catalog, store::CatalogMode::read);
    if (opened.status != 0) return opened.status;
    if (const int32_t s = opened.value->read_items(*entry, *type, &rows)) return s;
    object = opened.value->object();
  }
  HostLists* lp = running_lists();
  if (lp == nullptr) return host_request_invalid;
  HostLists& l = *lp;
  std::lock_guard lock(l.mutex());
  SLIST* target = l.from_id(list_id);
  if (target == nullptr) return refuse("the target list does not exist");
  std::string why;
  object += "." + *entry + "." + *type;
  if (const int32_t s = store::items_to_list(l, rows, target, nullptr, &why))
    return store::store_fail(s, object, why);
  return 0;
}

// --- Member lists ------------------------------------------------------------

// (task, libref[8], type[8], flags, out list): the library's members of that
// type, sorted by name, in a list the caller gives back with
// host_lib_list_free.
int32_t host_ds_member_list(void* task, const char* libref, const char* type, int32_t flags,
                            host_member_list** list) {
  (void)task;
  (void)flags;
  if (list == nullptr) return host_request_invalid;
  *list = nullptr;
  if (libref == nullptr || type == nullptr)
    return store::store_fail(host_request_invalid, "", "no libref or member type");
  store::Library lib;
  if (const int32_t s = library_of_field(std::string_view(libref, 8), &lib)) return s;
  if (Host* host = Host::running())
    if (const int32_t fault = host->faults().take("store.member_list." + lib.libref))
      return store::store_fail(fault, lib.libref, "member list fault");
  const std::string_view type_field(type, strnlen(type, 8));
  const char* extension = host_member_extension(type_field);
  if (extension == nullptr)
    return store::store_fail(host_member_type_unknown, lib.libref,
                             "no member type " + std::string(type_field));
  std::vector<store::MemberFile> files;
  if (const int32_t s = store::member_files(lib, &files)) return s;
  auto block = std::make_unique<MemberListBlock>();
  const std::string type_upper = store::name_upper(store::trim_trailing_blanks(type_field));
  for (const store::MemberFile& f : files) {
    if (f.extension != extension || f.file_type != std::filesystem::file_type::regular) continue;
    host_member_entry& m = block->entries.emplace_back();
    std::memset(m.name, ' ', sizeof m.name);
    std::memcpy(m.name, f.name.data(), f.name.size());
    m.name_length = static_cast<int16_t>(f.name.size());
    std::memset(m.type, ' ', sizeof m.type);
    std::memcpy(m.type, type_upper.data(), std::min(type_upper.size(), sizeof m.type));
    m.modified = f.modified;
    m.bytes = f.bytes;
  }
  block->head.count = static_cast<int32_t>(block->entries.size());
  block->head.entry_size = sizeof(host_member_entry);
  block->head.entries = block->entries.data();
  MemberLists& r = member_lists();
  std::lock_guard lock(r.mutex);
  r.live.insert(&block->head);
  *list = &block.release()->head;
  return 0;
}

int32_t host_lib_list_free(host_member_list* list) {
  if (list == nullptr) return 0;
  MemberLists& r = member_lists();
  {
    std::lock_guard lock(r.mutex);
    if (r.live.erase(list) == 0) {
      diagnostic(
          "NOTE: host_lib_list_free was given a member list the store did not hand out "
          "(or gave back already); nothing is freed.");
      return host_request_invalid;
    }
  }
  delete reinterpret_cast<MemberListBlock*>(list);
  return 0;
}

}  // namespace

uint64_t catalog_live_handles() { return catalogs().live_count(); }
uint64_t entry_live_handles() { return entries().live_count(); }
uint64_t member_lists_live() {
  MemberLists& r = member_lists();
  std::lock_guard lock(r.mutex);
  return r.live.size();
}

void install_catalog_services(Host& host) {
  host.part<HostLibrefs>();
  host.part<HostLists>();
  // A catalog open here is neither deleted nor renamed under its connection.
  host.part<HostFiles>().set_in_use_check(
      [](const std::filesystem::path& file) { return store::catalog_open_here(file); });
  constexpr const char* unit = "store/catalog_services";
  host.part<CatalogCommands>();
  QEL_SERVE(host, unit, host_lib_catalog_open, host_lib_catalog_close, host_lib_name_check,
            host_cat_open, host_cat_op55, host_lib_entry_check, host_lib_entry_open,
            host_lib_entry_attr, host_lib_entry_close, host_lib_write, host_slist_read_entry,
            host_slist_write_entry, host_slist_load_entry, host_ds_member_list, host_lib_list_free);
}

}  // namespace qel::platform
