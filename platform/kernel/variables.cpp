// A connection's variables: finding, deleting, listing, and the part checks
// that guard a delete.
#include "platform/kernel/variables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "abi/htab.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/part_variables.h"
#include "platform/kernel/pds_variables.h"
#include "platform/kernel/retired.h"
#include "platform/kernel/tables.h"
#include "platform/kernel/text.h"

namespace qel::kernel {
namespace {

// A fixed field of the record up to its first NUL, blanks trimmed.
std::string_view field_text(const char* field, std::size_t width) {
  // strnlen stops at the width, because a field filled to its last byte has no NUL.
  return trim_blanks({field, strnlen(field, width)});
}

// The connection fields that may point at a variable of the directory.
std::vector<rsk_var**> variable_fields(rskcon* c) {
  // Addresses of the fields are returned, not their values, so that drop() can clear them. A new
  // connection field that may point at a variable must be listed here, or it would keep pointing
  // at a retired record.
  return {&c->trans_var1,     &c->trans_var2,     &c->trans_var3,     &c->delta_gamma_var,
          &c->cash_flow_var,  &c->excluded_var,   &c->designated_6e0, &c->designated_6e8,
          &c->designated_6f0, &c->designated_708, &c->designated_710, &c->designated_718,
          &c->designated_720, &c->designated_728};
}

}  // namespace

Variables::Variables(Connection& conn)
    : conn_(conn), chain_(*Directory::chain_named("variables")) {}

void Variables::add_system(rsk_var* var) {
  if (var != nullptr) system_.push_back(var);
}

rsk_var* Variables::find(const counted_str* name) const {
  if (name == nullptr || name->text == nullptr) return nullptr;
  // The directory is asked first, so a variable found there hides a system variable of the same
  // name.
  if (auto* var = static_cast<rsk_var*>(conn_.directory().find(chain_, name))) return var;
  const std::string_view want = trim_blanks(text_of(*name));
  if (want.empty() || want.size() > Directory::longest_name(chain_)) return nullptr;
  for (rsk_var* var : system_)
    if (def_names_equal(text_of(var->name), want)) return var;
  return nullptr;
}

const counted_str* Variables::reserved(const void* table, const counted_str* name) {
  if (table == nullptr || name == nullptr || name->text == nullptr) return nullptr;
  const std::string_view want = trim_blanks(text_of(*name));
  if (want.empty()) return nullptr;
  // The table carries no count; the entry with a null text ends it. The result points into the
  // table itself.
  for (const auto* entry = static_cast<const counted_str*>(table); entry->text != nullptr; ++entry)
    if (def_names_equal(text_of(*entry), want)) return entry;
  return nullptr;
}

bool Variables::retired(const rsk_var* var) const {
  // Only addresses are compared, so this can be asked of a poisoned record.
  return std::find(retired_.begin(), retired_.end(), var) != retired_.end();
}

bool Variables::held(const rsk_var* var) const {
  // Also a comparison of addresses: a pointer that is not in the chain is refused without being
  // read.
  for (const rsk_link* link = conn_.record()->var_chain; link != nullptr; link = link->next)
    if (link->item == var) return true;
  return false;
}

int32_t Variables::remove(rsk_var* var) {
  // A retired record is poisoned: nothing of it is read.
  if (var == nullptr || retired(var)) return 1;
  // The order counts: held() must succeed before inhtype and system_mark are read. Inherited and
  // system variables are refused here, which drop() itself does not do.
  if (!held(var) || var->inhtype == rsk_inh_inherited || var->system_mark == 1) return 1;
  const int32_t r = drop(var, true);
  if (r == 0) changed();
  return r;
}

// Takes the variable out of the directory first, then out of whatever refers to it, and retires
// the record last, since the steps between still read its name and kind. `tombstone` marks a
// user's delete, which also reaches the stored copies.
int32_t Variables::drop(rsk_var* var, bool tombstone) {
  Directory& dir = conn_.directory();
  rskcon* c = conn_.record();
  try {
    // Room for the last push_back is made before anything changes, so running out of memory here
    // leaves the variable whole.
    retired_.reserve(retired_.size() + 1);
  } catch (...) {
    return 1;
  }
  const std::string name(text_of(var->name));
  if (!dir.remove(chain_, var)) return 1;
  if (tombstone) {
    const int32_t gone = conn_.environments().tombstone(entry_name(name), "VARIABLE");
    // An absent entry is no error, as there was no stored copy to remove. Another status is only
    // logged, because the directory has already given the variable up and the rest must still be
    // undone.
    if (gone != 0 && gone != host_entry_absent)
      conn_.host().log().write("kernel: the stored copy of the variable " + name +
                               " could not be removed (status " + std::to_string(gone) + ")");
  }
  // The types and transaction data that named the variable; a user's
  // delete stages them again, so that their stored copies lose it too.
  std::vector<rsk_entry*> changed_entries;
  const std::size_t instypes = *Directory::chain_named("instypes");
  const auto* head = rsk_directory_chain(c->objects, rsk_directory_chains[instypes].head);
  for (const rsk_node* node = head->first; node != nullptr; node = node->next) {
    auto* type = node->entry != nullptr ? static_cast<rsk_instype*>(node->entry->object) : nullptr;
    if (type == nullptr) continue;
    const int32_t vars_before = type->var_count, defaults_before = type->default_count;
    // `at` is the address of the pointer that leads to the current link. In A -> var -> B it is
    // A's next, which is set to B. It is not advanced after a removal, so two matches in a row are
    // both taken out, and the first link needs no special case.
    for (rsk_link** at = &type->vars; *at != nullptr;) {
      if ((*at)->item != var) {
        at = &(*at)->next;
        continue;
      }
      rsk_link* link = *at;
      *at = link->next;
      link->next = nullptr;
      link->item = nullptr;
      --type->var_count;
    }
    // Defaults name their variable; the blocks stay with the type.
    for (rsk_default** at = &type->defaults; *at != nullptr;) {
      // Defaults hold a name and no pointer, so they are matched by text, unlike the links above.
      if (!def_names_equal(text_of((*at)->var), name)) {
        at = &(*at)->next;
        continue;
      }
      rsk_default* d = *at;
      *at = d->next;
      d->next = nullptr;
      --type->default_count;
    }
    // Comparing the counts lists an entry once, however many links and defaults it lost, and
    // leaves untouched types out of the staging.
    if (type->var_count != vars_before || type->default_count != defaults_before)
      changed_entries.push_back(node->entry);
  }
  // So do the mappings of transaction data.
  const std::size_t tdata = *Directory::chain_named("tdata");
  const auto* tdata_head = rsk_directory_chain(c->objects, rsk_directory_chains[tdata].head);
  for (const rsk_node* node = tdata_head->first; node != nullptr; node = node->next) {
    auto* t = node->entry != nullptr ? static_cast<rsk_tdata*>(node->entry->object) : nullptr;
    if (t == nullptr) continue;
    const int32_t maps_before = t->map_count;
    for (rsk_tdata_map** at = &t->maps; *at != nullptr;) {
      if (!def_names_equal(text_of((*at)->var), name)) {
        at = &(*at)->next;
        continue;
      }
      rsk_tdata_map* m = *at;
      *at = m->next;
      m->next = nullptr;
      --t->map_count;
    }
    if (t->map_count != maps_before) changed_entries.push_back(node->entry);
  }
  // Without a tombstone the list is empty and nothing is staged. Inherited entries lose the
  // variable in memory only. A staging failure is logged and does not stop the delete.
  for (rsk_entry* e : tombstone ? changed_entries : std::vector<rsk_entry*>{})
    if (e->inhtype != rsk_inh_inherited && conn_.objects().stage(e) != 0)
      conn_.host().log().write("kernel: " + std::string(text_of(e->catalog_name)) +
                               ", which named the deleted variable " + name +
                               ", could not be staged again");
  // A user's delete takes a counterparty or mitigation variable out of its
  // part too.
  if (tombstone && (var->kind == counterparty_variable_kind || var->kind == mitigation_variable_kind))
    conn_.parts().forget_variable(var->kind == counterparty_variable_kind ? PartKind::counterparty
                                                                         : PartKind::mitigation,
                                  name);
  // More than one field may point at the same variable, so the loop does not stop at the first
  // match.
  for (rsk_var** field : variable_fields(c))
    if (*field == var) *field = nullptr;
  forget_pds_variable(conn_, var);
  // The texts the record held are the connection's; they go with it.
  conn_.release(const_cast<char*>(var->name.text));
  conn_.release(const_cast<char*>(var->props.head.text));
  // defs_ is keyed by the record's address, which reuse() can hand to a new variable; an entry
  // left here would then belong to the wrong one.
  defs_.erase(var);
  // The record's texts must be released before this, since poisoning makes its pointers
  // unreadable. The record is kept in retired_ and not freed, so that retired() can recognize a
  // stale pointer to it.
  retire_record(var, sizeof(rsk_var));
  retired_.push_back(var);
  return 0;
}

// Hands out the record retired last, or null when there is none. Once it leaves the list,
// retired() no longer refuses its address, so old pointers to it now mean the new variable.
rsk_var* Variables::reuse() {
  if (retired_.empty()) return nullptr;
  rsk_var* var = retired_.back();
  retired_.pop_back();
  reuse_record(var, sizeof(rsk_var));
  return var;
}

void Variables::release_all() {
  // The poison is lifted from each record before the list forgets it; afterwards nothing here
  // would know which records still carry it.
  for (rsk_var* var : retired_) reuse_record(var, sizeof(rsk_var));
  retired_.clear();
  system_.clear();
  defs_.clear();
}

int32_t Variables::to_list(const rsk_var* var, void* list) const {
  if (var == nullptr || list == nullptr || retired(var)) return 1;
  // The definition is built before the lock is taken, so the lists' mutex is held only while the
  // list is filled.
  const Def def = definition(var);
  auto& lists = conn_.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return def.to_list(lists, list) == 0 ? 0 : 1;
}

// Builds the definition afresh from the record. A value set in the record wins, then the one in
// the properties the variable was given, then a fixed default.
Def Variables::definition(const rsk_var* var) const {
  const rskcon* c = conn_.record();
  const Def* props = static_cast<const Def*>(var->props.def);
  const double missing = std::bit_cast<double>(host_missing_value_bits);
  auto text = [&](const char* name, std::string_view held) {
    if (held.empty() && props != nullptr) {
      if (std::optional<std::string> t = props->text(name)) return DefItem::make_text(name, *t);
    }
    return DefItem::make_text(name, held);
  };
  auto number = [&](const char* name, std::optional<double> held, double none) {
    // With dim_limit 0, nonzero() gives nothing, so a DIMENSION of 5 in the properties is used;
    // without properties the result is 0.
    if (!held && props != nullptr) held = props->number(name);
    return DefItem::make_number(name, held.value_or(none));
  };
  auto nonzero = [](double v) { return v != 0 ? std::optional<double>(v) : std::nullopt; };
  const char* type_text = nullptr;
  const int16_t type_length = vartype_name(var->type_code, &type_text);
  // Items given {} or nullopt have no field of the record behind them and come from the properties
  // alone, else they are empty or take their default.
  Def def({
      DefItem::make_text("OBJTYPE", "VARIABLE"),
      text("KIND", varkind_name(c, var->kind)),
      DefItem::make_text("NAME", text_of(var->name)),
      text("LABEL", text_of(var->props.head)),
      text("TYPE", {type_text, static_cast<std::size_t>(type_length)}),
      text("ROLE", role_name(c, var->kind, var->role)),
      text("FORMAT", {}),
      number("LENGTH", var->text_width > 0 ? std::optional<double>(var->text_width) : std::nullopt,
             1),
      number("DIMENSION", nonzero(var->dim_limit), 0),
      number("DROP", std::nullopt, 0),
      text("CURRENCY", field_text(var->currency1, sizeof var->currency1)),
      text("FROMCUR", field_text(var->currency2, sizeof var->currency2)),
      number("MATURITY", nonzero(var->maturity), missing),
      text("MUNIT", {}),
      text("MLEVEL", {}),
      text("REFNAME1", {}),
      text("REFNAME2", {}),
      text("CATEGORY", field_text(var->group, std::clamp<std::size_t>(var->group_length, 0,
                                                                      sizeof var->group))),
      number("SCALE", std::nullopt, 0),
      text("QELNAME", {}),
  });
  // A part's variable may be a default one, or not mappable; a variable
  // with properties keeps them.
  if (props != nullptr)
    for (const char* optional : {"DEFAULT", "MAPPABLE", "PROPERTIES"})
      if (const DefItem* item = props->find(optional)) def.items().push_back(*item);
  return def;
}

// Names the first part object that uses the variable, in a phrase such as "counterparty type X",
// or nothing when none does. Types are searched before data sources.
std::optional<std::string> Variables::part_user(PartKind kind, std::string_view name) const {
  const std::string key(trim_blanks(name));
  if (key.empty()) return std::nullopt;
  Parts& parts = conn_.parts();
  const bool cpty = kind == PartKind::counterparty;
  const std::string part = cpty ? "counterparty" : "mitigation";
  std::optional<std::string> user;
  auto walk = [&](htab* table, const char* what, auto&& fields) {
    // Once the first walk has found a user, the second returns at once and the answer stays the
    // first one.
    if (table == nullptr || user) return;
    htab_iter* it = htab_iter_new(table);
    if (it == nullptr) return;
    for (void* v = htab_iter_first(it); v != nullptr && !user; v = htab_iter_next(it)) {
      auto [object_name, vars] = fields(v);
      // An object without a variable table uses no variables. htab_find takes a C string, which is
      // why the name was copied into `key`.
      if (vars != nullptr && htab_find(vars, key.c_str()) != nullptr)
        user = part + " " + what + " " + std::string(text_of(*object_name));
    }
    htab_iter_free(it);
  };
  walk(parts.types(kind), "type", [&](void* v) {
    // The kind chosen for parts.types() also decides the record type behind the void pointer, so
    // the two must stay in step.
    if (cpty) {
      auto* t = static_cast<const rsk_cpty_type*>(v);
      return std::pair{&t->name, t->vars};
    }
    auto* t = static_cast<const rsk_mitig_type*>(v);
    return std::pair{&t->name, t->vars};
  });
  walk(parts.datasrcs(kind), "data source", [](void* v) {
    auto* d = static_cast<const rsk_part_datasrc*>(v);
    return std::pair{&d->name, d->vars};
  });
  return user;
}

int32_t* Variables::library_key(const rsk_env* env, const char* libref) {
  const rskcon* c = conn_.record();
  if (env == nullptr || libref == nullptr) return nullptr;
  // env is only compared with the environments the connection knows and is not read, so a foreign
  // pointer just gives null.
  bool known = env == c->temp_env || env == c->cur_env;
  for (const Environments::Ancestor& a : conn_.environments().ancestors())
    known = known || a.record == env;
  if (!known) return nullptr;
  const std::string_view want = field_text(libref, 8);
  if (want.empty()) return nullptr;
  // Positions count from 1 along the search chain, and the first library with the name wins.
  int32_t position = 1;
  for (const rsk_searchlib* lib = c->search_libs; lib != nullptr; lib = lib->next, ++position) {
    if (!def_names_equal(field_text(lib->libref, sizeof lib->libref), want)) continue;
    // Missing keys are filled up to the position: for the third library with keys_ empty it
    // becomes 1, 2, 3 and the address of keys_[2] is returned.
    while (keys_.size() < static_cast<std::size_t>(position))
      keys_.push_back(static_cast<int32_t>(keys_.size() + 1));
    keys_[position - 1] = position;  // whatever a caller wrote into it
    return &keys_[position - 1];
  }
  return nullptr;
}

}  // namespace qel::kernel
