// The server component CounterpartyTypes over the component template.
#include "src/typecomps/counterparty/counterparty.h"

#include "src/component/component.h"

namespace qel::typecomps {

static_assert(sizeof(component::Component<CounterpartyTypes>::Data) == 672);

void CounterpartyTypes::fill_implementations(void* (&table)[8]) {
  fill_type_component<CounterpartyTypes>(table);
}

}  // namespace qel::typecomps

extern "C" int32_t CounterpartyTypesU_MAIN(void*, void* args, void*, void*) {
  return qel::component::Component<qel::typecomps::CounterpartyTypes>::main(args);
}
