// Tests of the hash table: the bucket-count table and how tables pick from it,
// the hash and compare families (including long case-blind keys and empty
// counted keys), chains, depth and empty-bucket accounting, iteration, the
// diagnostics lines, random operation sequences against std::unordered_map for
// case-sensitive, case-blind and counted keys, pinned hash values, the table's
// own walks against the installed hash and compare functions, and a fault
// sweep.
#include "src/runtime/htab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/module_entry.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::AssembledHost;
using qel::test::sweep_faults;

// The accounting a table keeps matches its chains, and every node sits in
// the bucket its key hashes to.
void expect_consistent(const htab* t) {
  // Recounts everything by walking the chains and then compares the totals with the table's own
  // fields. It calls the installed t->hash with t->user_arg, so it works for any key family the
  // table was created with.
  int32_t total = 0, empty = 0, longest = 0;
  for (int32_t b = 0; b < t->bucket_count; ++b) {
    int32_t depth = 0;
    for (const htab_node* n = t->buckets[b]; n != nullptr; n = n->next) {
      ++depth;
      // A node in the wrong bucket would still be counted and still turn up in a walk, but a
      // lookup by its key would look in another chain and miss it.
      ASSERT_EQ(t->hash(n->key, t->bucket_count, t->user_arg), b);
    }
    if (depth == 0) ++empty;
    total += depth;
    longest = std::max(longest, depth);
  }
  EXPECT_EQ(total, t->count);
  EXPECT_EQ(empty, t->empty_buckets);
  // This is a bound and not an equality, because max_depth is not lowered by removals. The floor
  // of 1 is needed because a node put into an empty bucket leaves max_depth at 0: a table of
  // single-node chains reports 0 while the longest chain counted here is 1.
  EXPECT_LE(longest, std::max(t->max_depth, 1));
}

// The table stores the key and value pointers it is given and not copies, so the fixture owns the
// integers that tests insert. They live until the test object is destroyed, which is after any
// table freed in a test body.
class HtabTest : public qel::test::HostFixture {
 protected:
  // Asking for 0 buckets yields the smallest size, 29, so tests can choose collisions by hand:
  // keys that differ by a multiple of 29 share a bucket.
  htab* int_table() {
    const htab_params params{pool, 0, 0, 0, &htab_hash_int, &htab_cmp_int, 0};
    return htab_new(&params);
  }
  // Each call makes a new object at a new address, even for a number used before. Two calls with
  // 29 therefore give different pointers to equal keys, which shows that matching goes by value.
  const int32_t* int_key(int32_t v) { return &ints_.emplace_back(v); }
  void* value(int v) { return &values_.emplace_back(v); }

  // Deques and not vectors: growing at the end leaves existing elements where they are, so
  // pointers already stored in a table stay valid.
  std::deque<int32_t> ints_;
  std::deque<int> values_;
};

// Trial division up to the square root, which is about 45,800 steps for the largest table entry
// and so cheap enough to run over the whole table. Values below 2, negatives included, are not
// prime.
bool is_prime(int64_t v) {
  if (v < 2) return false;
  for (int64_t d = 2; d * d <= v; ++d)
    if (v % d == 0) return false;
  return true;
}

// ------------------------------------------------------------ bucket counts

TEST(HtabBuckets, TableIsAscendingWithTwoNonPrimes) {
  using qel::htab_bucket_table;
  EXPECT_EQ(htab_bucket_table[0], 29);
  EXPECT_EQ(htab_bucket_table[qel::htab_bucket_table_size - 1], 2097221723);
  // Collecting the exceptions in a set and comparing it whole catches both a further non-prime
  // entry and the loss of one of the two expected ones.
  std::set<int32_t> non_primes;
  for (int i = 0; i < qel::htab_bucket_table_size; ++i) {
    if (i > 0) {
      EXPECT_LT(htab_bucket_table[i - 1], htab_bucket_table[i]) << i;
    }
    if (!is_prime(htab_bucket_table[i])) non_primes.insert(htab_bucket_table[i]);
  }
  // 2505 is 5 x 501 and 364001 is 11 x 33091. Both are pinned as they stand, because changing a
  // bucket count moves keys to other buckets and so changes the order of a walk.
  EXPECT_EQ(non_primes, (std::set<int32_t>{2505, 364001}));
}

// The result is 0 when some entry is greater than the request. When none is, the largest entry is
// still delivered, with result 1. A request equal to an entry moves on to the next one, so 29
// gives 37.
TEST(HtabBuckets, PickTakesTheFirstValueStrictlyGreater) {
  struct Case {
    int32_t requested, count, result;
  };
  // The requests sit on both sides of an entry, such as 28 and 29 or 2504 and 2505, so that a
  // comparison with >= in place of > would show. Negative requests get the smallest entry.
  const Case cases[] = {
      {INT32_MIN, 29, 0},
      {-1, 29, 0},
      {0, 29, 0},
      {28, 29, 0},
      {29, 37, 0},
      {30, 37, 0},
      {36, 37, 0},
      {37, 47, 0},
      {2504, 2505, 0},
      {2505, 2753, 0},
      {364000, 364001, 0},
      {364001, 512009, 0},
      {2097221722, 2097221723, 0},
      {2097221723, 2097221723, 1},
      {INT32_MAX, 2097221723, 1},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a call that failed to write the count could not pass on the
    // value left by the case before.
    int32_t count = 0;
    EXPECT_EQ(qel::htab_pick_bucket_count(c.requested, &count), c.result) << c.requested;
    EXPECT_EQ(count, c.count) << c.requested;
  }
}

// The creators divide the expected element count by 20 and pick the first entry above that: 579 /
// 20 = 28 gives 29 buckets, while 580 / 20 = 29 gives 37. The node block size is 24 bytes for each
// expected element, held between 1,000 and 100,000: 41 x 24 = 984 is raised to 1,000, 42 x 24 =
// 1,008 stands, and 60,000 x 24 is cut to 100,000.
TEST_F(HtabTest, DerivedCreatorsAskForATwentiethOfTheElements) {
  struct Case {
    int32_t expected, buckets;
    uint32_t block_size;
  };
  const Case cases[] = {
      {-7, 29, 1000},         {0, 29, 1000},    {9, 29, 1000},     {10, 29, 1000},
      {41, 29, 1000},         {42, 29, 1008},   {579, 29, 13896},  {580, 37, 13920},
      {599, 37, 14376},       {600, 37, 14400}, {1000, 59, 24000}, {60000, 3001, 100000},
      {100000, 5003, 100000},
  };
  for (const Case& c : cases) {
    // Both creators must derive the same sizes, and they differ just in the hash and compare pair
    // they install.
    for (int counted = 0; counted < 2; ++counted) {
      htab* t = counted != 0 ? htab_new_counted_nocase(pool, c.expected)
                             : htab_new_str_nocase(pool, c.expected, 0);
      ASSERT_NE(t, nullptr) << c.expected;
      EXPECT_EQ(t->bucket_count, c.buckets) << c.expected;
      // A new table counts all its buckets as empty. Inserts and removals then adjust this number,
      // so a wrong start would never correct itself.
      EXPECT_EQ(t->empty_buckets, c.buckets);
      EXPECT_EQ(t->nodes->block_size, c.block_size) << c.expected;
      EXPECT_EQ(t->nodes->zero_fill, 1);
      EXPECT_EQ(t->nocase, 1);
      EXPECT_EQ(t->hash, counted != 0 ? &htab_hash_counted_nocase : &htab_hash_str_nocase);
      EXPECT_EQ(t->cmp, counted != 0 ? &htab_cmp_counted_nocase : &htab_cmp_str_nocase);
      EXPECT_EQ(t->max_depth, 0);
      htab_free(t);
    }
  }
  // A negative length argument is stored as 0, which the text functions take to mean a
  // NUL-terminated key.
  for (const auto& [given, kept] : {std::pair{5, 5}, std::pair{0, 0}, std::pair{-3, 0}}) {
    htab* t = htab_new_str_nocase(pool, 0, given);
    EXPECT_EQ(t->user_arg, kept) << given;
    htab_free(t);
  }
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

// A caller's functions are installed only as a pair. If either is null, the other is dropped too
// and the nocase flag chooses the text pair, since a hash from one family with a compare from
// another would look for equal keys in different buckets.
TEST_F(HtabTest, NewPicksTheHashAndComparePair) {
  struct Case {
    htab_hash_fn hash;
    htab_cmp_fn cmp;
    int32_t nocase;
    htab_hash_fn want_hash;
    htab_cmp_fn want_cmp;
  };
  // The flag is kept on the table even where it chose nothing: the integer pair with nocase 1
  // keeps its own functions and still reports 1.
  const Case cases[] = {
      {nullptr, nullptr, 0, &htab_hash_str, &htab_cmp_str},
      {nullptr, nullptr, 1, &htab_hash_str_nocase, &htab_cmp_str_nocase},
      {&htab_hash_int, nullptr, 0, &htab_hash_str, &htab_cmp_str},
      {nullptr, &htab_cmp_int, 1, &htab_hash_str_nocase, &htab_cmp_str_nocase},
      {&htab_hash_int, &htab_cmp_int, 1, &htab_hash_int, &htab_cmp_int},
      {&htab_hash_counted, &htab_cmp_counted, 0, &htab_hash_counted, &htab_cmp_counted},
  };
  for (const Case& c : cases) {
    // The third field is the requested bucket count. 29 is itself a table entry, so the
    // strictly-greater rule makes it 37 below.
    const htab_params params{pool, 9, 29, 0, c.hash, c.cmp, c.nocase};
    htab* t = htab_new(&params);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hash, c.want_hash);
    EXPECT_EQ(t->cmp, c.want_cmp);
    EXPECT_EQ(t->nocase, c.nocase);
    EXPECT_EQ(t->user_arg, 9);
    EXPECT_EQ(t->pool, pool);
    EXPECT_EQ(t->bucket_count, 37);
    EXPECT_EQ(t->count, 0);
    htab_free(t);
  }
  // Without parameters or without a pool there is nothing to allocate from. Creation answers null,
  // and the live-block count shows that nothing was left behind.
  EXPECT_EQ(htab_new(nullptr), nullptr);
  const htab_params no_pool{nullptr, 0, 0, 0, nullptr, nullptr, 0};
  EXPECT_EQ(htab_new(&no_pool), nullptr);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

// ------------------------------------------------------------ hash and compare

TEST(HtabHash, XorFoldOfBigEndianChunks) {
  struct Case {
    std::string text;
    int32_t n, length, expected;
  };
  // Four bytes at a time are read as a big-endian number and XORed together, and the total is
  // reduced modulo n. For ABCDE that is 0x41424344 ^ 0x45 = 0x41424301 = 1094861569, and taking
  // away 1094 x 1000003 leaves 858287. Taken as signed, the all-0xFF case would be -1 and give a
  // negative bucket index. At this level a length of zero or less hashes nothing and gives 0.
  const std::vector<Case> cases = {
      {"ABCDE", 1000003, 5, 858287},     // (0x41424344 ^ 0x45) mod n
      {"AB", 1000003, 2, 16706},         // a short chunk is right-aligned: 0x4142
      {"ABCDEFGH", 1000003, 8, 371843},  // 0x41424344 ^ 0x45464748
      {"ABCDEFGH", 1000003, 4, 0x41424344 % 1000003},
      {"\xff\xff\xff\xff", 29, 4, 15},  // 0xFFFFFFFF taken unsigned
      {"\xff\xfe", 37, 2, 7},
      {"ABCD", 29, 0, 0},
      {"ABCD", 29, -4, 0},
      {"ABCDABCD", 29, 8, 0},  // equal chunks cancel
  };
  for (const Case& c : cases)
    EXPECT_EQ(str_hash_xor(c.text.data(), c.n, c.length), c.expected) << c.text << "/" << c.length;
  // NUL-terminated texts are measured when the length is 0.
  EXPECT_EQ(htab_hash_str("ABCDE", 1000003, 0), 858287);
  // A length above 0 wins over the terminator: only the first four bytes count, and the E is
  // ignored.
  EXPECT_EQ(htab_hash_str("ABCDE", 1000003, 4), 0x41424344 % 1000003);
  // The empty text has no chunks, so it hashes to bucket 0 whatever the bucket count.
  EXPECT_EQ(htab_hash_str("", 29, 0), 0);
}

// These tests use no fixture, so the ones that need the host install it themselves. Case-blind
// hashing folds letters through the host, whereas the XOR hash above runs without one.
TEST(HtabHash, CaseBlindWeightedSumStaysInRangeForLongKeys) {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  struct Case {
    std::string text;
    int32_t n, length, expected;
  };
  // Each upper-cased byte is multiplied by 31 XOR its distance from the last byte. For abc that is
  // 65 x 29 + 66 x 30 + 67 x 31 = 5942. The sum is kept in 32 unsigned bits: 5,000 bytes of 0xFF
  // add up to 3186911460, above 2^31, and modulo 1000003 that leaves 901902. A signed sum would be
  // negative there and give a bad bucket index.
  const std::vector<Case> cases = {
      {"AB", 1000003, 0, 3996},  // 65 x 30 + 66 x 31
      {"ab", 1000003, 0, 3996},
      {"aB", 1000003, 2, 3996},
      {"abc", 1000003, 0, 5942},
      {"abcdef", 1000003, 3, 5942},
      {std::string(4100, '\xff'), 29, 0, 13},  // still below 2^31
      {std::string(5000, '\xff'), 29, 0, 18},  // past 2^31
      {std::string(5000, '\xff'), 1000003, 0, 901902},
      {std::string(20000, '\xff'), 1000003, 20000, 798488},  // past 2^32: wraps
  };
  for (const Case& c : cases)
    EXPECT_EQ(htab_hash_str_nocase(c.text.c_str(), c.n, c.length), c.expected)
        << c.text.size() << " bytes";
  // A fixed seed, so a failing key comes up again on the next run. The bytes are all 0x80 or above
  // and the lengths reach 30,000, which takes many sums past 2^31 and the longest past 2^32.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    std::string key(1 + rng() % 30000, ' ');
    for (char& ch : key) ch = static_cast<char>(0x80 + rng() % 128);
    const int32_t n = qel::htab_bucket_table[rng() % 40];
    const int32_t h = htab_hash_str_nocase(key.data(), n, static_cast<int32_t>(key.size()));
    // The result is used directly as an index into the bucket array, so both limits matter: a
    // value below 0 or equal to n would read outside it.
    ASSERT_GE(h, 0);
    ASSERT_LT(h, n);
  }
  mcn_store_module_state(nullptr, nullptr);
}

TEST(HtabHash, CompareFunctions) {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  // Callers may rely on the sign of a text comparison but not on its size, so results are reduced
  // to -1, 0 or 1 before they are checked.
  auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
  struct Case {
    htab_cmp_fn cmp;
    const char* a;
    const char* b;
    int32_t length, expected_sign;
  };
  // The case-sensitive text compare treats trailing blanks as absent, so ABC equals ABC followed
  // by two blanks. With a length of 3 just the first three bytes are compared, and ABCx equals
  // ABCy.
  const Case cases[] = {
      {&htab_cmp_str, "ABC", "ABC", 0, 0},          {&htab_cmp_str, "ABC", "ABC  ", 0, 0},
      {&htab_cmp_str, "ABC", "abc", 0, -1},         {&htab_cmp_str, "AB", "ABC", 0, -1},
      {&htab_cmp_str, "ABCx", "ABCy", 3, 0},        {&htab_cmp_str, "", "", 0, 0},
      {&htab_cmp_str_nocase, "abc", "ABC", 0, 0},   {&htab_cmp_str_nocase, "ab", "ABC", 0, -1},
      {&htab_cmp_str_nocase, "abcd", "ABC", 0, 1},  {&htab_cmp_str_nocase, "abd", "ABC", 0, 1},
      {&htab_cmp_str_nocase, "abcX", "ABCy", 3, 0}, {&htab_cmp_str_nocase, "", "", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sign(c.cmp(c.a, c.b, c.length)), c.expected_sign) << c.a << " / " << c.b;

  // Counted keys: the shorter sorts first; length 0 is the empty key whatever
  // its text pointer designates.
  const counted_str abc{3, 3, "ABC"}, abd{3, 3, "ABD"}, lower{3, 3, "abc"}, ab{2, 2, "ABX"};
  // Three ways to write the empty key: a pointer to other text, a pointer to an empty text, and
  // null. Length 0 has to be tested before the text is touched, or the null one would be
  // dereferenced.
  const counted_str empty_a{0, 0, "ABC"}, empty_b{0, 0, ""}, empty_null{0, 0, nullptr};
  struct CountedCase {
    const counted_str* a;
    const counted_str* b;
    int32_t sensitive, blind;
  };
  // Case-sensitive order is by byte value, so ABC (0x41...) comes before abc (0x61...), while the
  // blind compare finds them equal. Swapping the operands of the unequal-length pairs flips the
  // sign.
  const CountedCase counted_cases[] = {
      {&abc, &abc, 0, 0},
      {&abc, &lower, -1, 0},
      {&abc, &abd, -1, -1},
      {&ab, &abc, -1, -1},
      {&abc, &ab, 1, 1},
      {&empty_a, &empty_b, 0, 0},
      {&empty_a, &empty_null, 0, 0},
      {&empty_b, &ab, -1, -1},
      {&ab, &empty_a, 1, 1},
  };
  for (const CountedCase& c : counted_cases) {
    EXPECT_EQ(sign(htab_cmp_counted(c.a, c.b, 0)), c.sensitive);
    EXPECT_EQ(sign(htab_cmp_counted_nocase(c.a, c.b, 0)), c.blind);
  }
  EXPECT_EQ(htab_hash_counted(&abc, 1000003, 0), htab_hash_str("ABC", 1000003, 0));
  // The text behind this key is ABX but its length is 2, so just 0x4142 = 16706 is hashed. Reading
  // up to the terminator would take in the X.
  EXPECT_EQ(htab_hash_counted(&ab, 1000003, 0), 16706);
  EXPECT_EQ(htab_hash_counted_nocase(&lower, 1000003, 0), htab_hash_str_nocase("ABC", 1000003, 0));
  // Guards for the loop below: ABC hashes to 28 and, case-blind, to 26 on 29 buckets. As neither
  // is 0, a zero for empty_a, which points at ABC, proves that the length was obeyed.
  ASSERT_NE(htab_hash_str("ABC", 29, 0), 0);
  ASSERT_NE(htab_hash_str_nocase("ABC", 29, 0), 0);
  for (const counted_str* e : {&empty_a, &empty_b, &empty_null}) {
    EXPECT_EQ(htab_hash_counted(e, 29, 0), 0);
    EXPECT_EQ(htab_hash_counted_nocase(e, 29, 0), 0);
  }

  // one and other_one are separate objects with the same value, so a compare of the addresses
  // would fail the first check.
  const int32_t one = 1, other_one = 1, minus = -1, big = 1000;
  EXPECT_EQ(htab_cmp_int(&one, &other_one, 0), 0);
  EXPECT_EQ(htab_cmp_int(&one, &minus, 0), 1);
  EXPECT_EQ(htab_hash_int(&big, 29, 0), 1000 % 29);
  // Negative integers are hashed as unsigned: -1 becomes 0xFFFFFFFF, which is 15 modulo 29. A
  // signed remainder would be -1 and no valid bucket.
  EXPECT_EQ(htab_hash_int(&minus, 29, 0), static_cast<int32_t>(0xFFFFFFFFu % 29));
  mcn_store_module_state(nullptr, nullptr);
}

// ------------------------------------------------------------ the table

// A case-blind match is the host's case-blind comparison's to decide: a
// stand-in that tells every pair apart leaves no text key to be found again.
int32_t memicmp_never_equal(const void*, const void*, int64_t) { return 1; }

TEST_F(HtabTest, CaseBlindMatchesAreDecidedByTheHostsComparison) {
  htab* text = htab_new_str_nocase(pool, 0, 0);
  htab* counted = htab_new_counted_nocase(pool, 0);
  const counted_str key{5, 4, "Name"};
  const counted_str other_case{5, 4, "NAME"};
  void* one = value(1);
  void* two = value(2);
  ASSERT_EQ(htab_insert(text, "Name", one), 0);
  ASSERT_EQ(htab_insert(counted, &key, two), 0);
  // Inserting may already have used the host, so the used marks are cleared here. The mark seen
  // below then comes from the two lookups.
  host.clear_vector_used();
  EXPECT_EQ(htab_find(text, "NAME"), one);
  EXPECT_EQ(htab_find(counted, &other_case), two);
  EXPECT_TRUE(host.vector_used(1));
  // The hashes do not change, so both lookups still reach the right chains. The null answers that
  // follow can therefore come only from the replaced comparison.
  host.set_service(1, 44, &memicmp_never_equal);
  EXPECT_EQ(htab_find(text, "NAME"), nullptr);
  EXPECT_EQ(htab_find(counted, &other_case), nullptr);
  htab_free(text);
  htab_free(counted);
}

TEST_F(HtabTest, InsertingAKeyTwiceReplacesTheValue) {
  htab* t = htab_new_str_nocase(pool, 0, 0);
  // The bytes still free in the current node block. Comparing it before and after shows how many
  // nodes were cut.
  const uint32_t left = t->nodes->left;
  EXPECT_EQ(htab_insert(t, "A", value(1)), 0);
  void* two = value(2);
  EXPECT_EQ(htab_insert(t, "a", two), 0);
  EXPECT_EQ(htab_count(t), 1);
  EXPECT_EQ(htab_find(t, "A"), two);
  // A node is 24 bytes, so two inserts take 48 even though the second one finds its key and just
  // swaps the value. Repeated replacement therefore uses up pool memory until the table is freed.
  EXPECT_EQ(t->nodes->left, left - 48) << "the second node is cut and left unused";
  EXPECT_EQ(t->max_depth, 0);

  // Result 1 means a refused argument, as opposed to 2 for a node that could not be allocated. A
  // null value is refused because lookup and removal answer null for a missing key, and a stored
  // null could not be told from that.
  EXPECT_EQ(htab_insert(nullptr, "A", two), 1);
  EXPECT_EQ(htab_insert(t, nullptr, two), 1);
  EXPECT_EQ(htab_insert(t, "B", nullptr), 1);
  EXPECT_EQ(htab_count(t), 1);
  htab_free(t);
}

TEST_F(HtabTest, ChainsDepthAndEmptyBuckets) {
  htab* t = int_table();
  ASSERT_EQ(t->bucket_count, 29);
  // 0, 29 and 58 all leave remainder 0 on 29 buckets and form one chain, while 1 goes to the next
  // bucket and has to stay untouched by the removals.
  const int32_t* k0 = int_key(0);
  const int32_t* k29 = int_key(29);
  const int32_t* k58 = int_key(58);
  const int32_t* k1 = int_key(1);
  void* v0 = value(0);
  void* v29 = value(29);
  void* v58 = value(58);
  void* v1 = value(1);
  htab_insert(t, k0, v0);
  EXPECT_EQ(t->max_depth, 0);
  EXPECT_EQ(t->empty_buckets, 28);
  htab_insert(t, k29, v29);
  // The recorded depth goes from 0 straight to 2, because the depth is noted only when a node
  // joins a chain that already has one.
  EXPECT_EQ(t->max_depth, 2);
  htab_insert(t, k58, v58);
  htab_insert(t, k1, v1);
  EXPECT_EQ(t->max_depth, 3);
  EXPECT_EQ(t->empty_buckets, 27);
  EXPECT_EQ(htab_count(t), 4);
  expect_consistent(t);

  // Middle, head and last of a chain; a different pointer to an equal key.
  EXPECT_EQ(htab_remove(t, int_key(29)), v29);
  // New nodes join at the tail, so the chain was 0, 29, 58. Once 29 is unlinked, 0 must point
  // straight at 58 or the rest of the chain would be lost.
  EXPECT_EQ(t->buckets[0]->next->key, k58);
  EXPECT_EQ(htab_find(t, k58), v58);
  EXPECT_EQ(htab_remove(t, k0), v0);
  EXPECT_EQ(t->buckets[0]->key, k58);
  // The key is already gone, so the answer is null and the counters must not move. Counting down
  // on a miss would break the totals checked below.
  EXPECT_EQ(htab_remove(t, k29), nullptr);
  EXPECT_EQ(t->empty_buckets, 27);
  EXPECT_EQ(htab_remove(t, k58), v58);
  EXPECT_EQ(t->buckets[0], nullptr);
  // Bucket 0 goes back to the empty count only now that its last node is out. The two earlier
  // removals left it at 27.
  EXPECT_EQ(t->empty_buckets, 28);
  EXPECT_EQ(t->max_depth, 3) << "removal keeps the recorded depth";
  EXPECT_EQ(htab_count(t), 1);
  EXPECT_EQ(htab_find(t, k58), nullptr);
  EXPECT_EQ(htab_find(t, k1), v1);
  expect_consistent(t);
  htab_free(t);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(HtabTest, EmptyCountedKeysAreOneKey) {
  // The name index of a property list: counted names, case-sensitive.
  const htab_params params{pool, 0, 0, 0, &htab_hash_counted, &htab_cmp_counted, 0};
  htab* t = htab_new(&params);
  const char unterminated[2] = {'Z', 'Z'};
  // The length is the second field. The first differs between these keys (0 and 1) and takes no
  // part in matching.
  const counted_str e1{0, 0, unterminated}, e2{1, 0, ""}, e3{0, 0, nullptr};
  const counted_str name{4, 4, "NAME"}, name_prefix{2, 2, "NAME"};
  void* first = value(1);
  void* second = value(2);
  EXPECT_EQ(htab_insert(t, &e1, first), 0);
  EXPECT_EQ(htab_insert(t, &name, value(3)), 0);
  // This key shares its text with name but has length 2, so it is the separate key NA. That makes
  // three keys in all, with the empty one.
  EXPECT_EQ(htab_insert(t, &name_prefix, value(4)), 0);
  EXPECT_EQ(htab_find(t, &e2), first);
  // The null-text key matches the entry stored under e1, so this replaces the value and adds
  // nothing. The count stays at 3, and e1 then finds the second value.
  EXPECT_EQ(htab_insert(t, &e3, second), 0);
  EXPECT_EQ(htab_count(t), 3);
  EXPECT_EQ(htab_find(t, &e1), second);
  EXPECT_EQ(htab_remove(t, &e2), second);
  EXPECT_EQ(htab_find(t, &e3), nullptr);
  EXPECT_EQ(htab_count(t), 2);
  htab_free(t);
}

TEST_F(HtabTest, NullTableGivesNeutralResults) {
  EXPECT_EQ(htab_find(nullptr, "A"), nullptr);
  EXPECT_EQ(htab_remove(nullptr, "A"), nullptr);
  EXPECT_EQ(htab_count(nullptr), 0);
  EXPECT_EQ(htab_iter_new(nullptr), nullptr);
  EXPECT_EQ(htab_iter_first(nullptr), nullptr);
  EXPECT_EQ(htab_iter_next(nullptr), nullptr);
  EXPECT_EQ(htab_iter_first_key(nullptr), nullptr);
  EXPECT_EQ(htab_iter_next_key(nullptr), nullptr);
  EXPECT_EQ(htab_iter_value(nullptr), nullptr);
  EXPECT_EQ(htab_iter_key(nullptr), nullptr);
  EXPECT_EQ(htab_iter_visited(nullptr), 0);
  htab_iter_free(nullptr);
  htab_free(nullptr);
  // Cleared first, so that an empty log afterwards shows the two printing functions wrote nothing
  // for a null table, not even a heading.
  host.log().clear();
  htab_diag(nullptr);
  htab_dump(nullptr);
  EXPECT_TRUE(host.log().lines().empty());
  htab* t = htab_new_str_nocase(pool, 0, 0);
  EXPECT_EQ(htab_find(t, nullptr), nullptr);
  EXPECT_EQ(htab_remove(t, nullptr), nullptr);
  htab_free(t);
}

// ------------------------------------------------------------ iteration

TEST_F(HtabTest, IterationEdges) {
  htab* t = int_table();
  htab_iter* it = htab_iter_new(t);
  ASSERT_NE(it, nullptr);
  // A new iterator stands before the first element and has no current value until first or next is
  // called.
  EXPECT_EQ(htab_iter_value(it), nullptr);
  EXPECT_EQ(htab_iter_first(it), nullptr);
  EXPECT_EQ(htab_iter_visited(it), 0);
  EXPECT_EQ(htab_iter_next(it), nullptr);

  // The only element in the last bucket.
  const int32_t* last = int_key(t->bucket_count - 1);
  // Key 28 falls in bucket 28, the last of 29. A scan that stopped one bucket early would report
  // the table as empty.
  void* v = value(7);
  htab_insert(t, last, v);
  EXPECT_EQ(htab_iter_first(it), v);
  EXPECT_EQ(htab_iter_value(it), v);
  EXPECT_EQ(htab_iter_key(it), last);
  EXPECT_EQ(htab_iter_visited(it), 1);
  EXPECT_EQ(htab_iter_next(it), nullptr);
  // Running off the end clears the current element as well, so the value and key of the last node
  // are not reported again. Further calls to next keep answering null until a first call starts
  // over.
  EXPECT_EQ(htab_iter_value(it), nullptr);
  EXPECT_EQ(htab_iter_key(it), nullptr);
  EXPECT_EQ(htab_iter_next(it), nullptr);
  EXPECT_EQ(htab_iter_first_key(it), last);
  EXPECT_EQ(htab_iter_next_key(it), nullptr);

  // A fresh iterator's next is its first.
  htab_iter* fresh = htab_iter_new(t);
  EXPECT_EQ(htab_iter_next(fresh), v);
  htab_iter_free(fresh);

  // Order: bucket by bucket, each chain from its head.
  htab_remove(t, last);
  // The keys are inserted out of bucket order, so the sequence below can come only from the walk:
  // bucket 0 first, then 30, 1, 59 in the order they joined bucket 1, then 28 and 57.
  const int32_t order_keys[] = {30, 1, 59, 0, 28, 57};  // buckets 1, 1, 1, 0, 28, 28
  for (int32_t k : order_keys) htab_insert(t, int_key(k), value(k));
  std::vector<int32_t> seen;
  // The same iterator is used again after the table has changed. That works because first_key
  // starts a new scan from bucket 0 and does not rely on the old position.
  for (const void* k = htab_iter_first_key(it); k != nullptr; k = htab_iter_next_key(it))
    seen.push_back(*static_cast<const int32_t*>(k));
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 30, 1, 59, 28, 57}));
  // The visit count starts again with each walk: it is 6 and does not include the element seen in
  // the earlier ones.
  EXPECT_EQ(htab_iter_visited(it), 6);
  htab_iter_free(it);
  htab_free(t);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(HtabTest, DiagnosticsLines) {
  htab* t = int_table();
  // 0, 29 and 58 share bucket 0, 3 and 32 share bucket 3, and 5 is alone. That gives a greatest
  // depth of 3 and 29 - 3 = 26 empty buckets.
  for (int32_t k : {0, 29, 58, 3, 32, 5}) htab_insert(t, int_key(k), value(k));
  host.log().clear();
  htab_diag(t);
  const std::vector<std::string> diag = {
      "Printing hashtable diagnostics", "No. of elements: 6", "No. of hash keys/buckets: 29",
      "Maximum depth of any bucket: 3", "No. of empty buckets: 26"};
  EXPECT_EQ(host.log().lines(), diag);
  host.log().clear();
  htab_dump(t);
  // The dump prints the diagnostics first and then one line for each bucket, empty ones included,
  // so its expected output is built on the list above.
  std::vector<std::string> dump = diag;
  dump.push_back("Bucket No.\tDepth");
  for (int b = 0; b < 29; ++b) {
    const int depth = b == 0 ? 3 : b == 3 ? 2 : b == 5 ? 1 : 0;
    dump.push_back(std::to_string(b) + "\t" + std::to_string(depth));
  }
  EXPECT_EQ(host.log().lines(), dump);
  htab_free(t);
}

// ------------------------------------------------------------ against a model

enum class KeyKind { text, text_nocase, counted };

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Random inserts, finds, removes and full walks on a table and on an
// unordered_map of the normalised keys; both must agree after every step.
void run_against_model(htab* t, KeyKind kind, uint32_t seed, int steps) {
  // The seed is passed in, so each table size gets its own sequence, and a failure repeats
  // exactly.
  std::mt19937 rng(seed);
  // The table keeps pointers into these containers. A vector would move its strings when it grew,
  // and with them the short texts stored inside the string objects, leaving the table with
  // dangling keys.
  std::deque<std::string> texts;
  std::deque<counted_str> counted;
  std::deque<int> values;
  std::unordered_map<std::string, void*> model;
  const char alphabet[] = "aAbBcCxX19_";
  // Turns a stored key into the form the model uses: upper case for blind text, exactly length
  // bytes for counted keys. Two keys the table must treat as equal become the same string here.
  auto key_for = [&](const void* k) -> std::string {
    if (kind == KeyKind::counted) {
      const auto* cs = static_cast<const counted_str*>(k);
      return std::string(cs->text, cs->length);
    }
    const std::string s = static_cast<const char*>(k);
    return kind == KeyKind::text_nocase ? upper(s) : s;
  };
  auto make_key = [&]() -> const void* {
    std::string& s = texts.emplace_back();
    const size_t len = rng() % 7;  // short keys from a small alphabet: many repeats
    // The last element of the array is its terminating NUL, so it is left out of the draw. A NUL
    // inside a key would cut the text kinds short.
    for (size_t i = 0; i < len; ++i) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    if (kind != KeyKind::counted) return s.c_str();
    // Counted texts are not terminated; an empty one may point anywhere.
    s.append("#tail");
    // The text pointer is taken after the append, which may have moved the buffer. The length
    // covers only the drawn characters, so a hash or compare that ran on into #tail would disagree
    // with the model.
    return &counted.emplace_back(counted_str{0, static_cast<uint16_t>(len), s.data()});
  };
  for (int step = 0; step < steps; ++step) {
    const void* key = make_key();
    const std::string norm = key_for(key);
    // Of eight draws, three insert, two look up, two remove and one walks the whole table. Inserts
    // outnumber removals so that the table fills up, and a walk does not use the key drawn for its
    // step.
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        void* v = &values.emplace_back(step);
        ASSERT_EQ(htab_insert(t, key, v), 0);
        // Assignment overwrites an existing entry, as inserting a known key does in the table.
        model[norm] = v;
        break;
      }
      case 3:
      case 4: {
        auto it = model.find(norm);
        // The key passed in is a freshly built object, so a hit means the contents matched and not
        // the address.
        ASSERT_EQ(htab_find(t, key), it == model.end() ? nullptr : it->second) << norm;
        break;
      }
      case 5:
      case 6: {
        auto it = model.find(norm);
        ASSERT_EQ(htab_remove(t, key), it == model.end() ? nullptr : it->second) << norm;
        if (it != model.end()) model.erase(it);
        break;
      }
      default: {
        htab_iter* iter = htab_iter_new(t);
        ASSERT_NE(iter, nullptr);
        std::map<std::string, void*> walked;
        for (void* v = htab_iter_first(iter); v != nullptr; v = htab_iter_next(iter)) {
          ASSERT_EQ(htab_iter_value(iter), v);
          // The emplace fails if a normalised key was already seen, which would mean that the walk
          // repeated a node or that two equal keys were stored side by side.
          ASSERT_TRUE(walked.emplace(key_for(htab_iter_key(iter)), v).second) << "key seen twice";
        }
        EXPECT_EQ(htab_iter_visited(iter), static_cast<int32_t>(model.size()));
        // The unordered model is copied into a sorted map so that the two can be compared without
        // regard to order.
        const std::map<std::string, void*> expected(model.begin(), model.end());
        EXPECT_EQ(walked, expected);
        htab_iter_free(iter);
      }
    }
    ASSERT_EQ(htab_count(t), static_cast<int32_t>(model.size()));
    // A full check walks all the chains, so it is made about once in 211 steps and again at the
    // end, while the count is compared after each step.
    if (step % 211 == 0) expect_consistent(t);
  }
  expect_consistent(t);
}

TEST_F(HtabTest, CaseSensitiveTextKeysMatchAnUnorderedMap) {
  for (int32_t expected : {0, 600, 5000}) {
    // Dividing by 20 here matches what the case-blind creator does with its expected count: 0
    // leads to 29 buckets and 600 to 37. With null functions and nocase 0 the case-sensitive text
    // pair is chosen.
    const htab_params params{pool, 0, expected / 20, expected, nullptr, nullptr, 0};
    htab* t = htab_new(&params);
    run_against_model(t, KeyKind::text, 1000u + static_cast<uint32_t>(expected), 6000);
    htab_free(t);
  }
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(HtabTest, CaseBlindTextKeysMatchAnUnorderedMap) {
  for (int32_t expected : {0, 600, 5000}) {
    htab* t = htab_new_str_nocase(pool, expected, 0);
    run_against_model(t, KeyKind::text_nocase, 2000u + static_cast<uint32_t>(expected), 6000);
    htab_free(t);
  }
  // Keys and values belong to the caller, so freeing the table has just its own blocks to give
  // back, and none may remain in the pool.
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(HtabTest, CountedKeysMatchAnUnorderedMap) {
  const htab_params params{pool, 0, 0, 0, &htab_hash_counted, &htab_cmp_counted, 0};
  htab* t = htab_new(&params);
  run_against_model(t, KeyKind::counted, 3000u, 6000);
  htab_free(t);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

// ------------------------------------------------------------ lookup paths

TEST(HtabHash, ValuesArePinned) {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  struct Case {
    std::string text;
    int32_t n, sensitive, blind;
  };
  // Forty times A makes ten equal chunks that cancel in pairs, leaving the code of z, 122. In the
  // blind sum the weights go on past 31: the 33rd byte from the end takes 31 XOR 32 = 63, and the
  // total is 67530, or 3523 modulo 64007. The bytes above 0x7F enter the blind sum unchanged,
  // which shows that no Latin-1 folding applies with the default host. Trailing blanks count in
  // both hashes.
  const std::vector<Case> cases = {
      {"Rate.EUR.3M", 29, 7, 9},
      {"Rate.EUR.3M", 64007, 39290, 19526},
      {"rate.eur.3m", 64007, 52207, 19526},
      {"rate.eur.3m", 2097221723, 1546269306, 19526},
      {"X", 64007, 88, 2728},
      {"\xe4\xf6\xfc\xc4", 29, 18, 10},
      {"\xe4\xf6\xfc\xc4", 2097221723, 1744170089, 27154},
      {"0123456789_abcdefGHIJKLMNOP.qrstuv", 64007, 62000, 43289},
      {std::string(40, 'A') + "z", 64007, 122, 3523},  // weights past 31
      {std::string(40, 'A') + "z", 2097221723, 122, 67530},
      {"ab c  ", 2097221723, 1633812547, 8263},
  };
  for (const Case& c : cases) {
    const auto length = static_cast<int32_t>(c.text.size());
    EXPECT_EQ(htab_hash_str(c.text.c_str(), c.n, 0), c.sensitive) << c.text;
    // Giving the measured length must produce the same value as letting the function find the
    // terminator, and the counted variants below must agree too. A key thus keeps its hash
    // whichever way its length is known.
    EXPECT_EQ(htab_hash_str(c.text.c_str(), c.n, length), c.sensitive) << c.text;
    EXPECT_EQ(htab_hash_str_nocase(c.text.c_str(), c.n, 0), c.blind) << c.text;
    const counted_str k{static_cast<uint16_t>(length), static_cast<uint16_t>(length),
                        c.text.c_str()};
    EXPECT_EQ(htab_hash_counted(&k, c.n, 0), c.sensitive) << c.text;
    EXPECT_EQ(htab_hash_counted_nocase(&k, c.n, 0), c.blind) << c.text;
  }
  mcn_store_module_state(nullptr, nullptr);
}

// The built-in pairs installed under other addresses, so that the table walks
// its chains through the installed functions: the reference answers.
int32_t via_hash_str(const void* k, int32_t n, int32_t u) { return htab_hash_str(k, n, u); }
int32_t via_cmp_str(const void* a, const void* b, int32_t u) { return htab_cmp_str(a, b, u); }
int32_t via_hash_str_nocase(const void* k, int32_t n, int32_t u) {
  return htab_hash_str_nocase(k, n, u);
}
int32_t via_cmp_str_nocase(const void* a, const void* b, int32_t u) {
  return htab_cmp_str_nocase(a, b, u);
}
int32_t via_hash_counted(const void* k, int32_t n, int32_t u) { return htab_hash_counted(k, n, u); }
int32_t via_cmp_counted(const void* a, const void* b, int32_t u) {
  return htab_cmp_counted(a, b, u);
}
int32_t via_hash_counted_nocase(const void* k, int32_t n, int32_t u) {
  return htab_hash_counted_nocase(k, n, u);
}
int32_t via_cmp_counted_nocase(const void* a, const void* b, int32_t u) {
  return htab_cmp_counted_nocase(a, b, u);
}

// Collects the key addresses and not the texts. Equal lists from two tables mean the same key
// objects at the same places in their chains, which is stricter than having equal contents.
std::vector<const void*> keys_in_order(htab* t) {
  std::vector<const void*> order;
  htab_iter* it = htab_iter_new(t);
  for (const void* k = htab_iter_first_key(it); k != nullptr; k = htab_iter_next_key(it))
    order.push_back(k);
  htab_iter_free(it);
  return order;
}

// Short keys over a few letters, blanks, and bytes above 0x7F, with a host
// table that folds Latin-1 letters, on 29 buckets: many keys share a chain, so keys differing
// only in case, in trailing blanks or in length meet in the compare.
TEST_F(HtabTest, BuiltInPairsAnswerAsTheInstalledFunctionsDo) {
  std::array<uint8_t, 256> latin_upcase{};
  for (int c = 0; c < 256; ++c) {
    // 0xF7 is the division sign, and 0xFF is left out because its upper case is not in Latin-1:
    // subtracting 0x20 would give 0xDF, a different letter. Both therefore map to themselves.
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    latin_upcase[c] = static_cast<uint8_t>(lower ? c - 0x20 : c);
  }
  // The host keeps just a pointer to this local array, so it has to be cleared again before the
  // test returns and the array is gone.
  host.object()->host_upcase_table = latin_upcase.data();

  struct Pair {
    const char* name;
    htab_hash_fn hash, via_hash;
    htab_cmp_fn cmp, via_cmp;
    int32_t user_arg;  // fixed text length; 0 = NUL-terminated
    bool counted;
  };
  const Pair pairs[] = {
      {"text", &htab_hash_str, &via_hash_str, &htab_cmp_str, &via_cmp_str, 0, false},
      {"text/3", &htab_hash_str, &via_hash_str, &htab_cmp_str, &via_cmp_str, 3, false},
      {"text nocase", &htab_hash_str_nocase, &via_hash_str_nocase, &htab_cmp_str_nocase,
       &via_cmp_str_nocase, 0, false},
      {"text nocase/3", &htab_hash_str_nocase, &via_hash_str_nocase, &htab_cmp_str_nocase,
       &via_cmp_str_nocase, 3, false},
      {"counted", &htab_hash_counted, &via_hash_counted, &htab_cmp_counted, &via_cmp_counted, 0,
       true},
      {"counted nocase", &htab_hash_counted_nocase, &via_hash_counted_nocase,
       &htab_cmp_counted_nocase, &via_cmp_counted_nocase, 0, true},
  };
  // '@' and '`', and 0xF7 and 0xD7, differ by 0x20 without being one letter.
  const char alphabet[] = {'a', 'A', 'b', 'B', ' ', '\xe4', '\xc4', '@', '`', '\xf7', '\xd7'};
  std::mt19937 rng(11);
  // These seed texts make sure the awkward pairs occur whatever the generator draws: the same word
  // with different blanks or case, prefixes, and blanks alone.
  std::deque<std::string> texts = {"",      "abc",  "ABC",  "abc ",   "abc  ", "ABC   ",
                                   "ab",    "abcd", "\xe4", "\xc4",   "\xe4 ", "a\xe4",
                                   "A\xc4", "   ",  " ",    "abcdef", "ABCxyz"};
  while (texts.size() < 400) {
    std::string t;
    // This alphabet is a list of characters with no terminating NUL, so its whole size is used.
    for (uint32_t n = rng() % 7; n > 0; --n) t.push_back(alphabet[rng() % sizeof alphabet]);
    texts.push_back(t);
  }
  std::deque<counted_str> counted;
  // Runs once texts is complete. The counted keys point into its strings, which must not change
  // from here on.
  for (const std::string& t : texts) {
    const auto n = static_cast<uint16_t>(t.size());
    counted.push_back({n, n, t.c_str()});
  }
  // An empty key with a null text has to match the empty keys that point at real strings.
  counted.push_back({0, 0, nullptr});
  counted.push_back({3, 3, "ABCDEF"});  // text longer than the key

  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    std::vector<const void*> keys;
    if (p.counted) {
      for (const counted_str& c : counted) keys.push_back(&c);
    } else {
      // With a fixed length of 3 the functions read three bytes without looking for a terminator,
      // so shorter texts are left out. A user_arg of 0 lets all of them in.
      for (const std::string& t : texts)
        if (t.size() >= static_cast<size_t>(p.user_arg)) keys.push_back(t.c_str());
    }
    const htab_params fast_params{pool, p.user_arg, 0, 0, p.hash, p.cmp, 0};
    const htab_params ref_params{pool, p.user_arg, 0, 0, p.via_hash, p.via_cmp, 0};
    htab* fast = htab_new(&fast_params);
    htab* ref = htab_new(&ref_params);
    ASSERT_EQ(fast->bucket_count, 29);
    // Compares the two tables from outside and inside: totals, chain order and a lookup of each
    // key, including those never inserted, so that wrong hits show up as well as misses.
    auto same_state = [&] {
      EXPECT_EQ(htab_count(fast), htab_count(ref));
      EXPECT_EQ(fast->empty_buckets, ref->empty_buckets);
      EXPECT_EQ(fast->max_depth, ref->max_depth);
      EXPECT_EQ(keys_in_order(fast), keys_in_order(ref));
      for (const void* k : keys) ASSERT_EQ(htab_find(fast, k), htab_find(ref, k));
    };
    // Even keys go in, some twice; then every third key comes out.
    for (size_t i = 0; i < keys.size(); i += 2) {
      // Both tables get the same value pointer, so whatever find and remove return can be compared
      // directly.
      void* v = value(static_cast<int>(i));
      ASSERT_EQ(htab_insert(fast, keys[i], v), 0);
      ASSERT_EQ(htab_insert(ref, keys[i], v), 0);
    }
    // More than 50 keys on 29 buckets means some must share a chain. Without this check the
    // comparison could pass on tables that hardly ever compare two keys.
    EXPECT_GT(htab_count(fast), 50);
    same_state();
    // Multiples of 6 name keys that were inserted. The odd multiples of 3 were not, so they remove
    // an equal key stored under another address or find nothing, and both tables must agree on
    // which.
    for (size_t i = 0; i < keys.size(); i += 3)
      ASSERT_EQ(htab_remove(fast, keys[i]), htab_remove(ref, keys[i])) << i;
    same_state();
    expect_consistent(fast);
    htab_free(fast);
    htab_free(ref);
  }
  // Done before latin_upcase goes out of scope, because the host object belongs to the fixture and
  // outlives it.
  host.object()->host_upcase_table = nullptr;
}

// The rules the walks keep, key by key in one chain.
TEST_F(HtabTest, KeysMeetingInOneChain) {
  struct Case {
    const char* name;
    bool nocase;
    int32_t user_arg;
    const char* stored;
    const char* asked;
    bool found;
  };
  // Pairs that land in one bucket of 29 (checked below), so the compare decides.
  const Case cases[] = {
      {"case differs", false, 0, "aaaaa", "aaaAA", false},
      {"case differs, blind", true, 0, "abc", "ABC", true},
      {"trailing blanks", false, 0, "ai", "ai   ", true},
      {"trailing blanks, stored", false, 0, "al    ", "al", true},
      {"trailing blanks, blind", true, 0, "ab", "AB                        ", false},
      {"prefix", true, 0, "aaa", "aa", false},
      {"fixed length", false, 2, "ABx", "ABy", true},
      {"fixed length, blind", true, 2, "abx", "ABy", true},
  };
  for (const Case& c : cases) {
    // Both functions are null, so nocase alone chooses the text pair, and user_arg is the fixed
    // key length where it is above 0.
    const htab_params params{pool, c.user_arg, 0, 0, nullptr, nullptr, c.nocase ? 1 : 0};
    htab* t = htab_new(&params);
    // Without a shared bucket a miss would prove nothing about the compare. For aaaaa and aaaAA
    // the XOR of the chunks is 0x61616100 both times. For aaa and aa the blind sums are 5850 and
    // 3965, and both leave 21 modulo 29.
    ASSERT_EQ(t->hash(c.stored, t->bucket_count, c.user_arg),
              t->hash(c.asked, t->bucket_count, c.user_arg))
        << c.name << ": not one bucket";
    void* v = value(1);
    ASSERT_EQ(htab_insert(t, c.stored, v), 0);
    EXPECT_EQ(htab_find(t, c.asked), c.found ? v : nullptr) << c.name;
    // Removal has to follow the same matching rule as lookup. On a miss the stored key must
    // survive, which the count of 1 confirms.
    EXPECT_EQ(htab_remove(t, c.asked), c.found ? v : nullptr) << c.name;
    EXPECT_EQ(htab_count(t), c.found ? 0 : 1) << c.name;
    htab_free(t);
  }
}

// ------------------------------------------------------------ fault sweep

// Each allocation of the scenario fails in turn: creation gives null and
// leaves nothing in the pool; an insert that cannot have a node answers 2 and
// leaves the table as it was; an iterator that cannot be had is null.
TEST_F(HtabTest, FaultSweepKeepsTheTableConsistent) {
  std::vector<std::string> keys;
  // The keys are distinct, so each insert needs a new node. At 41 nodes a block, 4,500 keys take
  // 110 node blocks, which gives the sweep many places to fail. The vector is complete before any
  // pointer into it is handed out.
  for (int i = 0; i < 4500; ++i) keys.push_back("key-" + std::to_string(i * 31));
  const bool completed = sweep_faults(host.faults(), 400, [&](uint64_t n, bool& failed) {
    htab* t = htab_new_str_nocase(pool, 0, 0);  // 1,000-byte node blocks: 41 nodes each
    if (t == nullptr) {
      failed = true;
      // Creation takes more than one allocation, so a failure at a later one must give back what
      // the earlier ones obtained.
      EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
    } else {
      int32_t inserted = 0;
      for (const std::string& k : keys) {
        // The key's own text serves as its value, so a later lookup can be checked without a
        // second container. The cast is needed because values are passed as plain void pointers.
        const int rc = htab_insert(t, k.c_str(), const_cast<char*>(k.c_str()));
        if (rc != 0) {
          failed = true;
          EXPECT_EQ(rc, 2) << "fault " << n;
          // The failed insert must leave no trace: the count equals the number of successes, and
          // the key cannot be found.
          EXPECT_EQ(htab_count(t), inserted) << "fault " << n;
          EXPECT_EQ(htab_find(t, k.c_str()), nullptr) << "fault " << n;
          break;
        }
        ++inserted;
      }
      // The iterator is tried only when all inserts worked, so that each run meets its fault at
      // one place in the scenario.
      if (!failed) {
        htab_iter* it = htab_iter_new(t);
        if (it == nullptr) {
          failed = true;
        } else {
          int32_t walked = 0;
          for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it)) ++walked;
          EXPECT_EQ(walked, inserted);
          htab_iter_free(it);
        }
      }
      // Injection is switched off before the table is examined, so that the checks and the
      // repeated insert below cannot hit a fault of their own.
      host.faults().clear();
      expect_consistent(t);
      // With 4,500 keys on 29 buckets a chain holds about 155 nodes, so a sample of every 97th key
      // keeps the many runs of the sweep short.
      for (int32_t i = 0; i < inserted; i += 97)
        ASSERT_EQ(htab_find(t, keys[i].c_str()), keys[i].c_str()) << "fault " << n;
      // The second condition leaves out the case where the iterator failed: all keys are in by
      // then, and keys[inserted] would be past the end.
      if (failed && inserted < static_cast<int32_t>(keys.size())) {
        const std::string& k = keys[inserted];
        // The key that could not be stored goes in once memory is available again, so a failed
        // allocation does not leave the table or its node pool unusable.
        EXPECT_EQ(htab_insert(t, k.c_str(), const_cast<char*>(k.c_str())), 0);
        EXPECT_EQ(htab_count(t), inserted + 1);
      }
      htab_free(t);
    }
    // Repeated here for the path where creation failed, which does not pass the earlier clear.
    host.faults().clear();
    EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
  });
  // The sweep must reach a run in which no allocation failed. Otherwise some allocation of the
  // scenario was never tested.
  EXPECT_TRUE(completed) << "the scenario never ran to the end";
}

}  // namespace
