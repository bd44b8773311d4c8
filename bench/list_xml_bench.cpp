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
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"

namespace {

using qel::bench::bench_host;

// One row of a reply.
void add_row(plist* rows, host_pool* pool, int i, std::vector<std::string>& texts) {
  const double missing = mcn_host_object->host_missing_value->missing;
  plist* row = plist_new(pool);
  texts.push_back("Counterparty " + std::to_string(i) + " Holdings Ltd");
  plist_add_str(row, "counterparty", texts.back().c_str());
  plist_add_str(row, "currency", i % 3 == 0 ? "EUR" : i % 3 == 1 ? "USD" : "GBP");
  plist_add_num(row, "exposure", 1234567.89 + 1000.25 * i);
  plist_add_num(row, "pd", 0.0425 / (1 + i % 17));
  plist_add_num(row, "lgd", 0.45);
  plist_add_num(row, "rating", i % 10);
  plist_add_num(row, "limit", i % 7 == 0 ? missing : 5e6 + i);
  plist* buckets = plist_new(pool);
  plist_add_num(buckets, "1Y", 0.011 * (1 + i % 5));
  plist_add_num(buckets, "5Y", 0.023 * (1 + i % 5));
  plist_add_num(buckets, "10Y", 0.031 * (1 + i % 5));
  plist_add_list(row, "buckets", buckets);
  plist_add_list(rows, "row", row);
}

// A reply whose XML is about `bytes` long, and that XML, made once per size.
struct Reply {
  host_pool* pool = nullptr;
  plist* list = nullptr;
  std::string xml;
  std::vector<std::string> texts;  // the row texts the list refers to
};

std::string write(plist* list, host_pool* pool) {
  sbuf* buffer = sbuf_new_sized(pool, 0);
  plist_to_xml(list, "", buffer);
  std::string xml(sbuf_data(buffer), sbuf_len(buffer));
  sbuf_free(buffer);
  return xml;
}

const Reply& reply(int64_t kb) {
  static std::map<int64_t, Reply> made;
  auto it = made.find(kb);
  if (it != made.end()) return it->second;
  bench_host();
  Reply& r = made[kb];
  r.texts.reserve(1 << 20);  // the list keeps pointers into these
  r.pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHREPLY");
  r.list = plist_new(r.pool);
  plist_add_num(r.list, "status", 0);
  plist_add_str(r.list, "message", "OK");
  plist* rows = plist_new(r.pool);
  plist_add_list(r.list, "rows", rows);
  // A row writes to about 500 bytes; add rows until the size is reached.
  const std::size_t target = static_cast<std::size_t>(kb) * 1024;
  int i = 0;
  for (;;) {
    const std::size_t now = write(r.list, r.pool).size();
    if (now >= target) break;
    const std::size_t more = (target - now) / 500 + 1;
    for (std::size_t k = 0; k < more; ++k) add_row(rows, r.pool, i++, r.texts);
  }
  r.xml = write(r.list, r.pool);
  return r;
}

void BM_ListXmlWrite(benchmark::State& state) {
  const Reply& r = reply(state.range(0));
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
  const Reply& r = reply(state.range(0));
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
  const Reply& r = reply(state.range(0));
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
