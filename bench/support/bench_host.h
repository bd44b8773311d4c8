// The host of a benchmark program: one platform host, made the host of the
// module-side code on first use and kept for every benchmark of the program.
#pragma once

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/module_entry.h"

namespace qel::bench {

struct BenchHost {
  BenchHost() { mcn_store_module_state(host.object(), nullptr); }
  qel::platform::AssembledHost host;
};

inline BenchHost& bench_host() {
  static BenchHost h;
  return h;
}

}  // namespace qel::bench
