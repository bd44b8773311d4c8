// Pool manager: reuse through the free, in-use and retire lists, the one-step
// delay that keeps a released reply readable, kinds, freeing with resources in
// use, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include "src/runtime/poolmgr.h"
#include "tests/support/host_fixture.h"

namespace {

// Drives the manager through acquire and release and reads its lists directly, to pin down how
// long a resource can still be read and when it is emptied. A released resource goes to the retire
// list with its content kept, and a later acquisition of the same kind empties or rewinds it and
// hands it out again. poolmgr_free ends the manager only once nothing is in use, so the tests
// release what they hold before that call. The leak checks compare the host's pool and block
// counts with those taken before the manager was made.
class PoolManager : public qel::test::HostFixture {};

TEST_F(PoolManager, ReleasedBufferComesBackEmptiedAndStaysReadableUntilThen) {
  poolmgr* m = poolmgr_new();
  ASSERT_NE(m, nullptr);
  auto* buf = static_cast<sbuf*>(poolmgr_acquire(m, plist_type_sbuf));
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(sbuf_append(buf, "reply", 5), 0);
  poolmgr_release(m, buf);
  // Retired: untouched until the next acquisition.
  EXPECT_EQ(sbuf_len(buf), 5u);
  EXPECT_EQ(std::memcmp(sbuf_data(buf), "reply", 5), 0);
  // The manager has one buffer, so the same address must come back. The old length and bytes have
  // to be checked before this call, because it empties the buffer.
  EXPECT_EQ(poolmgr_acquire(m, plist_type_sbuf), buf);
  EXPECT_EQ(sbuf_len(buf), 0u);
  EXPECT_EQ(m->buf_params->capacity, 256);
  poolmgr_release(m, buf);
  EXPECT_EQ(poolmgr_free(m), nullptr);
}

TEST_F(PoolManager, ReleasedPoolIsIntactUntilTheNextAcquisitionEmptiesIt) {
  poolmgr* m = poolmgr_new();
  auto* p = static_cast<host_pool*>(poolmgr_acquire(m, plist_type_pool));
  ASSERT_NE(p, nullptr);
  auto* block = static_cast<char*>(p->alloc(p, 16, 0));
  // Five bytes take the terminator along, so the block can be compared as a string after the
  // release.
  std::memcpy(block, "kept", 5);
  // Counted with the block already allocated: the drop by one after reuse is that block going,
  // while the pool itself stays.
  const uint64_t blocks_before = host.pools().live_blocks();
  poolmgr_release(m, p);
  EXPECT_STREQ(block, "kept");
  EXPECT_EQ(host.pools().live_blocks(), blocks_before);
  EXPECT_EQ(poolmgr_acquire(m, plist_type_pool), p);
  EXPECT_EQ(host.pools().live_blocks(), blocks_before - 1);  // emptied
  poolmgr_release(m, p);
  poolmgr_free(m);
}

TEST_F(PoolManager, BlockAllocatorRewindsOnReuse) {
  poolmgr* m = poolmgr_new();
  auto* blk = static_cast<mblk*>(poolmgr_acquire(m, plist_type_mblk));
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk->block_size, 1000u);
  EXPECT_EQ(blk->pool, m->pool);
  void* first = mblk_alloc(blk, 24);
  // Moves the allocator past the first piece, so getting that address again after reuse proves a
  // rewind.
  mblk_alloc(blk, 24);
  poolmgr_release(m, blk);
  EXPECT_EQ(poolmgr_acquire(m, plist_type_mblk), blk);
  EXPECT_EQ(mblk_alloc(blk, 24), first);
  poolmgr_release(m, blk);
  poolmgr_free(m);
}

TEST_F(PoolManager, KindsCountsAndMembership) {
  poolmgr* m = poolmgr_new();
  // 4 and 8 lie just outside 5 to 7, the kind numbers acquired in the tests below.
  for (int kind : {0, 4, 8, -1}) EXPECT_EQ(poolmgr_acquire(m, kind), nullptr) << kind;
  EXPECT_EQ(parr_count(m->in_use), 0);

  void* a = poolmgr_acquire(m, plist_type_sbuf);
  void* b = poolmgr_acquire(m, plist_type_sbuf);
  void* p = poolmgr_acquire(m, plist_type_pool);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  poolmgr_release(m, a);
  // Released buffers count too: a is retired and b is in use, which makes 2.
  EXPECT_EQ(poolmgr_count_kind(m, plist_type_sbuf), 2);
  EXPECT_EQ(poolmgr_count_kind(m, plist_type_pool), 1);
  EXPECT_EQ(poolmgr_in_use(m, a), 0);
  EXPECT_EQ(poolmgr_in_use(m, b), 1);
  ASSERT_NE(poolmgr_find_free(m, plist_type_sbuf), nullptr);
  // a is found although nothing was acquired since its release.
  EXPECT_EQ(poolmgr_find_free(m, plist_type_sbuf)->value.ptr, a);
  EXPECT_EQ(poolmgr_find_free(m, plist_type_pool), nullptr);

  // Releasing something that is not in use changes nothing.
  int stranger = 0;
  poolmgr_release(m, &stranger);
  poolmgr_release(m, a);
  EXPECT_EQ(parr_count(m->retired), 0);

  // Resources still in use keep the manager alive.
  parr* left = poolmgr_free(m);
  // The answer lists what is still in use, here b and p. The manager stays usable and has to be
  // freed again once both are released.
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(parr_count(left), 2);
  EXPECT_EQ(poolmgr_count_kind(m, plist_type_sbuf), 1);  // the free one was destroyed
  poolmgr_release(m, b);
  poolmgr_release(m, p);
  EXPECT_EQ(poolmgr_free(m), nullptr);
}

TEST_F(PoolManager, FreeingOneBufferLeavesTheOthersIntact) {
  poolmgr* m = poolmgr_new();
  auto* a = static_cast<sbuf*>(poolmgr_acquire(m, plist_type_sbuf));
  auto* b = static_cast<sbuf*>(poolmgr_acquire(m, plist_type_sbuf));
  ASSERT_EQ(sbuf_append(b, "second", 6), 0);
  poolmgr_release(m, a);
  // b holds its text before this call, so damage done to it by destroying a would show below.
  poolmgr_destroy_free(m);  // destroys a
  EXPECT_EQ(poolmgr_count_kind(m, plist_type_sbuf), 1);
  ASSERT_EQ(sbuf_append(b, " still here", 11), 0);
  EXPECT_EQ(std::string(sbuf_data(b), sbuf_len(b)), "second still here");
  poolmgr_release(m, b);
  poolmgr_free(m);
}

TEST_F(PoolManager, FreeReleasesEverythingItMade) {
  // Taken before poolmgr_new, so what the manager allocates for itself has to go as well.
  const uint64_t pools_before = host.pools().pools_alive();
  const uint64_t blocks_before = host.pools().live_blocks();
  poolmgr* m = poolmgr_new();
  // Each resource is released before the next acquisition, so the second 5 and the second 7 can be
  // met by reuse.
  for (int kind : {5, 6, 7, 5, 7}) poolmgr_release(m, poolmgr_acquire(m, kind));
  void* held[3];
  for (int i = 0; i < 3; ++i) held[i] = poolmgr_acquire(m, 5 + i);
  for (void* r : held) poolmgr_release(m, r);
  EXPECT_EQ(poolmgr_free(m), nullptr);
  EXPECT_EQ(host.pools().pools_alive(), pools_before);
  EXPECT_EQ(host.pools().live_blocks(), blocks_before);
}

TEST_F(PoolManager, ManagerInTheCallersPool) {
  uint64_t pool_params[3] = {};
  sbuf_params buf_params{};
  mblk_params blk_params{pool, 2000, 0};
  poolmgr* m = poolmgr_new_in(pool, pool_params, &buf_params, &blk_params);
  ASSERT_NE(m, nullptr);
  auto* blk = static_cast<mblk*>(poolmgr_acquire(m, plist_type_mblk));
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk->block_size, 2000u);
  poolmgr_release(m, blk);
  EXPECT_EQ(poolmgr_free(m), nullptr);
  EXPECT_EQ(poolmgr_new_in(nullptr, pool_params, &buf_params, &blk_params), nullptr);
}

// Every allocation of the scenario fails in turn: the call that met it answers
// null, nothing is listed twice or lost, and freeing the manager leaves no pool
// and no block behind.
TEST_F(PoolManager, FailingAllocationsLeaveNothingBehind) {
  const uint64_t pools_before = host.pools().pools_alive();
  const uint64_t blocks_before = host.pools().live_blocks();
  for (uint64_t n = 1;; ++n) {
    // Armed before poolmgr_new, so the manager's own allocations are swept too.
    host.faults().fail_nth(n);
    poolmgr* m = poolmgr_new();
    bool failed = m == nullptr;
    if (m != nullptr) {
      void* held[9] = {};
      for (int i = 0; i < 9; ++i) {
        // The kinds cycle, so up to three of each are held at once: i = 4 gives 5 + 1 = 6.
        held[i] = poolmgr_acquire(m, 5 + i % 3);
        if (held[i] == nullptr) failed = true;
      }
      // Slots whose acquisition failed are null, so release is called with null here as well.
      for (void* r : held) poolmgr_release(m, r);
      for (int i = 0; i < 3; ++i) {
        void* again = poolmgr_acquire(m, 5 + i);
        if (again == nullptr) failed = true;
        poolmgr_release(m, again);
      }
      // A fault that has not struck yet must not hit the checks and the freeing below.
      host.faults().clear();
      const int32_t total = parr_count(m->free_list) + parr_count(m->in_use) + parr_count(m->retired);
      EXPECT_EQ(total, poolmgr_count_kind(m, 5) + poolmgr_count_kind(m, 6) + poolmgr_count_kind(m, 7));
      EXPECT_EQ(poolmgr_free(m), nullptr) << n;
    }
    host.faults().clear();
    // The baselines are taken once, so a leak would spoil every later round; the assertion stops
    // at the first.
    ASSERT_EQ(host.pools().pools_alive(), pools_before) << "after failing allocation " << n;
    ASSERT_EQ(host.pools().live_blocks(), blocks_before) << "after failing allocation " << n;
    // Once n is past the last allocation no call answers null, and that round ends the sweep.
    if (!failed) break;
  }
}

}  // namespace
