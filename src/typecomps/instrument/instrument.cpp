// The server component InstrumentTypes over the component template.
#include "src/typecomps/instrument/instrument.h"

#include "src/component/component.h"

namespace qel::typecomps {

static_assert(sizeof(component::Component<InstrumentTypes>::Data) == 624);

void InstrumentTypes::fill_implementations(void* (&table)[7]) {
  fill_type_component<InstrumentTypes>(table);
}

}  // namespace qel::typecomps

extern "C" int32_t InstrumentTypesU_MAIN(void*, void* args, void*, void*) {
  return qel::component::Component<qel::typecomps::InstrumentTypes>::main(args);
}
