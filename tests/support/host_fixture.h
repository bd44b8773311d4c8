// A platform host made the host of the test program, with one named pool for
// the test's objects. The pool and every block in it go at the end of the
// test, and every other pool the test made must be gone by then.
#pragma once

#include <gtest/gtest.h>

#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/module_entry.h"

namespace qel::test {

class HostFixture : public testing::Test {
 protected:
  void SetUp() override {
    mcn_store_module_state(host.object(), nullptr);
    // The tests look at what the host's parts recorded.
    host.os().record_calls(true);
    host.status().record_calls(true);
    host.part<platform::ComponentEngine>().record_calls(true);
    pools_before = host.pools().pools_alive();
    pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "TESTPOOL");
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override {
    host.faults().clear();
    if (pool != nullptr) pool->destroy(pool);
    EXPECT_EQ(host.pools().pools_alive(), pools_before);
    mcn_store_module_state(nullptr, nullptr);
  }
  platform::AssembledHost host;
  host_pool* pool = nullptr;
  uint64_t pools_before = 0;
};

}  // namespace qel::test
