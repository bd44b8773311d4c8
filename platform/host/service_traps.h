// Traps: what stands in every host service slot that the platform does not
// provide. A trap writes "host service V/S is not provided" to the host log,
// tells the trap observer and fails the call: a typed row's trap answers the
// row's failure value, the trap of a slot with no prototype yet -1. A slot of
// the kernel's vectors first writes the line that names it, "kernel slot
// A/177 appa_project_execute is not provided" (C for vector 383).
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <type_traits>

#include "abi/guard.h"
#include "abi/host_object.h"
#include "platform/host/host_log.h"

namespace qel::platform {

// A vector of the service table and the number of slots its table holds.
struct VectorShape {
  unsigned vector;
  unsigned slots;
};

// Every vector the modules call, with room for its highest slot.
std::span<const VectorShape> vector_shapes();

// The trap for slot `slot` of `vector`; null when the vector is not one of ours
// or the slot lies beyond its table.
host_fn trap_for(unsigned vector, unsigned slot);

// The trap for word `word` of the system-services object.
void* sys_trap_for(unsigned word);

// Where traps report: the log of the running host (null: nowhere) and a
// process-wide observer (the test main fails the test that reached a trap).
void set_trap_log(HostLog* log);
HostLog* trap_log();
using TrapObserver = void (*)(unsigned vector, unsigned slot);
void set_trap_observer(TrapObserver observer);
uint64_t trap_count();

// Writes "host service V/S (name) failed: why" to the trap log: what a
// guarded service reports when its implementation let an exception out.
void report_escape(unsigned vector, unsigned slot, const char* name, const char* why);

// The guarded entry of implementation `Impl` for service row `Row`: an
// exception that would leave it is reported to the host log and the call
// answers the row's failure value.
template <class Row, auto Impl>
using Guarded = GuardedSlot<Row, Impl, &report_escape>;

// Marks value for traps of the system-services object in observer calls.
inline constexpr unsigned sys_trap_vector = 0xFFFFFFFFu;

}  // namespace qel::platform
