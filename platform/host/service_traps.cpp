// One trap per slot of every vector, generated from the service table at
// compile time, so that a trap knows which slot was reached.
#include "platform/host/service_traps.h"

#include <array>
#include <atomic>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "abi/host_services.h"

namespace qel::platform {
namespace {

// Gives every slot of the service table a function that knows, through its template arguments,
// which vector and slot it stands for. trap_for and sys_trap_for hand these functions out; a call
// that reaches one goes through report, which counts, logs and tells the observer, and then gets a
// failure value back. The log, the observer and the count are process-wide atomics, since a trap
// ignores its arguments and has no other way to reach them.
std::atomic<HostLog*> g_log{nullptr};
std::atomic<TrapObserver> g_observer{nullptr};
std::atomic<uint64_t> g_count{0};

// The letter of a kernel vector (A for 381, C for 383), 0 for any other.
constexpr char kernel_letter(unsigned vector) {
  return vector == 381 ? 'A' : vector == 383 ? 'C' : 0;
}

// The name of the row of (vector, slot), null for a slot without a row.
const char* row_name(unsigned vector, unsigned slot) {
  for (const host_service_row& row : host_service_table)
    if (row.vector == vector && row.slot == slot) return row.name;
  return nullptr;
}

// Counts even when no log or observer is set. The observer runs last, so the log lines are already
// written if it does not return.
void report(unsigned vector, unsigned slot) {
  g_count.fetch_add(1);
  if (HostLog* log = g_log.load()) {
    if (vector == sys_trap_vector) {
      log->write("host system service " + std::to_string(slot) + " is not provided");
    } else {
      // No else here: a kernel slot gets two lines, so 381/177 is logged first as kernel slot
      // A/177 and then as host service 381/177.
      if (const char letter = kernel_letter(vector)) {
        std::string line = std::string("kernel slot ") + letter + "/" + std::to_string(slot);
        if (const char* name = row_name(vector, slot)) line += std::string(" ") + name;
        log->write(line + " is not provided");
      }
      log->write("host service " + std::to_string(vector) + "/" + std::to_string(slot) +
                 " is not provided");
    }
  }
  if (TrapObserver observer = g_observer.load()) observer(vector, slot);
}

// A trap takes any arguments and ignores them.
template <unsigned V, unsigned S>
intptr_t trap(...) {
  report(V, S);
  return -1;
}

template <unsigned W>
void* sys_trap(...) {
  report(sys_trap_vector, W);
  return nullptr;
}

// The highest slot plus one, so gaps count too: rows at slots 3 and 10 give 11. 0 means that the
// vector has no row.
constexpr unsigned slots_of(unsigned vector) {
  unsigned slots = 0;
  for (const host_service_row& row : host_service_table)
    if (row.vector == vector && row.slot + 1 > slots) slots = row.slot + 1;
  return slots;
}

constexpr unsigned vector_total() {
  unsigned n = 0;
  for (unsigned v = 0; v < HOST_VECTOR_COUNT; ++v) n += slots_of(v) != 0;
  return n;
}

// Filled under the same condition that vector_total counts by, so the array comes out exactly
// full, in ascending vector order.
constexpr auto shapes = [] {
  std::array<VectorShape, vector_total()> out{};
  unsigned i = 0;
  for (unsigned v = 0; v < HOST_VECTOR_COUNT; ++v)
    if (unsigned n = slots_of(v)) out[i++] = {v, n};
  return out;
}();

// Generic traps: every slot of every vector, answering -1.
template <unsigned V, std::size_t... S>
std::span<const host_fn> vector_traps(std::index_sequence<S...>) {
  // Static, because the span returned points into it. Slots without a row get a trap as well.
  static const host_fn table[] = {reinterpret_cast<host_fn>(&trap<V, S>)...};
  return table;
}

// Keeps the order of shapes, so that entry i holds the traps of shapes[i]; trap_for relies on
// this.
template <std::size_t... I>
std::array<std::span<const host_fn>, shapes.size()> all_traps(std::index_sequence<I...>) {
  return {vector_traps<shapes[I].vector>(std::make_index_sequence<shapes[I].slots>{})...};
}

// A typed row's trap answers the row's failure value.
template <class Row>
auto row_trap(...) {
  report(Row::vector, Row::slot);
  return Row::failure();
}

struct TypedTrap {
  unsigned vector;
  unsigned slot;
  host_fn fn;
};
// HOST_SERVICE expands to nothing, so only the rows with a prototype leave an entry here.
const TypedTrap typed_traps[] = {
#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail) \
  {v, s, reinterpret_cast<host_fn>(&row_trap<svc::name>)},
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
};

template <std::size_t... W>
std::array<void*, host_sys_word_count> sys_traps(std::index_sequence<W...>) {
  return {reinterpret_cast<void*>(&sys_trap<W>)...};
}

}  // namespace

std::span<const VectorShape> vector_shapes() { return shapes; }

host_fn trap_for(unsigned vector, unsigned slot) {
  static const auto traps = all_traps(std::make_index_sequence<shapes.size()>{});
  // Typed rows come first: their slots also have a generic trap, which would answer -1 instead of
  // the row's failure value.
  for (const TypedTrap& t : typed_traps)
    if (t.vector == vector && t.slot == slot) return t.fn;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    if (shapes[i].vector == vector) return slot < traps[i].size() ? traps[i][slot] : nullptr;
  return nullptr;
}

void* sys_trap_for(unsigned word) {
  static const auto traps = sys_traps(std::make_index_sequence<host_sys_word_count>{});
  return word < traps.size() ? traps[word] : nullptr;
}

// Only logs: an escaped exception neither raises the trap count nor reaches the observer.
void report_escape(unsigned vector, unsigned slot, const char* name, const char* why) {
  if (HostLog* log = g_log.load())
    log->write("host service " + std::to_string(vector) + "/" + std::to_string(slot) + " (" +
               name + ") failed: " + why);
}

// Only the pointer is kept, so the log must live at least until another one, or null, is set.
void set_trap_log(HostLog* log) { g_log.store(log); }
HostLog* trap_log() { return g_log.load(); }
void set_trap_observer(TrapObserver observer) { g_observer.store(observer); }
uint64_t trap_count() { return g_count.load(); }

}  // namespace qel::platform
