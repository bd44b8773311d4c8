// Tests of the string buffer: default capacities, growth to max(2C, L+n), the
// append variants (null and empty inputs, counted texts, appending a buffer to
// itself), reset with and without zero-fill, own pools, random appends against
// std::string, and a fault sweep in which a failed growth keeps the content and
// marks the buffer failed until reset.
#include "src/runtime/sbuf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "src/runtime/module_entry.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::Host;
using qel::test::sweep_faults;

// Checks the buffer against a std::string model or exact expected text, and looks into its
// capacity, data pointer and flags where the text alone would not show a mistake. Buffers live
// either in the fixture's pool or in one they make themselves, and the host's pool and block
// counts show whether freeing gave everything back. The fault tests make one allocation fail per
// round and compare the buffer with its state just before the failing call.
class SbufTest : public qel::test::HostFixture {
 protected:
  // Built from the stored length, so the comparison does not depend on a terminator in the buffer.
  static std::string text(const sbuf* b) { return std::string(sbuf_data(b), sbuf_len(b)); }
  size_t pools_named(const char* name) { return host.pools().pools().count(name); }

};

TEST_F(SbufTest, CapacityDefaultsAndIsWrittenBack) {
  struct Case {
    int32_t requested, capacity;
  };
  for (const Case c : {Case{0, 256}, Case{-3, 256}, Case{1, 1}, Case{10, 10}, Case{4096, 4096}}) {
    // Made anew for each case, because sbuf_new overwrites the requested capacity: after a request
    // of -3 the field reads 256.
    sbuf_params params{pool, c.requested, 0};
    sbuf* b = sbuf_new(&params);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, static_cast<uint32_t>(c.capacity)) << c.requested;
    EXPECT_EQ(params.capacity, c.capacity) << c.requested;
    EXPECT_EQ(sbuf_len(b), 0u);
    EXPECT_EQ(sbuf_failed(b), 0);
    EXPECT_EQ(b->own_pool, 0);
    sbuf_free(b);
  }
  EXPECT_EQ(sbuf_new(nullptr), nullptr);

  // This constructor has a default of its own, 200 instead of 256, for zero and negative requests.
  for (const Case c : {Case{0, 200}, Case{-1, 200}, Case{1, 1}, Case{300, 300}}) {
    sbuf* b = sbuf_new_sized(pool, c.requested);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, static_cast<uint32_t>(c.capacity)) << c.requested;
    EXPECT_EQ(b->zero_fill, 0);
    sbuf_free(b);
  }
  // Zero is the right total only because each buffer above was freed: both its header and its
  // storage must be back.
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(SbufTest, GrowthTakesTwiceTheCapacityOrWhatIsNeeded) {
  struct Case {
    int32_t capacity;
    std::vector<int32_t> appends;
    uint32_t final_capacity;
  };
  // With 256 bytes, 200 + 57 = 257 does not fit and gives max(512, 257) = 512; 255 more fill that
  // exactly, while 256 more need 513 and give 1024. From 10, 5 + 16 = 21 beats the doubled 20, so
  // the capacity becomes 21.
  const std::vector<Case> cases = {
      {0, {300}, 512},          {0, {600}, 600},           {0, {256}, 256},
      {0, {257}, 512},          {0, {200, 56}, 256},       {0, {200, 57}, 512},
      {0, {200, 57, 255}, 512}, {0, {200, 57, 256}, 1024}, {1, {1, 1, 1, 1, 1}, 8},
      {10, {25}, 25},           {10, {5, 16}, 21},         {10, {5, 15}, 20},
  };
  for (const Case& c : cases) {
    sbuf_params params{pool, c.capacity, 0};
    sbuf* b = sbuf_new(&params);
    std::string model;
    char fill = 'a';
    for (int32_t n : c.appends) {
      // Each chunk gets its own letter, so bytes lost or misplaced by a growth show up in the
      // comparison.
      const std::string chunk(static_cast<size_t>(n), fill++);
      ASSERT_EQ(sbuf_append(b, chunk.data(), n), 0);
      model += chunk;
    }
    EXPECT_EQ(b->capacity, c.final_capacity);
    EXPECT_EQ(text(b), model);
    sbuf_free(b);
  }
}

TEST_F(SbufTest, AppendVariants) {
  sbuf* b = sbuf_new_sized(pool, 4);
  // A length of -1 means the text is measured up to its terminator.
  EXPECT_EQ(sbuf_append(b, "abc", -1), 0);
  EXPECT_EQ(text(b), "abc");
  EXPECT_EQ(sbuf_append(b, "xyz", 0), 0);
  // Null text reports 1 but does not mark the buffer failed: the next append still answers 0.
  EXPECT_EQ(sbuf_append(b, nullptr, 3), 1);
  EXPECT_EQ(sbuf_append(b, "", -1), 0);
  EXPECT_EQ(text(b), "abc");

  // These variants answer the buffer itself, not a status, even when there is nothing to add.
  EXPECT_EQ(sbuf_append_n(b, "defgh", 2), b);
  EXPECT_EQ(sbuf_append_n(b, nullptr, 2), b);
  EXPECT_EQ(sbuf_append_n(b, "zz", 0), b);
  EXPECT_EQ(sbuf_append_str(b, "-x-"), b);
  EXPECT_EQ(sbuf_append_str(b, nullptr), b);
  EXPECT_EQ(text(b), "abcde-x-");

  const char not_terminated[3] = {'Q', 'R', 'S'};
  // The second number is the length that counts: with 2, only Q and R are taken and the 3 before
  // it plays no part.
  const counted_str counted{3, 2, not_terminated};
  const counted_str empty{0, 0, not_terminated};
  const counted_str absent{0, 0, nullptr};
  EXPECT_EQ(sbuf_append_counted(b, &counted), b);
  EXPECT_EQ(sbuf_append_counted(b, &empty), b);
  EXPECT_EQ(sbuf_append_counted(b, &absent), b);
  EXPECT_EQ(sbuf_append_counted(b, nullptr), b);
  EXPECT_EQ(text(b), "abcde-x-QR");

  sbuf* other = sbuf_new_sized(pool, 0);
  sbuf_append_str(other, "<tail>");
  EXPECT_EQ(sbuf_append_sbuf(b, other), b);
  EXPECT_EQ(sbuf_append_sbuf(b, nullptr), b);
  EXPECT_EQ(text(b), "abcde-x-QR<tail>");
  EXPECT_EQ(text(other), "<tail>");

  // The buffer's own bytes, although growth moves them.
  for (int i = 0; i < 6; ++i) {
    const std::string before = text(b);
    // The text is 16 bytes long in a capacity of 16, so each of the six rounds doubles both, up to
    // 1024, and has to move the storage it is reading from.
    EXPECT_EQ(sbuf_append_sbuf(b, b), b);
    EXPECT_EQ(text(b), before + before);
  }
  const std::string before = text(b);
  // The buffer is full at 1024, so these 4 bytes force a growth while the source pointer still
  // refers to the old storage. They are "de-x".
  sbuf_append_n(b, sbuf_data(b) + 3, 4);
  EXPECT_EQ(text(b), before + before.substr(3, 4));
  EXPECT_EQ(sbuf_failed(b), 0);

  // Null buffers.
  EXPECT_EQ(sbuf_append(nullptr, "a", 1), 1);
  EXPECT_EQ(sbuf_append_n(nullptr, "a", 1), nullptr);
  EXPECT_EQ(sbuf_append_str(nullptr, "a"), nullptr);
  EXPECT_EQ(sbuf_append_counted(nullptr, &counted), nullptr);
  EXPECT_EQ(sbuf_append_sbuf(nullptr, other), nullptr);
  EXPECT_EQ(sbuf_len(nullptr), 0u);
  EXPECT_EQ(sbuf_data(nullptr), nullptr);
  EXPECT_EQ(sbuf_failed(nullptr), 0);
  sbuf_reset(nullptr);
  sbuf_free(nullptr);

  sbuf_free(other);
  sbuf_free(b);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(SbufTest, ResetEmptiesAndClearsWithZeroFill) {
  for (int zero_fill : {0, 1}) {
    sbuf_params params{pool, 16, zero_fill};
    sbuf* b = sbuf_new(&params);
    if (zero_fill != 0) {
      // Runs to the capacity, not the length, since zero-fill covers the unused bytes too.
      for (uint32_t i = 0; i < b->capacity; ++i) ASSERT_EQ(b->data[i], 0) << "fresh byte " << i;
    }
    // 50 bytes exceed both 16 and its double, so the capacity becomes exactly 50 and every byte of
    // it holds text that the reset has to clear.
    sbuf_append_str(b, "some text that grows the buffer past sixteen bytes");
    const uint32_t capacity = b->capacity;
    sbuf_reset(b);
    EXPECT_EQ(sbuf_len(b), 0u);
    EXPECT_EQ(b->capacity, capacity) << "reset keeps the storage";
    if (zero_fill != 0) {
      for (uint32_t i = 0; i < b->capacity; ++i) ASSERT_EQ(b->data[i], 0) << "byte " << i;
    }
    sbuf_append_str(b, "again");
    EXPECT_EQ(text(b), "again");
    sbuf_free(b);
  }
}

TEST_F(SbufTest, OwnPoolIsMadeAndDestroyed) {
  sbuf_params params{nullptr, 0, 0};
  sbuf* b = sbuf_new(&params);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->own_pool, 1);
  EXPECT_EQ(pools_named("CMPSBUFF"), 1u);
  // Since the field stays null, the same parameters make a second pool for the second buffer
  // instead of sharing the first.
  EXPECT_EQ(params.pool, nullptr) << "the made pool belongs to the buffer";
  sbuf* second = sbuf_new(&params);
  EXPECT_EQ(pools_named("CMPSBUFF"), 2u);
  // 10,000 bytes make the first buffer grow repeatedly inside its own pool, before freeing it must
  // leave the second one untouched.
  for (int i = 0; i < 1000; ++i) sbuf_append_str(b, "0123456789");
  sbuf_append_str(second, "kept");
  sbuf_free(b);
  EXPECT_EQ(pools_named("CMPSBUFF"), 1u);
  EXPECT_EQ(text(second), "kept");
  sbuf_free(second);
  EXPECT_EQ(pools_named("CMPSBUFF"), 0u);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(SbufTest, RandomAppendsMatchAString) {
  // The fixed seed repeats the same sequence in each run, so a failing step can be found again.
  std::mt19937 rng(77);
  std::vector<int32_t> sizes = {0, 1};
  for (int k = 1; k <= 12; ++k) {
    const int32_t p = int32_t{1} << k;
    // Sizes just below, at and above each power of two, from 2 to 4096, hit the edges where a
    // doubled capacity is just enough or one byte short.
    sizes.insert(sizes.end(), {p - 1, p, p + 1});
  }
  sbuf* b = sbuf_new_sized(pool, 1);
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    const int32_t n = sizes[rng() % sizes.size()];
    std::string chunk(static_cast<size_t>(n), '\0');
    // Only letters are used, so the variant that stops at a terminator takes all n bytes as well.
    for (char& c : chunk) c = static_cast<char>('a' + rng() % 26);
    switch (rng() % 4) {
      case 0:
        sbuf_append(b, chunk.data(), n);
        break;
      case 1:
        sbuf_append_n(b, chunk.data(), n);
        break;
      case 2:
        sbuf_append_str(b, chunk.c_str());
        break;
      default: {
        // The largest chunk is 4097 bytes, which fits the 16-bit length.
        const counted_str cs{static_cast<uint16_t>(n), static_cast<uint16_t>(n), chunk.data()};
        sbuf_append_counted(b, &cs);
      }
    }
    model += chunk;
    ASSERT_EQ(sbuf_len(b), model.size());
    ASSERT_GE(b->capacity, b->length);
    // The length is checked at every step, the whole text only every 500 steps, after which the
    // buffer starts over with the capacity it has reached.
    if (step % 500 == 499) {
      ASSERT_EQ(text(b), model);
      sbuf_reset(b);
      model.clear();
    }
  }
  EXPECT_EQ(text(b), model);
  sbuf_free(b);
}

TEST_F(SbufTest, CreationFailureIsLoggedAndLeavesNothing) {
  for (bool own : {false, true}) {
    const bool completed = sweep_faults(host.faults(), 10, [&](uint64_t n, bool& failed) {
      // Emptied each round, so a message from an earlier round cannot satisfy or break the checks
      // below.
      host.log().clear();
      const uint64_t pools = host.pools().pools_alive();
      sbuf* b = own ? [] {
        sbuf_params params{nullptr, 0, 0};
        return sbuf_new(&params);
      }()
                    : sbuf_new_sized(pool, 0);
      host.faults().clear();
      if (b == nullptr) {
        failed = true;
        // A creation that fails halfway must also give back the pool it had already made.
        EXPECT_EQ(host.pools().pools_alive(), pools) << "fault " << n;
        EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
        if (!own) {
          EXPECT_TRUE(host.log().contains("Memory error.")) << "fault " << n;
        }
      } else {
        sbuf_free(b);
        EXPECT_FALSE(host.log().contains("Memory error."));
      }
    });
    EXPECT_TRUE(completed);
  }
}

// Each allocation of the scenario fails in turn. A failed growth reports 1,
// keeps the data, length and capacity, and makes every later append do
// nothing until reset.
TEST_F(SbufTest, FailedGrowthKeepsTheContentAndMarksTheBuffer) {
  for (bool own : {false, true}) {
    const bool completed = sweep_faults(host.faults(), 100, [&](uint64_t n, bool& failed) {
      const uint64_t pools = host.pools().pools_alive();
      // Zero-fill is on for even n and off for odd n, so the sweep passes through both ways of
      // creating and growing.
      sbuf_params params{own ? nullptr : pool, 0, n % 2 == 0 ? 1 : 0};
      sbuf* b = sbuf_new(&params);
      if (b == nullptr) {
        failed = true;
      } else {
        std::string model;
        // The 400 chunks, 13 to 19 bytes each, add up to 7,455 bytes and take the capacity from
        // 256 to 8192 in five doublings. The loop stops at the first failure.
        for (int i = 0; i < 400 && !failed; ++i) {
          const std::string chunk = "<item n=\"" + std::to_string(i * 7919) + "\"/>";
          // Noted before the append, because a failed growth has to leave this very storage in
          // place.
          const char* data = b->data;
          const uint32_t capacity = b->capacity;
          int32_t rc = 0;
          switch (i % 3) {
            case 0:
              rc = sbuf_append(b, chunk.data(), static_cast<int32_t>(chunk.size()));
              break;
            case 1:
              sbuf_append_str(b, chunk.c_str());
              // The append answers the buffer whether or not it worked, so the status has to be
              // asked for separately.
              rc = sbuf_failed(b);
              break;
            default: {
              const counted_str cs{0, static_cast<uint16_t>(chunk.size()), chunk.data()};
              EXPECT_EQ(sbuf_append_counted(b, &cs), b);
              rc = sbuf_failed(b);
            }
          }
          if (rc != 0) {
            failed = true;
            EXPECT_EQ(sbuf_failed(b), 1) << "fault " << n;
            EXPECT_EQ(b->data, data) << "fault " << n;
            EXPECT_EQ(b->capacity, capacity) << "fault " << n;
            EXPECT_EQ(text(b), model) << "fault " << n;
          } else {
            // The model grows only after a successful append, so on a failure it holds exactly
            // what the buffer must still contain.
            model += chunk;
          }
        }
        if (failed) {
          // Sticky until reset, even for chunks that would fit.
          host.faults().clear();
          // The fault is already cleared, so this 1 comes from the mark on the buffer and not from
          // another failed allocation.
          EXPECT_EQ(sbuf_append(b, "x", 1), 1);
          EXPECT_EQ(sbuf_append_str(b, "x"), b);
          EXPECT_EQ(text(b), model);
          EXPECT_EQ(sbuf_failed(b), 1);
          // Clears the mark along with the content; the next append then starts from an empty
          // buffer.
          sbuf_reset(b);
          EXPECT_EQ(sbuf_failed(b), 0);
          EXPECT_EQ(sbuf_append_str(b, "fresh"), b);
          EXPECT_EQ(text(b), "fresh");
        } else {
          EXPECT_EQ(text(b), model);
        }
        sbuf_free(b);
      }
      host.faults().clear();
      // Compared with the count from before sbuf_new, so a buffer that was never made and one that
      // failed later must both leave nothing.
      EXPECT_EQ(host.pools().pools_alive(), pools) << "fault " << n;
      EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
    });
    EXPECT_TRUE(completed) << (own ? "own pool" : "given pool");
  }
}

}  // namespace
