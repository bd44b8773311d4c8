// The server component MitigationTypes over the component template.
#include "src/typecomps/mitigation/mitigation.h"

#include "src/component/component.h"

namespace qel::typecomps {

static_assert(sizeof(component::Component<MitigationTypes>::Data) == 624);

void MitigationTypes::fill_implementations(void* (&table)[7]) {
  fill_type_component<MitigationTypes>(table);
}

}  // namespace qel::typecomps

extern "C" int32_t MitigationTypesU_MAIN(void*, void* args, void*, void*) {
  return qel::component::Component<qel::typecomps::MitigationTypes>::main(args);
}
