// Private pools on request (pool_services.h).
#include "platform/host/memory/pool_services.h"

#include <cstdint>

#include "abi/host_object.h"
#include "abi/host_services.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

// (initial bytes, extent bytes, reserved, flags) -> a new pool with no parent,
// or null when a size is negative or the pool cannot be made. The sizes are
// hints the pool does without (it grows its chunks as it needs them); the
// reserved word and the flags are not read.
host_pool* host_util_pool_new(int64_t initial, int64_t extent, void* /*reserved*/,
                              int32_t /*flags*/) {
  if (initial < 0 || extent < 0) return nullptr;
  return Host::running()->pools().create(host_private_pool_name, nullptr);
}

}  // namespace

void install_pool_services(Host& host) {
  QEL_SERVE(host, "host/memory/pool_services", host_util_pool_new);
}

}  // namespace qel::platform
