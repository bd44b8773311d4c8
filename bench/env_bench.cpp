// An environment of 10,000 entries through the kernel's slots:
//   BM_EnvOpen             the open (C22): the header and its inheritance
//                          read, the stored objects loaded into the directory;
//   BM_EnvSaveOneChanged   one entry changed in the working layer, then the
//                          save in place (C18). Besides the time, the counters
//                          say how many pages of the environment's catalog the
//                          save changed against all of them: a save writes in
//                          proportion to what changed, not to the environment.
//   BM_EnvDeleteStaged/k   an environment of k + 100 transaction sources,
//                          opened and deleted as a user does it: DeleteObject
//                          requests through the request handlers. The last k
//                          in the order the environment lists them are
//                          deleted first (staged), then the first 100 are
//                          timed; per_delete is the time of one. A delete
//                          costs the same however many are staged and however
//                          many objects the environment held, so the rows of
//                          k = 100 and k = 10,000 are alike.
// The environment (library ENVS under a root of the benchmark's own) is
// built once straight into its catalog, in one transaction.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/kernel_records.h"
#include "bench/support/bench_host.h"
#include "bench/support/risk_root.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/store/catalog.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;

constexpr int entries = 10000;
constexpr int timed_deletes = 100;  // after the staged ones, per iteration
constexpr std::size_t page_size = 4096;
constexpr int staged_counts[] = {100, 10000};

std::string del_name(int staged) { return "DEL" + std::to_string(staged); }
// The i-th source of a DEL environment; zero-padded, so that the order of
// the names is the order of i.
std::string del_source(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "S%05d", i);
  return name;
}

Def source(int i, const std::string& desc) {
  return Def({DefItem::make_text("NAME", "S" + std::to_string(i)), DefItem::make_text("DESC", desc),
              DefItem::make_list("DATASETS", {DefItem::make_text(std::nullopt, "TRADES"),
                                              DefItem::make_text(std::nullopt, "LIMITS")})});
}

counted_str counted(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
}

std::vector<char> bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  qel::bench::RiskRoot root{"qel-env-bench", QEL_MODULE_DIR};
  std::filesystem::path file;
  rskcon* c = nullptr;
  RSKAPIZYT_HANDLE* handle = nullptr;
  bool ready = false;

  Fixture() {
    file = root.path() / "C" / "envs" / "big.qel7bcat";
    auto& librefs = host.part<qel::platform::HostLibrefs>();
    if (!root.ready() || host_kernel_appendage_load(0xE017D, "QELRISKA", 1) != 0 ||
        host_kernel_appendage_load(0xE017F, "QELRISKC", 1) != 0)
      return;
    const auto lib = qel::store::library_of(*librefs.find("ENVS"));
    const Def header({DefItem::make_text("DESC", "benchmark"), DefItem::make_list("INHERIT")});
    const auto built = qel::store::Catalog::build(lib, "BIG", [&](qel::store::Catalog& cat) {
      if (const auto s = cat.write_items("INHERIT", "ENVIRONM", "", header.to_items())) return s;
      for (int i = 0; i < entries; ++i)
        if (const auto s = cat.write_items("S" + std::to_string(i), "TSOURCE", "",
                                           source(i, "stored").to_items()))
          return s;
      return qel::store::Status{0};
    });
    // DEL<k>: the sources of BM_EnvDeleteStaged/k, listed in the order of
    // their names.
    for (const int staged : staged_counts) {
      const auto made =
          qel::store::Catalog::build(lib, del_name(staged), [&](qel::store::Catalog& cat) {
            if (const auto s = cat.write_items("INHERIT", "ENVIRONM", "", header.to_items()))
              return s;
            for (int i = 0; i < staged + timed_deletes; ++i) {
              Def def = source(i, "stored");
              def.set_text("NAME", del_source(i));
              if (const auto s = cat.write_items(del_source(i), "TSOURCE", "", def.to_items()))
                return s;
            }
            return qel::store::Status{0};
          });
      if (made != 0) return;
    }
    if (built != 0 || appa_engine_init(&c, 1, nullptr, nullptr) != 0) return;
    // A Risk instance's request handle, with a connection of its own.
    if ((handle = rskapi_handle_create()) == nullptr) return;
    ready = open() == 0;
  }
  ~Fixture() {
    rskapi_handle_destroy(handle);
    if (c != nullptr) appa_engine_term(c);
  }
  int32_t open(const std::string& name = "ENVS.BIG") {
    const counted_str n = counted(name);
    return appc_env_open(c, &n, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 2);
  }
  qel::kernel::Environments& layer() { return qel::kernel::Kernel::get().find(c)->environments(); }
  // A request through the handle; whether its reply says status 0.
  template <class Request>
  bool request(Request call) {
    return qel::bench::replied_ok(handle, call);
  }
  bool open_for_deletes(int staged) {
    const std::string name = "ENVS." + del_name(staged);
    return request(
        [&](int32_t* length) { return rskapi_open_environment(handle, name.c_str(), length); });
  }
  bool delete_source(const std::string& name) {
    return request([&](int32_t* length) {
      return rskobj_dispatch_delete(handle, name.c_str(), "deleteTsource", length);
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool usable(benchmark::State& state) {
  if (fixture().ready) return true;
  state.SkipWithError("the environment could not be made");
  return false;
}

void BM_EnvOpen(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state)
    if (f.open() != 0) state.SkipWithError("the open failed");
  state.counters["entries"] = entries;
}
BENCHMARK(BM_EnvOpen)->Unit(benchmark::kMillisecond);

void BM_EnvSaveOneChanged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  int64_t changed = 0, total = 0, round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int i = static_cast<int>(round % entries);
    const bool staged =
        f.layer().stage("S" + std::to_string(i), "TSOURCE", "",
                        source(i, "changed in round " + std::to_string(round++))) == 0;
    const std::vector<char> before = bytes_of(f.file);
    state.ResumeTiming();
    if (!staged || appc_env_save(f.c, 0) != 0) state.SkipWithError("the save failed");
    state.PauseTiming();
    const std::vector<char> after = bytes_of(f.file);
    // Pages that differ, and pages the file gained.
    const std::size_t pages = (after.size() + page_size - 1) / page_size;
    for (std::size_t p = 0; p < pages; ++p) {
      const std::size_t at = p * page_size;
      const std::size_t n = std::min(page_size, after.size() - at);
      if (at + n > before.size() || std::memcmp(&before[at], &after[at], n) != 0) ++changed;
    }
    total += static_cast<int64_t>(pages);
    state.ResumeTiming();
  }
  state.counters["pages_changed"] =
      benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
  state.counters["pages_total"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
  state.counters["percent_changed"] =
      total != 0 ? 100.0 * static_cast<double>(changed) / total : 100.0;
}
BENCHMARK(BM_EnvSaveOneChanged)->Unit(benchmark::kMillisecond);

void BM_EnvDeleteStaged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const int staged = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bool ready = f.open_for_deletes(staged);
    for (int i = timed_deletes; i < timed_deletes + staged && ready; ++i)
      ready = f.delete_source(del_source(i));
    if (!ready) state.SkipWithError("the deletes could not be staged");
    state.ResumeTiming();
    for (int i = 0; i < timed_deletes; ++i)
      if (!f.delete_source(del_source(i))) state.SkipWithError("a delete failed");
  }
  state.counters["staged"] = staged;
  state.counters["per_delete"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * timed_deletes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnvDeleteStaged)
    ->Arg(staged_counts[0])
    ->Arg(staged_counts[1])
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
