// The stubs, invokers and forwarders of the five sub-components
// (CounterpartyTypes, PortfolioDataSources, InstrumentTypes, MitigationTypes,
// Methods) over recording implementations: every slot on every path of its
// stub, its trace lines at levels 2, 3 and 4 with their timing events, whose
// method descriptor each road leaves current, and threads on one instance.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "abi/zyt_component.h"
#include "src/component/component.h"
#include "tests/support/stub_fixture.h"
#include "tests/support/subcomponent_modules.h"

namespace {

using qel::component::method_index;
using qel::component::ParamKind;
using qel::component::ResultKind;
using qel::test::g_inside;
using qel::test::g_markers;
using qel::test::g_record;
using qel::test::g_result;
using qel::test::g_seen;
using qel::test::g_texts;
using qel::test::pointer_text;
using qel::test::stub_callers;
using qel::test::StubFixture;
using qel::typecomps::CounterpartyTypes;
using qel::typecomps::InstrumentTypes;
using qel::typecomps::Methods;
using qel::typecomps::MitigationTypes;
using qel::typecomps::PortfolioDataSources;

template <class D>
class SubcomponentStubs : public StubFixture<D> {};

TYPED_TEST_SUITE(SubcomponentStubs, qel::test::Subcomponents);

// 8 + 7 * 4 slots: each slot's Init is last and not public.
static_assert(CounterpartyTypes::methods.size() + PortfolioDataSources::methods.size() +
                  InstrumentTypes::methods.size() + MitigationTypes::methods.size() +
                  Methods::methods.size() ==
              36);

TYPED_TEST(SubcomponentStubs, EverySlotTakesEachPathAndPutsTheEnvironmentBack) {
  using D = TypeParam;
  using F = StubFixture<D>;
  using PathCase = qel::test::PathCase<D>;
  const PathCase cases[] = {
      {"no application logger", [](F& f, std::size_t k) { f.method_loggers(k, false, true); }, 2,
       false, 0, 1, 0, "", true, false},
      {"no performance logger", [](F& f, std::size_t k) { f.method_loggers(k, true, false); }, 2,
       false, 0, 0, 1, "", true, false},
      {"the task waits in an engine call",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         f.set_anchor(0x1234);
       },
       8, false, 1, 1, 0, "CE", false, false},
      {"the lock refuses",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.lock.status = 0x4321;
       },
       8, false, 1, 1, 0, "CE", false, true},
      {"no implementation record",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.impl = nullptr;
       },
       8, false, 1, 1, 0, "CE", false, true},
      // Refused before the lock is asked for: the status code is untouched.
      {"no result cell", [](F& f, std::size_t k) { f.method_loggers(k); }, 8, false, 1, 1, 0, "CE",
       false, false, true},
      {"the implementation succeeds", [](F& f, std::size_t k) { f.method_loggers(k); }, 0, true, 1,
       1, 0, "CR", false, true},
      // A lock already held by the caller's session counts as held.
      {"the lock answers 0x3010",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.lock.status = host_lock_held_again;
       },
       0, true, 1, 1, 0, "CR", false, true},
      // A lock in its heavy form goes to the host, which grants it.
      {"the host grants a heavy lock",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         f.ref.lock.state = 0x1111;
         f.locks().answer_next_acquire(0);
       },
       0, true, 1, 1, 0, "CR", false, true},
      {"the implementation fails",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         g_result = 1;
       },
       1, true, 1, 1, 0, "CX", false, true},
      {"the implementation answers -1",
       [](F& f, std::size_t k) {
         f.method_loggers(k);
         g_result = -1;
       },
       -1, true, 1, 1, 0, "CX", true, true},
  };
  for (const PathCase& c : cases)
    if (!qel::test::run_path_case_on_every_slot<D>(*this, c)) return;
}

// --- Trace lines ------------------------------------------------------------------------

// The detailed call line of slot k as the row says it: each traced
// parameter's " name=value" in order.
template <class D>
std::string detailed_call(std::size_t k) {
  const auto& row = D::methods[k];
  std::string text = "ZYT CALL {compRef:@}->" + std::string(D::name) + "::" +
                     std::string(row.name) + "():";
  for (std::size_t i = 0; i < row.param_count(); ++i)
    if (row.params[i].traced)
      text += " " + std::string(row.params[i].name) + "=" + g_texts[i];
  return text;
}

// Every slot at levels 2, 3 and 4 (success and failure): the lines byte for
// byte, at their levels, with their line texts, source and 25; the timing
// events follow the performance logger's level.
TYPED_TEST(SubcomponentStubs, TraceLinesAndTimingEventsAtEachLevel) {
  using D = TypeParam;
  struct Line {
    int32_t level;
    std::string message;  // "@" stands for the component reference
    const char* line;
  };
  for (std::size_t k = 0; k < D::methods.size(); ++k) {
    const auto& row = D::methods[k];
    const std::string method = std::string(D::name) + "::" + std::string(row.name) + "()";
    const bool has_result = row.result != ResultKind::none;
    for (const int32_t level : {2, 3, 4}) {
      for (const int32_t outcome : {0, 1}) {
        SCOPED_TRACE(method + " level " + std::to_string(level) + " outcome " +
                     std::to_string(outcome));
        this->TearDown();
        this->SetUp();
        this->method_loggers(k);
        this->app->set_levels(level, 0);
        this->perf->set_levels(level, 0);
        g_result = outcome;
        void* cell = nullptr;
        ASSERT_EQ(stub_callers<D>[k](&this->ref, &this->env, has_result ? &cell : nullptr),
                  outcome);
        std::vector<Line> want;
        const std::string ret_detailed =
            "ZYT RETURN 0={compRef:@}->" + method + ":" + (has_result ? " retval=the reply" : "");
        const std::string error = "ZYT RETURN 1={compRef:@}->" + method + ": text=it failed";
        if (level == 2)
          want = {{2, detailed_call<D>(k), ""},
                  outcome == 0 ? Line{2, ret_detailed, ""} : Line{3, error, ""}};
        else if (level == 3)
          want = {{3, "ZYT CALL {compRef:@}->" + method, ""},
                  outcome == 0 ? Line{3, "ZYT RETURN 0={compRef:@}->" + method, ""}
                               : Line{3, error, ""}};
        const auto lines = this->app->lines();
        ASSERT_EQ(lines.size(), want.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
          std::string text = want[i].message;
          text.replace(text.find('@'), 1, pointer_text(&this->ref));
          EXPECT_EQ(lines[i].message, text);
          EXPECT_EQ(lines[i].level, want[i].level);
          EXPECT_EQ(lines[i].source, D::source);
          EXPECT_EQ(lines[i].number, 25);
        }
        // A start and a stop at level 3 or below, at their line texts.
        const auto events = this->perf->lines();
        ASSERT_EQ(events.size(), level <= 3 ? 2u : 0u);
        if (level <= 3) {
          EXPECT_EQ(qel::test::count_events(*this->perf, zyt_arm_start), 1);
          EXPECT_EQ(qel::test::count_events(*this->perf, zyt_arm_stop), 1);
          EXPECT_EQ(events[0].level, 3);
          EXPECT_EQ(events[1].level, 3);
          EXPECT_EQ(events[0].source, D::source);
          EXPECT_NE(events[0].line, events[1].line);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// What the rows promise of two lines in particular: Defaults of
// PortfolioDataSources traces its type before its environment; Init traces
// no items.
class PortfolioDataSourcesStubs : public StubFixture<PortfolioDataSources> {};
class MethodsStubs : public StubFixture<Methods> {};

TEST_F(PortfolioDataSourcesStubs, DefaultsTracesTheTypeBeforeTheEnvironment) {
  method_loggers(2);
  app->set_levels(2, 0);
  char* cell = nullptr;
  ASSERT_EQ(stub_callers<PortfolioDataSources>[2](&ref, &env, &cell), 0);
  const auto lines = app->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "ZYT CALL {compRef:" + pointer_text(&ref) +
                                  "}->PortfolioDataSources::GetPortfolioDataSourceDefaults(): "
                                  "type=first env_identifier=second");
  EXPECT_EQ(g_seen.texts, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MethodsStubs, InitIsTracedWithoutItems) {
  method_loggers(6);
  app->set_levels(2, 0);
  ASSERT_EQ(stub_callers<Methods>[6](&ref, &env, nullptr), 0);
  const auto lines = app->lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string at = "{compRef:" + pointer_text(&ref) + "}";
  EXPECT_EQ(lines[0].message, "ZYT CALL " + at + "->Methods::Init():");
  EXPECT_EQ(lines[1].message, "ZYT RETURN 0=" + at + "->Methods::Init():");
  EXPECT_EQ(g_seen.handle, reinterpret_cast<RSKAPIZYT_HANDLE*>(&qel::test::g_handle_marker));
}

// --- Descriptor rules -------------------------------------------------------------------

// The roads of a public slot: its stub, its invoker on a call frame, its
// forwarder on an interface object.
enum class Road { stub, invoker, forwarder };

// Runs slot K's invoker on a call frame built as a caller builds it (the
// slot's texts, the result cell last); the frame's result.
template <class D, std::size_t K, std::size_t... I>
int32_t run_invoker(StubFixture<D>& f, zyt_ctx* env, void** cell, std::index_sequence<I...>) {
  constexpr auto at = method_index(D::methods, K);
  zyt_arg_desc args[sizeof...(I) + 1] = {
      {zyt_arg_text, zyt_arg_in, 0, reinterpret_cast<uint64_t>(qel::test::stub_arg<D, K, I>()),
       0}...,
      {zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(cell), 0}};
  zyt_call_frame frame{};
  frame.comp_ref = &f.ref;
  frame.method_number = static_cast<int16_t>(at.public_number);
  frame.caller_kind = zyt_caller_com;
  frame.arg_count = static_cast<int16_t>(sizeof...(I) + 1);
  frame.args = args;
  frame.result = -12345;  // the invoker must write it
  reinterpret_cast<zyt_invoker_fn>(f.data->invokers[at.invoker])(&frame, env);
  return frame.result;
}

template <class D, std::size_t K>
int32_t run_invoker(StubFixture<D>& f, zyt_ctx* env, void** cell) {
  return run_invoker<D, K>(f, env, cell, std::make_index_sequence<D::methods[K].param_count()>{});
}

template <class D, std::size_t K, std::size_t... I>
int32_t call_road(StubFixture<D>& f, Road road, void** cell, std::index_sequence<I...>) {
  using S = qel::component::Stub<D, K>;
  constexpr auto at = method_index(D::methods, K);
  if (road == Road::stub) return stub_callers<D>[K](&f.ref, &f.env, cell);
  if (road == Road::forwarder) {
    zyt_iface_object iface{f.data->iface_ops, &f.ref, 1, 0};
    using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, typename S::template Arg<I>...,
                           typename S::Result);
    return reinterpret_cast<Fn>(f.data->iface_ops[at.forwarder])(
        &iface, &f.env, qel::test::stub_arg<D, K, I>()..., reinterpret_cast<typename S::Result>(cell));
  }
  return run_invoker<D, K>(f, &f.env, cell);
}

// The stub puts the caller's class-level descriptor back only on -1; the
// forwarder puts the caller's interface-level one back only on 0; the
// invoker never puts it back. Every road leaves null in the cell on failure.
template <class D, std::size_t K>
void descriptor_rules(StubFixture<D>& f) {
  constexpr auto at = method_index(D::methods, K);
  static_assert(at.public_number == static_cast<int>(K) + 3 && at.invoker == static_cast<int>(K) + 2 &&
                at.forwarder == static_cast<int>(K) + 2);
  void* const class_desc = &f.descs[K + 3];
  void* const iface_desc = &f.iface_descs[at.public_number];
  for (const Road road : {Road::stub, Road::invoker, Road::forwarder}) {
    for (const int32_t status : {0, 1, 3, -1}) {
      SCOPED_TRACE(testing::Message() << D::methods[K].name << " road " << static_cast<int>(road)
                                      << " status " << status);
      f.method_loggers(K);
      g_seen = {};
      g_result = status;
      f.env.class_method = &g_markers[2];
      f.env.iface_method = &g_markers[6];
      f.ref.count = 1;
      void* cell = &g_markers[5];
      const int32_t result = call_road<D, K>(f, road, &cell,
                                             std::make_index_sequence<D::methods[K].param_count()>{});
      EXPECT_EQ(result, status);
      EXPECT_EQ(g_seen.calls, 1);
      EXPECT_EQ(g_seen.texts.size(), D::methods[K].param_count());
      EXPECT_EQ(cell, status == 0 ? static_cast<void*>(qel::test::g_reply) : nullptr);
      EXPECT_EQ(f.env.class_method, status == -1 ? static_cast<void*>(&g_markers[2]) : class_desc);
      void* const iface_after = road == Road::stub       ? static_cast<void*>(&g_markers[6])
                                : road == Road::invoker  ? iface_desc
                                : status == 0            ? static_cast<void*>(&g_markers[6])
                                                         : iface_desc;
      EXPECT_EQ(f.env.iface_method, iface_after);
      EXPECT_EQ(f.ref.count, 1) << "the invoker's count is given back";
    }
  }
}

TYPED_TEST(SubcomponentStubs, EachRoadLeavesTheDescriptorItsRuleSays) {
  using D = TypeParam;
  // Every public slot (all but Init, the last).
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (descriptor_rules<D, K>(*this), ...);
  }(std::make_index_sequence<D::methods.size() - 1>{});
  EXPECT_EQ(this->data->invokers[D::methods.size() + 1], nullptr) << "Init has no invoker";
}

// --- Threads ------------------------------------------------------------------------------

// Two threads call one instance, through its stub and through its invoker:
// the implementation never runs twice at once, every call succeeds, and the
// reference's count and the call statistics come out right.
TYPED_TEST(SubcomponentStubs, TwoThreadsOnOneInstanceAreTakenInTurn) {
  using D = TypeParam;
  this->watch_concurrent_calls(0);
  this->ref.count = 1;
  zyt_call_stats* stats = this->engine().thread().stats();
  *stats = {};
  constexpr int threads = 2, calls = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      zyt_ctx own{};
      if (this->engine().init_environment(&own) != 0) {
        failures.fetch_add(1);
        return;
      }
      for (int i = 0; i < calls; ++i) {
        char* cell = nullptr;
        if (t == 0) {
          if (stub_callers<D>[0](&this->ref, &own, &cell) != 0) failures.fetch_add(1);
          continue;
        }
        if (run_invoker<D, 0>(*this, &own, reinterpret_cast<void**>(&cell)) != 0)
          failures.fetch_add(1);
      }
      own.env_ops->end(&own);
    });
  }
  for (std::thread& t : pool) t.join();
  g_record = true;
  EXPECT_EQ(this->overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(qel::test::g_concurrent_calls.load(), threads * calls);
  EXPECT_EQ(this->ref.lock.owner, nullptr);
  EXPECT_EQ(this->ref.count, 1);
  EXPECT_EQ(stats->calls, calls) << "every invoker call counted";
}

// Eight threads run invokers of one instance at once: the reference's count
// is changed atomically and comes back to where it was.
TYPED_TEST(SubcomponentStubs, EightThreadsOfInvokersKeepTheCountRight) {
  using D = TypeParam;
  this->method_loggers(0);
  this->app->set_levels(4, 0);
  this->perf->set_levels(4, 0);
  this->ref.count = 1;
  g_record = false;
  std::atomic<int> failures{0};
  std::atomic<int> low{0};
  // The count seen inside a call is at least the caller's and this call's.
  g_inside = [&](int, zyt_ctx*) {
    if (std::atomic_ref<int32_t>(this->ref.count).load() < 2) low.fetch_add(1);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&] {
      zyt_ctx own{};
      if (this->engine().init_environment(&own) != 0) {
        failures.fetch_add(1);
        return;
      }
      for (int i = 0; i < 1000; ++i) {
        char* cell = nullptr;
        if (run_invoker<D, 0>(*this, &own, reinterpret_cast<void**>(&cell)) != 0)
          failures.fetch_add(1);
        // Reference operations of the frame's instance, as a caller's engine runs them.
        zyt_call_frame refs{};
        refs.comp_ref = &this->ref;
        reinterpret_cast<zyt_invoker_fn>(this->data->invokers[0])(&refs, &own);
        reinterpret_cast<zyt_invoker_fn>(this->data->invokers[1])(&refs, &own);
      }
      own.env_ops->end(&own);
    });
  for (std::thread& t : pool) t.join();
  g_record = true;
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(low.load(), 0);
  EXPECT_EQ(this->ref.count, 1);
}

}  // namespace
