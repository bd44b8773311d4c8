// What the five sub-components' descriptors share: the class id, interface
// id and Init slot of the sub-component table, and the type library all six
// server components carry ("QELRSKI", whose id is Risk's interface id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi/zyt_component.h"
#include "src/component/method_table.h"
#include "src/riskcomp/subcomponents.h"
#include "src/riskstubs/risk_methods.h"
#include "src/typecomps/common/adapter.h"
#include "src/typecomps/common/comp_logic.h"

namespace qel::typecomps {

// Entry I of the sub-component table (Risk's factory of slot I + 1), as the
// descriptor Self of a type component: its slots filled by their rows'
// kinds, its logic data made and freed with the instance.
template <std::size_t I, class Self>
struct SubComponentDescriptor {
  static constexpr const riskcomp::SubComponent& sub = riskcomp::subcomponents[I];
  static constexpr std::string_view name = sub.name;
  static constexpr zyt_guid class_id = sub.class_id;
  static constexpr zyt_guid iid = sub.iid;
  static constexpr std::string_view typelib_name = riskstubs::RiskComponent::typelib_name;
  static constexpr zyt_guid typelib_id = riskstubs::RiskComponent::typelib_id;
  static constexpr int32_t major_version = 1;
  static constexpr int32_t minor_version = 0;
  // The stubs' first line text, as in every component's stub source.
  static constexpr int first_line = riskstubs::RiskComponent::first_line;

  static void fill_implementations(void* (&table)[sub.init_slot + 1]) {
    fill_type_component<Self>(table);
  }
  static int32_t instance_init(zyt_comp* impl, zyt_ctx* env) {
    return comp_logic_data_alloc(impl, env);
  }
  static int32_t instance_term(zyt_comp* impl, zyt_ctx*) { return comp_logic_data_free(impl); }
};

// What every sub-component's table must hold: Init, taking the request
// handle and answering nothing, in the slot the Risk factory calls, last.
template <class D>
constexpr bool init_is_last() {
  constexpr std::size_t n = D::methods.size();
  const component::MethodRow& init = D::methods[n - 1];
  if (n != D::sub.init_slot + 1 || init.name != "Init" || init.is_public() ||
      init.result != component::ResultKind::none || init.param_count() != 1 ||
      init.params[0].kind != component::ParamKind::handle)
    return false;
  for (std::size_t k = 0; k < n; ++k)
    if (D::methods[k].slot != static_cast<int>(k) || (k + 1 < n && !D::methods[k].is_public()))
      return false;
  return true;
}

}  // namespace qel::typecomps

// Defines the module entry of sub-component D, DU_MAIN: (ignored, {monitor,
// class-data cell}).
#define QEL_SUB_COMPONENT_ENTRY(D)                                       \
  extern "C" int32_t D##U_MAIN(void*, void* args, void*, void*) {        \
    return ::qel::component::Component<::qel::typecomps::D>::main(args); \
  }
