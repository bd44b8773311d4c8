// Private pools on request (30/32): a module that keeps all of one object's
// memory in a pool of its own (the BY-group navigator) asks for one, allocates
// and frees through the pool's own operations and destroys it when done. The
// pool is a named host pool (pools.h): its live blocks are counted and its
// allocations, its creation among them, obey the host's fault plan.
#pragma once

namespace qel::platform {

class Host;

// The name such a pool carries among the host's pools.
inline constexpr const char* host_private_pool_name = "private";

void install_pool_services(Host& host);

}  // namespace qel::platform
