// The request-handler handle over the real qelriskb and the kernel: a handle
// is made with its pool, connection, appendage-B control and component
// control, and destroying it ends the control (which ends the connection)
// and leaves nothing; every way its making can fail leaves nothing either.
#include <gtest/gtest.h>

#include <string>

#include "abi/appendage_b_records.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::Kernel;

class RiskHandle : public qel::test::RootedHostFixture {
 protected:
  RiskHandle() : RootedHostFixture("risk-handle") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    pools = host.pools().pools_alive();
    connections = Kernel::get().live();
  }
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    RootedHostFixture::TearDown();
  }
  // Nothing of a handle is left.
  void expect_nothing_left() {
    EXPECT_EQ(host.pools().pools_alive(), pools);
    EXPECT_EQ(Kernel::get().live(), connections);
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
  }
  uint64_t pools = 0;
  std::size_t connections = 0;
};

TEST_F(RiskHandle, AHandleHasItsConnectionAndControlAndLeavesNothing) {
  CallLog::get().enable(true);
  RSKAPIZYT_HANDLE* h = rskapi_handle_create();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->pool, nullptr);
  ASSERT_NE(h->appb_control, nullptr);
  EXPECT_EQ(h->connection,
            reinterpret_cast<RSKCON*>(static_cast<appb_control*>(h->appb_control)->conn));
  EXPECT_NE(Kernel::get().find(reinterpret_cast<rskcon*>(h->connection)), nullptr);
  ASSERT_NE(h->control, nullptr);
  EXPECT_EQ(h->control->appb_control, h->appb_control);
  EXPECT_EQ(h->methods_err_capacity, 1024);
  EXPECT_EQ(h->methods_err_length, 0);
  EXPECT_EQ(h->methods_err, h->methods_err_text);
  EXPECT_EQ(h->task_root, host_current_session());
  EXPECT_EQ(h->previous_task_root, 0u);
  char message[rskapi_message_size] = {};
  EXPECT_EQ(rskapi_connect(h, message), 0) << "connected once";
  EXPECT_EQ(Kernel::get().live(), connections + 1);

  rskapi_handle_destroy(h);
  // Appendage B's control ends with its working pool, which the pool count
  // covers; the connection ends once, through it.
  EXPECT_EQ(CallLog::get().count(381, 10), 1u);
  expect_nothing_left();
  rskapi_handle_destroy(nullptr);
}

// Each host allocation of the making fails in turn: whether the making then
// answers null or copes, nothing is left afterwards.
TEST_F(RiskHandle, AHandleThatCannotBeMadeLeavesNothing) {
  // The appendages loaded once, so that every pass makes the same allocations.
  RSKAPIZYT_HANDLE* warm = rskapi_handle_create();
  ASSERT_NE(warm, nullptr);
  rskapi_handle_destroy(warm);
  pools = host.pools().pools_alive();
  const uint64_t before = host.faults().attempts();
  warm = rskapi_handle_create();
  ASSERT_NE(warm, nullptr);
  const uint64_t attempts = host.faults().attempts() - before;
  rskapi_handle_destroy(warm);
  int failures = 0;
  for (uint64_t n = 1; n <= attempts; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(attempts));
    host.faults().fail_nth(n);
    RSKAPIZYT_HANDLE* h = rskapi_handle_create();
    host.faults().clear();
    if (h == nullptr)
      ++failures;
    else
      rskapi_handle_destroy(h);
    expect_nothing_left();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(failures, 2) << "at least the pool and the handle";
}

TEST_F(RiskHandle, AnAppendageThatCannotBeLoadedIsSaid) {
  host.faults().fail("appendage.load.e017e", 1);
  host.log().clear();
  EXPECT_EQ(rskapi_handle_create(), nullptr);
  EXPECT_TRUE(host.log().contains("Unable to load a QELRISKB appendage."));
  EXPECT_FALSE(host.log().contains("%1z")) << "the message class is not printed";
  expect_nothing_left();
}

}  // namespace
