// Data sets for the BY-group navigator's tests, each written into a library
// by the store's fixture builder; every function answers 0 or the writer's
// status. Rows are listed in data order; a group is a run of rows with the
// same BY values.
//
//   NOROWS    G $8, X: no rows
//   ONEVAR    G $8 alone
//   PLAIN     G $8, X: A A B B B (grouped; also read without BY variables)
//   ABA       G $8, X: A B A (not grouped)
//   BLANKX    G $8, X: blank blank X
//   PLUS      G $1, X: + + X Y Y (the total "+" sorts first)
//   AB        G $2, X: A B (no total)
//   PAIRS     NAME $10, CC $3, V, W, T $4: six groups (below)
//   NUMPAIR   NAME $10, N (numeric), V: three groups
//   NUMTOT    N, V: N = 1 1 2 ._ (the "_" special missing value is a total)
//   G12/G100  K, V: 12 or 100 groups of 2 rows, K = 1..n
//   FORMATS   FMT (F5.), BARE (no format), DAY (DATE9.), V: two groups
//   NAME32    a 32-character BY name, V
//   WIDELINE  eight $200 BY variables with 32-character names, V: one group
//   MANYnnnnn MANYVAL, V: n rows with n distinct values of MANYVAL
//   STEPS     K, V: 1,200 groups of 1 to 3 rows
#pragma once

#include <string>
#include <vector>

#include "tests/support/store_fixture.h"

namespace fixture::nav {

using Library = qel::store::Library;
using Rows = std::vector<std::vector<Value>>;

inline store::Status no_rows(const Library& lib) {
  return DataSetBuilder(lib, "NOROWS").chr("G", 8).num("X").replace().commit();
}

inline store::Status one_variable(const Library& lib) {
  return DataSetBuilder(lib, "ONEVAR").chr("G", 8).rows({{"A"}, {"B"}}).replace().commit();
}

inline store::Status plain(const Library& lib) {
  return DataSetBuilder(lib, "PLAIN")
      .chr("G", 8)
      .num("X")
      .rows({{"A", 1}, {"A", 2}, {"B", 3}, {"B", 4}, {"B", 5}})
      .replace()
      .commit();
}

inline store::Status not_grouped(const Library& lib) {
  return DataSetBuilder(lib, "ABA")
      .chr("G", 8)
      .num("X")
      .rows({{"A", 1}, {"B", 2}, {"A", 3}})
      .replace()
      .commit();
}

inline store::Status blank_first(const Library& lib) {
  return DataSetBuilder(lib, "BLANKX")
      .chr("G", 8)
      .num("X")
      .rows({{"", 1}, {"", 2}, {"X", 3}})
      .replace()
      .commit();
}

inline store::Status plus_first(const Library& lib) {
  return DataSetBuilder(lib, "PLUS")
      .chr("G", 1)
      .num("X")
      .rows({{"+", 1}, {"+", 2}, {"X", 3}, {"Y", 4}, {"Y", 5}})
      .replace()
      .commit();
}

inline store::Status a_and_b(const Library& lib) {
  return DataSetBuilder(lib, "AB")
      .chr("G", 2)
      .num("X")
      .rows({{"A", 1}, {"B", 2}})
      .replace()
      .commit();
}

// Groups in data order (id: NAME/CC, rows):
//   1: BETA/X 1   2: BETA/+ 2   3: ALPHA/+ 2   4: ALPHA/X 3   5: ALPHA/Y 1
//   6: GAMMA/Y 2
// NAME has ALPHA BETA GAMMA and no total; CC has + X Y, the total "+" at
// index 0. GAMMA has neither "+" nor "X", BETA no "Y".
inline store::Status pairs(const Library& lib) {
  return DataSetBuilder(lib, "PAIRS")
      .label("Pairs of BY values")
      .chr("NAME", 10)
      .chr("CC", 3)
      .num("V")
      .num("W")
      .chr("T", 4)
      .rows({{"BETA", "X", 1, 10, "b1"},
             {"BETA", "+", 2, 20, "b2"},
             {"BETA", "+", 3, 30, "b3"},
             {"ALPHA", "+", 4, 40, "a4"},
             {"ALPHA", "+", 5, 50, "a5"},
             {"ALPHA", "X", 6, 60, "a6"},
             {"ALPHA", "X", 7, 70, "a7"},
             {"ALPHA", "X", 8, 80, "a8xy"},
             {"ALPHA", "Y", 9, 90, "a9"},
             {"GAMMA", "Y", 10, 100, "g10"},
             {"GAMMA", "Y", 11, 110, "g11"}})
      .replace()
      .commit();
}

// NAME and a numeric second BY variable N: groups ALPHA/2 (2 rows),
// ALPHA/10 (1), BETA/2 (1).
inline store::Status numeric_pair(const Library& lib) {
  return DataSetBuilder(lib, "NUMPAIR")
      .chr("NAME", 10)
      .num("N")
      .num("V")
      .rows({{"ALPHA", 2, 1}, {"ALPHA", 2, 2}, {"ALPHA", 10, 3}, {"BETA", 2, 4}})
      .replace()
      .commit();
}

inline store::Status numeric_total(const Library& lib) {
  return DataSetBuilder(lib, "NUMTOT")
      .num("N")
      .num("V")
      .rows({{1, 1}, {1, 2}, {2, 3}, {special('_'), 4}})
      .replace()
      .commit();
}

// n groups of 2 rows: K = 1..n, V = 10 K + the row in the group.
inline store::Status numbered_groups(const Library& lib, const std::string& name, int n) {
  Rows rows;
  for (int k = 1; k <= n; ++k)
    for (int r = 1; r <= 2; ++r) rows.push_back({k, 10 * k + r});
  return DataSetBuilder(lib, name).num("K").num("V").rows(std::move(rows)).replace().commit();
}

// FMT (F5.), BARE (no format) and DAY (DATE9.) as BY variables: groups
// (1.25, 1.25, 0) of 2 rows and (-3, -3, 366) of 1.
inline store::Status formats(const Library& lib) {
  return DataSetBuilder(lib, "FORMATS")
      .num("FMT", "F5.")
      .num("BARE")
      .num("DAY", "DATE9.")
      .num("V")
      .rows({{1.25, 1.25, 0, 1}, {1.25, 1.25, 0, 2}, {-3, -3, 366, 3}})
      .replace()
      .commit();
}

inline const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_12345";
inline const std::string name40 = name32 + "67890ABC";

// A 40-character variable name: what the store says of it.
inline store::Status long_name(const Library& lib) {
  return DataSetBuilder(lib, "LONGNAME")
      .chr(name40, 8)
      .num("V")
      .rows({{"A", 1}})
      .replace()
      .commit();
}

inline store::Status name_of_32(const Library& lib) {
  return DataSetBuilder(lib, "NAME32")
      .chr(name32, 8)
      .num("V")
      .rows({{"A", 1}, {"B", 2}})
      .replace()
      .commit();
}

// The names and the value of the i-th BY variable of WIDELINE.
inline std::string wide_name(int i) {
  return "BYVARIABLE_WITH_A_LONG_NAME_NO_" + std::to_string(i);
}
inline std::string wide_value(int i) { return std::string(200, static_cast<char>('A' + i)); }
inline constexpr int wide_count = 8;

inline store::Status wide_line(const Library& lib) {
  DataSetBuilder b(lib, "WIDELINE");
  std::vector<Value> row;
  for (int i = 0; i < wide_count; ++i) {
    b.chr(wide_name(i), 200);
    row.emplace_back(wide_value(i));
  }
  row.emplace_back(1);
  return b.num("V").rows({row, row}).replace().commit();
}

// n rows, one distinct value of MANYVAL each.
inline store::Status many_values(const Library& lib, const std::string& name, int n) {
  Rows rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) rows.push_back({i, i});
  return DataSetBuilder(lib, name).num("MANYVAL").num("V").rows(std::move(rows)).replace().commit();
}

// Group k (K = k) has 1 + k % 3 rows; V counts the rows from 1.
inline constexpr int step_groups = 1200;
inline int step_rows(int k) { return 1 + k % 3; }
inline store::Status steps(const Library& lib) {
  Rows rows;
  int v = 0;
  for (int k = 1; k <= step_groups; ++k)
    for (int r = 0; r < step_rows(k); ++r) rows.push_back({k, ++v});
  return DataSetBuilder(lib, "STEPS").num("K").num("V").rows(std::move(rows)).replace().commit();
}

}  // namespace fixture::nav
