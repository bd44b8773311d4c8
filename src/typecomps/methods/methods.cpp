// The server component Methods over the component template.
#include "src/typecomps/methods/methods.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::Methods>::Data) == 624);

QEL_SUB_COMPONENT_ENTRY(Methods)
