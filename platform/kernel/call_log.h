// What tests see of the kernel's slots: the call log (every entry into and
// exit from a slot, its arguments rendered by their declared types, its
// result) and the slot faults (a rule that makes the n-th call of a slot
// answer a given value without running it). Both are process-wide and off
// until a test turns them on; while both are off a slot call pays one relaxed
// load for them.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "abi/counted_str.h"

namespace qel::kernel {

// True while a call log, a slot fault or the overlap check is set.
inline std::atomic<bool> slot_hooks_active{false};

// A copy of a record a slot was handed: its bytes, or the texts of a chain
// (a name list's names, a filter chain's filter names, in chain order).
struct CallRecord {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> texts;
};

// One call of a slot.
struct SlotCall {
  uint64_t sequence = 0;
  unsigned vector = 0;
  unsigned slot = 0;
  std::string name;
  std::vector<std::string> arguments;
  std::string result;  // empty for a void slot, "fault" prefix when a rule answered
  bool faulted = false;
  std::vector<CallRecord> records;
  // The copy of the record of that name, or null.
  const CallRecord* record(std::string_view name) const;
};

// The line of a call: "A177 appa_project_execute(conn#1, ...) -> 0", and the
// texts of the chains it was handed in braces.
std::string call_line(const SlotCall& call);

class CallLog {
 public:
  static CallLog& get();

  // Keeps every call from now on (tests).
  void enable(bool on);
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Writes the line of every call from now on to `sink` (null: stops).
  using Sink = void (*)(const std::string& line);
  void set_sink(Sink sink);
  // True while calls are kept or written.
  bool active() const { return enabled() || sink_.load(std::memory_order_relaxed) != nullptr; }
  void clear();

  void record(SlotCall call);
  std::vector<SlotCall> calls() const;
  // The calls of one slot, in order.
  std::vector<SlotCall> calls_of(unsigned vector, unsigned slot) const;
  std::size_t count(unsigned vector, unsigned slot) const;
  // "A2 appa_engine_init(conn#1, 1, null, null) -> 0" lines, one per call.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> enabled_{false};
  std::atomic<Sink> sink_{nullptr};
  uint64_t sequence_ = 0;
  std::vector<SlotCall> calls_;
};

// A value a slot fault answers: the row's failure value, a number or a null
// pointer.
struct FaultValue {
  std::variant<std::monostate, int64_t, double> value;
  static FaultValue failure() { return {}; }
  static FaultValue number(int64_t v) { return {v}; }
};

class SlotFaults {
 public:
  static SlotFaults& get();

  // The calls of (vector, slot) after the next `after` answer `value`, `times`
  // of them (0 removes the rule).
  void on(unsigned vector, unsigned slot, FaultValue value, uint64_t after = 0, uint64_t times = 1);
  void clear();
  // At a call: the value this call answers, or none.
  std::optional<FaultValue> take(unsigned vector, unsigned slot);
  bool any() const { return any_.load(std::memory_order_relaxed); }

 private:
  struct Rule {
    unsigned vector, slot;
    uint64_t skip, count;
    FaultValue value;
  };
  mutable std::mutex mutex_;
  std::atomic<bool> any_{false};
  std::vector<Rule> rules_;
};

// Tells when two threads are inside slots of one connection at once, which
// the callers' locking must never let happen (a slot whose first argument is
// a connection counts). Off until a test turns it on.
class SlotOverlap {
 public:
  static SlotOverlap& get();

  void enable(bool on);
  bool active() const { return on_.load(std::memory_order_relaxed); }
  // Around a slot call on `connection`: an enter while another thread is
  // inside a slot of the same connection is counted as an overlap.
  void enter(const void* connection);
  void leave(const void* connection);
  uint64_t overlaps() const { return overlaps_.load(); }
  // Slot calls checked since the last clear.
  uint64_t entries() const { return entries_.load(); }
  void clear();

 private:
  struct Inside {
    std::thread::id thread;
    int depth = 0;
  };
  std::atomic<bool> on_{false};
  std::atomic<uint64_t> overlaps_{0};
  std::atomic<uint64_t> entries_{0};
  mutable std::mutex mutex_;
  std::unordered_map<const void*, Inside> inside_;
};

// Turns the wrapper's hooks on or off from the state of the log and faults.
void refresh_slot_hooks();

// How a connection pointer is shown: "conn#n" through the kernel's registry.
using ConnectionNamer = std::string (*)(const void* connection);
void set_connection_namer(ConnectionNamer namer);
std::string connection_name(const void* connection);

// --- Rendering of arguments by their declared types -------------------------

std::string render_counted(const counted_str* cs);
std::string render_pointer(const void* p);
std::string render_double(double v);

// True for the connection record (specialised where it is declared), which
// renders as "conn#n".
template <class P>
inline constexpr bool is_connection_record = false;

template <class T>
std::string render(const T& value) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    return std::to_string(static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return render_double(static_cast<double>(value));
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<P, counted_str>) {
      return render_counted(value);
    } else if constexpr (is_connection_record<P>) {
      return value != nullptr ? connection_name(value) : "null";
    } else {
      return render_pointer(static_cast<const void*>(value));
    }
  } else {
    return "?";
  }
}

}  // namespace qel::kernel
