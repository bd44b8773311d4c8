// Module qelrsk: the server component Risk and its type library.
#include "src/component/component.h"
#include "src/riskcomp/risk_component.h"
#include "src/riskstubs/risk_methods.h"
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelrsk, RiskU_MAIN)
QEL_DEFINE_TYPELIB(qel::riskstubs::RiskComponent)
