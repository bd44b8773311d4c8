// The parts' definitions from the directory's variables, and the check that
// every variable's references name a variable.
#include "platform/kernel/part_variables.h"

#include <cctype>

#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/host/host.h"
#include "platform/kernel/tables.h"
#include "platform/kernel/variables.h"
#include "platform/kernel/text.h"

namespace qel::kernel {
namespace {

// The one place that maps a kind to its table in `facts_`; kinds other than counterparty share
// index 1.
std::size_t facts_index(PartKind kind) { return kind == PartKind::counterparty ? 0 : 1; }

// Longest name a variable may have.
constexpr std::size_t kLongestVariableName = 64;

}  // namespace

// Facts are found whatever the case or outer blanks of the name: ` Rating ` and `RATING` share one
// entry. Lookups and erasures must go through this key too.
std::string Parts::facts_key(std::string_view name) {
  std::string out(trim_blanks(name));
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// The answer points into the table, so it must not be kept past `forget_variable` for that name.
const Parts::VariableFacts* Parts::variable_facts(PartKind kind, std::string_view name) const {
  const auto& table = facts_[facts_index(kind)];
  const auto it = table.find(facts_key(name));
  return it != table.end() ? &it->second : nullptr;
}

void Parts::forget_variable(PartKind kind, std::string_view name) {
  // An own copy gives the hash table calls a NUL-terminated name, and still holds the name for the
  // log once the definition's text is freed.
  const std::string key(trim_blanks(name));
  htab* defs = vardefs(kind);
  // The definition stays as long as `part_user` still answers something for the name.
  if (defs == nullptr || key.empty() || conn_.variables().part_user(kind, key)) return;
  auto* def = static_cast<rsk_part_var*>(htab_find(defs, key.c_str()));
  if (def == nullptr) return;
  // Both tables are cleared before anything is freed, as the removals read the definition's own
  // name text. The name goes before the definition that points to it.
  htab_remove(defaults(kind), def->name.text);
  htab_remove(defs, def->name.text);
  facts_[facts_index(kind)].erase(facts_key(key));
  conn_.release(const_cast<char*>(def->name.text));
  conn_.release(def);
  // The stored part loses the definition at the next save.
  if (conn_.environments().stage(entry_name(kind), entry_type(kind), "", to_def(kind)) != 0)
    conn_.host().log().write("kernel: the " + std::string(entry_type(kind)) +
                             " part could not be staged without the variable " + key);
  else
    conn_.record()->env_changed = 1;
}

rsk_part_var* Parts::define_from_variable(PartKind kind, std::string_view name, const rsk_var* var,
                                          std::string_view label, std::string_view role,
                                          int32_t type) {
  if (var == nullptr) return nullptr;
  const bool is_default = (var->part_var_flags & part_var_default) != 0;
  const bool mappable = (var->part_var_flags & part_var_not_mappable) == 0;
  VariableFacts facts{std::string(label), std::string(role), type, std::nullopt};
  // The value is kept only for a variable flagged as a default whose definition has a DEFAULT
  // item; otherwise `value` stays empty.
  if (is_default)
    if (const auto* def = static_cast<const Def*>(var->props.def))
      if (const DefItem* value = def->find("DEFAULT")) facts.value = *value;
  auto& table = facts_[facts_index(kind)];
  const std::string key = facts_key(name);
  // The facts' place is made first: a definition is never left with the
  // facts of what it replaced.
  VariableFacts* kept = nullptr;
  try {
    kept = &table[key];
  } catch (...) {
    return nullptr;
  }
  rsk_part_var* d = define_variable(kind, trim_blanks(name), mappable, is_default);
  if (d == nullptr) {
    // Removes the entry made above, along with any facts an earlier definition had under the same
    // name.
    table.erase(key);
    return nullptr;
  }
  *kept = std::move(facts);
  return d;
}

// Draws the label from the head text and the role from the variable's kind and role together, then
// leaves the rest to `define_from_variable`.
rsk_part_var* Parts::define_from_record(PartKind kind, const rsk_var* var) {
  return define_from_variable(kind, text_of(var->name), var, text_of(var->props.head),
                              role_name(conn_.record(), var->kind, var->role), var->type_code);
}

int32_t Parts::define_from_variables(PartKind kind, int32_t size_hint) {
  // `init` comes first, before any variable is defined.
  if (init(kind, size_hint) != 0) return 1;
  const int32_t wanted = part_variable_kind(kind);
  for (const rsk_link* link = conn_.record()->var_chain; link != nullptr; link = link->next) {
    const auto* var = static_cast<const rsk_var*>(link->item);
    if (var == nullptr || var->kind != wanted) continue;
    // Stops at the first failure without undoing the variables already defined.
    if (define_from_record(kind, var) == nullptr) return 1;
  }
  return 0;
}

const rsk_var* Parts::part_variable(PartKind kind, std::string_view name) const {
  name = trim_blanks(name);
  // Checked before the size is narrowed to 16 bits below.
  if (name.empty() || name.size() > kLongestVariableName) return nullptr;
  const counted_str cs{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                       name.data()};
  const rsk_var* var = conn_.variables().find(&cs);
  // A variable of that name but another kind answers null, as if there were none.
  return var != nullptr && var->kind == part_variable_kind(kind) ? var : nullptr;
}

// Reports only the first unresolved reference in chain order, REFNAME1 before REFNAME2, as text
// like `A's REFNAME1 B`. An empty answer means each reference that is not blank was found.
std::optional<std::string> unresolved_reference(Connection& conn) {
  for (const rsk_link* link = conn.record()->var_chain; link != nullptr; link = link->next) {
    const auto* var = static_cast<const rsk_var*>(link->item);
    const auto* def = var != nullptr ? static_cast<const Def*>(var->props.def) : nullptr;
    if (def == nullptr) continue;
    for (const char* item : {"REFNAME1", "REFNAME2"}) {
      // `wanted` and the counted text below borrow this string's bytes, so it has to live through
      // the lookup.
      const std::string ref = def->text(item).value_or("");
      const std::string_view wanted = trim_blanks(ref);
      if (wanted.empty()) continue;
      const counted_str cs{static_cast<uint16_t>(wanted.size()),
                           static_cast<uint16_t>(wanted.size()), wanted.data()};
      // The size test comes first because the 16-bit length wraps: a name of 65600 characters
      // would look up as its first 64. A name over 64 is therefore reported without a lookup.
      if (wanted.size() <= kLongestVariableName && conn.variables().find(&cs) != nullptr) continue;
      return std::string(text_of(var->name)) + "'s " + item + " " + std::string(wanted);
    }
  }
  return std::nullopt;
}

}  // namespace qel::kernel
