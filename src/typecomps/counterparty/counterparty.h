// The server component CounterpartyTypes (counterparty types): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"

namespace qel::typecomps {

struct CounterpartyTypes : SubComponentDescriptor<3, CounterpartyTypes> {
  static constexpr const char* source = "src/typecomps/counterparty/CZYTcptyci";
  static constexpr const char* major_uuid = "5145c042-7a11-4e52-9a6b-435054590002";
  static constexpr const char* minor_uuid = "5145c042-7a11-4e52-9a6b-435054590000";

  static constexpr std::array methods = {
// clang-format off
#include "src/typecomps/common/rows_begin.h"
#include "src/typecomps/counterparty/methods.def"
#include "src/typecomps/common/rows_end.h"
      // clang-format on
  };
};

static_assert(init_is_last<CounterpartyTypes>());

// The operations of the adapter rows (counterparty.cpp); env_identifier is
// passed through and never read.
const char* counterparty_types_count(call_ctx* ctx, const char* env_identifier, int32_t* length);
const char* counterparty_types_names(call_ctx* ctx, const char* env_identifier,
                                     const char* inputXML, int32_t* length);
const char* counterparty_types_attributes(call_ctx* ctx, const char* env_identifier,
                                          const char* name, int32_t* length);
const char* counterparty_types_set(call_ctx* ctx, const char* env_identifier,
                                   const char* inputXML, int32_t* length);
const char* counterparty_types_delete(call_ctx* ctx, const char* env_identifier, const char* name,
                                      int32_t* length);

// The operation of each adapter row, one line each.
template <>
inline constexpr auto operation_of<CounterpartyTypes, 0> = &counterparty_types_count;
template <>
inline constexpr auto operation_of<CounterpartyTypes, 1> = &counterparty_types_names;
template <>
inline constexpr auto operation_of<CounterpartyTypes, 2> = &comp_defaults;
template <>
inline constexpr auto operation_of<CounterpartyTypes, 3> = &counterparty_types_attributes;
template <>
inline constexpr auto operation_of<CounterpartyTypes, 4> = &counterparty_types_set;
template <>
inline constexpr auto operation_of<CounterpartyTypes, 5> = &counterparty_types_delete;

}  // namespace qel::typecomps

extern "C" int32_t CounterpartyTypesU_MAIN(void* ignored, void* args, void*, void*);
