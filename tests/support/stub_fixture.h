// One instance of a server component over the platform's engine and host,
// with recording implementations behind its real stubs: each fake
// implementation records what it saw (slot, instance, the environment's
// loggers, pools, per-call value, the lock's owner, its arguments) and stores
// a result in the cell whatever it answers, so that a stub must clear it on
// failure. The instance's class object carries the class data's stub,
// invoker and forwarder tables and a metadata entry whose class- and
// interface-level descriptors name their index. The caller's environment
// holds markers a stub must put back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "abi/zyt_component.h"
#include "platform/engine/component_engine.h"
#include "platform/host/log/logger.h"
#include "platform/host/memory/task_pools.h"
#include "platform/host/tasks/instance_locks.h"
#include "src/component/component.h"
#include "tests/support/host_fixture.h"

namespace qel::test {

// --- Fake implementations: they record what they saw ---------------------------------

struct StubSeen {
  int calls = 0;
  int slot = -1;
  zyt_comp* impl = nullptr;
  zyt_ctx* env = nullptr;
  zyt_logger* app = nullptr;
  zyt_logger* perf = nullptr;
  zyt_pool* env_pool = nullptr;
  void* task_pool = nullptr;
  void* per_call = nullptr;
  host_lock_owner* owner = nullptr;
  std::vector<std::string> texts;
  std::vector<int32_t> ints;
  zyt_comp_ref* object = nullptr;
  RSKAPIZYT_HANDLE* handle = nullptr;
};

inline StubSeen g_seen;
inline int32_t g_result = 0;
inline char g_reply[] = "the reply";
inline int g_interface = 0;
// What an implementation does besides recording (a nested call, a pause).
inline std::function<void(int slot, zyt_ctx* env)> g_inside;
inline platform::Host* g_host = nullptr;
// Off while threads call at once: then the implementations only count and
// run g_inside, and a lock that lets two in cannot corrupt the record.
inline bool g_record = true;
inline std::atomic<int> g_concurrent_calls{0};

template <class A>
void record_arg(A a) {
  if (!g_record) return;
  if constexpr (std::is_same_v<A, const char*>)
    g_seen.texts.emplace_back(a != nullptr ? a : "(null)");
  else if constexpr (std::is_same_v<A, int32_t>)
    g_seen.ints.push_back(a);
  else if constexpr (std::is_same_v<A, RSKAPIZYT_HANDLE*>)
    g_seen.handle = a;
  else
    g_seen.object = a;
}

inline void observe(int slot, zyt_comp* impl, zyt_ctx* env) {
  if (!g_record) {
    g_concurrent_calls.fetch_add(1);
    if (g_inside) g_inside(slot, env);
    return;
  }
  ++g_seen.calls;
  g_seen.slot = slot;
  g_seen.impl = impl;
  g_seen.env = env;
  g_seen.app = env->app_logger;
  g_seen.perf = env->perf_logger;
  g_seen.env_pool = env->pool;
  g_seen.task_pool = g_host->part<platform::TaskPools>().current();
  g_seen.per_call = env->per_call;
  g_seen.owner = impl->comp_ref != nullptr ? impl->comp_ref->lock.owner : nullptr;
  if (g_inside) g_inside(slot, env);
}

template <class D, std::size_t K>
using SlotStub = component::Stub<D, K>;

template <class D, std::size_t K,
          class Seq = std::make_index_sequence<D::methods[K].param_count()>,
          bool HasResult = SlotStub<D, K>::has_result>
struct FakeImpl;

template <class D, std::size_t K, std::size_t... I>
struct FakeImpl<D, K, std::index_sequence<I...>, true> {
  static int32_t call(zyt_comp* impl, zyt_ctx* env,
                      typename SlotStub<D, K>::template Arg<I>... args,
                      typename SlotStub<D, K>::Result cell) {
    observe(static_cast<int>(K), impl, env);
    (record_arg(args), ...);
    // Stored whatever the result: the stub must clear it on failure.
    if constexpr (D::methods[K].result == component::ResultKind::text)
      *cell = g_reply;
    else
      *cell = &g_interface;
    return g_result;
  }
};

template <class D, std::size_t K, std::size_t... I>
struct FakeImpl<D, K, std::index_sequence<I...>, false> {
  static int32_t call(zyt_comp* impl, zyt_ctx* env,
                      typename SlotStub<D, K>::template Arg<I>... args) {
    observe(static_cast<int>(K), impl, env);
    (record_arg(args), ...);
    return g_result;
  }
};

// --- Calling a stub with arguments made from its row ------------------------------------

inline zyt_comp_ref g_parent{};
inline int g_handle_marker = 0;
inline const char* const g_texts[] = {"first", "second", "third", "fourth"};

template <class D, std::size_t K, std::size_t I>
auto stub_arg() {
  constexpr component::ParamKind kind = D::methods[K].params[I].kind;
  if constexpr (kind == component::ParamKind::text)
    return g_texts[I];
  else if constexpr (kind == component::ParamKind::integer)
    return static_cast<int32_t>(-7 * (int(I) + 1));
  else if constexpr (kind == component::ParamKind::handle)
    return reinterpret_cast<RSKAPIZYT_HANDLE*>(&g_handle_marker);
  else
    return &g_parent;
}

template <class D, std::size_t K, std::size_t... I>
int32_t call_stub(std::index_sequence<I...>, zyt_comp_ref* ref, zyt_ctx* env, void* cell) {
  if constexpr (SlotStub<D, K>::has_result)
    return component::stub<D, K>(ref, env, stub_arg<D, K, I>()...,
                                 static_cast<typename SlotStub<D, K>::Result>(cell));
  else
    return component::stub<D, K>(ref, env, stub_arg<D, K, I>()...);
}

// Calls a slot's stub with its row's arguments; `cell` is the result cell.
using StubCaller = int32_t (*)(zyt_comp_ref*, zyt_ctx*, void*);

template <class D, std::size_t K>
int32_t call_slot(zyt_comp_ref* ref, zyt_ctx* env, void* cell) {
  return call_stub<D, K>(std::make_index_sequence<D::methods[K].param_count()>{}, ref, env, cell);
}

template <class D>
inline constexpr auto stub_callers = []<std::size_t... K>(std::index_sequence<K...>) {
  return std::array<StubCaller, sizeof...(K)>{&call_slot<D, K>...};
}(std::make_index_sequence<D::methods.size()>{});

template <class D>
std::array<void*, D::methods.size()> fake_impls() {
  return []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<void*, sizeof...(K)>{reinterpret_cast<void*>(&FakeImpl<D, K>::call)...};
  }(std::make_index_sequence<D::methods.size()>{});
}

// --- What a call wrote ------------------------------------------------------------------

// The kinds of the lines: C call, E early return, R return, X error return.
inline std::string trace_kinds(const std::vector<platform::LoggerLine>& lines) {
  std::string out;
  for (const platform::LoggerLine& l : lines) {
    if (l.message.rfind("ZYT CALL", 0) == 0)
      out += 'C';
    else if (l.message.rfind("ZYT RETURN (early)", 0) == 0)
      out += 'E';
    else if (l.message.rfind("ZYT RETURN 0=", 0) == 0)
      out += 'R';
    else if (l.message.rfind("ZYT RETURN", 0) == 0)
      out += 'X';
    else
      out += '?';
  }
  return out;
}

inline int count_events(const platform::HostLogger& logger, int64_t code) {
  int n = 0;
  for (const auto& e : logger.events()) n += e.code == code ? 1 : 0;
  return n;
}

inline std::string pointer_text(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// --- The fixture: one instance of the component, and a caller's environment ---------------

inline int g_markers[8];
inline zyt_pool* marker_pool(int i) { return reinterpret_cast<zyt_pool*>(&g_markers[i]); }

template <class D>
class StubFixture : public HostFixture {
 public:
  static constexpr std::size_t slots = D::methods.size();

  void SetUp() override {
    HostFixture::SetUp();
    g_host = &host;
    g_seen = {};
    g_result = 0;
    g_inside = nullptr;
    engine().thread().refuse_enter(false);
    data = std::make_unique<zyt_class_data<slots>>();
    std::memset(data.get(), 0, sizeof *data);
    component::fill_stub_table<D>(data->stubs);
    component::fill_invoker_table<D>(data->invokers);
    component::fill_forwarders<D>(data->iface_ops);
    for (std::size_t k = 0; k < descs.size(); ++k)
      descs[k] = {zyt_method_desc_class, static_cast<int32_t>(k), nullptr, 0};
    for (std::size_t n = 0; n < iface_descs.size(); ++n)
      iface_descs[n] = {zyt_method_desc_iface, static_cast<int32_t>(n), nullptr, 0};
    iface_md.methods = iface_descs.data();
    iface_md.method_count = static_cast<uint32_t>(iface_descs.size());
    iface_list[0].iface = &iface_md;
    metadata.methods = descs.data();
    metadata.method_count = static_cast<uint32_t>(descs.size());
    metadata.iface_count = 1;
    metadata.ifaces = iface_list;
    klass.class_data = data.get();
    klass.metadata = &metadata;
    klass.stub_table = data->stubs;
    klass.invoker_table = data->invokers;
    impl_table = fake_impls<D>();
    comp.impl_table = impl_table.data();
    comp.pool = marker_pool(0);
    comp.comp_ref = &ref;
    ref.class_object = &klass;
    ref.lock = {host_lock_light, 0, nullptr};
    ref.impl = &comp;
    ref.per_call = &g_markers[1];
    for (auto* l : {&app, &perf, &caller_app, &caller_perf})
      *l = std::make_unique<platform::HostLogger>();
    ASSERT_EQ(engine().init_environment(&env), 0);
    env.app_logger = caller_app->object();
    env.perf_logger = caller_perf->object();
    env.class_method = &g_markers[2];
    env.pool = marker_pool(3);
    env.per_call = &g_markers[4];
    env.status_code = status_sentinel;
    env.status = &status;
    for (auto* l : {&app, &perf, &caller_app, &caller_perf}) (*l)->set_levels(3, 0);
  }
  void TearDown() override {
    set_anchor(0);
    env.env_ops->end(&env);
    g_inside = nullptr;
    g_host = nullptr;
    HostFixture::TearDown();
  }

  platform::ComponentEngine& engine() { return host.part<platform::ComponentEngine>(); }
  platform::HostLocks& locks() { return host.part<platform::HostLocks>(); }
  platform::TaskPools& task_pools() { return host.part<platform::TaskPools>(); }

  // The method loggers of slot k; both pass level 3 until a test sets
  // other levels.
  void method_loggers(std::size_t k, bool with_app = true, bool with_perf = true) {
    data->app_loggers[k] = with_app ? app->object() : nullptr;
    data->perf_loggers[k] = with_perf ? perf->object() : nullptr;
  }
  // Threads on the instance: slot k's loggers silent, the implementations
  // only counting calls and noting each that overlaps another.
  void watch_concurrent_calls(std::size_t k) {
    method_loggers(k);
    app->set_levels(4, 0);  // tracing off
    perf->set_levels(4, 0);
    inside = 0;
    overlaps = 0;
    g_inside = [this](int, zyt_ctx*) {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::yield();
      inside.fetch_sub(1);
    };
    g_record = false;
    g_concurrent_calls = 0;
  }
  // A task waiting in an engine call holds a request in its anchor.
  void set_anchor(uint64_t value) {
    auto* session = mcn_host_object->host_session;
    runtime.anchor = value != 0 ? &anchor : nullptr;
    anchor = value;
    session->runtime_record = value != 0 ? &runtime : nullptr;
  }

  static constexpr int32_t status_sentinel = 0x5a5a;
  std::unique_ptr<zyt_class_data<slots>> data;
  std::array<zyt_method_desc, slots + 3> descs{};
  std::array<zyt_method_desc, slots + 2> iface_descs{};
  zyt_iface_metadata iface_md{};
  zyt_iface_list_entry iface_list[1] = {};
  zyt_class_metadata metadata{};
  zyt_class_object klass{};
  std::array<void*, slots> impl_table{};
  zyt_comp comp{};
  zyt_comp_ref ref{};
  zyt_ctx env{};
  zyt_status_rec status{7, 0, u"it failed", 9};
  host_runtime_rec runtime{};
  uint64_t anchor = 0;
  std::unique_ptr<platform::HostLogger> app, perf, caller_app, caller_perf;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};  // calls that found another inside
};

}  // namespace qel::test

namespace qel::test {

// One path of a stub, as a case over every slot of a component.
template <class D>
struct PathCase {
  const char* what;
  void (*arrange)(StubFixture<D>&, std::size_t k);
  int32_t result;
  bool implemented;  // the implementation was called
  int arm_starts;    // on the method's performance logger
  int method_stops;  // ARM stops on the method's performance logger
  int caller_stops;  // ... and on the caller's
  // The method's application lines, in order (C call, E early, R return, X error).
  const char* lines;
  bool descriptor_kept;  // the caller's method descriptor is current afterwards
  bool status_written;   // the lock's status is in the status code
  bool null_cell = false;  // the caller gives no result cell (slots with a result only)
};

// Runs the case on every slot of the component, each from a fresh start,
// and checks what the stub called, returned, wrote and put back. False at
// the first slot that failed.
template <class D>
bool run_path_case_on_every_slot(StubFixture<D>& f, const PathCase<D>& c) {
  using component::ParamKind;
  using component::ResultKind;
  for (std::size_t k = 0; k < D::methods.size(); ++k) {
    const bool has_result = D::methods[k].result != ResultKind::none;
    if (c.null_cell && !has_result) continue;
    SCOPED_TRACE(std::string(c.what) + ", " + std::string(D::name) + " slot " + std::to_string(k));
    // A fresh start for each call.
    f.TearDown();
    f.SetUp();
    c.arrange(f, k);
    void* cell = &g_markers[5];  // a stale value the stub must not leave on failure
    platform::ComponentEngine& engine = f.engine();
    const uint64_t enters = engine.thread().enters();
    const uint64_t leaves = engine.thread().leaves();
    const uint64_t texts = engine.thread().texts_made();
    const uint64_t freed = engine.thread().texts_freed();

    const int32_t result =
        stub_callers<D>[k](&f.ref, &f.env, has_result && !c.null_cell ? &cell : nullptr);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_seen.calls, c.implemented ? 1 : 0);
    if (c.implemented) {
      EXPECT_EQ(g_seen.slot, static_cast<int>(k));
      EXPECT_EQ(g_seen.impl, &f.comp);
      EXPECT_EQ(g_seen.app, f.app->object());
      EXPECT_EQ(g_seen.perf, f.perf->object());
      EXPECT_EQ(g_seen.env_pool, f.comp.pool);
      EXPECT_EQ(g_seen.task_pool, static_cast<void*>(f.comp.pool));
      EXPECT_EQ(g_seen.per_call, f.ref.per_call);
      EXPECT_NE(g_seen.owner, nullptr) << "the lock is held around the implementation";
      const auto& row = D::methods[k];
      for (std::size_t i = 0, t = 0, n = 0; i < row.param_count(); ++i) {
        if (row.params[i].kind == ParamKind::text) {
          EXPECT_EQ(g_seen.texts.at(t++), g_texts[i]);
        }
        if (row.params[i].kind == ParamKind::integer) {
          EXPECT_EQ(g_seen.ints.at(n++), -7 * int(i + 1));
        }
        if (row.params[i].kind == ParamKind::object) {
          EXPECT_EQ(g_seen.object, &g_parent);
        }
        if (row.params[i].kind == ParamKind::handle) {
          EXPECT_EQ(g_seen.handle, reinterpret_cast<RSKAPIZYT_HANDLE*>(&g_handle_marker));
        }
      }
    }
    if (has_result && !c.null_cell) {
      if (result != 0)
        EXPECT_EQ(cell, nullptr) << "a failure leaves null";
      else
        EXPECT_NE(cell, nullptr);
    }
    // What the environment holds afterwards.
    EXPECT_EQ(f.env.app_logger, f.caller_app->object());
    EXPECT_EQ(f.env.perf_logger, f.caller_perf->object());
    EXPECT_EQ(f.env.pool, marker_pool(3));
    EXPECT_EQ(f.env.per_call, &g_markers[4]);
    EXPECT_EQ(f.env.class_method, c.descriptor_kept ? static_cast<void*>(&g_markers[2])
                                                    : static_cast<void*>(&f.descs[k + 3]));
    EXPECT_EQ(f.env.status_code,
              c.status_written ? f.ref.lock.status : StubFixture<D>::status_sentinel);
    EXPECT_EQ(f.ref.lock.owner, nullptr) << "the lock is free again";
    EXPECT_EQ(engine.thread().enters() - enters, 1u);
    EXPECT_EQ(engine.thread().leaves() - leaves, 1u);
    EXPECT_EQ(f.task_pools().current(), nullptr);
    // What was written.
    EXPECT_EQ(count_events(*f.perf, zyt_arm_start), c.arm_starts);
    EXPECT_EQ(count_events(*f.perf, zyt_arm_stop), c.method_stops);
    EXPECT_EQ(count_events(*f.caller_perf, zyt_arm_stop), c.caller_stops);
    EXPECT_EQ(trace_kinds(f.app->lines()), c.lines);
    EXPECT_TRUE(f.caller_app->lines().empty());
    const uint64_t made = engine.thread().texts_made() - texts;
    EXPECT_EQ(made, engine.thread().texts_freed() - freed) << "every status text freed";
    EXPECT_EQ(made, c.implemented && c.result != 0 ? 1u : 0u);
    if (::testing::Test::HasFailure()) return false;
  }
  return true;
}

}  // namespace qel::test
