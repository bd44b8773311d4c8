// Engine connections: what a started connection holds (every pointer field
// the modules read, the selector, the allocator), that its end releases every
// block, that a connection that cannot be built at any step leaves nothing,
// and that the registry refuses records it does not hold.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/connection.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Kernel;

class KernelConnection : public qel::test::HostFixture {};

TEST_F(KernelConnection, AStartedConnectionHoldsItsRecords) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  EXPECT_EQ(Kernel::get().find(c), conn);
  EXPECT_EQ(c->kernel, conn);
  EXPECT_EQ(c->allocator, conn->allocator().object());
  for (const void* field :
       {static_cast<const void*>(c->options), static_cast<const void*>(c->instfile),
        static_cast<const void*>(c->objects), static_cast<const void*>(c->kernel_rec),
        static_cast<const void*>(c->instvar_rec), static_cast<const void*>(c->format4_rec),
        static_cast<const void*>(c->list_ctx), static_cast<const void*>(c->table_pool)})
    EXPECT_NE(field, nullptr);
  ASSERT_NE(c->msg_selector, nullptr);
  EXPECT_EQ(*c->msg_selector, 1);
  EXPECT_EQ(std::string(c->list_ctx->name, 8), "QELRISK ");
  EXPECT_EQ(Kernel::name_of(c), "conn#" + std::to_string(conn->id()));

  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
  EXPECT_EQ(Kernel::get().find(c), nullptr);
  EXPECT_FALSE(Kernel::get().close(c));  // a second end is refused, not a crash
  EXPECT_FALSE(Kernel::get().close(nullptr));
}

TEST_F(KernelConnection, EveryFailedAllocationAtStartLeavesNothing) {
  const std::size_t live_before = Kernel::get().live();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Kernel::get().fail_allocation(n);
    std::string why;
    Connection* conn = Kernel::get().open(host, &why);
    if (conn != nullptr) {
      // Past the last allocation: the connection was made whole.
      EXPECT_GT(n, 5u);
      EXPECT_TRUE(Kernel::get().close(conn->record()));
      break;
    }
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
    EXPECT_EQ(Kernel::get().live(), live_before);
    ASSERT_LT(n, 1000u);
  }
  Kernel::get().fail_allocation(0);
}

}  // namespace
