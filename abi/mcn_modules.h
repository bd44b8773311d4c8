// The eleven modules of the system: file name, entry routine, descriptor kind,
// identity value and the way the host starts each one. The modules take their
// descriptor values from here, the host its start-up arguments.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace qel {

// How the host calls a module's entry routine.
enum class module_role : uint8_t {
  component,       // (ignored, {monitor, class-data cell}): makes the class data
  window_methods,  // (flag, {function list, return code}): registers window methods
  routines,        // (flag, {function list, return code}): registers routines
  appendage,       // (.., .., .., registration argument): registers a host vector
};

struct module_row {
  std::string_view name;   // file name, lower case
  std::string_view entry;  // entry routine named in the descriptor
  uint32_t kind;           // descriptor kind
  uint32_t value;          // identity value, different in every module
  module_role role;
};

inline constexpr module_row module_rows[] = {
    {"qelrsk", "RiskU_MAIN", 1, 0x51450101, module_role::component},
    {"qelriskg", "qelriskg_entry", 1, 0x51450102, module_role::window_methods},
    {"qelcpty", "CounterpartyTypesU_MAIN", 1, 0x51450103, module_role::component},
    {"qelpds", "PortfolioDataSourcesU_MAIN", 1, 0x51450104, module_role::component},
    {"qelitp", "InstrumentTypesU_MAIN", 1, 0x51450105, module_role::component},
    {"qelrkmt", "MitigationTypesU_MAIN", 1, 0x51450106, module_role::component},
    {"qeltrn", "MethodsU_MAIN", 1, 0x51450107, module_role::component},
    {"qelacte", "qelacte_entry", 1, 0x51450108, module_role::routines},
    {"qelriskb", "qelriskb_entry", 1, 0x51450109, module_role::appendage},
    {"qelrisky", "qelrisky_entry", 1, 0x5145010A, module_role::window_methods},
    {"qelmated", "qelmated_entry", 4, 0x5145010B, module_role::routines},
};

// Position of a module's row by file name; -1 when the name is not one of ours.
constexpr int module_row_index(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(module_rows)); ++i)
    if (module_rows[i].name == name) return i;
  return -1;
}

// The row of a module by file name; null when the name is not one of ours.
constexpr const module_row* find_module_row(std::string_view name) {
  const int i = module_row_index(name);
  return i >= 0 ? &module_rows[i] : nullptr;
}

}  // namespace qel
