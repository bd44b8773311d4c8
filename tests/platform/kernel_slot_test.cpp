// The wrapper every kernel slot goes in behind: the answer of the slot
// unchanged on the fast path; an escaped exception reported and answered with
// the row's failure value; the call log with arguments rendered by type; slot
// faults that answer in place of the slot from the n-th call on; the block a
// kernel vector is served from; the check that no two threads are inside
// slots of one connection at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/kernel/call_log.h"
// A slot of a connection renders it as the kernel names it: the program
// must see that rule wherever such a slot is made.
#include "platform/kernel/connection.h"
#include "platform/kernel/slot.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::FaultValue;
using qel::kernel::SlotFaults;

// Rows of a vector the kernel would serve, as the service table makes them.
struct SumRow {
  static constexpr unsigned vector = 381;
  static constexpr unsigned slot = 7;
  static constexpr const char* label = "appa_sum";
  using type = int32_t(int32_t, const counted_str*, double);
  static int32_t failure() { return -7; }
};
struct FindRow {
  static constexpr unsigned vector = 383;
  static constexpr unsigned slot = 9;
  static constexpr const char* label = "appc_find";
  using type = void*(const counted_str*);
  static void* failure() { return nullptr; }
};
struct NoteRow {
  static constexpr unsigned vector = 381;
  static constexpr unsigned slot = 3;
  static constexpr const char* label = "appa_note";
  using type = void(int32_t);
  static void failure() {}
};

int notes = 0;
int found_calls = 0;
int storage = 0;

int32_t sum(int32_t a, const counted_str* name, double x) {
  if (a < 0) throw std::runtime_error("negative");
  return a + (name != nullptr ? name->length : 0) + (std::isnan(x) ? 0 : static_cast<int32_t>(x));
}
void* find(const counted_str* name) {
  ++found_calls;
  if (name == nullptr) throw 1;  // not a std::exception
  return &storage;
}
void note(int32_t n) { notes += n; }

using Sum = qel::kernel::KernelSlot<SumRow, &sum>;
using Find = qel::kernel::KernelSlot<FindRow, &find>;
using Note = qel::kernel::KernelSlot<NoteRow, &note>;

class KernelSlot : public qel::test::HostFixture {
 protected:
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    SlotFaults::get().clear();
    HostFixture::TearDown();
  }
};

const counted_str kAb{2, 2, "ab"};

TEST_F(KernelSlot, AnswersAsTheSlotOrWithTheFailureValueOfItsRow) {
  EXPECT_EQ(Sum::call(5, &kAb, 3.9), 10);
  EXPECT_EQ(Find::call(&kAb), &storage);
  notes = 0;
  Note::call(4);
  EXPECT_EQ(notes, 4);

  EXPECT_EQ(Sum::call(-1, &kAb, 0), -7);
  EXPECT_TRUE(host.log().contains("kernel slot A/7 appa_sum failed: negative"));
  EXPECT_EQ(Find::call(nullptr), nullptr);
  EXPECT_TRUE(host.log().contains("kernel slot C/9 appc_find failed: unknown exception"));
}

TEST_F(KernelSlot, TheLogShowsArgumentsAndResultsByTheirTypes) {
  CallLog::get().enable(true);
  const double missing = std::nan("");
  EXPECT_EQ(Sum::call(5, &kAb, 2.5), 9);
  EXPECT_EQ(Sum::call(1, nullptr, missing), 1);
  EXPECT_EQ(Find::call(nullptr), nullptr);
  Note::call(2);
  const std::string text = CallLog::get().text();
  EXPECT_NE(text.find("A7 appa_sum(5, 'ab'(2), 2.5) -> 9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("A7 appa_sum(1, null, .) -> 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("C9 appc_find(null) -> null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("A3 appa_note(2)\n"), std::string::npos) << text;
  EXPECT_EQ(CallLog::get().count(381, 7), 2u);
  const auto calls = CallLog::get().calls_of(383, 9);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"null"});

  CallLog::get().enable(false);
  Sum::call(5, &kAb, 0);
  EXPECT_EQ(CallLog::get().count(381, 7), 2u);  // off: nothing recorded
}

TEST_F(KernelSlot, FaultsAnswerInPlaceOfTheSlotForTheirCalls) {
  CallLog::get().enable(true);
  // The second and third calls answer 42; the first and fourth run the slot.
  SlotFaults::get().on(381, 7, FaultValue::number(42), 1, 2);
  const int32_t answers[] = {Sum::call(1, &kAb, 0), Sum::call(1, &kAb, 0), Sum::call(1, &kAb, 0),
                             Sum::call(1, &kAb, 0)};
  EXPECT_EQ(std::vector<int32_t>(std::begin(answers), std::end(answers)),
            (std::vector<int32_t>{3, 42, 42, 3}));
  EXPECT_NE(CallLog::get().text().find("-> fault 42"), std::string::npos);

  // The row's failure value, and a void slot that is not run.
  found_calls = 0;
  SlotFaults::get().on(383, 9, FaultValue::failure());
  EXPECT_EQ(Find::call(&kAb), nullptr);
  EXPECT_EQ(found_calls, 0);
  EXPECT_EQ(Find::call(&kAb), &storage);
  notes = 0;
  SlotFaults::get().on(381, 3, FaultValue::failure());
  Note::call(5);
  Note::call(6);
  EXPECT_EQ(notes, 6);

  // Without log and faults the hooks are off again.
  CallLog::get().enable(false);
  SlotFaults::get().clear();
  EXPECT_FALSE(qel::kernel::slot_hooks_active.load());
}

TEST_F(KernelSlot, TheBlockHoldsEachSlotAtWordThreePlusItsNumber) {
  const auto block = qel::kernel::kernel_block<381, 10>(qel::kernel::slot<SumRow, &sum>{},
                                                        qel::kernel::slot<NoteRow, &note>{});
  void* const* words = block.words();
  for (unsigned w = 0; w < 10 + 5; ++w) {
    SCOPED_TRACE(w);
    if (w == 3 + 7)
      EXPECT_EQ(words[w], reinterpret_cast<void*>(&Sum::call));
    else if (w == 3 + 3)
      EXPECT_EQ(words[w], reinterpret_cast<void*>(&Note::call));
    else
      EXPECT_EQ(words[w], nullptr);
  }
  using Fn = int32_t (*)(int32_t, const counted_str*, double);
  EXPECT_EQ(reinterpret_cast<Fn>(words[10])(2, &kAb, 1), 5);
}

}  // namespace

namespace {

// A slot of a connection whose first call waits inside until told to go on.
struct HoldRow {
  static constexpr unsigned vector = 381;
  static constexpr unsigned slot = 12;
  static constexpr const char* label = "appa_hold";
  using type = int32_t(rskcon*, int32_t);
  static int32_t failure() { return -1; }
};
std::atomic<int> held_inside{0};
std::atomic<bool> go_on{false};
int32_t hold(rskcon*, int32_t wait) {
  if (wait != 0) {
    held_inside = 1;
    while (!go_on.load()) std::this_thread::yield();
  }
  return 0;
}
using Hold = qel::kernel::KernelSlot<HoldRow, &hold>;

// The overlap check counts a call of a connection's slot while another
// thread is inside a slot of the same connection; a call of another
// connection, or a nested call on the same thread, is no overlap.
TEST_F(KernelSlot, TheOverlapCheckSeesTwoThreadsInsideOneConnection) {
  auto& overlap = qel::kernel::SlotOverlap::get();
  overlap.clear();
  overlap.enable(true);
  rskcon* one = reinterpret_cast<rskcon*>(&storage);
  rskcon* other = reinterpret_cast<rskcon*>(&notes);
  held_inside = 0;
  go_on = false;
  std::thread inside([&] { Hold::call(one, 1); });
  while (held_inside.load() == 0) std::this_thread::yield();
  std::thread([&] { Hold::call(other, 0); }).join();
  EXPECT_EQ(overlap.overlaps(), 0u);
  std::thread([&] { Hold::call(one, 0); }).join();
  EXPECT_EQ(overlap.overlaps(), 1u);
  go_on = true;
  inside.join();
  // Nested on one thread.
  overlap.enter(one);
  Hold::call(one, 0);
  overlap.leave(one);
  EXPECT_EQ(overlap.overlaps(), 1u);
  overlap.enable(false);
  overlap.clear();
  // Off, nothing is counted.
  held_inside = 0;
  go_on = false;
  std::thread again([&] { Hold::call(one, 1); });
  while (held_inside.load() == 0) std::this_thread::yield();
  std::thread([&] { Hold::call(one, 0); }).join();
  go_on = true;
  again.join();
  EXPECT_EQ(overlap.overlaps(), 0u);
}

}  // namespace
