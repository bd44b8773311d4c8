// The server component Methods (pricing-method source entries): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"
#include "src/typecomps/methods/adapter.h"

namespace qel::typecomps {

// The operation of each adapter row; SaveEntry is CheckEntry.
template <>
inline constexpr auto methods_operation<0> = &methods_get_entry;
template <>
inline constexpr auto methods_operation<1> = &methods_delete_entry;
template <>
inline constexpr auto methods_operation<2> = &methods_new_entry;
template <>
inline constexpr auto methods_operation<3> = &methods_check_entry;
template <>
inline constexpr auto methods_operation<4> = &methods_check_entry;
template <>
inline constexpr auto methods_operation<5> = &methods_check_in_environment;

struct Methods : SubComponentDescriptor<0, Methods> {
  static constexpr const char* source = "src/typecomps/methods/CZYTtrnci";
  static constexpr const char* major_uuid = "5145c012-7a11-4e52-9a6b-54524e000002";
  static constexpr const char* minor_uuid = "5145c012-7a11-4e52-9a6b-54524e000000";

  static constexpr std::array methods = {
// clang-format off
#include "src/typecomps/common/rows_begin.h"
#include "src/typecomps/methods/methods.def"
#include "src/typecomps/common/rows_end.h"
      // clang-format on
  };

  // The six adapters in slot order, then Init, which makes the context. The
  // context goes before the logic data.
  static void fill_implementations(void* (&table)[7]) {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((table[K] = reinterpret_cast<void*>(&MethodsAdapter<Methods, K>::call)), ...);
    }(std::make_index_sequence<6>{});
    table[6] = reinterpret_cast<void*>(&methods_logic_init);
  }
  static int32_t instance_term(zyt_comp* impl, zyt_ctx*) { return methods_logic_data_free(impl); }
};

static_assert(init_is_last<Methods>());

}  // namespace qel::typecomps

extern "C" int32_t MethodsU_MAIN(void* ignored, void* args, void*, void*);
