// The services of host vector 232 over the host lists (list_model.h): lists
// created, copied and deleted, items inserted, read and set by name or by
// position, look-ups, the dump to the log, and lists read from stored entries.
#pragma once

namespace qel::platform {

class Host;

// Attaches the host lists to the host and installs every service of vector 232.
void install_host_lists(Host& host);

}  // namespace qel::platform
