// The host log: the lines the host or a module writes. It keeps the newest
// lines up to its capacity (older ones are counted and dropped, so a long run
// does not grow without bound) and can echo every line to a stream, as
// qelhost --log does. With its sink off it takes no lines at all, and the log
// services return before they format one, so a run that writes a line per row
// of a large data set pays nothing for lines nobody reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

class HostLog {
 public:
  static constexpr std::size_t default_capacity = 10000;

  void write(std::string line);
  // A text that may hold line breaks ("%n" of the format language): each
  // break ends a line and starts the next, so "a\nb" is two lines and a
  // break at the end leaves an empty last line.
  void write_text(std::string_view text);
  std::vector<std::string> lines() const;      // the kept lines, oldest first
  bool contains(std::string_view text) const;  // any kept line holding the text
  void clear();
  void echo_to(std::FILE* stream);  // null stops the echo
  void set_capacity(std::size_t lines);  // at least 1; the oldest lines go first
  uint64_t dropped() const;              // lines dropped for room since the start
  // On at the start. Off: every line written is dropped (neither kept, nor
  // echoed, nor counted as dropped); the lines kept before stay.
  void set_sink(bool on) { on_.store(on, std::memory_order_relaxed); }
  bool sink_on() const { return on_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t capacity_ = default_capacity;
  uint64_t dropped_ = 0;
  std::FILE* echo_ = nullptr;
  std::atomic<bool> on_{true};
};

}  // namespace qel::platform
