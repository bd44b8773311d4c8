// Module qelacte: the action editor routines.
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelacte, qelacte_entry)

// The start-up of this module is not written yet: the entry refuses, and the
// host reports that the module's entry is not built.
extern "C" int32_t qelacte_entry(void*, void*, void*, void*) { return mcn_entry_not_built; }
