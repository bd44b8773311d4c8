// The server component InstrumentTypes (instrument types): its place in the
// sub-component table, the file its stubs' trace lines name, and its method
// table (methods.def).
#pragma once

#include <array>
#include <cstdint>

#include "src/typecomps/common/descriptor.h"

namespace qel::typecomps {

struct InstrumentTypes : SubComponentDescriptor<2, InstrumentTypes> {
  static constexpr const char* source = "src/typecomps/instrument/CZYTitpci";
  static constexpr const char* major_uuid = "5145c032-7a11-4e52-9a6b-495450000002";
  static constexpr const char* minor_uuid = "5145c032-7a11-4e52-9a6b-495450000000";

  static constexpr std::array methods = {
// clang-format off
#include "src/typecomps/common/rows_begin.h"
#include "src/typecomps/instrument/methods.def"
#include "src/typecomps/common/rows_end.h"
      // clang-format on
  };
};

static_assert(init_is_last<InstrumentTypes>());

class Texts;

// The operations of the adapter rows (instrument.cpp); env_identifier is
// passed through and never read.
const char* instrument_types_count(call_ctx* ctx, const char* env_identifier, int32_t* length);
const char* instrument_types_names(call_ctx* ctx, const char* env_identifier,
                                   const char* inputXML, int32_t* length);
const char* instrument_types_attributes(call_ctx* ctx, const char* env_identifier,
                                        const char* name, int32_t* length);
const char* instrument_types_set(call_ctx* ctx, const char* env_identifier, const char* inputXML,
                                 int32_t* length);
const char* instrument_types_delete(call_ctx* ctx, const char* env_identifier, const char* name,
                                    int32_t* length);

// The record of a set, built over the request's texts and lists (its arrays
// in the call's result pool), handed to appendage B: its status. Null when
// a text did not fit (`texts` then holds the refusal) or an array could not
// be made.
appb_status* instrument_types_build_record(call_ctx* ctx, const char* env_identifier,
                                           const char* name, const char* super, const char* desc,
                                           const char* valrecord, plist* variables, plist* input,
                                           plist* price, plist* defaults, int32_t alias,
                                           Texts& texts);

// The operation of each adapter row, one line each.
template <>
inline constexpr auto operation_of<InstrumentTypes, 0> = &instrument_types_count;
template <>
inline constexpr auto operation_of<InstrumentTypes, 1> = &instrument_types_names;
template <>
inline constexpr auto operation_of<InstrumentTypes, 2> = &comp_defaults;
template <>
inline constexpr auto operation_of<InstrumentTypes, 3> = &instrument_types_attributes;
template <>
inline constexpr auto operation_of<InstrumentTypes, 4> = &instrument_types_set;
template <>
inline constexpr auto operation_of<InstrumentTypes, 5> = &instrument_types_delete;

}  // namespace qel::typecomps

extern "C" int32_t InstrumentTypesU_MAIN(void* ignored, void* args, void*, void*);
