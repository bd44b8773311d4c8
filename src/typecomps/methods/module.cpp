// Module qeltrn: the server component Methods and its share of the type
// library QELRSKI.
#include "src/component/component.h"
#include "src/runtime/module_entry.h"
#include "src/typecomps/methods/methods.h"

QEL_DEFINE_MODULE(qeltrn, MethodsU_MAIN)
QEL_DEFINE_TYPELIB(qel::typecomps::Methods)
