// What the benchmarks of Risk requests share: a root of their own (a
// temporary directory made the host's root, removed at the end) with the
// library ENVS (C:\envs) on the risk path and the module directory set, and
// a request through a handle that says whether its reply has status 0.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/support/bench_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/runtime/comp_control.h"

namespace qel::bench {

class RiskRoot {
 public:
  // `prefix` names the temporary directory; `module_dir` is where the
  // modules were built.
  RiskRoot(const char* prefix, const char* module_dir) {
    std::string dir =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(dir.data()) == nullptr) return;
    path_ = dir;
    std::filesystem::create_directories(path_ / "C" / "envs");
    platform::Host& host = bench_host().host;
    ready_ = host.part<platform::HostPaths>().set_root(path_) &&
             host.part<platform::HostLibrefs>().assign("ENVS", "C:\\envs", {}, 0) == 0 &&
             host.part<platform::HostOptions>().set_text("RISKPATH", "C:\\envs") &&
             host.part<platform::Appendages>().set_module_dir(module_dir);
  }
  ~RiskRoot() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  RiskRoot(const RiskRoot&) = delete;
  RiskRoot& operator=(const RiskRoot&) = delete;

  bool ready() const { return ready_; }
  const std::filesystem::path& path() const { return path_; }

  // The library `libref` (C:\<dir> under the root, made), or nothing.
  std::optional<store::Library> library(const std::string& libref, const std::string& dir) const {
    auto& librefs = bench_host().host.part<platform::HostLibrefs>();
    std::error_code ec;
    std::filesystem::create_directories(path_ / "C" / dir, ec);
    if (ec || librefs.assign(libref, "C:\\" + dir, {}, 0) != 0) return std::nullopt;
    const auto entry = librefs.find(libref);
    if (!entry) return std::nullopt;
    return store::library_of(*entry);
  }

 private:
  std::filesystem::path path_;
  bool ready_ = false;
};

// A request through the handle (`call` gets the length cell and answers the
// reply); whether its reply says status 0. The control's lock is given back.
template <class Request>
bool replied_ok(RSKAPIZYT_HANDLE* handle, Request call) {
  int32_t length = 0;
  const char* reply = call(&length);
  const bool ok =
      reply != nullptr &&
      std::string_view(reply, static_cast<std::size_t>(length)).find(">           0<") !=
          std::string_view::npos;
  call_ctx_done(handle->control, nullptr);
  return ok;
}

}  // namespace qel::bench
