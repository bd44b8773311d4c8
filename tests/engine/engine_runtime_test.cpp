// The engine as the module runtime uses it: environments found through the
// registry (starting the service when need be) and made through "zytvxen",
// reports through an environment, engine calls posted to the worker with and
// without the engine-side hooks, and standalone engine contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/host/modules/extensions.h"
#include "platform/host/log/journals.h"
#include "platform/host/tasks/tasks.h"
#include "src/runtime/engine_call.h"
#include "src/runtime/host_services.h"
#include "src/runtime/zyt_runtime.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::EngineTarget;
using qel::platform::HostExtensions;
namespace engine_status = qel::platform;

// Each test ends with a balance check in TearDown, so a test that leaves an environment, wait
// handle, interface, block or journal behind fails even when its own expectations hold.
class EngineRuntime : public qel::test::HostFixture {
 protected:
  void TearDown() override {
    // The test thread's task ends: the engine call's anchor cell goes.
    host.part<qel::platform::HostTasks>().end_task();
    // The worker may still be finishing a request after the caller has its answer; the counts
    // below are steady only once it is idle.
    target().wait_idle();
    EXPECT_EQ(engine().live_environments(), 0);
    EXPECT_EQ(target().live_wait_handles(), 0u);
    EXPECT_EQ(target().live_interfaces(), 0u);
    EXPECT_EQ(target().live_blocks(), 0u);
    EXPECT_EQ(host.part<qel::platform::HostJournals>().live(), 0u);
    // The base class comes last because the checks above still need the host.
    HostFixture::TearDown();
  }
  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  EngineTarget& target() { return engine().target(); }
};

// --- Environments -------------------------------------------------------------------------

TEST_F(EngineRuntime, FindingTheServiceInEachOfItsStates) {
  // The rows are kept apart by the reset at the end of the loop, so each one starts from a
  // registered service with its start function in place.
  struct Case {
    const char* what;
    void (*apply)(ComponentEngine&);
    int32_t start_fault;  // what the start fails with, 0: it does not
    int32_t result;
    uint64_t start_calls;
  };
  // A service marked down is answered at once, without a start. Only a service that is absent is
  // started, and a start that fails, leaves it absent or cannot be found gives the same status;
  // the number of start calls tells these apart.
  const Case cases[] = {
      {"registered", [](ComponentEngine&) {}, 0, 0, 0},
      {"marked down", [](ComponentEngine& e) { e.mark_service_down(); }, 0, zyt_service_down, 0},
      {"stopped", [](ComponentEngine& e) { e.stop_service(); }, 0, 0, 1},
      {"start fails", [](ComponentEngine& e) { e.stop_service(); }, 0x3333, zyt_service_not_started,
       1},
      {"start leaves it absent",
       [](ComponentEngine& e) {
         e.stop_service();
         e.start_without_service(true);
       },
       0, zyt_service_not_started, 1},
      {"no start function",
       [](ComponentEngine& e) {
         e.stop_service();
         e.remove_start_function();
       },
       0, zyt_service_not_started, 0},
  };
  for (const Case& c : cases) {
    // The counter runs on through the whole test, so each row looks at the difference.
    const uint64_t starts = engine().start_calls();
    c.apply(engine());
    if (c.start_fault != 0) host.faults().fail("engine.start", c.start_fault);
    zyt_ctx env;
    // Filled with a pattern so that the words checked after a success cannot be right by chance.
    std::memset(&env, 0xAA, sizeof env);
    EXPECT_EQ(zyt_kavu_find(&env, zyt_ctx_size, nullptr), c.result) << c.what;
    EXPECT_EQ(engine().start_calls() - starts, c.start_calls) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(env.default_context, engine().engine_record()) << c.what;
      EXPECT_EQ(env.service_value, ComponentEngine::env_value) << c.what;
      EXPECT_EQ(engine().live_environments(), 1) << c.what;
      // Ended only on success: after a failure the block holds no environment, and ending it would
      // count as a misuse in the check after the loop.
      env.env_ops->end(&env);
    }
    EXPECT_EQ(engine().live_environments(), 0) << c.what;
    // Back to the installed state for the next case.
    engine().start_without_service(false);
    // The last row removes the start function, and registering the service also clears a down
    // mark, so these calls undo what any row did.
    engine().register_start_function();
    engine().register_service();
  }
  EXPECT_EQ(engine().environment_misuses(), 0u);
}

TEST_F(EngineRuntime, ReportsReachTheEngineWithTheEnvironmentsValues) {
  zyt_ctx env;
  ASSERT_EQ(zyt_kavu_find(&env, zyt_ctx_size, nullptr), 0);
  // The two calls differ in the value they pass on: this one sends the environment's report value,
  // the next the engine's thread object.
  zyt_ctx_report(&env, 11, 1, 2);
  zyt_ctx_report_engine(&env, 12);
  const auto reports = engine().reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, 11);
  EXPECT_EQ(reports[0].value, engine().report_value());
  EXPECT_EQ(reports[1].code, 12);
  EXPECT_EQ(reports[1].value, engine().thread_object());
  env.env_ops->end(&env);
}

TEST_F(EngineRuntime, CallerSizedEnvironmentsThroughTheEngineModule) {
  HostExtensions& extensions = host.part<HostExtensions>();
  const uint64_t loaded = extensions.live();
  // The block is 208 bytes, larger than an environment, so the loop below can check that the tail
  // is cleared and no 0xAA is left.
  std::vector<uint8_t> block(208, 0xAA);
  ASSERT_EQ(zyt_ctx_init(block.data(), 208, nullptr), 0);
  EXPECT_EQ(extensions.live(), loaded) << "the module is released again";
  EXPECT_EQ(engine().engine_requests(), 1u);
  for (std::size_t i = zyt_ctx_size; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;
  auto* env = reinterpret_cast<zyt_ctx*>(block.data());
  EXPECT_EQ(engine().live_environments(), 1);
  env->env_ops->end(env);

  // With the engine in a cell the module is not loaded.
  zyt_engine* cell = engine().engine();
  // The status is the engine's own refusal of 199 bytes, so the call did reach the engine. The
  // request count stays at 1 because the cell supplied it.
  EXPECT_EQ(zyt_ctx_init(block.data(), 199, &cell), engine_status::engine_bad_block);
  EXPECT_EQ(engine().engine_requests(), 1u);

  host.faults().fail("engine.module_engine", engine_status::engine_unavailable);
  host.status().clear_calls();
  EXPECT_EQ(zyt_ctx_init(block.data(), 208, nullptr), zyt_engine_missing);
  const auto calls = host.status().calls();
  // Two entries are raised, the module's own reason first and the runtime's more general status
  // after it, and the caller gets the second.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(static_cast<int32_t>(calls[0].code), engine_status::engine_unavailable);
  EXPECT_EQ(static_cast<int32_t>(calls[1].code), zyt_engine_missing);
  EXPECT_EQ(extensions.live(), loaded);
}

// --- Engine calls ------------------------------------------------------------------------------

int32_t finish_op(zyt_request_ops*, void*) { return 21; }

TEST_F(EngineRuntime, EngineCallRunsOnTheWorkerAndAnswersTheRequestStatus) {
  // The last value has its top bit set and is negative as an int32_t, so a status must come back
  // unchanged and not be taken for a failed call.
  const int32_t statuses[] = {0, 5, static_cast<int32_t>(0x80001234u)};
  for (int32_t wanted : statuses) {
    std::thread::id ran_on;
    bool waiting_seen = false;
    // The runner writes to locals of the loop from the worker thread. That works because the call
    // returns only after the run, and each round installs a new runner before it posts.
    target().set_request_runner([&](zyt_engine_request&) {
      ran_on = std::this_thread::get_id();
      waiting_seen = zyt_engine_waiting();  // what a method entered here would test
      return wanted;
    });
    zyt_engine_request request{};
    EXPECT_EQ(zyt_engine_call(target().handle(), &request), wanted) << wanted;
    EXPECT_EQ(ran_on, target().worker_id()) << wanted;
    EXPECT_TRUE(waiting_seen) << "the task waits while the worker runs its request";
    ASSERT_NE(zyt_engine_anchor(), nullptr) << wanted;
    EXPECT_EQ(*zyt_engine_anchor(), 0u) << "the anchor is free again once the call is over";
  }
  EXPECT_EQ(target().runs().size(), std::size(statuses));
  EXPECT_NE(target().worker_id(), std::this_thread::get_id());
}

TEST_F(EngineRuntime, PostFailureAndMissingRunnerComeBackAsStatuses) {
  zyt_engine_request request{};
  // The plan covers one post only. The second call therefore gets through to the worker, which has
  // no runner and answers with its own status.
  host.faults().fail("engine.post", 0x4444);
  EXPECT_EQ(zyt_engine_call(target().handle(), &request), 0x4444);
  EXPECT_EQ(zyt_engine_call(target().handle(), &request), engine_status::engine_request_not_supported);
}

TEST_F(EngineRuntime, PerThreadContextWithoutHooksIsReleasedByTheEngine) {
  target().set_flags(zyt_target_thread_context);
  // The 9 would show that the request arrived without an interface, so the 0 expected below proves
  // that one was made for it.
  target().set_request_runner([](zyt_engine_request& r) { return r.thread_iface != nullptr ? 0 : 9; });
  int context = 0;
  // The context travels through slot 1 of the calling task; the conversion recorded below has
  // exactly this pointer as its value.
  ASSERT_EQ(host_kernel_task_slot_set(1, &context), 0);
  zyt_engine_request request{};
  EXPECT_EQ(zyt_engine_call(target().handle(), &request), 0);
  ASSERT_EQ(target().conversions().size(), 1u);
  EXPECT_EQ(target().conversions()[0].value, &context);
  EXPECT_TRUE(target().runs().at(0).released_interface);
  // The slot points to a local variable, so it is emptied before that variable goes away.
  ASSERT_EQ(host_kernel_task_slot_set(1, nullptr), 0);
}

TEST_F(EngineRuntime, EngineSideHooksCarryContextAndOptionToTheWorker) {
  // Tracking and the mode are both set up before the option, and the 77 then has to turn up in the
  // request.
  engine().thread_state().set_track_options(true);
  engine().thread_state().set_mode(zyt_engine_mode_state_options);
  engine().thread_state().set_option(77);
  target().set_flags(zyt_target_thread_context);
  // These are the runtime's real hooks, so both sides of the call are exercised together.
  target().set_call_hooks(&zyt_engine_pre_call, &zyt_engine_post_call);
  void* slot_while_running = nullptr;
  target().set_request_runner([&](zyt_engine_request&) {
    // Read on the worker while the request runs. It finds the interface made from the context, not
    // the context pointer that the calling task has in its own slot.
    host_kernel_task_slot_get(1, &slot_while_running);
    return 0;
  });
  int context = 0;
  ASSERT_EQ(host_kernel_task_slot_set(1, &context), 0);
  zyt_request_ops ops{};
  ops.finish = &finish_op;
  zyt_engine_request request{};
  request.ops = &ops;
  EXPECT_EQ(zyt_engine_call(target().handle(), &request), 0);
  EXPECT_EQ(request.option, 77u);
  ASSERT_NE(slot_while_running, nullptr);
  EXPECT_EQ(target().interface_value(static_cast<zyt_releasable*>(slot_while_running)), nullptr)
      << "released by the post-call hook once the run was over";
  const auto run = target().runs().at(0);
  EXPECT_TRUE(run.hooked);
  // The hook passes on what the request's finish operation returned, 21 from finish_op.
  EXPECT_EQ(run.post_result, 21);
  const auto completions = engine().thread_state().completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].handle, target().handle());
  // The completion gave out a token, and the hook has to release it again.
  EXPECT_EQ(engine().thread_state().live_tokens(), 0u);
  ASSERT_EQ(host_kernel_task_slot_set(1, nullptr), 0);
  target().set_call_hooks(nullptr, nullptr);
}

// --- Standalone contexts -------------------------------------------------------------------------

TEST_F(EngineRuntime, StandaloneContextStartsThroughOperation29) {
  HostExtensions& extensions = host.part<HostExtensions>();
  const uint64_t loaded = extensions.live();
  zyt_engine_ctx* ctx = zyt_engine_ctx_new();
  ASSERT_NE(ctx, nullptr);
  const auto starts = engine().standalone_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].result, 0);
  EXPECT_EQ(starts[0].encoding, host.object()->host_locale->encoding_id);
  // The events and journals are the ones the context itself holds, compared by address, so they
  // have to stay in place until it is freed.
  EXPECT_EQ(starts[0].main_event, ctx->main_sys_event);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[0].journals[i], ctx->journals[i]);
  zyt_engine_ctx_free(ctx);
  EXPECT_EQ(extensions.live(), loaded);

  host.faults().fail("engine.standalone_start", 0x5555);
  // A start that fails must undo all that was set up before it: the module count is checked next,
  // and TearDown checks that no journal is left.
  EXPECT_EQ(zyt_engine_ctx_new(), nullptr);
  EXPECT_EQ(extensions.live(), loaded);
}

}  // namespace
