// The WORK library: a directory Q:\WORK\<pid> under the host's root, made
// and assigned at start, removed with the host. A data set named without a
// library lives there. Directories a crashed process left behind are removed
// when the next host under the same root makes its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qel::platform {

class Host;

class WorkLibrary {
 public:
  explicit WorkLibrary(Host& host);
  ~WorkLibrary();  // removes the directory this host made
  WorkLibrary(const WorkLibrary&) = delete;
  WorkLibrary& operator=(const WorkLibrary&) = delete;

  // Removes the directories of dead processes, makes this process's one
  // (empty) and assigns the libref WORK to it. 0 or a host status.
  int32_t assign();
  // Assigns WORK as above unless it is assigned: what the host's parts call
  // when they need WORK, from any thread. 0 or a host status.
  int32_t ensure_assigned();
  // The directory, empty until assigned.
  std::filesystem::path directory() const;

 private:
  int32_t assign_locked();

  Host& host_;
  mutable std::mutex mutex_;  // one assignment at a time; made_
  std::filesystem::path made_;
};

}  // namespace qel::platform
