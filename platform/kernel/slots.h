// The kernel's vectors: appendage A (id 0xE017D, vector 381) and appendage C
// (id 0xE017F, vector 383), provided by the platform. A host that is asked to
// load either id (vector 0 slot 84) serves the vector from the kernel's block
// of built slots; every other slot of it keeps the host's trap.
#pragma once

#include <cstdint>

namespace qel::platform {
class Host;
}

namespace qel::kernel {

inline constexpr uint32_t appendage_a_id = 0xE017D;
inline constexpr uint32_t appendage_c_id = 0xE017F;

// Registers the kernel as the provider of both ids on the host.
void install_kernel(platform::Host& host);

}  // namespace qel::kernel
