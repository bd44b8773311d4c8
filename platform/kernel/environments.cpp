// Environments and the working layer of a connection: open (with what the
// environment inherits), create, save, save-as, delete, refresh and the
// changed tests; staging and tombstones in T's catalog; the environment
// records and inherited chains the modules read.
#include "platform/kernel/environments.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "abi/host_statuses.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/env_view.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

using store::CatalogItem;
using store::CatalogMode;

// The name INHERIT serves twice. Here it names the catalog entry, of type ENVIRONM, that holds the
// whole header; inside that entry a top item is also called INHERIT and lists the parents. A
// catalog without this entry does not count as an environment for locate, walk or remove.
constexpr std::string_view kHeaderName = "INHERIT";
constexpr std::string_view kHeaderType = "ENVIRONM";
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestLibref = 8;
// The environment being opened is at depth 0 and its direct parents at depth 1, so walk still
// accepts an environment at depth 32 and refuses one at depth 33.
constexpr int kDeepestInheritance = 32;  // parents above an environment, at most
// T's catalog is the connection's alone and is made afresh at every start,
// so its commits need not survive a system crash: they are not synced.
const store::CatalogOptions scratch = [] {
  store::CatalogOptions options;
  options.durable = false;
  return options;
}();

// Blanks are trimmed on both arguments because record fields such as the libref are padded with
// blanks while names parsed from text are not.
bool same_name(std::string_view a, std::string_view b) {
  return store::names_equal(trim_blanks(a), trim_blanks(b));
}

// stage_items and tombstone refuse what this matches, so a module cannot stage or remove the
// header as an ordinary entry; its rows come from header_for_save instead.
bool is_header(std::string_view name, std::string_view type) {
  return same_name(name, kHeaderName) && same_name(type, kHeaderType);
}

// This is the form in which tombstones_ holds an entry. Insert, look-up and erase must all go
// through it, or a removal made under "abc" would not be found under "ABC".
std::pair<std::string, std::string> entry_key(std::string_view name, std::string_view type) {
  return {store::name_upper(trim_blanks(name)), store::name_upper(trim_blanks(type))};
}

// An environment name as given: "L.N" or a bare N.
struct EnvName {
  std::string libref;  // upper case; empty for a bare name
  std::string name;    // upper case
};

// The first dot splits the text, so "mylib.eq" gives libref MYLIB and name EQ, while "eq" leaves
// the libref empty for locate to resolve. An empty part on either side of the dot, as in ".EQ" or
// "MYLIB.", is refused, as is a part that is too long or no valid member name.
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

// A chunk is opened with its end at the end of the rows, and the next top row pulls that end back.
// Rows with the parents 0, 1, 1, 0 give [0, 3) and [3, 4). The first row opens a chunk even when
// it names a parent, so no row is left outside.
std::vector<Chunk> top_chunks(std::span<const CatalogItem> rows) {
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parent != 0 && !chunks.empty()) continue;
    if (!chunks.empty()) chunks.back().end = i;
    chunks.push_back({i, rows.size()});
  }
  return chunks;
}

// Gives the first top item of that name; items nested in sublists are not considered. The pointer
// leads into the caller's rows and dies when they are moved, resized or destroyed.
const CatalogItem* top_item(std::span<const CatalogItem> rows, std::string_view name) {
  for (const Chunk& c : top_chunks(rows))
    if (rows[c.begin].name && same_name(*rows[c.begin].name, name)) return &rows[c.begin];
  return nullptr;
}

// Appends a chunk of rows renumbered to follow `out`.
void append_chunk(std::vector<CatalogItem>* out, std::span<const CatalogItem> chunk) {
  if (chunk.empty()) return;
  // Ids in a stored list are row numbers counted from 1, so a moved chunk must be renumbered. With
  // 3 rows in `out` and a chunk whose ids are 7 and 8, the shift is 3 + 1 - 7 = -3 and the ids
  // become 4 and 5. This needs consecutive ids in the chunk and parents that lie within it.
  const int64_t shift = static_cast<int64_t>(out->size()) + 1 - chunk.front().id;
  for (CatalogItem row : chunk) {
    row.id += shift;
    // Parent 0 marks a top item and is no row number; shifting it would hang the item under some
    // unrelated row.
    if (row.parent != 0) row.parent += shift;
    out->push_back(std::move(row));
  }
}

// The id is left for append_chunk, which numbers a single row correctly whatever id it came with.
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
  // The order here is the order of the flags in placed, and also the order in which values that
  // the stored header lacks are appended.
  const CatalogItem values[] = {text_item("DESC", desc), text_item("OUTPATH", outpath),
                                number_item("UPDATEWEV", updatewev)};
  bool placed[3] = {};
  std::vector<CatalogItem> out;
  for (const Chunk& c : top_chunks(stored)) {
    const CatalogItem& head = stored[c.begin];
    bool replaced = false;
    for (int v = 0; v < 3 && !replaced; ++v) {
      // Only the first stored item of each name gives way to the new value, and the value takes
      // its position. A second item of the same name is copied like any other, but top_item finds
      // the new one first.
      if (placed[v] || !head.name || !same_name(*head.name, *values[v].name)) continue;
      append_chunk(&out, std::span(&values[v], 1));
      placed[v] = replaced = true;
    }
    if (!replaced) append_chunk(&out, stored.subspan(c.begin, c.end - c.begin));
  }
  for (int v = 0; v < 3; ++v)
    if (!placed[v]) append_chunk(&out, std::span(&values[v], 1));
  // With no stored rows at all the result is six rows: the three values and three empty lists.
  // with_inherit depends on the INHERIT list being there, since it replaces that item and does not
  // add one.
  for (std::string_view list : {"INHERIT", "PROPERTIES", "OPTIONS"}) {
    if (top_item(out, list) != nullptr) continue;
    const CatalogItem item = list_item(list);
    append_chunk(&out, std::span(&item, 1));
  }
  return out;
}

template <std::size_t N>
void put_padded(char (&field)[N], std::string_view text) {
  // The field is filled with blanks and gets no terminating zero, so readers must bound it by its
  // size, as record_libref does. A longer text is cut to the field.
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

std::string_view record_name(const rsk_env* env) {
  // The length is clamped to the field, so a negative or too large name_length in a record cannot
  // make the view run outside it. The view leads into the record and changes when the record is
  // refilled.
  const std::size_t n = std::clamp<int>(env->name_length, 0, sizeof env->name);
  return {env->name, n};
}

std::string_view record_libref(const rsk_env* env) {
  return trim_blanks({env->libref, strnlen(env->libref, sizeof env->libref)});
}

// Sets the record's description, cut to its field.
void set_desc(rsk_env* env, std::string_view desc) {
  const std::size_t n = std::min(desc.size(), sizeof env->desc);
  // The field is cleared before the copy, so `desc` must not be a view of this same record's
  // description; it would be zeroed before it was read.
  std::memset(env->desc, 0, sizeof env->desc);
  std::memcpy(env->desc, desc.data(), n);
  env->desc_length = static_cast<int16_t>(n);
}

std::string_view record_desc(const rsk_env* env) {
  const std::size_t n = std::clamp<int>(env->desc_length, 0, sizeof env->desc);
  return {env->desc, n};
}

// A text of the connection's that a record let go of.
void release_text(Connection& conn, const char* text) { conn.release(const_cast<char*>(text)); }

// The parents a header names: the texts of its INHERIT sublist (or a single
// INHERIT text), blank ones left out.
std::vector<std::string> inherit_texts(std::span<const CatalogItem> rows) {
  std::vector<std::string> out;
  // A header without an INHERIT item has no parents. One whose item is not a list is read as
  // naming at most a single parent.
  const CatalogItem* i = top_item(rows, "INHERIT");
  if (i == nullptr) return out;
  if (i->kind != 'L') {
    if (i->text && !trim_blanks(*i->text).empty()) out.emplace_back(trim_blanks(*i->text));
    return out;
  }
  // Only direct children of the list count, matched by the list's id, and they keep their stored
  // order. That order later decides which parent takes precedence.
  for (const CatalogItem& row : rows)
    if (row.parent == i->id && row.text && !trim_blanks(*row.text).empty())
      out.emplace_back(trim_blanks(*row.text));
  return out;
}

// The header with its INHERIT sublist holding these parents.
std::vector<CatalogItem> with_inherit(std::span<const CatalogItem> rows,
                                      const std::vector<std::string>& parents) {
  std::vector<CatalogItem> out;
  for (const Chunk& c : top_chunks(rows)) {
    const CatalogItem& head = rows[c.begin];
    // Everything but INHERIT is copied unchanged. A header that has no such item comes back
    // without the parents, which is why callers pass rows that have been through header_rows.
    if (!head.name || !same_name(*head.name, "INHERIT")) {
      append_chunk(&out, rows.subspan(c.begin, c.end - c.begin));
      continue;
    }
    // The sublist is first numbered on its own, the head as 1 and the parents from 2 on with
    // parent 1; append_chunk then moves it into place. Two parents give the ids 1, 2, 3, which
    // become 4, 5, 6 after three earlier rows.
    std::vector<CatalogItem> list{list_item("INHERIT")};
    list.front().id = 1;
    for (const std::string& parent : parents) {
      CatalogItem item = text_item("", parent);
      // The entries of the list carry only a text; text_item has set a name, so it is taken away
      // again.
      item.name.reset();
      item.id = static_cast<int64_t>(list.size()) + 1;
      item.parent = 1;
      list.push_back(std::move(item));
    }
    append_chunk(&out, list);
  }
  return out;
}

// The header with its top item `name` (and what lies under it) replaced by
// `chunk`, whose head is that item.
std::vector<CatalogItem> with_chunk(std::span<const CatalogItem> rows, std::string_view name,
                                    std::span<const CatalogItem> chunk) {
  std::vector<CatalogItem> out;
  bool placed = false;
  for (const Chunk& c : top_chunks(rows)) {
    const CatalogItem& head = rows[c.begin];
    // The first item of the name is replaced where it stands and later ones of that name are
    // dropped, so the result holds the name once at the top. When there was none, the chunk goes
    // to the end.
    if (head.name && same_name(*head.name, name) && !placed) {
      append_chunk(&out, chunk);
      placed = true;
    } else if (!head.name || !same_name(*head.name, name)) {
      append_chunk(&out, rows.subspan(c.begin, c.end - c.begin));
    }
  }
  if (!placed) append_chunk(&out, chunk);
  return out;
}

// One entry of a catalog, whatever its kind, read and written again.
store::Status read_entry(store::Catalog& cat, const store::CatalogEntry& e,
                         std::vector<CatalogItem>* rows, std::vector<std::string>* lines) {
  rows->clear();
  lines->clear();
  // Lists fill `rows` and texts fill `lines`, leaving the other empty. Any other kind is refused
  // here, which lets write_entry treat everything that is not 'L' as lines.
  if (e.kind == 'L') return cat.read_items(e.name, e.type, rows);
  if (e.kind == 'T') return cat.read_lines(e.name, e.type, lines);
  return host_entry_kind_other;  // a kind environments do not hold
}
store::Status write_entry(store::Catalog& cat, const store::CatalogEntry& e,
                          std::span<const CatalogItem> rows, std::span<const std::string> lines) {
  if (e.kind == 'L') return cat.write_items(e.name, e.type, e.description, rows);
  return cat.write_lines(e.name, e.type, e.description, lines);
}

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

// WORK is looked up afresh at each call, so a change of the library behind it is noticed by
// temp_catalog, which compares directories.
std::optional<store::Library> Environments::temp_library() const {
  return library_of_libref(conn_.host(), "WORK");
}

Environments::Reading Environments::read_catalog(const store::Library& lib,
                                                 std::string_view name) {
  Reading r;
  // Without a snapshot each reading opens the catalog for itself and owns it, so two readings may
  // see different versions. With a snapshot the opened catalogs stay in held_, and later readings
  // of the same name share the one found there.
  if (!snapshot_) {
    auto opened = store::Catalog::open(lib, name, CatalogMode::read);
    r.status = opened.status;
    if (opened.status == 0) {
      r.own.emplace(std::move(*opened.value));
      r.catalog = &*r.own;
    }
    return r;
  }
  const std::string key = lib.libref + "." + store::name_upper(trim_blanks(name));
  if (const auto it = held_.find(key); it != held_.end()) {
    r.catalog = &it->second;
    return r;
  }
  auto opened = store::Catalog::open(lib, name, CatalogMode::read);
  r.status = opened.status;
  // A catalog goes into held_ only after both the open and the hold succeeded. A failure is
  // answered by its status and leaves nothing behind, so the next call tries again.
  if (r.status == 0) r.status = opened.value->hold();
  if (r.status == 0) r.catalog = &held_.emplace(key, std::move(*opened.value)).first->second;
  return r;
}

// --- The working layer ----------------------------------------------------------

store::Catalog* Environments::temp_catalog(int32_t* status) const {
  const auto work = temp_library();
  if (!work) {
    *status = host_member_absent;
    return nullptr;
  }
  // Kept open while WORK stays the library it was opened in.
  if (temp_ && temp_directory_ == work->directory) return &*temp_;
  // The old catalog is let go before the new one is opened, and temp_directory_ is set only after
  // success. A failed open therefore leaves temp_ empty and the next call starts over. Pointers
  // handed out earlier end here.
  temp_.reset();
  auto t = store::Catalog::open(*work, temp_catalog_name(conn_), CatalogMode::write, scratch);
  *status = t.status;
  if (t.status != 0) return nullptr;
  temp_.emplace(std::move(*t.value));
  temp_directory_ = work->directory;
  return &*temp_;
}

int32_t Environments::stage_items(std::string_view name, std::string_view type,
                                  std::string_view description, std::span<const CatalogItem> rows) {
  // The header is built from T's record and settings at save time; a staged one would compete with
  // it.
  if (is_header(name, type)) return host_request_invalid;
  int32_t status = 0;
  store::Catalog* t = temp_catalog(&status);
  if (t == nullptr) return status;
  if (const store::Status s = t->write_items(name, type, description, rows)) return s;
  // The tombstone goes only after the write succeeded, so a failed write leaves the removal in
  // force. If it stayed, save would write the staged entry and then remove it again, because save
  // applies tombstones after the staged entries.
  tombstones_.erase(entry_key(name, type));
  return 0;
}

int32_t Environments::tombstone(std::string_view name, std::string_view type) {
  if (is_header(name, type)) return host_request_invalid;
  if (!temp_library()) return host_member_absent;
  // A tombstone is needed only for an entry that the current environment's own catalog holds. One
  // that exists in T alone is simply removed from T, and one that is only inherited is not found
  // by this test.
  bool stored = false;
  if (current_) {
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::read);
    if (n.status != 0) return n.status;
    store::CatalogEntry entry;
    const store::Status s = n.value->find(name, type, &entry);
    if (s != 0 && s != host_entry_absent) return s;
    stored = s == 0;
  }
  int32_t status = 0;
  store::Catalog* t = temp_catalog(&status);
  if (t == nullptr) return status;
  const store::Status removed = t->remove(name, type);
  if (removed != 0 && removed != host_entry_absent) return removed;
  if (stored) tombstones_.insert(entry_key(name, type));
  // An entry only staged gives 0 through the removal from T, and one only stored gives 0 through
  // its tombstone, also when it is removed a second time. An entry in neither place gives
  // host_entry_absent.
  return removed == 0 || stored ? 0 : host_entry_absent;
}

std::optional<std::vector<CatalogItem>> Environments::read_items(std::string_view name,
                                                                 std::string_view type) {
  std::vector<CatalogItem> rows;
  int32_t status = 0;
  // The working layer is asked first, so a staged entry hides the stored one of its name. Then a
  // tombstone ends the search, and only after that is the current environment's catalog read.
  // Inherited environments are not consulted.
  if (store::Catalog* t = temp_catalog(&status); t != nullptr && t->read_items(name, type, &rows) == 0)
    return rows;
  if (!current_ || tombstones_.contains(entry_key(name, type))) return std::nullopt;
  Reading n = read_catalog(current_->lib, current_->name);
  if (n.status != 0 || n->read_items(name, type, &rows) != 0) return std::nullopt;
  return rows;
}

namespace {

// The position in `types` of an entry type, or none.
std::optional<std::size_t> type_index(std::span<const std::string_view> types,
                                      std::string_view type) {
  // The place found here is also the index of the type's bucket in LayerEntries, so the order of
  // `types` decides the order of the results. If a type is given twice, its entries go to the
  // first.
  for (std::size_t i = 0; i < types.size(); ++i)
    if (same_name(type, types[i])) return i;
  return std::nullopt;
}

// One pass over a catalog: `take` gets each entry of one of `types` (by its
// place there) but the header, with its definition; none for an entry that is
// not a list or whose list does not convert.
store::Status entries_of_types(
    store::Catalog& cat, std::span<const std::string_view> types,
    const std::function<void(std::size_t, store::CatalogEntry&, std::optional<Def>)>& take) {
  const auto wanted = [&](const store::CatalogEntry& e) {
    return !is_header(e.name, e.type) && type_index(types, e.type).has_value();
  };
  return cat.walk(wanted, [&](store::CatalogEntry& e, std::vector<CatalogItem>& rows, bool valid) {
    const std::optional<std::size_t> at = type_index(types, e.type);
    if (!at || is_header(e.name, e.type)) return;
    // An entry without a usable definition is still handed on, with an empty `def`. Text entries
    // and lists that do not convert thus keep their names in the listing, and the caller can tell
    // them apart.
    std::optional<Def> def;
    if (e.kind == 'L' && valid) {
      Def made;
      std::string why;
      if (Def::from_items(rows, &made, &why)) def = std::move(made);
    }
    take(*at, e, std::move(def));
  });
}

}  // namespace

int32_t Environments::own_entries(std::span<const std::string_view> types, LayerEntries* out) {
  // The result is sized before anything can fail, so it has one bucket per type even when a status
  // is returned. The overload for a single type relies on this when it takes the front bucket.
  out->assign(types.size(), {});
  // Per type: name -> its place in the type's entries, made when the first
  // staged entry of the type comes (stored names are unique in their catalog).
  std::vector<std::optional<std::unordered_map<std::string, std::size_t>>> places(types.size());
  auto collect = [&](store::Catalog& cat, bool staged) -> store::Status {
    return entries_of_types(
        cat, types, [&](std::size_t i, store::CatalogEntry& e, std::optional<Def> def) {
          // Tombstones filter the stored pass only. An entry in T is current by definition, since
          // staging it erased its tombstone.
          if (!staged && !tombstones_.empty() && tombstones_.contains(entry_key(e.name, e.type)))
            return;
          std::vector<LayerEntry>& of_type = (*out)[i];
          if (staged) {
            // The index is built when the first staged entry of a type arrives. By then the stored
            // pass is over, so it covers the stored entries that a staged one could replace. Types
            // with nothing staged never pay for it.
            if (!places[i]) {
              places[i].emplace(of_type.size());
              for (std::size_t k = 0; k < of_type.size(); ++k)
                places[i]->emplace(of_type[k].name, k);
            }
            if (const auto it = places[i]->find(e.name); it != places[i]->end()) {
              // The staged version takes the position of the stored one. With A, B, C stored and B
              // and D staged, the result is A, B (staged), C, D.
              of_type[it->second] = {e.name, staged, std::move(def)};  // over the stored one
              return;
            }
          }
          of_type.push_back({e.name, staged, std::move(def)});
        });
  };
  // The stored entries must be collected before the staged ones: the staged pass overwrites by
  // name, and in the other order an entry would be listed twice.
  if (current_) {
    Reading n = read_catalog(current_->lib, current_->name);
    if (n.status != 0) return n.status;
    if (const store::Status s = collect(*n.catalog, false)) return s;
  }
  int32_t status = 0;
  if (store::Catalog* t = temp_catalog(&status))
    if (const store::Status s = collect(*t, true)) return s;
  return 0;
}

int32_t Environments::own_entries(std::string_view type, std::vector<LayerEntry>* out) {
  LayerEntries by_type;
  const int32_t s = own_entries(std::span(&type, 1), &by_type);
  *out = std::move(by_type.front());
  return s;
}

// Names come in the order of own_entries and include entries whose definition did not convert.
// After a failure the result is empty.
int32_t Environments::entry_names(std::string_view type, std::vector<std::string>* out) {
  std::vector<LayerEntry> entries;
  out->clear();
  if (const int32_t s = own_entries(type, &entries)) return s;
  for (LayerEntry& e : entries) out->push_back(std::move(e.name));
  return 0;
}

// Counts the entries in T, or gives -1 when T cannot be read. layer_holds_changes tests for
// nonzero, so an unreadable layer is reported as changed and not as empty. Tombstones are not part
// of the count.
int64_t Environments::staged() const {
  int32_t status = 0;
  store::Catalog* t = temp_catalog(&status);
  std::vector<store::CatalogEntry> entries;
  if (t == nullptr || t->entries(&entries) != 0) return -1;
  return static_cast<int64_t>(entries.size());
}

int32_t Environments::clear_temp_catalog() {
  int32_t status = 0;
  store::Catalog* t = temp_catalog(&status);
  if (t == nullptr) return status;
  std::vector<store::CatalogEntry> entries;
  if (const store::Status s = t->entries(&entries)) return s;
  // With nothing staged no write transaction is opened.
  if (entries.empty()) return 0;
  if (const store::Status s = t->begin()) return s;
  // The results of the removals are not looked at one by one, because a failure rolls the
  // transaction back and commit then answers it. T is thus emptied whole or left as it was.
  for (const store::CatalogEntry& e : entries) t->remove(e.name, e.type);
  return t->commit();
}

bool Environments::layer_holds_changes() const { return !tombstones_.empty() || staged() != 0; }

// --- Records ------------------------------------------------------------------

int32_t Environments::read_header(const store::Library& lib, std::string_view name, Header* out) {
  Reading cat = read_catalog(lib, name);
  if (cat.status != 0) return cat.status;
  std::vector<CatalogItem> rows;
  // A catalog can exist without being an environment; the missing header entry shows up here as a
  // nonzero status. `out` is touched only once the rows have been read.
  if (const store::Status s = cat->read_items(kHeaderName, kHeaderType, &rows)) return s;
  if (const store::Status s = cat->version(&out->version)) return s;
  out->generation = out->version.generation;
  header_from(std::move(rows), out);
  return 0;
}

void Environments::header_from(std::vector<CatalogItem> rows, Header* out) {
  // The rows are moved first because the look-ups below run on the copy that `out` now owns. Items
  // that are absent leave the fields of `out` as they were, so callers pass a fresh Header.
  out->rows = std::move(rows);
  const std::span<const CatalogItem> items = out->rows;
  if (const CatalogItem* d = top_item(items, "DESC"); d != nullptr && d->text) out->desc = *d->text;
  if (const CatalogItem* o = top_item(items, "OUTPATH"); o != nullptr && o->text)
    out->outpath = *o->text;
  // Only the value 1 counts as set; 0, 2 or any other number is taken as 0.
  if (const CatalogItem* u = top_item(items, "UPDATEWEV"); u != nullptr && u->number)
    out->updatewev = *u->number == 1 ? 1 : 0;
  out->inherit = inherit_texts(items);
}

rsk_env* Environments::make_record(const store::Library& lib, std::string_view name,
                                   const Header& header, rsk_env* reuse) {
  // Both texts and, if needed, the record are obtained before any field is written. When one of
  // them fails, a reused record still has its old contents and remains with its owner; only what
  // was made here is released.
  const counted_str path = conn_.text(lib.text);
  const counted_str outpath = conn_.text(header.outpath);
  rsk_env* env = reuse != nullptr ? reuse : conn_.make<rsk_env>();
  if (env == nullptr || path.text == nullptr || outpath.text == nullptr) {
    release_text(conn_, path.text);
    release_text(conn_, outpath.text);
    if (env != reuse) conn_.release(env);
    return nullptr;
  }
  // A reused record keeps its address, so modules holding the pointer see the new contents. Its
  // old texts are released now, when their replacements are certain.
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
  // The counted string leads into the record's own buffer. A record copied byte by byte would have
  // a `qualified` that still leads into the original.
  env->qualified = {static_cast<uint16_t>(qualified.size()),
                    static_cast<uint16_t>(qualified.size()), env->qualified_buf};
  // The inherited chain is not touched here. A new record has none until link_closure or inherit
  // attaches it, and a reused one keeps the chain it had.
  set_desc(env, header.desc);
  return env;
}

rsk_env* Environments::known(std::string_view libref, std::string_view name) const {
  const rskcon* c = conn_.record();
  const auto matches = [&](const rsk_env* env) {
    return env != nullptr && same_name(record_libref(env), libref) &&
           same_name(record_name(env), name);
  };
  // T's record is considered only while it is the working environment; during a view temp_env may
  // be a record of the view instead. After it comes the current environment, then those met
  // earlier. Comparison is by libref and name, without reading the stores.
  if (is_working(c->temp_env) && matches(c->temp_env)) return c->temp_env;
  if (matches(c->cur_env)) return c->cur_env;
  for (rsk_env* env : known_)
    if (matches(env)) return env;
  return nullptr;
}

// --- Inheritance ------------------------------------------------------------------

// An environment met while the inheritance of the one being opened is read.
struct Environments::Node {
  store::Library lib;
  std::string name;
  Header header;
  std::vector<std::string> parents;  // their keys "LIBREF.NAME", as the header lists them
  int height = 0;                    // the longest chain of parents above it
  bool explored = false;             // its parents read, no cycle through them
};

std::optional<store::Library> Environments::locate(std::string_view libref, std::string_view name,
                                                   const store::Library* near) {
  platform::Host& host = conn_.host();
  // A given libref settles the library, and whether the environment exists there is left to the
  // caller's read. Only a bare name is searched for.
  if (!libref.empty()) return library_of_libref(host, libref);
  // The header entry is looked for, not just a catalog of that name, so an unrelated catalog early
  // on the search path does not hide an environment further along.
  const auto holds = [&](const store::Library& lib) {
    auto cat = store::Catalog::open(lib, name, CatalogMode::read);
    store::CatalogEntry entry;
    return cat.status == 0 && cat.value->find(kHeaderName, kHeaderType, &entry) == 0;
  };
  for (const rsk_searchlib* node = conn_.record()->search_libs; node != nullptr;
       node = node->next) {
    auto lib = library_of_libref(host, trim_blanks({node->libref, sizeof node->libref}));
    if (lib && holds(*lib)) return lib;
  }
  // The library of the environment that named this parent comes last. A bare parent name therefore
  // resolves to the search path first, and to a neighbour only when the path has none.
  if (near != nullptr && holds(*near)) return *near;
  return std::nullopt;
}

// Goes depth first through the parents and puts each environment's header in the graph, reading
// the stores but changing no record. `path` holds the keys from the start down to here and is what
// exposes a cycle. Callers find nodes again by the key "LIBREF.NAME", so they must build it the
// same way.
int32_t Environments::walk(const store::Library& lib, const std::string& name, int depth,
                           std::vector<std::string>* path, Graph* graph, std::string* why) {
  const std::string key = lib.libref + "." + name;
  if (std::find(path->begin(), path->end(), key) != path->end()) {
    *why = "its inheritance is a cycle:";
    for (const std::string& k : *path) *why += " " + k + " ->";
    *why += " " + key;
    return host_request_invalid;
  }
  if (depth > kDeepestInheritance) {
    *why = "its inheritance is deeper than " + std::to_string(kDeepestInheritance) + " (" +
           path->back() + " inherits " + key + ")";
    return host_request_invalid;
  }
  // An environment reached by two routes is read once, but its depth must be checked for each
  // route. If it has 28 levels above it, reaching it at depth 4 is accepted (4 + 28 = 32), while
  // depth 5 would give 33 and is refused.
  auto it = graph->find(key);
  if (it != graph->end() && it->second.explored) {
    if (depth + it->second.height <= kDeepestInheritance) return 0;
    *why = "its inheritance is deeper than " + std::to_string(kDeepestInheritance) + " (through " +
           key + ")";
    return host_request_invalid;
  }
  if (it == graph->end()) {
    Node node{lib, name, {}, {}, 0, false};
    if (const int32_t s = read_header(lib, name, &node.header)) {
      *why = key + " cannot be read as an environment" +
             (path->empty() ? std::string() : " (inherited by " + path->back() + ")");
      return s;
    }
    it = graph->emplace(key, std::move(node)).first;
  }
  Node& node = it->second;  // map nodes stay where they are
  path->push_back(key);
  node.parents.clear();
  node.height = 0;
  for (const std::string& text : node.header.inherit) {
    const auto parent = parse_env_name(text);
    // A bare parent name is resolved with this node's library as the neighbour, not that of the
    // environment first opened.
    const auto parent_lib = parent ? locate(parent->libref, parent->name, &node.lib) : std::nullopt;
    if (!parent_lib) {
      *why = key + " inherits " + text + ", which is no environment found";
      path->pop_back();
      return host_member_absent;
    }
    if (const int32_t s = walk(*parent_lib, parent->name, depth + 1, path, graph, why)) {
      path->pop_back();
      return s;
    }
    const std::string parent_key = parent_lib->libref + "." + parent->name;
    // The parent is fully explored at this point, so its height is final. If A inherits B and B
    // inherits C, then C has height 0, B has 1 and A has 2.
    node.height = std::max(node.height, graph->at(parent_key).height + 1);
    node.parents.push_back(parent_key);
  }
  // The key leaves the path on success as well as on failure. If it stayed, a second route to the
  // same environment would be mistaken for a cycle.
  path->pop_back();
  node.explored = true;
  return 0;
}

// Turns the graph into records and chains: a record for each environment, then all new links, then
// the exchange of the chains, and at last the flat order of precedence. `graph` must hold `top`
// with its parents fully walked.
int32_t Environments::link_closure(const std::string& top, Graph* graph, rsk_env* top_record,
                                   std::vector<Ancestor>* closure) {
  rskcon* c = conn_.record();
  // A record for every environment of the closure, its header as read now.
  std::map<std::string, rsk_env*> records;
  for (auto& [key, node] : *graph) {
    if (key == top) {
      records[key] = top_record;
      continue;
    }
    // An environment already known is refilled in place, so pointers to its record that modules
    // hold stay valid and show the header just read.
    rsk_env* reuse = known(node.lib.libref, node.name);
    rsk_env* env = make_record(node.lib, node.name, node.header, reuse);
    if (env == nullptr) return host_store_no_memory;
    if (env != reuse) known_.push_back(env);
    records[key] = env;
  }
  // The new chains, all made before any is put in place.
  std::vector<std::pair<rsk_env*, std::vector<rsk_inherit_link*>>> chains;
  bool failed = false;
  // One link is made for each parent, in header order. Links are never shared between owners,
  // because each chain is released with its owner's; only the records they lead to are shared.
  const auto make_chain = [&](rsk_env* owner, const Node& node) {
    std::vector<rsk_inherit_link*> links;
    for (const std::string& parent : node.parents) {
      auto* link = conn_.make<rsk_inherit_link>();
      if (link == nullptr) {
        failed = true;
        break;
      }
      link->env = records.at(parent);
      if (!links.empty()) links.back()->next = link;
      links.push_back(link);
    }
    chains.emplace_back(owner, std::move(links));
  };
  for (auto& [key, node] : *graph) make_chain(records.at(key), node);
  make_chain(c->temp_env, graph->at(top));  // T carries N's parents
  // No owner's chain has been changed yet, so releasing the new links is enough to keep all the
  // old chains whole.
  if (failed) {
    for (auto& [owner, links] : chains)
      for (rsk_inherit_link* link : links) conn_.release(link);
    return host_store_no_memory;
  }
  for (auto& [owner, links] : chains) {
    for (rsk_inherit_link* link = owner->inherited; link != nullptr;) {
      rsk_inherit_link* next = link->next;
      conn_.release(link);
      link = next;
    }
    owner->inherited = links.empty() ? nullptr : links.front();
    owner->inherited_count = static_cast<int32_t>(links.size());
  }
  // Precedence: breadth first from N's parents, each environment once.
  closure->clear();
  // Starting with the top itself keeps it out of its own ancestors.
  std::set<std::string> seen{top};
  std::vector<std::string> level = graph->at(top).parents;
  while (!level.empty()) {
    std::vector<std::string> next;
    for (const std::string& key : level) {
      // The first appearance wins. If N inherits A and B, A inherits C, and B inherits C and D,
      // the order is A, B, C, D: nearer environments come before farther ones, and within a level
      // the order of the headers holds.
      if (!seen.insert(key).second) continue;
      const Node& node = graph->at(key);
      closure->push_back({node.lib, node.name, records.at(key), node.header.generation});
      next.insert(next.end(), node.parents.begin(), node.parents.end());
    }
    level = std::move(next);
  }
  return 0;
}

// With no environment open this gives an empty list instead of failing. The reference is to the
// state of the current environment and must not be kept across an open, refresh or save-as.
const std::vector<Environments::Ancestor>& Environments::ancestors() const {
  return current_ ? current_->closure : no_ancestors_;
}

// Reads an inherited environment as stored. Staged entries and tombstones belong to the current
// environment alone and play no part, so each result is marked as not staged.
int32_t Environments::stored_entries(const Ancestor& env, std::span<const std::string_view> types,
                                     LayerEntries* out) {
  out->assign(types.size(), {});
  Reading cat = read_catalog(env.lib, env.name);
  if (cat.status != 0) return cat.status;
  return entries_of_types(*cat.catalog, types,
                          [&](std::size_t i, store::CatalogEntry& e, std::optional<Def> def) {
                            (*out)[i].push_back({e.name, false, std::move(def)});
                          });
}

int32_t Environments::stored_entries(const Ancestor& env, std::string_view type,
                                     std::vector<LayerEntry>* out) {
  LayerEntries by_type;
  const int32_t s = stored_entries(env, std::span(&type, 1), &by_type);
  *out = std::move(by_type.front());
  return s;
}

// --- Open, create, save ---------------------------------------------------------

int32_t Environments::open(std::string_view text) {
  platform::Host& host = conn_.host();
  rskcon* c = conn_.record();
  const auto name = parse_env_name(text);
  if (!name) return host_request_invalid;
  // No neighbour library is given, because nothing names this environment but the request; a bare
  // name is found on the search path or not at all.
  const auto lib = locate(name->libref, name->name, nullptr);
  if (!lib) return host_member_absent;
  const std::string qualified = lib->libref + "." + name->name;
  // The headers of N and of all it inherits; nothing changes before they read.
  Graph graph;
  std::vector<std::string> path;
  std::string why;
  if (const int32_t s = walk(*lib, name->name, 0, &path, &graph, &why)) {
    host.log().write("kernel: the environment " + qualified + " is not opened: " + why);
    return s;
  }
  Header& header = graph.at(qualified).header;
  // T's new outpath first, then the record: either failing leaves all as it was.
  rsk_env* t = c->temp_env;
  const counted_str t_outpath = conn_.text(header.outpath);
  if (t_outpath.text == nullptr) return host_store_no_memory;
  rsk_env* reuse = known(lib->libref, name->name);
  // T's record must not become the current environment's record as well. The two are separate:
  // cur_env shows what is stored and T carries the settings being worked on.
  if (reuse == t) reuse = nullptr;
  rsk_env* env = make_record(*lib, name->name, header, reuse);
  if (env == nullptr) {
    release_text(conn_, t_outpath.text);
    return host_store_no_memory;
  }
  // Every record made here stays known until the connection ends (the
  // previous current one too: modules may still hold it).
  if (env != reuse) known_.push_back(env);
  std::vector<Ancestor> closure;
  int32_t s = clear_temp_catalog();
  if (s == 0) s = link_closure(qualified, &graph, env, &closure);
  if (s != 0) {
    release_text(conn_, t_outpath.text);
    return s;
  }
  c->cur_env = env;
  // T carries the open environment's header.
  release_text(conn_, t->outpath.text);
  t->outpath = t_outpath;
  set_desc(t, header.desc);
  t->updatewev = static_cast<uint8_t>(header.updatewev);
  // Removals, parents, properties and lists not yet saved belonged to the environment open before.
  // If they stayed, the next save would apply them to the new one and, for instance, delete its
  // entries of the same names.
  tombstones_.clear();
  t_parents_.reset();
  t_properties_.reset();
  header_lists_.clear();
  // header.version becomes the base that save compares with the store, so it must be the version
  // read along with these very rows.
  current_ = Current{*lib,        name->name,  header.generation, header.version,
                     header.desc, header.rows, std::move(closure)};
  clear_change_bytes(c);
  return 0;
}

int32_t Environments::create(std::string_view text, std::string_view desc, std::string_view outpath,
                             int32_t updatewev, const std::vector<std::string>& inherit) {
  platform::Host& host = conn_.host();
  // The request's answer says only that it failed: the log says why.
  const auto refuse = [&](int32_t status, const std::string& why) {
    host.log().write("kernel: the environment " + std::string(text) + " is not created: " + why);
    return status;
  };
  const auto name = parse_env_name(text);
  if (!name) return refuse(host_request_invalid, "not an environment name");
  // A longer DESC is refused here because set_desc would cut it silently when the new environment
  // is opened.
  if (desc.size() > sizeof(rsk_env::desc))
    return refuse(host_request_invalid, "its DESC is " + std::to_string(desc.size()) +
                                            " bytes, more than the " +
                                            std::to_string(sizeof(rsk_env::desc)) +
                                            " an environment's description holds");
  if (outpath.size() > 0xffff)
    return refuse(host_request_invalid, "its OUTPATH is " + std::to_string(outpath.size()) +
                                            " bytes, more than the 65535 a path holds");
  // Only the form of the parents' names is checked before the catalog is made. Whether they exist,
  // and form no cycle, comes out in the open below, which then undoes the creation.
  for (const std::string& parent : inherit)
    if (!parse_env_name(parent))
      return refuse(host_request_invalid, "it inherits " + parent + ", not an environment name");
  std::optional<store::Library> lib;
  if (!name->libref.empty()) {
    lib = library_of_libref(host, name->libref);
    if (!lib) return refuse(host_member_absent, "the library " + name->libref + " is not assigned");
  } else {
    lib = first_writable_library();
    if (!lib)
      return refuse(host_member_read_only,
                    "no library on the search path can hold it (none, or none writable)");
  }
  if (!store::library_writable(*lib))
    return refuse(host_member_read_only, "the library " + lib->libref + " is read-only");
  // A failure here returns before the clean-up at the end, so that removal can only reach a member
  // this call has created.
  if (const store::Status s = store::Catalog::create(*lib, name->name)) return s;
  const std::vector<CatalogItem> rows =
      with_inherit(header_rows({}, desc, outpath, updatewev == 1 ? 1 : 0), inherit);
  store::Status s = 0;
  {
    // The inner block closes the writing catalog before open reads the environment back.
    auto cat = store::Catalog::open(*lib, name->name, CatalogMode::write);
    s = cat.status != 0 ? cat.status : cat.value->write_items(kHeaderName, kHeaderType, "", rows);
  }
  if (s == 0) s = open(lib->libref + "." + name->name);
  // Not an environment without its header, nor one whose parents do not open.
  if (s != 0) {
    held_.clear();  // what the open held is let go, so the member can go
    store::Catalog::remove_member(*lib, name->name);
  }
  return s;
}

// The order of the search path decides. Read-only libraries and librefs that are not assigned are
// passed over.
std::optional<store::Library> Environments::first_writable_library() const {
  for (const rsk_searchlib* node = conn_.record()->search_libs; node != nullptr;
       node = node->next) {
    auto lib = library_of_libref(conn_.host(), trim_blanks({node->libref, sizeof node->libref}));
    if (lib && store::library_writable(*lib)) return lib;
  }
  return std::nullopt;
}

std::vector<CatalogItem> Environments::header_for_save() const {
  const rsk_env* t = conn_.record()->temp_env;
  std::string_view desc = record_desc(t);
  std::vector<CatalogItem> rows;
  if (!current_) {
    rows = header_rows({}, desc, text_of(t->outpath), t->updatewev == 1 ? 1 : 0);
  } else {
    // A stored DESC longer than the record holds stays whole unless it was changed.
    const std::string_view stored = current_->stored_desc;
    // T's field holds only the start of a long DESC. As long as that start still equals the stored
    // one, nobody changed it and the full text is written back; otherwise the description in T
    // counts.
    if (stored.size() > sizeof t->desc && stored.substr(0, sizeof t->desc) == desc) desc = stored;
    rows = header_rows(current_->header, desc, text_of(t->outpath), t->updatewev == 1 ? 1 : 0);
  }
  // What was set in T since the open or the last save.
  if (t_parents_) rows = with_inherit(rows, *t_parents_);
  // These replacements come after header_rows, which has put the sublists there. A list set
  // through set_header_list is applied last, so it wins over t_properties_ if both name the same
  // item.
  if (t_properties_) rows = with_chunk(rows, "PROPERTIES", *t_properties_);
  for (const auto& [name, list] : header_lists_) rows = with_chunk(rows, name, list.to_items());
  return rows;
}

void Environments::set_header_list(std::string_view name, std::vector<DefItem> items) {
  // The upper-case key makes a second call for the same name replace the first, while the item
  // itself keeps the spelling given. The list lives only in memory until a save, and an open drops
  // it.
  header_lists_[store::name_upper(trim_blanks(name))] =
      Def({DefItem::make_list(std::string(trim_blanks(name)), std::move(items))});
}

// What the layer holds, to be written into an environment.
struct Environments::Staged {
  // The kind in the entry tells which of the two below is filled: rows for a list, lines for a
  // text.
  store::CatalogEntry entry;
  std::vector<CatalogItem> rows;
  std::vector<std::string> lines;
};

// Copies the whole layer into memory. Both saves do this before they write to the target, so an
// unreadable layer fails the save while the store is still untouched.
int32_t Environments::read_layer(std::vector<Staged>* out) {
  int32_t status = 0;
  store::Catalog* t = temp_catalog(&status);
  if (t == nullptr) return status;
  std::vector<store::CatalogEntry> entries;
  if (const store::Status s = t->entries(&entries)) return s;
  for (store::CatalogEntry& e : entries) {
    if (is_header(e.name, e.type)) continue;
    Staged one{std::move(e), {}, {}};
    if (const store::Status s = read_entry(*t, one.entry, &one.rows, &one.lines)) return s;
    out->push_back(std::move(one));
  }
  return 0;
}

int32_t Environments::save() {
  if (!current_) return host_request_invalid;
  if (!store::library_writable(current_->lib)) return host_member_read_only;
  std::vector<Staged> staged;
  if (const int32_t s = read_layer(&staged)) return s;
  const std::vector<CatalogItem> header = header_for_save();
  store::CatalogVersion stored;
  {
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::write);
    if (n.status != 0) return n.status;
    store::Catalog& cat = *n.value;
    if (const store::Status s = cat.begin()) return s;
    // Under the write lock, which a writer in place and one renaming a new
    // catalog into place both take: the catalog is still the one the layer
    // is over, or the layer is not written into another's save.
    if (const store::Status s = cat.version(&stored)) return s;
    // If the environment was opened at one version and another process has saved since, the
    // versions differ and nothing is written. The layer stays in T, so the user's changes are not
    // lost by the refusal.
    if (stored != current_->base) {
      cat.rollback();
      conn_.host().log().write("kernel: the environment " + current_->lib.libref + "." +
                               current_->name +
                               " is not saved: another process saved it since it was opened");
      return host_member_in_use;
    }
    for (const Staged& one : staged) write_entry(cat, one.entry, one.rows, one.lines);
    // Names here are never also in the staged list, since staging erases the tombstone and
    // removing takes the entry out of T. Within the same transaction, readers see either the old
    // environment or the fully saved one.
    for (const auto& [name, type] : tombstones_) cat.remove(name, type);
    // Written at every save: its dates are the environment's.
    cat.write_items(kHeaderName, kHeaderType, "", header);
    // A write that failed rolled the transaction back; commit answers it.
    if (const store::Status s = cat.commit()) return s;
  }
  // The version was read before the commit, so it is brought up by one: read as 7, it is kept as
  // 8. Otherwise the next save would take this save for another process's and refuse.
  ++stored.generation;  // the header was written: the commit raised it
  current_->base = stored;
  saved(stored.generation, header);
  return 0;
}

// The layer went into the current environment: only now is it emptied.
void Environments::saved(int64_t generation, std::vector<CatalogItem> header) {
  // The store already holds the changes, so a failure here is logged and not returned. Entries
  // left in T are merely written again by the next save with the same contents.
  if (const int32_t s = clear_temp_catalog())
    conn_.host().log().write("kernel: the working layer of " + current_->lib.libref + "." +
                             current_->name + " could not be emptied after its save (status " +
                             std::to_string(s) + "); its entries are saved again next time");
  tombstones_.clear();
  t_parents_.reset();  // the saved header holds them
  t_properties_.reset();
  header_lists_.clear();
  current_->generation = generation;
  // The description must be taken before the rows are moved away on the next line. header_rows has
  // put a DESC text there.
  current_->stored_desc = *top_item(header, "DESC")->text;
  current_->header = std::move(header);
  clear_change_bytes(conn_.record());
}

int32_t Environments::save_as(std::string_view text) {
  platform::Host& host = conn_.host();
  rskcon* c = conn_.record();
  const auto name = parse_env_name(text);
  if (!name) return host_request_invalid;
  std::optional<store::Library> lib;
  if (!name->libref.empty())
    lib = library_of_libref(host, name->libref);
  else if (current_)
    lib = current_->lib;
  else
    lib = first_writable_library();
  if (!lib) return host_member_absent;
  const std::string qualified = lib->libref + "." + name->name;
  // Saving under its own name is an ordinary save, with the version check that goes with it, and
  // not a rebuild of the catalog.
  if (current_ && same_name(current_->lib.libref, lib->libref) &&
      same_name(current_->name, name->name))
    return save();
  if (same_name(lib->libref, "WORK") && same_name(name->name, temp_catalog_name(conn_)))
    return host_request_invalid;  // the layer's own catalog
  // Writing over an inherited environment would make the saved one its own ancestor.
  for (const Ancestor& a : ancestors())
    if (same_name(a.lib.libref, lib->libref) && same_name(a.name, name->name)) {
      host.log().write("kernel: the environment is not saved as " + qualified +
                       ", which it inherits");
      return host_request_invalid;
    }
  if (!store::library_writable(*lib)) return host_member_read_only;

  std::vector<Staged> staged;
  if (const int32_t s = read_layer(&staged)) return s;
  // Both the removed and the staged names must go from the copy: the former for good, the latter
  // because write_layer writes them anew.
  std::set<std::pair<std::string, std::string>> replaced = tombstones_;
  for (const Staged& one : staged) replaced.insert(entry_key(one.entry.name, one.entry.type));
  const std::vector<CatalogItem> header = header_for_save();
  // The layer's entries and the header, written over what M holds already.
  const auto write_layer = [&](store::Catalog& cat) {
    for (const Staged& one : staged)
      if (const store::Status s = write_entry(cat, one.entry, one.rows, one.lines)) return s;
    return cat.write_items(kHeaderName, kHeaderType, "", header);
  };
  Header stored;
  store::Status built = 0;
  if (current_) {
    // M starts as a copy of N's catalog, one version of it though another
    // process replaces N meanwhile; of N's entries, the layer's replace
    // those of their names, the header is written anew, and those the layer
    // removed go.
    auto n = store::Catalog::open(current_->lib, current_->name, CatalogMode::read);
    const auto fill = [&](store::Catalog& cat) {
      // The removals come before the check of the kinds, so an entry that the layer replaces does
      // not stop the save; only what would remain in the copy is checked.
      cat.remove(kHeaderName, kHeaderType);
      for (const auto& [name, type] : replaced) cat.remove(name, type);
      // A remove that failed rolled the transaction back; this answers it.
      std::vector<store::CatalogEntry> entries;
      if (const store::Status s = cat.entries(&entries)) return s;
      for (const store::CatalogEntry& e : entries)
        if (e.kind != 'L' && e.kind != 'T') return host_entry_kind_other;  // not an environment's
      return write_layer(cat);
    };
    built = n.status != 0
                ? n.status
                : store::Catalog::build_from(*lib, name->name, *n.value, fill, {}, &stored.version);
  } else {
    // With no environment open there is nothing to copy, and M consists of the layer and the
    // header alone.
    built = store::Catalog::build(*lib, name->name, write_layer, {}, &stored.version);
  }
  if (built != 0) {
    host.log().write("kernel: the environment is not saved as " + qualified + " (status " +
                     std::to_string(built) + "); " + qualified + " is as it was");
    return built;
  }
  // M is in place: from here on nothing reads the stores, so that the save
  // is not answered as failed once it has happened. M is current now, in
  // the record the current environment had.
  header_from(header, &stored);
  // The current record is refilled to describe M, so modules that hold cur_env need not fetch it
  // again. Without one, a record already known for M is used, but not T's.
  rsk_env* reuse = c->cur_env != nullptr ? c->cur_env : known(lib->libref, name->name);
  if (reuse == c->temp_env) reuse = nullptr;
  rsk_env* env = make_record(*lib, name->name, stored, reuse);
  if (env == nullptr) return host_store_no_memory;
  if (env != reuse) known_.push_back(env);
  c->cur_env = env;
  // The ancestors are moved out before current_ is assigned, since the assignment destroys the old
  // state.
  std::vector<Ancestor> closure = current_ ? std::move(current_->closure) : std::vector<Ancestor>();
  // The header rows are left empty because saved() puts them in, after it has emptied the layer
  // and reset the unsaved settings.
  current_ = Current{*lib,        name->name, stored.version.generation, stored.version,
                     stored.desc, {},         std::move(closure)};
  saved(stored.version.generation, std::move(stored.rows));
  return 0;
}

int32_t Environments::remove(std::string_view text) {
  platform::Host& host = conn_.host();
  const auto name = parse_env_name(text);
  if (!name) return host_request_invalid;
  const auto lib = locate(name->libref, name->name, nullptr);
  if (!lib) return host_member_absent;
  const std::string qualified = lib->libref + "." + name->name;
  const auto is = [&](const store::Library& l, std::string_view n) {
    return same_name(l.libref, lib->libref) && same_name(n, name->name);
  };
  // Both the open environment and those it inherits are protected, since their records and
  // generations are still in use here. The test covers this connection only.
  bool in_use = current_ && is(current_->lib, current_->name);
  for (const Ancestor& a : ancestors()) in_use = in_use || is(a.lib, a.name);
  if (in_use) {
    host.log().write("kernel: the environment " + qualified +
                     " is not deleted: it is open, or inherited by the one open");
    return host_member_in_use;
  }
  Header header;
  // The header is read just to make sure the member is an environment; a catalog of another sort
  // with that name is not deleted.
  if (const int32_t s = read_header(*lib, name->name, &header)) return s;  // no environment
  return store::Catalog::remove_member(*lib, name->name);
}

int32_t Environments::changed_by_others() {
  if (!current_) return 0;
  const auto moved = [](const store::Library& lib, const std::string& name, int64_t seen) {
    // The catalog is opened directly and not through read_catalog, so a copy held for a snapshot
    // cannot hide a newer generation.
    auto cat = store::Catalog::open(lib, name, CatalogMode::read);
    int64_t now = 0;
    // A catalog that cannot be read has changed as far as anyone can tell.
    return cat.status != 0 || cat.value->generation(&now) != 0 || now != seen;
  };
  if (moved(current_->lib, current_->name, current_->generation)) return 1;
  for (const Ancestor& a : current_->closure)
    if (moved(a.lib, a.name, a.generation)) return 1;
  return 0;
}

// Reads the headers again and renews the records, chains and precedence. The staged entries, the
// tombstones and T's own DESC and OUTPATH stay as they are.
int32_t Environments::refresh() {
  if (!current_) return 0;
  const std::string qualified = current_->lib.libref + "." + current_->name;
  Graph graph;
  std::vector<std::string> path;
  std::string why;
  if (const int32_t s = walk(current_->lib, current_->name, 0, &path, &graph, &why)) {
    conn_.host().log().write("kernel: the environment " + qualified +
                             " cannot be read again: " + why + "; kept as it was");
    return s;
  }
  std::vector<Ancestor> closure;
  if (const int32_t s = link_closure(qualified, &graph, conn_.record()->cur_env, &closure))
    return s;
  // T keeps the parents set since the open, which the stores do not hold yet.
  if (t_parents_) {
    // link_closure has just given T the stored parents, so the ones set through set_info are put
    // back on top. If they cannot be found any more this is only logged, and t_parents_ still
    // holds them for the next save.
    rsk_env* t = conn_.record()->temp_env;
    const auto blank = [this]() -> rsk_env* {
      rsk_env* env = conn_.make<rsk_env>();
      if (env != nullptr) known_.push_back(env);
      return env;
    };
    Made made;
    if (inherit(t, Identity{current_->lib, current_->name}, *t_parents_, blank, &made, &why) != 0)
      conn_.host().log().write("kernel: the parents set for " + qualified +
                               " are not found again: " + why);
  }
  const Header& header = graph.at(qualified).header;
  // The generation moves on, so changed_by_others answers 0 again. The base version does not: if
  // another process has saved since the open, a save is still refused after a refresh.
  current_->generation = header.generation;
  current_->header = header.rows;
  current_->stored_desc = header.desc;
  current_->closure = std::move(closure);
  return 0;
}

// --- Environment-level lists --------------------------------------------------

int32_t Environments::env_list(const rsk_env* env, std::string_view name,
                               std::vector<CatalogItem>* rows) {
  rows->clear();
  if (env == nullptr) return host_request_invalid;
  const rskcon* c = conn_.record();
  const bool header = same_name(name, kHeaderName);
  // For T the header is the one a save would write now, unsaved settings included, and other lists
  // come through the working layer.
  if (is_working(env)) {
    if (header) {
      *rows = header_for_save();
      return 0;
    }
    const auto read = read_items(name, kHeaderType);
    if (!read) return host_entry_absent;
    *rows = *read;
    return 0;
  }
  // For the current environment ordinary lists also come through the layer, but its header is read
  // from the store below. Comparing it with T's thus shows what is unsaved.
  if (env == c->cur_env && current_ && !header) {
    const auto read = read_items(name, kHeaderType);
    if (!read) return host_entry_absent;
    *rows = *read;
    return 0;
  }
  const auto lib = library_of_libref(conn_.host(), record_libref(env));
  if (!lib) return host_member_absent;
  auto cat = store::Catalog::open(*lib, record_name(env), CatalogMode::read);
  if (cat.status != 0) return cat.status;
  return cat.value->read_items(name, kHeaderType, rows);
}

// --- Look-up -------------------------------------------------------------------

rsk_env* Environments::find(const char* libref, const char* name, int32_t length) {
  // The caller gets null for every failure, be it a bad argument, an unassigned library, a missing
  // header or lack of memory; there is no status to tell them apart.
  if (libref == nullptr || name == nullptr || length <= 0 || length > int32_t{kLongestName})
    return nullptr;
  const std::string_view lib_text = trim_blanks({libref, strnlen(libref, kLongestLibref)});
  const std::string_view env_name = trim_blanks({name, static_cast<std::size_t>(length)});
  if (lib_text.empty() || env_name.empty()) return nullptr;
  // Known records are tried before the store, so repeated look-ups give the same pointer and read
  // nothing.
  if (rsk_env* env = known(lib_text, env_name)) return env;
  if (!store::member_name_valid(env_name)) return nullptr;
  const auto lib = library_of_libref(conn_.host(), lib_text);
  if (!lib) return nullptr;
  Header header;
  if (read_header(*lib, env_name, &header) != 0) return nullptr;
  rsk_env* env = make_record(*lib, store::name_upper(env_name), header, nullptr);
  if (env == nullptr) return nullptr;
  try {
    // known_ is what keeps the record reachable for later look-ups. If it cannot grow, the record
    // and its two texts are released here, because nobody else would hold them.
    known_.push_back(env);
  } catch (...) {
    release_text(conn_, env->path.text);
    release_text(conn_, env->outpath.text);
    conn_.release(env);
    return nullptr;
  }
  return env;
}

// --- T's settings and the records of views ------------------------------------

namespace {

// Whether two libraries are one directory, whatever their librefs.
bool same_directory(const store::Library& a, const store::Library& b) {
  std::error_code ec;
  // The file system is asked first, which also sees through links. When it says no or cannot
  // answer, for example because a directory is missing, the normalized paths are compared, so
  // "a/./b" equals "a/b".
  if (std::filesystem::equivalent(a.directory, b.directory, ec)) return true;
  return a.directory.lexically_normal() == b.directory.lexically_normal();
}

}  // namespace

bool Environments::is_working(const rsk_env* env) const {
  // Being temp_env is not enough, because an open view puts one of its own records there. Code
  // that would show or reuse T's unsaved settings must ask this first.
  return env != nullptr && env == conn_.record()->temp_env && !conn_.view().holds(env);
}

std::optional<Environments::Identity> Environments::identity_of(const rsk_env* env) const {
  if (env == nullptr) return std::nullopt;
  const auto lib = library_of_libref(conn_.host(), record_libref(env));
  if (!lib || record_name(env).empty()) return std::nullopt;
  return Identity{*lib, store::name_upper(trim_blanks(record_name(env)))};
}

// Gives `owner` a chain to the named parents in steps: read everything, test for a cycle, make
// records, make links, and only then exchange the owner's chain. On failure the owner keeps its
// old chain. Records and links made so far are listed in `made`, also when the call fails.
int32_t Environments::inherit(rsk_env* owner, const std::optional<Identity>& self,
                              const std::vector<std::string>& parents, const RecordSource& blank,
                              Made* made, std::string* why) {
  if (owner == nullptr) return host_request_invalid;
  // Every environment above the owner, read before anything changes.
  Graph graph;
  std::vector<std::string> keys;  // the owner's parents, in the order named
  const store::Library* near = self ? &self->lib : nullptr;
  for (const std::string& text : parents) {
    if (trim_blanks(text).empty()) continue;
    const auto parent = parse_env_name(text);
    const auto lib = parent ? locate(parent->libref, parent->name, near) : std::nullopt;
    if (!lib) {
      *why = "it would inherit " + text + ", which is no environment found";
      return host_member_absent;
    }
    std::vector<std::string> path;
    // The walk starts at depth 1 because the owner itself is depth 0. Each parent gets a fresh
    // path, but the graph is shared, so an ancestor common to several parents is read once.
    if (const int32_t s = walk(*lib, parent->name, 1, &path, &graph, why)) return s;
    keys.push_back(lib->libref + "." + parent->name);
  }
  // The new parents are not in the owner's stored header, so walk alone cannot see this cycle. If
  // the owner turns up anywhere above itself, it is refused. Directories are compared because two
  // librefs may name the same library.
  if (self)
    for (const auto& [key, node] : graph)
      if (same_directory(node.lib, self->lib) && same_name(node.name, self->name)) {
        *why = "its inheritance would be a cycle through " + key;
        return host_request_invalid;
      }
  // A record for each environment met: a known one as it is, else a new one
  // with its own chain.
  std::map<std::string, rsk_env*> records;
  std::vector<std::pair<rsk_env*, const Node*>> fresh;
  for (const auto& [key, node] : graph) {
    // A known record is linked as it is, with its present contents and chain; only records made in
    // this call are filled and given chains.
    if (rsk_env* env = known(node.lib.libref, node.name)) {
      records[key] = env;
      continue;
    }
    // The caller decides where blank records come from: set_info and refresh allocate them and add
    // them to known_, while a view passes its own source.
    rsk_env* env = blank ? blank() : nullptr;
    if (env == nullptr || make_record(node.lib, node.name, node.header, env) == nullptr) {
      *why = "no memory for its records";
      return host_store_no_memory;
    }
    made->records.push_back(env);
    records[key] = env;
    fresh.emplace_back(env, &node);
  }
  const auto chain = [&](const std::vector<std::string>& of,
                         std::vector<rsk_inherit_link*>* links) {
    for (const std::string& key : of) {
      auto* link = conn_.make<rsk_inherit_link>();
      if (link == nullptr) return false;
      made->links.push_back(link);
      link->env = records.at(key);
      if (!links->empty()) links->back()->next = link;
      links->push_back(link);
    }
    return true;
  };
  std::vector<rsk_inherit_link*> own;
  if (!chain(keys, &own)) {
    *why = "no memory for its chain";
    return host_store_no_memory;
  }
  for (const auto& [env, node] : fresh) {
    std::vector<rsk_inherit_link*> links;
    if (!chain(node->parents, &links)) {
      *why = "no memory for its chain";
      return host_store_no_memory;
    }
    env->inherited = links.empty() ? nullptr : links.front();
    env->inherited_count = static_cast<int32_t>(links.size());
  }
  // Only now does the owner's chain change; its old links were the owner's.
  for (rsk_inherit_link* link = owner->inherited; link != nullptr;) {
    // The next pointer is read before the link is released, as the link must not be touched
    // afterwards.
    rsk_inherit_link* next = link->next;
    conn_.release(link);
    link = next;
  }
  owner->inherited = own.empty() ? nullptr : own.front();
  owner->inherited_count = static_cast<int32_t>(own.size());
  return 0;
}

int32_t Environments::set_info(std::string_view desc, std::string_view outpath,
                               const std::vector<std::string>& parents, std::string* why) {
  rskcon* c = conn_.record();
  rsk_env* t = c->temp_env;
  if (t == nullptr) return host_request_invalid;
  if (desc.size() > sizeof t->desc) {
    *why = "its DESC is " + std::to_string(desc.size()) + " bytes, more than the " +
           std::to_string(sizeof t->desc) + " an environment's description holds";
    return host_request_invalid;
  }
  std::vector<std::string> named;
  for (const std::string& text : parents)
    if (!trim_blanks(text).empty()) named.emplace_back(trim_blanks(text));
  // The text is obtained before the parents are changed, so running out of memory here leaves T as
  // it was. T's DESC and OUTPATH are then set only after inherit has succeeded.
  const counted_str t_outpath = conn_.text(outpath);
  if (t_outpath.text == nullptr) return host_store_no_memory;
  // With no environment open T has no stored identity, so there is no neighbour library and no
  // test for a cycle.
  std::optional<Identity> self;
  if (current_) self = Identity{current_->lib, current_->name};
  const auto blank = [this]() -> rsk_env* {
    rsk_env* env = conn_.make<rsk_env>();
    if (env != nullptr) known_.push_back(env);
    return env;
  };
  Made made;
  if (const int32_t s = inherit(t, self, named, blank, &made, why)) {
    release_text(conn_, t_outpath.text);
    return s;
  }
  release_text(conn_, t->outpath.text);
  t->outpath = t_outpath;
  set_desc(t, desc);
  // An empty list is kept too, and differs from none: it makes the next save write a header
  // without parents, whereas an unset t_parents_ leaves the stored ones.
  t_parents_ = std::move(named);
  return 0;
}

int32_t Environments::fill_view_record(rsk_env* env, std::string_view path, std::string_view libref,
                                       std::string_view name, std::string_view desc,
                                       std::string_view outpath, const RecordSource& blank,
                                       Made* made) {
  if (env == nullptr || name.empty() || name.size() > sizeof env->name ||
      libref.size() > sizeof env->libref)
    return host_request_invalid;
  const std::string upper = store::name_upper(trim_blanks(name));
  // The stored header, when the library holds the environment.
  Header stored;
  const auto lib = library_of_libref(conn_.host(), trim_blanks(libref));
  // The environment need not exist in the library. Then `stored` keeps its initial values and the
  // record is filled from the arguments alone.
  const bool has_header =
      lib && store::member_name_valid(upper) && read_header(*lib, upper, &stored) == 0;
  const counted_str path_text = conn_.text(path);
  // An outpath given by the caller wins and a blank one falls back to the stored header; the
  // description below follows the same rule.
  const counted_str outpath_text =
      conn_.text(trim_blanks(outpath).empty() ? std::string_view(stored.outpath) : outpath);
  if (path_text.text == nullptr || outpath_text.text == nullptr) {
    release_text(conn_, path_text.text);
    release_text(conn_, outpath_text.text);
    return host_store_no_memory;
  }
  // The texts are set without releasing earlier ones, so the record passed in must be blank.
  env->path = path_text;
  env->outpath = outpath_text;
  env->updatewev = static_cast<uint8_t>(stored.updatewev);
  env->kernel_id = conn_.id();
  env->closed = 0;
  std::memset(env->name, 0, sizeof env->name);
  std::memcpy(env->name, upper.data(), upper.size());
  env->name_length = static_cast<int16_t>(upper.size());
  put_padded(env->libref, trim_blanks(libref));
  const std::string qualified = std::string(trim_blanks(libref)) + "." + upper;
  std::memset(env->qualified_buf, 0, sizeof env->qualified_buf);
  std::memcpy(env->qualified_buf, qualified.data(),
              std::min(qualified.size(), sizeof env->qualified_buf));
  env->qualified = {static_cast<uint16_t>(qualified.size()),
                    static_cast<uint16_t>(qualified.size()), env->qualified_buf};
  set_desc(env, trim_blanks(desc).empty() ? std::string_view(stored.desc) : desc);
  // Without a stored header or stored parents the record is complete at this point, and no chain
  // is attached.
  if (!has_header || stored.inherit.empty()) return 0;
  // The stored parents; a view of an environment whose parents are gone
  // shows none.
  std::string why;
  // A failure to find the parents is logged and the view still succeeds. inherit exchanges the
  // chain only at its end, so the record then has none, not half of one.
  if (inherit(env, Identity{*lib, upper}, stored.inherit, blank, made, &why) != 0)
    conn_.host().log().write("kernel: the view of " + qualified + " shows no parents: " + why);
  return 0;
}

}  // namespace qel::kernel
