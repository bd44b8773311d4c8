// The server component Methods over the component template.
#include "src/typecomps/methods/methods.h"

#include "src/component/component.h"
#include "src/typecomps/common/adapter.h"

namespace qel::typecomps {

static_assert(sizeof(component::Component<Methods>::Data) == 624);

// Its operations and Init are not built yet: each answers the not-built
// status with its log line.
void Methods::fill_implementations(void* (&table)[7]) { component::fill_unbound<Methods>(table); }

}  // namespace qel::typecomps

extern "C" int32_t MethodsU_MAIN(void*, void* args, void*, void*) {
  return qel::component::Component<qel::typecomps::Methods>::main(args);
}
