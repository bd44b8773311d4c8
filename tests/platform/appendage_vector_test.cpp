// The vector an appendage module provides: the block built from bindings by
// row, and the host serving a vector from a registered block.
#include "abi/appendage_vector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/service_traps.h"

namespace {

using qel::platform::AssembledHost;

// Rows of vector 382 shaped as the service table's tags, with failure values
// of their own.
struct row_open {
  static constexpr unsigned vector = 382, slot = 2;
  static constexpr const char* label = "row_open";
  using type = int32_t(int32_t);
  // Returned in place of a result when the bound function throws. open_impl only returns doubled
  // non-negative numbers, so -3 cannot be mistaken for a normal answer.
  static int32_t failure() { return -3; }
};
struct row_name {
  static constexpr unsigned vector = 382, slot = 42;
  static constexpr const char* label = "row_name";
  using type = const char*(int32_t);
  static const char* failure() { return nullptr; }
};

// A variadic row cannot be forwarded: its slot holds the implementation itself.
struct row_print {
  static constexpr unsigned vector = 382, slot = 5;
  static constexpr const char* label = "row_print";
  using type = int32_t(const char*, ...);
  static int32_t failure() { return -1; }
};

int32_t print_impl(const char* format, ...) { return format != nullptr ? 1 : 0; }

int32_t open_impl(int32_t n) {
  // A std::exception carries its text through to the report, here "negative".
  if (n < 0) throw std::invalid_argument("negative");
  return n * 2;
}
const char* name_impl(int32_t n) {
  // An int has no message to pass on, so this takes the path that reports "unknown exception".
  if (n < 0) throw 1;
  return "NAME";
}

std::string g_reported;
// Appends one entry per failure, such as "382/2 row_open: negative;", so a test can check both the
// count and the order of reports.
void report(unsigned vector, unsigned slot, const char* name, const char* why) {
  g_reported += std::to_string(vector) + "/" + std::to_string(slot) + " " + name + ": " + why + ";";
}

const auto block = qel::appendage_vector<382, 42, &report>(qel::bind<row_open, &open_impl>{},
                                                           qel::bind<row_print, &print_impl>{},
                                                           qel::bind<row_name, &name_impl>{});

TEST(AppendageVector, BlockHoldsEachBoundSlotAtItsWordBehindTheGuard) {
  // Viewed as plain words, slot s sits at word 3 + s behind the three reserved ones: slot 42 is
  // word 45 and the null terminator word 46.
  void* const* words = reinterpret_cast<void* const*>(&block);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(words[w], nullptr) << "reserved word " << w;
  EXPECT_EQ(words[3 + 0], nullptr);   // slot 0
  EXPECT_EQ(words[3 + 43], nullptr);  // the terminator
  for (unsigned s = 1; s <= 42; ++s)
    EXPECT_EQ(words[3 + s] != nullptr, s == 2 || s == 5 || s == 42) << "slot " << s;
  EXPECT_EQ(block.slots[5], reinterpret_cast<host_fn>(&print_impl));

  auto* open = reinterpret_cast<int32_t (*)(int32_t)>(block.slots[2]);
  auto* name = reinterpret_cast<const char* (*)(int32_t)>(block.slots[42]);
  // The string is shared and only ever appended to, so it must be empty before checking that
  // successful calls report nothing.
  g_reported.clear();
  EXPECT_EQ(open(21), 42);
  EXPECT_STREQ(name(0), "NAME");
  EXPECT_EQ(g_reported, "");
  // The exception must not reach the caller: the slot reports it and returns the row's own failure
  // value, not the -2 that doubling would give.
  EXPECT_EQ(open(-1), -3);
  EXPECT_EQ(name(-1), nullptr);
  EXPECT_EQ(g_reported, "382/2 row_open: negative;382/42 row_name: unknown exception;");
}

TEST(AppendageVector, HostServesTheVectorFromTheBlockAndTrapsTheRest) {
  AssembledHost host;
  host.serve_appendage(382, reinterpret_cast<void* const*>(&block), "module qelriskb");
  EXPECT_EQ(host.service(382, 2), block.slots[2]);
  EXPECT_EQ(host.service(382, 42), block.slots[42]);
  EXPECT_STREQ(host.served_by(382, 2), "module qelriskb");
  // Slot 3 is null in the block, so the host keeps its trap there and names no provider.
  EXPECT_EQ(host.service(382, 3), qel::platform::trap_for(382, 3));
  EXPECT_EQ(host.served_by(382, 3), nullptr);

  host.withdraw_appendage(382);
  EXPECT_EQ(host.service(382, 2), qel::platform::trap_for(382, 2));
  EXPECT_EQ(host.served_by(382, 42), nullptr);
  // Vector 7 is refused with an exception even though the block itself is valid.
  EXPECT_THROW(host.serve_appendage(7, reinterpret_cast<void* const*>(&block), "x"),
               std::out_of_range);
}

}  // namespace
