// The busy-marked lock-free list against the stack a user would write first:
// a std::vector guarded by a std::mutex. Each iteration takes a node off a
// shared stack and puts it back, from 1 to 8 threads at once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "src/runtime/atomics.h"

namespace {

struct Node {
  void* link = nullptr;
  uint64_t payload = 0;
};

constexpr std::size_t kNodes = 1024;

struct LockFreeStack {
  LockFreeStack() : nodes(kNodes) {
    for (Node& node : nodes) atomic_push(&head, &node, 0);
  }
  std::vector<Node> nodes;
  void* head = nullptr;
};

struct MutexStack {
  MutexStack() : nodes(kNodes) {
    for (Node& node : nodes) stack.push_back(&node);
  }
  std::vector<Node> nodes;
  std::mutex mutex;
  std::vector<Node*> stack;
};

LockFreeStack& lock_free() {
  static LockFreeStack s;
  return s;
}

MutexStack& with_mutex() {
  static MutexStack s;
  return s;
}

void BM_AtomicPopPush(benchmark::State& state) {
  LockFreeStack& s = lock_free();
  for (auto _ : state) {
    auto* node = static_cast<Node*>(atomic_pop(&s.head, 0));
    benchmark::DoNotOptimize(node);
    if (node != nullptr) {
      ++node->payload;
      atomic_push(&s.head, node, 0);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MutexVectorPopPush(benchmark::State& state) {
  MutexStack& s = with_mutex();
  for (auto _ : state) {
    Node* node = nullptr;
    {
      std::lock_guard lock(s.mutex);
      if (!s.stack.empty()) {
        node = s.stack.back();
        s.stack.pop_back();
      }
    }
    benchmark::DoNotOptimize(node);
    if (node != nullptr) {
      ++node->payload;
      std::lock_guard lock(s.mutex);
      s.stack.push_back(node);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AtomicPopPush)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MutexVectorPopPush)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
