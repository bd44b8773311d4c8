// The server component Risk as its stubs see it: its name, the file its
// stubs' trace lines name, and its method table (risk_methods.def).
#pragma once

#include <array>
#include <string_view>

#include "src/component/method_table.h"

namespace qel::riskstubs {

struct RiskComponent {
  static constexpr std::string_view name = "Risk";
  static constexpr const char* source = "src/riskstubs/CZYTrskci";
  static constexpr int first_line = 438;

#define IN(param, kind) component::Param{#param, component::ParamKind::kind, true},
#define UNTRACED(param, kind) component::Param{#param, component::ParamKind::kind, false},
#define RISK_METHOD(slot, method, result, impl, handler, params) \
  component::MethodRow{                                          \
      slot, #method, component::ResultKind::result, component::ImplKind::impl, {params}},
  static constexpr std::array methods = {
#include "src/riskstubs/risk_methods.def"
  };
#undef RISK_METHOD
#undef UNTRACED
#undef IN
};

static_assert(RiskComponent::methods.size() == 82);

}  // namespace qel::riskstubs
