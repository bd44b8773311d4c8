// The statistics of the simulation result members, in their order: apart
// from the result fixtures so that the benchmarks, which do without
// GoogleTest, write the same columns.
#pragma once

#include <string>
#include <vector>

namespace fixture::results {

inline const std::vector<std::string>& statistic_names() {
  static const std::vector<std::string> names{
      "VAR",  "VAR_L", "VAR_U",    "VARPCT",   "VARPCT_L", "VARPCT_U", "NINST", "NREP",
      "N",    "NMISS", "NADJUST",  "MEAN",     "STD",      "SKEWNESS", "KURTOSIS",
      "MIN",  "MEDIAN", "MAX",     "P_20",     "P_40",     "P_60",     "P_80"};
  return names;
}

}  // namespace fixture::results
