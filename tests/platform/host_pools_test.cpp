// Named host pools as the modules reach them through the system-services
// object: block operations, emptying, destruction with children, live counts
// and fault injection; blocks carved from chunks across the size classes and
// the large limit, recycled, reallocated in place and by moving, and checked
// under AddressSanitizer; chunks handed from a destroyed or emptied pool to
// the next one through the host's chunk cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define POOLS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOLS_TEST_ASAN 1
#endif
#endif
#ifdef POOLS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::FaultPlan;
using qel::platform::Host;
using qel::platform::HostLog;
using qel::platform::PoolSet;

host_pool* create_pool(Host& host, const char* name, host_pool* parent = nullptr) {
  using create_fn = host_pool* (*)(host_sys_obj*, const void*, host_pool*, const char*);
  host_sys_obj* sys = host.object()->host_sys;
  const uint64_t params[3] = {0x80000000u, 0, 0};
  return reinterpret_cast<create_fn>(sys->words[host_sys_pool_create])(sys, params, parent, name);
}

TEST(HostPools, BlockOperations) {
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(host.pools().pools().count("CMPSBUFF"), 1u);

  auto* zeroed = static_cast<unsigned char*>(pool->alloc(pool, 100, host_pool_zero_flag));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0);
  std::memset(zeroed, 'x', 100);

  // Growth keeps the contents; with the zero flag the new tail is cleared.
  auto* grown = static_cast<unsigned char*>(pool->realloc(pool, zeroed, 300, host_pool_zero_flag));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], 'x');
  for (int i = 100; i < 300; ++i) ASSERT_EQ(grown[i], 0);

  void* other = pool->alloc(pool, 40, 0);
  EXPECT_EQ(host.pools().live_blocks(), 2u);
  EXPECT_EQ(host.pools().live_bytes(), 340u);
  pool->free(pool, other);
  EXPECT_EQ(host.pools().live_blocks(), 1u);

  // Emptying releases every block and keeps the pool.
  pool->empty(pool);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  EXPECT_EQ(host.pools().pools_alive(), 1u);
  EXPECT_NE(pool->alloc(pool, 8, 0), nullptr);

  pool->destroy(pool);
  EXPECT_EQ(host.pools().pools_alive(), 0u);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST(HostPools, DestroyingAParentTakesItsChildren) {
  AssembledHost host;
  host_pool* parent = create_pool(host, "RSKVXPOOLMGR");
  host_pool* child = create_pool(host, "CMPSBUFF", parent);
  host_pool* grandchild = create_pool(host, "CMPMBLOCK", child);
  host_pool* stranger = create_pool(host, "MLUtils");
  for (host_pool* p : {parent, child, grandchild}) ASSERT_NE(p->alloc(p, 16, 0), nullptr);
  EXPECT_EQ(host.pools().pools_alive(), 4u);

  // A child destroyed on its own leaves its parent.
  grandchild->destroy(grandchild);
  EXPECT_EQ(host.pools().pools_alive(), 3u);
  parent->destroy(parent);
  EXPECT_EQ(host.pools().pools_alive(), 1u);
  EXPECT_EQ(host.pools().pools().count("MLUtils"), 1u);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  stranger->destroy(stranger);
}

TEST(HostPools, FaultPlanFailsCreationAllocationAndReallocation) {
  AssembledHost host;
  host.faults().fail_nth(1);
  EXPECT_EQ(create_pool(host, "CMPSBUFF"), nullptr);
  host_pool* pool = create_pool(host, "CMPSBUFF");
  ASSERT_NE(pool, nullptr);

  host.faults().fail_nth(1);
  EXPECT_EQ(pool->alloc(pool, 8, 0), nullptr);
  auto* block = static_cast<char*>(pool->alloc(pool, 8, 0));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "contents", 8);

  // A failed reallocation leaves the old block in place and counted.
  host.faults().fail_nth(1);
  EXPECT_EQ(pool->realloc(pool, block, 4096, 0), nullptr);
  EXPECT_EQ(std::memcmp(block, "contents", 8), 0);
  EXPECT_EQ(host.pools().live_blocks(), 1u);
  pool->free(pool, block);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  pool->destroy(pool);
}

TEST(HostPools, ForeignBlocksAreRefused) {
  AssembledHost host;
  host_pool* a = create_pool(host, "A");
  host_pool* b = create_pool(host, "B");
  void* block = a->alloc(a, 8, 0);
  b->free(b, block);
  EXPECT_EQ(b->realloc(b, block, 16, 0), nullptr);
  EXPECT_TRUE(host.log().contains("host pool B: free of a block it did not hand out"));
  EXPECT_EQ(host.pools().live_blocks(), 1u);
  a->destroy(a);
  b->destroy(b);
}

// Sizes around the class steps (16 bytes up to 1 KB, four per doubling above)
// and the 64 KB large limit.
constexpr uint64_t sizes[] = {0,    1,    15,   16,    17,    1023,  1024,  1025,  1280,
                              1281, 2048, 4095, 40000, 65535, 65536, 65537, 200000};

bool all_bytes(const void* block, uint64_t n, unsigned char value) {
  const auto* p = static_cast<const unsigned char*>(block);
  return std::all_of(p, p + n, [value](unsigned char c) { return c == value; });
}

TEST(HostPools, BlocksAcrossTheSizeClassesAreAlignedZeroedAndApart) {
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  std::vector<std::pair<unsigned char*, uint64_t>> blocks;
  uint64_t bytes = 0;
  // Twice over, so later blocks come from the same chunks and classes.
  for (int round = 0; round < 2; ++round) {
    for (const uint64_t size : sizes) {
      auto* block = static_cast<unsigned char*>(pool->alloc(pool, size, host_pool_zero_flag));
      ASSERT_NE(block, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
      EXPECT_TRUE(all_bytes(block, size, 0)) << size;
      std::memset(block, static_cast<int>(blocks.size() + 1), size);
      blocks.emplace_back(block, size);
      bytes += size;
    }
  }
  EXPECT_EQ(pool->alloc(pool, UINT64_MAX - 8, 0), nullptr);  // no room to count, no block
  EXPECT_EQ(host.pools().live_blocks(), blocks.size());
  EXPECT_EQ(host.pools().live_bytes(), bytes);
  // No block wrote over another.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_TRUE(all_bytes(blocks[i].first, blocks[i].second, static_cast<unsigned char>(i + 1)))
        << blocks[i].second;
  for (const auto& [block, size] : blocks) pool->free(pool, block);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  EXPECT_EQ(host.pools().live_bytes(), 0u);
  EXPECT_TRUE(host.log().lines().empty());
  pool->destroy(pool);
}

// A freed block serves the next allocation of its class, cleared again when
// zeroed memory is asked for.
TEST(HostPools, FreedBlocksAreReusedAndClearedOnRequest) {
  struct Case {
    uint64_t first;
    uint64_t again;  // the same class as first
  };
  const Case cases[] = {{1, 16},      {24, 17},     {100, 97},     {1024, 1010},
                        {1025, 1280}, {3000, 2600}, {65536, 57345}};
  for (const Case& c : cases) {
    AssembledHost host;
    host_pool* pool = create_pool(host, "CMPSBUFF");
    void* block = pool->alloc(pool, c.first, 0);
    void* after = pool->alloc(pool, 8, 0);  // so the freed block is not the chunk's newest
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, c.first);
    pool->free(pool, block);
    EXPECT_EQ(host.pools().live_blocks(), 1u);
    auto* again = pool->alloc(pool, c.again, host_pool_zero_flag);
    EXPECT_EQ(again, block) << c.first << " then " << c.again;
    EXPECT_TRUE(all_bytes(again, c.again, 0)) << c.first << " then " << c.again;
    EXPECT_EQ(host.pools().live_bytes(), c.again + 8);
    // Without the flag the contents are whatever was there.
    pool->free(pool, again);
    EXPECT_EQ(pool->alloc(pool, c.again, 0), block);
    pool->free(pool, after);
    pool->destroy(pool);
  }
}

// Reallocation keeps the contents: in place for the chunk's newest block and
// within a block's room, by moving otherwise, across the large limit too.
TEST(HostPools, ReallocationKeepsTheContentsInPlaceOrMoving) {
  struct Case {
    uint64_t from;
    uint64_t to;
    bool newest;   // nothing allocated after the block
    int in_place;  // 1: the block stays where it is, 0: it moves, -1: the system decides
  };
  const Case cases[] = {
      {100, 1000, true, true},    {100, 1000, false, false},  {1000, 100, false, true},
      {1000, 100, true, true},    {100, 110, false, true},    {100, 100, false, true},
      {1000, 3000, true, true},   {1000, 70000, true, false}, {70000, 100, false, false},
      {70000, 300000, false, -1}, {300000, 70000, false, -1}, {0, 48, false, false},
  };
  for (const Case& c : cases) {
    for (const uint64_t flags : {uint64_t{0}, uint64_t{host_pool_zero_flag}}) {
      AssembledHost host;
      host_pool* pool = create_pool(host, "CMPSBUFF");
      auto* block = static_cast<unsigned char*>(pool->alloc(pool, c.from, 0));
      ASSERT_NE(block, nullptr);
      for (uint64_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
      void* other = c.newest ? nullptr : pool->alloc(pool, 16, 0);
      if (other != nullptr) std::memset(other, 0x5A, 16);
      auto* moved = static_cast<unsigned char*>(pool->realloc(pool, block, c.to, flags));
      const std::string what =
          std::to_string(c.from) + " to " + std::to_string(c.to) + (flags != 0 ? " zeroed" : "");
      ASSERT_NE(moved, nullptr) << what;
      if (c.in_place >= 0) {
        EXPECT_EQ(moved == block, c.in_place == 1) << what;
      }
      EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 16, 0u) << what;
      const uint64_t kept = std::min(c.from, c.to);
      for (uint64_t i = 0; i < kept; ++i)
        ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7 + 1)) << what << " at " << i;
      if (flags != 0 && c.to > c.from) {
        EXPECT_TRUE(all_bytes(moved + c.from, c.to - c.from, 0)) << what;
      }
      std::memset(moved, 0xEE, c.to);  // all of it is the caller's
      if (other != nullptr) {
        EXPECT_TRUE(all_bytes(other, 16, 0x5A)) << what;
      }
      EXPECT_EQ(host.pools().live_blocks(), other != nullptr ? 2u : 1u) << what;
      EXPECT_EQ(host.pools().live_bytes(), c.to + (other != nullptr ? 16 : 0)) << what;
      // A carved block reallocated away is freed: freeing it again is refused.
      // (A large one went back to the system.)
      if (moved != block && c.from <= 65536) {
        pool->free(pool, block);
        EXPECT_TRUE(host.log().contains("host pool CMPSBUFF: free of a block it did not hand out"))
            << what;
      }
      pool->free(pool, moved);
      pool->free(pool, other);
      EXPECT_EQ(host.pools().live_blocks(), 0u) << what;
      EXPECT_EQ(host.pools().live_bytes(), 0u) << what;
      pool->destroy(pool);
    }
  }
}

// A buffer grown 64 bytes at a time to 64 KB, a small block carved after it
// every 16 steps: the contents are kept throughout, and the buffer moves a
// few times over its growth, not once for every block carved after it. Grown
// within its room it stays put; shrunk, it gives the end back, and the next
// block is carved right after what it kept.
TEST(HostPools, ABufferGrownStepByStepMovesSeldom) {
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  std::vector<unsigned char> expected;
  unsigned char* buffer = nullptr;
  int moves = 0, carved = 0;
  for (uint64_t n = 64, i = 0; n <= 65536; n += 64, ++i) {
    auto* grown = static_cast<unsigned char*>(pool->realloc(pool, buffer, n, 0));
    ASSERT_NE(grown, nullptr) << n;
    if (buffer != nullptr && grown != buffer) ++moves;
    ASSERT_TRUE(expected.empty() || std::memcmp(grown, expected.data(), expected.size()) == 0)
        << n;
    expected.resize(n, static_cast<unsigned char>(i * 13 + 5));
    std::memset(grown + n - 64, static_cast<int>(expected.back()), 64);
    buffer = grown;
    if (i % 16 == 0 && pool->alloc(pool, 24, 0) != nullptr) ++carved;
  }
  EXPECT_EQ(carved, 64);
  EXPECT_LE(moves, carved / 3) << "the buffer moved for most blocks carved after it";
  EXPECT_EQ(host.pools().live_bytes(), 65536u + 64 * 24);
  pool->destroy(pool);

  // The first block of a new pool is the newest of its chunk: grown within
  // its room, then shrunk, in place.
  pool = create_pool(host, "CMPSBUFF");
  auto* newest = static_cast<unsigned char*>(pool->alloc(pool, 2000, 0));
  ASSERT_NE(newest, nullptr);
  std::memset(newest, 0x3C, 2000);
  EXPECT_EQ(pool->realloc(pool, newest, 2040, 0), newest);
  EXPECT_EQ(pool->realloc(pool, newest, 100, 0), newest);
  EXPECT_TRUE(all_bytes(newest, 100, 0x3C));
  auto* next = static_cast<unsigned char*>(pool->alloc(pool, 16, 0));
  EXPECT_GT(next, newest);
  EXPECT_LT(next, newest + 2000) << "the end of the shrunk block was not given back";
  EXPECT_EQ(host.pools().live_bytes(), 116u);
  pool->destroy(pool);
}

TEST(HostPools, EmptyingFreesEveryBlockAndTheChunkIsReused) {
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  // A few blocks in the first chunk, then enough for several chunks.
  void* early = pool->alloc(pool, 64, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i) {
    void* block = pool->alloc(pool, 100 + i % 300, 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCD, 100 + i % 300);
    blocks.push_back(block);
  }
  void* large = pool->alloc(pool, 100000, 0);
  ASSERT_NE(large, nullptr);
  pool->empty(pool);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  EXPECT_EQ(host.pools().live_bytes(), 0u);
  EXPECT_EQ(host.pools().pools_alive(), 1u);
  // The kept chunk is carved afresh: what was there is cleared on request.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) {
      auto* block = pool->alloc(pool, 100 + i % 300, host_pool_zero_flag);
      ASSERT_NE(block, nullptr);
      ASSERT_TRUE(all_bytes(block, 100 + i % 300, 0)) << round << " " << i;
      std::memset(block, 0xCD, 100 + i % 300);
    }
    EXPECT_EQ(host.pools().live_blocks(), 3000u);
    pool->empty(pool);
  }
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  (void)early;
  pool->destroy(pool);
}

// A block the pool no longer holds, or never did, is refused and logged; the
// counts stay as they were.
TEST(HostPools, DoubleAndForeignFreesAreRefused) {
  enum class Misuse { double_free, other_pool, inside, realloc_freed, after_empty };
  const Misuse cases[] = {Misuse::double_free, Misuse::other_pool, Misuse::inside,
                          Misuse::realloc_freed, Misuse::after_empty};
  for (const uint64_t size : {uint64_t{48}, uint64_t{5000}, uint64_t{100000}}) {
    for (const Misuse misuse : cases) {
      AssembledHost host;
      host_pool* pool = create_pool(host, "A");
      host_pool* other = create_pool(host, "B");
      auto* block = static_cast<char*>(pool->alloc(pool, size, 0));
      void* kept = pool->alloc(pool, 32, 0);
      void* theirs = other->alloc(other, 32, 0);
      ASSERT_NE(block, nullptr);
      uint64_t blocks = 3;
      const char* line = "host pool A: free of a block it did not hand out";
      switch (misuse) {
        case Misuse::double_free:
          if (size > 65536) continue;  // a large block went back to the system
          pool->free(pool, block);
          --blocks;
          pool->free(pool, block);
          break;
        case Misuse::other_pool: pool->free(pool, theirs); break;
        case Misuse::inside: pool->free(pool, block + 16); break;
        case Misuse::realloc_freed:
          if (size > 65536) continue;
          pool->free(pool, block);
          --blocks;
          EXPECT_EQ(pool->realloc(pool, block, size * 2, 0), nullptr);
          line = "host pool A: reallocation of a block it did not hand out";
          break;
        case Misuse::after_empty:
          if (size > 65536) continue;  // a large block went back to the system
          pool->empty(pool);
          blocks = 1;
          pool->free(pool, block);
          break;
      }
      const std::string what =
          std::to_string(size) + " case " + std::to_string(static_cast<int>(misuse));
      EXPECT_TRUE(host.log().contains(line)) << what;
      EXPECT_EQ(host.pools().live_blocks(), blocks) << what;
      // The pool still works and its counts still add up.
      void* fresh = pool->alloc(pool, size, 0);
      ASSERT_NE(fresh, nullptr) << what;
      pool->free(pool, fresh);
      if (misuse != Misuse::after_empty) pool->free(pool, kept);
      EXPECT_EQ(host.pools().live_blocks(), blocks - (misuse != Misuse::after_empty ? 1 : 0))
          << what;
      pool->destroy(pool);
      other->destroy(other);
    }
  }
}

// Every allocation attempt, whether it takes a fresh block, a recycled one,
// grows in place or moves, asks the fault plan once: failing the n-th fails
// exactly that step, and a failed reallocation leaves the old block.
TEST(HostPools, FaultSweepFailsEachAllocationOnce) {
  enum Op { alloc, realloc_, free_ };
  struct Step {
    Op op;
    int slot;
    uint64_t size;
  };
  const Step steps[] = {
      {alloc, 0, 100},   {alloc, 1, 40},      {realloc_, 1, 400},  // newest: in place
      {realloc_, 0, 60}, {realloc_, 0, 3000}, {free_, 1, 0},       // shrink, then move
      {alloc, 1, 400},   {alloc, 2, 90000},   {realloc_, 2, 100},  // recycled; large both ways
      {realloc_, 0, 0},  {alloc, 3, 0},       {realloc_, 3, 200000},
  };
  int attempts = 0;
  for (const Step& s : steps) attempts += s.op != free_ ? 1 : 0;
  for (int n = 1; n <= attempts + 1; ++n) {
    AssembledHost host;
    host_pool* pool = create_pool(host, "CMPSBUFF");
    host.faults().fail_nth(static_cast<uint64_t>(n));
    void* slots[4] = {};
    uint64_t lengths[4] = {};
    int attempt = 0;
    int failed_at = 0;
    for (const Step& s : steps) {
      void*& slot = slots[s.slot];
      if (s.op == free_) {
        pool->free(pool, slot);
        slot = nullptr;
        lengths[s.slot] = 0;
        continue;
      }
      ++attempt;
      void* got =
          s.op == alloc ? pool->alloc(pool, s.size, 0) : pool->realloc(pool, slot, s.size, 0);
      if (got == nullptr) {
        EXPECT_EQ(failed_at, 0) << "fault " << n;
        failed_at = attempt;
        // The old block is as it was.
        if (slot != nullptr) {
          EXPECT_TRUE(all_bytes(slot, lengths[s.slot], static_cast<unsigned char>(s.slot + 1)))
              << "fault " << n;
        }
        continue;
      }
      if (slot != nullptr) {
        EXPECT_TRUE(all_bytes(got, std::min(lengths[s.slot], s.size),
                              static_cast<unsigned char>(s.slot + 1)))
            << "fault " << n << " step " << attempt;
      }
      slot = got;
      lengths[s.slot] = s.size;
      std::memset(slot, s.slot + 1, s.size);
    }
    EXPECT_EQ(failed_at, n <= attempts ? n : 0);
    uint64_t live = 0, bytes = 0;
    for (int i = 0; i < 4; ++i) {
      live += slots[i] != nullptr ? 1 : 0;
      bytes += slots[i] != nullptr ? lengths[i] : 0;
    }
    EXPECT_EQ(host.pools().live_blocks(), live) << "fault " << n;
    EXPECT_EQ(host.pools().live_bytes(), bytes) << "fault " << n;
    pool->destroy(pool);
  }
}

// Several threads on one pool: each block keeps what its thread wrote.
TEST(HostPools, ThreadsShareAPool) {
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([pool, t, &bad] {
      std::vector<std::pair<unsigned char*, uint64_t>> mine;
      for (int i = 0; i < 2000; ++i) {
        const uint64_t size = 1 + (static_cast<uint64_t>(i) * 37 + static_cast<uint64_t>(t)) % 1500;
        auto* block = static_cast<unsigned char*>(pool->alloc(pool, size, host_pool_zero_flag));
        if (block == nullptr || !all_bytes(block, size, 0)) ++bad[t];
        if (block == nullptr) continue;
        std::memset(block, t + 1, size);
        mine.emplace_back(block, size);
        if (i % 3 == 0) {
          auto [old, old_size] = mine[mine.size() / 2];
          auto* moved = static_cast<unsigned char*>(pool->realloc(pool, old, old_size * 2, 0));
          if (moved == nullptr) {
            ++bad[t];
            continue;
          }
          std::memset(moved, t + 1, old_size * 2);
          mine[mine.size() / 2] = {moved, old_size * 2};
        }
        if (i % 2 == 0) {
          auto [victim, victim_size] = mine.front();
          if (!all_bytes(victim, victim_size, static_cast<unsigned char>(t + 1))) ++bad[t];
          pool->free(pool, victim);
          mine.erase(mine.begin());
        }
      }
      for (auto [block, size] : mine) {
        if (!all_bytes(block, size, static_cast<unsigned char>(t + 1))) ++bad[t];
        pool->free(pool, block);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
  EXPECT_EQ(host.pools().live_blocks(), 0u);
  EXPECT_EQ(host.pools().live_bytes(), 0u);
  pool->destroy(pool);
}

// Threads allocating side by side through the pools and the allocator, more
// of them at once than the fault plan has counters of their own for, then a
// few after those are gone: attempts() is exactly every attempt made, and a
// plan armed before the threads start fails exactly one attempt of them all.
TEST(HostPools, ThreadsCountEveryAllocationAttemptExactly) {
  FaultPlan faults;
  HostLog log;
  PoolSet pools(faults, log);
  qel::platform::HostAllocator allocator(faults, log);
  host_allocator* a = allocator.object();
  host_pool* shared = pools.create("SHARED", nullptr);
  ASSERT_NE(shared, nullptr);
  constexpr int rounds = 200;
  constexpr uint64_t per_thread = 1 + 3 * rounds;  // the most one thread attempts
  const int waves[] = {4, static_cast<int>(FaultPlan::counter_slots) + 4, 4};
  for (const int wave : waves) {
    const uint64_t before = faults.attempts();
    faults.fail_nth(per_thread * static_cast<uint64_t>(wave) / 2);
    std::latch all_counting(wave);
    std::vector<uint64_t> made(static_cast<std::size_t>(wave), 0);
    std::vector<int> failed(static_cast<std::size_t>(wave), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < wave; ++t) {
      threads.emplace_back([&, t] {
        uint64_t& mine = made[static_cast<std::size_t>(t)];
        int& fails = failed[static_cast<std::size_t>(t)];
        host_pool* own = pools.create("OWN", nullptr);
        ++mine;
        if (own == nullptr) ++fails;
        all_counting.arrive_and_wait();  // every thread of the wave has counted
        for (int i = 0; i < rounds; ++i) {
          host_pool* p = own != nullptr && i % 2 == 0 ? own : shared;
          void* block = p->alloc(p, 24 + static_cast<uint64_t>(i) % 200, 0);
          ++mine;
          if (block != nullptr) {
            void* moved = p->realloc(p, block, 3000, 0);
            ++mine;
            if (moved != nullptr)
              block = moved;
            else
              ++fails;
            p->free(p, block);
          } else {
            ++fails;
          }
          void* other = a->alloc(a, 40, 0);
          ++mine;
          if (other != nullptr)
            a->free(a, other, 40, 0);
          else
            ++fails;
        }
        if (own != nullptr) own->destroy(own);
      });
    }
    for (std::thread& t : threads) t.join();
    uint64_t sum = 0;
    for (const uint64_t n : made) sum += n;
    int fails = 0;
    for (const int n : failed) fails += n;
    EXPECT_EQ(faults.attempts() - before, sum) << wave << " threads";
    EXPECT_EQ(fails, 1) << wave << " threads";
    faults.clear();
  }
  EXPECT_EQ(pools.live_blocks(), 0u);
  EXPECT_EQ(allocator.live_blocks(), 0u);
  shared->destroy(shared);
}

// Under AddressSanitizer what no caller may touch is poisoned: the header and
// room after a block, a freed block, the unused end of a chunk.
TEST(HostPools, TheSanitizerSeesWhatIsNotTheCallers) {
#ifndef POOLS_TEST_ASAN
  GTEST_SKIP() << "an AddressSanitizer build checks this";
#else
  AssembledHost host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  for (const uint64_t size : {uint64_t{1}, uint64_t{20}, uint64_t{1000}, uint64_t{100000}}) {
    auto* block = static_cast<char*>(pool->alloc(pool, size, 0));
    void* next = pool->alloc(pool, 8, 0);
    EXPECT_EQ(__asan_region_is_poisoned(block, size), nullptr) << size;
    if (size <= 65536) {
      EXPECT_TRUE(__asan_address_is_poisoned(block - 1)) << size;  // the header
    }
    EXPECT_TRUE(__asan_address_is_poisoned(block + size)) << size;
    block = static_cast<char*>(pool->realloc(pool, block, size + 5, 0));
    EXPECT_EQ(__asan_region_is_poisoned(block, size + 5), nullptr) << size;
    EXPECT_TRUE(__asan_address_is_poisoned(block + size + 5)) << size;
    pool->free(pool, block);
    if (size <= 65536) {
      EXPECT_TRUE(__asan_address_is_poisoned(block)) << size;
    }
    pool->free(pool, next);
  }
  pool->destroy(pool);
#endif
}

// --- The chunk cache ------------------------------------------------------------

// A pool set of its own, with a cache cap of the test's choosing.
struct CacheFixture {
  explicit CacheFixture(uint64_t cap = PoolSet::default_cache_cap) : pools(faults, log, cap) {}
  host_pool* create(const char* name, host_pool* parent = nullptr) {
    return pools.create(name, parent);
  }
  FaultPlan faults;
  HostLog log;
  PoolSet pools;
};

bool poisoned(const void* at) {
#ifdef POOLS_TEST_ASAN
  return __asan_address_is_poisoned(at) != 0;
#else
  (void)at;
  return true;
#endif
}

bool unpoisoned(const void* block, uint64_t n) {
#ifdef POOLS_TEST_ASAN
  return __asan_region_is_poisoned(const_cast<void*>(block), n) == nullptr;
#else
  (void)block;
  (void)n;
  return true;
#endif
}

// `count` blocks of `size` bytes, filled with `fill`.
std::vector<std::pair<unsigned char*, uint64_t>> fixed_blocks(host_pool* pool, uint64_t size,
                                                              int count, int fill) {
  std::vector<std::pair<unsigned char*, uint64_t>> blocks;
  for (int i = 0; i < count; ++i) {
    auto* block = static_cast<unsigned char*>(pool->alloc(pool, size, 0));
    if (block == nullptr) break;
    std::memset(block, fill, size);
    blocks.emplace_back(block, size);
  }
  return blocks;
}

// The blocks a workload of `count` blocks of `size` to twice it leaves, filled
// with `fill`.
std::vector<std::pair<unsigned char*, uint64_t>> fill_pool(host_pool* pool, uint64_t size,
                                                           int count, int fill,
                                                           uint64_t flags = 0) {
  std::vector<std::pair<unsigned char*, uint64_t>> blocks;
  for (int i = 0; i < count; ++i) {
    const uint64_t n = size + static_cast<uint64_t>(i) * 7 % (size + 1);
    auto* block = static_cast<unsigned char*>(pool->alloc(pool, n, flags));
    if (block == nullptr) break;
    std::memset(block, fill, n);
    blocks.emplace_back(block, n);
  }
  return blocks;
}

// A pool made after another is gone carves the same memory, and that memory
// comes out exactly as fresh memory does: zeroed on request, poisoned where
// it is not handed out, counted from nothing.
TEST(HostPoolChunkCache, ADestroyedPoolsChunksServeTheNextPool) {
  struct Case {
    uint64_t size;
    int count;
  };
  // One chunk, several growing chunks, chunks sized for one block near the
  // large limit, and a mix of carved and large blocks.
  const Case cases[] = {{24, 100}, {100, 4000}, {1000, 600}, {40000, 12}, {65536, 3}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.size) + " x " + std::to_string(c.count);
    CacheFixture f;
    host_pool* first = f.create("FIRST");
    const auto old = fill_pool(first, c.size, c.count, 0xAB);
    ASSERT_EQ(old.size(), static_cast<std::size_t>(c.count)) << what;
    first->destroy(first);
    EXPECT_EQ(f.pools.live_blocks(), 0u) << what;
    const uint64_t cached = f.pools.cached_bytes();
    EXPECT_GT(cached, 0u) << what;
    EXPECT_GT(f.pools.cached_chunks(), 0u) << what;

    host_pool* second = f.create("SECOND");
    EXPECT_EQ(f.pools.live_blocks(), 0u) << what;
    uint64_t bytes = 0;
    std::set<unsigned char*> reused;
    for (const auto& [block, n] : old) reused.insert(block);
    std::vector<std::pair<unsigned char*, uint64_t>> now;
    int same = 0;
    int carved = 0;  // large blocks come from the system wherever it likes
    for (const auto& [was, n] : old) {
      auto* block = static_cast<unsigned char*>(second->alloc(second, n, host_pool_zero_flag));
      ASSERT_NE(block, nullptr) << what;
      if (n <= 65536) {
        ++carved;
        same += reused.count(block) != 0 ? 1 : 0;
      }
      EXPECT_TRUE(all_bytes(block, n, 0)) << what;
      EXPECT_TRUE(unpoisoned(block, n)) << what;
      EXPECT_TRUE(poisoned(block + n))
          << what;  // the room after it, or the header of a large block's end
      std::memset(block, 0xCD, n);
      now.emplace_back(block, n);
      bytes += n;
    }
    // The same workload in the same order lands where the first one did.
    EXPECT_GT(carved, 0) << what;
    EXPECT_EQ(same, carved) << what;
    EXPECT_EQ(f.pools.cached_bytes(), 0u) << what;
    EXPECT_EQ(f.pools.live_blocks(), now.size()) << what;
    EXPECT_EQ(f.pools.live_bytes(), bytes) << what;
    for (const auto& [block, n] : now) EXPECT_TRUE(all_bytes(block, n, 0xCD)) << what;
    EXPECT_TRUE(f.log.lines().empty()) << what;
    second->destroy(second);
    EXPECT_EQ(f.pools.cached_bytes(), cached) << what;
  }
}

// Growing the newest block in place against a reused chunk's end, and
// taking a recycled block, clear what the last pool left when asked.
TEST(HostPoolChunkCache, ReusedMemoryGrowsAndRecyclesZeroed) {
  CacheFixture f;
  host_pool* first = f.create("FIRST");
  const auto old = fill_pool(first, 3000, 1, 0xAB);
  first->destroy(first);

  host_pool* second = f.create("SECOND");
  auto* block = static_cast<unsigned char*>(second->alloc(second, 16, host_pool_zero_flag));
  ASSERT_EQ(block, old[0].first);
  std::memset(block, 1, 16);
  auto* grown =
      static_cast<unsigned char*>(second->realloc(second, block, 2000, host_pool_zero_flag));
  ASSERT_EQ(grown, block);  // the newest block grows in place
  EXPECT_TRUE(all_bytes(grown, 16, 1));
  EXPECT_TRUE(all_bytes(grown + 16, 2000 - 16, 0));
  // Freed behind a newer block, it is recycled for its class and cleared.
  void* after = second->alloc(second, 8, 0);
  second->free(second, grown);
  auto* again = static_cast<unsigned char*>(second->alloc(second, 1900, host_pool_zero_flag));
  EXPECT_EQ(again, grown);  // grown to its size's class, 2048 bytes, it serves that class
  EXPECT_TRUE(all_bytes(again, 1900, 0));
  second->free(second, after);
  second->free(second, again);
  EXPECT_EQ(f.pools.live_blocks(), 0u);
  second->destroy(second);
}

// Emptying keeps the newest chunk and hands the others to the cache, where a
// pool that grows finds them.
TEST(HostPoolChunkCache, AnEmptiedPoolsSpareChunksServeAnotherPool) {
  CacheFixture f;
  host_pool* pool = f.create("EMPTIED");
  const auto old = fill_pool(pool, 100, 4000, 0xAB);
  ASSERT_EQ(old.size(), 4000u);
  EXPECT_EQ(f.pools.cached_bytes(), 0u);
  pool->empty(pool);
  const uint64_t cached = f.pools.cached_bytes();
  EXPECT_GT(cached, 0u);
  EXPECT_EQ(f.pools.live_blocks(), 0u);

  host_pool* other = f.create("OTHER");
  const auto now = fill_pool(other, 100, 300, 0, host_pool_zero_flag);
  EXPECT_EQ(now[0].first, old[0].first);  // the emptied pool's first chunk
  EXPECT_LT(f.pools.cached_bytes(), cached);
  // The emptied pool carves its kept chunk afresh, zeroed on request.
  const auto refill = fill_pool(pool, 100, 300, 0x11, host_pool_zero_flag);
  ASSERT_EQ(refill.size(), 300u);
  for (const auto& [block, n] : now) EXPECT_TRUE(all_bytes(block, n, 0));
  EXPECT_EQ(f.pools.live_blocks(), 600u);
  other->destroy(other);
  pool->destroy(pool);
  EXPECT_EQ(f.pools.live_blocks(), 0u);
}

// Whatever is destroyed or emptied, the cache holds no more than its cap;
// the smallest chunks, the ones every new pool asks for first, are kept
// before larger ones.
TEST(HostPoolChunkCache, TheCacheHoldsNoMoreThanItsCap) {
  struct Case {
    uint64_t cap;
    uint64_t after_one;  // what one destroyed pool of 4 KB to 512 KB chunks leaves
  };
  constexpr uint64_t k = 1024;
  const Case cases[] = {
      {0, 0},                    // no cache: every chunk goes back to the system
      {4 * k - 1, 0},            // not even the first chunk fits
      {4 * k, 4 * k},            // the first chunk
      {13 * k, 12 * k},          // the first two; the third would pass the cap
      {100 * k, 60 * k},         // 4 + 8 + 16 + 32
      {1020 * k - 1, 508 * k},   // all but the largest
      {8 * 1024 * k, 1020 * k},  // all eight
  };
  for (const Case& c : cases) {
    const std::string what = "cap " + std::to_string(c.cap);
    CacheFixture f(c.cap);
    EXPECT_EQ(f.pools.cache_cap(), c.cap);
    // 3000 blocks of 100 to 200 bytes: chunks of 4 KB doubling to 512 KB.
    host_pool* pool = f.create("POOL");
    ASSERT_EQ(fill_pool(pool, 100, 3000, 1).size(), 3000u) << what;
    pool->destroy(pool);
    EXPECT_EQ(f.pools.cached_bytes(), c.after_one) << what;
    // More pools going, with their children and by emptying, never pass it.
    for (int round = 0; round < 4; ++round) {
      host_pool* parent = f.create("PARENT");
      host_pool* child = f.create("CHILD", parent);
      host_pool* emptied = f.create("EMPTIED");
      for (host_pool* p : {parent, child, emptied})
        ASSERT_EQ(fill_pool(p, 50 + 400 * static_cast<uint64_t>(round), 2000, 2).size(), 2000u)
            << what;
      emptied->empty(emptied);
      EXPECT_LE(f.pools.cached_bytes(), c.cap) << what;
      parent->destroy(parent);
      EXPECT_LE(f.pools.cached_bytes(), c.cap) << what;
      emptied->destroy(emptied);
      EXPECT_LE(f.pools.cached_bytes(), c.cap) << what;
    }
    EXPECT_EQ(f.pools.cached_chunks() == 0, f.pools.cached_bytes() == 0) << what;
    EXPECT_EQ(f.pools.pools_alive(), 0u) << what;
    EXPECT_EQ(f.pools.live_blocks(), 0u) << what;
  }
}

// The fault plan fails the n-th allocation whether or not the chunk it would
// carve from waits in the cache; the chunk stays there for the next attempt.
TEST(HostPoolChunkCache, TheFaultPlanFailsTheNthAllocationWithAChunkCached) {
  CacheFixture f;
  host_pool* warm = f.create("WARM");
  const auto old = fixed_blocks(warm, 100, 300, 1);
  warm->destroy(warm);
  const uint64_t cached = f.pools.cached_bytes();
  ASSERT_GT(cached, 0u);
  // Where the warm pool moved to its second chunk.
  int grew = 1;
  while (old[grew].first == old[grew - 1].first + 128) ++grew;
  ++grew;  // counted from 1
  ASSERT_LT(grew, 100);

  // The first allocation of a new pool would take the 4 KB chunk, the
  // grew-th the 8 KB one; the 200th comes in the middle of a reused chunk.
  for (const int n : {1, 2, grew - 1, grew, grew + 1, 200}) {
    const std::string what = "fault " + std::to_string(n);
    host_pool* pool = f.create("POOL");
    f.faults.fail_nth(static_cast<uint64_t>(n));
    int failed_at = 0;
    std::vector<void*> blocks;
    for (int i = 1; i <= 300; ++i) {
      void* block = pool->alloc(pool, 100, host_pool_zero_flag);
      if (block == nullptr) {
        EXPECT_EQ(failed_at, 0) << what;
        failed_at = i;
        EXPECT_EQ(f.pools.live_blocks(), blocks.size()) << what;
        continue;
      }
      EXPECT_TRUE(all_bytes(block, 100, 0)) << what;
      std::memset(block, 3, 100);
      blocks.push_back(block);
    }
    EXPECT_EQ(failed_at, n) << what;
    EXPECT_EQ(f.pools.live_blocks(), 299u) << what;
    // The failed attempt took nothing: the new pool carved the warm pool's
    // blocks in order, as if it had not happened.
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], old[i].first) << what;
    pool->destroy(pool);
    EXPECT_EQ(f.pools.cached_bytes(), cached) << what;
  }
}

// Blocks in a reused chunk keep the checks: a block of the pool that had the
// chunk before, a freed one and one inside another are refused and logged,
// even where a stale header is still intact under the new pool's carving and
// the new pool sits where the old one did.
TEST(HostPoolChunkCache, BadAndDoubleFreesInAReusedChunkAreRefused) {
  enum class Misuse {
    stale_beyond_top,
    stale_under_a_block,
    double_free,
    realloc_freed,
    inside,
    emptied
  };
  const Misuse cases[] = {Misuse::stale_beyond_top, Misuse::stale_under_a_block,
                          Misuse::double_free,      Misuse::realloc_freed,
                          Misuse::inside,           Misuse::emptied};
  struct Shape {
    uint64_t size;
    int count;  // blocks that fill most of the first 4 KB chunk
    uint64_t stride;
  };
  for (const Shape shape : {Shape{48, 20, 64}, Shape{1000, 3, 1024}}) {
    for (const Misuse misuse : cases) {
      const std::string what =
          std::to_string(shape.size) + " case " + std::to_string(static_cast<int>(misuse));
      CacheFixture f;
      host_pool* old_pool = f.create("A");
      const auto old = fixed_blocks(old_pool, shape.size, shape.count, 0xAB);
      ASSERT_EQ(old.back().first, old[0].first + (shape.count - 1) * shape.stride) << what;
      old_pool->destroy(old_pool);
      host_pool* pool = f.create("A");
      // One block over where the old ones were, not written: their headers
      // are still there, naming the old pool.
      auto span = [&] {
        return static_cast<unsigned char*>(
            pool->alloc(pool, (shape.count - 1) * shape.stride - 16, 0));
      };
      std::vector<std::pair<unsigned char*, uint64_t>> now;
      if (misuse == Misuse::stale_under_a_block) {
        now.emplace_back(span(), 0);
      } else {
        now = fixed_blocks(pool, shape.size, shape.count - 1, 0xCD);
      }
      ASSERT_EQ(now[0].first, old[0].first) << what;  // the old pool's chunk
      uint64_t blocks = now.size();
      bool written = misuse != Misuse::stale_under_a_block;
      const char* line = "host pool A: free of a block it did not hand out";
      switch (misuse) {
        case Misuse::stale_beyond_top: pool->free(pool, old.back().first); break;
        case Misuse::stale_under_a_block: pool->free(pool, old[1].first); break;
        case Misuse::double_free:
          pool->free(pool, now[1].first);
          --blocks;
          pool->free(pool, now[1].first);
          break;
        case Misuse::realloc_freed:
          pool->free(pool, now[1].first);
          --blocks;
          EXPECT_EQ(pool->realloc(pool, now[1].first, shape.size * 2, 0), nullptr) << what;
          line = "host pool A: reallocation of a block it did not hand out";
          break;
        case Misuse::inside: pool->free(pool, now[1].first + 16); break;
        case Misuse::emptied:
          // Emptied, then carved again by one block over the old ones.
          pool->empty(pool);
          ASSERT_EQ(span(), now[0].first) << what;
          blocks = 1;
          written = false;
          pool->free(pool, now[1].first);
          break;
      }
      EXPECT_TRUE(f.log.contains(line)) << what;
      EXPECT_EQ(f.pools.live_blocks(), blocks) << what;
      // Nothing was linked for reuse: a fresh block of the size does not
      // overlap a live one.
      auto* fresh = static_cast<unsigned char*>(pool->alloc(pool, shape.size, host_pool_zero_flag));
      ASSERT_NE(fresh, nullptr) << what;
      EXPECT_TRUE(all_bytes(fresh, shape.size, 0)) << what;
      std::memset(fresh, 0x77, shape.size);
      for (std::size_t i = 0; written && i < now.size(); ++i) {
        if (i == 1 && (misuse == Misuse::double_free || misuse == Misuse::realloc_freed)) continue;
        EXPECT_TRUE(all_bytes(now[i].first, now[i].second, 0xCD)) << what << " block " << i;
      }
      EXPECT_EQ(f.pools.live_blocks(), blocks + 1) << what;
      pool->destroy(pool);
      EXPECT_EQ(f.pools.live_blocks(), 0u) << what;
    }
  }
}

// Threads making, filling, emptying and destroying their own pools, with
// children, all through one cache small enough to turn chunks away: every
// block is zeroed when asked and keeps what its thread wrote.
TEST(HostPoolChunkCache, ThreadsMakeAndDestroyPoolsThroughOneCache) {
  constexpr uint64_t cap = 256 * 1024;
  CacheFixture f(cap);
  host_pool* shared = f.create("SHARED");
  constexpr int thread_count = 4;
  std::vector<int> bad(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&f, &bad, shared, t] {
      const auto mark = static_cast<unsigned char>(t + 1);
      for (int round = 0; round < 30; ++round) {
        host_pool* pool = f.create("WORKER");
        host_pool* child = round % 3 == 0 ? f.create("CHILD", pool) : nullptr;
        if (pool == nullptr) {
          ++bad[t];
          continue;
        }
        std::vector<std::pair<unsigned char*, uint64_t>> mine;
        const int count = 200 + 150 * ((round + t) % 5);
        for (int i = 0; i < count; ++i) {
          host_pool* p = child != nullptr && i % 2 == 0 ? child : pool;
          const uint64_t size = 1 + (static_cast<uint64_t>(i) * 53 + static_cast<uint64_t>(t)) %
                                        (i % 50 == 0 ? 20000 : 700);
          auto* block = static_cast<unsigned char*>(p->alloc(p, size, host_pool_zero_flag));
          if (block == nullptr || !all_bytes(block, size, 0)) ++bad[t];
          if (block == nullptr) continue;
          std::memset(block, mark, size);
          if (i % 4 == 0 && p == pool) {
            p->free(p, block);
            continue;
          }
          mine.emplace_back(block, size);
        }
        // A block of the shared pool now and then, freed at once.
        void* common = shared->alloc(shared, 64, host_pool_zero_flag);
        if (common == nullptr || !all_bytes(common, 64, 0)) ++bad[t];
        if (common != nullptr) std::memset(common, mark, 64);
        for (const auto& [block, size] : mine)
          if (!all_bytes(block, size, mark)) ++bad[t];
        if (common != nullptr && !all_bytes(common, 64, mark)) ++bad[t];
        shared->free(shared, common);
        if (round % 4 == 1) {
          pool->empty(pool);
          for (uint64_t size : {uint64_t{10}, uint64_t{3000}}) {
            auto* block = static_cast<unsigned char*>(pool->alloc(pool, size, host_pool_zero_flag));
            if (block == nullptr || !all_bytes(block, size, 0)) ++bad[t];
          }
        }
        pool->destroy(pool);  // the child with it
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(thread_count, 0));
  EXPECT_EQ(f.pools.pools_alive(), 1u);
  EXPECT_EQ(f.pools.live_blocks(), 0u);
  EXPECT_LE(f.pools.cached_bytes(), cap);
  EXPECT_GT(f.pools.cached_bytes(), 0u);
  EXPECT_TRUE(f.log.lines().empty());
  shared->destroy(shared);
}

// A host keeps the chunks of a pool larger than the cap while pools that
// large keep coming: the next one carves the same memory and takes nothing
// from the system. Once `recent_releases` pools in a row held no more than
// the cap, the cache holds no more than the cap; it never holds more than
// the ceiling.
TEST(HostPoolChunkKeeping, TheCacheKeepsWhatRecentPoolsHeldThenGivesItBack) {
  constexpr uint64_t mb = 1024 * 1024;
  struct Case {
    uint64_t cap;
    uint64_t ceiling;
    int blocks;  // of 1000 to 2000 bytes: about 1.5 KB each
    bool all_kept;
  };
  const Case cases[] = {
      {PoolSet::default_cache_cap, PoolSet::default_cache_ceiling, 12000, true},  // about 18 MB
      {1 * mb, 4 * mb, 6000, false},  // about 9 MB: more than the ceiling
  };
  for (const Case& c : cases) {
    const std::string what = "ceiling " + std::to_string(c.ceiling);
    FaultPlan faults;
    HostLog log;
    PoolSet pools = c.ceiling == PoolSet::default_cache_ceiling
                        ? PoolSet(faults, log)
                        : PoolSet(faults, log, c.cap, c.ceiling);
    ASSERT_EQ(pools.cache_ceiling(), c.ceiling) << what;
    host_pool* first = pools.create("LARGE", nullptr);
    const auto old = fill_pool(first, 1000, c.blocks, 1);
    ASSERT_EQ(old.size(), static_cast<std::size_t>(c.blocks)) << what;
    first->destroy(first);
    const uint64_t kept = pools.cached_bytes();
    EXPECT_GT(kept, c.cap) << what;
    EXPECT_LE(kept, c.ceiling) << what;
    EXPECT_GE(pools.cache_keeps(), kept) << what;
    // The same workload again carves its chunks from the cache.
    for (int round = 0; round < 3; ++round) {
      host_pool* again = pools.create("LARGE", nullptr);
      const auto now = fill_pool(again, 1000, c.blocks, 2);
      ASSERT_EQ(now.size(), old.size()) << what;
      // Every chunk it needed was waiting: the cache gave all it had.
      if (c.all_kept) {
        EXPECT_EQ(pools.cached_bytes(), 0u) << what;
      }
      again->destroy(again);
      EXPECT_EQ(pools.cached_bytes(), kept) << what;
    }
    // Small pools come and go: the surplus stays until the last large pool
    // is out of the recent ones, then goes.
    for (std::size_t n = 1; n <= PoolSet::recent_releases; ++n) {
      host_pool* small = pools.create("SMALL", nullptr);
      ASSERT_EQ(fill_pool(small, 100, 50, 3).size(), 50u) << what;
      small->destroy(small);
      if (n < PoolSet::recent_releases) {
        EXPECT_GT(pools.cached_bytes(), c.cap) << what << " after " << n;
      }
    }
    EXPECT_LE(pools.cached_bytes(), c.cap) << what;
    EXPECT_GT(pools.cached_bytes(), 0u) << what;
    EXPECT_EQ(pools.cache_keeps(), c.cap) << what;
    EXPECT_EQ(pools.live_blocks(), 0u) << what;
  }
}

}  // namespace
