// Module qelrkmt: the server component MitigationTypes and its share of the type
// library QELRSKI.
#include "src/component/component.h"
#include "src/runtime/module_entry.h"
#include "src/typecomps/mitigation/mitigation.h"

QEL_DEFINE_MODULE(qelrkmt, MitigationTypesU_MAIN)
QEL_DEFINE_TYPELIB(qel::typecomps::MitigationTypes)
