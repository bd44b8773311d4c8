// Line streams into text entries and the text-entry loader
// (catalog_streams.h), over the catalog handles of catalog_services.cpp.
#include "platform/store/catalog_streams.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/editor/editor.h"
#include "platform/host/host.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_handles.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::platform {
namespace {

namespace store = qel::store;
using namespace catalog_handles;

constexpr uint32_t kStreamMagic = 0x51535448;  // "QSTH"

struct Stream {
  void* catalog = nullptr;   // the catalog handle the lines go to
  uint64_t serial = 0;       // its serial when the stream opened
  bool own_catalog = false;  // opened by the stream, closed with it
  std::string entry, type;   // upper case
  std::string object;        // LIBREF.CATALOG.ENTRY.TYPE
  std::string key;           // CATALOG.ENTRY.TYPE, of its fault points
  bool append = false;       // "A"
  bool replaced = false;     // "O": a commit replaced the entry, later ones append
  int32_t display = 0;       // recorded only
  const void* caller_object = nullptr;
  std::optional<std::vector<std::string>> unit;  // the open unit
  std::vector<std::string> accepted;             // accepted units, not committed yet
  std::size_t pending_bytes = 0;                 // of the open unit and the accepted ones
  int64_t committed = 0;
  bool failed = false;
};

Handles<Stream, kStreamMagic>& streams() {
  static auto* r = new Handles<Stream, kStreamMagic>;
  return *r;
}

Stream* live_stream(const void* stream) { return streams().live(stream); }

int32_t not_open() {
  return store::store_fail(host_request_invalid, "", "the line stream is not open");
}

// A field of 8 characters that holds only blanks and NULs (or no field).
bool blank_field(const char* field) {
  if (field == nullptr) return true;
  for (int i = 0; i < 8; ++i)
    if (field[i] != ' ' && field[i] != 0) return false;
  return true;
}

// Whether a stream's catalog may still be written: opened for update, the
// library writable, and the catalog file, once there, too.
bool catalog_writable(const CatalogHandle& c) {
  if (c.mode == host_catalog_input || !store::library_writable(c.lib)) return false;
  const auto path = store::member_path(c.lib, c.name, store::MemberKind::catalog);
  std::error_code ec;
  return !path || !std::filesystem::exists(*path, ec) || store::file_writable(*path);
}

// Commits the accepted units in one transaction of the stream's catalog (a
// unit still open is dropped first): 0 when nothing was accepted. A failure
// keeps nothing pending and marks the stream failed. The operation's fault
// point fails it even with nothing to commit, as a finish or close that
// cannot reach its catalog would.
int32_t commit(Stream& s, const char* operation) {
  s.unit.reset();
  std::vector<std::string> lines = std::move(s.accepted);
  s.accepted.clear();
  s.pending_bytes = 0;
  const int32_t fault = planned_fault("store.stream", operation, s.key, s.object);
  if (lines.empty()) {
    if (fault < 0) s.failed = true;
    return fault < 0 ? fault : 0;
  }
  CatalogHandle* c = live_catalog(s.catalog, s.serial);
  if (c == nullptr) {
    s.failed = true;
    return store::store_fail(host_stream_catalog_closed, s.object,
                             std::to_string(lines.size()) + " accepted lines were not committed");
  }
  const int32_t status = write_in_one(*c, s.object, fault, [&](store::Catalog& cat) -> int32_t {
    std::vector<std::string> all;
    if (s.append || s.replaced) {
      const int32_t read = cat.read_lines(s.entry, s.type, &all);
      if (read != 0 && read != host_entry_absent) return read;
    }
    all.insert(all.end(), lines.begin(), lines.end());
    return keeping_description(cat, s.entry, s.type, [&](const std::string& description) {
      return cat.write_lines(s.entry, s.type, description, all);
    });
  });
  if (status != 0) {
    s.failed = true;
    return status;
  }
  s.committed += static_cast<int64_t>(lines.size());
  s.replaced = true;
  return 0;
}

// --- Vector 64 ----------------------------------------------------------------

// (catalog handle, display, libref[8], catalog, entry, out stream, type[8],
// mode, object): a stream into the kind-T entry, nothing opened on a refusal.
int32_t host_catio_open(void* catalog, int32_t display, const char* libref,
                        const name32* catalog_name, const name32* entry, void** stream,
                        const char* type, const char* mode, void* object) {
  if (stream == nullptr)
    return store::store_fail(host_request_invalid, "", "no cell for the stream");
  *stream = nullptr;
  CatalogHandle* handle = catalogs().live(catalog);
  if (handle == nullptr)
    return store::store_fail(host_request_invalid, "", "the catalog handle is not open");
  const auto refuse = [&](const char* why) {
    return store::store_fail(host_request_invalid, handle->object, why);
  };
  const bool no_libref = blank_field(libref);
  const bool no_catalog = catalog_name == nullptr || catalog_name->length == 0;
  std::optional<std::string> named;
  if (!no_catalog) {
    named = counted_name(catalog_name->name, sizeof catalog_name->name, catalog_name->length,
                         sizeof catalog_name->name);
    if (!named) return refuse("the catalog needs a host name of 1-32 characters");
  }
  if (!no_libref && no_catalog) return refuse("a libref needs a catalog name");
  const auto name = entry != nullptr ? counted_name(entry->name, sizeof entry->name, entry->length,
                                                    store::max_entry_name)
                                     : std::nullopt;
  const auto word = padded_name(type, 8, store::max_entry_type);
  if (!name || !word)
    return refuse("the entry needs a host name of 1-32 and a type of 1-8 characters");
  const int letter = mode != nullptr ? std::toupper(static_cast<unsigned char>(mode[0])) : 0;
  if (letter != 'A' && letter != 'O') return refuse("the mode is \"A\" or \"O\"");

  // Where the lines go: the handle's catalog, or one the stream opens itself.
  store::Library lib = handle->lib;
  std::string target = handle->name;
  bool own = false;
  if (!no_libref) {
    if (const int32_t s = library_of_field(std::string_view(libref, 8), &lib)) return s;
    target = *named;
    own = true;
  } else if (named && *named != handle->name) {
    target = *named;
    own = true;
  }
  const std::string what = store::member_object(lib, target) + "." + *name + "." + *word;
  const std::string key = target + "." + *name + "." + *word;
  if (!own && handle->mode == host_catalog_input)
    return store::store_fail(host_member_read_only, what, "the catalog is open for input");
  if (const int32_t fault = planned_fault("store.stream", "open", key, what)) return fault;
  void* used = catalog;
  if (own)
    if (const int32_t s = open_catalog(lib, target, host_catalog_update, &used)) return s;
  CatalogHandle& c = *catalogs().live(used);
  if (letter == 'A' && catalog_made(c, what) == 0) {
    // Lines are appended only to lines.
    store::CatalogEntry found;
    int32_t s = c.catalog->find(*name, *word, &found);
    if (s == 0 && found.kind != 'T')
      s = store::store_fail(host_entry_kind_other, what,
                            std::string("the entry has kind ") + found.kind + ", not T");
    if (s != 0 && s != host_entry_absent) {
      if (own) close_catalog(used);
      return s;
    }
  }
  auto* cell = streams().make();
  Stream& st = *cell->value;
  st.catalog = used;
  st.serial = c.serial;
  st.own_catalog = own;
  st.entry = *name;
  st.type = *word;
  st.object = what;
  st.key = key;
  st.append = letter == 'A';
  st.display = display;
  st.caller_object = object;
  *stream = cell;
  return 0;
}

// Begins a unit; one still open is dropped.
int32_t host_catio_op8(void* stream) {
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  if (s->unit) {
    for (const std::string& line : *s->unit) s->pending_bytes -= line.size();
  }
  s->unit.emplace();
  return 0;
}

// Ends the unit: keep -1 accepts its lines, 0 drops them.
int32_t host_catio_op9(void* stream, int32_t keep) {
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  if (!s->unit) return store::store_fail(host_stream_no_unit, s->object, "no unit is open");
  if (keep != -1 && keep != 0)
    return store::store_fail(host_request_invalid, s->object, "a unit is kept (-1) or dropped (0)");
  if (keep == -1) {
    for (std::string& line : *s->unit) s->accepted.push_back(std::move(line));
  } else {
    for (const std::string& line : *s->unit) s->pending_bytes -= line.size();
  }
  s->unit.reset();
  return 0;
}

int32_t host_catio_op7(void* stream) {
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  return commit(*s, "finish");
}

// (stream, reserved..., out lines committed): 0 while the stream may stay
// open, else 1.
int32_t host_catio_op3(void* stream, void* reserved1, void* reserved2, void* reserved3,
                       void* reserved4, void* reserved5, int64_t* lines) {
  (void)reserved1, (void)reserved2, (void)reserved3, (void)reserved4, (void)reserved5;
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  if (lines != nullptr) *lines = s->committed;
  if (planned_fault("store.stream", "query", s->key, s->object) != 0) return 1;
  const CatalogHandle* c = live_catalog(s->catalog, s->serial);
  return c != nullptr && catalog_writable(*c) && !s->failed ? 0 : 1;
}

int32_t host_catio_op14() {
  Host* host = Host::running();
  return host != nullptr && host->part<CatalogStreams>().close_after_write() ? 1 : 0;
}

// Commits what was accepted, then releases the stream (and a catalog it
// opened) whatever the commit answered.
int32_t host_catio_close(void* stream) {
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  const int32_t status = commit(*s, "close");
  if (s->own_catalog && live_catalog(s->catalog, s->serial) != nullptr) close_catalog(s->catalog);
  streams().close(stream);
  return status;
}

// --- 154/7 --------------------------------------------------------------------

// (text, libref[8], catalog, entry, type[8], work): the entry's lines after
// the text's last line; `work` is not used.
int32_t host_textio_load_entry(host_text* text, const char* libref, const name32* catalog,
                               const name32* entry, const char* type, void* work) {
  (void)work;
  if (libref == nullptr || catalog == nullptr || entry == nullptr)
    return store::store_fail(host_request_invalid, "",
                             "a libref, a catalog and an entry are needed");
  store::Library lib;
  if (const int32_t s = library_of_field(std::string_view(libref, 8), &lib)) return s;
  const auto cat =
      counted_name(catalog->name, sizeof catalog->name, catalog->length, sizeof catalog->name);
  const auto name =
      counted_name(entry->name, sizeof entry->name, entry->length, store::max_entry_name);
  const auto word = padded_name(type, 8, store::max_entry_type);
  if (!cat || !name || !word)
    return store::store_fail(host_request_invalid, lib.libref,
                             "the catalog and entry need host names of 1-32 characters and the "
                             "type 1-8 characters");
  const std::string object = store::member_object(lib, *cat) + "." + *name + "." + *word;
  if (const int32_t fault = entry_fault("read", *cat + "." + *name + "." + *word, object))
    return fault;
  std::vector<std::string> lines;
  {
    auto opened = store::Catalog::open(lib, *cat, store::CatalogMode::read);
    if (opened.status != 0) return opened.status;
    if (const int32_t s = opened.value->read_lines(*name, *word, &lines)) return s;
  }
  Host* host = Host::running();
  if (host == nullptr) return host_request_invalid;
  // The lines go after the last one, as the program's own writes.
  Editor& editor = host->part<Editor>();
  if (const int32_t s = editor.text_rewind(text, -2))
    return store::store_fail(s, object, "the text is not alive");
  for (const std::string& line : lines)
    if (const int32_t s =
            editor.text_add_line(text, line.data(), static_cast<int32_t>(line.size())))
      return s;
  return 0;
}

}  // namespace

int32_t stream_write_line(void* stream, std::string_view text) {
  Stream* s = live_stream(stream);
  if (s == nullptr) return not_open();
  if (!s->unit) return store::store_fail(host_stream_no_unit, s->object, "no unit is open");
  if (text.size() > stream_pending_limit - s->pending_bytes)
    return store::store_fail(host_store_no_memory, s->object,
                             "the stream holds its most bytes of lines not committed");
  s->unit->emplace_back(text);
  s->pending_bytes += text.size();
  return 0;
}

std::optional<StreamView> stream_view(const void* stream) {
  const Stream* s = live_stream(stream);
  if (s == nullptr) return std::nullopt;
  StreamView v;
  v.object = s->object;
  v.append = s->append;
  v.display = s->display;
  v.caller_object = s->caller_object;
  v.unit_open = s->unit.has_value();
  v.unit_lines = s->unit ? s->unit->size() : 0;
  v.accepted_lines = s->accepted.size();
  v.committed_lines = s->committed;
  v.failed = s->failed;
  return v;
}

uint64_t stream_live_count() { return streams().live_count(); }

void install_catalog_streams(Host& host) {
  host.part<CatalogStreams>();
  constexpr const char* unit = "store/catalog_streams";
  QEL_SERVE(host, unit, host_catio_open, host_catio_op8, host_catio_op9, host_catio_op7,
            host_catio_op3, host_catio_op14, host_catio_close, host_textio_load_entry);
}

}  // namespace qel::platform
