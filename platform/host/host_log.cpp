// Captured host log.
#include "platform/host/host_log.h"

namespace qel::platform {

void HostLog::write(std::string line) {
  std::lock_guard lock(mutex_);
  if (echo_ != nullptr) std::fprintf(echo_, "%s\n", line.c_str());
  lines_.push_back(std::move(line));
}

std::vector<std::string> HostLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool HostLog::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void HostLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void HostLog::echo_to(std::FILE* stream) {
  std::lock_guard lock(mutex_);
  echo_ = stream;
}

}  // namespace qel::platform
