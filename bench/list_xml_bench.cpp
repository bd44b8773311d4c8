// List XML: writing (plist_to_xml) and reading (plist_from_xml) replies of
// about 1 KB, 100 KB and 10 MB, against expat parsing the same bytes with
// empty callbacks, the floor any reader over it has. The replies have the
// usual shape: a status, then rows of named numbers and texts, each row with a
// small sublist of buckets, a missing value now and then. After the runs a
// table gives bytes per second of each and how many times expat's time the
// reader takes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_host.h"
#include "bench/support/expat_floor.h"
#include "bench/support/reply_document.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"

namespace {

using qel::bench::bench_host;

using qel::bench::ReplyDocument;

// The reply of about `kb` KB and its XML, made once per size.
const ReplyDocument& reply(int64_t kb) {
  static std::map<int64_t, ReplyDocument> made;
  auto it = made.find(kb);
  if (it != made.end()) return it->second;
  ReplyDocument& r = made[kb];
  qel::bench::build_reply(kb, r);
  return r;
}

void BM_ListXmlWrite(benchmark::State& state) {
  const ReplyDocument& r = reply(state.range(0));
  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHWRITE");
  for (auto _ : state) {
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (plist_to_xml(r.list, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    sbuf_free(buffer);
  }
  pool->destroy(pool);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.xml.size()));
  state.counters["doc_bytes"] = static_cast<double>(r.xml.size());
}

// A pool per reply, as a caller has: the time includes making and destroying
// it, with every name and text the reader copied into it.
void BM_ListXmlRead(benchmark::State& state) {
  const ReplyDocument& r = reply(state.range(0));
  for (auto _ : state) {
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHREAD");
    plist* list = plist_from_xml(r.xml.data(), static_cast<int32_t>(r.xml.size()), plist_new(pool));
    if (list == nullptr) state.SkipWithError("the reader failed");
    benchmark::DoNotOptimize(list);
    pool->destroy(pool);
  }
  bench_host().host.log().clear();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.xml.size()));
  state.counters["doc_bytes"] = static_cast<double>(r.xml.size());
}

// The floor: one expat parser reused by reset, callbacks that do nothing.
void BM_ExpatFloor(benchmark::State& state) {
  const ReplyDocument& r = reply(state.range(0));
  qel::bench::expat_floor(state, r.xml);
  state.counters["doc_bytes"] = static_cast<double>(r.xml.size());
}

// The argument is the reply size in KB.
BENCHMARK(BM_ListXmlWrite)->Arg(1)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListXmlRead)->Arg(1)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpatFloor)->Arg(1)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);

// The console report, keeping each run's time per document for the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const auto bytes = run.counters.find("doc_bytes");
      if (bytes == run.counters.end()) continue;
      Entry& e = entries_[{std::stol(name.substr(slash + 1)), name.substr(0, slash)}];
      e.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      e.bytes = bytes->second.value;
    }
  }

  // One line per size that has both a read and an expat time.
  void PrintTable() const {
    bool header = false;
    for (const int64_t kb : {1, 100, 10240}) {
      const Entry* w = find(kb, "BM_ListXmlWrite");
      const Entry* r = find(kb, "BM_ListXmlRead");
      const Entry* x = find(kb, "BM_ExpatFloor");
      if (r == nullptr || x == nullptr) continue;
      if (!header) {
        std::printf("\n%-8s %12s %14s %14s %14s %16s\n", "size", "doc bytes", "write MB/s",
                    "read MB/s", "expat MB/s", "read/expat time");
        header = true;
      }
      auto rate = [](const Entry* e) { return e != nullptr ? e->bytes / e->seconds / 1e6 : 0.0; };
      std::printf("%-8s %12.0f %14.1f %14.1f %14.1f %15.2fx\n",
                  (std::to_string(kb) + " KB").c_str(), r->bytes, rate(w), rate(r), rate(x),
                  r->seconds / x->seconds);
    }
  }

 private:
  struct Entry {
    double seconds = 0;
    double bytes = 0;
  };
  const Entry* find(int64_t kb, const std::string& name) const {
    const auto it = entries_.find({kb, name});
    return it != entries_.end() ? &it->second : nullptr;
  }
  std::map<std::pair<int64_t, std::string>, Entry> entries_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
