// Names that stand for a process: a WORK library's directory and the pid in
// a writer's temporary are its pid in decimal. Shared by the WORK library,
// which removes the directories of processes that are gone, and the store's
// library check, which reports them. Header only, as member_names.h is.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string_view>
#include <system_error>

namespace qel::platform {

// The pid a name stands for (decimal, no leading zero), or 0.
inline pid_t pid_of(std::string_view name) {
  long pid = 0;
  const char* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(name.data(), end, pid);
  if (ec != std::errc() || ptr != end || name.empty() || name[0] == '0' || pid <= 0 ||
      pid > 0x3fffffff)
    return 0;
  return static_cast<pid_t>(pid);
}

// Whether no process has this pid any more.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace qel::platform
