// The variable lists by roles and groups, the transaction and risk-factor
// variable lists, and setVariable.
#include "src/riskreq/rskobj_variables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_text.h"
#include "src/riskreq/rskapi_var_codes.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::var_kind_counterparty;
using qel::riskreq::var_kind_mitigation;
using qel::riskreq::var_kind_reference;
using qel::riskreq::var_kind_riskfactor;
using qel::riskreq::var_kind_system;
using qel::riskreq::var_kind_transaction;
using qel::riskreq::var_type_curve;
using qel::riskreq::view;
using qel::riskreq::with_input;
using qel::riskreq::without_trailing_blanks;

namespace {

// Reference roles from this code on are shown under reference_role_base.
constexpr int32_t reference_role_high = 701;
constexpr int32_t reference_role_base = 301;
// The role of risk factors of no family: never given a sublist of its own.
constexpr int32_t role_unassigned = 999;

// Where the variable lists put the value's parts.
constexpr std::size_t label_column = 20;
constexpr std::size_t trans_name_width = 40;
constexpr std::size_t riskfactor_name_width = 50;

// The family sublists, by the order the role tree inserts them.
enum Family : int {
  transfield,
  counterparty,
  mitigation,
  rfvar,
  rfcurve,
  reference,
  system_vars,
  output,
  stvar,
  projvar,
  family_count,
  no_family = -1,  // a kind the lists pass over
  bad_kind = -2,   // a kind the lists do not know
};
constexpr const char* family_names[family_count] = {
    "TRANSFIELD", "COUNTERPARTY", "MITIGATION", "RFVAR", "RFCURVE",
    "REFERENCE",  "SYSTEM",       "OUTPUT",     "STVAR", "PROJVAR"};
// The create_list_by_roles flag of each family's role table.
constexpr int32_t family_role_flags[family_count] = {0, 8, 9, 1, 2, 3, 4, 5, 6, 7};

// The family of a variable: none for the kinds the lists pass over (4, 5
// and hidden reference variables), bad_kind for a kind outside the table.
Family family_of(const rsk_var& v) {
  switch (v.kind) {
    case var_kind_system: return system_vars;
    case var_kind_riskfactor: return v.type_code == var_type_curve ? rfcurve : rfvar;
    case var_kind_transaction: return transfield;
    case 4:
    case 5: return no_family;
    case var_kind_reference:
      return (v.select_flags & rsk_var_hidden_ref) != 0 ? no_family : reference;
    case 7: return output;
    case 8: return projvar;
    case 9: return stvar;
    case var_kind_counterparty: return counterparty;
    case var_kind_mitigation: return mitigation;
    default: return bad_kind;
  }
}

struct RoleTable {
  const rsk_role* records;
  int32_t count;
};

// The role table a create_list_by_roles flag names; false for another flag.
bool role_table(const rskcon* c, int32_t flag, RoleTable& out) {
  switch (flag) {
    case 0: out = {c->roles_transfield, c->roles_transfield_count}; return true;
    case 1:
    case 2: out = {c->roles_riskfactor, c->roles_riskfactor_count}; return true;
    case 3: out = {c->roles_reference, c->roles_reference_count}; return true;
    case 4: out = {c->roles_system, c->roles_system_count}; return true;
    case 5: out = {c->roles_output, c->roles_output_count}; return true;
    case 6: out = {c->roles_stvar, c->roles_stvar_count}; return true;
    case 7: out = {c->roles_projvar, c->roles_projvar_count}; return true;
    case 8: out = {c->roles_counterparty, c->roles_counterparty_count}; return true;
    case 9: out = {c->roles_mitigation, c->roles_mitigation_count}; return true;
    default: return false;
  }
}

// A role record's name, its length kept within the record's field.
std::string_view role_name(const rsk_role& r) {
  const int length = std::clamp<int>(r.length, 0, sizeof r.name);
  return {r.name, static_cast<std::size_t>(length)};
}

// The role record with that code, searched from record 1, else record 0;
// null for a table without records.
const rsk_role* role_find(const rsk_role* records, int32_t count, int32_t role) {
  if (records == nullptr || count <= 0) return nullptr;
  for (int32_t k = 1; k < count; ++k)
    if (records[k].code == role) return &records[k];
  return &records[0];
}

// The sublist of `list` named `name`; null when there is none.
SLIST* sublist_named(SLIST* list, std::string_view name, slist_ctx* ctx) {
  int32_t id = 0;
  if (host_slist_get_list(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id, 0) !=
          0 ||
      id == 0)
    return nullptr;
  return host_slist_from_id(id, ctx);
}

// A new empty list inserted at the end of `list` under `name`; null when it
// cannot be made or inserted (`made` says which: a list that could not be
// inserted is deleted again).
SLIST* new_sublist(SLIST* list, std::string_view name, slist_ctx* ctx, bool& made) {
  SLIST* sub = nullptr;
  const int32_t id = host_slist_create(&sub, ctx, list_size_hint);
  made = id != 0 && sub != nullptr;
  if (!made) return nullptr;
  if (host_slist_insert_list(list, id, -1, name.data(), static_cast<int32_t>(name.size())) != 0) {
    host_slist_delete_id(id, slist_with_sublists, ctx);
    return nullptr;
  }
  return sub;
}

bool put_named(SLIST* list, std::string_view name, std::string_view value) {
  return host_slist_insert_char(list, value.data() != nullptr ? value.data() : "",
                                static_cast<int32_t>(value.size()), -1, name.data(),
                                static_cast<int32_t>(name.size())) == 0;
}

// The family lists of a tree, made and inserted into `top` in order; false
// when one cannot be made or inserted.
template <std::size_t N>
bool make_families(Frame& frame, SLIST* top, const char* const (&names)[N], SLIST* (&out)[N]) {
  SLIST* made[N] = {};
  int32_t ids[N] = {};
  bool ok = top != nullptr;
  for (std::size_t i = 0; ok && i < N; ++i) {
    ids[i] = host_slist_create(&made[i], frame.lists(), list_size_hint);
    ok = ids[i] != 0 && made[i] != nullptr;
  }
  std::size_t inserted = 0;
  for (; ok && inserted < N; ++inserted) {
    const std::string_view name = names[inserted];
    ok = host_slist_insert_list(top, ids[inserted], -1, name.data(),
                                static_cast<int32_t>(name.size())) == 0;
    if (!ok) break;
  }
  if (!ok) {
    // What is not in the top list yet goes now; the rest goes with it.
    for (std::size_t i = inserted; i < N; ++i)
      if (ids[i] != 0) host_slist_delete_id(ids[i], slist_with_sublists, frame.lists());
    return false;
  }
  std::copy(std::begin(made), std::end(made), std::begin(out));
  return true;
}

// The name of a variable's role sublist: from the system or reference role
// table for those kinds, else the kernel's role name. False when the table
// has no record to give.
bool role_of(rskcon* c, const rsk_var& v, std::string_view& name) {
  if (v.kind == var_kind_system || v.kind == var_kind_reference) {
    const int32_t code = v.kind == var_kind_reference && v.role >= reference_role_high
                             ? reference_role_base
                             : v.role;
    const rsk_role* r =
        v.kind == var_kind_system ? rsk_sysrole_find(c, code) : rsk_refrole_find(c, code);
    if (r == nullptr) return false;
    name = role_name(*r);
    return true;
  }
  char* text = nullptr;
  const int16_t length = appa_varrole_name(c, v.role, &text);
  name = text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                       : std::string_view();
  return true;
}

// Whether a variable whose role sublist is missing gets one of its own.
bool makes_missing_role(const rsk_var& v) {
  return (v.kind == var_kind_riskfactor || v.kind == var_kind_transaction ||
          v.kind == var_kind_counterparty || v.kind == var_kind_mitigation) &&
         v.role != role_unassigned;
}

enum class Listed { yes, failed, ended };

// One variable into its role sublist of the role tree.
Listed list_by_role(Frame& frame, SLIST* const (&families)[family_count], const rsk_var& v) {
  rskcon* c = frame.connection();
  const std::string_view name = view(v.name);
  const auto name_length = static_cast<int32_t>(name.size());
  const Family f = family_of(v);
  if (f == no_family) return Listed::yes;
  if (f == bad_kind) {
    host_diag_printf("rsovar: rsovrol: bad var kind=%i for \"%*s\".", v.kind, name_length,
                     name.data());
    return Listed::failed;
  }
  std::string_view role;
  SLIST* sub = nullptr;
  if (role_of(c, v, role)) {
    sub = sublist_named(families[f], role, frame.lists());
    if (sub == nullptr && makes_missing_role(v)) {
      bool made = false;
      sub = new_sublist(families[f], role, frame.lists(), made);
      if (!made) return Listed::ended;
    }
  }
  if (sub == nullptr) {
    host_diag_printf("rsovar: rsovrol: bad slgnl return code for %*s", name_length, name.data());
    return Listed::failed;
  }
  // The name padded to 60 and cut back to its last non-blank character.
  return put_named(sub, name, without_trailing_blanks(name)) ? Listed::yes : Listed::failed;
}

// The value of a variable's group item: the name, then the label from
// column 20, or two blanks after a name that reaches column 19.
std::string group_value(const rsk_var& v) {
  const std::string_view name = view(v.name), label = view(v.props.head);
  std::string value(name);
  if (label.empty()) return value;
  value.resize(name.size() >= label_column - 1 ? name.size() + 2 : label_column, ' ');
  value += label;
  return value;
}

constexpr const char* group_family_names[] = {
    "TRANSFIELD", "RFVAR", "RFCURVE", "REFERENCE",    "SYSTEM",    "OUTPUT",
    "GROUPS",     "STVAR", "PROJVAR", "COUNTERPARTY", "MITIGATION"};
constexpr std::size_t group_list_count = std::size(group_family_names);
// Where each family of the role tree sits among the group tree's lists.
constexpr std::size_t group_slot[family_count] = {0, 9, 10, 1, 2, 3, 4, 5, 7, 8};
constexpr std::size_t groups_slot = 6;

// The group names already in GROUPS, without trailing blanks: a group met
// again is not searched for in GROUPS once more, which would find it there
// and leave GROUPS as it is.
using GroupsListed = std::set<std::string, std::less<>>;

// One variable into its group sublist, and its group into GROUPS; false
// when it could not be listed.
bool list_by_group(Frame& frame, SLIST* const (&lists)[group_list_count], GroupsListed& listed,
                   const rsk_var& v) {
  if ((v.list_flags & rsk_var_unlisted) != 0) return true;
  const Family f = family_of(v);
  if (f < 0) return true;
  SLIST* family = lists[group_slot[f]];
  const int group_length = std::clamp<int>(v.group_length, 0, sizeof v.group);
  const std::string_view group(v.group, static_cast<std::size_t>(group_length));
  SLIST* sub = sublist_named(family, group, frame.lists());
  if (sub == nullptr) {
    bool made = false;
    sub = new_sublist(family, group, frame.lists(), made);
    if (sub == nullptr) return false;
  }
  if (!put_named(sub, view(v.name), group_value(v))) return false;
  const std::string_view key = without_trailing_blanks(group);
  if (listed.find(key) != listed.end()) return true;
  const auto n = static_cast<uint16_t>(group.size());
  const counted_str group_name{n, n, group.data()};
  if (lst_insert_char_sorted(lists[groups_slot], &group_name, nullptr, 0, "getVariablesByGroups",
                             0) != 0)
    return false;
  listed.emplace(key);
  return true;
}

const rsk_node* first_variable(const rskcon* c) { return c->objects->variables.chain.first; }

}  // namespace

extern "C" {

const rsk_role* rsk_sysrole_find(rskcon* c, int32_t role) {
  return role_find(c->roles_system, c->roles_system_count, role);
}

const rsk_role* rsk_refrole_find(rskcon* c, int32_t role) {
  return role_find(c->roles_reference, c->roles_reference_count, role);
}

int32_t create_list_by_roles(rskcon* c, slist_ctx* ctx, SLIST* family, int32_t flag) {
  RoleTable t{};
  if (!role_table(c, flag, t)) {
    host_diag_printf("rsovar: create_list_by_roles: bad flag=%i", flag);
    return 1;
  }
  for (int32_t k = 1; t.records != nullptr && k < t.count; ++k) {
    SLIST* sub = nullptr;
    const int32_t id = host_slist_create(&sub, ctx, list_size_hint);
    if (id == 0 || sub == nullptr) return 1;
    const std::string_view name = role_name(t.records[k]);
    // A role sublist that cannot be inserted is left out of the family.
    if (host_slist_insert_list(family, id, -1, name.data(), static_cast<int32_t>(name.size())) != 0)
      host_slist_delete_id(id, slist_with_sublists, ctx);
  }
  return 0;
}

const char* getVariablesByRoles(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* families[family_count] = {};
  if (!make_families(frame, frame.result(), family_names, families)) {
    frame.fail("ERROR: cannot create list.");
    return frame.reply(length);
  }
  for (int f = 0; f < family_count; ++f) {
    if (create_list_by_roles(c, frame.lists(), families[f], family_role_flags[f]) != 0) {
      frame.fail("ERROR: cannot create roles list.");
      return frame.reply(length);
    }
  }
  // Every variable is walked, so that the diagnostics name each one that
  // could not be listed.
  bool failed = false;
  for (const rsk_node* n = first_variable(c); n != nullptr; n = n->next) {
    const Listed listed = list_by_role(frame, families, *n->var);
    if (listed == Listed::ended) {
      frame.fail("ERROR: cannot create list.");
      return frame.reply(length);
    }
    failed = failed || listed == Listed::failed;
  }
  if (failed) frame.fail("ERROR: cannot create list.");
  return frame.reply(length);
}

const char* getVariablesByGroups(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* lists[group_list_count] = {};
  if (!make_families(frame, frame.result(), group_family_names, lists)) {
    frame.fail("%1zError: cannot create list.");
    return frame.reply(length);
  }
  bool failed = false;
  GroupsListed listed;
  for (const rsk_node* n = first_variable(frame.connection()); n != nullptr; n = n->next)
    if (!list_by_group(frame, lists, listed, *n->var)) failed = true;
  if (failed) frame.fail("%1zError: in creating list.");
  return frame.reply(length);
}

const char* getTransVarsList(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  bool failed = result == nullptr;
  for (const rsk_node* n = first_variable(c); !failed && n != nullptr; n = n->next) {
    const rsk_var* v = n->var;
    if ((v->kind_flags & rsk_var_transaction) == 0 && v != c->trans_var1 && v != c->trans_var2)
      continue;
    // The name's first 40 characters in a 40-character field, then the
    // whole name: a longer name is never cut, nor written past its field.
    const std::string_view name = view(v->name);
    std::string value(name.substr(0, trans_name_width));
    value.resize(trans_name_width, ' ');
    value += name;
    char* type = nullptr;
    const int16_t type_length = appa_vartype_name(c, v->type_code, &type);
    const std::string_view type_name =
        type != nullptr && type_length > 0
            ? std::string_view(type, static_cast<std::size_t>(type_length))
            : std::string_view();
    failed = !put_named(result, type_name, value);
  }
  if (failed) frame.fail("Error in creating variables list.");
  return frame.reply(length);
}

const char* getRiskFactorList(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  bool failed = result == nullptr;
  for (const rsk_node* n = first_variable(frame.connection()); !failed && n != nullptr;
       n = n->next) {
    const rsk_var* v = n->var;
    if (v->kind != var_kind_riskfactor || v->type_code == var_type_curve) continue;
    // The name within its first 50 characters, without trailing blanks.
    const std::string_view name = view(v->name);
    failed =
        !put_named(result, name, without_trailing_blanks(name.substr(0, riskfactor_name_width)));
  }
  if (failed) frame.fail("Error in creating analysis type list.");
  return frame.reply(length);
}

const char* setVariable(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length) {
  return with_input(handle, inputXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    // Stamped before anything is tried: a failure later leaves the stamp, and
    // whatever the kernel did by then, in place.
    c->var_stamp = host_kernel_datetime();
    rsk_var* v = nullptr;
    if (appc_var_from_list(c, input, frame.lists(), 0, 0, &v, c->temp_env) != 0 || v == nullptr) {
      frame.fail("Error in setting variable.");
      return frame.reply(length);
    }
    if (v->kind == var_kind_counterparty || v->kind == var_kind_mitigation) {
      counted_str role{0, 0, nullptr}, label{0, 0, nullptr};
      lst_get_char(input, "ROLE", 4, &role, "setVariable", 0);
      lst_get_char(input, "LABEL", 5, &label, "setVariable", 0);
      const int32_t set = v->kind == var_kind_counterparty
                              ? appa_cptyvar_set(c, &v->name, &label, &role, v->type_code, v)
                              : appa_mitvar_set(c, &v->name, &label, &role, v->type_code, v);
      if (set != 0) {
        frame.fail("Error in setting variable.");
        return frame.reply(length);
      }
    }
    if (appc_var_save(c, v, input->id) != 0) {
      frame.fail("ERROR: fail to save variable.");
      return frame.reply(length);
    }
    if (appa_var_dependencies_resolve(c) != 0) {
      frame.fail("ERROR: Unable to resolve dependency.");
      return frame.reply(length);
    }
    c->timegrids_changed = 1;
    c->actions_changed = 1;
    c->instypes_changed = 1;
    return frame.reply(length);
  });
}

}  // extern "C"
