// Module qelpds: the PortfolioDataSources server component.
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelpds, PortfolioDataSourcesU_MAIN)

// The start-up of this module is not written yet: the entry refuses, and the
// host reports that the module's entry is not built.
extern "C" int32_t PortfolioDataSourcesU_MAIN(void*, void*, void*, void*) { return mcn_entry_not_built; }
