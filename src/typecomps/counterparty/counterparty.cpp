// The server component CounterpartyTypes over the component template.
#include "src/typecomps/counterparty/counterparty.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::CounterpartyTypes>::Data) == 672);

// The six trace texts of its first method, as long as a client's log reader
// expects them.
using CountTexts = qel::component::MethodTexts<qel::typecomps::CounterpartyTypes, 0>;
static_assert(CountTexts::call_detailed.size() == 69 && CountTexts::call_short.size() == 68 &&
              CountTexts::early_return.size() == 81 && CountTexts::return_detailed.size() == 73 &&
              CountTexts::return_short.size() == 72 && CountTexts::return_error.size() == 84);

QEL_SUB_COMPONENT_ENTRY(CounterpartyTypes)
