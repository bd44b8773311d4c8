// Compiled by the build's layout checks, never linked: the host serves a row
// only with an implementation of the row's prototype. With
// QEL_WRONG_SIGNATURE the implementation takes a float where the row has a
// double, and this file must not compile.
#include "platform/host/host.h"

namespace {

#ifdef QEL_WRONG_SIGNATURE
int32_t insert_num(void*, float, int32_t, const char*, int32_t) { return 0; }
#else
int32_t insert_num(void*, double, int32_t, const char*, int32_t) { return 0; }
#endif

}  // namespace

void serve_insert_num(qel::platform::Host& host) {
  host.serve<qel::svc::host_slist_insert_num, &insert_num>("check");
}
