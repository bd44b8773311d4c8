// A connection's variables: finding, deleting, listing, and the part checks
// that guard a delete.
#include "platform/kernel/variables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "abi/host_store.h"
#include "abi/htab.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/pds_variables.h"
#include "platform/kernel/retired.h"
#include "platform/kernel/tables.h"

namespace qel::kernel {
namespace {

std::string_view text_of(const counted_str& cs) {
  return cs.text != nullptr ? std::string_view(cs.text, cs.length) : std::string_view();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A fixed field of the record up to its first NUL, blanks trimmed.
std::string_view field_text(const char* field, std::size_t width) {
  return trim_blanks({field, strnlen(field, width)});
}

// The connection fields that may point at a variable of the directory.
std::vector<rsk_var**> variable_fields(rskcon* c) {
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
  for (const auto* entry = static_cast<const counted_str*>(table); entry->text != nullptr; ++entry)
    if (def_names_equal(text_of(*entry), want)) return entry;
  return nullptr;
}

bool Variables::retired(const rsk_var* var) const {
  return std::find(retired_.begin(), retired_.end(), var) != retired_.end();
}

int32_t Variables::remove(rsk_var* var) {
  // A retired record is poisoned: nothing of it is read.
  if (var == nullptr || retired(var)) return 1;
  Directory& dir = conn_.directory();
  rskcon* c = conn_.record();
  bool held = false;
  for (const rsk_link* link = c->var_chain; link != nullptr && !held; link = link->next)
    held = link->item == var;
  if (!held || var->inhtype == rsk_inh_inherited || var->system_mark == 1) return 1;
  try {
    retired_.reserve(retired_.size() + 1);
  } catch (...) {
    return 1;
  }
  if (!dir.remove(chain_, var)) return 1;
  const std::size_t instypes = *Directory::chain_named("instypes");
  const auto* head = rsk_directory_chain(c->objects, rsk_directory_chains[instypes].head);
  for (const rsk_node* node = head->first; node != nullptr; node = node->next) {
    auto* type = node->entry != nullptr ? static_cast<rsk_instype*>(node->entry->object) : nullptr;
    if (type == nullptr) continue;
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
  }
  for (rsk_var** field : variable_fields(c))
    if (*field == var) *field = nullptr;
  forget_pds_variable(conn_, var);
  // The texts the record held are the connection's; they go with it.
  conn_.release(const_cast<char*>(var->name.text));
  conn_.release(const_cast<char*>(var->props.head.text));
  retire_record(var, sizeof(rsk_var));
  retired_.push_back(var);
  return 0;
}

rsk_var* Variables::reuse() {
  if (retired_.empty()) return nullptr;
  rsk_var* var = retired_.back();
  retired_.pop_back();
  reuse_record(var, sizeof(rsk_var));
  return var;
}

void Variables::release_all() {
  for (rsk_var* var : retired_) reuse_record(var, sizeof(rsk_var));
  retired_.clear();
  system_.clear();
}

int32_t Variables::to_list(const rsk_var* var, void* list) const {
  if (var == nullptr || list == nullptr || retired(var)) return 1;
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
    if (!held && props != nullptr) held = props->number(name);
    return DefItem::make_number(name, held.value_or(none));
  };
  auto nonzero = [](double v) { return v != 0 ? std::optional<double>(v) : std::nullopt; };
  const char* type_text = nullptr;
  const int16_t type_length = vartype_name(var->type_code, &type_text);
  const Def def({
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
  auto& lists = conn_.host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  return def.to_list(lists, list) == 0 ? 0 : 1;
}

std::optional<std::string> Variables::part_user(PartKind kind, std::string_view name) const {
  const std::string key(trim_blanks(name));
  if (key.empty()) return std::nullopt;
  Parts& parts = conn_.parts();
  const bool cpty = kind == PartKind::counterparty;
  const std::string part = cpty ? "counterparty" : "mitigation";
  std::optional<std::string> user;
  auto walk = [&](htab* table, const char* what, auto&& fields) {
    if (table == nullptr || user) return;
    htab_iter* it = htab_iter_new(table);
    if (it == nullptr) return;
    for (void* v = htab_iter_first(it); v != nullptr && !user; v = htab_iter_next(it)) {
      auto [object_name, vars] = fields(v);
      if (vars != nullptr && htab_find(vars, key.c_str()) != nullptr)
        user = part + " " + what + " " + std::string(text_of(*object_name));
    }
    htab_iter_free(it);
  };
  walk(parts.types(kind), "type", [&](void* v) {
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
  bool known = env == c->temp_env || env == c->cur_env;
  for (const Environments::Ancestor& a : conn_.environments().ancestors())
    known = known || a.record == env;
  if (!known) return nullptr;
  const std::string_view want = field_text(libref, 8);
  if (want.empty()) return nullptr;
  int32_t position = 1;
  for (const rsk_searchlib* lib = c->search_libs; lib != nullptr; lib = lib->next, ++position) {
    if (!def_names_equal(field_text(lib->libref, sizeof lib->libref), want)) continue;
    while (keys_.size() < static_cast<std::size_t>(position))
      keys_.push_back(static_cast<int32_t>(keys_.size() + 1));
    keys_[position - 1] = position;  // whatever a caller wrote into it
    return &keys_[position - 1];
  }
  return nullptr;
}

}  // namespace qel::kernel
