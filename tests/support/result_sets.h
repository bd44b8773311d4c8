// Result members of the displays' tests, each written into a library by the
// store's fixture builder; every function answers 0 or the writer's status.
// Rows are in data order, a group a run of rows with the same BY values.
//
//   PLCURVE   NAME $8, RESULTNAME $16 (BY); FACTOR1 (D8.), PL, PLPCT, VALUE:
//             three groups of 6 rows, the second with every PL missing, the
//             third with a special missing PL (.A) and a row without FACTOR1
//   PLCURVE2  NAME, RESULTNAME; FACTOR1 only (the display variables lacking)
//   PLSURF    NAME, RESULTNAME, NAME2 (BY); FACTOR1, FACTOR2, PL, PLPCT,
//             VALUE: a 3 x 4 grid (FACTOR1 constant over each run of 4), and
//             a group whose FACTOR2 is missing throughout (no plotted row)
//   SIMDENS   RESULTNAME (BY); PROFIT, PLPCT, PDF, CDF: PDF 0.1, 0.5, 0.2 in
//             the first group, no PDF in the second
//   SIMSTAT   RESULTNAME (BY); SIMULATIONPART $12, the statistics VAR to
//             P_80, SIMULATIONPARTLABEL $40: "exposure" in the first group,
//             "P/L" in the second
//   SIMSTATNL SIMSTAT without SIMULATIONPARTLABEL
//   SIMRFIM   RESULTNAME (BY); RI, NAME $16: the second group's names blank
//   SIMSTAT4  ANALYSISNUMBER (F5.), SIMULATIONCASE (F5.) (BY);
//             SIMULATIONPART $12, RESULTNAME $16, SIMULATIONTIME (F4.),
//             _DATE_ (DATE9.), VAR, VAR_L, VAR_U, VARPCT, MEAN,
//             SIMULATIONPARTLABEL $40: parts MARKET and CREDIT at three times,
//             simulation cases 0 and 2
//   SIMRFIM4  ANALYSISNUMBER, SIMULATIONCASE (BY); SIMULATIONPART,
//             RESULTNAME, SIMULATIONTIME, _DATE_, RI, NAME: 3 times x 4 risk
//             factors of MARKET and one of CREDIT per time
//   (PLCURVE2, SIMSTAT4 and SIMRFIM4 also under other names: the _as writers)
//   PROPERS   catalog: BYVARS (the cross classifications), GENERAL (CURRENCY)
//   without_rows: NAME, RESULTNAME (BY); FACTOR1, PL, and no row
//   pl_curve_portfolios: PLCURVE with the cross classification PORTFOLIO
//             $1 after NAME and RESULTNAME, a group of 3 rows per (NAME,
//             PORTFOLIO) given, PL = 1000 x its number in data order + row
//   sim_portfolios: SIMDENS, SIMSTAT or SIMRFIM by RESULTNAME and
//             PORTFOLIO (SIMSTAT with its part label), a group per
//             (RESULTNAME, PORTFOLIO) given
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/statistic_names.h"
#include "tests/support/store_builders.h"

namespace fixture::results {

using Library = qel::store::Library;
using Rows = std::vector<std::vector<Value>>;

inline store::Status pl_curve(const Library& lib) {
  Rows rows;
  for (int g = 0; g < 3; ++g)
    for (int r = 1; r <= 6; ++r) {
      const double pl = g == 1 ? missing() : g == 2 && r == 3 ? special('A') : 1500.0 * r - 4000;
      const Value factor = g == 2 && r == 5 ? Value(missing()) : Value(0.01 * r - 0.03);
      rows.push_back({std::string("BOOK") + char('1' + g), "Total", factor, pl, pl / 1e5, 1e5 + pl});
    }
  return DataSetBuilder(lib, "PLCURVE")
      .label("Profit and loss curves")
      .chr("NAME", 8)
      .chr("RESULTNAME", 16)
      .num("FACTOR1", "D8.", "Shift")
      .num("PL", {}, "Profit and loss")
      .num("PLPCT", {}, "Profit and loss in percent")
      .num("VALUE", {}, "Value")
      .rows(rows)
      .replace()
      .commit();
}

inline store::Status pl_curve_lacking_as(const Library& lib, const std::string& member) {
  return DataSetBuilder(lib, member)
      .chr("NAME", 8)
      .chr("RESULTNAME", 16)
      .num("FACTOR1")
      .rows({{"BOOK1", "Total", 0.01}, {"BOOK1", "Total", 0.02}})
      .replace()
      .commit();
}
inline store::Status pl_curve_lacking(const Library& lib) {
  return pl_curve_lacking_as(lib, "PLCURVE2");
}

inline store::Status pl_surface(const Library& lib) {
  Rows rows;
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 4; ++z)
      rows.push_back({"BOOK1", "Total", "RATES", 0.01 * x, 0.1 * z, 1000.0 * x - 500.0 * z,
                      0.001 * x, 1e5});
  for (int r = 1; r <= 3; ++r)
    rows.push_back({"BOOK2", "Total", "RATES", 0.01 * r, missing(), 10.0 * r, 0, 1e5});
  return DataSetBuilder(lib, "PLSURF")
      .chr("NAME", 8)
      .chr("RESULTNAME", 16)
      .chr("NAME2", 8)
      .num("FACTOR1")
      .num("FACTOR2")
      .num("PL")
      .num("PLPCT")
      .num("VALUE")
      .rows(rows)
      .replace()
      .commit();
}

inline store::Status sim_density(const Library& lib) {
  return DataSetBuilder(lib, "SIMDENS")
      .chr("RESULTNAME", 16)
      .num("PROFIT")
      .num("PLPCT")
      .num("PDF")
      .num("CDF")
      .rows({{"Total", -2000, -0.02, 0.1, 0.1},
             {"Total", 0, 0, 0.5, 0.6},
             {"Total", 4000, 0.04, 0.2, 1},
             {"Rates", 5, 0, missing(), 0.5},
             {"Rates", 6, 0, missing(), 1}})
      .replace()
      .commit();
}

// One row of statistics: VAR = base and the rest derived from it.
inline std::vector<Value> statistics_row(double base) {
  std::vector<Value> row;
  const std::vector<std::string>& names = statistic_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    row.emplace_back(names[i].rfind("VARPCT", 0) == 0 ? base / 1e6 + 0.001 * i : base + 100.0 * i);
  return row;
}

inline store::Status sim_statistics(const Library& lib, bool labelled = true) {
  DataSetBuilder b(lib, labelled ? "SIMSTAT" : "SIMSTATNL");
  b.chr("RESULTNAME", 16).chr("SIMULATIONPART", 12);
  for (const std::string& n : statistic_names()) b.num(n);
  if (labelled) b.chr("SIMULATIONPARTLABEL", 40);
  Rows rows;
  const struct {
    const char* result;
    const char* part;
    double base;
    const char* label;
  } groups[] = {{"Total", "exposure", 25000, "Counterparty exposure"},
                {"Rates", "P/L", 4000, "Market profit and loss"}};
  for (const auto& g : groups) {
    std::vector<Value> row{g.result, g.part};
    for (const Value& v : statistics_row(g.base)) row.push_back(v);
    if (labelled) row.emplace_back(g.label);
    rows.push_back(row);
  }
  return b.rows(rows).replace().commit();
}

inline store::Status sim_factors(const Library& lib) {
  return DataSetBuilder(lib, "SIMRFIM")
      .chr("RESULTNAME", 16)
      .num("RI")
      .chr("NAME", 16)
      .rows({{"Total", 0.45, "EUR rates"},
             {"Total", 0.30, "USD rates"},
             {"Total", 0.25, "Equity"},
             {"Rates", 0.5, ""},
             {"Rates", 0.5, ""}})
      .replace()
      .commit();
}

inline store::Status sim_statistics_over_time_as(const Library& lib, const std::string& member) {
  Rows rows;
  for (int simcase : {0, 2})
    for (int t = 1; t <= 3; ++t)
      for (const char* part : {"MARKET", "CREDIT"}) {
        const double base = (part[0] == 'M' ? 1000.0 : 400.0) * t + simcase;
        rows.push_back({1, simcase, part, "Total:" + std::to_string(simcase), t, 23000 + 30 * t,
                        base, base * 0.8, base * 1.2, base / 1e5, base / 2,
                        std::string(part) + " risk"});
      }
  return DataSetBuilder(lib, member)
      .num("ANALYSISNUMBER", "F5.")
      .num("SIMULATIONCASE", "F5.")
      .chr("SIMULATIONPART", 12)
      .chr("RESULTNAME", 16)
      .num("SIMULATIONTIME", "F4.")
      .num("_DATE_", "DATE9.")
      .num("VAR")
      .num("VAR_L")
      .num("VAR_U")
      .num("VARPCT")
      .num("MEAN")
      .chr("SIMULATIONPARTLABEL", 40)
      .rows(rows)
      .replace()
      .commit();
}
inline store::Status sim_statistics_over_time(const Library& lib) {
  return sim_statistics_over_time_as(lib, "SIMSTAT4");
}

inline store::Status sim_factors_over_time_as(const Library& lib, const std::string& member) {
  Rows rows;
  for (int simcase : {0, 2})
    for (int t = 1; t <= 3; ++t) {
      for (int f = 1; f <= 4; ++f)
        rows.push_back({1, simcase, "MARKET", "Total", t, 23000 + 30 * t, 0.1 * f + 0.01 * t,
                        "Factor " + std::to_string(f)});
      rows.push_back({1, simcase, "CREDIT", "Total", t, 23000 + 30 * t, 0.9, "Spread"});
    }
  return DataSetBuilder(lib, member)
      .num("ANALYSISNUMBER", "F5.")
      .num("SIMULATIONCASE", "F5.")
      .chr("SIMULATIONPART", 12)
      .chr("RESULTNAME", 16)
      .num("SIMULATIONTIME", "F4.")
      .num("_DATE_", "DATE9.")
      .num("RI")
      .chr("NAME", 16)
      .rows(rows)
      .replace()
      .commit();
}
inline store::Status sim_factors_over_time(const Library& lib) {
  return sim_factors_over_time_as(lib, "SIMRFIM4");
}

// The library's PROPERS catalog as the plot reads it: BYVARS, a variable
// entry per cross-classification variable, and with a currency GENERAL
// holding CURRENCY.
inline store::Status properties(const Library& lib, const std::vector<std::string>& cross,
                                const std::string& currency) {
  std::vector<Item> entries;
  for (const std::string& v : cross)
    entries.push_back(
        L(v, {C("NAME", v), C("LABEL", ""), C("TYPE", "character"), C("FORMAT", "")}));
  CatalogBuilder catalog(lib, "PROPERS");
  catalog.list("BYVARS", "SLIST", entries);
  if (!currency.empty()) catalog.list("GENERAL", "SLIST", {C("CURRENCY", currency)});
  return catalog.commit();
}

// A group of the portfolio members: its first BY value and its portfolio.
struct PortfolioGroup {
  std::string first;
  std::string portfolio;
};

inline store::Status pl_curve_portfolios(const Library& lib,
                                         const std::vector<PortfolioGroup>& groups,
                                         const std::string& result = "Total") {
  Rows rows;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (int r = 1; r <= 3; ++r) {
      const double pl = 1000.0 * static_cast<double>(g + 1) + r;
      rows.push_back({groups[g].first, result, groups[g].portfolio, 0.01 * r, pl, pl / 1e5, 1e5});
    }
  return DataSetBuilder(lib, "PLCURVE")
      .chr("NAME", 8)
      .chr("RESULTNAME", std::max<int32_t>(16, static_cast<int32_t>(result.size())))
      .chr("PORTFOLIO", 1)
      .num("FACTOR1", "D8.")
      .num("PL")
      .num("PLPCT")
      .num("VALUE")
      .rows(rows)
      .replace()
      .commit();
}

// Member SIMDENS, SIMSTAT or SIMRFIM; the g-th group's (from 1) first number
// is 1000 x g.
inline store::Status sim_portfolios(const Library& lib, const std::string& member,
                                    const std::vector<PortfolioGroup>& groups) {
  DataSetBuilder b(lib, member);
  b.chr("RESULTNAME", 16).chr("PORTFOLIO", 1);
  if (member == "SIMDENS") b.num("PROFIT").num("PLPCT").num("PDF").num("CDF");
  if (member == "SIMSTAT") {
    b.chr("SIMULATIONPART", 12);
    for (const std::string& n : statistic_names()) b.num(n);
    b.chr("SIMULATIONPARTLABEL", 40);
  }
  if (member == "SIMRFIM") b.num("RI").chr("NAME", 16);
  Rows rows;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const double base = 1000.0 * static_cast<double>(g + 1);
    std::vector<Value> row{groups[g].first, groups[g].portfolio};
    if (member == "SIMDENS")
      for (const double v : {base, 0.01, 0.5, 1.0}) row.emplace_back(v);
    if (member == "SIMSTAT") {
      row.emplace_back("P/L");
      for (const Value& v : statistics_row(base)) row.push_back(v);
      row.emplace_back("Market profit and loss");
    }
    if (member == "SIMRFIM") {
      row.emplace_back(base);
      row.emplace_back("Rates");
    }
    rows.push_back(row);
  }
  return b.rows(rows).replace().commit();
}

// A profit-and-loss member without rows.
inline store::Status without_rows(const Library& lib, const std::string& member) {
  return DataSetBuilder(lib, member)
      .chr("NAME", 8)
      .chr("RESULTNAME", 16)
      .num("FACTOR1")
      .num("PL")
      .rows({})
      .replace()
      .commit();
}

}  // namespace fixture::results
