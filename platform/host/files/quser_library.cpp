// The user's library under the root: Q:\QELUSER.
#include "platform/host/files/quser_library.h"

#include <filesystem>
#include <system_error>

#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"

namespace qel::platform {

// Gives the host its QELUSER libref by mapping a fixed Windows path, making its directory and
// handing the same text to the libref service.
QelUserLibrary::QelUserLibrary(Host& host) : host_(host) {}

int32_t QelUserLibrary::assign() {
  auto& librefs = host_.part<HostLibrefs>();
  if (librefs.find("QELUSER")) return 0;
  constexpr const char* text = "Q:\\QELUSER";
  MappedPath mapped;
  if (const int32_t s = host_.part<HostPaths>().map(text, &mapped)) return s;
  std::error_code ec;
  std::filesystem::create_directories(mapped.local, ec);
  // This test decides, not the error of the creation: a directory that another process has just
  // made will do.
  if (!std::filesystem::is_directory(mapped.local, ec)) return host_path_missing;
  return librefs.assign("QELUSER", text);
}

}  // namespace qel::platform
