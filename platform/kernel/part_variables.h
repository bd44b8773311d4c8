// The parts' definitions as the directory's variables give them, and the
// references between variables. The counterparty part defines the kind-11
// variables and the mitigation part the kind-12 ones (Parts'
// define_from_variable and define_from_variables, defined in
// part_variables.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/parts.h"

namespace qel::kernel {

class Connection;

// The variable kinds whose variables the parts define.
inline constexpr int32_t counterparty_variable_kind = 11;
inline constexpr int32_t mitigation_variable_kind = 12;
inline constexpr int32_t part_variable_kind(PartKind kind) {
  return kind == PartKind::counterparty ? counterparty_variable_kind : mitigation_variable_kind;
}

// Bits of a variable's part flags byte (rsk_var::part_var_flags).
inline constexpr uint8_t part_var_default = 0x01;       // a default variable of its part
inline constexpr uint8_t part_var_not_mappable = 0x02;  // no data source maps it

// The first reference that names no variable: a directory variable's
// REFNAME1 or REFNAME2 (items of its definition) that is neither a variable
// of the directory nor a system variable, described as "NAME's REFNAME1
// OTHER"; none when every reference resolves. An empty or blank reference
// names nothing and resolves.
std::optional<std::string> unresolved_reference(Connection& conn);

}  // namespace qel::kernel
