// Host pools against malloc/free for the patterns module code has: a block
// allocated and freed at once, many small blocks freed all together with
// their pool, a working set where blocks come and go, and a buffer grown by
// reallocation. The argument is the block size in bytes (for growth, the
// final size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/bench_host.h"

namespace {

host_pool* new_pool(const char* name) {
  return qel::bench::bench_host().host.pools().create(name, nullptr);
}

void BM_PoolAllocFree(benchmark::State& state) {
  host_pool* pool = new_pool("BENCHPOOL");
  const auto size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    void* block = pool->alloc(pool, size, host_pool_zero_flag);
    benchmark::DoNotOptimize(block);
    pool->free(pool, block);
  }
  pool->destroy(pool);
}

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::calloc(1, size);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

// 10000 blocks of 1 to 2 times the size, then all of them at once.
constexpr int many = 10000;

void BM_PoolManyThenDestroy(benchmark::State& state) {
  const auto size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    host_pool* pool = new_pool("BENCHPOOL");
    for (int i = 0; i < many; ++i)
      benchmark::DoNotOptimize(
          pool->alloc(pool, size + static_cast<uint64_t>(i) % size, host_pool_zero_flag));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * many);
}

void BM_MallocManyThenFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<void*> blocks(many);
  for (auto _ : state) {
    for (int i = 0; i < many; ++i)
      blocks[i] = std::calloc(1, size + static_cast<std::size_t>(i) % size);
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks) std::free(block);
  }
  state.SetItemsProcessed(state.iterations() * many);
}

// A working set of 1024 blocks; each step frees one and allocates another of
// a nearby size.
constexpr std::size_t window = 1024;

void BM_PoolChurn(benchmark::State& state) {
  host_pool* pool = new_pool("BENCHPOOL");
  const auto size = static_cast<uint64_t>(state.range(0));
  std::vector<void*> blocks(window);
  for (auto& b : blocks) b = pool->alloc(pool, size, 0);
  uint64_t step = 0;
  for (auto _ : state) {
    const std::size_t slot = (step * 7919) % window;
    pool->free(pool, blocks[slot]);
    blocks[slot] = pool->alloc(pool, size + step % 32, 0);
    ++step;
  }
  pool->destroy(pool);
}

void BM_MallocChurn(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<void*> blocks(window);
  for (auto& b : blocks) b = std::malloc(size);
  uint64_t step = 0;
  for (auto _ : state) {
    const std::size_t slot = (step * 7919) % window;
    std::free(blocks[slot]);
    blocks[slot] = std::malloc(size + step % 32);
    ++step;
  }
  for (void* b : blocks) std::free(b);
}

// A buffer grown 64 bytes at a time, with a small block allocated between
// growths now and then so that it cannot always grow in place.
void BM_PoolReallocGrow(benchmark::State& state) {
  const auto final_size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    host_pool* pool = new_pool("BENCHPOOL");
    void* buffer = nullptr;
    for (uint64_t n = 64, i = 0; n <= final_size; n += 64, ++i) {
      buffer = pool->realloc(pool, buffer, n, 0);
      if (i % 16 == 0) benchmark::DoNotOptimize(pool->alloc(pool, 24, 0));
    }
    benchmark::DoNotOptimize(buffer);
    pool->destroy(pool);
  }
}

void BM_MallocReallocGrow(benchmark::State& state) {
  const auto final_size = static_cast<std::size_t>(state.range(0));
  std::vector<void*> small;
  for (auto _ : state) {
    void* buffer = nullptr;
    for (std::size_t n = 64, i = 0; n <= final_size; n += 64, ++i) {
      buffer = std::realloc(buffer, n);
      if (i % 16 == 0) small.push_back(std::malloc(24));
    }
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
    for (void* b : small) std::free(b);
    small.clear();
  }
}

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(100)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(100)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PoolManyThenDestroy)->Arg(16)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MallocManyThenFree)->Arg(16)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoolChurn)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_MallocChurn)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_PoolReallocGrow)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MallocReallocGrow)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
