// The Risk method stubs over the platform's engine and host: every one of the
// 82 stubs on each path (missing loggers, a task waiting in an engine call,
// the lock refused, no implementation, the implementation's success and
// failure) with what it calls, returns, writes and puts back; the trace
// lines byte for byte at levels 2 and 3; loggers nesting when a method calls
// another stub; the instance lock's inline and host paths; eight threads on
// one instance; no allocation per call with tracing off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "abi/zyt_component.h"
#include "platform/engine/component_engine.h"
#include "platform/host/log/logger.h"
#include "platform/host/memory/task_pools.h"
#include "platform/host/tasks/instance_locks.h"
#include "src/riskstubs/risk_stubs.h"
#include "tests/support/stub_fixture.h"

namespace {

using qel::component::ParamKind;
using qel::component::ResultKind;
using qel::platform::ComponentEngine;
using qel::platform::HostLocks;
using qel::platform::HostLogger;
using qel::platform::LoggerLine;
using qel::riskstubs::risk_slots;
using qel::riskstubs::RiskComponent;

using qel::test::g_host;
using qel::test::g_inside;
using qel::test::g_interface;
using qel::test::g_markers;
using qel::test::g_parent;
using qel::test::g_record;
using qel::test::g_concurrent_calls;
using qel::test::g_reply;
using qel::test::g_result;
using qel::test::g_seen;
using qel::test::g_texts;
using qel::test::marker_pool;
using qel::test::count_events;
using qel::test::pointer_text;
using qel::test::trace_kinds;

const auto& g_callers = qel::test::stub_callers<RiskComponent>;

class RiskStubs : public qel::test::StubFixture<RiskComponent> {};

using PathCase = qel::test::PathCase<RiskComponent>;
using qel::test::run_path_case_on_every_slot;

// Each path of a stub, as a case over all 82 slots.
TEST_F(RiskStubs, EverySlotTakesEachPathAndPutsTheEnvironmentBack) {
  const PathCase cases[] = {
      {"no application logger",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) { f.method_loggers(k, false, true); }, 2, false, 0, 1, 0, "",
       true, false},
      {"no performance logger",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) { f.method_loggers(k, true, false); }, 2, false, 0, 0, 1, "",
       true, false},
      {"the task waits in an engine call",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) {
         f.method_loggers(k);
         f.set_anchor(0x1234);
       },
       8, false, 1, 1, 0, "CE", false, false},
      {"the lock refuses",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.lock.status = 0x4321;
       },
       8, false, 1, 1, 0, "CE", false, true},
      {"no implementation record",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.impl = nullptr;
       },
       8, false, 1, 1, 0, "CE", false, true},
      {"the implementation succeeds", [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) { f.method_loggers(k); }, 0,
       true, 1, 1, 0, "CR", false, true},
      {"the implementation fails",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) {
         f.method_loggers(k);
         g_result = 1;
       },
       1, true, 1, 1, 0, "CX", false, true},
      {"the implementation answers -1",
       [](qel::test::StubFixture<RiskComponent>& f, std::size_t k) {
         f.method_loggers(k);
         g_result = -1;
       },
       -1, true, 1, 1, 0, "CX", true, true},
  };
  for (const PathCase& c : cases)
    if (!run_path_case_on_every_slot(*this, c)) return;
}

// The lines of a call at levels 2 and 3, byte for byte, with their line
// texts, the source file and 25.
TEST_F(RiskStubs, TraceLinesAtEachLevel) {
  struct Line {
    int32_t level;
    const char* line;
    std::string message;  // "@" stands for the component reference
  };
  struct Case {
    std::size_t slot;
    int32_t level;    // the application logger's explicit level
    int32_t outcome;  // what the implementation answers; 8: refused (lock status)
    std::vector<Line> lines;
  };
  const std::string iface = pointer_text(&g_interface);
  const Case cases[] = {
      {17,
       2,
       0,
       {{2, "9102",
         "ZYT CALL {compRef:@}->Risk::CheckFile(): fileName=first type=second "
         "inputOutputFlag=third autosearchFlag=fourth"},
        {2, "9366", "ZYT RETURN 0={compRef:@}->Risk::CheckFile(): retval=the reply"}}},
      {17,
       3,
       0,
       {{3, "9115", "ZYT CALL {compRef:@}->Risk::CheckFile()"},
        {3, "9379", "ZYT RETURN 0={compRef:@}->Risk::CheckFile()"}}},
      {17,
       2,
       1,
       {{2, "9102",
         "ZYT CALL {compRef:@}->Risk::CheckFile(): fileName=first type=second "
         "inputOutputFlag=third autosearchFlag=fourth"},
        {3, "9411", "ZYT RETURN 1={compRef:@}->Risk::CheckFile(): text=it failed"}}},
      {17,
       3,
       -1,
       {{3, "9115", "ZYT CALL {compRef:@}->Risk::CheckFile()"},
        {3, "9411", "ZYT RETURN -1={compRef:@}->Risk::CheckFile(): text=it failed"}}},
      {17,
       3,
       8,
       {{3, "9115", "ZYT CALL {compRef:@}->Risk::CheckFile()"},
        {3, "9140", "ZYT RETURN (early) 8={compRef:@}->Risk::CheckFile()"}}},
      {0,
       2,
       0,
       {{2, "466", "ZYT CALL {compRef:@}->Risk::SetParent():"},
        {2, "712", "ZYT RETURN 0={compRef:@}->Risk::SetParent():"}}},
      {1,
       2,
       0,
       {{2, "948", "ZYT CALL {compRef:@}->Risk::GetMethodsInterface():"},
        {2, "1209", "ZYT RETURN 0={compRef:@}->Risk::GetMethodsInterface(): retval=" + iface}}},
      {63,
       2,
       0,
       {{2, "",
         "ZYT CALL {compRef:@}->Risk::UpdateGraph(): actionName=first byVarIndex=-14 "
         "byValueIndex=-21"},
        {2, "", "ZYT RETURN 0={compRef:@}->Risk::UpdateGraph(): retval=the reply"}}},
      {39, 4, 1, {}},  // the logger passes neither level: no line, the text still fetched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " level " + std::to_string(c.level) +
                 " outcome " + std::to_string(c.outcome));
    TearDown();
    SetUp();
    method_loggers(c.slot);
    app->set_levels(c.level, 0);
    if (c.outcome == 8)
      ref.lock.status = 0x77;
    else
      g_result = c.outcome;
    const uint64_t texts = engine().thread().texts_made();
    void* cell = nullptr;
    g_callers[c.slot](&ref, &env, &cell);
    const std::vector<LoggerLine> lines = app->lines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string want = c.lines[i].message;
      want.replace(want.find('@'), 1, pointer_text(&ref));
      EXPECT_EQ(lines[i].message, want);
      EXPECT_EQ(lines[i].level, c.lines[i].level);
      if (*c.lines[i].line != '\0') {
        EXPECT_EQ(lines[i].line, c.lines[i].line);
      }
      EXPECT_EQ(lines[i].source, RiskComponent::source);
      EXPECT_EQ(lines[i].number, 25);
    }
    EXPECT_EQ(engine().thread().texts_made() - texts, c.outcome != 0 && c.outcome != 8 ? 1u : 0u);
  }
}

// The timing events follow the performance logger's level, tested at each
// moment; its own test decides when no level is set.
TEST_F(RiskStubs, TimingEventsFollowTheLevelTest) {
  struct Case {
    int32_t explicit_level, effective_level, enabled_from;  // enabled_from: the logger's own test
    int events;                                             // start and stop together
  };
  const Case cases[] = {{3, 0, 0, 2}, {2, 0, 0, 2}, {4, 0, 0, 0}, {-1, 0, 0, 2},
                        {0, 3, 0, 2}, {4, 2, 0, 0}, {0, 0, 3, 2}, {0, 0, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.explicit_level) + "/" + std::to_string(c.effective_level) + "/" +
                 std::to_string(c.enabled_from));
    TearDown();
    SetUp();
    method_loggers(6);
    perf->set_levels(c.explicit_level, c.effective_level);
    perf->set_enabled_from(c.enabled_from);
    char* cell = nullptr;
    EXPECT_EQ(g_callers[6](&ref, &env, &cell), 0);
    EXPECT_EQ(count_events(*perf, zyt_arm_start) + count_events(*perf, zyt_arm_stop), c.events);
    if (c.events != 0) {
      ASSERT_EQ(perf->events().size(), 2u);
      EXPECT_EQ(perf->events()[0].code, zyt_arm_start);
      EXPECT_EQ(perf->events()[0].handle, perf->object()->arm_handle);
      const auto lines = perf->lines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].line, "3406");
      EXPECT_EQ(lines[1].line, "3619");
      EXPECT_EQ(lines[0].level, 3);
    } else {
      EXPECT_TRUE(perf->events().empty()) << "no event is asked for below the level";
    }
  }
}

// A method that calls another component's stub on the same environment: the
// inner method's loggers are current while it runs and the outer's again
// afterwards; the outer stop goes to the outer performance logger.
TEST_F(RiskStubs, LoggersNestWhenAMethodCallsAnotherStub) {
  method_loggers(1);
  HostLogger inner_app, inner_perf;
  inner_app.set_levels(3, 0);
  inner_perf.set_levels(3, 0);
  data->app_loggers[6] = inner_app.object();
  data->perf_loggers[6] = inner_perf.object();
  zyt_comp inner_comp = comp;
  inner_comp.pool = marker_pool(6);
  zyt_comp_ref inner{};
  inner.class_object = &klass;
  inner.lock = {host_lock_light, 0, nullptr};
  inner.impl = &inner_comp;
  inner_comp.comp_ref = &inner;
  zyt_logger* during_inner = nullptr;
  zyt_logger* after_inner = nullptr;
  zyt_pool* pool_after_inner = nullptr;
  int32_t inner_result = -99;
  g_inside = [&](int slot, zyt_ctx* e) {
    if (slot == 6) {
      during_inner = e->app_logger;
      return;
    }
    char* text = nullptr;
    inner_result = g_callers[6](&inner, e, &text);
    after_inner = e->app_logger;
    pool_after_inner = e->pool;
  };
  void* cell = nullptr;
  EXPECT_EQ(g_callers[1](&ref, &env, &cell), 0);
  EXPECT_EQ(inner_result, 0);
  EXPECT_EQ(during_inner, inner_app.object());
  EXPECT_EQ(after_inner, app->object());
  EXPECT_EQ(pool_after_inner, comp.pool);
  EXPECT_EQ(count_events(*perf, zyt_arm_stop), 1);
  EXPECT_EQ(count_events(inner_perf, zyt_arm_stop), 1);
  EXPECT_EQ(env.app_logger, caller_app->object());
  EXPECT_EQ(env.class_method, &descs[6 + 3]) << "the nested method's descriptor stays";
  EXPECT_EQ(trace_kinds(inner_app.lines()), "CR");
  EXPECT_EQ(trace_kinds(app->lines()), "CR");
}

// A null metadata entry gives no descriptor; an engine that does not enter
// is not left.
TEST_F(RiskStubs, NoMetadataEntryAndNoEngineEntry) {
  method_loggers(6);
  klass.metadata = nullptr;
  engine().thread().refuse_enter(true);
  const uint64_t leaves = engine().thread().leaves();
  char* cell = nullptr;
  EXPECT_EQ(g_callers[6](&ref, &env, &cell), 0);
  EXPECT_EQ(env.class_method, nullptr);
  EXPECT_EQ(engine().thread().leaves(), leaves);
  EXPECT_EQ(g_seen.calls, 1);
  engine().thread().refuse_enter(false);
}

// A failed call whose environment has no status record: the error line
// carries an empty text, and nothing is left to free.
TEST_F(RiskStubs, AFailedCallWithoutAStatusRecord) {
  method_loggers(6);
  env.status = nullptr;
  g_result = 3;
  const uint64_t texts = engine().thread().texts_made();
  char* cell = g_reply;
  EXPECT_EQ(g_callers[6](&ref, &env, &cell), 3);
  EXPECT_EQ(cell, nullptr);
  const auto lines = app->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message,
            "ZYT RETURN 3={compRef:" + pointer_text(&ref) + "}->Risk::OpenEnvironment(): text=");
  EXPECT_EQ(engine().thread().texts_made(), texts);
  EXPECT_EQ(engine().thread().bad_frees(), 0u);
}

// A failed trace start writes nothing of that line, not even the short form.
TEST_F(RiskStubs, AFailedTraceStartSuppressesTheLine) {
  method_loggers(6);
  app->set_levels(2, 0);
  engine().thread().fail_trace_start(5);
  char* cell = nullptr;
  EXPECT_EQ(g_callers[6](&ref, &env, &cell), 0);
  engine().thread().fail_trace_start(0);
  EXPECT_TRUE(app->lines().empty());
  EXPECT_EQ(g_seen.calls, 1);
}

// --- The instance lock -----------------------------------------------------------------

using qel::component::lock_acquire;
using qel::component::lock_release;

class RiskStubLock : public RiskStubs {
 protected:
  host_lock_owner* head() { return mcn_host_object->host_lock_owner_free; }
  void push(host_lock_owner* r) {
    r->link = head();
    mcn_host_object->host_lock_owner_free = r;
  }
  // Empties the free list, keeping the host's records for the end.
  void drain() {
    while (head() != nullptr) {
      host_lock_owner* r = head();
      mcn_host_object->host_lock_owner_free = r->link;
      if (r != &spare[0] && r != &spare[1] && r != &local) drained.push_back(r);
    }
  }
  void TearDown() override {
    for (host_lock_owner* r : drained) push(r);
    drained.clear();
    RiskStubs::TearDown();
  }
  std::vector<host_lock_owner*> drained;
  host_lock_owner spare[2]{};
  host_lock_owner local{};  // an owner record a case attaches itself
};

TEST_F(RiskStubLock, AFreeLightLockIsTakenAndGivenBackWithoutTheHost) {
  drain();
  push(&spare[1]);
  push(&spare[0]);
  ref.lock.status = 0;
  const uint64_t acquires = locks().acquires(), releases = locks().releases();
  ASSERT_EQ(lock_acquire(&ref), 0);
  EXPECT_EQ(ref.lock.owner, &spare[0]);
  EXPECT_EQ(head(), &spare[1]);
  EXPECT_EQ(spare[0].kind, 2u);
  EXPECT_EQ(spare[0].hold, 1u);
  EXPECT_EQ(spare[0].session, host_current_session());
  EXPECT_EQ(spare[0].session, 1u) << "the main session's word, as it is";
  EXPECT_EQ(spare[0].self, &spare[0]);
  EXPECT_EQ(spare[0].lock, &ref.lock);
  lock_release(&ref);
  EXPECT_EQ(ref.lock.owner, nullptr);
  EXPECT_EQ(head(), &spare[0]);
  EXPECT_EQ(spare[0].link, &spare[1]);
  EXPECT_EQ(spare[0].hold, 0u);
  EXPECT_EQ(spare[0].kind, 2u);
  EXPECT_EQ(spare[0].self, &spare[0]) << "left as the acquire set it";
  EXPECT_EQ(spare[0].lock, &ref.lock);
  EXPECT_EQ(ref.lock.state, host_lock_light);
  EXPECT_EQ(locks().acquires(), acquires);
  EXPECT_EQ(locks().releases(), releases);
  drain();
}

TEST_F(RiskStubLock, AnEmptyFreeListAsksTheHostForOneRecord) {
  drain();
  const uint64_t made = locks().owners_made();
  ASSERT_EQ(lock_acquire(&ref), 0);
  EXPECT_EQ(locks().owners_made(), made + 1);
  ASSERT_NE(ref.lock.owner, nullptr);
  EXPECT_EQ(head(), nullptr);
  lock_release(&ref);
  EXPECT_EQ(ref.lock.owner, nullptr);
  EXPECT_NE(head(), nullptr) << "the record goes to the free list";
}

// No record for the lock: the host takes the acquire.
TEST_F(RiskStubLock, NoRecordMeansTheHostAcquires) {
  drain();
  const uint64_t acquires = locks().acquires();
  host.faults().fail_nth(1);
  const int32_t status = lock_acquire(&ref);
  host.faults().clear();
  EXPECT_EQ(locks().acquires(), acquires + 1);
  EXPECT_TRUE(qel::component::lock_held(status)) << status;
  lock_release(&ref);
  EXPECT_EQ(ref.lock.owner, nullptr);
}

// A status word that refuses: nothing attached, nothing taken from the list.
TEST_F(RiskStubLock, ARefusingStatusWordAttachesNothing) {
  drain();
  push(&spare[0]);
  ref.lock.status = 0x4321;
  EXPECT_EQ(lock_acquire(&ref), 0x4321);
  EXPECT_EQ(ref.lock.owner, nullptr);
  EXPECT_EQ(head(), &spare[0]);
  ref.lock.status = host_lock_held_again;
  EXPECT_EQ(lock_acquire(&ref), host_lock_held_again) << "held, like 0";
  EXPECT_EQ(ref.lock.owner, &spare[0]);
  lock_release(&ref);
  drain();
}

// Every other acquire and release goes to the host, changing nothing of the
// owner record or the free list itself.
TEST_F(RiskStubLock, OtherFormsGoToTheHost) {
  struct Case {
    const char* what;
    uint32_t state;
    bool owned;         // an owner record is attached
    uint32_t hold;      // ... with this hold count
    uintptr_t session;  // 0: the current one
    uintptr_t waiter;
    bool host_acquire, host_release;
  };
  const Case cases[] = {
      {"owned already", host_lock_light, true, 1, 0, 0, true, false},
      {"another form", 0x1111, false, 0, 0, 0, true, true},
      {"held twice", host_lock_light, true, 2, 0, 0, true, true},
      {"another session", host_lock_light, true, 1, 0x9999, 0, true, true},
      {"a waiter", host_lock_light, true, 1, 0, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drain();
    push(&spare[1]);
    host_lock_owner& record = local;
    record = {};
    record.kind = 2;
    record.hold = c.hold;
    record.session = c.session != 0 ? c.session : host_current_session();
    record.waiter = c.waiter;
    record.self = &record;
    record.lock = &ref.lock;
    ref.lock = {c.state, 0, c.owned ? &record : nullptr};
    const host_lock_owner before = record;
    const uint64_t acquires = locks().acquires(), releases = locks().releases();
    locks().answer_next_acquire(host_lock_held_again);
    EXPECT_EQ(lock_acquire(&ref), host_lock_held_again);
    EXPECT_EQ(locks().acquires() - acquires, c.host_acquire ? 1u : 0u);
    EXPECT_EQ(head(), &spare[1]) << "no record taken";
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    lock_release(&ref);
    // What the host then does with the record is the host's.
    EXPECT_EQ(locks().releases() - releases, c.host_release ? 1u : 0u);
    ref.lock = {host_lock_light, 0, nullptr};
    drain();
  }
  // A light lock without owner is released by the host.
  const uint64_t releases = locks().releases();
  lock_release(&ref);
  EXPECT_EQ(locks().releases(), releases + 1);
}

// A host acquire that answers neither 0 nor 0x3010: refused, nothing
// released, its status left in the status code.
TEST_F(RiskStubLock, AHostRefusalIsRefusedWithoutARelease) {
  method_loggers(6);
  ref.lock.state = 0x1111;
  locks().answer_next_acquire(0x2222);
  const uint64_t releases = locks().releases();
  char* cell = g_reply;
  EXPECT_EQ(g_callers[6](&ref, &env, &cell), 8);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(env.status_code, 0x2222);
  EXPECT_EQ(locks().releases(), releases);
  EXPECT_EQ(g_seen.calls, 0);
}

// Eight threads call one instance: its implementation never runs twice at
// once, and every call succeeds.
TEST_F(RiskStubs, EightThreadsNeverRunOneInstanceTwiceAtOnce) {
  watch_concurrent_calls(6);
  constexpr int threads = 8, calls = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      zyt_ctx own{};
      if (engine().init_environment(&own) != 0) {
        failures.fetch_add(1);
        return;
      }
      for (int i = 0; i < calls; ++i) {
        char* cell = nullptr;
        if (g_callers[6](&ref, &own, &cell) != 0) failures.fetch_add(1);
      }
      own.env_ops->end(&own);
    });
  }
  for (std::thread& t : pool) t.join();
  g_record = true;
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_concurrent_calls.load(), threads * calls);
  EXPECT_EQ(ref.lock.owner, nullptr);
}

// With tracing off a call allocates nothing.
TEST_F(RiskStubs, ACallAllocatesNothingWithTracingOff) {
  method_loggers(17);
  app->set_levels(4, 0);
  perf->set_levels(4, 0);
  char* cell = nullptr;
  ASSERT_EQ(g_callers[17](&ref, &env, &cell), 0);  // warms the free list and the task's pool
  const uint64_t attempts = host.faults().attempts();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(g_callers[17](&ref, &env, &cell), 0);
  EXPECT_EQ(host.faults().attempts(), attempts);
}

}  // namespace
