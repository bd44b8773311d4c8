// Tests of the AVL tree: the height and balance of every node after random,
// ascending, descending and zig-zag insertions, checked against std::set; the
// shapes every rotation kind gives; duplicates answering the node already in
// the tree; the three compare modes and an inconsistent compare; look-ups;
// and the ZTREORD walk (key order, the marked and restored root, its block
// from the host's second allocator, no block when that fails or no host is
// attached, the stack limit, the guard).
#include "abi/avl_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

namespace {

// A node as an owner lays it out: the tree fields, a field of its own, then
// the key (a 32-bit number written big-endian, so byte order is number order).
struct item {
  ztre_node node;
  int32_t id;
  unsigned char key[4];
};
constexpr int32_t key_offset = offsetof(item, key);
constexpr int32_t key_length = 4;

int32_t key_value(const ztre_node* n) {
  const unsigned char* k = reinterpret_cast<const item*>(n)->key;
  return static_cast<int32_t>((uint32_t{k[0]} << 24) | (uint32_t{k[1]} << 16) |
                              (uint32_t{k[2]} << 8) | k[3]);
}

// Height of the subtree; every node's balance must be the height of its right
// subtree minus that of its left, within -1..1, and the keys ascend in order.
int check_subtree(const ztre_node* n, std::vector<int32_t>& in_order) {
  if (n == nullptr) return 0;
  const int left = check_subtree(n->left, in_order);
  in_order.push_back(key_value(n));
  const int right = check_subtree(n->right, in_order);
  EXPECT_EQ(n->balance, right - left) << "at key " << key_value(n);
  EXPECT_LE(std::abs(right - left), 1) << "at key " << key_value(n);
  return 1 + std::max(left, right);
}

// The AVL bound on the height of a tree of n nodes.
double height_bound(size_t n) { return 1.4405 * std::log2(static_cast<double>(n) + 2) - 0.3277; }

// Pre-order text of a tree: "key(balance)[left,right]".
std::string shape(const ztre_node* n) {
  if (n == nullptr) return ".";
  std::string text = std::to_string(key_value(n)) + "(" + std::to_string(n->balance) + ")";
  if (n->left == nullptr && n->right == nullptr) return text;
  return text + "[" + shape(n->left) + "," + shape(n->right) + "]";
}

class AvlTreeTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    live_before_ = host.allocator().live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(host.allocator().live_blocks(), live_before_) << "a walk block was left behind";
    HostFixture::TearDown();
  }

  item* make(int32_t value) {
    item& it = items_.emplace_back();
    std::memset(&it, 0xA5, sizeof it);  // links and balance must be set by the insert
    it.id = static_cast<int32_t>(items_.size());
    const auto u = static_cast<uint32_t>(value);
    it.key[0] = static_cast<unsigned char>(u >> 24);
    it.key[1] = static_cast<unsigned char>(u >> 16);
    it.key[2] = static_cast<unsigned char>(u >> 8);
    it.key[3] = static_cast<unsigned char>(u);
    return &it;
  }
  ztre_node* insert(int32_t value) {
    return ztrebld(&root_, &make(value)->node, key_length, key_offset, nullptr);
  }
  std::vector<int32_t> walk() {
    std::vector<int32_t> keys;
    while (ztre_node* n = ZTREORD(root_)) keys.push_back(key_value(n));
    return keys;
  }

  ztre_node* root_ = nullptr;
  std::deque<item> items_;
  uint64_t live_before_ = 0;
};

// ------------------------------------------------------------ insertion

std::vector<int32_t> ascending(int n) {
  std::vector<int32_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}
std::vector<int32_t> descending(int n) {
  std::vector<int32_t> v = ascending(n);
  std::reverse(v.begin(), v.end());
  return v;
}
// From both ends toward the middle: 0, n-1, 1, n-2, ...; every insertion
// after the first few lands next to the last one on alternate sides.
std::vector<int32_t> zig_zag(int n) {
  std::vector<int32_t> v;
  for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
    v.push_back(lo);
    if (hi != lo) v.push_back(hi);
  }
  return v;
}
// Random keys from a small range, so that repeats are met too.
std::vector<int32_t> random_keys(int n, int range, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> pick(0, range - 1);
  std::vector<int32_t> v(n);
  for (int32_t& k : v) k = pick(rng);
  return v;
}
// Middles first, then the gaps between them from the outside in: the pattern
// that keeps making double rotations.
std::vector<int32_t> inner_first(int n) {
  std::vector<int32_t> v;
  for (int step = n; step >= 1; step /= 2)
    for (int k = step / 2; k < n; k += step) v.push_back(k);
  return v;
}

struct sequence_case {
  const char* name;
  std::vector<int32_t> keys;
  bool check_every_insert;  // the whole tree after each insertion, not only at the end
};

TEST_F(AvlTreeTest, InvariantsHoldAfterEveryKindOfSequence) {
  const sequence_case cases[] = {
      {"ascending", ascending(600), true},
      {"descending", descending(600), true},
      {"zig-zag", zig_zag(600), true},
      {"inner first", inner_first(512), true},
      {"random with repeats", random_keys(1500, 700, 7), true},
      {"random, large", random_keys(60000, 1 << 30, 11), false},
      {"ascending, large", ascending(60000), false},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = nullptr;
    items_.clear();
    std::set<int32_t> reference;
    std::map<int32_t, ztre_node*> placed;
    for (int32_t k : c.keys) {
      item* it = make(k);
      ztre_node* got = ztrebld(&root_, &it->node, key_length, key_offset, nullptr);
      if (reference.insert(k).second) {
        ASSERT_EQ(got, &it->node) << "a new key is linked and answered, key " << k;
        placed[k] = got;
      } else {
        ASSERT_EQ(got, placed[k]) << "a repeated key answers the node holding it, key " << k;
      }
      if (c.check_every_insert) {
        std::vector<int32_t> keys;
        check_subtree(root_, keys);
        ASSERT_FALSE(HasFailure()) << "after inserting " << k;
        ASSERT_EQ(keys.size(), reference.size());
      }
    }
    std::vector<int32_t> keys;
    const int height = check_subtree(root_, keys);
    EXPECT_EQ(keys, std::vector<int32_t>(reference.begin(), reference.end()));
    EXPECT_LT(height, height_bound(reference.size())) << reference.size() << " nodes";
    EXPECT_EQ(walk(), keys) << "ZTREORD hands out the nodes in key order";
    for (int32_t k : {-1, 0, 5, 599, 1 << 29, INT32_MAX}) {
      const item* probe = make(k);
      const ztre_node* found = ztre_find(&root_, &probe->node, key_length, key_offset, nullptr);
      if (reference.count(k) != 0)
        EXPECT_EQ(found, placed[k]) << "key " << k;
      else
        EXPECT_EQ(found, nullptr) << "key " << k;
    }
  }
}

// Each rotation kind on a tree small enough to pin its whole shape, the
// double rotations with their middle node leaning either way and even.
TEST_F(AvlTreeTest, RotationsGiveTheseShapes) {
  struct rotation_case {
    const char* name;
    std::vector<int32_t> keys;
    const char* shape;
  };
  const rotation_case cases[] = {
      {"no rotation", {2, 1, 3}, "2(0)[1(0),3(0)]"},
      {"single, left-left", {3, 2, 1}, "2(0)[1(0),3(0)]"},
      {"single, right-right", {1, 2, 3}, "2(0)[1(0),3(0)]"},
      {"double, left-right, middle even", {3, 1, 2}, "2(0)[1(0),3(0)]"},
      {"double, right-left, middle even", {1, 3, 2}, "2(0)[1(0),3(0)]"},
      {"double, left-right, middle leaning left", {50, 25, 75, 10, 30, 27},
       "30(0)[25(0)[10(0),27(0)],50(1)[.,75(0)]]"},
      {"double, left-right, middle leaning right", {50, 25, 75, 10, 30, 35},
       "30(0)[25(-1)[10(0),.],50(0)[35(0),75(0)]]"},
      {"double, right-left, middle leaning left", {50, 25, 75, 60, 90, 55},
       "60(0)[50(0)[25(0),55(0)],75(1)[.,90(0)]]"},
      {"double, right-left, middle leaning right", {50, 25, 75, 60, 90, 65},
       "60(0)[50(-1)[25(0),.],75(0)[65(0),90(0)]]"},
      {"single rotation below the root, right side", {50, 25, 75, 90, 99}, "50(1)[25(0),90(0)[75(0),99(0)]]"},
      {"single rotation below the root, left side", {50, 25, 75, 10, 5}, "50(-1)[10(0)[5(0),25(0)],75(0)]"},
  };
  for (const rotation_case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = nullptr;
    for (int32_t k : c.keys) ASSERT_NE(insert(k), nullptr);
    EXPECT_EQ(shape(root_), c.shape);
  }
}

TEST_F(AvlTreeTest, RepeatedKeyAnswersTheNodeAndChangesNothing) {
  for (int32_t k : zig_zag(40)) insert(k);
  const std::string before = shape(root_);
  for (int32_t k : {0, 39, 20, 7}) {
    item* it = make(k);
    ztre_node* got = ztrebld(&root_, &it->node, key_length, key_offset, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, &it->node);
    EXPECT_EQ(key_value(got), k);
    EXPECT_EQ(shape(root_), before);
  }
}

TEST_F(AvlTreeTest, NullArgumentsAreRefused) {
  item* it = make(1);
  EXPECT_EQ(ztrebld(nullptr, &it->node, key_length, key_offset, nullptr), nullptr);
  EXPECT_EQ(ztrebld(&root_, nullptr, key_length, key_offset, nullptr), nullptr);
  EXPECT_EQ(root_, nullptr);
  EXPECT_EQ(ztre_find(nullptr, &it->node, key_length, key_offset, nullptr), nullptr);
  EXPECT_EQ(ztre_find(&root_, &it->node, key_length, key_offset, nullptr), nullptr);
  const ztre_node* one = insert(1);
  ASSERT_EQ(one, &items_.back().node);
  EXPECT_EQ(ztre_find(&root_, nullptr, key_length, key_offset, nullptr), nullptr);
}

// ------------------------------------------------------------ compare modes

// A node keyed by a double after a 16-bit field, as a numeric owner might.
struct number_item {
  ztre_node node;
  int16_t tag;
  double value;
};

TEST_F(AvlTreeTest, CompareModes) {
  // Bytes compare unsigned: 0x80 sorts after 0x7f.
  for (int32_t k : {0x7f000000, static_cast<int32_t>(0x80000000u), 0x01000000}) insert(k);
  std::vector<uint32_t> unsigned_order;
  while (ztre_node* n = ZTREORD(root_)) unsigned_order.push_back(static_cast<uint32_t>(key_value(n)));
  EXPECT_EQ(unsigned_order, (std::vector<uint32_t>{0x01000000u, 0x7f000000u, 0x80000000u}));

  // A negative key length compares doubles.
  std::deque<number_item> numbers;
  ztre_node* number_root = nullptr;
  for (double v : {2.5, -1.0, 1e-300, 0.0, -3e10, 2.5}) {
    number_item& it = numbers.emplace_back();
    it.value = v;
    ztre_node* got = ztrebld(&number_root, &it.node, -1, offsetof(number_item, value), nullptr);
    ASSERT_NE(got, nullptr);
    if (&it != &numbers.front() && v == 2.5) {
      EXPECT_NE(got, &it.node) << "2.5 is there already";
    }
  }
  std::vector<double> order;
  while (ztre_node* n = ZTREORD(number_root))
    order.push_back(reinterpret_cast<number_item*>(n)->value);
  EXPECT_EQ(order, (std::vector<double>{-3e10, -1.0, 0.0, 1e-300, 2.5}));

  // An owner's compare function gets the key length and offset it was given,
  // and its order holds (here descending).
  static int32_t seen_length, seen_offset;
  const ztre_cmp_fn descending_cmp = [](const ztre_node* a, const ztre_node* b, int32_t length,
                                        int32_t offset) -> int32_t {
    seen_length = length;
    seen_offset = offset;
    return key_value(b) - key_value(a);
  };
  ztre_node* owned = nullptr;
  for (int32_t k : {5, 1, 9, 3, 7})
    ASSERT_NE(ztrebld(&owned, &make(k)->node, 3, 11, descending_cmp), nullptr);
  EXPECT_EQ(seen_length, 3);
  EXPECT_EQ(seen_offset, 11);
  std::vector<int32_t> owned_order;
  while (ztre_node* n = ZTREORD(owned)) owned_order.push_back(key_value(n));
  EXPECT_EQ(owned_order, (std::vector<int32_t>{9, 7, 5, 3, 1}));
  EXPECT_EQ(key_value(ztre_find(&owned, &make(3)->node, 3, 11, descending_cmp)), 3);
}

// Byte keys order as memcmp orders them, whatever the key length and wherever
// the first difference lies (the compare takes eight bytes at a time).
TEST_F(AvlTreeTest, ByteKeysOrderAsMemcmp) {
  struct wide_item {
    ztre_node node;
    unsigned char key[24];
  };
  const std::pair<unsigned char, unsigned char> byte_pairs[] = {
      {0x7f, 0x80}, {0x00, 0xff}, {0x61, 0x41}, {0x01, 0x02}};
  for (int length : {1, 7, 8, 9, 16, 17, 24}) {
    for (int at = 0; at < length; ++at) {
      for (const auto& [x, y] : byte_pairs) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", difference at " << at);
        wide_item a{}, b{}, probe{};
        std::memset(a.key, 'k', sizeof a.key);
        std::memcpy(b.key, a.key, sizeof a.key);
        a.key[at] = x;
        b.key[at] = y;
        // A later byte differs the other way: the first difference decides.
        if (at + 1 < length) {
          a.key[at + 1] = y;
          b.key[at + 1] = x;
        }
        // Bytes past the key length differ the other way and must not count.
        if (length < 24) {
          a.key[length] = 0xff;
          b.key[length] = 0x00;
        }
        ztre_node* tree = nullptr;
        ASSERT_EQ(ztrebld(&tree, &a.node, length, offsetof(wide_item, key), nullptr), &a.node);
        ASSERT_EQ(ztrebld(&tree, &b.node, length, offsetof(wide_item, key), nullptr), &b.node);
        const bool a_first = std::memcmp(a.key, b.key, static_cast<size_t>(length)) < 0;
        EXPECT_EQ(ZTREORD(tree), a_first ? &a.node : &b.node);
        EXPECT_EQ(ZTREORD(tree), a_first ? &b.node : &a.node);
        EXPECT_EQ(ZTREORD(tree), nullptr);
        std::memcpy(probe.key, b.key, sizeof b.key);
        if (length < 24) probe.key[length] = 0x5a;
        EXPECT_EQ(ztre_find(&tree, &probe.node, length, offsetof(wide_item, key), nullptr), &b.node);
      }
    }
  }
}

// A compare that contradicts itself while the balances are set: the insert
// answers null after its diagnostic line.
TEST_F(AvlTreeTest, InconsistentCompareIsReported) {
  static int calls_left;
  const ztre_cmp_fn fickle = [](const ztre_node* a, const ztre_node* b, int32_t,
                                int32_t) -> int32_t {
    if (--calls_left < 0) return 0;
    return key_value(a) < key_value(b) ? -1 : (key_value(a) > key_value(b) ? 1 : 0);
  };
  for (int32_t k : {10, 5, 15}) {
    calls_left = 1 << 20;
    ASSERT_NE(ztrebld(&root_, &make(k)->node, key_length, key_offset, fickle), nullptr);
  }
  // The search for 12 takes two compares (10, 15); the third, at the
  // rebalancing point, answers "equal".
  calls_left = 2;
  host.log().clear();
  EXPECT_EQ(ztrebld(&root_, &make(12)->node, key_length, key_offset, fickle), nullptr);
  EXPECT_TRUE(host.log().contains("ztrebld: invalid compare"));
}

// ------------------------------------------------------------ ZTREORD

TEST_F(AvlTreeTest, WalkMarksTheRootAndRestoresIt) {
  for (int32_t k : random_keys(300, 1000, 3)) insert(k);
  const std::string before = shape(root_);
  const ztre_node saved = *root_;
  const uint64_t live = host.allocator().live_blocks();

  ztre_node* first = ZTREORD(root_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(root_->balance, ztre_walking) << "the root is marked during a walk";
  EXPECT_NE(root_->left, saved.left) << "its left link holds the walk block";
  EXPECT_EQ(host.allocator().live_blocks(), live + 1) << "one block from the host allocator";
  std::vector<int32_t> keys{key_value(first)};
  while (ztre_node* n = ZTREORD(root_)) keys.push_back(key_value(n));

  EXPECT_EQ(root_->left, saved.left);
  EXPECT_EQ(root_->right, saved.right);
  EXPECT_EQ(root_->balance, saved.balance);
  EXPECT_EQ(shape(root_), before);
  EXPECT_EQ(host.allocator().live_blocks(), live);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(ZTREORD(root_), first) << "a second walk starts afresh";
  while (ZTREORD(root_) != nullptr) {
  }
}

TEST_F(AvlTreeTest, WalkOfNoTreeAndOfOneNode) {
  EXPECT_EQ(ZTREORD(nullptr), nullptr);
  EXPECT_EQ(host.allocator().live_blocks(), live_before_);
  ztre_node* only = insert(42);
  EXPECT_EQ(ZTREORD(root_), only);
  EXPECT_EQ(ZTREORD(root_), nullptr);
  EXPECT_EQ(only->left, nullptr);
  EXPECT_EQ(only->right, nullptr);
  EXPECT_EQ(only->balance, 0);
}

// No walk block, because the host allocator fails or no host is attached
// yet: the walk ends at once and the root stays unmarked.
TEST_F(AvlTreeTest, WalkWithoutItsBlock) {
  for (int32_t k : {2, 1, 3}) insert(k);
  const std::string before = shape(root_);
  for (const bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "allocation fails" : "no host attached");
    if (attached)
      host.faults().fail_nth(1);
    else
      mcn_store_module_state(nullptr, nullptr);
    EXPECT_EQ(ZTREORD(root_), nullptr);
    host.faults().fail_nth(0);
    mcn_store_module_state(host.object(), nullptr);
    EXPECT_EQ(shape(root_), before);
    EXPECT_NE(root_->balance, ztre_walking);
    EXPECT_EQ(walk(), (std::vector<int32_t>{1, 2, 3}));
  }
}

// A chain of left children deeper than the stack (no AVL tree is; a tree
// linked by hand can be): the walk ends after its diagnostic line and the
// root is restored. One entry below the limit walks to its end.
TEST_F(AvlTreeTest, WalkStackLimit) {
  struct depth_case {
    int left_chain;  // nodes below the root, each the left child of the one before
    bool overflows;
  };
  for (const depth_case c : {depth_case{ztre_walk_depth - 1, false}, depth_case{ztre_walk_depth, true}}) {
    SCOPED_TRACE(c.left_chain);
    items_.clear();
    ztre_node* top = &make(c.left_chain)->node;
    top->left = top->right = nullptr;
    top->balance = -1;
    ztre_node* bottom = top;
    for (int k = c.left_chain - 1; k >= 0; --k) {
      ztre_node* n = &make(k)->node;
      n->left = n->right = nullptr;
      n->balance = -1;
      bottom->left = n;
      bottom = n;
    }
    bottom->balance = 0;
    host.log().clear();
    std::vector<int32_t> keys;
    while (ztre_node* n = ZTREORD(top)) keys.push_back(key_value(n));
    EXPECT_EQ(host.log().contains("ZTREORD: overflow stack"), c.overflows);
    if (c.overflows) {
      EXPECT_TRUE(keys.empty());
    } else {
      EXPECT_EQ(keys, ascending(c.left_chain + 1));
    }
    EXPECT_EQ(top->balance, -1);
    EXPECT_EQ(top->left, &items_[1].node);
    EXPECT_EQ(host.allocator().live_blocks(), live_before_);
  }
}

// The guard runs a walk its owner leaves early to its end.
TEST_F(AvlTreeTest, GuardFinishesAnAbandonedWalk) {
  for (int32_t k : ascending(50)) insert(k);
  const std::string before = shape(root_);
  for (int stop_after : {0, 1, 25, 50}) {
    SCOPED_TRACE(stop_after);
    {
      qel::ztre_walk_guard walk(root_);
      for (int i = 0; i < stop_after; ++i) {
        const ztre_node* n = walk.next();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(key_value(n), i);
      }
      if (stop_after > 0) {
        EXPECT_EQ(root_->balance, ztre_walking);
      }
    }
    EXPECT_EQ(shape(root_), before);
    EXPECT_EQ(host.allocator().live_blocks(), live_before_);
  }
  qel::ztre_walk_guard walk(root_);
  int count = 0;
  while (walk.next() != nullptr) ++count;
  EXPECT_EQ(count, 50);
  EXPECT_EQ(walk.next(), nullptr) << "a finished walk stays finished";
  EXPECT_EQ(shape(root_), before);
}

}  // namespace
