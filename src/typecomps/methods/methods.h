// The server component Methods (pricing-method source entries): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"

namespace qel::typecomps {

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

  // Its operations and Init are not built yet: each answers the not-built
  // status with its log line. Its context goes before its logic data.
  static void fill_implementations(void* (&table)[7]) { component::fill_unbound<Methods>(table); }
  static int32_t instance_term(zyt_comp* impl, zyt_ctx*) { return methods_logic_data_free(impl); }
};

static_assert(init_is_last<Methods>());

}  // namespace qel::typecomps

extern "C" int32_t MethodsU_MAIN(void* ignored, void* args, void*, void*);
