// The server component PortfolioDataSources (portfolio data sources): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"

namespace qel::typecomps {

struct PortfolioDataSources : SubComponentDescriptor<1, PortfolioDataSources> {
  static constexpr const char* source = "src/typecomps/datasources/CZYTpdsci";
  static constexpr const char* major_uuid = "5145c022-7a11-4e52-9a6b-504453000002";
  static constexpr const char* minor_uuid = "5145c022-7a11-4e52-9a6b-504453000000";

  static constexpr std::array methods = {
// clang-format off
#include "src/typecomps/common/rows_begin.h"
#include "src/typecomps/datasources/methods.def"
#include "src/typecomps/common/rows_end.h"
      // clang-format on
  };
};

static_assert(init_is_last<PortfolioDataSources>());

// The operations of the adapter rows, one line each; a row without its line
// answers that it is not built yet.
template <>
inline constexpr auto operation_of<PortfolioDataSources, 2> = &comp_defaults;

}  // namespace qel::typecomps

extern "C" int32_t PortfolioDataSourcesU_MAIN(void* ignored, void* args, void*, void*);
