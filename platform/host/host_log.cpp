// The host log, bounded to its capacity.
#include "platform/host/host_log.h"

#include <algorithm>

namespace qel::platform {

// The sink is tested before the lock, so a log that is off costs one atomic load. Echo and storage
// share the lock, which keeps echoed lines in the order they are kept.
void HostLog::write(std::string line) {
  if (!sink_on()) return;
  std::lock_guard lock(mutex_);
  if (echo_ != nullptr) std::fprintf(echo_, "%s\n", line.c_str());
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
}

// Each piece takes the lock separately, so another thread's lines may fall between those of one
// text. An empty text still writes one empty line.
void HostLog::write_text(std::string_view text) {
  if (!sink_on()) return;
  for (;;) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    write(std::string(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  write(std::string(text));
}

// Returns a copy, so the caller can walk it while others write.
std::vector<std::string> HostLog::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

bool HostLog::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// The count of dropped lines is not reset.
void HostLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void HostLog::echo_to(std::FILE* stream) {
  std::lock_guard lock(mutex_);
  echo_ = stream;
}

void HostLog::set_capacity(std::size_t lines) {
  std::lock_guard lock(mutex_);
  // With a capacity of 0, write would discard the line it had just added.
  capacity_ = std::max<std::size_t>(lines, 1);
  while (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
}

uint64_t HostLog::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace qel::platform
