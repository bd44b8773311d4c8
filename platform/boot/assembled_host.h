// The host as qelhost and the tests run it: the host's own services, with the
// floors built on it plugged in above them (the XML extension, the library
// store's data-set and catalog services, the component engine and the risk
// kernel). platform/host/ knows none of them; this is the one place that
// wires them together, and later floors plug in here too.
#pragma once

#include "platform/host/host.h"

namespace qel::platform {

class AssembledHost : public Host {
 public:
  AssembledHost();
};

}  // namespace qel::platform
