// The counterparty and mitigation parts of a connection and the objects filed
// in them.
#include "platform/kernel/parts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/text.h"

namespace qel::kernel {

namespace {

// Every live object of every connection, to find the Parts of the slots that
// are given an object and no connection.
std::mutex g_registry_mutex;
// The key is the address of a tracked object. track adds an entry and free_object takes it out
// before the object's memory goes, so a hit names the Parts that still holds the object. Take
// g_registry_mutex for each access, because the Parts of all connections share the map.
std::unordered_map<const void*, Parts*> g_registry;

// The cast to unsigned char matters: std::toupper is undefined for a negative char, which bytes
// above 0x7F become where char is signed.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// The two parts share one removed_ map, so the prefix keeps sources of the same name apart.
// Upper-casing makes the lookup ignore case: the counterparty source "Loans" is parked under
// "C:LOANS", and a later delete of "LOANS" finds it.
std::string removed_key(PartKind kind, std::string_view name) {
  return (kind == PartKind::counterparty ? "C:" : "M:") + upper(name);
}

// A string_view must not be built from a null pointer, so null becomes the empty text and callers
// need just one check, for empty.
std::string_view text_of(const char* text) { return text != nullptr ? text : std::string_view(); }

}  // namespace

Parts::Parts(Connection& conn) : conn_(conn) {}

// Releasing goes through conn_ and its allocator, so the connection must still be able to take
// memory back when this runs.
Parts::~Parts() { release_all(); }

// Null means that no Parts tracks the address. The lock covers the lookup alone, so the caller
// must see to it that the Parts outlives its use of the result.
Parts* Parts::owner_of(const void* object) {
  std::lock_guard lock(g_registry_mutex);
  const auto it = g_registry.find(object);
  return it != g_registry.end() ? it->second : nullptr;
}

// Enters the object in objects_ and in the registry, or in neither: if the second insert throws,
// the first is undone. Callers pass a copy of their info and so still hold the list of blocks to
// release when this returns false.
bool Parts::track(void* object, Object info) {
  try {
    objects_.emplace(object, std::move(info));
    std::lock_guard lock(g_registry_mutex);
    g_registry.emplace(object, this);
    return true;
  } catch (...) {
    objects_.erase(object);
    return false;
  }
}

// The copy joins info.own and is released with the object. A null text means failure and is not
// recorded; create_type and create_datasrc test for it even where the value is empty, so an empty
// description is no error but a null one is.
counted_str Parts::own_text(Object& info, std::string_view value) {
  counted_str cs = conn_.text(value);
  if (cs.text != nullptr) info.own.push_back(const_cast<char*>(cs.text));
  return cs;
}

// The table comes from the connection's table pool, which is why release_all can leave tables
// alone and let them go with the pool. A negative size hint counts as 0.
htab* Parts::new_table(int32_t expected) {
  return htab_new_str_nocase(conn_.record()->table_pool, std::max(expected, 0), 0);
}

// For blocks from the record's own allocator, such as load's engine copies; blocks made through
// conn_ go back by conn_.release instead. Null is ignored, so a failure path can hand over
// whatever its last allocation returned.
void Parts::free_borrowed(void* block) {
  if (block == nullptr) return;
  host_allocator* a = conn_.record()->allocator;
  a->free(a, block, 0, 4);
}

// ---------------------------------------------------------------------------
// The parts

int32_t Parts::init(PartKind kind, int32_t size_hint) {
  // Returns 0 at once when the part is already present, so other methods call this freely before
  // they touch the part's tables. Types and data-source tables are not made here; add_type and
  // load make them at first need.
  rskcon* c = conn_.record();
  // The hint can only raise the size: 0 gives 100 and 500 stays 500.
  const int32_t expected = std::max(size_hint, 100);
  if (kind == PartKind::counterparty) {
    if (c->cpty_part != nullptr && c->cpty_kind == rsk_part_present) return 0;
    auto* part = c->cpty_part != nullptr ? c->cpty_part : conn_.make<rsk_cpty_part>();
    if (part == nullptr) return 1;
    // The record is hooked in before its tables exist. If one of them can't be made, the call
    // returns 1 without marking the part present, and the next call picks up the same record and
    // makes just the tables that are still null.
    c->cpty_part = part;
    if (part->vardefs == nullptr) part->vardefs = new_table(expected);
    if (part->defaults == nullptr) part->defaults = new_table(expected);
    if (part->tsources == nullptr) part->tsources = new_table(100);
    if (part->vardefs == nullptr || part->defaults == nullptr || part->tsources == nullptr)
      return 1;
    // Set last, because this mark makes later calls return early without looking at the tables.
    c->cpty_kind = rsk_part_present;
    return 0;
  }
  if (c->mitig_part != nullptr && c->mitig_kind == rsk_part_present) return 0;
  auto* part = c->mitig_part != nullptr ? c->mitig_part : conn_.make<rsk_mitig_part>();
  if (part == nullptr) return 1;
  c->mitig_part = part;
  if (part->vardefs == nullptr) part->vardefs = new_table(expected);
  if (part->defaults == nullptr) part->defaults = new_table(expected);
  if (part->tsources == nullptr) part->tsources = new_table(100);
  if (part->vardefs == nullptr || part->defaults == nullptr || part->tsources == nullptr) return 1;
  c->mitig_kind = rsk_part_present;
  return 0;
}

// Null both when there is no part and when no type has been filed yet, so callers must take null
// as an empty table. datasrcs has the same two cases.
htab* Parts::types(PartKind kind) const {
  const rskcon* c = conn_.record();
  if (kind == PartKind::counterparty)
    return c->cpty_part != nullptr ? c->cpty_part->types : nullptr;
  return c->mitig_part != nullptr ? c->mitig_part->types : nullptr;
}

htab* Parts::vardefs(PartKind kind) const {
  const rskcon* c = conn_.record();
  if (kind == PartKind::counterparty)
    return c->cpty_part != nullptr ? c->cpty_part->vardefs : nullptr;
  return c->mitig_part != nullptr ? c->mitig_part->vardefs : nullptr;
}

htab* Parts::defaults(PartKind kind) const {
  const rskcon* c = conn_.record();
  if (kind == PartKind::counterparty)
    return c->cpty_part != nullptr ? c->cpty_part->defaults : nullptr;
  return c->mitig_part != nullptr ? c->mitig_part->defaults : nullptr;
}

htab* Parts::datasrcs(PartKind kind) const {
  const rskcon* c = conn_.record();
  if (kind == PartKind::counterparty)
    return c->cpty_part != nullptr ? c->cpty_part->datasrcs : nullptr;
  return c->mitig_part != nullptr ? c->mitig_part->datasrcs : nullptr;
}

// Finds or makes the one definition of a name and sets its flags. A second call for the same name
// changes the existing record in place, so the pointers that types and data sources hold to it
// stay good, and the name keeps its first spelling.
rsk_part_var* Parts::define_variable(PartKind kind, std::string_view name, bool mappable,
                                     bool is_default) {
  // init comes first so that both tables used below exist. A name must have 1 to 64 characters.
  if (init(kind, 0) != 0 || name.empty() || name.size() > 64) return nullptr;
  htab* defs = vardefs(kind);
  const std::string key(name);
  auto* def = static_cast<rsk_part_var*>(htab_find(defs, key.c_str()));
  if (def == nullptr) {
    def = conn_.make<rsk_part_var>();
    if (def == nullptr) return nullptr;
    def->name = conn_.text(name);
    if (def->name.text == nullptr || htab_insert(defs, def->name.text, def) != 0) return nullptr;
    def->column = def->name;  // a definition's column is its own name
  }
  def->mappable = mappable ? 1 : 0;
  htab* defaults_table = defaults(kind);
  // The defaults table holds the same pointer as the definitions table, not a second record.
  // Calling again with is_default false takes the variable out of the defaults but leaves its
  // definition.
  if (is_default && htab_find(defaults_table, def->name.text) == nullptr &&
      htab_insert(defaults_table, def->name.text, def) != 0)
    return nullptr;
  if (!is_default) htab_remove(defaults_table, def->name.text);
  return def;
}

// ---------------------------------------------------------------------------
// Types

void* Parts::create_type(PartKind kind, const char* name, appb_action_rec* action,
                         const counted_str* model, const counted_str* model2, const char* desc,
                         const appb_type_props* props, int32_t variables, rsk_env* env) {
  // Builds a type that is tracked but not yet filed; add_type files it. The name must have 1 to 32
  // characters. When this returns null the action still belongs to the caller, who has to free it.
  const std::string_view type_name = text_of(name);
  if (type_name.empty() || type_name.size() > 32 || props == nullptr) return nullptr;
  // A time of 0 or NaN counts as not given and is replaced by the host's current time. load
  // depends on this when a stored row has no MODIFIED item, since it then reads 0.
  double modified = props->modified;
  if (modified == 0 || std::isnan(modified)) modified = conn_.host().os().datetime();
  Object info{ObjectKind::type, kind, {}, {}};
  const std::size_t size =
      kind == PartKind::counterparty ? sizeof(rsk_cpty_type) : sizeof(rsk_mitig_type);
  void* object = conn_.make(size);
  if (object == nullptr) return nullptr;
  // The object's own block goes into the list first. free_object releases the list from the back,
  // so the texts go before the record that points to them.
  info.own.push_back(object);
  htab* vars = new_table(std::max(variables, 1));
  const counted_str name_cs = own_text(info, type_name);
  const counted_str desc_cs = own_text(info, text_of(desc));
  // Failures are gathered here rather than returned one by one, so that a single block below
  // undoes everything made so far.
  bool made = vars != nullptr && name_cs.text != nullptr && desc_cs.text != nullptr;
  if (kind == PartKind::counterparty) {
    auto* t = static_cast<rsk_cpty_type*>(object);
    t->name = name_cs;
    t->desc = desc_cs;
    t->model = own_text(info, text_of(model));
    t->model2 = own_text(info, text_of(model2));
    made = made && t->model.text != nullptr && t->model2.text != nullptr;
    t->modified = modified;
    t->inhtype = 1;
    t->env = env;
    t->vars = vars;
  } else {
    auto* t = static_cast<rsk_mitig_type*>(object);
    t->name = name_cs;
    t->desc = desc_cs;
    t->modified = modified;
    t->inhtype = 1;
    t->env = env;
    t->vars = vars;
  }
  // track gets a copy of info, which leaves info.own whole for this clean-up. The table is freed
  // apart, as it is not in that list.
  if (!made || !track(object, info)) {
    if (vars != nullptr) htab_free(vars);
    for (void* block : info.own) conn_.release(block);
    return nullptr;
  }
  // The action record is the type's once the type exists.
  if (action != nullptr) {
    // Taken over only after track has succeeded, to keep the rule that a null result leaves the
    // action with the caller. The name's pointer is listed beside the record's, so free_object can
    // free both without reading the record again.
    auto& tracked = objects_.at(object);
    tracked.borrowed.push_back(action);
    tracked.borrowed.push_back(const_cast<char*>(action->name.text));
    if (kind == PartKind::counterparty)
      static_cast<rsk_cpty_type*>(object)->action = action;
    else
      static_cast<rsk_mitig_type*>(object)->action = action;
  }
  return object;
}

int32_t Parts::inherit_type(void* parent, void* type) {
  // Both must be tracked types of the same part, and a type can't inherit from itself. The kind
  // check also matters for the casts below, which use one record layout for parent and child.
  const auto p = objects_.find(parent);
  const auto t = objects_.find(type);
  if (p == objects_.end() || t == objects_.end() || p->second.what != ObjectKind::type ||
      t->second.what != ObjectKind::type || p->second.kind != t->second.kind || parent == type)
    return 1;
  const bool cpty = t->second.kind == PartKind::counterparty;
  htab* from =
      cpty ? static_cast<rsk_cpty_type*>(parent)->vars : static_cast<rsk_mitig_type*>(parent)->vars;
  htab* into =
      cpty ? static_cast<rsk_cpty_type*>(type)->vars : static_cast<rsk_mitig_type*>(type)->vars;
  int32_t* count = cpty ? &static_cast<rsk_cpty_type*>(type)->var_count
                        : &static_cast<rsk_mitig_type*>(type)->var_count;
  const counted_str& parent_name =
      cpty ? static_cast<rsk_cpty_type*>(parent)->name : static_cast<rsk_mitig_type*>(parent)->name;
  // SUPER is a copy: the parent may go before the child.
  const counted_str super = own_text(t->second, text_of(&parent_name));
  // From here on the call is not undone on failure: SUPER is set and any variables already taken
  // over stay in the child and are counted, so a result of 1 can leave a partly filled type.
  if (super.text == nullptr) return 1;
  if (cpty)
    static_cast<rsk_cpty_type*>(type)->super = super;
  else
    static_cast<rsk_mitig_type*>(type)->super = super;
  htab_iter* it = htab_iter_new(from);
  if (it == nullptr) return 1;
  int32_t rc = 0;
  for (void* value = htab_iter_first(it); value != nullptr; value = htab_iter_next(it)) {
    const void* key = htab_iter_key(it);
    // The child's own variable wins over the parent's. With A, B and C in the parent and B in the
    // child, A and C are added and the count goes up by 2. Key and value pointers are shared with
    // the parent's table, not copied.
    if (htab_find(into, key) != nullptr) continue;
    if (htab_insert(into, key, value) != 0) {
      rc = 1;
      break;
    }
    ++*count;
  }
  htab_iter_free(it);
  return rc;
}

// Files a type under its name and takes the place of one already there. Returning 1 leaves the new
// type unfiled and still tracked, so the caller must free it, as load does with free_type.
int32_t Parts::add_type(PartKind kind, void* type) {
  const auto t = objects_.find(type);
  if (t == objects_.end() || t->second.what != ObjectKind::type || t->second.kind != kind) return 1;
  if (init(kind, 0) != 0) return 1;
  rskcon* c = conn_.record();
  htab*& table = kind == PartKind::counterparty ? c->cpty_part->types : c->mitig_part->types;
  // The table is a reference into the part's record, so the one made here is at once the part's
  // own.
  if (table == nullptr && (table = new_table(1000)) == nullptr) return 1;
  auto name_of = [kind](void* t) {
    return kind == PartKind::counterparty ? static_cast<rsk_cpty_type*>(t)->name.text
                                          : static_cast<rsk_mitig_type*>(t)->name.text;
  };
  const char* name = name_of(type);
  // A replaced type goes: its name is the table's key, so it leaves the
  // table before the new one is filed under the new one's name. When the
  // filing fails the old one goes back, under its own name.
  void* old = htab_remove(table, name);
  if (htab_insert(table, name, type) != 0) {
    if (old != nullptr) htab_insert(table, name_of(old), old);
    return 1;
  }
  // Filing a type again under its own name finds itself as the old entry; it must then be kept,
  // not freed.
  if (old != nullptr && old != type) {
    // Over an inherited type the new one overwrites it, as a reopen finds it.
    int32_t& was = kind == PartKind::counterparty ? static_cast<rsk_cpty_type*>(old)->inhtype
                                                  : static_cast<rsk_mitig_type*>(old)->inhtype;
    int32_t& now = kind == PartKind::counterparty ? static_cast<rsk_cpty_type*>(type)->inhtype
                                                  : static_cast<rsk_mitig_type*>(type)->inhtype;
    // was refers into the old record, so it has to be read before free_object releases that
    // record.
    if (was != rsk_inh_new) now = rsk_inh_overwritten;
    free_object(old, true);
  }
  return 0;
}

// Returns 1 for an address that is not a tracked type. Works for filed and unfiled types alike;
// the variables' definitions that its table points to belong to the part and stay.
int32_t Parts::free_type(void* type) {
  const auto t = objects_.find(type);
  if (t == objects_.end() || t->second.what != ObjectKind::type) return 1;
  // A type still filed leaves its table first.
  if (htab* table = types(t->second.kind)) {
    const char* name = t->second.kind == PartKind::counterparty
                           ? static_cast<rsk_cpty_type*>(type)->name.text
                           : static_cast<rsk_mitig_type*>(type)->name.text;
    // Another type may be filed under the same name, for example when this one was made but not
    // added. Comparing the pointer keeps that other entry in place.
    if (htab_find(table, name) == type) htab_remove(table, name);
  }
  free_object(type, true);
  return 0;
}

// ---------------------------------------------------------------------------
// Data sources

void* Parts::create_datasrc(PartKind kind, const char* name, const counted_str* desc,
                            const counted_str* location, const appb_type_props* props,
                            rsk_env* env) {
  // Builds a data source that is tracked but not filed. name must come from the record's
  // allocator: on success the data source owns it, and on a null result the caller still does. A
  // location is required, and the name must have 1 to 32 characters.
  const std::string_view source_name = text_of(name);
  const std::string_view where = text_of(location);
  if (source_name.empty() || source_name.size() > 32 || where.empty() || props == nullptr)
    return nullptr;
  Object info{ObjectKind::datasrc, kind, {}, {}};
  auto* d = conn_.make<rsk_part_datasrc>();
  if (d == nullptr) return nullptr;
  info.own.push_back(d);
  htab* vars = new_table(16);
  // The name is the engine copy the caller made: it is the data source's now.
  d->name.text = name;
  d->name.length = static_cast<uint16_t>(source_name.size());
  d->name.size = d->name.length;
  d->desc = own_text(info, text_of(desc));
  d->location = own_text(info, where);
  // "LIB.MEMBER", or a member of WORK.
  const std::size_t dot = where.find('.');
  // The first dot splits the location: "lib.loans" gives the libref "LIB" and the member "loans",
  // while plain "loans" gives "WORK" and "loans". Just the libref is upper-cased.
  const std::string libref = dot == std::string_view::npos ? "WORK" : upper(where.substr(0, dot));
  const std::string_view member = dot == std::string_view::npos ? where : where.substr(dot + 1);
  // The libref field has a fixed width and is padded with blanks, not ended by a null. The copy is
  // cut to the field, and a libref that doesn't fit is refused by the check on made below rather
  // than stored cut short.
  std::memset(d->loc.libref, ' ', sizeof d->loc.libref);
  std::memcpy(d->loc.libref, libref.data(), std::min(libref.size(), sizeof d->loc.libref));
  d->loc.member = own_text(info, member);
  double modified = props->modified;
  if (modified == 0 || std::isnan(modified)) modified = conn_.host().os().datetime();
  d->modified = modified;
  d->inhtype = 1;
  d->env = env;
  d->vars = vars;
  const bool made = vars != nullptr && d->desc.text != nullptr && d->location.text != nullptr &&
                    d->loc.member.text != nullptr && libref.size() <= sizeof d->loc.libref;
  if (!made || !track(d, info)) {
    if (vars != nullptr) htab_free(vars);
    for (void* block : info.own) conn_.release(block);
    return nullptr;
  }
  // Added after track has succeeded, so that no failure path above frees the caller's name.
  objects_.at(d).borrowed.push_back(const_cast<char*>(name));
  return d;
}

// Makes a data source's own entry for a variable, a copy apart from the part's definition. The
// name needs no terminating null, since length gives its end, and 1 to 64 characters are accepted.
// The column is left for the caller to set; free_object later frees it unless it is the name
// itself.
rsk_part_var* Parts::create_mapping(void* definition, const char* name, int32_t length,
                                    int32_t word1, int32_t word2, int32_t word3, void* pointer) {
  if (definition == nullptr || name == nullptr || length <= 0 || length > 64) return nullptr;
  // free_object does not read the kind of a mapping, so one value does for both parts.
  Object info{ObjectKind::mapping, PartKind::counterparty, {}, {}};
  auto* m = conn_.make<rsk_part_var>();
  if (m == nullptr) return nullptr;
  info.own.push_back(m);
  m->name = own_text(info, std::string_view(name, static_cast<std::size_t>(length)));
  m->mappable = static_cast<const rsk_part_var*>(definition)->mappable;
  m->word1 = word1;
  m->word2 = word2;
  m->word3 = word3;
  m->ptr = pointer;
  if (m->name.text == nullptr || !track(m, info)) {
    for (void* block : info.own) conn_.release(block);
    return nullptr;
  }
  return m;
}

// The counted name points into the same block, so a plain byte copy of the block to another place
// would still refer to the old one. A length equal to the capacity is accepted; a longer one is
// refused before anything is written.
int32_t Parts::set_classname(appb_classname* block, const char* text, int32_t length) {
  if (block == nullptr || text == nullptr || length < 0 || length > appb_classname_capacity)
    return 1;
  std::memset(block, 0, sizeof *block);
  std::memcpy(block->text, text, static_cast<std::size_t>(length));
  block->name.size = appb_classname_capacity;
  block->name.length = static_cast<uint16_t>(length);
  block->name.text = block->text;
  return 0;
}

// First half of a removal: the source leaves its table and the transaction sources but stays alive
// and tracked, parked in removed_ until delete_datasrc or free_datasrc frees it.
int32_t Parts::remove_datasrc(PartKind kind, const counted_str* name) {
  htab* table = datasrcs(kind);
  const std::string_view key = text_of(name);
  if (table == nullptr || key.empty() || key.size() > 32) return 1;
  const std::string text(key);
  void* source = htab_find(table, text.c_str());
  if (source == nullptr || objects_.count(source) == 0) return 1;
  // No transaction source may keep pointing at it: its entries in the
  // transaction sources' data-set tables go, with the names they were filed
  // under (copies appendage B made). They are all found before anything
  // changes, so a walk that cannot be made refuses the removal whole.
  rskcon* c = conn_.record();
  // The part is sure to exist here, because datasrcs gave a table and it gives null without a
  // part.
  htab* tsources =
      kind == PartKind::counterparty ? c->cpty_part->tsources : c->mitig_part->tsources;
  std::vector<std::pair<htab*, const void*>> memberships;
  if (htab_count(tsources) > 0) {
    htab_iter* outer = htab_iter_new(tsources);
    if (outer == nullptr) return 1;
    bool walked = true;
    for (void* sets = htab_iter_first(outer); sets != nullptr; sets = htab_iter_next(outer)) {
      auto* data_sets = static_cast<htab*>(sets);
      // An empty set can't hold the source, so no iterator is made for it and there is one less
      // allocation that could fail.
      if (htab_count(data_sets) == 0) continue;
      htab_iter* inner = htab_iter_new(data_sets);
      if (inner == nullptr) {
        walked = false;
        break;
      }
      // The match is by pointer and goes through the whole set, so each entry that leads to this
      // source is found, whatever name it was filed under.
      for (void* v = htab_iter_first(inner); v != nullptr; v = htab_iter_next(inner))
        if (v == source) memberships.emplace_back(data_sets, htab_iter_key(inner));
      htab_iter_free(inner);
    }
    htab_iter_free(outer);
    if (!walked) return 1;
  }
  // This is the first change the method makes; the returns of 1 above leave all tables as they
  // were.
  removed_[removed_key(kind, key)] = source;
  // The table's key is the data source's own name: found by value.
  htab_remove(table, static_cast<rsk_part_datasrc*>(source)->name.text);
  for (const auto& [data_sets, k] : memberships) {
    // The entry has to leave the table before its key is freed, because the table refers to the
    // key's memory.
    htab_remove(data_sets, k);
    free_borrowed(const_cast<void*>(k));
  }
  return 0;
}

// Second half of a removal: frees a source that remove_datasrc parked under this name, and returns
// 1 if there is none. A source still filed is therefore not touched.
int32_t Parts::delete_datasrc(PartKind kind, const counted_str* name) {
  const auto it = removed_.find(removed_key(kind, text_of(name)));
  if (it == removed_.end()) return 1;
  void* source = it->second;
  removed_.erase(it);
  free_object(source, true);
  return 0;
}

// Frees a source in whatever state it is: unfiled, filed or parked by remove_datasrc. It is first
// taken out of the table and of removed_, so that neither keeps a pointer to freed memory.
int32_t Parts::free_datasrc(void* source) {
  const auto d = objects_.find(source);
  if (d == objects_.end() || d->second.what != ObjectKind::datasrc) return 1;
  if (htab* table = datasrcs(d->second.kind)) {
    const char* name = static_cast<rsk_part_datasrc*>(source)->name.text;
    if (htab_find(table, name) == source) htab_remove(table, name);
  }
  // Searched by value, since the map's key is built from the name given at removal. Without this a
  // later delete_datasrc would find the freed source.
  for (auto it = removed_.begin(); it != removed_.end(); ++it)
    if (it->second == source) {
      removed_.erase(it);
      break;
    }
  free_object(source, true);
  return 0;
}

// ---------------------------------------------------------------------------

rsk_entry* Parts::save_entry(PartKind kind) {
  // Gives the part's one save entry, made at the first call and returned again after that. The
  // address must stay the same, as is_save_entry knows the entry by its address alone.
  if (init(kind, 0) != 0) return nullptr;
  rskcon* c = conn_.record();
  rsk_entry*& entry =
      kind == PartKind::counterparty ? c->cpty_part->save_entry : c->mitig_part->save_entry;
  if (entry != nullptr) return entry;
  auto* e = conn_.make<rsk_entry>();
  if (e == nullptr) return nullptr;
  const std::string_view name = kind == PartKind::counterparty ? "CPTYPART" : "MITPART";
  const std::string_view type = kind == PartKind::counterparty ? "COUNTERP" : "MITIGATE";
  std::memcpy(e->name_buf, name.data(), name.size());
  // The counted names point to buffers inside the entry itself, so they need no release of their
  // own and hold only while the entry stays where it is.
  e->name = {static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()), e->name_buf};
  std::memcpy(e->catalog_name_buf, name.data(), name.size());
  e->catalog_name = {static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                     e->catalog_name_buf};
  // The member type is padded with blanks to the width of the field, so the fill must come before
  // the copy.
  std::memset(e->member, ' ', sizeof e->member);
  std::memcpy(e->member, type.data(), type.size());
  e->env = c->temp_env;
  e->inhtype = 1;
  // Hooked into the part only when complete, so a failed allocation leaves nothing there and the
  // next call tries again.
  entry = e;
  return e;
}

bool Parts::is_save_entry(const rsk_entry* entry, PartKind* kind) const {
  const rskcon* c = conn_.record();
  // This test is needed: a part that has not made its save entry holds null there, and a null
  // argument would match it. kind is written only when the result is true.
  if (entry == nullptr) return false;
  if (c->cpty_part != nullptr && c->cpty_part->save_entry == entry) {
    *kind = PartKind::counterparty;
    return true;
  }
  if (c->mitig_part != nullptr && c->mitig_part->save_entry == entry) {
    *kind = PartKind::mitigation;
    return true;
  }
  return false;
}

// The same literals are written out in save_entry, as are those of entry_type; a change to one
// place has to be made in the other.
const char* Parts::entry_name(PartKind kind) {
  return kind == PartKind::counterparty ? "CPTYPART" : "MITPART";
}

const char* Parts::entry_type(PartKind kind) {
  return kind == PartKind::counterparty ? "COUNTERP" : "MITIGATE";
}

// ---------------------------------------------------------------------------
// The stored form

namespace {

// The values of a table in its iteration order.
std::vector<void*> values_of(htab* table) {
  // A null table gives an empty list, which lets to_def pass tables that were not made yet.
  std::vector<void*> values;
  if (table == nullptr) return values;
  if (htab_iter* it = htab_iter_new(table)) {
    for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it)) values.push_back(v);
    htab_iter_free(it);
  }
  return values;
}

// The keys are the table's own pointers, not copies, so they are good only while their entries
// stay in place.
std::vector<std::pair<const void*, void*>> pairs_of(htab* table) {
  std::vector<std::pair<const void*, void*>> pairs;
  if (table == nullptr) return pairs;
  if (htab_iter* it = htab_iter_new(table)) {
    for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it))
      pairs.emplace_back(htab_iter_key(it), v);
    htab_iter_free(it);
  }
  return pairs;
}

}  // namespace

// Writes the part as four lists, VARDEFS, TYPES, DATASOURCES and TSOURCES, with definitions named
// rather than pointed to. load looks up the same item names, so a renamed item must change in both
// methods or it reads back as empty or 0.
Def Parts::to_def(PartKind kind) const {
  const bool cpty = kind == PartKind::counterparty;
  Def def;
  std::vector<DefItem> vardefs_items, types_items, sources_items, tsources_items;
  htab* defaults_table = defaults(kind);
  for (void* v : values_of(vardefs(kind))) {
    const auto* d = static_cast<const rsk_part_var*>(v);
    std::vector<DefItem> items = {
        DefItem::make_number("MAPPABLE", d->mappable),
        DefItem::make_number("DEFAULT", htab_find(defaults_table, d->name.text) == d ? 1 : 0),
        DefItem::make_number("WORD1", d->word1), DefItem::make_number("WORD2", d->word2),
        DefItem::make_number("WORD3", d->word3)};
    // What the variable it came from said of it, when it came from one.
    if (const VariableFacts* f = variable_facts(kind, text_of(d->name))) {
      items.push_back(DefItem::make_text("LABEL", f->label));
      items.push_back(DefItem::make_text("ROLE", f->role));
      items.push_back(DefItem::make_number("TYPE", f->type));
      if (f->value) {
        // The value is kept under the name DEFAULT, but a row already uses DEFAULT for its flag,
        // so it is stored as VALUE. load turns the name back.
        items.push_back(*f->value);
        items.back().name = "VALUE";
      }
    }
    vardefs_items.push_back(DefItem::make_list(std::string(text_of(d->name)), std::move(items)));
  }
  auto variable_names = [](htab* vars) {
    std::vector<DefItem> names;
    for (void* v : values_of(vars))
      names.push_back(
          DefItem::make_text(std::nullopt, text_of(static_cast<const rsk_part_var*>(v)->name)));
    return names;
  };
  for (void* v : values_of(types(kind))) {
    // Both type records begin alike up to the action; the rest by kind.
    const auto* t = static_cast<const rsk_cpty_type*>(v);
    const auto* m = static_cast<const rsk_mitig_type*>(v);
    // Types whose inhtype is 2 are left out of the stored form, and the same goes for data sources
    // below. create_type and create_datasrc start their objects at 1.
    if ((cpty ? t->inhtype : m->inhtype) == 2) continue;
    std::vector<DefItem> items = {DefItem::make_text("DESC", text_of(t->desc)),
                                  DefItem::make_text("SUPER", text_of(t->super))};
    const appb_action_rec* action = cpty ? t->action : m->action;
    // Just the action's name is stored; load makes a new record around it. A type without an
    // action gives an empty text, which load takes as no action.
    items.push_back(DefItem::make_text("ACTION", action != nullptr ? text_of(action->name) : ""));
    if (cpty) {
      items.push_back(DefItem::make_text("MODEL", text_of(t->model)));
      items.push_back(DefItem::make_text("MODEL2", text_of(t->model2)));
    }
    items.push_back(DefItem::make_number("MODIFIED", cpty ? t->modified : m->modified));
    // This includes the variables taken over by inherit_type, so load need not find the parent to
    // restore them.
    items.push_back(DefItem::make_list("VARIABLES", variable_names(cpty ? t->vars : m->vars)));
    types_items.push_back(DefItem::make_list(std::string(text_of(t->name)), std::move(items)));
  }
  for (void* v : values_of(datasrcs(kind))) {
    const auto* d = static_cast<const rsk_part_datasrc*>(v);
    if (d->inhtype == 2) continue;
    std::vector<DefItem> mapped, own_defaults;
    for (void* e : values_of(d->vars)) {
      const auto* entry = static_cast<const rsk_part_var*>(e);
      // A source's table mixes two sorts of entry. Mappings are tracked in objects_, while the
      // part's definitions, made by define_variable, are not. A tracked entry is written as name
      // and column, an untracked one as a bare name under DEFAULTS.
      if (objects_.count(const_cast<void*>(e)) != 0)
        mapped.push_back(
            DefItem::make_text(std::string(text_of(entry->name)), text_of(entry->column)));
      else
        own_defaults.push_back(DefItem::make_text(std::nullopt, text_of(entry->name)));
    }
    sources_items.push_back(DefItem::make_list(
        std::string(text_of(d->name)),
        {DefItem::make_text("DESC", text_of(d->desc)),
         DefItem::make_text("CLASSNAME",
                            d->classname != nullptr ? text_of(d->classname->name) : ""),
         DefItem::make_text("LOCATION", text_of(d->location)),
         DefItem::make_number("MODIFIED", d->modified),
         DefItem::make_number("HASVARS", d->has_vars),
         DefItem::make_list("VARIABLES", std::move(mapped)),
         DefItem::make_list("DEFAULTS", std::move(own_defaults))}));
  }
  const rskcon* c = conn_.record();
  htab* tsources = cpty ? (c->cpty_part != nullptr ? c->cpty_part->tsources : nullptr)
                        : (c->mitig_part != nullptr ? c->mitig_part->tsources : nullptr);
  for (const auto& [key, sets] : pairs_of(tsources)) {
    std::vector<DefItem> names;
    for (const auto& [name, source] : pairs_of(static_cast<htab*>(sets))) {
      // The item's name is cleared afterwards, so the row is a plain text without a name; load
      // reads these rows by their text.
      names.push_back(DefItem::make_text("", static_cast<const char*>(name)));
      names.back().name.reset();
    }
    tsources_items.push_back(DefItem::make_list(static_cast<const char*>(key), std::move(names)));
  }
  def.set_list("VARDEFS", std::move(vardefs_items));
  def.set_list("TYPES", std::move(types_items));
  def.set_list("DATASOURCES", std::move(sources_items));
  def.set_list("TSOURCES", std::move(tsources_items));
  return def;
}

int32_t Parts::load(PartKind kind, const Def& def, rsk_env* env) {
  // The order below is fixed by what refers to what: definitions, then the types and sources that
  // look them up, then the transaction sources that look up sources. The first failure returns 1,
  // and what was loaded before it stays in the part.
  if (init(kind, 0) != 0) return 1;
  const bool cpty = kind == PartKind::counterparty;
  rskcon* c = conn_.record();
  host_allocator* a = c->allocator;
  // A copy with a terminating null from the record's allocator, which is what free_borrowed
  // expects. Use it for texts that a data source, mapping or table key will own.
  auto engine_copy = [&](std::string_view text) -> char* {
    auto* copy = static_cast<char*>(a->alloc(a, text.size() + 1, 0x2000));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
  };
  // Takes the first item that fits both name and kind. A missing item, or one of another kind,
  // reads as the empty text; item_number gives 0 in the same case.
  auto item_text = [](const std::vector<DefItem>& items, std::string_view name) {
    for (const DefItem& i : items)
      if (i.name && def_names_equal(*i.name, name) && i.kind == DefItem::text) return i.str;
    return std::string();
  };
  auto item_number = [](const std::vector<DefItem>& items, std::string_view name) {
    for (const DefItem& i : items)
      if (i.name && def_names_equal(*i.name, name) && i.kind == DefItem::number) return i.num;
    return 0.0;
  };
  // A missing list yields a shared empty one, so callers can loop over the result without a null
  // check.
  auto item_list = [](const std::vector<DefItem>& items, std::string_view name) {
    static const std::vector<DefItem> none;
    for (const DefItem& i : items)
      if (i.name && def_names_equal(*i.name, name) && i.kind == DefItem::list) return &i.items;
    return &none;
  };
  // An unknown variable is logged and its row skipped; it does not make the load fail.
  auto missing_variable = [&](std::string_view owner, std::string_view var) {
    conn_.host().log().write("kernel: " + std::string(owner) + " names the variable " +
                             std::string(var) + ", which the " +
                             (cpty ? "counterparty" : "mitigation") + " part does not define");
  };

  // Definitions stored with the part, as environments saved before the
  // parts took their definitions from variables hold them; a variable of the
  // part wins over a row of its name.
  if (const auto* vardefs_list = def.list("VARDEFS"))
    for (const DefItem& v : *vardefs_list) {
      if (!v.name || v.kind != DefItem::list) continue;
      if (const rsk_var* var = part_variable(kind, *v.name)) {
        if (define_from_record(kind, var) == nullptr) return 1;
        continue;
      }
      rsk_part_var* d = define_variable(kind, *v.name, item_number(v.items, "MAPPABLE") != 0,
                                        item_number(v.items, "DEFAULT") != 0);
      if (d == nullptr) return 1;
      d->word1 = static_cast<int32_t>(item_number(v.items, "WORD1"));
      d->word2 = static_cast<int32_t>(item_number(v.items, "WORD2"));
      d->word3 = static_cast<int32_t>(item_number(v.items, "WORD3"));
      // Slot 0 holds the counterparty part's facts and slot 1 the mitigation part's.
      auto& facts = facts_[cpty ? 0 : 1];
      const std::string key = facts_key(*v.name);
      const DefItem* value = nullptr;
      bool has_facts = false;
      for (const DefItem& i : v.items) {
        if (!i.name) continue;
        // The value may be of more than one item kind, so the whole item is kept instead of going
        // through item_text or item_number. The first one counts.
        if (def_names_equal(*i.name, "VALUE") && value == nullptr) value = &i;
        has_facts = has_facts || def_names_equal(*i.name, "LABEL") ||
                    def_names_equal(*i.name, "ROLE") || def_names_equal(*i.name, "TYPE") ||
                    def_names_equal(*i.name, "VALUE");
      }
      // A row without facts also drops those left from an earlier load of the same name, so that
      // to_def does not write old facts for it.
      if (!has_facts) {
        facts.erase(key);
        continue;
      }
      VariableFacts f{item_text(v.items, "LABEL"), item_text(v.items, "ROLE"),
                      static_cast<int32_t>(item_number(v.items, "TYPE")), std::nullopt};
      if (value != nullptr) {
        f.value = *value;
        // Undoes the renaming in to_def, so that saving and loading leave the item's name as it
        // was.
        f.value->name = "DEFAULT";
      }
      try {
        facts[key] = std::move(f);
      } catch (...) {
        return 1;
      }
    }

  if (const auto* types_list = def.list("TYPES"))
    for (const DefItem& t : *types_list) {
      if (!t.name || t.kind != DefItem::list) continue;
      appb_action_rec* action = nullptr;
      if (const std::string act = item_text(t.items, "ACTION"); !act.empty()) {
        action = static_cast<appb_action_rec*>(a->alloc(a, sizeof(appb_action_rec), 0x2002));
        char* name = action != nullptr ? engine_copy(act) : nullptr;
        if (name == nullptr) {
          // action is null here if its own allocation failed, and free_borrowed accepts that.
          free_borrowed(action);
          return 1;
        }
        action->name = {static_cast<uint16_t>(act.size()), static_cast<uint16_t>(act.size()), name};
      }
      appb_type_props props{};
      props.marker = appb_type_props_marker;
      props.modified = item_number(t.items, "MODIFIED");
      // The counted strings below point into these two strings, which must therefore live until
      // create_type has made its copies.
      const std::string model = item_text(t.items, "MODEL"), model2 = item_text(t.items, "MODEL2");
      const counted_str model_cs{static_cast<uint16_t>(model.size()),
                                 static_cast<uint16_t>(model.size()), model.c_str()};
      const counted_str model2_cs{static_cast<uint16_t>(model2.size()),
                                  static_cast<uint16_t>(model2.size()), model2.c_str()};
      const std::string desc = item_text(t.items, "DESC");
      void* made = create_type(kind, t.name->c_str(), action, &model_cs, &model2_cs, desc.c_str(),
                               &props, 0, env);
      if (made == nullptr) {
        // create_type takes the action only on success, so it is still ours to free. The name goes
        // first because it is reached through the record.
        if (action != nullptr) {
          free_borrowed(const_cast<char*>(action->name.text));
          free_borrowed(action);
        }
        return 1;
      }
      htab* vars =
          cpty ? static_cast<rsk_cpty_type*>(made)->vars : static_cast<rsk_mitig_type*>(made)->vars;
      int32_t* count = cpty ? &static_cast<rsk_cpty_type*>(made)->var_count
                            : &static_cast<rsk_mitig_type*>(made)->var_count;
      // SUPER is restored as a name only. Nothing is inherited again, since the stored VARIABLES
      // already hold what came from the parent.
      if (const std::string super = item_text(t.items, "SUPER"); !super.empty()) {
        const counted_str copy = own_text(objects_.at(made), super);
        if (copy.text == nullptr) return free_type(made), 1;
        (cpty ? static_cast<rsk_cpty_type*>(made)->super
              : static_cast<rsk_mitig_type*>(made)->super) = copy;
      }
      for (const DefItem& v : *item_list(t.items, "VARIABLES")) {
        auto* d = static_cast<rsk_part_var*>(htab_find(vardefs(kind), v.str.c_str()));
        if (d == nullptr) {
          missing_variable(*t.name, v.str);
          continue;
        }
        // A name listed twice is entered and counted once, which keeps var_count equal to the
        // number of entries in the table.
        if (htab_find(vars, d->name.text) != nullptr) continue;
        if (htab_insert(vars, d->name.text, d) != 0) return free_type(made), 1;
        ++*count;
      }
      // Filed last, so the part's table doesn't hold a half-built type. A type of the same name
      // already there is replaced and freed by add_type.
      if (add_type(kind, made) != 0) return free_type(made), 1;
    }

  htab*& sources = cpty ? c->cpty_part->datasrcs : c->mitig_part->datasrcs;
  if (const auto* sources_list = def.list("DATASOURCES"))
    for (const DefItem& s : *sources_list) {
      if (!s.name || s.kind != DefItem::list) continue;
      if (sources == nullptr && (sources = new_table(100)) == nullptr) return 1;
      // An engine copy is needed because create_datasrc keeps this very pointer as the source's
      // name. If it returns null, the copy is freed below.
      char* name = engine_copy(*s.name);
      if (name == nullptr) return 1;
      const std::string desc = item_text(s.items, "DESC"),
                        location = item_text(s.items, "LOCATION"),
                        classname = item_text(s.items, "CLASSNAME");
      const counted_str desc_cs{static_cast<uint16_t>(desc.size()),
                                static_cast<uint16_t>(desc.size()), desc.c_str()};
      const counted_str location_cs{static_cast<uint16_t>(location.size()),
                                    static_cast<uint16_t>(location.size()), location.c_str()};
      appb_type_props props{};
      props.marker = appb_type_props_marker;
      props.modified = item_number(s.items, "MODIFIED");
      auto* d = static_cast<rsk_part_datasrc*>(
          create_datasrc(kind, name, &desc_cs, &location_cs, &props, env));
      if (d == nullptr) {
        free_borrowed(name);
        return 1;
      }
      if (!classname.empty()) {
        auto* block = static_cast<appb_classname*>(a->alloc(a, sizeof(appb_classname), 0x2000));
        // Attached before it is filled, so that free_datasrc also frees the block when
        // set_classname refuses the text.
        d->classname = block;
        if (block == nullptr ||
            set_classname(block, classname.data(), static_cast<int32_t>(classname.size())) != 0)
          return free_datasrc(d), 1;
      }
      d->has_vars = item_number(s.items, "HASVARS") != 0 ? 1 : 0;
      for (const DefItem& v : *item_list(s.items, "VARIABLES")) {
        if (!v.name) continue;
        auto* def_var = static_cast<rsk_part_var*>(htab_find(vardefs(kind), v.name->c_str()));
        if (def_var == nullptr) {
          missing_variable(*s.name, *v.name);
          continue;
        }
        if (htab_find(d->vars, def_var->name.text) != nullptr) continue;
        // The entry is the source's own record, but it is filed under the definition's name text,
        // which outlives the mapping.
        rsk_part_var* m =
            create_mapping(def_var, def_var->name.text, def_var->name.length, def_var->word1,
                           def_var->word2, def_var->word3, def_var->ptr);
        char* column = m != nullptr ? engine_copy(v.str) : nullptr;
        if (column == nullptr) return free_datasrc(d), 1;
        m->column = {static_cast<uint16_t>(v.str.size()), static_cast<uint16_t>(v.str.size()),
                     column};
        if (htab_insert(d->vars, def_var->name.text, m) != 0) return free_datasrc(d), 1;
        ++d->var_count;
      }
      for (const DefItem& v : *item_list(s.items, "DEFAULTS")) {
        auto* def_var = static_cast<rsk_part_var*>(htab_find(vardefs(kind), v.str.c_str()));
        if (def_var == nullptr) {
          missing_variable(*s.name, v.str);
          continue;
        }
        // VARIABLES were entered before DEFAULTS, so a mapping wins over a default of the same
        // name. What goes in here is the part's definition itself, and to_def tells the two apart
        // by that.
        if (htab_find(d->vars, def_var->name.text) != nullptr) continue;
        if (htab_insert(d->vars, def_var->name.text, def_var) != 0) return free_datasrc(d), 1;
        ++d->var_count;
      }
      if (htab_find(sources, d->name.text) != nullptr) {
        // This text belongs to the new source, so it stays readable while the old source and its
        // name are freed. remove_datasrc also takes the old one out of the transaction sources
        // before it is deleted.
        const counted_str old = d->name;
        if (remove_datasrc(kind, &old) != 0 || delete_datasrc(kind, &old) != 0)
          return free_datasrc(d), 1;
      }
      if (htab_insert(sources, d->name.text, d) != 0) return free_datasrc(d), 1;
    }

  htab* tsources = cpty ? c->cpty_part->tsources : c->mitig_part->tsources;
  if (const auto* tsources_list = def.list("TSOURCES"))
    for (const DefItem& t : *tsources_list) {
      // Without a sources table no name below could be found, so the row is skipped and no set is
      // made for it.
      if (!t.name || t.kind != DefItem::list || sources == nullptr) continue;
      htab* sets = static_cast<htab*>(htab_find(tsources, t.name->c_str()));
      bool fresh = false;
      if (sets == nullptr) {
        if ((sets = new_table(0)) == nullptr) return 1;
        fresh = true;
      }
      for (const DefItem& n : t.items) {
        void* source = htab_find(sources, n.str.c_str());
        // Names of unknown sources are passed over without a log line, and a name the set already
        // holds is not entered twice.
        if (source == nullptr || htab_find(sets, n.str.c_str()) != nullptr) continue;
        // The set refers to this copy as its key. remove_datasrc frees it with the entry, and
        // release_all frees those that are left.
        char* key = engine_copy(n.str);
        if (key == nullptr || htab_insert(sets, key, source) != 0) {
          free_borrowed(key);
          return 1;
        }
      }
      // A set that was already filed keeps its old key; a second copy of the name would have no
      // owner.
      if (fresh) {
        char* key = engine_copy(*t.name);
        if (key == nullptr || htab_insert(tsources, key, sets) != 0) {
          free_borrowed(key);
          return 1;
        }
      }
    }
  return 0;
}

// Frees one tracked object with all it owns; an untracked address is ignored. Pass false for
// with_tables when the tables go with their pool, as release_all does. A source's mappings are
// then not freed here, and the caller must free them itself.
void Parts::free_object(void* object, bool with_tables) {
  const auto it = objects_.find(object);
  if (it == objects_.end()) return;
  // The lists are moved out and the object leaves both maps before any memory goes, so owner_of no
  // longer finds it while it is being taken apart.
  Object info = std::move(it->second);
  objects_.erase(it);
  {
    std::lock_guard lock(g_registry_mutex);
    g_registry.erase(object);
  }
  if (info.what == ObjectKind::datasrc) {
    auto* d = static_cast<rsk_part_datasrc*>(object);
    // Its mapping entries go with it; the part's own definitions stay. The
    // walk's iterator is on the stack: a free needs no memory, so it never
    // leaves entries behind.
    if (with_tables && d->vars != nullptr) {
      // Mappings are gathered first and freed after the walk, so the walk doesn't run over entries
      // whose records are already gone. Values not tracked in objects_ are the part's definitions
      // and are passed over.
      std::vector<void*> mappings;
      htab_iter iter{d->vars, 0, -1, nullptr};
      for (void* v = htab_iter_first(&iter); v != nullptr; v = htab_iter_next(&iter))
        if (const auto m = objects_.find(v);
            m != objects_.end() && m->second.what == ObjectKind::mapping)
          mappings.push_back(v);
      for (void* m : mappings) free_object(m, true);
    }
    if (d->classname != nullptr) free_borrowed(d->classname);
    // Comes after the mappings are freed, because they are found through this table.
    if (with_tables && d->vars != nullptr) htab_free(d->vars);
  } else if (info.what == ObjectKind::mapping) {
    auto* m = static_cast<rsk_part_var*>(object);
    // The column is the caller's engine copy, unless it is the name itself.
    if (m->column.text != nullptr && m->column.text != m->name.text)
      free_borrowed(const_cast<char*>(m->column.text));
  } else if (with_tables) {
    htab* vars = info.kind == PartKind::counterparty ? static_cast<rsk_cpty_type*>(object)->vars
                                                     : static_cast<rsk_mitig_type*>(object)->vars;
    if (vars != nullptr) htab_free(vars);
  }
  for (void* block : info.borrowed) free_borrowed(block);
  // From back to front, so that the object's own block, which was entered first, is released last.
  for (auto b = info.own.rbegin(); b != info.own.rend(); ++b) conn_.release(*b);
}

void Parts::reset() {
  // Must come before the part pointers are cleared, since release_all reaches the transaction
  // sources' keys through them. Afterwards the connection has no parts, and the next init builds
  // them anew.
  release_all();
  rskcon* c = conn_.record();
  if (c == nullptr) return;
  c->cpty_part = nullptr;
  c->cpty_kind = 0;
  c->mitig_part = nullptr;
  c->mitig_kind = 0;
}

void Parts::release_all() {
  // Parked sources are still in objects_ and are freed below with the rest, so only the map's
  // pointers are dropped here.
  removed_.clear();
  for (auto& facts : facts_) facts.clear();
  // The transaction sources' names and their data sets' names are copies
  // appendage B filed them under, the parts' own.
  const rskcon* c = conn_.record();
  for (htab* tsources :
       {c != nullptr && c->cpty_part != nullptr ? c->cpty_part->tsources : nullptr,
        c != nullptr && c->mitig_part != nullptr ? c->mitig_part->tsources : nullptr}) {
    if (tsources == nullptr) continue;
    // Keys are gathered during the walk and freed after it, because the tables still refer to
    // them. After that no name may be looked up in these tables any more.
    std::vector<void*> keys;
    if (htab_iter* outer = htab_iter_new(tsources)) {
      for (void* sets = htab_iter_first(outer); sets != nullptr; sets = htab_iter_next(outer)) {
        keys.push_back(const_cast<void*>(htab_iter_key(outer)));
        if (htab_iter* inner = htab_iter_new(static_cast<htab*>(sets))) {
          for (void* v = htab_iter_first(inner); v != nullptr; v = htab_iter_next(inner))
            keys.push_back(const_cast<void*>(htab_iter_key(inner)));
          htab_iter_free(inner);
        }
      }
      htab_iter_free(outer);
    }
    for (void* key : keys) free_borrowed(key);
  }
  // Mappings first, then the rest; the tables go with the table pool.
  std::vector<void*> mappings, others;
  // free_object erases from objects_, so the addresses are copied out before the first call.
  // Mappings need their own list, as freeing a source without its tables doesn't reach them.
  for (const auto& [object, info] : objects_)
    (info.what == ObjectKind::mapping ? mappings : others).push_back(object);
  for (void* object : mappings) free_object(object, false);
  for (void* object : others) free_object(object, false);
}

}  // namespace qel::kernel
