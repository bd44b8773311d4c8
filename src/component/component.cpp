// What the component template shares between components.
#include "src/component/component.h"

namespace qel::component {

int32_t entry_not_built() {
  host_util_log_msg("%1zA component entry was called that is not built yet.");
  return result_not_built;
}

void log_unbound(const char* text) { host_util_log_msg("%1z%s", text); }

}  // namespace qel::component
