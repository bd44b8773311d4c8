// The 82 stubs of the server component Risk, one per slot of its method
// table, and the stub table that holds them in slot order.
#pragma once

#include <cstddef>

#include "src/component/stub.h"
#include "src/riskstubs/risk_methods.h"

namespace qel::riskstubs {

inline constexpr std::size_t risk_slots = RiskComponent::methods.size();

// The stub of slot K, with the method's signature.
template <std::size_t K>
inline constexpr auto risk_stub = component::stub<RiskComponent, K>;

// Fills a stub table (the class data's) with the stubs in slot order.
void fill_risk_stub_table(void* (&table)[risk_slots]);

}  // namespace qel::riskstubs
