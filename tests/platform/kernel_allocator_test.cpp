// The kernel's allocator: live blocks counted, zero-filled memory when the
// flags ask for it, the n-th allocation failed on request, and frees of
// blocks it does not hold, second frees and frees with the wrong length
// reported and refused instead of corrupting memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/allocator.h"

namespace {

using qel::kernel::Allocator;

TEST(KernelAllocator, CountsBlocksAndZeroFillsOnRequest) {
  Allocator alloc;
  host_allocator* a = alloc.object();
  EXPECT_EQ(Allocator::from(a), &alloc);
  const struct {
    uint64_t flags;
    bool zeroed;
  } cases[] = {{host_alloc_plain, false},
               {host_alloc_work, true},
               {host_alloc_context, true},
               {host_alloc_zero_flag, true},
               {host_pool_zero_flag, true}};
  std::vector<void*> blocks;
  for (const auto& c : cases) {
    auto* p = static_cast<unsigned char*>(a->alloc(a, 64, c.flags));
    ASSERT_NE(p, nullptr);
    if (c.zeroed) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << c.flags;
    }
    std::memset(p, 0xAB, 64);
    blocks.push_back(p);
  }
  EXPECT_EQ(alloc.live_blocks(), 5u);
  EXPECT_EQ(alloc.live_bytes(), 5u * 64);
  EXPECT_EQ(alloc.size_of(blocks[0]), 64u);
  EXPECT_EQ(a->alloc(a, 0, host_alloc_plain), nullptr);
  for (void* p : blocks) a->free(a, p, 64, 0);
  EXPECT_EQ(alloc.live_blocks(), 0u);
  EXPECT_EQ(alloc.bad_frees(), 0u);
}

TEST(KernelAllocator, FailsTheChosenAllocation) {
  Allocator alloc;
  host_allocator* a = alloc.object();
  alloc.fail_nth(3);
  void* first = a->alloc(a, 8, 0);
  void* second = a->alloc(a, 8, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(a->alloc(a, 8, 0), nullptr);
  void* fourth = a->alloc(a, 8, 0);
  EXPECT_NE(fourth, nullptr);
  EXPECT_EQ(alloc.live_blocks(), 3u);
  for (void* p : {first, second, fourth}) a->free(a, p, 0, 0);
}

TEST(KernelAllocator, BadFreesAreReportedAndRefused) {
  Allocator alloc;
  std::vector<std::string> reports;
  alloc.set_report([&](const std::string& what) { reports.push_back(what); });
  host_allocator* a = alloc.object();
  void* block = a->alloc(a, 40, 0);
  int outside = 0;
  a->free(a, &outside, 4, 0);  // never allocated here
  a->free(a, block, 39, 0);    // wrong length: kept
  EXPECT_EQ(alloc.live_blocks(), 1u);
  a->free(a, block, 40, 0);
  a->free(a, block, 40, 0);   // second free
  a->free(a, nullptr, 0, 0);  // ignored
  EXPECT_EQ(alloc.bad_frees(), 3u);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[1].find("40 bytes freed as 39"), std::string::npos) << reports[1];
  EXPECT_EQ(alloc.live_blocks(), 0u);
}

// The connection's own blocks: zero-filled, freed by the owner only while
// still its own, handed over by disown(), all freed at once at the end; a
// block of its own that someone freed through the allocator meanwhile is not
// freed again.
TEST(KernelAllocator, OwnedBlocksAreFreedOnceAndOnlyWhileOwned) {
  Allocator alloc;
  std::vector<std::string> reports;
  alloc.set_report([&](const std::string& what) { reports.push_back(what); });
  host_allocator* a = alloc.object();
  auto* kept = static_cast<unsigned char*>(alloc.allocate_owned(24));
  void* released = alloc.allocate_owned(8);
  void* handed = alloc.allocate_owned(16);
  void* freed_by_module = alloc.allocate_owned(32);
  void* foreign = a->alloc(a, 12, 0);
  ASSERT_TRUE(kept && released && handed && freed_by_module && foreign);
  EXPECT_EQ(std::vector<unsigned char>(kept, kept + 24), std::vector<unsigned char>(24, 0));
  alloc.release_owned(released);
  alloc.release_owned(released);  // twice: left alone
  alloc.release_owned(foreign);   // not the owner's: left alone
  alloc.disown(handed);
  alloc.release_owned(handed);  // handed over: left alone
  a->free(a, freed_by_module, 32, 0);
  EXPECT_EQ(alloc.live_blocks(), 3u);  // kept, handed, foreign
  alloc.release_all_owned();
  EXPECT_EQ(alloc.live_blocks(), 2u);
  EXPECT_EQ(alloc.size_of(handed), 16u);
  EXPECT_EQ(alloc.size_of(foreign), 12u);
  EXPECT_EQ(alloc.size_of(kept), 0u);
  EXPECT_EQ(alloc.bad_frees(), 0u) << (reports.empty() ? "" : reports.front());
  a->free(a, handed, 16, 0);
  a->free(a, foreign, 12, 0);
  EXPECT_EQ(alloc.live_blocks(), 0u);
  EXPECT_EQ(alloc.live_bytes(), 0u);
}

}  // namespace
