// The server component CounterpartyTypes over the component template.
#include "src/typecomps/counterparty/counterparty.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::CounterpartyTypes>::Data) == 672);

QEL_SUB_COMPONENT_ENTRY(CounterpartyTypes)
