// Module qelcpty: the CounterpartyTypes server component.
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelcpty, CounterpartyTypesU_MAIN)

// The start-up of this module is not written yet: the entry refuses, and the
// host reports that the module's entry is not built.
extern "C" int32_t CounterpartyTypesU_MAIN(void*, void*, void*, void*) { return mcn_entry_not_built; }
