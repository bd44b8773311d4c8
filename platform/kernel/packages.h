// Function packages in the working layer, and the host's reads of stored
// entries (232/65) through the working layers of the connections.
#pragma once

#include <cstdint>

#include "platform/kernel/def.h"
#include "platform/kernel/kinds.h"

namespace qel::platform {
class Host;
}

namespace qel::kernel {

class Connection;

// Makes or replaces the package (a kind of RISK32, RISK31 or FUNDCL) in the
// directory, owned by the working environment T, and stages its definition
// in T's catalog: listed at once, stored with the next save. 0 or nonzero.
int32_t add_package(Connection& conn, ObjectKind kind, const Def& def);

// Makes the host read an entry of the environment that the reading thread's
// connection (the one it last called the kernel for: a handler finds the
// package before it reads it) has open as that connection's working layer
// reads it: its staged copy first, else the environment's own unless deleted
// there. Every other read, and what other connections staged, goes to the
// catalogs.
void read_entries_through_layers(platform::Host& host);

}  // namespace qel::kernel
