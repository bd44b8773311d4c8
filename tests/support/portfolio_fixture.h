// A small sandbox portfolio for tests of transaction files, made in code
// over a connection (build()): two position data sets imported from CSV
// text into a library the test assigned, user variables defined through the
// kernel's variable define, two TDATA mapping the data sets' columns to
// them, a transaction source over both and two position filters.
//
//   POSA (TDATA TDA, NOM -> NOTIONAL, GRADE -> RATING; the other columns
//   named like variables): B1 with a delta-gamma block of n = 3, B2, S1.
//   POSB (TDATA TDB, columns named like variables, EXTRA left out): L1 with
//   cash flows of n = 2, L2 without a VALUE.
//   Filters AAA (RATING = "AAA") and USD (CURRENCY = "USD").
//
// Variables besides the system ones (INSTID, INSTTYPE, CURRENCY, VALUE,
// DGDATA, CFDATA): NOTIONAL (number), RATING (text of 4), ACCRUED (a
// computed number, role 204) and PAYMENTS (an array, type code 102), so that
// a listing has a holder of each storage and of each kind it leaves out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/kinds.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/variables.h"
#include "platform/store/csv_import.h"
#include "platform/store/member.h"

namespace qel::test::portfolio {

using kernel::Def;
using kernel::DefItem;

inline constexpr const char* kPositionsA =
    "INSTID,INSTTYPE,CURRENCY,VALUE,NOM,GRADE,ACCRUED,PAYMENTS,"
    "DGDATA_N,DGDATA_BASE,DGDATA_NAME1,DGDATA_NAME2,DGDATA_NAME3,"
    "DGDATA_CENTER1,DGDATA_CENTER2,DGDATA_CENTER3,DGDATA_DELTA1,DGDATA_DELTA2,DGDATA_DELTA3,"
    "DGDATA_GAMMA1,DGDATA_GAMMA2,DGDATA_GAMMA3,DGDATA_GAMMA4,DGDATA_GAMMA5,DGDATA_GAMMA6\n"
    "B1,BOND,USD,100,1000,AAA,1.5,2,3,100,IR1Y,IR5Y,FXEUR,0.01,0.02,1.1,10,20,30,1,2,3,4,5,6\n"
    "B2,BOND,EUR,50,500,BB,0.5,1,,,,,,,,,,,,,,,,,\n"
    "S1,SWAP,USD,-20,2000,AAA,0,0,0,,,,,,,,,,,,,,,,\n";

inline constexpr const char* kPositionsB =
    "INSTID,INSTTYPE,CURRENCY,VALUE,NOTIONAL,RATING,"
    "CFDATA_N,CFDATA_CUR1,CFDATA_CUR2,CFDATA_DATE1,CFDATA_DATE2,CFDATA_VALUE1,CFDATA_VALUE2,EXTRA\n"
    "L1,LOAN,USD,75,750,BBB,2,USD,EUR,22000,22365,40,35,x\n"
    "L2,LOAN,EUR,,300,AAA,0,,,,,,,y\n";

// What the portfolio holds, for expectations.
inline const std::vector<std::string> kAllIds = {"B1", "B2", "S1", "L1", "L2"};
inline const std::vector<std::string> kAaaIds = {"B1", "S1", "L2"};
inline const std::vector<std::string> kAaaUsdIds = {"B1", "S1"};
inline constexpr const char* kTsource = "TS";
inline constexpr const char* kFilterAaa = "AAA";
inline constexpr const char* kFilterUsd = "USD";

// A user transaction variable: TYPE a word of the transaction type class
// (NUM, CHAR, ARRAY ...), ROLE one of its roles.
inline Def variable(std::string_view name, std::string_view type, std::string_view role,
                    int length = 8) {
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("KIND", "TRANSACTION"),
              DefItem::make_text("ROLE", role), DefItem::make_text("TYPE", type),
              DefItem::make_number("LENGTH", length), DefItem::make_text("LABEL", name)});
}

// A TDATA over the data set `member` ("LIB.MEMBER" or a bare name found along
// the search path) with the mappings column -> variable given.
inline Def tdata(std::string_view name, std::string_view member,
                 const std::vector<std::pair<std::string, std::string>>& maps) {
  std::vector<DefItem> vars;
  for (const auto& [column, var] : maps)
    vars.push_back(DefItem::make_list(
        std::nullopt, {DefItem::make_text("NAME", column), DefItem::make_text("VARNAME", var)}));
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", "positions"),
              DefItem::make_number("FORMAT", 1), DefItem::make_text("CLASSNAME", "POSITION"),
              DefItem::make_text("MEMNAME", member), DefItem::make_list("VARIABLES", vars)});
}

inline Def tsource(std::string_view name, const std::vector<std::string>& datasets) {
  std::vector<DefItem> sets;
  for (const std::string& d : datasets) sets.push_back(DefItem::make_text(std::nullopt, d));
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", "a portfolio"),
              DefItem::make_list("DATASETS", sets)});
}

// A filter whose WHERE holds one text item.
inline Def filter(std::string_view name, std::string_view variable, std::string_view value) {
  return Def({DefItem::make_text("NAME", name),
              DefItem::make_list("WHERE", {DefItem::make_text(std::string(variable), value)})});
}

// Builds the portfolio over connection `c` with its data sets in `lib`
// (the members POSA and POSB, named "<libref>.POSA" by the TDATA).
inline void build(rskcon* c, const store::Library& lib) {
  kernel::Connection* conn = kernel::Kernel::get().find(c);
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(store::import_csv(kPositionsA, lib, "POSA", true).status, 0);
  ASSERT_EQ(store::import_csv(kPositionsB, lib, "POSB", true).status, 0);
  for (const Def& v :
       {variable("NOTIONAL", "NUM", "POSITION"), variable("RATING", "CHAR", "CLASSIFIER", 4),
        variable("ACCRUED", "NUM", "COMPUTED"), variable("PAYMENTS", "ARRAY", "ARRAY")}) {
    rsk_var* out = nullptr;
    ASSERT_EQ(conn->variables().define(v, c->temp_env, &out), 0) << v.text("NAME").value_or("");
  }
  kernel::Objects& objects = conn->objects();
  ASSERT_NE(
      objects.define(kernel::ObjectKind::tdata,
                     tdata("TDA", lib.libref + ".POSA", {{"NOM", "NOTIONAL"}, {"GRADE", "RATING"}}),
                     c->temp_env, true),
      nullptr);
  ASSERT_NE(objects.define(kernel::ObjectKind::tdata, tdata("TDB", lib.libref + ".POSB", {}),
                           c->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(kernel::ObjectKind::tsource, tsource(kTsource, {"TDA", "TDB"}),
                           c->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(kernel::ObjectKind::filter, filter(kFilterAaa, "RATING", "AAA"),
                           c->temp_env, true),
            nullptr);
  ASSERT_NE(objects.define(kernel::ObjectKind::filter, filter(kFilterUsd, "CURRENCY", "USD"),
                           c->temp_env, true),
            nullptr);
}

// The transaction source's loaded object, as a handler hands it to the kernel.
inline const rsk_tsource* tsource_object(rskcon* c, std::string_view name = kTsource) {
  kernel::Connection* conn = kernel::Kernel::get().find(c);
  if (conn == nullptr) return nullptr;
  rsk_entry* e = conn->objects().find(kernel::ObjectKind::tsource, name);
  return e != nullptr ? static_cast<const rsk_tsource*>(conn->objects().object(e)) : nullptr;
}

}  // namespace qel::test::portfolio
