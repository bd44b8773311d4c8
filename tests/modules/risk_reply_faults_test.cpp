// Replies of the request handlers while allocations fail: a result that
// cannot be built whole is refused (status 1, a message, no result), a reply
// that cannot be written is no reply with the control's lock given back, and
// nothing is answered as success with a result other than the one the request
// has when nothing fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;

class ReplyFaults : public qel::test::RiskHandlerFixture {
 protected:
  ReplyFaults() : RiskHandlerFixture("reply-faults") {}
};

// Every allocation a request makes fails once in turn (the fault-free
// request first, for its reply): each run answers status 1 with a message
// and no result, or no reply with the lock given back, or the fault-free
// reply itself.
TEST_F(ReplyFaults, AFailedAllocationRefusesTheRequestOrLeavesItsReplyAlone) {
  // E2 inherits E1 and is current: GetEnvInfo has an INHERIT list, an
  // inheritance tree and properties to build.
  make_env("ENVS.E1");
  make_env("ENVS.E2", "<L n=\"INHERIT\"><S>ENVS.E1</S></L>");
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E2").status, 0);

  struct Case {
    const char* what;
    std::function<HandlerReply()> call;
  };
  const Case cases[] = {
      {"getCurrencyCodesList", [&] { return call(getCurrencyCodesList, "D"); }},
      {"GetEnvInfo", [&] { return call(rskapi_get_env_info); }},
      {"IsCurrentEnvChanged", [&] { return call(rskapi_is_current_env_changed, "us"); }},
      {"getVariable", [&] { return call(getVariable, "INSTID"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HandlerReply clean = c.call();
    ASSERT_TRUE(clean.replied);
    ASSERT_EQ(clean.status, 0) << clean.message;
    ASSERT_FALSE(clean.outline().empty()) << "a request with a result";
    int refused = 0;
    int unanswered = 0;
    const bool completed =
        qel::test::sweep_faults(host.faults(), 4000, [&](uint64_t n, bool& failed) {
          SCOPED_TRACE(testing::Message() << "allocation " << n);
          const uint64_t before = host.faults().attempts();
          const HandlerReply r = c.call();
          failed = host.faults().attempts() - before >= n;
          host.faults().clear();
          EXPECT_EQ(comp_control_busy(handle->control), 0) << "the lock is given back";
          if (!r.replied) {
            ++unanswered;
            EXPECT_TRUE(failed);
          } else if (r.status != 0) {
            ++refused;
            EXPECT_TRUE(failed);
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(r.message.empty());
            EXPECT_EQ(r.xml.find("<L n=\"\""), std::string::npos) << "no result: " << r.xml;
          } else {
            EXPECT_EQ(r.xml, clean.xml);
          }
        });
    EXPECT_TRUE(completed);
    EXPECT_GE(refused, 1);
    EXPECT_GE(unanswered, 1);
    // And the request answers as before once nothing fails.
    EXPECT_EQ(c.call().xml, clean.xml);
  }
}

}  // namespace
