// The server component MitigationTypes (mitigation types): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"

namespace qel::typecomps {

struct MitigationTypes : SubComponentDescriptor<4, MitigationTypes> {
  static constexpr const char* source = "src/typecomps/mitigation/CZYTrkmtci";
  static constexpr const char* major_uuid = "5145c052-7a11-4e52-9a6b-524b4d540002";
  static constexpr const char* minor_uuid = "5145c052-7a11-4e52-9a6b-524b4d540000";

  static constexpr std::array methods = {
// clang-format off
#include "src/typecomps/common/rows_begin.h"
#include "src/typecomps/mitigation/methods.def"
#include "src/typecomps/common/rows_end.h"
      // clang-format on
  };
};

static_assert(init_is_last<MitigationTypes>());

// The operations of the adapter rows (mitigation.cpp); env_identifier is
// passed through and never read.
const char* mitigation_types_count(call_ctx* ctx, const char* env_identifier, int32_t* length);
const char* mitigation_types_names(call_ctx* ctx, const char* env_identifier,
                                   const char* inputXML, int32_t* length);
const char* mitigation_types_attributes(call_ctx* ctx, const char* env_identifier,
                                        const char* name, int32_t* length);
const char* mitigation_types_set(call_ctx* ctx, const char* env_identifier, const char* inputXML,
                                 int32_t* length);
const char* mitigation_types_delete(call_ctx* ctx, const char* env_identifier, const char* name,
                                    int32_t* length);

// The operation of each adapter row, one line each.
template <>
inline constexpr auto operation_of<MitigationTypes, 0> = &mitigation_types_count;
template <>
inline constexpr auto operation_of<MitigationTypes, 1> = &mitigation_types_names;
template <>
inline constexpr auto operation_of<MitigationTypes, 2> = &comp_defaults;
template <>
inline constexpr auto operation_of<MitigationTypes, 3> = &mitigation_types_attributes;
template <>
inline constexpr auto operation_of<MitigationTypes, 4> = &mitigation_types_set;
template <>
inline constexpr auto operation_of<MitigationTypes, 5> = &mitigation_types_delete;

}  // namespace qel::typecomps

extern "C" int32_t MitigationTypesU_MAIN(void* ignored, void* args, void*, void*);
