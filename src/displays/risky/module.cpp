// Module qelrisky: the yield-curve window methods. The host calls the entry
// with (flag, entry arguments); it registers the methods.
#include <cstdint>

#include "src/runtime/module_entry.h"

int32_t qelrisky_register(int32_t flag, void* entry_args);

QEL_DEFINE_MODULE(qelrisky, qelrisky_entry)

extern "C" int32_t qelrisky_entry(void* flag, void* entry_args, void*, void*) {
  return qelrisky_register(static_cast<int32_t>(reinterpret_cast<intptr_t>(flag)), entry_args);
}
