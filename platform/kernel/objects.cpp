// The objects of a connection's directory: their entries, records,
// definitions, storing and loading.
#include "platform/kernel/objects.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "abi/appendage_b_records.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/parser.h"
#include "platform/kernel/retired.h"
#include "platform/kernel/variables.h"
#include "platform/kernel/text.h"
#include "platform/store/member.h"

namespace qel::kernel {

namespace {

// Counted after trimming. The copies into an entry's name buffers in `take_entry` and `define`
// have no length check of their own, so this limit has to be tested before them.
constexpr std::size_t longest_name = 32;
constexpr std::size_t description_width = 40;  // a catalog entry's description

// Kind words of an instrument type's defaults.
constexpr int32_t default_numeric = 2;
constexpr int32_t default_character = 3;

// Names compare case-blind, trailing blanks ignored.
bool same_name(std::string_view a, std::string_view b) {
  return store::names_equal(trim_blanks(a), trim_blanks(b));
}

// A counted view of a string the caller keeps.
counted_str counted(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
}

// The first item of that name among `items`, of the kind, or null.
const DefItem* item_in(const std::vector<DefItem>& items, std::string_view name,
                       DefItem::Kind kind) {
  // The search ends at the first item of the name even when its kind is wrong: with a text VALUE
  // ahead of a number VALUE, asking for the number gives null.
  for (const DefItem& item : items)
    if (item.name && same_name(*item.name, name)) return item.kind == kind ? &item : nullptr;
  return nullptr;
}

std::string text_in(const std::vector<DefItem>& items, std::string_view name) {
  // A missing item and an empty one both come back as an empty string; callers that must tell them
  // apart use `item_in`.
  const DefItem* item = item_in(items, name, DefItem::text);
  return item != nullptr ? item->str : std::string();
}

// A TDATA's FORMAT: its code as the kernel stores it, or the object type's
// long name as requests give it (trailing blanks ignored, case counts; an
// unknown name gives 1, as the request handlers' own lookup does).
int32_t format_code(const rskcon* c, const std::vector<DefItem>& items) {
  // The text form is looked for first. A numeric FORMAT gives null here and is then read as the
  // code itself, while a definition with no FORMAT at all ends up with 0, not the 1 of an unknown
  // name.
  const DefItem* text = item_in(items, "FORMAT", DefItem::text);
  if (text == nullptr) {
    const DefItem* number = item_in(items, "FORMAT", DefItem::number);
    return number != nullptr ? static_cast<int32_t>(number->num) : 0;
  }
  const std::string_view name = trim_blanks(text->str);
  for (int32_t i = 0; c->object_types != nullptr && i < c->object_types_count; ++i) {
    const rsk_code_rec& r = c->object_types[i];
    // The recorded length is held between 0 and the size of the field, so a bad one cannot make
    // the view run past `long_name`.
    const std::size_t n =
        static_cast<std::size_t>(std::clamp<int>(r.long_length, 0, sizeof r.long_name));
    if (trim_blanks({r.long_name, n}) == name) return r.id;
  }
  return 1;
}

}  // namespace

Objects::Objects(Connection& conn)
    : conn_(conn), variables_(*Directory::chain_named("variables")) {}

const char* Objects::entry_type(ObjectKind kind) {
  const KindRow* row = kind_row(kind);
  return row != nullptr ? row->entry_type : "";
}

std::size_t Objects::chain(ObjectKind kind) {
  const KindRow* row = kind_row(kind);
  return row != nullptr ? row->chain : Directory::chain_count;
}

std::size_t Objects::record_size(ObjectKind kind) {
  const KindRow* row = kind_row(kind);
  return row != nullptr ? row->record_size : 0;
}

// An entry without a state here, whether retired, handed over or not ours, gives nullopt. The
// pointer serves as a map key and is not read.
std::optional<ObjectKind> Objects::kind_of(const rsk_entry* entry) const {
  const State* s = state(entry);
  return s != nullptr ? std::optional<ObjectKind>(s->kind) : std::nullopt;
}

void Objects::log(const std::string& line) const { conn_.host().log().write(line); }

// --- Finders ----------------------------------------------------------------

rsk_entry* Objects::find(ObjectKind kind, const counted_str* name) const {
  return static_cast<rsk_entry*>(conn_.directory().find(chain(kind), name));
}

rsk_instype* Objects::find_instype(const counted_str* name) const {
  rsk_entry* entry = find(ObjectKind::instype, name);
  return entry != nullptr ? static_cast<rsk_instype*>(entry->object) : nullptr;
}

rsk_entry* Objects::entry_of(const void* object) const {
  const auto it = by_object_.find(object);
  return it != by_object_.end() ? it->second : nullptr;
}

Objects::State* Objects::state(const rsk_entry* entry) {
  const auto it = states_.find(entry);
  return it != states_.end() ? &it->second : nullptr;
}

const Objects::State* Objects::state(const rsk_entry* entry) const {
  const auto it = states_.find(entry);
  return it != states_.end() ? &it->second : nullptr;
}

// The check in front of the methods that take a bare record. The pointer is only looked up, not
// read, so null, a record we do not hold or one of another kind gives null before a field is
// touched. `entry` is written on success only.
Objects::State* Objects::state_of_object(const void* object, ObjectKind kind, rsk_entry** entry) {
  rsk_entry* e = entry_of(object);
  State* s = e != nullptr ? state(e) : nullptr;
  if (s == nullptr || s->kind != kind) return nullptr;
  if (entry != nullptr) *entry = e;
  return s;
}

// --- Records ----------------------------------------------------------------

void* Objects::block(State& s, std::size_t size) {
  void* b = conn_.make(size);
  if (b == nullptr) return nullptr;
  // The state's list is what frees the block later, in `clear`. If the list cannot grow, the block
  // is released at once, as nobody else would know of it. Callers link blocks without setting
  // `next`, so they count on new memory reading as zero.
  try {
    s.blocks.push_back(b);
  } catch (...) {
    conn_.release(b);
    return nullptr;
  }
  return b;
}

// A copy of the value owned by the state, like `block`. Failure shows as a null `text` in the
// result, which callers have to test, since an empty value is also a valid one.
counted_str Objects::text(State& s, std::string_view value) {
  counted_str cs = conn_.text(value);
  if (cs.text == nullptr) return cs;
  try {
    s.blocks.push_back(const_cast<char*>(cs.text));
  } catch (...) {
    conn_.release(const_cast<char*>(cs.text));
    return {};
  }
  return cs;
}

// Frees what the object points at and blanks the record, but keeps the record at its address and
// leaves the entry, its texts and `def` alone. That is what lets a redefinition fill the same
// record while others hold pointers to it.
void Objects::clear(State& s) {
  for (auto it = s.blocks.rbegin(); it != s.blocks.rend(); ++it) conn_.release(*it);
  s.blocks.clear();
  s.datasets.clear();
  s.kept.clear();
  if (s.object == nullptr) return;
  if (s.kind == ObjectKind::action) {
    // The parser's record is the parser's: it survives a redefinition.
    auto* m = static_cast<rsk_method*>(s.object);
    const appa_parser parser = m->parser;
    std::memset(s.object, 0, record_size(s.kind));
    m->parser = parser;
    return;
  }
  std::memset(s.object, 0, record_size(s.kind));
}

// Entry texts have a list apart from the object's because they live longer: `unload` drops the
// object and its blocks while the entry stays in the directory and must remain readable.
void Objects::release_entry_blocks(State& s) {
  for (auto it = s.entry_blocks.rbegin(); it != s.entry_blocks.rend(); ++it) conn_.release(*it);
  s.entry_blocks.clear();
}

// Gives a record for one object, taking the most recently retired one of the same kind first.
// Spares are kept per kind because record sizes differ. A spare has been through `retire_record`,
// so it must pass through `reuse_record` before it is written.
void* Objects::take_record(ObjectKind kind) {
  auto& spare = free_objects_[static_cast<int32_t>(kind)];
  if (spare.empty()) return conn_.make(record_size(kind));
  void* record = spare.back();
  spare.pop_back();
  reuse_record(record, record_size(kind));
  return record;
}

// Gives the entry for a name in one of two ways. A name already filed keeps its entry and record,
// emptied for the new definition; a new name gets an entry that is filled in, tracked and filed.
// The first way ignores `spare`, so `make_entry` makes sure the name is free before passing one.
// Null means a bad name or no memory.
rsk_entry* Objects::take_entry(ObjectKind kind, std::string_view name, rsk_env* env,
                               rsk_entry* spare) {
  name = trim_blanks(name);
  if (name.empty() || name.size() > longest_name) return nullptr;
  const std::string key(name);
  if (rsk_entry* e = static_cast<rsk_entry*>(conn_.directory().find(chain(kind), key))) {
    if (State* s = state(e); s != nullptr && s->kind == kind) {
      clear(*s);
      // The same name to the directory, in the new spelling.
      std::memcpy(e->name_buf, name.data(), name.size());
      e->env = env;
      // A definition of our own over an inherited one overwrites it.
      e->inhtype = e->inhtype == rsk_inh_new ? rsk_inh_new : rsk_inh_overwritten;
      // The new definition's properties are read again when asked for.
      e->props.load_state = 0;
      return e;
    }
  }

  rsk_entry* e = nullptr;
  if (spare != nullptr) {
    e = spare;
    // The caller's spare can still hold old contents, so it is blanked to the same starting point
    // as a new entry.
    std::memset(e, 0, sizeof *e);
  } else if (!free_entries_.empty()) {
    e = free_entries_.back();
    free_entries_.pop_back();
    reuse_record(e, sizeof *e);
  } else if ((e = conn_.make<rsk_entry>()) == nullptr) {
    return nullptr;
  }
  // The kinds built here have their object from the start; the others get
  // it when it is first asked for.
  const KindRow* row = kind_row(kind);
  void* object = nullptr;
  if (row != nullptr && row->hook == nullptr && (object = take_record(kind)) == nullptr) {
    // The entry goes to the free list wherever it came from, so a caller's spare is taken over
    // even when this fails.
    retire_record(e, sizeof *e);
    free_entries_.push_back(e);
    return nullptr;
  }

  std::memcpy(e->name_buf, name.data(), name.size());
  // The counted names point into the entry itself: first the buffer's size, then the length used,
  // then the buffer. An entry therefore cannot be copied or moved byte by byte without setting
  // both names again.
  e->name = {static_cast<uint16_t>(sizeof e->name_buf), static_cast<uint16_t>(name.size()),
             e->name_buf};
  const std::string catalog = store::name_upper(name);
  std::memcpy(e->catalog_name_buf, catalog.data(), catalog.size());
  e->catalog_name = {static_cast<uint16_t>(sizeof e->catalog_name_buf),
                     static_cast<uint16_t>(catalog.size()), e->catalog_name_buf};
  const char* type = entry_type(kind);
  // The member field is padded with blanks and has no terminator, so just the letters of the type
  // are copied over them.
  std::memset(e->member, ' ', sizeof e->member);
  std::memcpy(e->member, type, std::strlen(type));
  e->objtype = static_cast<int32_t>(kind);
  e->env = env;
  e->inhtype = rsk_inh_new;
  e->object = object;
  // Ids rise by one for each new entry. A redefinition keeps its id, and an entry that fails to be
  // filed below still uses one up.
  e->kernel_id = next_id_++;

  bool filed = false;
  try {
    // Room is made first, so the `push_back` below cannot fail after the state has noted its
    // position. The rule kept from here on is that `order_[state.at]` is the entry itself;
    // `forget` and the sort in `sync_actions` rely on it.
    order_.reserve(order_.size() + 1);
    State& s = states_[e];
    s.kind = kind;
    s.object = object;
    s.at = order_.size();
    order_.push_back(e);
    if (kind == ObjectKind::action) actions_.insert(e);
    if (object != nullptr) by_object_.emplace(object, e);
    // Filing comes last, so a lookup by name cannot meet an entry whose state is missing. An
    // exception in any step leaves `filed` false and shares the undo below.
    filed = conn_.directory().append(chain(kind), e, e->objtype) != nullptr;
  } catch (...) {
  }
  if (!filed) {
    // Works however far the steps above got: `forget` returns when there is no state, and touches
    // `order_` only if the entry is really at its noted position.
    forget(e);
    if (object != nullptr) {
      by_object_.erase(object);
      retire_record(object, record_size(kind));
      free_objects_[static_cast<int32_t>(kind)].push_back(object);
    }
    retire_record(e, sizeof *e);
    free_entries_.push_back(e);
    return nullptr;
  }
  return e;
}

// The method parser hangs its state on the object's parser record (+0x90):
// it goes before the record is retired, once per method object.
void Objects::release_parser(rsk_method* method) { release_parser_state(conn_, method); }

// Takes the object away from its entry, while the entry and its `def` stay. The order matters:
// `clear` keeps an action's parser record, `release_parser` then needs it, and only after that is
// the record retired. With no object there are just leftover blocks to free.
void Objects::drop_object(rsk_entry* entry, State& s) {
  clear(s);
  if (s.object == nullptr) return;
  if (s.kind == ObjectKind::action) release_parser(static_cast<rsk_method*>(s.object));
  // The record will serve another entry, so the old mapping must go before it joins the spares;
  // otherwise `entry_of` could answer with the wrong owner.
  by_object_.erase(s.object);
  // Kept for reuse: whoever still points at it reads a blank record.
  retire_record(s.object, record_size(s.kind));
  free_objects_[static_cast<int32_t>(s.kind)].push_back(s.object);
  s.object = nullptr;
  entry->object = nullptr;
}

// Ends an entry for good in memory; the stored copy is not touched. The directory lets go first,
// so the name cannot be found half torn down. `forget` destroys the state that `s` points at, so
// everything read from `s` has to come before it.
void Objects::retire(rsk_entry* entry) {
  State* s = state(entry);
  if (s == nullptr) return;
  conn_.directory().remove(chain(s->kind), entry);
  drop_object(entry, *s);
  release_entry_blocks(*s);
  forget(entry);
  retire_record(entry, sizeof *entry);
  free_entries_.push_back(entry);
}

// Takes the spare entries and records out of their retired condition and drops the lists. Nothing
// is released here: the memory came from the connection and is left to it.
void Objects::release_all() {
  for (rsk_entry* e : free_entries_) reuse_record(e, sizeof *e);
  for (auto& [kind, records] : free_objects_)
    for (void* r : records) reuse_record(r, record_size(static_cast<ObjectKind>(kind)));
  free_entries_.clear();
  free_objects_.clear();
}

// --- Instrument types ---------------------------------------------------------

int32_t Objects::create_instype(rsk_instype** out, const counted_str* name,
                                const counted_str* super, const counted_str* desc, bool cash_flows,
                                bool quadratic, rsk_env* env, int32_t alias) {
  // `out` is required here, whereas `create_tdata` and `define_tsource` accept a null one.
  if (out == nullptr) return 1;
  rsk_entry* e = take_entry(ObjectKind::instype, text_of(name), env);
  if (e == nullptr) return 1;
  conn_.variables().changed();
  State& s = *state(e);
  // The record is blank whether it is new or reused from an earlier definition, so links, defaults
  // and counts start from zero and the add methods can append straight away.
  auto* t = static_cast<rsk_instype*>(s.object);
  t->name = text(s, trim_blanks(text_of(name)));
  t->desc = text(s, text_of(desc));
  t->super = text(s, trim_blanks(text_of(super)));
  if (t->name.text == nullptr || t->desc.text == nullptr || t->super.text == nullptr) {
    // Under a known name this removes the earlier type as well: `take_entry` has already cleared
    // it, so there is nothing to go back to.
    retire(e);
    return 1;
  }
  t->cashflows = cash_flows ? 1 : 0;
  t->quadratic = quadratic ? 1 : 0;
  t->env = env;
  t->alias = alias;
  t->inhtype = e->inhtype;
  t->modified = conn_.host().os().datetime();
  *out = t;
  return 0;
}

// Kind 2 appends an input action and raises `input_count`; kind 3 sets the single pricing action.
// A second call with kind 3 replaces the first, whose block stays with the state until the object
// is cleared.
int32_t Objects::add_instype_action(rsk_instype* type, int32_t kind, const counted_str* name) {
  State* s = state_of_object(type, ObjectKind::instype, nullptr);
  const std::string_view n = trim_blanks(text_of(name));
  if (s == nullptr || n.empty() || (kind != 2 && kind != 3)) return 1;
  auto* action = static_cast<appb_action_rec*>(block(*s, sizeof(appb_action_rec)));
  if (action == nullptr || (action->name = text(*s, n)).text == nullptr) return 1;
  if (kind == 3) {
    type->price = action;
    return 0;
  }
  auto* link = static_cast<rsk_link*>(block(*s, sizeof(rsk_link)));
  if (link == nullptr) return 1;
  link->item = action;
  // `end` points at the slot to fill: the head of an empty list, otherwise the last link's `next`.
  // Appending needs no special case for the first link and keeps the order of the calls, which
  // `definition` writes out.
  rsk_link** end = &type->inputs;
  while (*end != nullptr) end = &(*end)->next;
  *end = link;
  ++type->input_count;
  return 0;
}

// Links the type to the variable's own record in the directory, not to a copy of its name, so the
// variable must already be defined. `validate_instype` later checks that the link still leads to
// the current record.
int32_t Objects::add_instype_variable(rsk_instype* type, const counted_str* name) {
  State* s = state_of_object(type, ObjectKind::instype, nullptr);
  if (s == nullptr) return 1;
  void* var = conn_.directory().find(variables_, name);
  if (var == nullptr) return 1;
  conn_.variables().changed();
  rsk_link** end = &type->vars;
  // Naming the same variable twice succeeds without a second link or a higher count. When no match
  // is found, `end` is left at the free slot at the end.
  for (; *end != nullptr; end = &(*end)->next)
    if ((*end)->item == var) return 0;
  auto* link = static_cast<rsk_link*>(block(*s, sizeof(rsk_link)));
  if (link == nullptr) return 1;
  link->item = var;
  *end = link;
  ++type->var_count;
  return 0;
}

// Sets or replaces the default of one variable. The request's kinds are not the stored ones: 1 is
// stored as 2 (numeric) and 2 as 3 (character). So kind 1 with 0.05 gives a default of kind 2,
// number 0.05 and an empty text.
int32_t Objects::set_instype_default(rsk_instype* type, const counted_str* variable, double number,
                                     const char* text_value, int32_t length, int32_t kind) {
  State* s = state_of_object(type, ObjectKind::instype, nullptr);
  const std::string_view var = trim_blanks(text_of(variable));
  if (s == nullptr || var.empty() || (kind != 1 && kind != 2)) return 1;
  std::string_view value;
  if (kind == 2) {
    // For a character default a negative length means the text ends at its terminator. Null text
    // counts as an empty value unless a positive length claims there is something to read.
    if (text_value == nullptr && length > 0) return 1;
    if (text_value != nullptr)
      value = length < 0 ? std::string_view(text_value)
                         : std::string_view(text_value, static_cast<std::size_t>(length));
  }
  // Stops at the variable's existing default or at the free slot at the end; the test of `*at`
  // further down tells the two apart, so replacing a default does not count it twice.
  rsk_default** at = &type->defaults;
  while (*at != nullptr && !same_name(text_of(&(*at)->var), var)) at = &(*at)->next;
  rsk_default* d = *at;
  if (d == nullptr && (d = static_cast<rsk_default*>(block(*s, sizeof(rsk_default)))) == nullptr)
    return 1;
  // Both texts are made before the default is written, so running out of memory leaves an existing
  // default as it was. Texts that get replaced stay in the state's blocks until the object is
  // cleared.
  const counted_str name_text = text(*s, var);
  const counted_str value_text = kind == 2 ? text(*s, value) : counted_str{};
  if (name_text.text == nullptr || (kind == 2 && value_text.text == nullptr)) return 1;
  d->var = name_text;
  d->kind = kind == 1 ? default_numeric : default_character;
  d->number = kind == 1 ? number : conn_.host().missing_value();
  d->text = value_text;
  if (*at == nullptr) {
    *at = d;
    ++type->default_count;
  }
  return 0;
}

// Checks what the type refers to: a parent type, if named, must exist, and each variable must be
// the very record the directory now gives for its name. A variable since replaced by another
// record of the same name fails, although the names agree.
int32_t Objects::validate_instype(const rsk_instype* type) const {
  rsk_entry* e = entry_of(type);
  if (e == nullptr) return 1;
  if (type->super.length > 0 && find(ObjectKind::instype, &type->super) == nullptr) return 1;
  for (const rsk_link* l = type->vars; l != nullptr; l = l->next) {
    const auto* var = static_cast<const rsk_var*>(l->item);
    if (conn_.directory().find(variables_, &var->name) != var) return 1;
  }
  return 0;
}

int32_t Objects::store_instype(rsk_instype* type, int32_t alias) {
  rsk_entry* e = nullptr;
  if (state_of_object(type, ObjectKind::instype, &e) == nullptr) return 1;
  // Set before staging, because the definition that gets staged is built from the record, alias
  // included.
  type->alias = alias;
  return stage(e);
}

// --- Transaction data -----------------------------------------------------------

int32_t Objects::create_tdata(rsk_entry** out, const counted_str* name, const counted_str* desc,
                              int32_t format, const counted_str* class_name,
                              const counted_str* member) {
  // A new TDATA belongs to the working layer; `from_def` moves it to its real owner afterwards.
  rsk_entry* e = take_entry(ObjectKind::tdata, text_of(name), conn_.record()->temp_env);
  if (e == nullptr) return 1;
  State& s = *state(e);
  auto* t = static_cast<rsk_tdata*>(s.object);
  t->name = text(s, trim_blanks(text_of(name)));
  t->desc = text(s, text_of(desc));
  t->classname = text(s, text_of(class_name));
  t->memname = text(s, text_of(member));
  if (t->name.text == nullptr || t->desc.text == nullptr || t->classname.text == nullptr ||
      t->memname.text == nullptr) {
    retire(e);
    return 1;
  }
  t->format = format;
  // The way back from record to entry. Clearing the record wipes it, so it is set again on each
  // creation.
  t->entry = e;
  if (out != nullptr) *out = e;
  return 0;
}

// The variable has to exist now, but the map keeps its name as text rather than a link to its
// record, unlike `add_instype_variable`. Columns are not compared, so mapping one twice gives two
// maps.
int32_t Objects::map_tdata(rsk_tdata* tdata, const counted_str* column,
                           const counted_str* variable) {
  State* s = state_of_object(tdata, ObjectKind::tdata, nullptr);
  const std::string_view col = trim_blanks(text_of(column));
  if (s == nullptr || col.empty() || conn_.directory().find(variables_, variable) == nullptr)
    return 1;
  auto* map = static_cast<rsk_tdata_map*>(block(*s, sizeof(rsk_tdata_map)));
  if (map == nullptr) return 1;
  if ((map->column = text(*s, col)).text == nullptr ||
      (map->var = text(*s, trim_blanks(text_of(variable)))).text == nullptr)
    return 1;
  rsk_tdata_map** end = &tdata->maps;
  while (*end != nullptr) end = &(*end)->next;
  *end = map;
  ++tdata->map_count;
  return 0;
}

// --- Transaction sources --------------------------------------------------------

int32_t Objects::define_tsource(rsk_entry** out, const counted_str* name, const counted_str* desc) {
  rsk_entry* e = take_entry(ObjectKind::tsource, text_of(name), conn_.record()->temp_env);
  if (e == nullptr) return 1;
  State& s = *state(e);
  auto* t = static_cast<rsk_tsource*>(s.object);
  t->name = text(s, trim_blanks(text_of(name)));
  t->desc = text(s, text_of(desc));
  if (t->name.text == nullptr || t->desc.text == nullptr) {
    retire(e);
    return 1;
  }
  if (out != nullptr) *out = e;
  return 0;
}

// Chains one TDATA to the source and stages the source. A TDATA already chained gives 0 at once,
// with nothing changed or staged.
int32_t Objects::tsource_add_tdata(rsk_tsource* tsource, const counted_str* data_set) {
  rsk_entry* e = nullptr;
  State* s = state_of_object(tsource, ObjectKind::tsource, &e);
  if (s == nullptr) return 1;
  rsk_entry* tdata = find(ObjectKind::tdata, data_set);
  if (tdata == nullptr) return 1;
  rsk_link** end = &tsource->tdata;
  for (; *end != nullptr; end = &(*end)->next)
    if ((*end)->item == tdata) return 0;
  auto* link = static_cast<rsk_link*>(block(*s, sizeof(rsk_link)));
  if (link == nullptr) return 1;
  const std::string_view name = text_of(&tdata->name);
  try {
    // The name can be listed already without a link, when the source was loaded before such a
    // TDATA existed. It is then linked but not listed again, so the stored definition does not
    // gain a duplicate.
    if (std::none_of(s->datasets.begin(), s->datasets.end(),
                     [&](const std::string& d) { return same_name(d, name); }))
      s->datasets.emplace_back(name);
  } catch (...) {
    return 1;
  }
  link->item = tdata;
  *end = link;
  ++tsource->tdata_count;
  return stage(e);
}

// --- Entries handed to and taken back from the caller ---------------------------

rsk_entry* Objects::make_entry(ObjectKind kind, std::string_view name, rsk_env* env,
                               rsk_entry* spare) {
  const std::string_view n = trim_blanks(name);
  // Unlike `take_entry`, this refuses a name in use instead of redefining it. The spare passes to
  // us in either case: when refused it joins the free list, so the caller must not go on using it.
  if (n.empty() || n.size() > longest_name || find(kind, n) != nullptr) {
    if (spare != nullptr) {
      retire_record(spare, sizeof *spare);
      free_entries_.push_back(spare);
    }
    return nullptr;
  }
  return take_entry(kind, n, env, spare);
}

// Drops the object but keeps the entry, its place in the directory and its definition. For a kind
// with a hook, `object` builds it again from that definition when next asked.
int32_t Objects::unload(rsk_entry* entry) {
  State* s = state(entry);
  if (s == nullptr) return 1;
  drop_object(entry, *s);
  return 0;
}

// Gives the entry up to the caller. It leaves the directory and our tracking, its object is
// dropped, and it does not join the free list, so its memory is not reused under the caller. An
// inherited entry is refused.
int32_t Objects::hand_over(rsk_entry* entry) {
  State* s = state(entry);
  if (s == nullptr || entry->inhtype == rsk_inh_inherited) return 1;
  const std::string name(text_of(&entry->catalog_name));
  const int32_t gone = conn_.environments().tombstone(name, entry_type(s->kind));
  // An absent stored copy is normal for an object that was never saved. Any other status is
  // logged, and the object still leaves memory.
  if (gone != 0 && gone != host_entry_absent)
    log("kernel: the stored copy of " + name + " could not be removed (status " +
        std::to_string(gone) + ")");
  conn_.directory().remove(chain(s->kind), entry);
  drop_object(entry, *s);
  // The texts the entry points at go with it, so the connection stops owning them. This has to
  // precede `forget`, which destroys the list.
  for (void* b : s->entry_blocks) conn_.disown(b);
  forget(entry);
  return 0;
}

// --- Any kind -------------------------------------------------------------------

int32_t Objects::remove(rsk_entry* entry) {
  State* s = state(entry);
  // An inherited object cannot be removed from here; one of our own, even over a parent's, can.
  // The stored copy gets a tombstone before the entry is retired, as the entry supplies its name.
  if (s == nullptr || entry->inhtype == rsk_inh_inherited) return 1;
  if (s->kind == ObjectKind::instype) conn_.variables().changed();
  const std::string name(text_of(&entry->catalog_name));
  const int32_t gone = conn_.environments().tombstone(name, entry_type(s->kind));
  if (gone != 0 && gone != host_entry_absent)
    log("kernel: the stored copy of " + name + " could not be removed (status " +
        std::to_string(gone) + ")");
  retire(entry);
  return 0;
}

// Gives the object as it is now, for staging and comparing. Kinds with a hook start from the
// definition they keep; the three kinds without one are written out from their records, using the
// item names `from_def` reads back.
std::optional<Def> Objects::definition(const rsk_entry* entry) const {
  const State* s = state(entry);
  if (s == nullptr) return std::nullopt;
  if (const KindRow* row = kind_row(s->kind); row != nullptr && row->hook != nullptr) {
    if (!s->def) return std::nullopt;
    // The live object's changes are written into a copy. The kept definition must stay as it was,
    // since `action_edited` finds edits by comparing the object with it.
    Def def = *s->def;
    if (s->object != nullptr && row->hook->refresh != nullptr) row->hook->refresh(s->object, def);
    return def;
  }
  std::vector<DefItem> items;
  switch (s->kind) {
    case ObjectKind::instype: {
      const auto* t = static_cast<const rsk_instype*>(s->object);
      items.push_back(DefItem::make_text("NAME", text_of(&t->name)));
      items.push_back(DefItem::make_text("DESC", text_of(&t->desc)));
      items.push_back(DefItem::make_text("SUPER", text_of(&t->super)));
      if (t->price != nullptr) items.push_back(DefItem::make_text("PRICE", text_of(&t->price->name)));
      std::vector<DefItem> inputs, vars, defaults;
      for (const rsk_link* l = t->inputs; l != nullptr; l = l->next)
        inputs.push_back(DefItem::make_text(
            std::nullopt, text_of(&static_cast<const appb_action_rec*>(l->item)->name)));
      for (const rsk_link* l = t->vars; l != nullptr; l = l->next)
        vars.push_back(
            DefItem::make_text(std::nullopt, text_of(&static_cast<const rsk_var*>(l->item)->name)));
      // KIND holds the stored word, 2 or 3, and VALUE is a number or a text to match. A numeric
      // default of 0.05 becomes KIND 2 and VALUE 0.05, which `from_def` turns back into a request
      // of kind 1.
      for (const rsk_default* d = t->defaults; d != nullptr; d = d->next) {
        std::vector<DefItem> one{DefItem::make_text("NAME", text_of(&d->var)),
                                 DefItem::make_number("KIND", d->kind)};
        one.push_back(d->kind == default_numeric ? DefItem::make_number("VALUE", d->number)
                                                 : DefItem::make_text("VALUE", text_of(&d->text)));
        defaults.push_back(DefItem::make_list(std::nullopt, std::move(one)));
      }
      items.push_back(DefItem::make_list("INPUTS", std::move(inputs)));
      items.push_back(DefItem::make_list("VARIABLES", std::move(vars)));
      items.push_back(DefItem::make_list("DEFAULTS", std::move(defaults)));
      items.push_back(DefItem::make_number("CASHFLOWS", t->cashflows));
      items.push_back(DefItem::make_number("QUADRATIC", t->quadratic));
      items.push_back(DefItem::make_number("ALIAS", t->alias));
      items.push_back(DefItem::make_number("MODIFIED", t->modified));
      break;
    }
    case ObjectKind::tdata: {
      const auto* t = static_cast<const rsk_tdata*>(s->object);
      items.push_back(DefItem::make_text("NAME", text_of(&t->name)));
      items.push_back(DefItem::make_text("DESC", text_of(&t->desc)));
      items.push_back(DefItem::make_number("FORMAT", t->format));
      items.push_back(DefItem::make_text("CLASSNAME", text_of(&t->classname)));
      items.push_back(DefItem::make_text("MEMNAME", text_of(&t->memname)));
      std::vector<DefItem> maps;
      for (const rsk_tdata_map* m = t->maps; m != nullptr; m = m->next)
        maps.push_back(
            DefItem::make_list(std::nullopt, {DefItem::make_text("NAME", text_of(&m->column)),
                                              DefItem::make_text("VARNAME", text_of(&m->var))}));
      items.push_back(DefItem::make_list("VARIABLES", std::move(maps)));
      break;
    }
    case ObjectKind::tsource: {
      const auto* t = static_cast<const rsk_tsource*>(s->object);
      items.push_back(DefItem::make_text("NAME", text_of(&t->name)));
      items.push_back(DefItem::make_text("DESC", text_of(&t->desc)));
      std::vector<DefItem> sets;
      // Taken from the kept names, not from the chained links, so names without a TDATA survive
      // being saved and loaded again.
      for (const std::string& d : s->datasets) sets.push_back(DefItem::make_text(std::nullopt, d));
      items.push_back(DefItem::make_list("DATASETS", std::move(sets)));
      break;
    }
    default: return std::nullopt;
  }
  // These records have no place for properties, so `define` keeps them in `def` and they are added
  // back here.
  if (s->def)
    if (const std::vector<DefItem>* props = s->def->list("PROPERTIES"))
      items.push_back(DefItem::make_list("PROPERTIES", *props));
  return Def(std::move(items));
}

// Puts the object's current definition into the working layer, under its catalog name and type.
// Whatever nonzero status comes back is reduced to 1.
int32_t Objects::stage(rsk_entry* entry) {
  const State* s = state(entry);
  const std::optional<Def> def = definition(entry);
  if (s == nullptr || !def) return 1;
  std::string desc = def->text("DESC").value_or("");
  // Only the catalog's description is cut, to 40 bytes; the definition staged with it keeps the
  // full text.
  if (desc.size() > description_width) desc.resize(description_width);
  return conn_.environments().stage(text_of(&entry->catalog_name), entry_type(s->kind), desc, *def) ==
                 0
             ? 0
             : 1;
}

// A definition that does not convert whole leaves no object behind.
int32_t Objects::from_def(ObjectKind kind, const Def& def, rsk_env* env) {
  // Builds one of the three kinds without a hook through the same create and add methods that
  // requests use, so their checks apply to stored definitions too.
  const std::vector<DefItem>& items = def.items();
  const std::string name = text_in(items, "NAME");
  const std::string desc = text_in(items, "DESC");
  // These views point into the two strings above, which therefore have to live until the create
  // calls have copied them.
  const counted_str name_cs = counted(name), desc_cs = counted(desc);
  auto number = [&](std::string_view item) { return def.number(item).value_or(0); };
  auto each = [&](std::string_view list, auto visit) {
    if (const std::vector<DefItem>* l = def.list(list))
      for (const DefItem& item : *l) visit(item);
  };
  const std::string what = std::string(entry_type(kind)) + " " + name;

  switch (kind) {
    case ObjectKind::instype: {
      const std::string super = text_in(items, "SUPER");
      const counted_str super_cs = counted(super);
      rsk_instype* t = nullptr;
      if (create_instype(&t, &name_cs, &super_cs, &desc_cs, number("CASHFLOWS") != 0,
                         number("QUADRATIC") != 0, env, static_cast<int32_t>(number("ALIAS"))) != 0)
        return 1;
      int32_t failed = 0;
      if (const DefItem* price = item_in(items, "PRICE", DefItem::text)) {
        const counted_str cs = counted(price->str);
        if (add_instype_action(t, 3, &cs) != 0) ++failed;
      }
      each("INPUTS", [&](const DefItem& item) {
        const counted_str cs = counted(item.str);
        if (item.kind != DefItem::text || add_instype_action(t, 2, &cs) != 0) ++failed;
      });
      each("VARIABLES", [&](const DefItem& item) {
        const counted_str cs = counted(item.str);
        // A variable that is not defined costs the type that one link and a log line. A price,
        // input or default that fails is counted instead and rejects the whole type.
        if (item.kind == DefItem::text && add_instype_variable(t, &cs) != 0)
          log("kernel: " + what + " names the variable " + item.str +
              ", which is not defined; left out");
      });
      each("DEFAULTS", [&](const DefItem& item) {
        const std::string var = text_in(item.items, "NAME");
        const counted_str var_cs = counted(var);
        const DefItem* word = item_in(item.items, "KIND", DefItem::number);
        const DefItem* num = item_in(item.items, "VALUE", DefItem::number);
        const DefItem* str = item_in(item.items, "VALUE", DefItem::text);
        int32_t r = 1;
        // Turns the stored words back into request kinds, 2 into 1 and 3 into 2. If KIND and the
        // sort of VALUE disagree, as with KIND 2 beside a text, `r` stays 1 and the type is
        // refused.
        if (word != nullptr && word->num == default_numeric && num != nullptr)
          r = set_instype_default(t, &var_cs, num->num, nullptr, 0, 1);
        else if (word != nullptr && word->num == default_character && str != nullptr)
          r = set_instype_default(t, &var_cs, 0, str->str.data(),
                                  static_cast<int32_t>(str->str.size()), 2);
        if (r != 0) ++failed;
      });
      if (failed != 0) {
        retire(entry_of(t));
        return 1;
      }
      // `create_instype` stamped the present time; a stored time replaces it, so loading a type
      // does not make it look newly changed.
      if (const std::optional<double> modified = def.number("MODIFIED")) t->modified = *modified;
      return 0;
    }
    case ObjectKind::tdata: {
      const std::string class_name = text_in(items, "CLASSNAME");
      const std::string member = text_in(items, "MEMNAME");
      const counted_str class_cs = counted(class_name), member_cs = counted(member);
      rsk_entry* e = nullptr;
      if (create_tdata(&e, &name_cs, &desc_cs, format_code(conn_.record(), items), &class_cs,
                       &member_cs) != 0)
        return 1;
      // `create_tdata` filed it under the working layer, so the real owner is put in here.
      e->env = env;
      auto* t = static_cast<rsk_tdata*>(e->object);
      each("VARIABLES", [&](const DefItem& item) {
        const std::string column = text_in(item.items, "NAME");
        const std::string var = text_in(item.items, "VARNAME");
        const counted_str column_cs = counted(column), var_cs = counted(var);
        if (map_tdata(t, &column_cs, &var_cs) != 0)
          log("kernel: " + what + " maps " + column + " to the variable " + var +
              ", which is not defined; left out");
      });
      return 0;
    }
    case ObjectKind::tsource: {
      rsk_entry* e = nullptr;
      if (define_tsource(&e, &name_cs, &desc_cs) != 0) return 1;
      e->env = env;
      State& s = *state(e);
      auto* t = static_cast<rsk_tsource*>(s.object);
      // Kept across the visits, so each link is appended without walking the list. Links are made
      // here rather than by `tsource_add_tdata`, which would refuse unknown names and stage the
      // source after each one.
      rsk_link** end = &t->tdata;
      int32_t failed = 0;
      each("DATASETS", [&](const DefItem& item) {
        if (item.kind != DefItem::text) return;
        // Names that are no transaction data stay in the list, unchained.
        s.datasets.push_back(item.str);
        const counted_str cs = counted(item.str);
        rsk_entry* tdata = find(ObjectKind::tdata, &cs);
        if (tdata == nullptr) return;
        auto* link = static_cast<rsk_link*>(block(s, sizeof(rsk_link)));
        if (link == nullptr) {
          ++failed;
          return;
        }
        link->item = tdata;
        *end = link;
        end = &link->next;
        ++t->tdata_count;
      });
      if (failed == 0) return 0;
      retire(e);
      return 1;
    }
    default: return 1;
  }
}

// --- Objects of every kind --------------------------------------------------------

// Texts and blocks of one object (or of its entry), and the definitions it
// keeps, all owned by its state.
class Objects::Builder final : public KindBuilder {
 public:
  // `blocks` decides how long the hook's memory lives: `s.blocks` goes with the object,
  // `s.entry_blocks` stays with the entry until it is redefined or retired.
  Builder(Objects& objects, State& s, std::vector<void*>& blocks)
      : objects_(objects), s_(s), blocks_(blocks) {}
  rskcon* connection() const override { return objects_.conn_.record(); }
  counted_str text(std::string_view value) override {
    counted_str cs = objects_.conn_.text(value);
    if (cs.text != nullptr && !keep_block(const_cast<char*>(cs.text))) return {};
    return cs;
  }
  void* block(std::size_t size) override {
    void* b = objects_.conn_.make(size);
    return b != nullptr && keep_block(b) ? b : nullptr;
  }
  // The definition is held through a pointer of its own, so the address returned stays good while
  // more are kept. It ends when the object is cleared.
  const Def* keep(Def def) override {
    try {
      s_.kept.push_back(std::make_unique<Def>(std::move(def)));
      return s_.kept.back().get();
    } catch (...) {
      return nullptr;
    }
  }

 private:
  // False means the block has already been released, so the caller must not return it.
  bool keep_block(void* b) {
    try {
      blocks_.push_back(b);
      return true;
    } catch (...) {
      objects_.conn_.release(b);
      return false;
    }
  }
  Objects& objects_;
  State& s_;
  std::vector<void*>& blocks_;
};

// Fills a blank record through the kind's hook. State, entry and map are pointed at the record
// first, so that on failure `drop_object` finds everything to undo, including blocks the hook had
// made.
void* Objects::build(rsk_entry* entry, State& s, void* record) {
  const KindRow* row = kind_row(s.kind);
  s.object = record;
  entry->object = record;
  bool built = false;
  try {
    // Assigned rather than inserted, because a rebuild in place finds the record already mapped.
    by_object_[record] = entry;
    Builder b(*this, s, s.blocks);
    built = s.def && row->hook->build(b, *s.def, record);
  } catch (...) {
  }
  if (built) return record;
  log("kernel: the object of " + std::string(text_of(&entry->name)) + " could not be built");
  // Only the object is lost. The entry and its definition stay, so a later call of `object` tries
  // again.
  drop_object(entry, s);
  return nullptr;
}

// The common way in for a definition, new or repeated. Kinds without a hook are built whole by
// `from_def`. The others keep the definition, fill the entry, and build the object now only if
// `load` asks for it or one already exists.
rsk_entry* Objects::define(ObjectKind kind, const Def& def, rsk_env* env, bool load) {
  const KindRow* row = kind_row(kind);
  const std::string name(trim_blanks(def.text("NAME").value_or("")));
  if (row == nullptr || name.empty() || name.size() > longest_name) return nullptr;
  if (kind == ObjectKind::instype) conn_.variables().changed();
  if (row->hook == nullptr) {
    if (from_def(kind, def, env) != 0) return nullptr;
    rsk_entry* e = find(kind, name);
    if (e != nullptr) e->env = env;
    // The object holds the rest; the definition keeps its properties.
    if (State* s = e != nullptr ? state(e) : nullptr) {
      if (const std::vector<DefItem>* props = def.list("PROPERTIES"))
        s->def = Def({DefItem::make_list("PROPERTIES", *props)});
      else
        s->def.reset();
      e->props.load_state = 0;
    }
    return e;
  }
  // Asked before anything changes, so a definition the kind refuses leaves the earlier one fully
  // in place.
  if (!row->hook->accepts(def)) return nullptr;
  rsk_entry* e = find(kind, name);
  State* s = e != nullptr ? state(e) : nullptr;
  if (s != nullptr && s->kind == kind) {
    // A new definition of a known name: the same entry and record.
    std::memcpy(e->name_buf, name.data(), name.size());
    e->env = env;
    e->inhtype = e->inhtype == rsk_inh_new ? rsk_inh_new : rsk_inh_overwritten;
    // The new definition's properties are read again when asked for.
    e->props.load_state = 0;
  } else if ((e = take_entry(kind, name, env)) == nullptr) {
    return nullptr;
  } else {
    s = state(e);
  }
  try {
    s->def = def;
  } catch (...) {
    // An entry with neither object nor definition is of no use and is removed again. One that had
    // a definition before stays filed.
    if (s->object == nullptr && !s->def) retire(e);
    return nullptr;
  }
  // The texts of the previous definition go before the hook writes new ones into the entry.
  release_entry_blocks(*s);
  if (row->hook->entry != nullptr) {
    Builder b(*this, *s, s->entry_blocks);
    if (!row->hook->entry(b, def, e)) log("kernel: the entry " + name + " is not complete");
  }
  // Somebody may hold a pointer to an existing object, so it is rebuilt in the same record.
  // Without one, building waits for `object` unless `load` is set. The entry is returned even if
  // the build fails.
  if (s->object != nullptr) {
    void* record = s->object;
    clear(*s);
    build(e, *s, record);
  } else if (load) {
    object(e);
  }
  return e;
}

rsk_entry* Objects::find(ObjectKind kind, std::string_view name) const {
  return static_cast<rsk_entry*>(conn_.directory().find(chain(kind), name));
}

// Gives the entry's object, building it on first use. Null means an unknown entry, a kind without
// a hook or without a record, a definition that is missing or refused, or a failed build.
void* Objects::object(rsk_entry* entry) {
  State* s = state(entry);
  if (s == nullptr) return nullptr;
  if (s->object != nullptr) return s->object;
  const KindRow* row = kind_row(s->kind);
  if (row == nullptr || row->hook == nullptr || row->record_size == 0 || !s->def ||
      !row->hook->accepts(*s->def))
    return nullptr;
  void* record = take_record(s->kind);
  return record != nullptr ? build(entry, *s, record) : nullptr;
}

// Gives the definition as the entry's own layer stores it: read from our layers for the working or
// current environment, otherwise from the ancestor that owns the entry. If nothing is found there,
// the definition in memory answers.
std::optional<Def> Objects::stored_definition(const rsk_entry* entry) {
  const State* s = state(entry);
  if (s == nullptr) return std::nullopt;
  const std::string name(text_of(&entry->catalog_name));
  const char* type = entry_type(s->kind);
  Environments& envs = conn_.environments();
  const rskcon* c = conn_.record();
  // The null test keeps an entry without an owner from matching when there is no current
  // environment.
  if (entry->env == c->temp_env || (entry->env != nullptr && entry->env == c->cur_env)) {
    if (std::optional<Def> def = envs.read(name, type)) return def;
  } else {
    for (const Environments::Ancestor& a : envs.ancestors()) {
      // The ancestor is recognised by its record. Once it has been searched the others are left
      // alone, since their entry of the same name would be a different definition.
      if (a.record != entry->env) continue;
      std::vector<Environments::LayerEntry> entries;
      if (envs.stored_entries(a, type, &entries) == 0)
        for (Environments::LayerEntry& e : entries)
          if (e.def && store::names_equal(e.name, name)) return std::move(e.def);
      break;
    }
  }
  return definition(entry);
}

// Stages an entry into the working layer, first redefining it when a definition is given. Without
// one, the object is staged as it stands.
int32_t Objects::save(rsk_entry* entry, const Def* given) {
  State* s = state(entry);
  if (s == nullptr) return 1;
  // The definition before a given one replaces it: put back when the given
  // one cannot be staged, so that an edited method still differs from its
  // definition and the next save stages it again rather than losing it.
  std::optional<Def> previous;
  if (given != nullptr) previous = s->def;
  if (given != nullptr) {
    Def def = *given;
    const std::string name(text_of(&entry->name));
    if (const std::optional<std::string> named = def.text("NAME")) {
      // Another name would define a different entry, so it is refused before anything changes; a
      // missing name is filled in from the entry.
      if (!same_name(*named, name)) return 1;
    } else {
      def.set_text("NAME", name);
    }
    // The object is not asked for here, though one already built is rebuilt in place. Getting a
    // different entry back, or null, means the definition did not take.
    if (define(s->kind, def, conn_.record()->temp_env, false) != entry) return 1;
  }
  if (stage(entry) != 0) {
    if (given != nullptr)
      if (State* now = state(entry)) now->def = std::move(previous);
    return 1;
  }
  // An inherited object saved as it is becomes the working layer's, over
  // its parent's: the next save writes it into the environment, and the
  // parent's catalog is never written.
  if (entry->inhtype == rsk_inh_inherited) {
    rsk_env* t = conn_.record()->temp_env;
    // Reached only when no definition was given; otherwise `define` has already turned inherited
    // into overwritten.
    entry->env = t;
    entry->inhtype = rsk_inh_overwritten;
    if (s->kind == ObjectKind::instype) {
      auto* type = static_cast<rsk_instype*>(s->object);
      type->env = t;
      type->inhtype = rsk_inh_overwritten;
    }
  }
  return 0;
}

// An action counts as edited when its built object no longer matches its kept definition. One
// whose object has not been built cannot have been edited.
bool Objects::action_edited(const State& s) const {
  return s.kind == ObjectKind::action && s.object != nullptr && s.def &&
         !action_object_matches(*s.def, *static_cast<const rsk_method*>(s.object));
}

bool Objects::actions_edited() const {
  for (const rsk_entry* e : actions_)
    if (const State* s = state(e); s != nullptr && action_edited(*s)) return true;
  return false;
}

// Writes methods that were changed through their records into the working layer. The edited ones
// are collected before the first save, so redefining them does not happen during the walk over
// `actions_`.
int32_t Objects::sync_actions() {
  std::vector<rsk_entry*> edited;
  for (rsk_entry* e : actions_)
    if (const State* s = state(e); s != nullptr && action_edited(*s)) edited.push_back(e);
  // In the objects' order, as a walk of all of them would find them.
  std::sort(edited.begin(), edited.end(),
            [this](const rsk_entry* a, const rsk_entry* b) { return state(a)->at < state(b)->at; });
  int32_t failed = 0;
  for (rsk_entry* e : edited) {
    // The object's kind, description and lines as a definition; the save
    // rebuilds the object, its lines and the entry's source from it.
    const std::optional<Def> def = definition(e);
    // A failure does not stop the rest: each edited method gets its try, and the result is 1 if
    // one or more failed.
    if (!def || save(e, &*def) != 0) {
      log("kernel: the edited method " + std::string(text_of(&e->name)) +
          " could not be written into the working layer");
      failed = 1;
    }
  }
  return failed;
}

// Brings the objects in line with the stores, and serves for a first load as well as a reload. All
// reads come first, then variables, then each kind from the farthest parent to our own layer, and
// finally entries the stores no longer hold are retired.
int32_t Objects::load(rsk_env* env) {
  Environments& envs = conn_.environments();
  const std::vector<Environments::Ancestor>& ancestors = envs.ancestors();
  std::unordered_set<const rsk_entry*> loaded;
  loaded.reserve(states_.size());
  // Defines one stored object with its owner and inheritance type.
  const auto load_one = [&](ObjectKind kind, const std::string& name, const std::optional<Def>& def,
                            rsk_env* owner, int32_t inhtype) {
    rsk_entry* e = nullptr;
    if (def && kind == ObjectKind::report) {
      // A report entry a user wrote may name itself by its catalog entry
      // alone; the entry keeps that catalog entry name, which its location
      // reads.
      Def named = *def;
      if (trim_blanks(named.text("NAME").value_or("")).empty()) named.set_text("NAME", name);
      e = define(kind, named, owner, false);
      // `define` made the catalog name from the definition's NAME. Where the two differ, the name
      // under which the report was stored is put back, provided it fits the buffer.
      if (e != nullptr && !name.empty() && name.size() <= sizeof e->catalog_name_buf) {
        std::memcpy(e->catalog_name_buf, name.data(), name.size());
        e->catalog_name = {static_cast<uint16_t>(sizeof e->catalog_name_buf),
                           static_cast<uint16_t>(name.size()), e->catalog_name_buf};
      }
    } else if (def) {
      e = define(kind, *def, owner, false);
    }
    // An entry that fails is not added to `loaded`. If it was in memory from before and no other
    // layer supplies it, the last step retires it.
    if (e == nullptr) {
      log(std::string("kernel: the stored ") + entry_type(kind) + " entry " + name +
          " could not be loaded; left out");
      return false;
    }
    // `define` works out the inheritance from what was in memory, which is wrong for a reload, so
    // the layer's own answer replaces it. An instrument type repeats both values in its record,
    // and the two must agree.
    e->env = owner;
    e->inhtype = inhtype;
    if (kind == ObjectKind::instype) {
      auto* t = static_cast<rsk_instype*>(e->object);
      t->env = owner;
      t->inhtype = inhtype;
    }
    loaded.insert(e);
    return true;
  };
  // Transaction data before the sources that chain it, then every other kind
  // (entries only: their objects are built when first asked for).
  std::vector<ObjectKind> kinds{ObjectKind::tdata, ObjectKind::tsource, ObjectKind::instype};
  for (const KindRow& row : kind_rows())
    if (row.hook != nullptr) kinds.push_back(row.kind);
  std::vector<std::string_view> types;
  for (const ObjectKind kind : kinds) types.emplace_back(entry_type(kind));
  // The variables, which the objects name, come last in each read.
  const std::size_t variables = types.size();
  types.emplace_back("VARIABLE");
  // Each catalog is read once, every kind's entries at a time.
  std::vector<Environments::LayerEntries> stored(ancestors.size());
  // A failed read here or just below returns before anything is defined or retired, so the objects
  // in memory stay as they were.
  for (std::size_t a = 0; a < ancestors.size(); ++a)
    if (envs.stored_entries(ancestors[a], types, &stored[a]) != 0) return 1;
  Environments::LayerEntries own;
  if (envs.own_entries(types, &own) != 0) return 1;
  // The variables first: a stored type or TDATA keeps the variables it names.
  std::vector<const std::vector<Environments::LayerEntry>*> stored_variables;
  for (const Environments::LayerEntries& entries : stored)
    stored_variables.push_back(&entries[variables]);
  conn_.variables().load(ancestors, stored_variables, own[variables], env);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::set<std::string> inherited;  // names a parent defines
    // Farthest first: a nearer definition replaces a farther one in place.
    for (std::size_t a = ancestors.size(); a-- > 0;)
      for (const Environments::LayerEntry& e : stored[a][k])
        if (load_one(kinds[k], e.name, e.def, ancestors[a].record, rsk_inh_inherited))
          inherited.insert(e.name);
    // Staged entries belong to the working layer, the others to `env`. A name that a parent also
    // supplied is marked overwritten. If the parent's copy failed to load, the name is not in the
    // set and ours counts as new.
    for (const Environments::LayerEntry& e : own[k])
      load_one(kinds[k], e.name, e.def, e.staged ? conn_.record()->temp_env : env,
               inherited.contains(e.name) ? rsk_inh_overwritten : rsk_inh_new);
  }
  // What the stores no longer hold goes; what they hold kept its records.
  std::vector<rsk_entry*> gone;
  // Collected first, because `retire` erases from `states_` and would upset a walk over it.
  for (const auto& [entry, s] : states_)
    if (!loaded.contains(entry)) gone.push_back(const_cast<rsk_entry*>(entry));
  for (rsk_entry* e : gone) retire(e);
  return 0;
}

// Drops all tracking of an entry without touching the entry itself. With A, B, C in `order_`,
// forgetting A moves C to position 0, sets its `at` to 0 and leaves C, B. The cost stays constant,
// but the order is no longer that of creation.
void Objects::forget(const rsk_entry* entry) {
  const auto it = states_.find(entry);
  if (it == states_.end()) return;
  // The last entry takes the place of the one going.
  const std::size_t at = it->second.at;
  if (at < order_.size() && order_[at] == entry) {
    rsk_entry* last = order_.back();
    order_[at] = last;
    if (last != entry) states_.at(last).at = at;
    order_.pop_back();
  }
  actions_.erase(const_cast<rsk_entry*>(entry));
  states_.erase(it);
}

// Hands everything one environment owns to another. The copy of the owner in an instrument type's
// record has to follow its entry.
void Objects::reown(const rsk_env* from, rsk_env* to) {
  // Over the entries in a plain array: a save of few changes among many
  // objects reads one field of each, not the states.
  for (rsk_entry* entry : order_) {
    if (entry->env != from) continue;
    entry->env = to;
    if (const State* s = state(entry); s != nullptr && s->kind == ObjectKind::instype)
      static_cast<rsk_instype*>(s->object)->env = to;
  }
}

// Retires every entry, from a copy of the list since `retire` changes `states_`. Their memory
// waits on the free lists for reuse or for `release_all`.
void Objects::reset() {
  std::vector<rsk_entry*> entries;
  entries.reserve(states_.size());
  for (const auto& [entry, s] : states_) entries.push_back(const_cast<rsk_entry*>(entry));
  for (rsk_entry* e : entries) retire(e);
}

// --- Variables --------------------------------------------------------------------

rsk_var* Objects::define_variable(std::string_view name, int32_t kind) {
  // Makes a variable and files it in the directory. The name limit is the one for the variables'
  // chain, not the 32 of other objects, and no search is made here for an existing variable of
  // that name.
  name = trim_blanks(name);
  if (name.empty() || name.size() > Directory::longest_name(variables_)) return nullptr;
  conn_.variables().changed();
  auto* var = conn_.make<rsk_var>();
  if (var == nullptr) return nullptr;
  var->name = conn_.text(name);
  var->kind = kind;
  var->objtype = 12;
  var->inhtype = rsk_inh_new;
  // Filed last, so lookups do not meet a variable without a name. The record has no state here and
  // was not handed out, so on failure it is released at once instead of being kept as a spare.
  if (var->name.text == nullptr || conn_.directory().append(variables_, var, 12) == nullptr) {
    conn_.release(const_cast<char*>(var->name.text));
    conn_.release(var);
    return nullptr;
  }
  return var;
}

}  // namespace qel::kernel
