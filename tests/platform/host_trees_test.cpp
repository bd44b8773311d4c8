// Tests of the host's balanced-tree service (vector 10), called as a module
// calls it, through the stubs: group records laid out as the BY navigator lays
// them out, inserted in data order, found by key, and walked in key order by
// ZTREORD.
#include "platform/host/trees/tree_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

// A group record: the tree fields, the owner's own fields, then the key.
struct group {
  ztre_node node;
  group* next;
  group* previous;
  unsigned char position[24];
  int32_t id;
  int32_t first_row;
  int32_t rows;
  char key[13];  // two BY values side by side, widths 10 and 3
};
constexpr int32_t key_offset = offsetof(group, key);
constexpr int32_t key_size = sizeof(group::key);

class HostTreesTest : public qel::test::HostFixture {
 protected:
  group* make(const std::string& by1, const std::string& by2) {
    group& g = groups_.emplace_back();
    std::memset(&g, 0, sizeof g);
    g.id = static_cast<int32_t>(groups_.size());
    std::memset(g.key, ' ', sizeof g.key);
    std::memcpy(g.key, by1.data(), std::min<size_t>(by1.size(), 10));
    std::memcpy(g.key + 10, by2.data(), std::min<size_t>(by2.size(), 3));
    return &g;
  }
  static std::string key(const ztre_node* n) {
    return std::string(reinterpret_cast<const group*>(n)->key, key_size);
  }
  std::deque<group> groups_;
};

TEST_F(HostTreesTest, GroupsInsertedByTheHostWalkInKeyOrder) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const char* a : {"PORTFOLIO", "+", "ALPHA", "alpha", "Z", "", "BETA"})
    for (const char* b : {"EUR", "USD", "+", "", "CHF"}) keys.emplace_back(a, b);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));

  const uint64_t live = host.allocator().live_blocks();
  ztre_node* root = nullptr;
  std::map<std::string, ztre_node*> expected;
  host.object()->host_vector_used[10] = 0;
  for (const auto& [a, b] : keys) {
    group* g = make(a, b);
    ASSERT_EQ(host_tree_insert(&root, &g->node, key_size, key_offset), &g->node);
    expected[key(&g->node)] = &g->node;
  }
  EXPECT_EQ(host.object()->host_vector_used[10], 1) << "the calls went through vector 10";

  std::vector<std::string> walked;
  std::vector<ztre_node*> nodes;
  {
    qel::ztre_walk_guard walk(root);
    while (ztre_node* n = walk.next()) {
      walked.push_back(key(n));
      nodes.push_back(n);
    }
  }
  std::vector<std::string> sorted;
  std::vector<ztre_node*> sorted_nodes;
  for (const auto& [k, n] : expected) {
    sorted.push_back(k);
    sorted_nodes.push_back(n);
  }
  EXPECT_EQ(walked, sorted);
  EXPECT_EQ(nodes, sorted_nodes);
  EXPECT_NE(root->balance, ztre_walking);
  EXPECT_EQ(host.allocator().live_blocks(), live);

  // Every key is found through the host; a key the data never had is not.
  for (const auto& [k, n] : expected) {
    group* probe = make("", "");
    std::memcpy(probe->key, k.data(), key_size);
    EXPECT_EQ(host_tree_find(&root, &probe->node, key_size, key_offset), n) << k;
  }
  group* absent = make("ALPHA", "GBP");
  EXPECT_EQ(host_tree_find(&root, &absent->node, key_size, key_offset), nullptr);
}

// A key that comes back after another group: the host answers the record
// already in the tree, which the navigator reports as data not in groups.
TEST_F(HostTreesTest, RepeatedKeyAnswersTheRecordInTheTree) {
  ztre_node* root = nullptr;
  group* first = make("A", "1");
  ASSERT_EQ(host_tree_insert(&root, &first->node, key_size, key_offset), &first->node);
  ASSERT_NE(host_tree_insert(&root, &make("B", "1")->node, key_size, key_offset), nullptr);
  group* again = make("A", "1");
  EXPECT_EQ(host_tree_insert(&root, &again->node, key_size, key_offset), &first->node);
  // Only the key bytes count: a record differing outside its key is the same key.
  group* other = make("A", "1");
  other->id = 99;
  other->first_row = 7;
  std::memset(other->position, 0xFF, sizeof other->position);
  EXPECT_EQ(host_tree_insert(&root, &other->node, key_size, key_offset), &first->node);
}

TEST_F(HostTreesTest, NullRootOrNodeIsRefused) {
  ztre_node* root = nullptr;
  EXPECT_EQ(host_tree_insert(nullptr, &make("A", "")->node, key_size, key_offset), nullptr);
  EXPECT_EQ(host_tree_insert(&root, nullptr, key_size, key_offset), nullptr);
  EXPECT_EQ(host_tree_find(&root, &make("A", "")->node, key_size, key_offset), nullptr);
  EXPECT_EQ(host_tree_find(nullptr, &make("A", "")->node, key_size, key_offset), nullptr);
}

}  // namespace
