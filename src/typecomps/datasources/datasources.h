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

class Result;

// The kind of data source a method's `type` selects: a prefix "MITIGATION"
// (tested first) mitigation data, "COUNTERPARTY" counterparty data, anything
// else (null, shorter, lower case) the instrument (TDATA) data sources. The
// prefix is compared within the text, never past its end.
inline constexpr int32_t pds_kind_tdata = 0;
inline constexpr int32_t pds_kind_cdata = 1;
inline constexpr int32_t pds_kind_mdata = 2;
int32_t pds_type_code(const char* type);

// The attributes of a counterparty or mitigation data source: OBJTYPE by
// its kind, NAME, PROPERTIES (DESC, MODIFIED), INHTYPE, the environment,
// CLASSNAME and LOCATION when set, MEMNAME always, DATASET when set, and
// VARIABLES (VARNAME and NAME of each) when there are any.
void data_source_record_to_slist(Result& result, const appb_data_source* record, plist* into);

// The operations of the adapter rows (datasources.cpp); env_identifier is
// passed through and never read.
const char* portfolio_data_sources_count(call_ctx* ctx, const char* env_identifier,
                                         const char* type, int32_t* length);
const char* portfolio_data_sources_names(call_ctx* ctx, const char* env_identifier,
                                         const char* type, const char* inputXML, int32_t* length);
const char* portfolio_data_sources_attributes(call_ctx* ctx, const char* env_identifier,
                                              const char* type, const char* name,
                                              int32_t* length);
const char* portfolio_data_sources_set(call_ctx* ctx, const char* env_identifier,
                                       const char* type, const char* inputXML, int32_t* length);
const char* portfolio_data_sources_delete(call_ctx* ctx, const char* env_identifier,
                                          const char* type, const char* name, int32_t* length);

// The operation of each adapter row, one line each.
template <>
inline constexpr auto operation_of<PortfolioDataSources, 0> = &portfolio_data_sources_count;
template <>
inline constexpr auto operation_of<PortfolioDataSources, 1> = &portfolio_data_sources_names;
template <>
inline constexpr auto operation_of<PortfolioDataSources, 2> = &comp_defaults;
template <>
inline constexpr auto operation_of<PortfolioDataSources, 3> = &portfolio_data_sources_attributes;
template <>
inline constexpr auto operation_of<PortfolioDataSources, 4> = &portfolio_data_sources_set;
template <>
inline constexpr auto operation_of<PortfolioDataSources, 5> = &portfolio_data_sources_delete;

}  // namespace qel::typecomps

extern "C" int32_t PortfolioDataSourcesU_MAIN(void* ignored, void* args, void*, void*);
