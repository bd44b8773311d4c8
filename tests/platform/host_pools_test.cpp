// Named host pools as the modules reach them through the system-services
// object: block operations, emptying, destruction with children, live counts
// and fault injection; blocks carved from chunks across the size classes and
// the large limit, recycled, reallocated in place and by moving, and checked
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

#include "platform/host/host.h"

namespace {

using qel::platform::Host;

host_pool* create_pool(Host& host, const char* name, host_pool* parent = nullptr) {
  using create_fn = host_pool* (*)(host_sys_obj*, const void*, host_pool*, const char*);
  host_sys_obj* sys = host.object()->host_sys;
  const uint64_t params[3] = {0x80000000u, 0, 0};
  return reinterpret_cast<create_fn>(sys->words[host_sys_pool_create])(sys, params, parent, name);
}

TEST(HostPools, BlockOperations) {
  Host host;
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
  Host host;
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
  Host host;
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
  Host host;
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
  Host host;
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
    Host host;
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
      Host host;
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

TEST(HostPools, EmptyingFreesEveryBlockAndTheChunkIsReused) {
  Host host;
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
      Host host;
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
          if (size != 48) continue;  // only the first chunk is kept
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
    Host host;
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
  Host host;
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

// Under AddressSanitizer what no caller may touch is poisoned: the header and
// room after a block, a freed block, the unused end of a chunk.
TEST(HostPools, TheSanitizerSeesWhatIsNotTheCallers) {
#ifndef POOLS_TEST_ASAN
  GTEST_SKIP() << "an AddressSanitizer build checks this";
#else
  Host host;
  host_pool* pool = create_pool(host, "CMPSBUFF");
  for (const uint64_t size : {uint64_t{1}, uint64_t{20}, uint64_t{1000}, uint64_t{100000}}) {
    auto* block = static_cast<char*>(pool->alloc(pool, size, 0));
    void* next = pool->alloc(pool, 8, 0);
    EXPECT_EQ(__asan_region_is_poisoned(block, size), nullptr) << size;
    if (size <= 65536) EXPECT_TRUE(__asan_address_is_poisoned(block - 1)) << size;  // the header
    EXPECT_TRUE(__asan_address_is_poisoned(block + size)) << size;
    block = static_cast<char*>(pool->realloc(pool, block, size + 5, 0));
    EXPECT_EQ(__asan_region_is_poisoned(block, size + 5), nullptr) << size;
    EXPECT_TRUE(__asan_address_is_poisoned(block + size + 5)) << size;
    pool->free(pool, block);
    if (size <= 65536) EXPECT_TRUE(__asan_address_is_poisoned(block)) << size;
    pool->free(pool, next);
  }
  pool->destroy(pool);
#endif
}

}  // namespace
