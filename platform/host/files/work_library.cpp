// The WORK library under the root: Q:\WORK\<pid>.
#include "platform/host/files/work_library.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/process_names.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// Removes the pid directories under `parent` whose process is gone; links and
// other files are left alone.
void remove_stale(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = pid_of(it->path().filename().string());
    if (pid == 0 || pid == ::getpid()) continue;
    std::error_code type_ec;
    if (!fs::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
    if (!process_gone(pid)) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

}  // namespace

WorkLibrary::WorkLibrary(Host& host) : host_(host) {}

WorkLibrary::~WorkLibrary() {
  if (made_.empty()) return;
  std::error_code ec;
  fs::remove_all(made_, ec);
  // The parents made for it go too once nothing else is in them.
  fs::remove(made_.parent_path(), ec);
  fs::remove(made_.parent_path().parent_path(), ec);
}

int32_t WorkLibrary::assign() {
  std::lock_guard lock(mutex_);
  return assign_locked();
}

int32_t WorkLibrary::ensure_assigned() {
  std::lock_guard lock(mutex_);
  if (host_.part<HostLibrefs>().find("WORK")) return 0;
  return assign_locked();
}

std::filesystem::path WorkLibrary::directory() const {
  std::lock_guard lock(mutex_);
  return made_;
}

int32_t WorkLibrary::assign_locked() {
  const std::string pid = std::to_string(::getpid());
  bool cleaned = false;
  int32_t status = host_path_missing;
  // Another host under the same root removes Q:\WORK and Q:\ as it ends
  // when they are empty, possibly while this one makes or maps them: the
  // steps are taken again until the directory stands.
  for (int attempt = 0; attempt < 64 && status != 0; ++attempt) {
    // Many hosts ending at once can take the parents away again and again:
    // after the first tries, give them a moment.
    if (attempt >= 4) std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    MappedPath parent;
    if (host_.part<HostPaths>().map("Q:\\WORK", &parent) != 0) continue;
    const fs::path dir = parent.local / pid;
    std::error_code ec;
    if (!cleaned) {
      remove_stale(parent.local);
      // A directory of this pid is a dead process's (pids are reused): WORK
      // starts empty.
      if (made_ != dir) fs::remove_all(dir, ec);
      cleaned = true;
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(fs::symlink_status(dir, ec))) continue;
    made_ = dir;
    status = host_.part<HostLibrefs>().assign("WORK", parent.text + "\\" + pid);
  }
  return status;
}

}  // namespace qel::platform
