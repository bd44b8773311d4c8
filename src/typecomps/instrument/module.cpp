// Module qelitp: the server component InstrumentTypes and its share of the type
// library QELRSKI.
#include "src/component/component.h"
#include "src/runtime/module_entry.h"
#include "src/typecomps/instrument/instrument.h"

QEL_DEFINE_MODULE(qelitp, InstrumentTypesU_MAIN)
QEL_DEFINE_TYPELIB(qel::typecomps::InstrumentTypes)
