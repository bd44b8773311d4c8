// Portfolio data sources (slots 26 to 39): counterparty and mitigation data
// sources as one family template over the parts' data-source tables, and the
// transaction data counted and listed from the connection's directory.
#include "src/riskapib/datasources.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "src/riskapib/catalogue.h"
#include "src/runtime/host_services.h"

namespace qel::appb {

namespace {

// Shared by both families, so it sits outside their traits. It ends a set operation when an entry
// of the variables array is null or empty.
constexpr uint32_t code_bad_variable_entry = 0x823fc017u;
// Only a warning: the variable is defined, but its definition has mappable 0, so set skips the
// entry and goes on.
constexpr uint32_t code_not_mappable = 0x823fc019u;

// The traits DataFamily is instantiated with for counterparty data: operation names, status codes,
// the part's tables and flags, and the engine calls. Except for sources, the accessors dereference
// cpty_part unchecked, so a caller must have established that the part exists, as set does through
// present.
struct CounterpartyData {
  static constexpr const char* count_name = "getCptyDataCount";
  static constexpr const char* names_name = "getCptyDataNames";
  static constexpr const char* get_name = "getCptyDataAttributes";
  static constexpr const char* delete_name = "deleteCptyData";
  static constexpr const char* set_name = "setCptyDataAttributes";
  static constexpr int32_t kind = appb_data_counterparty;
  static constexpr uint32_t not_found = 0x823fc008u;
  static constexpr uint32_t undefined_variable = 0x823fc007u;
  static constexpr uint32_t not_created = 0x823fc00cu;
  static constexpr uint32_t refused = 0x823fc00au;
  // Makes get also fill dataset2 and memname2 from the source's second location.
  static constexpr bool second_location = true;

  static bool exists(const rskcon* c) { return c->cpty_part != nullptr; }
  // Stricter than exists: the part must also be of the present kind. Only set asks for this;
  // counting, listing, reading and deleting need no more than the table.
  static bool present(const rskcon* c) { return exists(c) && c->cpty_kind == rsk_part_present; }
  static htab* sources(const rskcon* c) { return exists(c) ? c->cpty_part->datasrcs : nullptr; }
  // A reference to the part's own pointer, so that set can store a table it creates on first use.
  // It must not be called without a part.
  static htab*& sources_slot(rskcon* c) { return c->cpty_part->datasrcs; }
  static htab* types(const rskcon* c) { return c->cpty_part->types; }
  static htab* vardefs(const rskcon* c) { return c->cpty_part->vardefs; }
  static htab* defaults(const rskcon* c) { return c->cpty_part->defaults; }
  static htab* tsources(const rskcon* c) { return c->cpty_part->tsources; }
  static int32_t creation_value(const rskcon* c) { return c->cpty_part->creation_value; }
  // Called only once a delete or a set has succeeded, so a failed operation does not raise these
  // flags. The environment flag is raised together with the part's own.
  static void mark_changed(rskcon* c) {
    c->cpty_changed = 1;
    c->env_changed = 1;
  }
  static void* create(rskcon* c, const char* name, const counted_str* desc,
                      const counted_str* location, appb_type_props* props, rsk_env* env) {
    return appa_cptydata_create(c, c->allocator, c->table_pool, name, desc, location,
                                creation_value(c), props, env, 0);
  }
  // Builds a mapping entry from a definition, taking over its name, its three words and its
  // pointer. The column is not set here; set fills it in before the entry goes into the source's
  // table.
  static void* mapping(rskcon* c, rsk_part_var* def) {
    return appa_cptydata_var_create(c, c->allocator, def, def->name.text, def->name.length,
                                    def->word1, def->word2, def->word3, def->ptr);
  }
  static int32_t release(rskcon* c, void* source) {
    return appa_cptydata_free(c->allocator, source);
  }
  static int32_t remove(rskcon* c, const char* text, const counted_str* name) {
    return appa_cptydata_remove(c, text, name);
  }
  static int32_t destroy(rskcon* c, const char* text, const counted_str* name) {
    return appa_cptydata_delete(c, text, name);
  }
  // The engine's own names of two counterparty variables.
  static std::string_view engine_name(std::string_view name) {
    // Compares without regard to case by clearing bit 0x20 of the given character: 'c' (0x63)
    // becomes 'C' (0x43). This works because the words compared against are upper-case letters
    // only; a word with a digit would not match itself. The size test comes first and keeps the
    // index inside both texts.
    auto same = [&](std::string_view word) {
      if (name.size() != word.size()) return false;
      for (std::size_t i = 0; i < name.size(); ++i)
        if ((name[i] & ~0x20) != word[i]) return false;
      return true;
    };
    // The answer is either a literal or the argument itself, so it is valid only as long as the
    // text passed in. set copies it into a string at once.
    if (same("COUNTERPARTYID")) return "CPTYID";
    if (same("COUNTERPARTYTYPE")) return "CPTYTYPE";
    return name;
  }
};

// The same set of members as CounterpartyData, as DataFamily needs, over the mitigation part. It
// differs in having no second location and no renamed variables; its unchecked accessors need an
// existing part in the same way.
struct MitigationData {
  static constexpr const char* count_name = "getMitigationDataCount";
  static constexpr const char* names_name = "getMitigationDataNames";
  static constexpr const char* get_name = "getMitigationDataAttributes";
  static constexpr const char* delete_name = "deleteMitigationData";
  static constexpr const char* set_name = "setMitigationDataAttributes";
  static constexpr int32_t kind = appb_data_mitigation;
  static constexpr uint32_t not_found = 0x823fc012u;
  static constexpr uint32_t undefined_variable = 0x823fc011u;
  static constexpr uint32_t not_created = 0x823fc016u;
  static constexpr uint32_t refused = 0x823fc014u;
  static constexpr bool second_location = false;

  static bool exists(const rskcon* c) { return c->mitig_part != nullptr; }
  static bool present(const rskcon* c) { return exists(c) && c->mitig_kind == rsk_part_present; }
  static htab* sources(const rskcon* c) { return exists(c) ? c->mitig_part->datasrcs : nullptr; }
  static htab*& sources_slot(rskcon* c) { return c->mitig_part->datasrcs; }
  static htab* types(const rskcon* c) { return c->mitig_part->types; }
  static htab* vardefs(const rskcon* c) { return c->mitig_part->vardefs; }
  static htab* defaults(const rskcon* c) { return c->mitig_part->defaults; }
  static htab* tsources(const rskcon* c) { return c->mitig_part->tsources; }
  static int32_t creation_value(const rskcon* c) { return c->mitig_part->creation_value; }
  static void mark_changed(rskcon* c) {
    c->mitig_changed = 1;
    c->env_changed = 1;
  }
  static void* create(rskcon* c, const char* name, const counted_str* desc,
                      const counted_str* location, appb_type_props* props, rsk_env* env) {
    return appa_mitdata_create(c, c->allocator, c->table_pool, name, desc, location,
                               creation_value(c), props, env, 0);
  }
  static void* mapping(rskcon* c, rsk_part_var* def) {
    return appa_mitdata_var_create(c, c->allocator, def, def->name.text, def->name.length,
                                   def->word1, def->word2, def->word3, def->ptr);
  }
  static int32_t release(rskcon* c, void* source) {
    return appa_mitdata_free(c->allocator, source);
  }
  static int32_t remove(rskcon* c, const char* text, const counted_str* name) {
    return appa_mitdata_remove(c, text, name);
  }
  static int32_t destroy(rskcon* c, const char* text, const counted_str* name) {
    return appa_mitdata_delete(c, text, name);
  }
  static std::string_view engine_name(std::string_view name) { return name; }
};

// The nodes of a table that hold `value`, in walk order; false when the table
// cannot be walked. Only a node's value (or its key, for an equal one) may be
// changed through them: the chains stay as they are.
bool nodes_holding(htab* table, const void* value, std::vector<htab_node*>* out) {
  // An empty table is a success that adds nothing, so callers that need a match must look at the
  // size of the list. Matching is by address, not by name, and nodes are appended, so one list can
  // collect from several tables.
  if (htab_count(table) == 0) return true;
  htab_iter* it = htab_iter_new(table);
  if (it == nullptr) return false;
  bool kept = true;
  try {
    for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it))
      if (v == value) out->push_back(it->node);
  } catch (const std::bad_alloc&) {
    // push_back may run out of memory. It is caught here so that the iterator is still freed below
    // and the caller sees an ordinary false rather than an exception.
    kept = false;
  }
  htab_iter_free(it);
  return kept;
}

// The nodes of the transaction sources' data-set tables that list a data
// source; false when a table cannot be walked.
bool memberships(htab* tsources, const void* source, std::vector<htab_node*>* out) {
  // table_walk answers true even when the visitor stops it early, so a failure in an inner table
  // has to be kept separately. The assignment in the visitor both records the result and stops the
  // outer walk on false; the two are combined only after the walk is over.
  bool walked = true;
  return table_walk(tsources,
                    [&](void* sets) {
                      return walked = nodes_holding(static_cast<htab*>(sets), source, out);
                    }) &&
         walked;
}

// Library and member of a location, as views; nothing for an empty one.
bool location_fields(Op& op, const rsk_location& loc, counted_str** dataset,
                     counted_str** memname) {
  // The library name is a fixed-size field padded with blanks or NULs, so its length is found from
  // the end: WORK followed by padding gives 4, a field of padding alone gives 0.
  int64_t lib_length = sizeof loc.libref;
  while (lib_length > 0 && (loc.libref[lib_length - 1] == ' ' || loc.libref[lib_length - 1] == 0))
    --lib_length;
  // Nothing is filled only if both parts are empty. With just one of them present both views are
  // made, the other having length 0, so a null result below can only mean that memory ran out.
  if (lib_length == 0 && loc.member.length == 0) return true;
  *dataset = view(op, loc.libref, lib_length);
  *memname = view(op, loc.member.text, loc.member.length);
  return *dataset != nullptr && *memname != nullptr;
}

// The five operations, written once over the traits F. Each starts with begin and answers null if
// no call context can be made; otherwise it ends in a status of that context. Texts are terminated
// and views made in the call pool, while anything the engine is to keep is copied with its
// allocator.
template <class F>
struct DataFamily {
  static appb_status* count(appb_control* control, int32_t* n) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    return count_shape(op, F::count_name, n, htab_count(F::sources(op.conn)));
  }

  static appb_status* names(appb_control* control, int32_t start, int32_t end, counted_str*** out,
                            int32_t* n) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    htab* table = F::sources(op.conn);
    // The table's values are handed out as names, which relies on a data source beginning with its
    // name. The pointers lead into the engine's objects and are not copies, so deleting or
    // replacing a source invalidates them. With ten sources, start 2 and end 5, entries 2, 3 and 4
    // are stored and the walk stops after the fifth visit.
    return names_shape(op, F::names_name, start, end, out, n, htab_count(table), [&](auto visit) {
      return table_walk(table,
                        [&](void* source) { return visit(static_cast<counted_str*>(source)); });
    });
  }

  static appb_status* get(appb_control* control, const counted_str* name, appb_data_source** out) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    if (!valid_name(name) || out == nullptr) return invalid(op, F::get_name);
    *out = nullptr;
    // cstr_terminate may redirect the pointer it is given, so it works on a local one and the
    // caller's pointer stays as it was. The lookup needs a NUL-terminated key.
    const counted_str* key = name;
    if (cstr_terminate(op.call, &key) == 0) return out_of_memory(op);
    htab* table = F::sources(op.conn);
    auto* d =
        table != nullptr ? static_cast<rsk_part_datasrc*>(htab_find(table, key->text)) : nullptr;
    if (d == nullptr) return fail(op, F::not_found, key->text);

    // The record is the result block of the call context, not separate memory. It is cleared first
    // because many fields are filled only conditionally, and null or 0 is how they say there is
    // nothing. It is handed out before it is complete, so its content counts only with a success
    // status.
    auto* r = reinterpret_cast<appb_data_source*>(op.call->result);
    std::memset(r, 0, sizeof *r);
    *out = r;
    // Name, class name and location are addresses inside the data source, whereas the description
    // is a view in the call pool. The former must not be used after the source has been deleted or
    // replaced.
    r->name = &d->name;
    r->kind = F::kind;
    // An absent or empty description leaves the field null and is no error; only a view that was
    // asked for and not obtained means out of memory.
    if (d->desc.text != nullptr && d->desc.length > 0 &&
        (r->desc = view(op, d->desc.text, d->desc.length)) == nullptr)
      return out_of_memory(op);
    if (d->classname != nullptr) r->classname = &d->classname->name;
    r->location = &d->location;
    r->inhtype = d->inhtype;
    r->modified = d->modified;
    // The temporary environment's own fields, unless nothing is open.
    const rsk_env* env = d->env;
    if (env == op.conn->temp_env && op.conn->cur_env == nullptr) env = nullptr;
    if (!environment_fields(op, env, &r->envname, &r->envpath, &r->envdesc, &r->envlib))
      return out_of_memory(op);
    const int32_t n = htab_count(d->vars);
    if (n > 0) {
      // One block holds both arrays, names in the first half and columns in the second. For n = 3
      // the names are at 0 to 2 and the columns at 3 to 5, so equal offsets from variables and
      // columns belong to the same variable.
      auto** both =
          reinterpret_cast<counted_str**>(call_ptrs(op.call, 2u * static_cast<uint32_t>(n)));
      if (both == nullptr) return out_of_memory(op);
      int32_t i = 0;
      // Mapping entries and definitions share their head: a definition's
      // column is its own name.
      const bool walked = table_walk(d->vars, [&](void* entry) {
        auto* e = static_cast<rsk_part_var*>(entry);
        both[i] = &e->name;
        both[n + i] = &e->column;
        // Stops after n entries, which keeps the writes inside the two halves whatever the walk
        // would still deliver.
        return ++i < n;
      });
      if (!walked) return out_of_memory(op);
      r->variables_count = i;
      r->variables = both;
      r->columns = both + n;
    }
    if (!location_fields(op, d->loc, &r->dataset, &r->memname)) return out_of_memory(op);
    if (F::second_location && !location_fields(op, d->loc2, &r->dataset2, &r->memname2))
      return out_of_memory(op);
    return done(op);
  }

  static appb_status* remove(appb_control* control, const counted_str* name) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    if (!valid_name(name)) return invalid(op, F::delete_name);
    const counted_str* key = name;
    if (cstr_terminate(op.call, &key) == 0) return out_of_memory(op);
    htab* table = F::sources(op.conn);
    if (table == nullptr || htab_find(table, key->text) == nullptr)
      return fail(op, F::not_found, key->text);
    // The order matters: destroy is called only after remove has answered 0. A nonzero answer from
    // either ends the operation with the family's refused code.
    if (F::remove(op.conn, key->text, key) != 0 || F::destroy(op.conn, key->text, key) != 0)
      return fail(op, F::refused, key->text);
    F::mark_changed(op.conn);
    return done(op);
  }

  static appb_status* set(appb_control* control, appb_data_source* record) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    rskcon* c = op.conn;
    // The tests run left to right and depend on it: present guards the dereference in vardefs, and
    // the null test of the record guards its fields. A name and a location are mandatory; a
    // variables array is required only when the count is above 0.
    if (!F::present(c) || F::vardefs(c) == nullptr || record == nullptr ||
        !valid_name(record->name) || !valid_name(record->location) || record->variables_count < 0 ||
        (record->variables_count > 0 && record->variables == nullptr))
      return invalid(op, F::set_name);
    // An empty class name, or one without text, means none. This and the reset below write to the
    // caller's own record, so it may come back changed.
    if (record->classname != nullptr && record->classname->length == 0) record->classname = nullptr;
    if (record->classname != nullptr && record->classname->text == nullptr)
      record->classname = nullptr;
    if (record->variables_count == 0) {
      record->variables = nullptr;
      record->columns = nullptr;
    }

    const counted_str* classname = record->classname;
    if (classname != nullptr) {
      if (cstr_terminate(op.call, &classname) == 0) return out_of_memory(op);
      // An unknown type is not fatal: a warning is raised and the class name is still stored in
      // the data source further down.
      if (F::types(c) == nullptr || htab_find(F::types(c), classname->text) == nullptr)
        raise(op, level_warning, F::not_found, classname->text);
    }
    // The table is created on first use and stored straight in the part. It stays there, possibly
    // empty, if a later step fails.
    if (F::sources(c) == nullptr &&
        (F::sources_slot(c) = htab_new_str_nocase(c->table_pool, 100, 0)) == nullptr)
      return out_of_memory(op);
    htab* table = F::sources(c);

    const counted_str* name = record->name;
    if (cstr_terminate(op.call, &name) == 0) return out_of_memory(op);
    // Engine memory, because the kernel takes this copy over when create succeeds. Until then each
    // failing exit has to free it; afterwards it goes with the data source.
    char* engine_name = engine_copy(c, name->text, name->length);
    if (engine_name == nullptr) return out_of_memory(op);

    rsk_env* env = nullptr;
    // Both library and name are needed to look up an environment. If either is missing, or the
    // lookup finds nothing, the current environment is used without any journal entry.
    if (valid_name(record->envlib) && valid_name(record->envname)) {
      const counted_str* lib = record->envlib;
      const counted_str* env_name = record->envname;
      if (cstr_terminate(op.call, &lib) == 0 || cstr_terminate(op.call, &env_name) == 0) {
        engine_free(c, engine_name);
        return out_of_memory(op);
      }
      env = appc_env_find(c, lib->text, env_name->text, env_name->length);
    }
    if (env == nullptr) env = c->cur_env;
    appb_type_props props{};
    props.marker = appb_type_props_marker;
    // A time of 0 or NaN counts as not given and is replaced by the current time. NaN needs its
    // own test because it compares unequal to 0.
    props.modified = record->modified == 0 || std::isnan(record->modified) ? host_kernel_datetime()
                                                                           : record->modified;

    auto* d = static_cast<rsk_part_datasrc*>(
        F::create(c, engine_name, record->desc, record->location, &props, env));
    if (d == nullptr) {
      engine_free(c, engine_name);  // the kernel did not take it
      return fail(op, F::not_created, name->text);
    }
    // From here on a failure frees the data source with all it holds.
    auto give_up = [&](appb_status* status) {
      // The status is built before this runs, since it is the argument. Messages therefore use
      // name->text from the call, which outlives the data source, rather than the engine's copy,
      // which does not.
      F::release(c, d);
      return status;
    };

    if (classname != nullptr) {
      host_allocator* a = c->allocator;
      auto* block = static_cast<appb_classname*>(a->alloc(a, sizeof(appb_classname), 0x2000));
      if (block == nullptr) return give_up(out_of_memory(op));
      // Attached before it is filled, so that give_up also covers the block if setting the name
      // fails.
      d->classname = block;
      if (appa_classname_set(c, block, classname->text, classname->length) != 0)
        return give_up(fail(op, F::not_created, name->text));
    }
    // Tells whether the caller listed any variables, not whether any were accepted: three entries
    // that are all skipped below still give 1, and defaults added later do not change it.
    d->has_vars = record->variables_count >= 1 ? 1 : 0;

    for (int32_t i = 0; i < record->variables_count; ++i) {
      const counted_str* var = record->variables[i];
      // An unusable entry ends the whole operation, unlike an undefined or unmappable variable,
      // which costs only a warning and that one entry.
      if (!valid_name(var)) return give_up(fail(op, code_bad_variable_entry, name->text));
      const counted_str* column = record->columns != nullptr ? record->columns[i] : nullptr;
      if (column != nullptr && column->length == 0) column = nullptr;
      if (cstr_terminate(op.call, &var) == 0 ||
          (column != nullptr && cstr_terminate(op.call, &column) == 0))
        return give_up(out_of_memory(op));
      // Two spellings are kept: the engine's for the lookup and the caller's for a default column.
      // CounterpartyId given without a column is looked up as CPTYID and mapped to the column
      // CounterpartyId.
      const std::string given(var->text, var->length);
      const std::string key(F::engine_name(given));
      auto* def = static_cast<rsk_part_var*>(htab_find(F::vardefs(c), key.c_str()));
      if (def == nullptr) {
        raise(op, level_warning, F::undefined_variable, key.c_str());
        continue;
      }
      if (def->mappable == 0) {
        raise(op, level_warning, code_not_mappable, key.c_str());
        continue;
      }
      // The column: the one given, else the variable as the caller named it.
      const std::string_view col =
          column != nullptr ? std::string_view(column->text, column->length) : given;
      char* col_copy = engine_copy(c, col.data(), col.size());
      if (col_copy == nullptr) return give_up(out_of_memory(op));
      // The first mapping of a variable wins and later ones are dropped without a warning.
      // COUNTERPARTYID followed by CPTYID is such a case, as both lead to the same definition. The
      // column copy is not yet owned by an entry, so it is freed here.
      if (htab_find(d->vars, def->name.text) != nullptr) {
        engine_free(c, col_copy);
        continue;
      }
      auto* entry = static_cast<rsk_part_var*>(F::mapping(c, def));
      if (entry == nullptr) {
        engine_free(c, col_copy);
        return give_up(out_of_memory(op));
      }
      entry->column.text = col_copy;
      entry->column.length = static_cast<uint16_t>(col.size());
      if (htab_insert(d->vars, def->name.text, entry) != 0) return give_up(out_of_memory(op));
      ++d->var_count;
    }

    bool held = true;
    // Adds the defaults the caller did not map, which is why it follows the loop above: explicit
    // mappings take precedence. The definition itself is inserted, not a new mapping entry, so the
    // table can hold both kinds. A failed insert stops the walk, which still answers true, hence
    // the separate flag.
    const bool walked = table_walk(F::defaults(c), [&](void* entry) {
      auto* def = static_cast<rsk_part_var*>(entry);
      if (def->mappable != 1 || htab_find(d->vars, def->name.text) != nullptr) return true;
      if (htab_insert(d->vars, def->name.text, def) != 0) return held = false;
      ++d->var_count;
      return true;
    });
    if (!walked || !held) return give_up(out_of_memory(op));

    // A data source of that name is replaced in place: the new one takes its
    // node in the part's table and in the data-set tables of the transaction
    // sources that list it (same keys), and only then is the old one freed.
    // Every node is found before any changes, so a walk that cannot be made
    // leaves the old one as it was.
    if (void* old = htab_find(table, engine_name); old == nullptr) {
      if (htab_insert(table, d->name.text, d) != 0) return give_up(out_of_memory(op));
    } else {
      std::vector<htab_node*> filed, listed;
      // Exactly one node must hold the old source, which also makes front() valid below. The test
      // comes before the search of the transaction sources, and up to here neither table has been
      // altered.
      if (!nodes_holding(table, old, &filed) || filed.size() != 1 ||
          !memberships(F::tsources(c), old, &listed))
        return give_up(out_of_memory(op));
      // Over an inherited data source the new one overwrites it.
      if (static_cast<rsk_part_datasrc*>(old)->inhtype != rsk_inh_new)
        d->inhtype = rsk_inh_overwritten;
      // No step from here on can end in an error, so the replacement is never left half done. The
      // key has to move to the new source's text because the node would otherwise point into
      // memory released below.
      filed.front()->key = d->name.text;  // the old name goes with the old one
      filed.front()->value = d;
      for (htab_node* node : listed) node->value = d;
      F::release(c, old);
    }
    F::mark_changed(c);
    return done(op);
  }
};

using CounterpartyFamily = DataFamily<CounterpartyData>;
using MitigationFamily = DataFamily<MitigationData>;

// The transaction-data chain of the directory.
const rsk_chain* tdata_chain(const rskcon* c) {
  // A connection without a directory answers null, which the chain operations take as no objects.
  return c->objects != nullptr ? &c->objects->tdata.chain : nullptr;
}

}  // namespace

void init_data_attributes(appb_data_source* record) {
  // A zeroed record has no variables, no class name and a modified time that set replaces with the
  // current one. The caller must still fill in name and location, or set refuses the record.
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}

appb_status* cpty_data_count(appb_control* control, int32_t* count) {
  return CounterpartyFamily::count(control, count);
}
appb_status* cpty_data_names(appb_control* control, int32_t start, int32_t end,
                             counted_str*** names, int32_t* count) {
  return CounterpartyFamily::names(control, start, end, names, count);
}
appb_status* cpty_data_attributes(appb_control* control, const counted_str* name,
                                  appb_data_source** out) {
  return CounterpartyFamily::get(control, name, out);
}
appb_status* delete_cpty_data(appb_control* control, const counted_str* name) {
  return CounterpartyFamily::remove(control, name);
}
// The record is not read-only: an empty class name, and the arrays when the count is 0, are reset
// to null in it.
appb_status* set_cpty_data_attributes(appb_control* control, appb_data_source* record) {
  return CounterpartyFamily::set(control, record);
}

appb_status* mitigation_data_count(appb_control* control, int32_t* count) {
  return MitigationFamily::count(control, count);
}
appb_status* mitigation_data_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count) {
  return MitigationFamily::names(control, start, end, names, count);
}
appb_status* mitigation_data_attributes(appb_control* control, const counted_str* name,
                                        appb_data_source** out) {
  return MitigationFamily::get(control, name, out);
}
appb_status* delete_mitigation_data(appb_control* control, const counted_str* name) {
  return MitigationFamily::remove(control, name);
}
appb_status* set_mitigation_data_attributes(appb_control* control, appb_data_source* record) {
  return MitigationFamily::set(control, record);
}

// Transaction data has no part table here, so it is counted over the directory's chain instead of
// through DataFamily. The text names the operation in an invalid-argument entry.
appb_status* instrument_data_count(appb_control* control, int32_t* count) {
  return chain_count(control, "getInstrumentDataSourceCount", count, tdata_chain);
}

appb_status* instrument_data_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count) {
  return chain_names(control, "getInstrumentDataNames", start, end, names, count, tdata_chain);
}

}  // namespace qel::appb
