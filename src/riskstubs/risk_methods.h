// The server component Risk as its stubs see it: its name, the file its
// stubs' trace lines name, and its method table (risk_methods.def).
#pragma once

#include <array>
#include <string_view>

#include "abi/zyt_component.h"
#include "src/component/method_table.h"

namespace qel::riskstubs {

struct RiskComponent {
  static constexpr std::string_view name = "Risk";
  static constexpr const char* source = "src/riskstubs/CZYTrskci";
  static constexpr int first_line = 438;

  // The class, its interface and its type library; the type library's id is
  // the interface id.
  static constexpr std::string_view typelib_name = "QELRSKI";
  static constexpr zyt_guid class_id = {
      0x5145c001, 0x7a11, 0x4e52, {0x9a, 0x6b, 0x52, 0x49, 0x53, 0x4b, 0x00, 0x01}};
  static constexpr zyt_guid iid = {
      0x5145c002, 0x7a11, 0x4e52, {0x9a, 0x6b, 0x52, 0x49, 0x53, 0x4b, 0x00, 0x02}};
  static constexpr zyt_guid typelib_id = iid;
  static constexpr int32_t major_version = 1;
  static constexpr int32_t minor_version = 0;
  static constexpr const char* major_uuid = "5145c002-7a11-4e52-9a6b-5249534b0002";
  static constexpr const char* minor_uuid = "5145c002-7a11-4e52-9a6b-5249534b0000";

  // The class's implementations and instance hooks (src/riskcomp).
  static void fill_implementations(void* (&table)[82]);
  static int32_t instance_init(zyt_comp* impl, zyt_ctx* env);
  static int32_t instance_term(zyt_comp* impl, zyt_ctx* env);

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
