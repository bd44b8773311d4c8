// The host services the modules call, as one table (service_table.def): each
// service is slot S of host vector V. Modules reach a service through a stub of
// their own; the platform fills the slot. This header gives the typed services
// their prototypes, which both sides check their functions against, and the
// table's rows for code that needs the numbers themselves.
#pragma once

#include <cmath>
#include <cstdint>

#include "abi/avl_tree.h"
#include "abi/counted_str.h"
#include "abi/host_files.h"
#include "abi/host_msg_buffer.h"
#include "abi/host_object.h"
#include "abi/zyt_engine.h"

extern "C" {

#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail) ret name params;
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T

}  // extern "C"

namespace qel {

// One row of the service table.
struct host_service_row {
  unsigned vector;
  unsigned slot;
  const char* name;
};

inline constexpr host_service_row host_service_table[] = {
#define HOST_SERVICE(v, s, name) {v, s, #name},
#define HOST_SERVICE_T(v, s, name, ret, params, fail) {v, s, #name},
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
};

// One tag per typed row, named after its service: the provider installs an
// implementation by the tag, and the compiler holds it to the row's prototype.
namespace svc {
#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail) \
  struct name {                                       \
    static constexpr unsigned vector = v;             \
    static constexpr unsigned slot = s;               \
    static constexpr const char* label = #name;       \
    using type = decltype(::name);                    \
    static ret failure() { return fail; }             \
  };
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
}  // namespace svc

}  // namespace qel
