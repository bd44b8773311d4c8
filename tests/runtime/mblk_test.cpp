// Tests of the block allocator: block-size rounding and clamping, where chunks
// fall across block boundaries, block-table growth past 100 blocks without
// moving chunks, reuse of the same addresses after a reset, own pools, and
// fault sweeps over creation and growth.
#include "src/runtime/mblk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/host/host.h"
#include "src/runtime/module_entry.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::Host;
using qel::test::sweep_faults;

// Joins the host fixture, which supplies host, pool and pools_before, with two look-ups that let
// the tests check the allocator's own fields.
class MblkTest : public qel::test::HostFixture {
 protected:
  // Counts live pools by name, which shows an allocator's own pool appearing at creation and going
  // at the free.
  size_t pools_named(const char* name) { return host.pools().pools().count(name); }

  // The block holding the chunk, or -1.
  static int block_of(const mblk* m, const void* chunk) {
    const auto* p = static_cast<const char*>(chunk);
    // The walk ends at the first null entry, so it relies on the table being filled from index 0
    // without gaps. A block covers the half-open range from b to b + block_size, so a chunk
    // starting exactly at the end belongs elsewhere.
    for (int i = 0; i < m->table_capacity && m->blocks[i] != nullptr; ++i) {
      const auto* b = static_cast<const char*>(m->blocks[i]);
      if (p >= b && p < b + m->block_size) return i;
    }
    return -1;
  }

};

TEST_F(MblkTest, BlockSizeIsRoundedAndClamped) {
  struct Case {
    uint32_t requested, size;
  };
  // Sizes go up to a multiple of 8 and are held between 1,000 and 100,000: 1001 becomes 1008,
  // 100001 becomes 100000. The largest value guards the order of these steps, because adding 7 to
  // it in 32 bits would wrap to 6 and end at the minimum.
  const Case cases[] = {
      {0, 1000},        {8, 1000},        {992, 1000},      {993, 1000},
      {999, 1000},      {1000, 1000},     {1001, 1008},     {1007, 1008},
      {1008, 1008},     {1009, 1016},     {24000, 24000},   {99993, 100000},
      {100000, 100000}, {100001, 100000}, {250000, 100000}, {0xFFFFFFFFu, 100000}};
  for (const Case& c : cases) {
    // A fresh parameter block for each case, since mblk_new writes the adjusted size back into it.
    mblk_params params{pool, c.requested, 0};
    mblk* m = mblk_new(&params);
    ASSERT_NE(m, nullptr) << c.requested;
    EXPECT_EQ(m->block_size, c.size) << c.requested;
    EXPECT_EQ(params.block_size, c.size) << "written back for " << c.requested;
    EXPECT_EQ(m->left, c.size);
    EXPECT_EQ(m->table_capacity, 100);
    EXPECT_EQ(m->current, 0);
    EXPECT_EQ(m->own_pool, 0);
    mblk_free(m);
  }
  EXPECT_EQ(mblk_new(nullptr), nullptr);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(MblkTest, ChunksFillABlockBeforeTheNextOne) {
  // 41 chunks of 24 fit in a 1,000-byte block; 100 chunks take three blocks.
  mblk_params params{pool, 0, 0};
  mblk* m = mblk_new(&params);
  std::vector<char*> chunks;
  // 41 chunks take 984 bytes and the 16 left over cannot hold another 24, so chunk 41 opens block
  // 1 and chunk 82 opens block 2. The integer division i / 41 gives the expected block.
  for (int i = 0; i < 100; ++i) {
    auto* p = static_cast<char*>(mblk_alloc(m, 24));
    ASSERT_NE(p, nullptr);
    chunks.push_back(p);
    EXPECT_EQ(block_of(m, p), i / 41) << "chunk " << i;
    EXPECT_EQ(m->current, i / 41) << "chunk " << i;
  }
  // Chunks 41 and 82 are skipped because they start a new block and need not follow their
  // predecessor in memory.
  for (int i = 1; i < 100; ++i)
    if (i % 41 != 0) {
      EXPECT_EQ(chunks[i], chunks[i - 1] + 24) << "chunk " << i;
    }
  EXPECT_EQ(chunks[41], m->blocks[1]);
  EXPECT_EQ(chunks[82], m->blocks[2]);
  // Blocks are made on demand, so nothing exists yet beyond the third.
  EXPECT_EQ(m->blocks[3], nullptr);
  mblk_free(m);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(MblkTest, SizesAreRoundedToEightAndLimitedToTheBlock) {
  struct Case {
    uint32_t n;
    bool given;
    uint32_t advance;  // bytes the chunk takes
  };
  // A zero-byte request succeeds and takes no space, 999 rounds up to the whole block, and 1001 is
  // refused even though the block is empty. The largest value must be refused as well, although
  // rounding it up in 32 bits would wrap to 0.
  const Case cases[] = {{0, true, 0},           {1, true, 8},       {7, true, 8},
                        {8, true, 8},           {9, true, 16},      {24, true, 24},
                        {999, true, 1000},      {1000, true, 1000}, {1001, false, 0},
                        {0xFFFFFFFFu, false, 0}};
  for (const Case& c : cases) {
    mblk_params params{pool, 1000, 0};
    mblk* m = mblk_new(&params);
    void* p = mblk_alloc(m, c.n);
    EXPECT_EQ(p != nullptr, c.given) << c.n;
    if (c.given) {
      EXPECT_EQ(p, m->blocks[0]);
      EXPECT_EQ(m->left, 1000 - c.advance) << c.n;
    } else {
      // A refused request takes nothing from the current block.
      EXPECT_EQ(m->left, 1000u) << c.n;
    }
    mblk_free(m);
  }
  EXPECT_EQ(mblk_alloc(nullptr, 8), nullptr);
}

TEST_F(MblkTest, ChunkThatDoesNotFitStartsTheNextBlock) {
  mblk_params params{pool, 1000, 0};
  mblk* m = mblk_new(&params);
  void* a = mblk_alloc(m, 992);
  EXPECT_EQ(m->left, 8u);
  void* b = mblk_alloc(m, 8);  // exactly fits
  EXPECT_EQ(static_cast<char*>(b), static_cast<char*>(a) + 992);
  EXPECT_EQ(m->current, 0);
  // One byte costs 8, so the new block has 992 left. That is too little for the 1,000 asked for
  // next, which therefore goes to block 2.
  void* c = mblk_alloc(m, 1);  // nothing left
  EXPECT_EQ(c, m->blocks[1]);
  void* d = mblk_alloc(m, 1000);  // the whole of the next block
  EXPECT_EQ(d, m->blocks[2]);
  EXPECT_EQ(m->left, 0u);
  mblk_free(m);
}

TEST_F(MblkTest, TableGrowsPastOneHundredBlocksWithoutMovingChunks) {
  // The counts sit on both sides of the table sizes 100 and 200, and 450 forces three doublings,
  // from 100 to 800.
  for (int blocks : {99, 100, 101, 199, 200, 201, 450}) {
    mblk_params params{pool, 1000, 0};
    mblk* m = mblk_new(&params);
    std::vector<unsigned char*> chunks;
    for (int i = 0; i < blocks; ++i) {
      // Each chunk fills a whole block, so chunk i must be the start of block i.
      auto* p = static_cast<unsigned char*>(mblk_alloc(m, 1000));
      ASSERT_NE(p, nullptr) << i;
      // A different byte per block, read back at both ends below, shows whether table growth
      // disturbed the contents or two chunks overlap.
      std::memset(p, i & 0xFF, 1000);
      chunks.push_back(p);
    }
    // The table doubles when it is full and one more block is needed: 100 blocks keep 100 entries,
    // 101 need 200, 201 need 400.
    int expected_table = 100;
    while (expected_table < blocks) expected_table *= 2;
    EXPECT_EQ(m->table_capacity, expected_table) << blocks;
    EXPECT_EQ(m->current, blocks - 1);
    EXPECT_EQ(std::set<unsigned char*>(chunks.begin(), chunks.end()).size(), chunks.size());
    for (int i = 0; i < blocks; ++i) {
      EXPECT_EQ(m->blocks[i], chunks[i]);
      EXPECT_EQ(chunks[i][0], i & 0xFF);
      EXPECT_EQ(chunks[i][999], i & 0xFF);
    }
    // Unused entries, including those added by growth, must be null, since a walk over the table
    // stops at the first null.
    for (int i = blocks; i < m->table_capacity; ++i) ASSERT_EQ(m->blocks[i], nullptr);
    mblk_free(m);
    EXPECT_EQ(host.pools().live_blocks(), 0u) << blocks;
  }
}

TEST_F(MblkTest, ResetHandsOutTheSameAddressesAgain) {
  for (int zero_fill : {0, 1}) {
    mblk_params params{pool, 1000, zero_fill};
    mblk* m = mblk_new(&params);
    std::vector<void*> first;
    // One round takes five blocks, because 1000, 5, 360 and the second 1000 each miss the space
    // left and the next round's 24 follows a full block. Thirty rounds make 150 blocks, so the
    // reset also covers a table that has grown.
    const uint32_t sizes[] = {24, 8, 100, 1000, 5, 640, 24, 24, 360, 1000};
    for (int round = 0; round < 30; ++round)
      for (uint32_t n : sizes) {
        void* p = mblk_alloc(m, n);
        // Dirties every chunk, so that the second pass can tell a chunk cleared again from one
        // that was simply still zero.
        std::memset(p, 0xAB, n);
        first.push_back(p);
      }
    const uint64_t live = host.pools().live_blocks();
    EXPECT_EQ(mblk_reset(m), m);
    EXPECT_EQ(m->current, 0);
    EXPECT_EQ(m->left, 1000u);
    size_t k = 0;
    for (int round = 0; round < 30; ++round)
      for (uint32_t n : sizes) {
        auto* p = static_cast<unsigned char*>(mblk_alloc(m, n));
        // The same sequence of sizes must give the same sequence of addresses, which holds because
        // reset goes back to block 0 and keeps the block order.
        ASSERT_EQ(p, first[k++]);
        if (zero_fill != 0) {
          for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << "zero-fill, byte " << i;
        }
      }
    EXPECT_EQ(host.pools().live_blocks(), live) << "reset reuses the blocks";
    mblk_free(m);
  }
  EXPECT_EQ(mblk_reset(nullptr), nullptr);
}

TEST_F(MblkTest, ZeroFillHandsOutClearedChunks) {
  mblk_params params{pool, 1000, 1};
  mblk* m = mblk_new(&params);
  // Twenty chunks of 48 fit in a block, so 300 chunks cover fifteen blocks. Filling each with 0xFF
  // after the check would expose a later chunk that overlaps it.
  for (int i = 0; i < 300; ++i) {
    auto* p = static_cast<unsigned char*>(mblk_alloc(m, 48));
    for (int j = 0; j < 48; ++j) ASSERT_EQ(p[j], 0);
    std::memset(p, 0xFF, 48);
  }
  mblk_free(m);
}

TEST_F(MblkTest, OwnPoolIsMadeAndDestroyed) {
  // A null pool asks the allocator to make one of its own, which mblk_free must then destroy
  // together with the blocks.
  mblk_params params{nullptr, 2000, 0};
  mblk* m = mblk_new(&params);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->own_pool, 1);
  EXPECT_EQ(pools_named("CMPMBLOCK"), 1u);
  EXPECT_EQ(params.pool, nullptr) << "the made pool belongs to the allocator";
  for (int i = 0; i < 500; ++i) ASSERT_NE(mblk_alloc(m, 100), nullptr);
  mblk_free(m);
  EXPECT_EQ(pools_named("CMPMBLOCK"), 0u);
  EXPECT_EQ(host.pools().pools_alive(), pools_before + 1);  // the fixture's pool
  EXPECT_EQ(host.pools().live_blocks(), 0u);

  // Without system services there is no pool to be had.
  mcn_store_module_state(nullptr, nullptr);
  EXPECT_EQ(mblk_new(&params), nullptr);
}

// Each allocation of creation and growth fails in turn: creation gives null and
// leaves nothing behind; a failing alloc gives null and the allocator stays
// usable with every earlier chunk in place.
TEST_F(MblkTest, FaultSweepLeavesNothingBehindAndStaysUsable) {
  for (bool own : {false, true}) {
    const bool completed = sweep_faults(host.faults(), 400, [&](uint64_t n, bool& failed) {
      const uint64_t pools = host.pools().pools_alive();
      mblk_params params{own ? nullptr : pool, 1000, 1};
      mblk* m = mblk_new(&params);
      if (m == nullptr) {
        failed = true;
        EXPECT_EQ(host.pools().pools_alive(), pools) << "fault " << n;
        EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
      } else {
        std::vector<unsigned char*> chunks;
        // Two chunks of 496 fit in a block, so 500 chunks need 250 blocks and make the table grow
        // twice, at 100 and at 200. Growth is thereby among the allocations that can fail.
        for (int i = 0; i < 250 * 2 && !failed; ++i) {
          // The position is saved before the call to show that a failing alloc does not move it.
          const int32_t current = m->current;
          const uint32_t left = m->left;
          auto* p = static_cast<unsigned char*>(mblk_alloc(m, 496));
          if (p == nullptr) {
            failed = true;
            EXPECT_EQ(m->current, current) << "fault " << n;
            EXPECT_EQ(m->left, left) << "fault " << n;
          } else {
            std::memset(p, static_cast<int>(chunks.size() & 0xFF), 496);
            chunks.push_back(p);
          }
        }
        if (failed) {
          // The fault is lifted so that the retry can succeed. Its chunk must be a new address and
          // not one already handed out.
          host.faults().clear();
          auto* p = static_cast<unsigned char*>(mblk_alloc(m, 496));
          ASSERT_NE(p, nullptr) << "fault " << n;
          EXPECT_EQ(std::find(chunks.begin(), chunks.end(), p), chunks.end());
        }
        // The last byte of each earlier chunk still holds its index, so neither the failure nor
        // the retry wrote over it.
        for (size_t i = 0; i < chunks.size(); ++i)
          ASSERT_EQ(chunks[i][495], i & 0xFF) << "chunk " << i << ", fault " << n;
        mblk_free(m);
      }
      // Also reached when creation failed, so the counts below are checked on both paths with no
      // fault pending.
      host.faults().clear();
      EXPECT_EQ(host.pools().pools_alive(), pools) << "fault " << n;
      EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
    });
    EXPECT_TRUE(completed) << (own ? "own pool" : "given pool");
  }
}

}  // namespace
