// qelhost services: every row of the host service table with the unit that
// serves it, or "trap"; the services a module provides are not in the host's
// table.
#include <cstdio>
#include <string>

#include "platform/boot/assembled_host.h"
#include "src/runtime/host_services.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

int cmd_services(const Options& options, const Words&) {
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  std::printf("%-8s %-40s %s\n", "SLOT", "SERVICE", "SERVED BY");
  for (const qel::host_service_row& row : qel::host_service_table) {
    const std::string slot = std::to_string(row.vector) + "/" + std::to_string(row.slot);
    const char* unit = host.served_by(row.vector, row.slot);
    std::printf("%-8s %-40s %s\n", slot.c_str(), row.name, unit != nullptr ? unit : "trap");
  }
  return exit_ok;
}

}  // namespace qelhost
