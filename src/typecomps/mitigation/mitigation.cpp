// The server component MitigationTypes over the component template.
#include "src/typecomps/mitigation/mitigation.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::MitigationTypes>::Data) == 624);

QEL_SUB_COMPONENT_ENTRY(MitigationTypes)
