// Module qelriskg: the result plot and BY-group window methods. The host
// calls the entry with (flag, entry arguments); it registers the methods.
#include "src/displays/riskg/methods.h"
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelriskg, qelriskg_entry)

extern "C" int32_t qelriskg_entry(void* flag, void* entry_args, void*, void*) {
  return qelriskg_register(static_cast<int32_t>(reinterpret_cast<intptr_t>(flag)), entry_args);
}
