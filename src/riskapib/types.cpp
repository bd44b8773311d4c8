// Counterparty and mitigation types (slots 12 to 23): one family template,
// the two families differing in their part, records, kernel slots, codes and
// names.
#include "src/riskapib/types.h"

#include <cmath>
#include <cstring>

#include "src/riskapib/catalogue.h"
#include "src/runtime/host_services.h"

namespace qel::appb {

namespace {

// Supplies what Family needs for counterparty types: names for messages, status codes, access to
// the part's tables and the kernel calls. It has static members only and is never instantiated.
// MitigationFamily must offer the same set, since Family calls both in the same way.
struct CounterpartyFamily {
  using Record = appb_counterparty_type;
  using Object = rsk_cpty_type;
  static constexpr const char* count_name = "getCounterpartyTypeCount";
  static constexpr const char* names_name = "getCounterpartyTypeNames";
  static constexpr const char* get_name = "getCounterpartyTypeAttributes";
  static constexpr const char* delete_name = "deleteCounterpartyType";
  static constexpr const char* set_name = "setCounterpartyTypeAttributes";
  static constexpr uint32_t not_found = 0x823fc003u;
  static constexpr uint32_t inherited = 0x823fc004u;
  static constexpr uint32_t refused = 0x823fc005u;
  static constexpr uint32_t not_created = 0x823fc006u;
  static constexpr uint32_t undefined_variable = 0x823fc007u;

  // The types table; the count and names do not ask for the part's kind.
  static htab* listed(const rskcon* c) {
    return c->cpty_part != nullptr ? c->cpty_part->types : nullptr;
  }
  // Lookups and listing use the same table here; in the mitigation family they differ.
  static htab* types(const rskcon* c) { return listed(c); }
  static bool present(const rskcon* c) {
    return c->cpty_part != nullptr && c->cpty_kind == rsk_part_present;
  }
  // Answers a reference so that set can file a newly made table in the part. This and the next two
  // read through the part without a null test, so the part must exist before they are called.
  static htab*& types_slot(rskcon* c) { return c->cpty_part->types; }
  static htab* vardefs(const rskcon* c) { return c->cpty_part->vardefs; }
  static htab* defaults(const rskcon* c) { return c->cpty_part->defaults; }
  // The part's own flag and the environment's are raised together.
  static void mark_changed(rskcon* c) {
    c->cpty_changed = 1;
    c->env_changed = 1;
  }
  // The record field that names the type's action: get fills it and set reads it, so one body
  // serves both families.
  static counted_str*& action_field(Record& r) { return r.score; }
  static int32_t connection_init(rskcon* c, int32_t n) { return appa_cpty_connection_init(c, n); }
  static void* create(rskcon* c, const Record& r, const char* name, appb_action_rec* action,
                      const char* desc, appb_type_props* props, rsk_env* env) {
    // An absent model is passed as an empty counted string, so the kernel call gets a pointer
    // either way. The empty string lives only until this function returns.
    const counted_str none{};
    return appa_cptytype_create(
        c->allocator, c->table_pool, name, action, r.wev_model != nullptr ? r.wev_model : &none,
        r.model2 != nullptr ? r.model2 : &none, desc, props, r.variables_count, c, env);
  }
  static int32_t inherit(void* parent, void* type) { return appa_cptytype_inherit(parent, type); }
  static int32_t add(rskcon* c, void* type) { return appa_cptytype_add(c, type); }
  static int32_t release(rskcon* c, void* type) { return appa_cptytype_free(c->allocator, type); }
  static void added(rskcon* c) { appa_op61(c, 0); }
  // The two models exist for counterparty types alone; the record points at the object's own
  // strings.
  static void fill_extra(Record& r, Object& t) {
    r.wev_model = &t.model;
    r.model2 = &t.model2;
  }
};

// The mitigation counterpart of CounterpartyFamily. Its types have no models and need no step
// after being added, so those two hooks are empty.
struct MitigationFamily {
  using Record = appb_mitigation_type;
  using Object = rsk_mitig_type;
  static constexpr const char* count_name = "getMitigationTypeCount";
  static constexpr const char* names_name = "getMitigationTypeNames";
  static constexpr const char* get_name = "getMitigationTypeAttributes";
  static constexpr const char* delete_name = "deleteMitigationType";
  static constexpr const char* set_name = "setMitigationTypeAttributes";
  static constexpr uint32_t not_found = 0x823fc00du;
  static constexpr uint32_t inherited = 0x823fc00eu;
  static constexpr uint32_t refused = 0x823fc00fu;
  static constexpr uint32_t not_created = 0x823fc010u;
  static constexpr uint32_t undefined_variable = 0x823fc011u;

  static bool present(const rskcon* c) {
    return c->mitig_part != nullptr && c->mitig_kind == rsk_part_present;
  }
  // Counted and listed only when the part is there with its kind.
  static htab* listed(const rskcon* c) { return present(c) ? c->mitig_part->types : nullptr; }
  // Asks only for the part and not for its kind, unlike listed. Get and remove can thus reach a
  // table that count and names report as empty.
  static htab* types(const rskcon* c) {
    return c->mitig_part != nullptr ? c->mitig_part->types : nullptr;
  }
  static htab*& types_slot(rskcon* c) { return c->mitig_part->types; }
  static htab* vardefs(const rskcon* c) { return c->mitig_part->vardefs; }
  static htab* defaults(const rskcon* c) { return c->mitig_part->defaults; }
  static void mark_changed(rskcon* c) {
    c->mitig_changed = 1;
    c->env_changed = 1;
  }
  static counted_str*& action_field(Record& r) { return r.mitigate; }
  static int32_t connection_init(rskcon* c, int32_t n) { return appa_mit_connection_init(c, n); }
  // Takes no model arguments, but keeps the signature that Family calls.
  static void* create(rskcon* c, const Record& r, const char* name, appb_action_rec* action,
                      const char* desc, appb_type_props* props, rsk_env* env) {
    return appa_mittype_create(c->allocator, c->table_pool, name, action, desc, props,
                               r.variables_count, c, env);
  }
  static int32_t inherit(void* parent, void* type) { return appa_mittype_inherit(parent, type); }
  static int32_t add(rskcon* c, void* type) { return appa_mittype_add(c, type); }
  static int32_t release(rskcon* c, void* type) { return appa_mittype_free(c->allocator, type); }
  static void added(rskcon*) {}
  static void fill_extra(Record&, Object&) {}
};

// The host's missing value is a NaN; so is every special missing value.
bool now_wanted(double modified) { return modified == 0 || std::isnan(modified); }

// The shared body of both families. Each method opens the call with begin, does its work through F
// and ends in done, fail, invalid or out_of_memory; when begin refuses, the answer is null. Get
// and remove look a type up in the part's table, and set builds a type completely before adding it
// there.
template <class F>
struct Family {
  using Record = typename F::Record;
  using Object = typename F::Object;

  static appb_status* count(appb_control* control, int32_t* n) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    return count_shape(op, F::count_name, n, htab_count(F::listed(op.conn)));
  }

  static appb_status* names(appb_control* control, int32_t start, int32_t end,
                            counted_str*** names_out, int32_t* n) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    htab* table = F::listed(op.conn);
    return names_shape(
        op, F::names_name, start, end, names_out, n, htab_count(table), [&](auto visit) {
          // A table item is passed on as a counted string, which relies on the name being the
          // first member of the type object. Moving that member would break the listing.
          return table_walk(table,
                            [&](void* type) { return visit(static_cast<counted_str*>(type)); });
        });
  }

  static appb_status* get(appb_control* control, const counted_str* name, Record** out) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    if (!valid_name(name) || out == nullptr) return invalid(op, F::get_name);
    *out = nullptr;
    const counted_str* key = name;
    // The table is searched by C string, while a caller's name is counted and need not end in a
    // NUL. The key is replaced by a terminated one where needed and also serves as the text of the
    // failure.
    if (cstr_terminate(op.call, &key) == 0) return out_of_memory(op);
    htab* table = F::types(op.conn);
    auto* t = table != nullptr ? static_cast<Object*>(htab_find(table, key->text)) : nullptr;
    if (t == nullptr) return fail(op, F::not_found, key->text);

    auto* r = reinterpret_cast<Record*>(op.call->result);
    std::memset(r, 0, sizeof *r);
    *out = r;
    r->name = &t->name;
    // A type without a parent leaves the field null instead of pointing at an empty string.
    if (t->super.length > 0) r->super = &t->super;
    r->desc = view(op, t->desc.text, t->desc.length);
    if (t->action != nullptr) F::action_field(*r) = &t->action->name;
    r->inhtype = t->inhtype;
    r->modified = t->modified;
    F::fill_extra(*r, *t);
    // The temporary environment stands for the open one.
    const rsk_env* env = t->env;
    if (env == op.conn->temp_env && op.conn->cur_env != nullptr) env = op.conn->cur_env;
    // The description's view was made above without a test; its failure is caught here together
    // with that of the environment fields.
    if (r->desc == nullptr ||
        !environment_fields(op, env, &r->envname, &r->envpath, &r->envdesc, &r->envlib))
      return out_of_memory(op);
    const int32_t n = htab_count(t->vars);
    if (n > 0) {
      auto** vars = reinterpret_cast<counted_str**>(call_ptrs(op.call, static_cast<uint32_t>(n)));
      if (vars == nullptr) return out_of_memory(op);
      int32_t i = 0;
      // Answering i < n keeps the walk inside the array: with n at 3 the third item is stored and
      // false is answered.
      const bool walked = table_walk(t->vars, [&](void* def) {
        vars[i++] = static_cast<counted_str*>(def);
        return i < n;
      });
      if (!walked) return out_of_memory(op);
      r->variables = vars;
      r->variables_count = i;
    }
    return done(op);
  }

  static appb_status* remove(appb_control* control, const counted_str* name) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    if (!valid_name(name)) return invalid(op, F::delete_name);
    const counted_str* key = name;
    if (cstr_terminate(op.call, &key) == 0) return out_of_memory(op);
    htab* table = F::types(op.conn);
    auto* t = table != nullptr ? static_cast<Object*>(htab_find(table, key->text)) : nullptr;
    if (t == nullptr) return fail(op, F::not_found, key->text);
    if (t->inhtype == 2) return fail(op, F::inherited, key->text);
    // The type leaves the table before it is freed, so the table never holds a pointer to freed
    // memory. If the free fails, the type is still gone from the table.
    htab_remove(table, key->text);
    // The table changed whatever the free answers: the next save must know.
    F::mark_changed(op.conn);
    if (F::release(op.conn, t) != 0) return fail(op, F::refused, key->text);
    return done(op);
  }

  // Builds a type from the record in a fixed order: action, terminated strings, part and table,
  // environment, the type itself, its parent, its variables, and last the table entry. What a
  // failure must undo depends on how far this got: drop_action before the type is made, give_up
  // after.
  static appb_status* set(appb_control* control, Record* record) {
    Op op;
    if (!begin(control, &op)) return nullptr;
    if (record == nullptr || !valid_name(record->name)) return invalid(op, F::set_name);
    rskcon* c = op.conn;
    host_allocator* a = c->allocator;

    // The action record, the type's once the type is made.
    appb_action_rec* action = nullptr;
    if (const counted_str* act = F::action_field(*record); valid_name(act)) {
      action = static_cast<appb_action_rec*>(a->alloc(a, sizeof(appb_action_rec), 0x2002));
      char* text = action != nullptr ? engine_copy(c, act->text, act->length) : nullptr;
      // The text is null both when the record could not be allocated and when the copy failed, so
      // one test covers the two.
      if (text == nullptr) {
        engine_free(c, action);
        return out_of_memory(op);
      }
      action->name = {act->length, act->length, text};
    }
    // Valid only while the action still belongs to this function. After a successful create the
    // type owns it, and calling this would free it twice.
    auto drop_action = [&] {
      if (action == nullptr) return;
      engine_free(c, action->name.text);
      engine_free(c, action);
    };

    // NUL-terminated copies where needed; an empty SUPER or DESC is absent.
    const counted_str* name = record->name;
    const counted_str* desc = record->desc;
    const counted_str* super = record->super;
    if (cstr_terminate(op.call, &name) == 0 || cstr_terminate(op.call, &desc) == 0 ||
        cstr_terminate(op.call, &super) == 0) {
      drop_action();
      return out_of_memory(op);
    }
    // Makes the part when it is not there. It has to come before types_slot, vardefs and defaults,
    // which read through the part.
    if (!F::present(c) && F::connection_init(c, record->variables_count) != 0) {
      drop_action();
      return out_of_memory(op);
    }
    if (F::types(c) == nullptr &&
        (F::types_slot(c) = htab_new_str_nocase(c->table_pool, 1000, 0)) == nullptr) {
      drop_action();
      return out_of_memory(op);
    }
    // Read again here because the table may have just been made.
    htab* table = F::types(c);

    rsk_env* env = nullptr;
    // Both library and name are needed to look an environment up. With one of them missing, or
    // with no match found, the open environment is used.
    if (valid_name(record->envlib) && valid_name(record->envname)) {
      const counted_str* lib = record->envlib;
      const counted_str* env_name = record->envname;
      if (cstr_terminate(op.call, &lib) == 0 || cstr_terminate(op.call, &env_name) == 0) {
        drop_action();
        return out_of_memory(op);
      }
      env = appc_env_find(c, lib->text, env_name->text, env_name->length);
    }
    if (env == nullptr) env = c->cur_env;

    appb_type_props props{};
    props.marker = appb_type_props_marker;
    // A modified value of 0 or missing means now, so a cleared record gets the current date and
    // time; any other value is kept as given.
    props.modified = now_wanted(record->modified) ? host_kernel_datetime() : record->modified;

    void* made = F::create(c, *record, name->text, action, desc != nullptr ? desc->text : nullptr,
                           &props, env);
    if (made == nullptr) {
      drop_action();
      return fail(op, F::not_created, name->text);
    }
    auto* t = static_cast<Object*>(made);
    // From here on a failure frees the type, and its action with it.
    auto give_up = [&](appb_status* status) {
      F::release(c, t);
      return status;
    };

    // A parent that is not in the table is no failure: the type is treated as having none. The new
    // type is not filed yet, so a super equal to its own name can only find an earlier type of
    // that name.
    void* parent = super != nullptr ? htab_find(table, super->text) : nullptr;
    if (parent != nullptr && F::inherit(parent, t) != 0) return give_up(out_of_memory(op));

    // Files a variable in the type once. A name already there succeeds without being counted
    // again: if the table holds A and the record lists A and B, only B is inserted and var_count
    // rises by one. The key and the entry are the part's own definition, not a copy.
    auto hold = [&](rsk_part_var* def) {
      if (htab_find(t->vars, def->name.text) != nullptr) return true;
      if (htab_insert(t->vars, def->name.text, def) != 0) return false;
      ++t->var_count;
      return true;
    };
    for (int32_t i = 0; record->variables != nullptr && i < record->variables_count; ++i) {
      const counted_str* var = record->variables[i];
      // Empty entries in the list are skipped, while a name the part does not define refuses the
      // whole record.
      if (!valid_name(var)) continue;
      if (cstr_terminate(op.call, &var) == 0) return give_up(out_of_memory(op));
      auto* def = static_cast<rsk_part_var*>(htab_find(F::vardefs(c), var->text));
      if (def == nullptr) return give_up(fail(op, F::undefined_variable, var->text));
      if (!hold(def)) return give_up(out_of_memory(op));
    }
    // The part's default variables are filed here only for a type without a parent. The flag keeps
    // a failed insert apart from a failed walk, as both mean no memory.
    if (parent == nullptr) {
      bool held = true;
      const bool walked = table_walk(F::defaults(c), [&](void* def) {
        held = hold(static_cast<rsk_part_var*>(def));
        return held;
      });
      if (!walked || !held) return give_up(out_of_memory(op));
    }

    // The type is added only when it is complete, so a failure up to here leaves the table's types
    // and the changed flags alone.
    if (F::add(c, t) != 0) return give_up(fail(op, F::not_created, name->text));
    F::mark_changed(c);
    F::added(c);
    return done(op);
  }
};

using Counterparty = Family<CounterpartyFamily>;
using Mitigation = Family<MitigationFamily>;

}  // namespace

// Has no control and so no status to answer with; a null record is ignored. In a cleared record
// the strings and arrays are null, which set reads as not given.
void init_counterparty_type_attributes(appb_counterparty_type* record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}
// This and the functions after it only choose the family, giving the module plain functions to
// bind to its slots.
appb_status* counterparty_type_count(appb_control* control, int32_t* count) {
  return Counterparty::count(control, count);
}
appb_status* counterparty_type_names(appb_control* control, int32_t start, int32_t end,
                                     counted_str*** names, int32_t* count) {
  return Counterparty::names(control, start, end, names, count);
}
appb_status* counterparty_type_attributes(appb_control* control, const counted_str* name,
                                          appb_counterparty_type** out) {
  return Counterparty::get(control, name, out);
}
appb_status* delete_counterparty_type(appb_control* control, const counted_str* name) {
  return Counterparty::remove(control, name);
}
appb_status* set_counterparty_type_attributes(appb_control* control,
                                              appb_counterparty_type* record) {
  return Counterparty::set(control, record);
}

// Clears by the size of the mitigation record, so it cannot stand in for the counterparty one.
void init_mitigation_type_attributes(appb_mitigation_type* record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}
appb_status* mitigation_type_count(appb_control* control, int32_t* count) {
  return Mitigation::count(control, count);
}
appb_status* mitigation_type_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count) {
  return Mitigation::names(control, start, end, names, count);
}
appb_status* mitigation_type_attributes(appb_control* control, const counted_str* name,
                                        appb_mitigation_type** out) {
  return Mitigation::get(control, name, out);
}
appb_status* delete_mitigation_type(appb_control* control, const counted_str* name) {
  return Mitigation::remove(control, name);
}
appb_status* set_mitigation_type_attributes(appb_control* control, appb_mitigation_type* record) {
  return Mitigation::set(control, record);
}

}  // namespace qel::appb
