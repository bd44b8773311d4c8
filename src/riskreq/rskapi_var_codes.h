// The kernel's variable kind, role and type codes that the variable handlers
// select and group by (the kernel's code tables fix them).
#pragma once

#include <cstdint>

namespace qel::riskreq {

inline constexpr int32_t var_kind_system = 1;
inline constexpr int32_t var_kind_riskfactor = 2;
inline constexpr int32_t var_kind_transaction = 3;
inline constexpr int32_t var_kind_reference = 6;
inline constexpr int32_t var_kind_output = 7;
inline constexpr int32_t var_kind_counterparty = 11;
inline constexpr int32_t var_kind_mitigation = 12;

inline constexpr int32_t var_role_array = 20;
inline constexpr int32_t var_role_computed = 204;

inline constexpr int32_t var_type_scalar_reference = 1;
inline constexpr int32_t var_type_curve = 60;

}  // namespace qel::riskreq
