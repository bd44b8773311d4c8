// Module qelpds: the server component PortfolioDataSources and its share of the type
// library QELRSKI.
#include "src/component/component.h"
#include "src/runtime/module_entry.h"
#include "src/typecomps/datasources/datasources.h"

QEL_DEFINE_MODULE(qelpds, PortfolioDataSourcesU_MAIN)
QEL_DEFINE_TYPELIB(qel::typecomps::PortfolioDataSources)
