// Module qelrisky: the yield-curve window methods.
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelrisky, qelrisky_entry)

// The start-up of this module is not written yet: the entry refuses, and the
// host reports that the module's entry is not built.
extern "C" int32_t qelrisky_entry(void*, void*, void*, void*) { return mcn_entry_not_built; }
