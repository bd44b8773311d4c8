// Atomic words and the busy-marked lock-free list: single-thread results from
// tables, then the same operations under eight threads, where every node must
// be popped exactly once and every count must come out exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "src/runtime/atomics.h"

namespace {

constexpr int kThreads = 8;
constexpr int kOpsPerThread = 100000;

// A node with its link away from the start, so the offset is exercised.
struct Node {
  uint64_t tag = 0;
  uint64_t owner = 0;  // the thread holding the node between a pop and a push
  void* link = nullptr;
  uint64_t pops = 0;
};
constexpr uint64_t kLink = offsetof(Node, link);
static_assert(kLink == 16);

template <class Body>
void run_threads(int count, Body body) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go.store(true);
  for (std::thread& thread : threads) thread.join();
}

// ---------------------------------------------------------------------------
// Single thread

TEST(AtomicWords, AddReturnsTheNewValue) {
  struct Case {
    int64_t start, amount, result;
  };
  const Case cases[] = {
      {10, 5, 15},
      {0, -1, -1},
      {-5, 5, 0},
      {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::min()},
      {1ll << 40, 1ll << 40, 1ll << 41},
  };
  for (const Case& c : cases) {
    int64_t counter = c.start;
    EXPECT_EQ(atomic_add(&counter, c.amount), c.result) << c.start << " + " << c.amount;
    EXPECT_EQ(counter, c.result);
  }
}

TEST(AtomicWords, AndOrCombineWithTheMask) {
  struct Case {
    uint64_t start, mask, anded, ored;
  };
  const Case cases[] = {
      {0xF0F0, 0x0FF0, 0x00F0, 0xFFF0},
      {~0ull, 0x8000000000000001ull, 0x8000000000000001ull, ~0ull},
      {0, ~0ull, 0, ~0ull},
      {0x123456789ABCDEF0ull, 0, 0, 0x123456789ABCDEF0ull},
  };
  for (const Case& c : cases) {
    uint64_t a = c.start, o = c.start;
    atomic_and(&a, c.mask);
    atomic_or(&o, c.mask);
    EXPECT_EQ(a, c.anded) << std::hex << c.start << " & " << c.mask;
    EXPECT_EQ(o, c.ored) << std::hex << c.start << " | " << c.mask;
  }
}

TEST(AtomicWords, CasReplacesOnlyTheExpectedPointer) {
  int a = 0, b = 0, c = 0;
  void* word = &a;
  EXPECT_EQ(atomic_cas_ptr(&word, &b, &c), 0);
  EXPECT_EQ(word, &a);
  EXPECT_EQ(atomic_cas_ptr(&word, &a, &c), 1);
  EXPECT_EQ(word, &c);
  EXPECT_EQ(atomic_cas_ptr(&word, &c, nullptr), 1);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(atomic_cas_ptr(&word, &a, &b), 0);
  EXPECT_EQ(word, nullptr);
}

TEST(AtomicList, PopOnEmptyAnswersNullAndLeavesTheHead) {
  void* head = nullptr;
  EXPECT_EQ(atomic_pop(&head, kLink), nullptr);
  EXPECT_EQ(head, nullptr);
}

TEST(AtomicList, PopsInReverseOrderOfPushes) {
  Node a, b;
  void* head = nullptr;
  EXPECT_EQ(atomic_push(&head, &a, kLink), nullptr);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.link, nullptr);
  EXPECT_EQ(atomic_push(&head, &b, kLink), &a);
  EXPECT_EQ(head, &b);
  EXPECT_EQ(b.link, &a);
  EXPECT_EQ(atomic_pop(&head, kLink), &b);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(atomic_pop(&head, kLink), &a);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(atomic_pop(&head, kLink), nullptr);
}

TEST(AtomicList, LinkAtOffsetZeroAndLongChains) {
  std::vector<void*> nodes(1000);  // each node is one word: its own link
  void* head = nullptr;
  for (void*& node : nodes) atomic_push(&head, &node, 0);
  for (std::size_t i = nodes.size(); i-- > 0;) ASSERT_EQ(atomic_pop(&head, 0), &nodes[i]) << i;
  EXPECT_EQ(atomic_pop(&head, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Several threads

TEST(AtomicConcurrency, AddCountsExactly) {
  int64_t counter = 0;
  run_threads(kThreads, [&](int) {
    for (int i = 0; i < kOpsPerThread; ++i) atomic_add(&counter, 1);
  });
  EXPECT_EQ(counter, int64_t{kThreads} * kOpsPerThread);
}

TEST(AtomicConcurrency, CasLoopCountsExactly) {
  void* word = nullptr;
  run_threads(kThreads, [&](int) {
    for (int i = 0; i < kOpsPerThread; ++i) {
      for (;;) {
        void* seen = __atomic_load_n(&word, __ATOMIC_SEQ_CST);
        void* next = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(seen) + 1);
        if (atomic_cas_ptr(&word, seen, next)) break;
      }
    }
  });
  EXPECT_EQ(reinterpret_cast<uintptr_t>(word), uintptr_t{kThreads} * kOpsPerThread);
}

TEST(AtomicConcurrency, OrAndKeepEveryThreadsBits) {
  uint64_t bits = 0;
  run_threads(kThreads, [&](int t) {
    for (int i = 0; i < kOpsPerThread / 10; ++i) {
      atomic_or(&bits, uint64_t{1} << (t * 8));      // each thread's own set bit
      atomic_and(&bits, ~(uint64_t{1} << (t * 8 + 1)));  // and its own cleared bit
      atomic_or(&bits, uint64_t{1} << (t * 8 + 1));
    }
  });
  uint64_t want = 0;
  for (int t = 0; t < kThreads; ++t) want |= uint64_t{3} << (t * 8);
  EXPECT_EQ(bits, want);
}

// Producers push distinct nodes while consumers pop: every node comes out once.
TEST(AtomicConcurrency, EveryPushedNodeIsPoppedExactlyOnce) {
  constexpr int kProducers = kThreads / 2;
  constexpr int kNodes = kProducers * kOpsPerThread;
  std::vector<Node> nodes(kNodes);
  for (int i = 0; i < kNodes; ++i) nodes[i].tag = static_cast<uint64_t>(i);
  void* head = nullptr;
  std::atomic<int> popped{0};
  std::vector<std::vector<uint64_t>> taken(kThreads - kProducers);
  run_threads(kThreads, [&](int t) {
    if (t < kProducers) {
      for (int i = 0; i < kOpsPerThread; ++i) atomic_push(&head, &nodes[t * kOpsPerThread + i], kLink);
      return;
    }
    std::vector<uint64_t>& mine = taken[t - kProducers];
    // A lost node would keep the consumers waiting: give up after a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (popped.load() < kNodes && std::chrono::steady_clock::now() < deadline) {
      auto* node = static_cast<Node*>(atomic_pop(&head, kLink));
      if (node == nullptr) continue;
      ++node->pops;
      mine.push_back(node->tag);
      popped.fetch_add(1);
    }
  });
  EXPECT_EQ(head, nullptr);
  std::set<uint64_t> seen;
  std::size_t total = 0;
  for (const auto& list : taken) {
    total += list.size();
    seen.insert(list.begin(), list.end());
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kNodes));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNodes));
  for (const Node& node : nodes) ASSERT_EQ(node.pops, 1u) << node.tag;
}

// Every thread pops and pushes back nodes of a small shared pool: a node is
// never held by two threads at once, and none is lost or duplicated.
TEST(AtomicConcurrency, ChurnNeverHandsOneNodeToTwoThreads) {
  constexpr int kPool = 64;
  std::vector<Node> nodes(kPool);
  void* head = nullptr;
  for (int i = 0; i < kPool; ++i) {
    nodes[i].tag = static_cast<uint64_t>(i);
    atomic_push(&head, &nodes[i], kLink);
  }
  std::atomic<int> double_holds{0};
  std::atomic<int64_t> round_trips{0};
  run_threads(kThreads, [&](int t) {
    for (int i = 0; i < kOpsPerThread; ++i) {
      auto* node = static_cast<Node*>(atomic_pop(&head, kLink));
      if (node == nullptr) continue;
      uint64_t expected = 0;
      if (!__atomic_compare_exchange_n(&node->owner, &expected, static_cast<uint64_t>(t + 1), false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        double_holds.fetch_add(1);
      ++node->pops;
      __atomic_store_n(&node->owner, 0, __ATOMIC_SEQ_CST);
      atomic_push(&head, node, kLink);
      round_trips.fetch_add(1);
    }
  });
  EXPECT_EQ(double_holds.load(), 0);
  EXPECT_EQ((reinterpret_cast<uintptr_t>(head) & 1u), 0u);  // no busy mark left behind
  std::set<uint64_t> seen;
  uint64_t pops = 0;
  // A list broken into a cycle would never run dry: stop at twice the pool.
  for (int drained = 0; drained < 2 * kPool; ++drained) {
    auto* node = static_cast<Node*>(atomic_pop(&head, kLink));
    if (node == nullptr) break;
    if (!seen.insert(node->tag).second) {
      ADD_FAILURE() << "node " << node->tag << " listed twice";
      break;
    }
    pops += node->pops;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPool));
  EXPECT_EQ(pops, static_cast<uint64_t>(round_trips.load()));
  EXPECT_GT(round_trips.load(), 0);
}

}  // namespace
