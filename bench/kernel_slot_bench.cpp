// A kernel slot called through its wrapper (exception barrier, the check for
// the call log and slot faults) beside the same function called directly,
// both through a function pointer as the modules call a vector slot. The
// difference is what the wrapper adds to every kernel call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/kernel/slot.h"

namespace {

struct FindRow {
  static constexpr unsigned vector = 381;
  static constexpr unsigned slot = 77;
  static constexpr const char* label = "appa_find";
  using type = void*(void*, const counted_str*);
  static void* failure() { return nullptr; }
};

// A finder's shape: the connection and a counted name in, a pointer out.
[[gnu::noinline]] void* find(void* connection, const counted_str* name) {
  benchmark::DoNotOptimize(name);
  return name->length > 3 ? connection : nullptr;
}

using Fn = void* (*)(void*, const counted_str*);

void run(benchmark::State& state, Fn fn) {
  Fn volatile slot = fn;  // a vector slot: the call cannot be inlined
  const counted_str name{8, 8, "INSTTYPE"};
  int connection = 0;
  for (auto _ : state) benchmark::DoNotOptimize(slot(&connection, &name));
}

void BM_DirectCall(benchmark::State& state) { run(state, &find); }
void BM_KernelSlotCall(benchmark::State& state) {
  run(state, &qel::kernel::KernelSlot<FindRow, &find>::call);
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_KernelSlotCall);

}  // namespace

BENCHMARK_MAIN();
