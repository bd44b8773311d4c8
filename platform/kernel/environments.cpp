// Environments and the working layer of a connection: open, create and save
// of environments that inherit nothing, staging and tombstones in T's
// catalog, and the environment records the modules read.
#include "platform/kernel/environments.h"

#include <algorithm>
#include <cstring>

#include "abi/host_statuses.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/search_path.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

using store::CatalogItem;
using store::CatalogMode;

constexpr std::string_view kHeaderName = "INHERIT";
constexpr std::string_view kHeaderType = "ENVIRONM";
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestLibref = 8;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return store::names_equal(trim_blanks(a), trim_blanks(b));
}

bool is_header(std::string_view name, std::string_view type) {
  return same_name(name, kHeaderName) && same_name(type, kHeaderType);
}

std::pair<std::string, std::string> entry_key(std::string_view name, std::string_view type) {
  return {store::name_upper(trim_blanks(name)), store::name_upper(trim_blanks(type))};
}

// An environment name as given: "L.N" or a bare N.
struct EnvName {
  std::string libref;  // upper case; empty for a bare name
  std::string name;    // upper case
};

std::optional<EnvName> parse_env_name(std::string_view text) {
  text = trim_blanks(text);
  EnvName out;
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view libref = text.substr(0, dot);
    if (libref.empty() || libref.size() > kLongestLibref || !store::member_name_valid(libref))
      return std::nullopt;
    out.libref = store::name_upper(libref);
    text.remove_prefix(dot + 1);
  }
  if (text.empty() || text.size() > kLongestName || !store::member_name_valid(text))
    return std::nullopt;
  out.name = store::name_upper(text);
  return out;
}

// --- Header rows ---------------------------------------------------------------
// A header is a host list in pre-order; a top item's subtree is the rows up to
// the next top item.

struct Chunk {
  std::size_t begin, end;  // rows [begin, end)
};

std::vector<Chunk> top_chunks(std::span<const CatalogItem> rows) {
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parent != 0 && !chunks.empty()) continue;
    if (!chunks.empty()) chunks.back().end = i;
    chunks.push_back({i, rows.size()});
  }
  return chunks;
}

const CatalogItem* top_item(std::span<const CatalogItem> rows, std::string_view name) {
  for (const Chunk& c : top_chunks(rows))
    if (rows[c.begin].name && same_name(*rows[c.begin].name, name)) return &rows[c.begin];
  return nullptr;
}

// Appends a chunk of rows renumbered to follow `out`.
void append_chunk(std::vector<CatalogItem>* out, std::span<const CatalogItem> chunk) {
  if (chunk.empty()) return;
  const int64_t shift = static_cast<int64_t>(out->size()) + 1 - chunk.front().id;
  for (CatalogItem row : chunk) {
    row.id += shift;
    if (row.parent != 0) row.parent += shift;
    out->push_back(std::move(row));
  }
}

CatalogItem text_item(std::string_view name, std::string_view value) {
  CatalogItem item;
  item.kind = 'C';
  item.name = std::string(name);
  item.text = std::string(value);
  return item;
}

CatalogItem number_item(std::string_view name, double value) {
  CatalogItem item;
  item.kind = 'N';
  item.name = std::string(name);
  item.number = value;
  return item;
}

CatalogItem list_item(std::string_view name) {
  CatalogItem item;
  item.kind = 'L';
  item.name = std::string(name);
  return item;
}

// The header to store: the stored rows with DESC, OUTPATH and UPDATEWEV set
// and the sublists INHERIT, PROPERTIES and OPTIONS there (empty when they
// were not); every other item of the stored header is kept as it was.
std::vector<CatalogItem> header_rows(std::span<const CatalogItem> stored, std::string_view desc,
                                     std::string_view outpath, int updatewev) {
  const CatalogItem values[] = {text_item("DESC", desc), text_item("OUTPATH", outpath),
                                number_item("UPDATEWEV", updatewev)};
  bool placed[3] = {};
  std::vector<CatalogItem> out;
  for (const Chunk& c : top_chunks(stored)) {
    const CatalogItem& head = stored[c.begin];
    bool replaced = false;
    for (int v = 0; v < 3 && !replaced; ++v) {
      if (placed[v] || !head.name || !same_name(*head.name, *values[v].name)) continue;
      append_chunk(&out, std::span(&values[v], 1));
      placed[v] = replaced = true;
    }
    if (!replaced) append_chunk(&out, stored.subspan(c.begin, c.end - c.begin));
  }
  for (int v = 0; v < 3; ++v)
    if (!placed[v]) append_chunk(&out, std::span(&values[v], 1));
  for (std::string_view list : {"INHERIT", "PROPERTIES", "OPTIONS"}) {
    if (top_item(out, list) != nullptr) continue;
    const CatalogItem item = list_item(list);
    append_chunk(&out, std::span(&item, 1));
  }
  return out;
}

template <std::size_t N>
void put_padded(char (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

std::string_view record_name(const rsk_env* env) {
  const std::size_t n = std::clamp<int>(env->name_length, 0, sizeof env->name);
  return {env->name, n};
}

std::string_view record_libref(const rsk_env* env) {
  return trim_blanks({env->libref, strnlen(env->libref, sizeof env->libref)});
}

// Sets the record's description, cut to its field.
void set_desc(rsk_env* env, std::string_view desc) {
  const std::size_t n = std::min(desc.size(), sizeof env->desc);
  std::memset(env->desc, 0, sizeof env->desc);
  std::memcpy(env->desc, desc.data(), n);
  env->desc_length = static_cast<int16_t>(n);
}

std::string_view record_desc(const rsk_env* env) {
  const std::size_t n = std::clamp<int>(env->desc_length, 0, sizeof env->desc);
  return {env->desc, n};
}

std::string_view text_of(const counted_str& cs) {
  if (cs.text == nullptr || cs.length <= 0) return {};
  return {cs.text, static_cast<std::size_t>(cs.length)};
}

// A text of the connection's that a record let go of.
void release_text(Connection& conn, const char* text) { conn.release(const_cast<char*>(text)); }

// The change bytes +0x199 to +0x19e: nothing unsaved.
void clear_change_bytes(rskcon* c) {
  c->env_changed = 0;
  c->cpty_changed = 0;
  c->mitig_changed = 0;
  c->timegrids_changed = 0;
  c->instypes_changed = 0;
  c->actions_changed = 0;
}

}  // namespace

Environments::Environments(Connection& conn) : conn_(conn) {}

std::optional<store::Library> Environments::temp_library() const {
  return library_of_libref(conn_.host(), "WORK");
}

// --- The working layer ----------------------------------------------------------

int32_t Environments::stage_items(std::string_view name, std::string_view type,
                                  std::string_view description, std::span<const CatalogItem> rows) {
  if (is_header(name, type)) return host_request_invalid;
  const auto work = temp_library();
  if (!work) return host_member_absent;
  auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::write);
  if (t.status != 0) return t.status;
  if (const store::Status s = t.value->write_items(name, type, description, rows)) return s;
  tombstones_.erase(entry_key(name, type));
  return 0;
}

int32_t Environments::tombstone(std::string_view name, std::string_view type) {
  if (is_header(name, type)) return host_request_invalid;
  const auto work = temp_library();
  if (!work) return host_member_absent;
  bool stored = false;
  if (current_) {
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::read);
    if (n.status != 0) return n.status;
    store::CatalogEntry entry;
    const store::Status s = n.value->find(name, type, &entry);
    if (s != 0 && s != host_entry_absent) return s;
    stored = s == 0;
  }
  auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::write);
  if (t.status != 0) return t.status;
  const store::Status removed = t.value->remove(name, type);
  if (removed != 0 && removed != host_entry_absent) return removed;
  if (stored) tombstones_.insert(entry_key(name, type));
  return removed == 0 || stored ? 0 : host_entry_absent;
}

std::optional<std::vector<CatalogItem>> Environments::read_items(std::string_view name,
                                                                 std::string_view type) {
  std::vector<CatalogItem> rows;
  if (const auto work = temp_library()) {
    auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::read);
    if (t.status == 0 && t.value->read_items(name, type, &rows) == 0) return rows;
  }
  if (!current_ || tombstones_.contains(entry_key(name, type))) return std::nullopt;
  auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::read);
  if (n.status != 0 || n.value->read_items(name, type, &rows) != 0) return std::nullopt;
  return rows;
}

int32_t Environments::entry_names(std::string_view type, std::vector<std::string>* out) {
  out->clear();
  std::set<std::string> seen;
  auto collect = [&](store::Catalog& cat, bool stored) -> store::Status {
    std::vector<store::CatalogEntry> entries;
    if (const store::Status s = cat.entries(&entries)) return s;
    for (const store::CatalogEntry& e : entries) {
      if (!same_name(e.type, type) || is_header(e.name, e.type)) continue;
      if (stored && tombstones_.contains(entry_key(e.name, e.type))) continue;
      if (seen.insert(e.name).second) out->push_back(e.name);
    }
    return 0;
  };
  if (current_) {
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::read);
    if (n.status != 0) return n.status;
    if (const store::Status s = collect(*n.value, true)) return s;
  }
  if (const auto work = temp_library()) {
    auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::read);
    if (t.status == 0)
      if (const store::Status s = collect(*t.value, false)) return s;
  }
  return 0;
}

int64_t Environments::staged() const {
  const auto work = temp_library();
  if (!work) return -1;
  auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::read);
  std::vector<store::CatalogEntry> entries;
  if (t.status != 0 || t.value->entries(&entries) != 0) return -1;
  return static_cast<int64_t>(entries.size());
}

int32_t Environments::clear_temp_catalog() {
  const auto work = temp_library();
  if (!work) return host_member_absent;
  auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::write);
  if (t.status != 0) return t.status;
  std::vector<store::CatalogEntry> entries;
  if (const store::Status s = t.value->entries(&entries)) return s;
  if (entries.empty()) return 0;
  if (const store::Status s = t.value->begin()) return s;
  for (const store::CatalogEntry& e : entries) t.value->remove(e.name, e.type);
  return t.value->commit();
}

// --- Records ------------------------------------------------------------------

int32_t Environments::read_header(const store::Library& lib, std::string_view name, Header* out,
                                  bool* inherits) {
  auto cat = store::Catalog::open(lib, name, CatalogMode::read);
  if (cat.status != 0) return cat.status;
  if (const store::Status s = cat.value->read_items(kHeaderName, kHeaderType, &out->rows)) return s;
  const std::span<const CatalogItem> rows = out->rows;
  if (const CatalogItem* d = top_item(rows, "DESC"); d != nullptr && d->text) out->desc = *d->text;
  if (const CatalogItem* o = top_item(rows, "OUTPATH"); o != nullptr && o->text)
    out->outpath = *o->text;
  if (const CatalogItem* u = top_item(rows, "UPDATEWEV"); u != nullptr && u->number)
    out->updatewev = *u->number == 1 ? 1 : 0;
  *inherits = false;
  if (const CatalogItem* i = top_item(rows, "INHERIT"); i != nullptr) {
    if (i->kind == 'L') {
      for (const CatalogItem& row : rows) *inherits = *inherits || row.parent == i->id;
    } else {
      *inherits = i->text && !trim_blanks(*i->text).empty();
    }
  }
  return 0;
}

rsk_env* Environments::make_record(const store::Library& lib, std::string_view name,
                                   const Header& header, rsk_env* reuse) {
  const counted_str path = conn_.text(lib.text);
  const counted_str outpath = conn_.text(header.outpath);
  rsk_env* env = reuse != nullptr ? reuse : conn_.make<rsk_env>();
  if (env == nullptr || path.text == nullptr || outpath.text == nullptr) {
    release_text(conn_, path.text);
    release_text(conn_, outpath.text);
    if (env != reuse) conn_.release(env);
    return nullptr;
  }
  if (reuse != nullptr) {
    release_text(conn_, reuse->path.text);
    release_text(conn_, reuse->outpath.text);
  }
  env->path = path;
  env->outpath = outpath;
  env->updatewev = static_cast<uint8_t>(header.updatewev);
  env->kernel_id = conn_.id();
  std::memset(env->name, 0, sizeof env->name);
  std::memcpy(env->name, name.data(), std::min(name.size(), sizeof env->name));
  env->name_length = static_cast<int16_t>(std::min(name.size(), sizeof env->name));
  put_padded(env->libref, lib.libref);
  const std::string qualified = lib.libref + "." + std::string(name);
  std::memset(env->qualified_buf, 0, sizeof env->qualified_buf);
  std::memcpy(env->qualified_buf, qualified.data(), qualified.size());
  env->qualified = {static_cast<uint16_t>(qualified.size()),
                    static_cast<uint16_t>(qualified.size()), env->qualified_buf};
  set_desc(env, header.desc);
  return env;
}

rsk_env* Environments::known(std::string_view libref, std::string_view name) const {
  const rskcon* c = conn_.record();
  const auto matches = [&](const rsk_env* env) {
    return env != nullptr && same_name(record_libref(env), libref) &&
           same_name(record_name(env), name);
  };
  if (matches(c->temp_env)) return c->temp_env;
  if (matches(c->cur_env)) return c->cur_env;
  for (rsk_env* env : known_)
    if (matches(env)) return env;
  return nullptr;
}

// --- Open, create, save ---------------------------------------------------------

int32_t Environments::open(std::string_view text) {
  platform::Host& host = conn_.host();
  rskcon* c = conn_.record();
  const auto name = parse_env_name(text);
  if (!name) return host_request_invalid;
  // The library: the one named, else the first search library holding N.
  std::optional<store::Library> lib;
  Header header;
  bool inherits = false;
  int32_t status = host_member_absent;
  if (!name->libref.empty()) {
    lib = library_of_libref(host, name->libref);
    if (!lib) return host_member_absent;
    status = read_header(*lib, name->name, &header, &inherits);
  } else {
    for (const rsk_searchlib* node = c->search_libs; node != nullptr; node = node->next) {
      lib = library_of_libref(host, trim_blanks({node->libref, sizeof node->libref}));
      if (!lib) continue;
      header = Header();
      status = read_header(*lib, name->name, &header, &inherits);
      if (status == 0) break;
    }
  }
  if (status != 0) return status;
  const std::string qualified = lib->libref + "." + name->name;
  if (inherits) {
    // Inheritance is not supported yet: refused rather than opened without
    // the definitions it inherits.
    host.log().write("kernel: the environment " + qualified +
                     " inherits from other environments, which is not supported; not opened");
    return host_request_invalid;
  }
  int64_t generation = 0;
  {
    auto cat = store::Catalog::open(*lib, name->name, CatalogMode::read);
    if (cat.status != 0) return cat.status;
    if (const store::Status s = cat.value->generation(&generation)) return s;
  }
  // T's new outpath first, then the record: either failing leaves all as it was.
  rsk_env* t = c->temp_env;
  const counted_str t_outpath = conn_.text(header.outpath);
  if (t_outpath.text == nullptr) return host_store_no_memory;
  rsk_env* reuse = known(lib->libref, name->name);
  if (reuse == t) reuse = nullptr;
  rsk_env* env = make_record(*lib, name->name, header, reuse);
  if (env == nullptr) {
    release_text(conn_, t_outpath.text);
    return host_store_no_memory;
  }
  // Every record made here stays known until the connection ends (the
  // previous current one too: modules may still hold it).
  if (env != reuse) known_.push_back(env);
  if (const int32_t s = clear_temp_catalog()) {
    release_text(conn_, t_outpath.text);
    return s;
  }
  c->cur_env = env;
  // T carries the open environment's header.
  release_text(conn_, t->outpath.text);
  t->outpath = t_outpath;
  set_desc(t, header.desc);
  t->updatewev = static_cast<uint8_t>(header.updatewev);
  t->inherited = nullptr;
  t->inherited_count = 0;
  tombstones_.clear();
  current_ = Current{*lib, name->name, generation, header.desc, std::move(header.rows)};
  clear_change_bytes(c);
  return 0;
}

int32_t Environments::create(std::string_view text, std::string_view desc, std::string_view outpath,
                             int32_t updatewev) {
  platform::Host& host = conn_.host();
  const auto name = parse_env_name(text);
  if (!name || desc.size() > sizeof(rsk_env::desc) || outpath.size() > 0xffff)
    return host_request_invalid;
  std::optional<store::Library> lib;
  if (!name->libref.empty()) {
    lib = library_of_libref(host, name->libref);
    if (!lib) return host_member_absent;
  } else {
    for (const rsk_searchlib* node = conn_.record()->search_libs; node != nullptr && !lib;
         node = node->next) {
      auto candidate = library_of_libref(host, trim_blanks({node->libref, sizeof node->libref}));
      if (candidate && store::library_writable(*candidate)) lib = std::move(candidate);
    }
    if (!lib) return host_member_read_only;  // no writable search library
  }
  if (!store::library_writable(*lib)) return host_member_read_only;
  if (const store::Status s = store::Catalog::create(*lib, name->name)) return s;
  const std::vector<CatalogItem> rows = header_rows({}, desc, outpath, updatewev == 1 ? 1 : 0);
  store::Status s = 0;
  {
    auto cat = store::Catalog::open(*lib, name->name, CatalogMode::write);
    s = cat.status != 0 ? cat.status : cat.value->write_items(kHeaderName, kHeaderType, "", rows);
  }
  if (s != 0) {
    // Not an environment without its header: the new member goes again.
    store::Catalog::remove_member(*lib, name->name);
    return s;
  }
  return open(lib->libref + "." + name->name);
}

std::vector<CatalogItem> Environments::header_for_save() const {
  const rsk_env* t = conn_.record()->temp_env;
  // A stored DESC longer than the record holds stays whole unless it was changed.
  std::string_view desc = record_desc(t);
  const std::string_view stored = current_->stored_desc;
  if (stored.size() > sizeof t->desc && stored.substr(0, sizeof t->desc) == desc) desc = stored;
  return header_rows(current_->header, desc, text_of(t->outpath), t->updatewev == 1 ? 1 : 0);
}

int32_t Environments::save() {
  if (!current_) return host_request_invalid;
  rskcon* c = conn_.record();
  if (!store::library_writable(current_->lib)) return host_member_read_only;
  const auto work = temp_library();
  if (!work) return host_member_absent;
  // What the layer holds.
  struct Staged {
    store::CatalogEntry entry;
    std::vector<CatalogItem> rows;
    std::vector<std::string> lines;
  };
  std::vector<Staged> staged;
  {
    auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::read);
    if (t.status != 0) return t.status;
    std::vector<store::CatalogEntry> entries;
    if (const store::Status s = t.value->entries(&entries)) return s;
    for (store::CatalogEntry& e : entries) {
      if (is_header(e.name, e.type)) continue;
      Staged one{std::move(e), {}, {}};
      store::Status s = host_entry_kind_other;  // a kind the layer does not write
      if (one.entry.kind == 'L') s = t.value->read_items(one.entry.name, one.entry.type, &one.rows);
      if (one.entry.kind == 'T')
        s = t.value->read_lines(one.entry.name, one.entry.type, &one.lines);
      if (s != 0) return s;
      staged.push_back(std::move(one));
    }
  }
  const std::vector<CatalogItem> header = header_for_save();
  int64_t generation = 0;
  {
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::write);
    if (n.status != 0) return n.status;
    store::Catalog& cat = *n.value;
    if (const store::Status s = cat.begin()) return s;
    for (const Staged& one : staged) {
      if (one.entry.kind == 'L')
        cat.write_items(one.entry.name, one.entry.type, one.entry.description, one.rows);
      else
        cat.write_lines(one.entry.name, one.entry.type, one.entry.description, one.lines);
    }
    for (const auto& [name, type] : tombstones_) cat.remove(name, type);
    cat.write_items(kHeaderName, kHeaderType, "", header);
    // A write that failed rolled the transaction back; commit answers it.
    if (const store::Status s = cat.commit()) return s;
    if (cat.generation(&generation) != 0) generation = current_->generation + 1;
  }
  // Saved: only now is the layer emptied.
  if (const int32_t s = clear_temp_catalog())
    conn_.host().log().write("kernel: the working layer of " + current_->lib.libref + "." +
                             current_->name + " could not be emptied after its save (status " +
                             std::to_string(s) + "); its entries are saved again next time");
  tombstones_.clear();
  current_->generation = generation;
  current_->header = header;
  current_->stored_desc = *top_item(header, "DESC")->text;
  clear_change_bytes(c);
  return 0;
}

// --- Look-up -------------------------------------------------------------------

rsk_env* Environments::find(const char* libref, const char* name, int32_t length) {
  if (libref == nullptr || name == nullptr || length <= 0 || length > int32_t{kLongestName})
    return nullptr;
  const std::string_view lib_text = trim_blanks({libref, strnlen(libref, kLongestLibref)});
  const std::string_view env_name = trim_blanks({name, static_cast<std::size_t>(length)});
  if (lib_text.empty() || env_name.empty()) return nullptr;
  if (rsk_env* env = known(lib_text, env_name)) return env;
  if (!store::member_name_valid(env_name)) return nullptr;
  const auto lib = library_of_libref(conn_.host(), lib_text);
  if (!lib) return nullptr;
  Header header;
  bool inherits = false;
  if (read_header(*lib, env_name, &header, &inherits) != 0) return nullptr;
  rsk_env* env = make_record(*lib, store::name_upper(env_name), header, nullptr);
  if (env == nullptr) return nullptr;
  try {
    known_.push_back(env);
  } catch (...) {
    release_text(conn_, env->path.text);
    release_text(conn_, env->outpath.text);
    conn_.release(env);
    return nullptr;
  }
  return env;
}

}  // namespace qel::kernel
