// What a method stub adds to a call, with tracing off: a no-op method of the
// Risk component through its stub beside the same implementation called
// directly (both through a function pointer, as the engine calls them); the
// instance lock taken and given back without the host beside a std::mutex;
// and the level test that decides every trace line, beside reading a level.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "bench/support/bench_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/log/logger.h"
#include "src/riskstubs/risk_stubs.h"

namespace {

using qel::riskstubs::risk_slots;

// A no-op implementation of OpenEnvironment: it answers a reply.
char g_reply[] = "ok";
[[gnu::noinline]] int32_t open_environment(zyt_comp*, zyt_ctx*, const char* name, char** cell) {
  benchmark::DoNotOptimize(name);
  *cell = g_reply;
  return 0;
}

// One instance of the component, its loggers off, and a call environment.
struct Instance {
  Instance() {
    auto& host = qel::bench::bench_host().host;
    auto& engine = host.part<qel::platform::ComponentEngine>();
    data = std::make_unique<zyt_class_data<risk_slots>>();
    std::memset(data.get(), 0, sizeof *data);
    for (auto* l : {&app, &perf}) l->set_levels(4, 0);  // nothing passes levels 2 and 3
    data->app_loggers[6] = app.object();
    data->perf_loggers[6] = perf.object();
    impl_table[6] = reinterpret_cast<void*>(&open_environment);
    klass.class_data = data.get();
    comp.impl_table = impl_table.data();
    comp.comp_ref = &ref;
    ref.class_object = &klass;
    ref.lock = {host_lock_light, 0, nullptr};
    ref.impl = &comp;
    engine.init_environment(&env);
  }
  ~Instance() { env.env_ops->end(&env); }

  std::unique_ptr<zyt_class_data<risk_slots>> data;
  std::array<void*, risk_slots> impl_table{};
  zyt_class_object klass{};
  zyt_comp comp{};
  zyt_comp_ref ref{};
  zyt_ctx env{};
  qel::platform::HostLogger app, perf;
};

Instance& instance() {
  static Instance i;
  return i;
}

void BM_DirectCall(benchmark::State& state) {
  Instance& i = instance();
  decltype(&open_environment) volatile fn = &open_environment;
  char* cell = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(fn(&i.comp, &i.env, "ENV1", &cell));
}

void BM_ThroughStub(benchmark::State& state) {
  Instance& i = instance();
  auto volatile fn = qel::riskstubs::risk_stub<6>;
  char* cell = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(fn(&i.ref, &i.env, "ENV1", &cell));
}

void BM_InlineLock(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::component::lock_acquire(&i.ref));
    qel::component::lock_release(&i.ref);
  }
}

void BM_StdMutex(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}

// The level test of a logger whose level is set, and of one whose own test
// decides (asked for level 2, then 3, as a trace line does).
void BM_LevelTestSet(benchmark::State& state) {
  Instance& i = instance();
  zyt_logger* volatile logger = i.app.object();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::component::log_enabled(logger, 2) ||
                             qel::component::log_enabled(logger, 3));
  }
}

void BM_LevelTestAsked(benchmark::State& state) {
  qel::platform::HostLogger asked;
  asked.set_levels(0, 0);
  asked.set_enabled_from(4);
  zyt_logger* volatile logger = asked.object();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::component::log_enabled(logger, 2) ||
                             qel::component::log_enabled(logger, 3));
  }
}

// Reading one level field, the least any level test can do.
void BM_LevelRead(benchmark::State& state) {
  Instance& i = instance();
  zyt_logger* volatile logger = i.app.object();
  for (auto _ : state) benchmark::DoNotOptimize(logger->explicit_level <= 3);
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_ThroughStub);
BENCHMARK(BM_InlineLock);
BENCHMARK(BM_StdMutex);
BENCHMARK(BM_LevelTestSet);
BENCHMARK(BM_LevelTestAsked);
BENCHMARK(BM_LevelRead);

}  // namespace

BENCHMARK_MAIN();
