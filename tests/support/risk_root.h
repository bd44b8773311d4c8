// A host made ready to run Risk over a root of its own, for the programs
// that set one up without a test fixture (benchmarks, fuzz targets): the
// directory C/envs made under the root, the root set, the modules looked
// for in the build's module directory, and the library ENVS (C:\envs)
// assigned and put on the risk path.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"

namespace qel::test {

// True when every step took.
inline bool set_up_risk_root(platform::Host& host, const std::filesystem::path& root,
                             const char* module_dir) {
  std::error_code ec;
  std::filesystem::create_directories(root / "C" / "envs", ec);
  return !ec && host.part<platform::HostPaths>().set_root(root) &&
         host.part<platform::Appendages>().set_module_dir(module_dir) &&
         host.part<platform::HostLibrefs>().assign("ENVS", "C:\\envs", {}, 0) == 0 &&
         host.part<platform::HostOptions>().set_text("RISKPATH", "C:\\envs");
}

}  // namespace qel::test
