// The five sub-components as their modules make them: the list typed tests
// run over, each one's module entry and the size of its class data.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "src/typecomps/counterparty/counterparty.h"
#include "src/typecomps/datasources/datasources.h"
#include "src/typecomps/instrument/instrument.h"
#include "src/typecomps/methods/methods.h"
#include "src/typecomps/mitigation/mitigation.h"

namespace qel::test {

using Subcomponents =
    ::testing::Types<typecomps::CounterpartyTypes, typecomps::PortfolioDataSources,
                     typecomps::InstrumentTypes, typecomps::MitigationTypes, typecomps::Methods>;

using ModuleMain = int32_t (*)(void*, void*, void*, void*);

// The entry the module of component D exports.
template <class D>
constexpr ModuleMain module_main() {
  if constexpr (std::is_same_v<D, typecomps::CounterpartyTypes>)
    return &CounterpartyTypesU_MAIN;
  else if constexpr (std::is_same_v<D, typecomps::PortfolioDataSources>)
    return &PortfolioDataSourcesU_MAIN;
  else if constexpr (std::is_same_v<D, typecomps::InstrumentTypes>)
    return &InstrumentTypesU_MAIN;
  else if constexpr (std::is_same_v<D, typecomps::MitigationTypes>)
    return &MitigationTypesU_MAIN;
  else
    return &MethodsU_MAIN;
}

// The bytes of D's class data: CounterpartyTypes has 8 slots, the others 7.
template <class D>
inline constexpr std::size_t class_data_size =
    std::is_same_v<D, typecomps::CounterpartyTypes> ? 672 : 624;

}  // namespace qel::test
