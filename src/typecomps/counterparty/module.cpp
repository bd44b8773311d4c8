// Module qelcpty: the server component CounterpartyTypes and its share of the type
// library QELRSKI.
#include "src/component/component.h"
#include "src/runtime/module_entry.h"
#include "src/typecomps/counterparty/counterparty.h"

QEL_DEFINE_MODULE(qelcpty, CounterpartyTypesU_MAIN)
QEL_DEFINE_TYPELIB(qel::typecomps::CounterpartyTypes)
