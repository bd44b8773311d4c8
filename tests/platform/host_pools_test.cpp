// Named host pools as the modules reach them through the system-services
// object: block operations, emptying, destruction with children, live counts
// and fault injection.
#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
