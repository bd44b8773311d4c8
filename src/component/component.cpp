// What the component template shares between components.
#include "src/component/component.h"

namespace qel::component {

void log_unbound(const char* text) { host_util_log_msg("%1z%s", text); }

}  // namespace qel::component
