// Host service stubs: every stub reaches its own slot and marks its vector
// used, arguments of every kind arrive as the caller passed them, and the
// current-session rule picks the right session record.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/host.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/expect_traps.h"

// Every stub, callable here without its service's prototype.
extern "C" {
#define HOST_SERVICE(v, s, name) void name##_untyped() __asm__(#name);
#define HOST_SERVICE_T(v, s, name, ret, params, fail) HOST_SERVICE(v, s, name)
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
}

namespace {

using qel::platform::AssembledHost;

// Makes `host` the host object of this test program, as mcn_main would.
class StubTest : public testing::Test {
 protected:
  void SetUp() override { mcn_store_module_state(host.object(), &module_data); }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }
  AssembledHost host;
  int module_data = 0;
};

std::vector<std::pair<unsigned, unsigned>> g_reached;

template <unsigned V, unsigned S>
void record_slot() {
  g_reached.emplace_back(V, S);
}

TEST_F(StubTest, EveryStubReachesItsOwnSlotAndMarksItsVector) {
  struct Row {
    unsigned vector, slot;
    const char* name;
    void (*stub)();
  };
  const Row rows[] = {
#define HOST_SERVICE(v, s, name) {v, s, #name, &name##_untyped},
#define HOST_SERVICE_T(v, s, name, ret, params, fail) HOST_SERVICE(v, s, name)
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
  };
#define HOST_SERVICE(v, s, name) host.set_service(v, s, &record_slot<v, s>);
#define HOST_SERVICE_T(v, s, name, ret, params, fail) HOST_SERVICE(v, s, name)
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T

  std::set<std::pair<unsigned, unsigned>> seen;
  for (const Row& row : rows) {
    EXPECT_TRUE(seen.emplace(row.vector, row.slot).second)
        << row.name << ": slot " << row.vector << "/" << row.slot << " listed twice";
    host.clear_vector_used();
    g_reached.clear();
    row.stub();
    ASSERT_EQ(g_reached.size(), 1u) << row.name;
    EXPECT_EQ(g_reached[0], std::make_pair(row.vector, row.slot)) << row.name;
    EXPECT_TRUE(host.vector_used(row.vector)) << row.name;
  }
}

// The table as it was published to the host; a slot never moves.
TEST(ServiceTable, NumbersMatchThePublishedTable) {
  std::ifstream golden(QEL_SOURCE_DIR "/tests/runtime/host_services.golden");
  ASSERT_TRUE(golden) << "golden file missing";
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  std::vector<std::string> actual;
  for (const qel::host_service_row& row : qel::host_service_table)
    actual.push_back(std::to_string(row.vector) + " " + std::to_string(row.slot) + " " + row.name);
  EXPECT_EQ(actual, expected);
}

int32_t failing_insert_num(void*, double, int32_t, const char*, int32_t) { return 17; }

TEST_F(StubTest, UsedByteIsSetWhenTheServiceFails) {
  host.set_service(232, 77, &failing_insert_num);
  EXPECT_FALSE(host.vector_used(232));
  EXPECT_EQ(host_slist_insert_num(nullptr, 1.0, -1, "x", 1), 17);
  EXPECT_TRUE(host.vector_used(232));
}

TEST_F(StubTest, UsedByteIsSetWhenTheSlotTraps) {
  qel::test::ExpectTraps expected;
  host.set_service(232, 77, nullptr);  // the trap, whatever the platform serves
  EXPECT_EQ(host_slist_insert_num(nullptr, 1.0, -1, "x", 1), -1);
  EXPECT_TRUE(host.vector_used(232));
  EXPECT_TRUE(host.log().contains("host service 232/77 is not provided"));
}

std::string g_printed;

void record_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  g_printed = buffer;
}

TEST_F(StubTest, VariadicServiceReceivesTheCallersArguments) {
  host.set_service(197, 6, &record_printf);
  // More integers and doubles than the argument registers hold, so that some
  // travel on the stack, and the double count in al matters.
  host_diag_printf("%d %s %.3f %ld %d %d %d %d %d %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.2e", 42,
                   "text", 2.5, 1L << 40, 5, 6, 7, 8, 9, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5,
                   -1.25e-300);
  EXPECT_EQ(g_printed,
            "42 text 2.500 1099511627776 5 6 7 8 9 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 -1.25e-300");
  host_diag_printf("no arguments");
  EXPECT_EQ(g_printed, "no arguments");
}

struct InsertNumCall {
  void* list;
  uint64_t value_bits;
  int32_t position;
  const char* name;
  int32_t name_length;
};
InsertNumCall g_insert;

int32_t record_insert_num(void* list, double value, int32_t position, const char* name,
                          int32_t name_length) {
  g_insert = {list, std::bit_cast<uint64_t>(value), position, name, name_length};
  return 0;
}

TEST_F(StubTest, DoubleArgumentsArriveBitForBit) {
  host.set_service(232, 77, &record_insert_num);
  int list = 0;
  const char* name = "RATE";
  const double values[] = {0.0, -0.0, 3.25, 1e-310, -1e308, std::bit_cast<double>(0xFFFF0000DEADBEEFull)};
  for (double value : values) {
    EXPECT_EQ(host_slist_insert_num(&list, value, -1, name, 4), 0);
    EXPECT_EQ(g_insert.list, &list);
    EXPECT_EQ(g_insert.value_bits, std::bit_cast<uint64_t>(value));
    EXPECT_EQ(g_insert.position, -1);
    EXPECT_EQ(g_insert.name, name);
    EXPECT_EQ(g_insert.name_length, 4);
  }
}

TEST_F(StubTest, CurrentSessionRule) {
  host_session_rec& main = host.main_session();
  host_session_rec& other = host.new_session();

  // No thread cell, main word 1: the main session.
  host.set_thread_session(nullptr);
  main.current = 1;
  EXPECT_EQ(host_current_session(), 1u);
  EXPECT_EQ(host_current_session_record(), &main);
  EXPECT_EQ(host_current_task(), main.task_handle);

  // A thread cell pointing at R: R.
  uintptr_t cell = reinterpret_cast<uintptr_t>(&other);
  host.set_thread_session(&cell);
  EXPECT_EQ(host_current_session(), cell);
  EXPECT_EQ(host_current_session_record(), &other);
  EXPECT_EQ(host_current_task(), other.task_handle);

  // A thread cell whose word is 1: the main session.
  cell = 1;
  EXPECT_EQ(host_current_session_record(), &main);

  // No thread cell, main word pointing at R: R.
  host.set_thread_session(nullptr);
  main.current = reinterpret_cast<uintptr_t>(&other);
  EXPECT_EQ(host_current_session_record(), &other);
  main.current = 1;
}

// Vector 392 is the host's own, above the appendages: its served slot is
// reached through its stub, marks the vector used and is recorded as a
// display call; every other slot a module reaches through the vector table
// is the usual trap.
TEST_F(StubTest, TheHostsOwnVectorAboveTheAppendagesServesSlot8AndTrapsTheRest) {
  auto& displays = host.part<qel::platform::DisplayManager>();
  displays.clear_events();
  host.clear_vector_used();
  EXPECT_EQ(host_v392_op8(), 0);
  EXPECT_TRUE(host.vector_used(392));
  const std::vector<qel::platform::DisplayEvent> events = displays.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].call, "v392_op8");
  EXPECT_EQ(events[0].result, "0");

  qel::test::ExpectTraps expected;
  using generic_fn = intptr_t (*)();
  const host_fn* slots = host.object()->host_vectors[392];
  ASSERT_NE(slots, nullptr);
  for (unsigned slot = 0; slot < 8; ++slot) {
    host.log().clear();
    EXPECT_FALSE(host.provides(392, slot)) << slot;
    EXPECT_EQ(reinterpret_cast<generic_fn>(slots[slot])(), -1) << slot;
    EXPECT_TRUE(
        host.log().contains("host service 392/" + std::to_string(slot) + " is not provided"))
        << slot;
  }
}

}  // namespace
