// The kernel's object directory as code walks it: every chain of the table
// sits in a list record of its own on the 0x58 grid (RISK31 alone off it), and
// a chain written through the table touches no other chain. The records'
// single offsets are pinned by the headers themselves.
#include "abi/kernel_records.h"
#include "abi/appendage_b_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr uint32_t risk31_head = 0x850;

bool on_grid(uint32_t head) {
  return head >= rsk_list_head_offset && (head - rsk_list_head_offset) % rsk_list_rec_size == 0;
}

TEST(KernelDirectory, EveryChainHasAListRecordOfItsOwnAndRisk31AloneIsOffTheGrid) {
  std::set<uint32_t> records;
  int off_grid = 0;
  for (const rsk_directory_chain_row& row : rsk_directory_chains) {
    SCOPED_TRACE(row.name);
    EXPECT_LE(row.head + sizeof(rsk_chain), sizeof(rsk_directory));
    if (row.head == risk31_head) {
      ++off_grid;
      EXPECT_STREQ(row.name, "risk31");
      // Its 16 bytes must fall in the place of the one grid record that does
      // not exist, not in a neighbour's head.
      const uint32_t hole = 24 * rsk_list_rec_size;
      EXPECT_GE(row.head, hole);
      EXPECT_LE(row.head + sizeof(rsk_chain), hole + rsk_list_rec_size);
      continue;
    }
    EXPECT_TRUE(on_grid(row.head)) << std::hex << row.head;
    const uint32_t k = (row.head - rsk_list_head_offset) / rsk_list_rec_size;
    EXPECT_NE(k, 24u) << "grid record 24 holds the RISK31 head";
    EXPECT_TRUE(records.insert(k).second) << "grid record " << k << " used twice";
  }
  EXPECT_EQ(off_grid, 1);
}

TEST(KernelDirectory, AChainWrittenThroughTheTableLeavesEveryOtherChainAlone) {
  auto dir = std::make_unique<rsk_directory>();
  std::memset(dir.get(), 0, sizeof(rsk_directory));
  constexpr size_t n = sizeof rsk_directory_chains / sizeof rsk_directory_chains[0];
  rsk_node nodes[n] = {};

  for (size_t i = 0; i < n; ++i) {
    rsk_chain* chain = rsk_directory_chain(dir.get(), rsk_directory_chains[i].head);
    chain->first = &nodes[i];
    chain->count = static_cast<int32_t>(i + 1);
    for (size_t j = 0; j < n; ++j) {
      const rsk_chain* other = rsk_directory_chain(dir.get(), rsk_directory_chains[j].head);
      const bool written = j <= i;
      EXPECT_EQ(other->first, written ? &nodes[j] : nullptr)
          << rsk_directory_chains[i].name << " reached " << rsk_directory_chains[j].name;
      EXPECT_EQ(other->count, written ? static_cast<int32_t>(j + 1) : 0)
          << rsk_directory_chains[i].name << " reached " << rsk_directory_chains[j].name;
    }
  }
  // The named heads the callers use are the table's.
  EXPECT_EQ(dir->variables.chain.first, &nodes[0]);
  EXPECT_EQ(dir->risk31.chain.count, 22);
  EXPECT_EQ(dir->actions.chain.first, &nodes[n - 1]);
}

}  // namespace
