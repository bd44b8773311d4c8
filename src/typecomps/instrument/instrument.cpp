// The server component InstrumentTypes over the component template.
#include "src/typecomps/instrument/instrument.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::InstrumentTypes>::Data) == 624);

QEL_SUB_COMPONENT_ENTRY(InstrumentTypes)
