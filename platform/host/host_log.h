// The host log: every line the host or a module writes, kept for tests and
// optionally echoed to a stream for the command-line host.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

class HostLog {
 public:
  void write(std::string line);
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;  // any line holding the text
  void clear();
  void echo_to(std::FILE* stream);  // null stops the echo

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::FILE* echo_ = nullptr;
};

}  // namespace qel::platform
