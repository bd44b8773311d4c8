// The server component PortfolioDataSources over the component template.
#include "src/typecomps/datasources/datasources.h"

#include "src/component/component.h"

namespace qel::typecomps {

static_assert(sizeof(component::Component<PortfolioDataSources>::Data) == 624);

void PortfolioDataSources::fill_implementations(void* (&table)[7]) {
  fill_type_component<PortfolioDataSources>(table);
}

}  // namespace qel::typecomps

extern "C" int32_t PortfolioDataSourcesU_MAIN(void*, void* args, void*, void*) {
  return qel::component::Component<qel::typecomps::PortfolioDataSources>::main(args);
}
