// Tests of the plain memory routines: tables of edge cases, forward-copy
// propagation, overlapping moves against memmove, and duplication through a
// fake host pool.
#include "src/runtime/memory_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// 16-bit units laid out in memory as the host would see them.
Bytes units_to_bytes(std::initializer_list<uint16_t> units) {
  Bytes out(units.size() * 2);
  std::size_t i = 0;
  for (uint16_t u : units) {
    std::memcpy(out.data() + i, &u, 2);
    i += 2;
  }
  return out;
}

// ------------------------------------------------------------ tests and scans

TEST(MemoryOpsScan, AllByteAndAllShort) {
  struct Case {
    int value;
    Bytes data;
    uint64_t count;
    int expected;
  };
  const std::vector<Case> byte_cases = {
      {0, {0, 0, 0}, 3, 1},
      {0, {0, 0, 1}, 3, 0},
      {0, {0, 0, 1}, 2, 1},  // only within the count
      {7, {}, 0, 1},         // count 0
      {0xff, {0xff, 0xff}, 2, 1},
      {-1, {0xff, 0xff}, 2, 1},  // low byte of the value
      {0x20, {0x20, 0x21}, 2, 0},
  };
  for (const Case& c : byte_cases) {
    EXPECT_EQ(mem_all_byte(c.value, c.data.data(), c.count), c.expected) << "value " << c.value;
  }

  const std::vector<Case> short_cases = {
      {0x2020, units_to_bytes({0x2020, 0x2020}), 2, 1},
      {0x2020, units_to_bytes({0x2020, 0x2021}), 2, 0},
      {0x2020, units_to_bytes({0x2020, 0x2021}), 1, 1},
      {0xffff, units_to_bytes({0xffff}), 1, 1},
      {0x00ff, units_to_bytes({0xff00}), 1, 0},  // a unit, not its bytes
      {5, {}, 0, 1},
  };
  for (const Case& c : short_cases) {
    EXPECT_EQ(mem_all_short(c.value, c.data.data(), c.count), c.expected) << "value " << c.value;
  }
  // Units at an odd address.
  Bytes odd = {0x99, 0x34, 0x12, 0x34, 0x12};
  EXPECT_EQ(mem_all_short(0x1234, odd.data() + 1, 2), 1);
}

TEST(MemoryOpsScan, FindByteAndFindNot) {
  struct Case {
    Bytes data;
    uint64_t count;
    int value;
    int64_t find;
    int64_t find_not;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 2}, 4, 2, 1, 0},
      {{2, 2, 3, 2}, 4, 2, 0, 2},
      {{2, 2, 2}, 3, 2, 0, -1},
      {{1, 1, 1}, 3, 2, -1, 0},
      {{1, 1, 2}, 2, 2, -1, 0},  // only within the count
      {{0x80, 0xff}, 2, 0xff, 1, 0},
      {{0xff, 0xff}, 2, -1, 0, -1},  // low byte of the value
      {{}, 0, 1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mem_find_byte(c.data.data(), c.count, c.value), c.find) << "value " << c.value;
    EXPECT_EQ(mem_find_not_byte(c.data.data(), c.count, c.value), c.find_not) << "value " << c.value;
  }
  EXPECT_EQ(mem_find_byte(nullptr, 10, 0), -1);

  struct ShortCase {
    Bytes data;
    uint64_t count;
    int value;
    int64_t expected;
  };
  const std::vector<ShortCase> short_cases = {
      {units_to_bytes({0x2020, 0x2020, 0x4141}), 3, 0x2020, 2},
      {units_to_bytes({0x2020, 0x2020}), 2, 0x2020, -1},
      {units_to_bytes({0x2020, 0x2021}), 1, 0x2020, -1},
      {units_to_bytes({0x0020, 0x2020}), 2, 0x2020, 0},
      {{}, 0, 0, -1},
  };
  for (const ShortCase& c : short_cases) {
    EXPECT_EQ(mem_find_not_short(c.data.data(), c.count, c.value), c.expected);
  }
}

TEST(MemoryOpsScan, AnyTopFfff) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t count;
    int expected;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2}, 3, 0},
      {{0, 0xffff000000000000ull}, 2, 1},
      {{0xffff000000000000ull, 0}, 1, 1},
      {{0, 0xffff000000000000ull}, 1, 0},     // only within the count
      {{0xfffe000000000000ull, 0x0000ffffffffffffull}, 2, 0},
      {{0xffffffffffffffffull}, 1, 1},
      {{0x7fff000000000000ull, 0xffff7ff800000000ull}, 2, 1},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mem_any_top_ffff(c.values.data(), c.count), c.expected);
  }
  // The top 16 bits are the element's last two bytes in memory.
  uint64_t last_two = 0;
  reinterpret_cast<unsigned char*>(&last_two)[6] = 0xff;
  reinterpret_cast<unsigned char*>(&last_two)[7] = 0xff;
  EXPECT_EQ(mem_any_top_ffff(&last_two, 1), 1);
}

// ---------------------------------------------------------- fill and compare

TEST(MemoryOpsFill, FillsExactlyTheCount) {
  struct Case {
    bool units;
    int value;
    uint64_t count;
    std::size_t offset;
    Bytes expected_span;
  };
  const std::vector<Case> cases = {
      {false, 'x', 3, 0, {'x', 'x', 'x'}},
      {false, 0x1ff, 2, 1, {0xff, 0xff}},  // low byte of the value
      {false, 0, 0, 2, {}},
      {true, 0x1234, 2, 0, units_to_bytes({0x1234, 0x1234})},
      {true, 0xabcd, 3, 1, units_to_bytes({0xabcd, 0xabcd, 0xabcd})},  // odd address
      {true, 0x12345, 1, 0, units_to_bytes({0x2345})},
      {true, 7, 0, 3, {}},
  };
  for (const Case& c : cases) {
    Bytes buffer(16, 0xee);
    if (c.units) {
      mem_fill_short(buffer.data() + c.offset, c.value, c.count);
    } else {
      mem_fill_byte(buffer.data() + c.offset, c.value, c.count);
    }
    Bytes expected(16, 0xee);
    std::copy(c.expected_span.begin(), c.expected_span.end(), expected.begin() + static_cast<long>(c.offset));
    EXPECT_EQ(buffer, expected) << (c.units ? "units" : "bytes") << ", value " << c.value;
  }
}

TEST(MemoryOpsCompare, ByteAndShortOrder) {
  struct Case {
    Bytes a;
    Bytes b;
    uint64_t count;
    int expected;
  };
  const std::vector<Case> byte_cases = {
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 4}, 3, -1},
      {{1, 9, 3}, {1, 2, 4}, 3, 1},
      {{1, 2, 3}, {1, 2, 4}, 2, 0},  // only within the count
      {{0x80}, {0x7f}, 1, 1},        // unsigned
      {{0x00}, {0xff}, 1, -1},
      {{5}, {6}, 0, 0},
      {{10, 0}, {200, 0}, 2, -1},    // -1, never the raw difference
  };
  for (const Case& c : byte_cases) {
    EXPECT_EQ(mem_cmp_byte(c.a.data(), c.b.data(), c.count), c.expected);
  }

  const std::vector<Case> short_cases = {
      {units_to_bytes({1, 2}), units_to_bytes({1, 2}), 2, 0},
      {units_to_bytes({1, 2}), units_to_bytes({1, 3}), 2, -1},
      {units_to_bytes({0x8000}), units_to_bytes({0x7fff}), 1, 1},  // unsigned
      // Compared as units, not as bytes: 0x0100 > 0x00ff although its first
      // byte in memory is the smaller one.
      {units_to_bytes({0x0100}), units_to_bytes({0x00ff}), 1, 1},
      {units_to_bytes({1, 2}), units_to_bytes({1, 3}), 1, 0},
      {{}, {}, 0, 0},
  };
  for (const Case& c : short_cases) {
    EXPECT_EQ(mem_cmp_short(c.a.data(), c.b.data(), c.count), c.expected);
  }
}

// ---------------------------------------------------------------------- copy

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte_dist(0, 255);
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(byte_dist(rng));
  return out;
}

TEST(MemoryOpsCopy, ForwardCopyOfSeparateAreas) {
  std::mt19937 rng(5);
  // Both sides of the block-copy threshold, and areas exactly the count apart.
  for (uint64_t count : {0ull, 1ull, 17ull, 3201ull, 3202ull, 10000ull}) {
    const Bytes source = random_bytes(rng, count);
    Bytes destination(count + 2, 0xee);
    mem_copy_fwd(source.data(), destination.data() + 1, count);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + 1)) << count;
    EXPECT_EQ(destination.front(), 0xee) << count;
    EXPECT_EQ(destination.back(), 0xee) << count;

    Bytes adjacent = random_bytes(rng, 2 * count);
    const Bytes before = adjacent;
    mem_copy_fwd(adjacent.data(), adjacent.data() + count, count);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<long>(count),
                           adjacent.begin() + static_cast<long>(count)))
        << "adjacent areas, " << count;
  }
}

TEST(MemoryOpsCopy, ForwardCopyIntoItsOwnSourceRepeatsTheLeadingBytes) {
  std::mt19937 rng(6);
  // A destination `shift` bytes into the source ends up holding the first
  // `shift` source bytes over and over, small and large counts alike.
  for (uint64_t count : {5ull, 100ull, 3201ull, 5000ull}) {
    for (std::size_t shift : {1u, 3u, 8u}) {
      Bytes area = random_bytes(rng, count + shift);
      const Bytes before = area;
      mem_copy_fwd(area.data(), area.data() + shift, count);
      for (std::size_t i = 0; i < count + shift; ++i) {
        ASSERT_EQ(area[i], before[i % shift]) << "count " << count << ", shift " << shift << ", byte " << i;
      }
    }
  }
  // A destination before the source: a front-to-back copy is an ordinary move.
  Bytes area = random_bytes(rng, 4100);
  const Bytes before = area;
  mem_copy_fwd(area.data() + 4, area.data(), 4096);
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), area.begin()));
}

TEST(MemoryOpsCopy, MoveMatchesMemmoveOnOverlappingAreas) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pos(0, 300);
  std::uniform_int_distribution<std::size_t> len(0, 300);
  for (int round = 0; round < 5000; ++round) {
    const std::size_t count = len(rng);
    const std::size_t from = pos(rng);
    // Alternate: destination after the source, then before it, mostly overlapping.
    const std::size_t delta = std::uniform_int_distribution<std::size_t>(0, count + 8)(rng);
    const std::size_t to = round % 2 == 0 ? from + delta : (from >= delta ? from - delta : 0);

    Bytes area = random_bytes(rng, 1000);  // holds from/to up to 608 plus 300
    Bytes expected = area;
    std::memmove(expected.data() + to, expected.data() + from, count);
    mem_move(area.data() + from, area.data() + to, count);
    ASSERT_EQ(area, expected) << "from " << from << " to " << to << ", count " << count;
  }
}

// ----------------------------------------------------------------- duplicate

// A host pool whose allocation can be told to fail; it records each request.
struct FakePool {
  host_pool pool{};
  bool fail = false;
  int calls = 0;
  uint64_t last_size = 0;
  uint64_t last_flags = 99;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;

  FakePool() { pool.alloc = &FakePool::allocate; }

  static void* allocate(host_pool* self, uint64_t size, uint64_t flags) {
    auto* fake = reinterpret_cast<FakePool*>(self);  // pool is the first member
    ++fake->calls;
    fake->last_size = size;
    fake->last_flags = flags;
    if (fake->fail) return nullptr;
    fake->blocks.emplace_back(new unsigned char[size == 0 ? 1 : size]);
    return fake->blocks.back().get();
  }
};
static_assert(offsetof(FakePool, pool) == 0);

TEST(MemoryOpsDup, CopiesThroughThePool) {
  const Bytes source = {'d', 'u', 'p', 0, 0xff, 7};
  FakePool fake;
  void* copy = mem_dup(source.data(), source.size(), &fake.pool);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, static_cast<const void*>(source.data()));
  EXPECT_EQ(std::memcmp(copy, source.data(), source.size()), 0);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(fake.last_size, source.size());
  EXPECT_EQ(fake.last_flags, 0u);
}

TEST(MemoryOpsDup, NullForNullSourcePoolOrFailedAllocation) {
  const Bytes source = {1, 2, 3};
  FakePool fake;
  EXPECT_EQ(mem_dup(nullptr, 3, &fake.pool), nullptr);
  EXPECT_EQ(mem_dup(source.data(), 3, nullptr), nullptr);
  EXPECT_EQ(fake.calls, 0) << "nothing to allocate for a null source";

  fake.fail = true;
  EXPECT_EQ(mem_dup(source.data(), 3, &fake.pool), nullptr);
  EXPECT_EQ(fake.calls, 1);
}

TEST(MemoryOpsStatus, FixedCode) { EXPECT_EQ(status_fixed_code(), 0x803fc004u); }

}  // namespace
