// The server component PortfolioDataSources over the component template.
#include "src/typecomps/datasources/datasources.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::PortfolioDataSources>::Data) == 624);

QEL_SUB_COMPONENT_ENTRY(PortfolioDataSources)
