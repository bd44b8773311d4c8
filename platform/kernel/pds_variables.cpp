// The portfolio data-set variables of a connection, rebuilt from its
// directory.
#include "platform/kernel/pds_variables.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/kernel/connection.h"
#include "platform/kernel/directory.h"

namespace qel::kernel {
namespace {

// Not every directory variable enters the format-4 chain: only those of this kind and the next do,
// as tested in refresh_pds_variables.
constexpr int32_t kKindRiskFactor = 2;
constexpr int32_t kKindReference = 6;

// Ties a member of the connection record to the name and kind its variable must have; being a
// member pointer, one loop can fill every designated field.
struct PdsRow {
  rsk_var* rskcon::*field;
  std::string_view name;
  int32_t kind;
};
// The macro turns each KERNEL_PDS_VAR line of the included table into one row, so a new designated
// variable needs a line there and no code here.
constexpr PdsRow kRows[] = {
#define KERNEL_PDS_VAR(field, name, kind) {&rskcon::field, name, kind},
#include "platform/kernel/kernel_tables.def"
};

void release_chain(Connection& conn, rsk_link*& head) {
  while (head != nullptr) {
    // The next link is read first because the link's memory is gone after the release; at the end
    // `head` is null, so releasing twice is harmless.
    rsk_link* next = head->next;
    conn.release(head);
    head = next;
  }
}

// The chain made anew of the variables in their order; false, the chain
// empty, when a link cannot be made.
bool build_chain(Connection& conn, rsk_link*& head, const std::vector<rsk_var*>& vars) {
  release_chain(conn, head);
  rsk_link** at = &head;
  // `at` is the pointer the next link goes into, first the head and then the last link's `next`,
  // which keeps the order without a special case for the first.
  for (rsk_var* var : vars) {
    auto* link = conn.make<rsk_link>();
    if (link == nullptr) {
      release_chain(conn, head);
      return false;
    }
    link->item = var;
    *at = link;
    at = &link->next;
  }
  return true;
}

void drop_from(Connection& conn, rsk_link*& head, const rsk_var* var) {
  // `at` stays where it is after a removal, so two neighbouring links to the same variable both
  // go.
  for (rsk_link** at = &head; *at != nullptr;) {
    if ((*at)->item != var) {
      at = &(*at)->next;
      continue;
    }
    rsk_link* link = *at;
    *at = link->next;
    conn.release(link);
  }
}

}  // namespace

bool refresh_pds_variables(Connection& conn) {
  rskcon* c = conn.record();
  const std::size_t variables = *Directory::chain_named("variables");
  for (const PdsRow& row : kRows) {
    auto* var = static_cast<rsk_var*>(conn.directory().find(variables, row.name));
    // A variable of the right name but another kind leaves the field null, and so does one that is
    // missing.
    c->*row.field = var != nullptr && var->kind == row.kind ? var : nullptr;
  }
  std::vector<rsk_var*> instrument, general;
  try {
    // Gathered as a set first, so a variable carried by several instrument types still enters the
    // chain once.
    std::unordered_set<const void*> carried;
    for (const rsk_node* node = c->objects->instypes.chain.first; node != nullptr;
         node = node->next) {
      const auto* type =
          node->entry != nullptr ? static_cast<const rsk_instype*>(node->entry->object) : nullptr;
      if (type == nullptr) continue;
      for (const rsk_link* link = type->vars; link != nullptr; link = link->next)
        carried.insert(link->item);
    }
    for (const rsk_link* link = c->var_chain; link != nullptr; link = link->next) {
      auto* var = static_cast<rsk_var*>(link->item);
      if (var == nullptr) continue;
      // The two tests are independent: a kind 6 variable that an instrument type carries goes into
      // both chains.
      if (carried.count(var) != 0 && var != c->trans_var1 && var != c->trans_var2)
        instrument.push_back(var);
      if (var->kind == kKindRiskFactor || var->kind == kKindReference) general.push_back(var);
    }
  } catch (...) {
    // Only the containers' growth is caught here. Both old chains are dropped, so no link to a
    // variable since deleted survives; the designated fields are already up to date.
    instrument.clear();
    general.clear();
    release_chain(conn, c->instvar_rec->chain);
    release_chain(conn, c->format4_rec->chain);
    return false;
  }
  // Both chains are built before the results are combined, so a failure of the first does not keep
  // the second from being renewed.
  const bool instrument_made = build_chain(conn, c->instvar_rec->chain, instrument);
  const bool general_made = build_chain(conn, c->format4_rec->chain, general);
  return instrument_made && general_made;
}

void forget_pds_variable(Connection& conn, const rsk_var* var) {
  rskcon* c = conn.record();
  if (var == nullptr) return;
  drop_from(conn, c->instvar_rec->chain, var);
  drop_from(conn, c->format4_rec->chain, var);
}

}  // namespace qel::kernel
