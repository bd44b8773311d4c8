// Environments of 10^4 to 10^5 entries through the kernel's slots, each
// beside plain SQLite doing the same work on the same kind of catalog file:
//   BM_EnvOpen/N           the open (C22) of an environment of N entries: the
//                          header and its inheritance read, the stored
//                          objects loaded into the directory;
//   BM_SqliteCatalogRead/N its anchor: the same catalog file opened read-only
//                          and every row of `entry` and `item` read, every
//                          column, each text copied into a string, in one
//                          read transaction, the statements prepared anew;
//   BM_EnvSaveOneChanged   one entry changed in the working layer, then the
//                          save in place (C18). Besides the time, the counters
//                          say how many pages of the environment's catalog the
//                          save changed against all of them: a save writes in
//                          proportion to what changed, not to the environment.
//   BM_SqliteSaveOneChanged its anchor: the same change (the entry's items
//                          replaced, its modified date, the member's modified
//                          date, the generation + 1) written into a copy of
//                          the catalog in one transaction, as durably as the
//                          store writes: the rollback journal, synchronous FULL;
//   BM_EnvSaveAsLarge      an environment of 10^5 entries opened, 10 of them
//                          staged changed and 10 deleted, then saved as a new
//                          name (C29); the new catalog is removed untimed;
//   BM_SqliteVacuumIntoAndChanges its anchor: VACUUM INTO of the same catalog
//                          to a new file, then on the copy the same 10 entries'
//                          items replaced and 10 entries deleted in one
//                          transaction, synchronous FULL;
//   BM_EnvDeleteStaged/k   an environment of k + 100 transaction sources,
//                          opened and deleted as a user does it: DeleteObject
//                          requests through the request handlers. The last k
//                          in the order the environment lists them are
//                          deleted first (staged), then the first 100 are
//                          timed; per_delete is the time of one. A delete
//                          costs the same however many are staged and however
//                          many objects the environment held, so the rows of
//                          k = 100 and k = 10,000 are alike.
// The source makes two programs: env_save_as_bench runs the save as of 10^5
// entries and its anchor alone (QEL_ENV_SAVE_AS), env_bench the rest, so that
// the 10^5 objects the save as loads leave nothing behind in the heap the
// other rows are measured in.
// The environments (library ENVS under a root of the benchmark's own) are
// built straight into their catalogs, each in one transaction: the one the
// save changes and the DeleteObject ones at the start, those of the opens and
// of the save as when a benchmark first needs them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/kernel_records.h"
#include "bench/support/bench_host.h"
#include "bench/support/risk_root.h"
#include "bench/support/sqlite_catalog.h"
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
constexpr int open_sizes[] = {10000, 20000, 40000};
constexpr int large_entries = 100000;
constexpr int large_changes = 10;  // entries changed, and as many deleted, before the save as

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

// The k-th of the entries the save as changes, and of those it deletes:
// spread over the environment.
int large_changed(int k) { return k * (large_entries / large_changes); }
[[maybe_unused]] int large_deleted(int k) {
  return large_changed(k) + large_entries / large_changes / 2;
}

counted_str counted(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
}

[[maybe_unused]] std::vector<char> bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  qel::bench::RiskRoot root{"qel-env-bench", QEL_MODULE_DIR};
  std::optional<qel::store::Library> lib;
  std::filesystem::path file;
  std::map<int, std::string> sized;  // environments of N sources by N, built when first asked for
  rskcon* c = nullptr;
  RSKAPIZYT_HANDLE* handle = nullptr;
  bool ready = false;

  Fixture() {
    auto& librefs = host.part<qel::platform::HostLibrefs>();
    if (!root.ready() || host_kernel_appendage_load(0xE017D, "QELRISKA", 1) != 0 ||
        host_kernel_appendage_load(0xE017F, "QELRISKC", 1) != 0)
      return;
    lib = qel::store::library_of(*librefs.find("ENVS"));
    file = catalog_file("BIG");
    const auto built = build("BIG", entries);
    // DEL<k>: the sources of BM_EnvDeleteStaged/k, listed in the order of
    // their names.
    for (const int staged : staged_counts) {
      const auto made =
          qel::store::Catalog::build(*lib, del_name(staged), [&](qel::store::Catalog& cat) {
            if (const auto s = cat.write_items("INHERIT", "ENVIRONM", "", header().to_items()))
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
  static Def header() {
    return Def({DefItem::make_text("DESC", "benchmark"), DefItem::make_list("INHERIT")});
  }
  // The environment `name` of `n` sources S0..S<n-1>, made anew.
  qel::store::Status build(const std::string& name, int n) {
    return qel::store::Catalog::build(*lib, name, [&](qel::store::Catalog& cat) {
      if (const auto s = cat.write_items("INHERIT", "ENVIRONM", "", header().to_items())) return s;
      for (int i = 0; i < n; ++i)
        if (const auto s = cat.write_items("S" + std::to_string(i), "TSOURCE", "",
                                           source(i, "stored").to_items()))
          return s;
      return qel::store::Status{0};
    });
  }
  std::filesystem::path catalog_file(const std::string& name) const {
    return *qel::store::member_path(*lib, name, qel::store::MemberKind::catalog);
  }
  // The name of an environment of `n` sources, built the first time it is
  // asked for; none when it could not be made.
  std::optional<std::string> sized_env(int n) {
    const auto found = sized.find(n);
    if (found != sized.end()) return found->second;
    const std::string name = "E" + std::to_string(n);
    if (build(name, n) != 0) return std::nullopt;
    return sized[n] = name;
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

// The environment of range(0) sources, or none (the benchmark skipped).
std::optional<std::string> sized_env(benchmark::State& state, int n) {
  if (!usable(state)) return std::nullopt;
  auto name = fixture().sized_env(n);
  if (!name) state.SkipWithError("the environment could not be made");
  return name;
}

// A catalog file written with plain SQLite, as durably as the store writes an
// environment: the default rollback journal (DELETE), synchronous FULL, and
// foreign keys on, so that an entry's delete takes its items with it. Every
// statement is prepared on the connection that runs it.
class SqliteWriter {
 public:
  explicit SqliteWriter(const std::filesystem::path& file) {
    ok_ = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK;
    exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
  }
  ~SqliteWriter() { sqlite3_close_v2(db_); }
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  bool ok() const { return ok_; }
  bool exec(const char* sql) {
    ok_ = ok_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    return ok_;
  }
  // The write lock taken and the generation read under it, as a save checks
  // that the catalog is still the one it is over.
  bool begin() {
    if (!exec("BEGIN IMMEDIATE")) return false;
    Statement st(this, "SELECT generation FROM cat_generation");
    return check(st.s != nullptr && sqlite3_step(st.s) == SQLITE_ROW);
  }
  // The entry's items replaced by `rows`, and its modified date.
  bool replace_items(const std::string& name, const std::string& type,
                     std::span<const qel::store::CatalogItem> rows, double now) {
    int64_t id = 0;
    {
      Statement st(this, "SELECT id FROM entry WHERE name = ?1 AND type = ?2");
      if (st.s == nullptr) return false;
      sqlite3_bind_text(st.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_text(st.s, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
      if (!check(sqlite3_step(st.s) == SQLITE_ROW)) return false;
      id = sqlite3_column_int64(st.s, 0);
    }
    {
      Statement st(this, "DELETE FROM item WHERE entry = ?1");
      if (st.s == nullptr) return false;
      sqlite3_bind_int64(st.s, 1, id);
      if (!check(sqlite3_step(st.s) == SQLITE_DONE)) return false;
    }
    {
      Statement st(this, "INSERT INTO item VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      if (st.s == nullptr) return false;
      for (const qel::store::CatalogItem& row : rows) {
        sqlite3_bind_int64(st.s, 1, id);
        sqlite3_bind_int64(st.s, 2, row.id);
        sqlite3_bind_int64(st.s, 3, row.parent);
        sqlite3_bind_text(st.s, 4, &row.kind, 1, SQLITE_STATIC);
        bind_text(st.s, 5, row.name);
        if (row.number)
          sqlite3_bind_double(st.s, 6, *row.number);
        else
          sqlite3_bind_null(st.s, 6);
        bind_text(st.s, 7, row.text);
        if (!check(sqlite3_step(st.s) == SQLITE_DONE && sqlite3_reset(st.s) == SQLITE_OK))
          return false;
      }
    }
    Statement st(this, "UPDATE entry SET modified = ?2 WHERE id = ?1");
    if (st.s == nullptr) return false;
    sqlite3_bind_int64(st.s, 1, id);
    sqlite3_bind_double(st.s, 2, now);
    return check(sqlite3_step(st.s) == SQLITE_DONE);
  }
  // The entry removed, its items with it.
  bool remove(const std::string& name, const std::string& type) {
    Statement st(this, "DELETE FROM entry WHERE name = ?1 AND type = ?2");
    if (st.s == nullptr) return false;
    sqlite3_bind_text(st.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    return check(sqlite3_step(st.s) == SQLITE_DONE && sqlite3_changes(db_) == 1);
  }
  // The member's modified date (and its name, when it is given), the
  // generation + 1, and the commit.
  bool commit(double now, const std::string* member_name = nullptr) {
    {
      Statement st(this, member_name != nullptr ? "UPDATE qel_member SET modified = ?1, name = ?2"
                                                : "UPDATE qel_member SET modified = ?1");
      if (st.s == nullptr) return false;
      sqlite3_bind_double(st.s, 1, now);
      if (member_name != nullptr)
        sqlite3_bind_text(st.s, 2, member_name->data(), static_cast<int>(member_name->size()),
                          SQLITE_STATIC);
      if (!check(sqlite3_step(st.s) == SQLITE_DONE)) return false;
    }
    return exec("UPDATE cat_generation SET generation = generation + 1; COMMIT");
  }

 private:
  struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(SqliteWriter* w, const char* sql) {
      if (w->ok_ && sqlite3_prepare_v2(w->db_, sql, -1, &s, nullptr) != SQLITE_OK) w->ok_ = false;
    }
    ~Statement() { sqlite3_finalize(s); }
  };
  bool check(bool done) {
    ok_ = ok_ && done;
    return ok_;
  }
  static void bind_text(sqlite3_stmt* st, int index, const std::optional<std::string>& text) {
    if (text)
      sqlite3_bind_text(st, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    else
      sqlite3_bind_null(st, index);
  }
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

void remove_catalog_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(file.string() + "-journal", ec);
}

#ifndef QEL_ENV_SAVE_AS
void BM_EnvOpen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto env = sized_env(state, n);
  if (!env) return;
  Fixture& f = fixture();
  // Opened once untimed, as its anchor reads once: the rows are the opens
  // that follow, not the first touch of the file and the heap.
  if (f.open("ENVS." + *env) != 0) {
    state.SkipWithError("the open failed");
    return;
  }
  for (auto _ : state)
    if (f.open("ENVS." + *env) != 0) state.SkipWithError("the open failed");
  state.counters["entries"] = n;
}
BENCHMARK(BM_EnvOpen)
    ->Arg(open_sizes[0])
    ->Arg(open_sizes[1])
    ->Arg(open_sizes[2])
    ->Unit(benchmark::kMillisecond);
#endif

#ifndef QEL_ENV_SAVE_AS
void BM_SqliteCatalogRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto env = sized_env(state, n);
  if (!env) return;
  const std::filesystem::path file = fixture().catalog_file(*env);
  qel::bench::CatalogRows rows;
  // Read once untimed: the vector grown to the catalog's size and the file
  // in the page cache, as for the opens of BM_EnvOpen.
  if (!qel::bench::sqlite_read_catalog(file, &rows)) {
    state.SkipWithError("the catalog could not be read");
    return;
  }
  for (auto _ : state) {
    if (!qel::bench::sqlite_read_catalog(file, &rows) || rows.entries != n + 1)
      state.SkipWithError("the catalog could not be read");
    benchmark::DoNotOptimize(rows.numbers);
  }
  state.counters["entries"] = n;
}
BENCHMARK(BM_SqliteCatalogRead)
    ->Arg(open_sizes[0])
    ->Arg(open_sizes[1])
    ->Arg(open_sizes[2])
    ->Unit(benchmark::kMillisecond);
#endif

#ifndef QEL_ENV_SAVE_AS
void BM_EnvSaveOneChanged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  if (f.open() != 0) {
    state.SkipWithError("the open failed");
    return;
  }
  int64_t changed = 0, total = 0, round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int i = static_cast<int>(round % entries);
    const bool staged =
        f.layer().stage("S" + std::to_string(i), "TSOURCE", "",
                        source(i, "changed in round " + std::to_string(round++))) == 0;
    const std::vector<char> before = bytes_of(f.file);
    state.ResumeTiming();
    if (!staged || appc_env_save(f.c, 0) != 0) {
      state.SkipWithError("the save failed");
      break;  // a skipped run neither pauses nor resumes its timing
    }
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
#endif

#ifndef QEL_ENV_SAVE_AS
// On a copy of the environment's catalog. The connection is opened and
// closed with each save, as the kernel's save opens the catalog anew.
void BM_SqliteSaveOneChanged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::filesystem::path copy = f.root.path() / "big-copy.sqlite";
  std::error_code ec;
  std::filesystem::copy_file(f.file, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    state.SkipWithError("the catalog could not be copied");
    return;
  }
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int i = static_cast<int>(round % entries);
    const std::vector<qel::store::CatalogItem> rows =
        source(i, "changed in round " + std::to_string(round++)).to_items();
    const std::string name = "S" + std::to_string(i);
    state.ResumeTiming();
    const double now = qel::store::host_datetime_now();
    SqliteWriter w(copy);
    if (!w.begin() || !w.replace_items(name, "TSOURCE", rows, now) || !w.commit(now)) {
      state.SkipWithError("the change could not be written");
      break;
    }
  }
  remove_catalog_file(copy);
}
BENCHMARK(BM_SqliteSaveOneChanged)->Unit(benchmark::kMillisecond);
#endif

#ifdef QEL_ENV_SAVE_AS
void BM_EnvSaveAsLarge(benchmark::State& state) {
  const auto env = sized_env(state, large_entries);
  if (!env) return;
  Fixture& f = fixture();
  const std::string from = "ENVS." + *env;
  std::string made;  // the last environment saved as, removed before the next
  const auto remove_made = [&] {
    const counted_str n = counted(made);
    return made.empty() || appc_env_delete(f.c, &n, 0) == 0;
  };
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The large environment current again, so that the last one saved as can go.
    bool ready = f.open(from) == 0 && remove_made();
    for (int k = 0; k < large_changes && ready; ++k) {
      const int i = large_changed(k);
      ready = f.layer().stage("S" + std::to_string(i), "TSOURCE", "",
                              source(i, "changed in round " + std::to_string(round))) == 0 &&
              f.layer().tombstone("S" + std::to_string(large_deleted(k)), "TSOURCE") == 0;
    }
    made = "ENVS.SAVEAS" + std::to_string(round++);
    const counted_str n = counted(made);
    if (!ready) {
      state.SkipWithError("the changes could not be staged");
      break;
    }
    state.ResumeTiming();
    if (appc_env_save_as(f.c, &n, 0, 0) != 0) {
      state.SkipWithError("the save as failed");
      break;
    }
  }
  if (f.open(from) != 0 || !remove_made())
    state.SkipWithError("the saved copy could not be removed");
  state.counters["entries"] = large_entries;
}
BENCHMARK(BM_EnvSaveAsLarge)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

#ifdef QEL_ENV_SAVE_AS
void BM_SqliteVacuumIntoAndChanges(benchmark::State& state) {
  const auto env = sized_env(state, large_entries);
  if (!env) return;
  Fixture& f = fixture();
  const std::filesystem::path from = f.catalog_file(*env);
  const std::filesystem::path copy = f.root.path() / "vacuumed.sqlite";
  const std::string copy_name = "VACUUMED";
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_catalog_file(copy);
    std::vector<std::vector<qel::store::CatalogItem>> rows;
    for (int k = 0; k < large_changes; ++k)
      rows.push_back(
          source(large_changed(k), "changed in round " + std::to_string(round)).to_items());
    ++round;
    const std::string vacuum = "VACUUM INTO '" + copy.string() + "'";
    state.ResumeTiming();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(from.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    const double now = qel::store::host_datetime_now();
    SqliteWriter w(copy);
    ok = ok && w.begin();
    for (int k = 0; k < large_changes && ok; ++k)
      ok = w.replace_items("S" + std::to_string(large_changed(k)), "TSOURCE", rows[k], now) &&
           w.remove("S" + std::to_string(large_deleted(k)), "TSOURCE");
    if (!ok || !w.commit(now, &copy_name)) {
      state.SkipWithError("the copy could not be made");
      break;
    }
  }
  remove_catalog_file(copy);
  state.counters["entries"] = large_entries;
}
BENCHMARK(BM_SqliteVacuumIntoAndChanges)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

#ifndef QEL_ENV_SAVE_AS
void BM_EnvDeleteStaged(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const int staged = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bool ready = f.open_for_deletes(staged);
    for (int i = timed_deletes; i < timed_deletes + staged && ready; ++i)
      ready = f.delete_source(del_source(i));
    if (!ready) {
      state.SkipWithError("the deletes could not be staged");
      break;
    }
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
#endif

}  // namespace

BENCHMARK_MAIN();
