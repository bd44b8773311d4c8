// The kernel's call log and slot faults.
#include "platform/kernel/call_log.h"

#include <algorithm>
#include <cinttypes>

namespace qel::kernel {
namespace {

// Logs slot calls, answers chosen ones with preset values and counts threads that overlap on one
// connection, using one process-wide object for each job. Switching any of them on or off ends in
// refresh_slot_hooks, which folds the three states into slot_hooks_active, the single flag to test
// before a slot call. Each object guards its containers with its own mutex and keeps its on/off
// state in atomics, so that state can be read without locking. The render functions turn arguments
// into the text that call_line joins into a line.
std::atomic<ConnectionNamer> namer{nullptr};

}  // namespace

CallLog& CallLog::get() {
  static CallLog log;
  return log;
}

void CallLog::enable(bool on) {
  enabled_.store(on, std::memory_order_relaxed);
  refresh_slot_hooks();
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void CallLog::set_sink(Sink sink) {
  sink_.store(sink, std::memory_order_relaxed);
  refresh_slot_hooks();
}

void CallLog::record(SlotCall call) {
  std::lock_guard lock(mutex_);
  // Numbering under the lock keeps sequence order equal to the order in calls_ and at the sink.
  // The sink also runs under this lock, so it must not call back into a log method that takes it.
  // clear() does not restart the numbers.
  call.sequence = ++sequence_;
  if (const Sink sink = sink_.load(std::memory_order_relaxed)) sink(call_line(call));
  if (enabled()) calls_.push_back(std::move(call));
}

const CallRecord* SlotCall::record(std::string_view wanted) const {
  for (const CallRecord& r : records)
    if (r.name == wanted) return &r;
  return nullptr;
}

std::string call_line(const SlotCall& c) {
  // Vector 383 slot 54 starts the line with "C54 ", vector 381 slot 177 with "A177 ", and vector
  // 10 slot 2 with "10/2 ".
  std::string out = (c.vector == 383   ? "C"
                     : c.vector == 381 ? "A"
                                       : std::to_string(c.vector) + "/") +
                    std::to_string(c.slot) + " " + c.name + "(";
  for (std::size_t i = 0; i < c.arguments.size(); ++i) out += (i == 0 ? "" : ", ") + c.arguments[i];
  out += ")";
  for (const CallRecord& r : c.records) {
    // Records copied as raw bytes are left out; only chains of texts are shown.
    if (!r.bytes.empty()) continue;
    out += " {" + r.name + ":";
    for (const std::string& t : r.texts) out += " '" + t + "'";
    out += "}";
  }
  if (!c.result.empty()) out += " -> " + c.result;
  return out;
}

std::vector<SlotCall> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<SlotCall> CallLog::calls_of(unsigned vector, unsigned slot) const {
  std::lock_guard lock(mutex_);
  std::vector<SlotCall> out;
  for (const SlotCall& c : calls_)
    if (c.vector == vector && c.slot == slot) out.push_back(c);
  return out;
}

std::size_t CallLog::count(unsigned vector, unsigned slot) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(),
                    [&](const SlotCall& c) { return c.vector == vector && c.slot == slot; }));
}

std::string CallLog::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const SlotCall& c : calls_) out += call_line(c) + "\n";
  return out;
}

SlotFaults& SlotFaults::get() {
  static SlotFaults faults;
  return faults;
}

void SlotFaults::on(unsigned vector, unsigned slot, FaultValue value, uint64_t after,
                    uint64_t times) {
  {
    std::lock_guard lock(mutex_);
    // Dropping the old rule first keeps at most one rule per slot, so a new call replaces the
    // earlier counts instead of adding to them.
    std::erase_if(rules_, [&](const Rule& r) { return r.vector == vector && r.slot == slot; });
    if (times != 0) rules_.push_back({vector, slot, after, times, value});
    any_.store(!rules_.empty(), std::memory_order_relaxed);
  }
  refresh_slot_hooks();
}

void SlotFaults::clear() {
  {
    std::lock_guard lock(mutex_);
    rules_.clear();
    any_.store(false, std::memory_order_relaxed);
  }
  refresh_slot_hooks();
}

// With after = 2 and times = 1, the first two calls lower skip from 2 to 0 and run normally; the
// third gets the value, count reaches 0 and the rule is erased.
std::optional<FaultValue> SlotFaults::take(unsigned vector, unsigned slot) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->vector != vector || it->slot != slot) continue;
    if (it->skip != 0) {
      --it->skip;
      return std::nullopt;
    }
    const FaultValue value = it->value;
    if (--it->count == 0) {
      rules_.erase(it);
      any_.store(!rules_.empty(), std::memory_order_relaxed);
    }
    return value;
  }
  return std::nullopt;
}

SlotOverlap& SlotOverlap::get() {
  static SlotOverlap overlap;
  return overlap;
}

void SlotOverlap::enable(bool on) {
  on_.store(on, std::memory_order_relaxed);
  refresh_slot_hooks();
}

// The first thread in holds the connection's record, and its nested calls only raise depth, so a
// slot that calls another on the same connection is no overlap. An enter from a second thread is
// counted but not recorded, which is why its leave must change nothing.
void SlotOverlap::enter(const void* connection) {
  entries_.fetch_add(1);
  std::lock_guard lock(mutex_);
  Inside& in = inside_[connection];
  if (in.depth > 0 && in.thread != std::this_thread::get_id()) {
    overlaps_.fetch_add(1);
    return;
  }
  in.thread = std::this_thread::get_id();
  ++in.depth;
}

void SlotOverlap::leave(const void* connection) {
  std::lock_guard lock(mutex_);
  const auto it = inside_.find(connection);
  // The leave of an overlapping enter finds another thread's record.
  if (it == inside_.end() || it->second.thread != std::this_thread::get_id()) return;
  // Depth 0 means the holding thread's outermost call has ended, so another thread can enter next
  // without being counted.
  if (--it->second.depth == 0) inside_.erase(it);
}

void SlotOverlap::clear() {
  std::lock_guard lock(mutex_);
  inside_.clear();
  overlaps_.store(0);
  entries_.store(0);
}

// The flag is worked out afresh from all three states, so turning the log off while a fault rule
// remains leaves the hooks on.
void refresh_slot_hooks() {
  slot_hooks_active.store(
      CallLog::get().active() || SlotFaults::get().any() || SlotOverlap::get().active(),
      std::memory_order_relaxed);
}

void set_connection_namer(ConnectionNamer n) { namer.store(n); }

std::string connection_name(const void* connection) {
  // Loaded once, so the pointer tested is the one called even if the namer is replaced meanwhile.
  const ConnectionNamer n = namer.load();
  return n != nullptr ? n(connection) : render_pointer(connection);
}

std::string render_counted(const counted_str* cs) {
  if (cs == nullptr) return "null";
  if (cs->text == nullptr) return "'(null)'";
  // Only the copy is clamped; the raw length is still printed, so a length of -1 shows as ''(-1).
  const int32_t length = std::max<int32_t>(cs->length, 0);
  return "'" + std::string(cs->text, static_cast<std::size_t>(length)) + "'(" +
         std::to_string(cs->length) + ")";
}

std::string render_pointer(const void* p) {
  if (p == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

std::string render_double(double v) {
  if (std::isnan(v)) return ".";
  char text[40];
  // 17 significant digits are enough to read the same double back; 0.1 shows as
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace qel::kernel
