// The one wrapper every kernel slot goes in behind, generated from the slot's
// row: no exception leaves a slot (it is reported and the row's failure value
// answered); while the call log or a slot fault is set, the call is logged
// with its arguments, copies of the records it was handed (call_records.h)
// and its result, and a due fault answers without running the
// slot; while the overlap check is on, two threads inside slots of one
// connection at once are counted. With neither set the wrapper adds one relaxed load and a branch,
// and notes the calling connection in a thread-local word.
//
//   host.serve_appendage(381, kernel_block<381, 355>(
//       slot<qel::svc::appa_engine_init, &engine_init>{}, ...).words(), "kernel");
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "abi/guard.h"
#include "abi/host_object.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/call_records.h"

namespace qel::kernel {

// The connection this thread last called a slot for: the host's reads of
// stored entries (232/65) are read through that connection's working layer
// when it has the environment open (packages.h).
inline thread_local rskcon* t_last_connection = nullptr;

// Where an exception that left a slot's implementation is reported.
void report_slot_escape(unsigned vector, unsigned slot, const char* name, const char* why);

template <class R>
R fault_answer(const FaultValue& f, R failure) {
  if (const auto* n = std::get_if<int64_t>(&f.value)) {
    if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) return static_cast<R>(*n);
    if constexpr (std::is_floating_point_v<R>) return static_cast<R>(*n);
  }
  if (const auto* d = std::get_if<double>(&f.value)) {
    if constexpr (std::is_arithmetic_v<R>) return static_cast<R>(*d);
  }
  return failure;
}

template <class Row, auto Impl, class F = typename Row::type>
struct KernelSlot;

template <class Row, auto Impl, class R, class... A>
struct KernelSlot<Row, Impl, R(A...)> {
  static_assert(std::is_same_v<decltype(Impl), R (*)(A...)>,
                "the implementation does not have the prototype of its row");

  static R run(A... args) noexcept {
    if constexpr (sizeof...(A) > 0) {
      if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<A...>>, rskcon*>)
        t_last_connection = std::get<0>(std::forward_as_tuple(args...));
    }
    return guarded([&] { return Impl(args...); },
                   [](const std::exception* e) -> R {
                     report_slot_escape(Row::vector, Row::slot, Row::label, escape_text(e));
                     return Row::failure();
                   });
  }

  static R call(A... args) noexcept {
    if (!slot_hooks_active.load(std::memory_order_relaxed)) [[likely]]
      return run(args...);
    return hooked(args...);
  }

  // The slow path: a due fault answers in place of the slot; the call is
  // logged when the log is on. A failure of the bookkeeping itself (no
  // memory for a log line) never changes what the slot answers.
  [[gnu::noinline]] static R hooked(A... args) noexcept {
    const void* connection = nullptr;
    if constexpr (sizeof...(A) > 0) {
      if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<A...>>, rskcon*>)
        if (SlotOverlap::get().active()) connection = std::get<0>(std::forward_as_tuple(args...));
    }
    // Counted around the whole call, the slot's own faults and log included.
    struct Overlap {
      const void* connection;
      explicit Overlap(const void* c) : connection(c) {
        if (connection != nullptr) SlotOverlap::get().enter(connection);
      }
      ~Overlap() {
        if (connection != nullptr) SlotOverlap::get().leave(connection);
      }
    } overlap(connection);
    std::optional<FaultValue> fault;
    try {
      fault = SlotFaults::get().take(Row::vector, Row::slot);
    } catch (...) {
    }
    SlotCall entry;
    bool logging = false;
    try {
      if (CallLog::get().active()) {
        entry.vector = Row::vector;
        entry.slot = Row::slot;
        entry.name = Row::label;
        (entry.arguments.push_back(render(args)), ...);
        RecordCopies<Row>::copy(entry.records, args...);
        logging = true;
      }
    } catch (...) {
    }
    const auto record = [&](auto&&... result) noexcept {
      if (!logging) return;
      try {
        entry.faulted = fault.has_value();
        if constexpr (sizeof...(result) != 0)
          entry.result = (fault ? "fault " : "") + render(result...);
        CallLog::get().record(std::move(entry));
      } catch (...) {
      }
    };
    if constexpr (std::is_void_v<R>) {
      if (!fault) run(args...);
      record();
    } else {
      const R result = fault ? fault_answer<R>(*fault, Row::failure()) : run(args...);
      record(result);
      return result;
    }
  }
};

// Implementation `Impl` serves row `Row` of a kernel vector.
template <class Row, auto Impl>
struct slot {
  using row = Row;
  static constexpr host_fn entry() {
    return reinterpret_cast<host_fn>(&KernelSlot<Row, Impl>::call);
  }
};

// The block a kernel vector is served from (three reserved words, slot 0,
// slots 1 to N, a terminating null; slot s at word 3 + s), the given slots
// filled and every other one null (the host puts its trap there).
template <unsigned N>
struct KernelBlock {
  void* words_[N + 5] = {};
  void* const* words() const { return words_; }
};

template <unsigned V, unsigned N, class... Slots>
KernelBlock<N> kernel_block(Slots...) {
  static_assert(((Slots::row::vector == V) && ...), "a slot of another vector");
  static_assert(((Slots::row::slot >= 1 && Slots::row::slot <= N) && ...),
                "a slot beyond the vector");
  KernelBlock<N> block;
  ((block.words_[3 + Slots::row::slot] = reinterpret_cast<void*>(Slots::entry())), ...);
  return block;
}

}  // namespace qel::kernel
