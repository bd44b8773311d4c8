// The kernel's appendages as a module reaches them: loaded through the host
// (vector 0 slot 84) by id, with an injected load failure; the engine started
// and ended through A2 and A10 (a second end harmless, nothing left behind);
// the slots that answer without doing anything; a slot of an appendage not
// loaded trapping with its name; every kernel slot call in the log; threads
// starting and ending connections at once, with the log on and a fault rule
// taking calls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/paths.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/expect_traps.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::CallLog;
using qel::kernel::Kernel;

class KernelEngine : public qel::test::RootedHostFixture {
 protected:
  KernelEngine() : RootedHostFixture("kernel-engine") {}
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    RootedHostFixture::TearDown();
  }
};

TEST_F(KernelEngine, LoadedByIdStartedAndEndedThroughItsSlots) {
  ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
  ASSERT_EQ(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);
  EXPECT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);  // again: harmless
  CallLog::get().enable(true);

  rskcon* c = nullptr;
  ASSERT_EQ(appa_engine_init(&c, 1, nullptr, nullptr), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(Kernel::get().find(c), nullptr);
  EXPECT_EQ(*c->msg_selector, 1);
  EXPECT_EQ(appa_op61(c, 0), 0);
  EXPECT_EQ(appc_op90(c), 0);
  EXPECT_EQ(appc_op89(c), 0);
  const std::size_t live = Kernel::get().live();
  EXPECT_EQ(appa_engine_term(c), 0);
  EXPECT_EQ(Kernel::get().live(), live - 1);
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
  EXPECT_NE(appa_engine_term(c), 0);  // a second end is refused and logged
  EXPECT_TRUE(host.log().contains("end of a connection that is not live ignored"));

  const std::string log = CallLog::get().text();
  for (const char* call : {"A2 appa_engine_init(", "A61 appa_op61(conn#", "C90 appc_op90(conn#",
                           "C89 appc_op89(conn#", "A10 appa_engine_term(conn#"})
    EXPECT_NE(log.find(call), std::string::npos) << call << "\n" << log;
  EXPECT_EQ(CallLog::get().count(381, 10), 2u);
}

// Loading A does not serve C: a caller that loads only A (as the action
// editor once did) meets the trap at its first C slot.
TEST_F(KernelEngine, ASlotOfAnUnloadedAppendageTrapsWithItsName) {
  ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
  qel::test::ExpectTraps traps;
  char name[40] = {};
  EXPECT_EQ(appc_vartype_name_copy(nullptr, 60, name, 40), 0);
  EXPECT_TRUE(host.log().contains("kernel slot C/103 appc_vartype_name_copy is not provided"));
}

TEST_F(KernelEngine, AnInjectedLoadFailureLeavesTheVectorUnserved) {
  host.faults().fail("appendage.load.e017f", -1);
  EXPECT_NE(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);
  EXPECT_EQ(host.served_by(383, 89), nullptr);
  EXPECT_EQ(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);  // the fault was one load
  EXPECT_NE(host.served_by(383, 89), nullptr);
}

// Connections of several instances at once: each start and end is logged
// once, a fault rule answers exactly as many calls as it says, and nothing is
// left when all have ended.
TEST_F(KernelEngine, ThreadsStartAndEndConnectionsAtOnce) {
  ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
  ASSERT_EQ(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);
  const std::size_t live = Kernel::get().live();
  CallLog::get().enable(true);
  constexpr int threads = 4, rounds = 20, faulted = 7;
  qel::kernel::SlotFaults::get().on(381, 61, qel::kernel::FaultValue::number(99), 3, faulted);
  std::atomic<int> running{threads}, op61_faults{0}, failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) {
        rskcon* c = nullptr;
        if (appa_engine_init(&c, 1, nullptr, nullptr) != 0 || c == nullptr) {
          ++failures;
          continue;
        }
        if (appa_op61(c, 0) == 99) ++op61_faults;
        if (appc_op90(c) != 0 || appa_engine_term(c) != 0) ++failures;
      }
      --running;
    });
  // A reader of the registry and the log while they change.
  std::size_t reads = 0;
  while (running.load() > 0) {
    reads += CallLog::get().text().size() > 0 ? 1 : 0;
    reads += Kernel::get().live() >= live ? 1 : 0;
  }
  for (std::thread& t : pool) t.join();
  qel::kernel::SlotFaults::get().clear();

  EXPECT_EQ(failures.load(), 0);
  if (failures.load() != 0)
    for (const std::string& line : host.log().lines()) ADD_FAILURE() << line;
  EXPECT_EQ(op61_faults.load(), faulted);
  EXPECT_EQ(Kernel::get().live(), live);
  constexpr std::size_t calls = threads * rounds;
  EXPECT_EQ(CallLog::get().count(381, 2), calls);
  EXPECT_EQ(CallLog::get().count(381, 61), calls);
  EXPECT_EQ(CallLog::get().count(381, 10), calls);
  std::set<std::string> ended;
  for (const qel::kernel::SlotCall& call : CallLog::get().calls_of(381, 10))
    ended.insert(call.arguments.at(0));
  EXPECT_EQ(ended.size(), calls) << "each connection ended once, under a name of its own";
  EXPECT_GT(reads, 0u);
}

}  // namespace
