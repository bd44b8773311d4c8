// Price rate sets defined by SetObjectWCreate requests and saved with
// SaveEnvironmentAs, each beside plain SQLite writing the same rows:
//   BM_SetPrsDefines         10,000 setPrsInfo requests through the
//                            SetObjectWCreate dispatch on an open, empty
//                            environment: each defines a price rate set and
//                            stages it in the working layer's catalog;
//   BM_SqliteRowCommits      10,000 SQLite transactions on a file in the
//                            working library's directory, with the journal
//                            the layer's catalog keeps and synchronous OFF,
//                            each writing the entry row and the item rows one
//                            staged definition makes, into the catalog's
//                            tables;
//   BM_SaveAsStaged          one SaveEnvironmentAs request of the 10,000
//                            staged definitions;
//   BM_SqliteOneTransaction  the same rows in one transaction with the
//                            settings of the save's temporary (no journal,
//                            synchronous OFF, exclusive lock), then, as the
//                            save does, the file synced, renamed over the
//                            previous one and the directory synced.
// The item rows are those of a staged definition, read back from the layer,
// so that the plain writes hold what the layer holds. Each iteration is one
// round of 10,000; time is CPU time, and real time is shown beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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
#include "platform/store/member.h"
#include "platform/store/schema.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/runtime/comp_control.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::store::CatalogItem;

constexpr int defines = 10000;
constexpr char kPrsType[] = "PRS";

std::string prs_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "P%05d", i);
  return name;
}

std::string prs_doc(int i) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n"
         "  <S n=\"NAME\"><![CDATA[" +
         prs_name(i) +
         "]]></S>\n"
         "  <S n=\"DESC\"><![CDATA[Closing prices]]></S>\n"
         "  <S n=\"DATASET\"><![CDATA[PRICES]]></S>\n"
         "</L>\n";
}

bool sync_path(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The plain SQLite writer of the anchors: the catalog's tables, one
// connection, its statements prepared once.
class PlainWriter {
 public:
  // Opens (making) the file with the pragmas given, then the tables.
  bool open(const std::filesystem::path& file, const char* pragmas) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return false;
    const std::string schema(qel::store::catalog_schema);
    return exec(pragmas) && exec("BEGIN") && exec(schema.c_str()) && exec("COMMIT") &&
           sqlite3_prepare_v2(db_,
                              "INSERT INTO entry(name, type, desc, kind, created, modified)"
                              " VALUES (?1, ?2, '', 'L', ?3, ?3)",
                              -1, &entry_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "INSERT INTO item VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                              &item_, nullptr) == SQLITE_OK;
  }
  ~PlainWriter() { close(); }
  bool close() {
    sqlite3_finalize(entry_);
    sqlite3_finalize(item_);
    entry_ = item_ = nullptr;
    const bool closed = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return closed;
  }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
  // One entry and its item rows.
  bool write(const std::string& name, const std::vector<CatalogItem>& rows) {
    sqlite3_bind_text(entry_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(entry_, 2, kPrsType, -1, SQLITE_STATIC);
    sqlite3_bind_double(entry_, 3, 0.0);
    if (sqlite3_step(entry_) != SQLITE_DONE || sqlite3_reset(entry_) != SQLITE_OK) return false;
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    for (const CatalogItem& row : rows) {
      const char kind[1] = {row.kind};
      sqlite3_bind_int64(item_, 1, id);
      sqlite3_bind_int64(item_, 2, row.id);
      sqlite3_bind_int64(item_, 3, row.parent);
      sqlite3_bind_text(item_, 4, kind, 1, SQLITE_STATIC);
      if (row.name)
        sqlite3_bind_text(item_, 5, row.name->data(), static_cast<int>(row.name->size()),
                          SQLITE_STATIC);
      else
        sqlite3_bind_null(item_, 5);
      if (row.number)
        sqlite3_bind_double(item_, 6, *row.number);
      else
        sqlite3_bind_null(item_, 6);
      if (row.text)
        sqlite3_bind_text(item_, 7, row.text->data(), static_cast<int>(row.text->size()),
                          SQLITE_STATIC);
      else
        sqlite3_bind_null(item_, 7);
      if (sqlite3_step(item_) != SQLITE_DONE || sqlite3_reset(item_) != SQLITE_OK) return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* entry_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
};

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  qel::bench::RiskRoot root{"qel-setters-bench", QEL_MODULE_DIR};
  std::filesystem::path envs;  // the library ENVS
  std::filesystem::path work;  // the library WORK, where the layer's catalog is
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::vector<std::string> docs;
  std::vector<std::string> names;
  std::vector<CatalogItem> rows;  // the item rows of one staged definition
  bool ready = false;

  Fixture() {
    if (!root.ready()) return;
    auto& librefs = host.part<qel::platform::HostLibrefs>();
    const auto lib = qel::store::library_of(*librefs.find("ENVS"));
    envs = lib.directory;
    // SET: an empty environment, whose working layer the defines fill.
    const Def header({DefItem::make_text("DESC", "benchmark"), DefItem::make_list("INHERIT")});
    if (qel::store::Catalog::build(lib, "SET", [&](qel::store::Catalog& cat) {
          return cat.write_items("INHERIT", "ENVIRONM", "", header.to_items());
        }) != 0)
      return;
    for (int i = 0; i < defines; ++i) {
      docs.push_back(prs_doc(i));
      names.push_back(prs_name(i));
    }
    if ((handle = rskapi_handle_create()) == nullptr || !open_set() || !define(0)) return;
    const auto staged = layer().read_items(names[0], kPrsType);
    const auto work_ref = librefs.find("WORK");
    if (!staged || !work_ref) return;
    rows = *staged;
    work = qel::store::library_of(*work_ref).directory;
    ready = open_set();
  }
  ~Fixture() { rskapi_handle_destroy(handle); }
  rskcon* connection() const { return reinterpret_cast<rskcon*>(handle->connection); }
  qel::kernel::Environments& layer() {
    return qel::kernel::Kernel::get().find(connection())->environments();
  }
  // A request through the handle; whether its reply says status 0.
  template <class Request>
  bool request(Request call) {
    return qel::bench::replied_ok(handle, call);
  }
  // SET opened again: its working layer empty.
  bool open_set() {
    return request([&](int32_t* length) {
             return rskapi_open_environment(handle, "ENVS.SET", length);
           }) &&
           layer().staged() == 0;
  }
  bool define(int i) {
    return request([&](int32_t* length) {
      return rskobj_dispatch_set_create(handle, 1, docs[i].c_str(), "setPrsInfo", length);
    });
  }
  bool define_all() {
    for (int i = 0; i < defines; ++i)
      if (!define(i)) return false;
    return layer().staged() == defines;
  }
  bool save_as(const char* name) {
    return request(
        [&](int32_t* length) { return rskapi_save_environment_as(handle, name, length); });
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

void rows_counters(benchmark::State& state) {
  state.counters["item_rows_per_define"] = static_cast<double>(fixture().rows.size());
  state.counters["per_define"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * defines,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SetPrsDefines(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.open_set()) state.SkipWithError("the environment could not be opened");
    state.ResumeTiming();
    for (int i = 0; i < defines; ++i)
      if (!f.define(i)) {
        state.SkipWithError("a define failed");
        break;
      }
  }
  rows_counters(state);
}
BENCHMARK(BM_SetPrsDefines)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteRowCommits(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::filesystem::path file = f.work / "plain_rows.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(file);
    PlainWriter w;
    // The layer's catalog: the default journal (DELETE), synchronous OFF.
    if (!w.open(file, "PRAGMA synchronous = OFF; PRAGMA foreign_keys = ON;"))
      state.SkipWithError("the file could not be made");
    state.ResumeTiming();
    for (int i = 0; i < defines; ++i)
      if (!w.exec("BEGIN IMMEDIATE") || !w.write(f.names[i], f.rows) || !w.exec("COMMIT")) {
        state.SkipWithError("a write failed");
        break;
      }
  }
  rows_counters(state);
}
BENCHMARK(BM_SqliteRowCommits)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SaveAsStaged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.open_set() || !f.define_all()) state.SkipWithError("the defines could not be staged");
    state.ResumeTiming();
    if (!f.save_as("ENVS.SAVED")) state.SkipWithError("the save failed");
  }
  rows_counters(state);
}
BENCHMARK(BM_SaveAsStaged)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteOneTransaction(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::filesystem::path file = f.envs / "plain_saved.sqlite";
  const std::filesystem::path temp = f.envs / ".plain_saved.sqlite.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(temp);
    state.ResumeTiming();
    PlainWriter w;
    bool ok = w.open(temp,
                     "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                     " PRAGMA locking_mode = EXCLUSIVE; PRAGMA page_size = 4096;"
                     " PRAGMA foreign_keys = ON;") &&
              w.exec("BEGIN");
    for (int i = 0; ok && i < defines; ++i) ok = w.write(f.names[i], f.rows);
    ok = ok && w.exec("COMMIT") && w.close() && sync_path(temp, false) &&
         ::rename(temp.c_str(), file.c_str()) == 0 && sync_path(f.envs, true);
    if (!ok) state.SkipWithError("the plain save failed");
  }
  rows_counters(state);
}
BENCHMARK(BM_SqliteOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
