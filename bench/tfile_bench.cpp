// Transaction files through the request handlers, each beside an anchor
// doing the same work with plain tools:
//   BM_CreateSetTfileInfo     a CreateSetTfileInfo request over two position
//                             data sets of 10^5 rows (INSTID, INSTTYPE,
//                             CURRENCY, VALUE and two user variables) with
//                             the filter CURRENCY = "USD": both read, the
//                             half that passes written as the file's data set;
//   BM_SqliteSelectCopy       plain SQLite reading the same rows from the two
//                             data sets' files and writing the passing ones
//                             into a table of the same columns: one prepared
//                             INSERT, one transaction, journal and sync off;
//   BM_GetTfileTransList      a GetTfileTransList request of a file of 10^5
//                             records of 30 values;
//   BM_TransListWriterFloor   the list-XML writer writing the same records
//                             from a flat array (a pool, the list, its XML);
//   BM_TransListMemory        the request's peak memory (resident set over
//                             what it was before the request) per reply byte,
//                             beside the bytes of the host list of the same
//                             records, per reply byte; `beyond` is what the
//                             peak holds past that list and the reply, in
//                             units of the larger of the two;
//   BM_GetTransVarValues      a GetTransVarValues request over the same file
//                             for a number with 10^4 distinct values;
//   BM_VarValuesSetFloor      the same 10^5 values through std::set, then
//                             the writer writing the 10^4 of them.
// The data sets are imported from CSV text once into a library of the
// benchmark's own; the variables, TDATA, sources and filter are defined on
// the handle's connection; the listed file is made by one CreateSetTfileInfo.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/bench_host.h"
#include "bench/support/risk_root.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/variables.h"
#include "platform/store/csv_import.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_tfiles.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"
#include "src/runtime/slist_access.h"
#include "tests/support/portfolio_fixture.h"

namespace {

namespace portfolio = qel::test::portfolio;
using qel::kernel::ObjectKind;

constexpr int kRows = 100000;     // per position data set, and records listed
constexpr int kExtra = 24;        // numbers of a listed record besides the six columns
constexpr int kDistinct = 10000;  // values of the variable GetTransVarValues lists
constexpr char kWhere[] = "tfile_bench";

const char* const kCurrencies[] = {"USD", "EUR", "USD", "GBP"};  // half are USD
const char* const kTypes[] = {"BOND", "SWAP", "LOAN"};
const char* const kRatings[] = {"AAA", "AA", "A", "BBB", "BB"};

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string extra_name(int k) {
  char name[8];
  std::snprintf(name, sizeof name, "X%02d", k + 1);
  return name;
}

// One position; `prefix` makes the INSTIDs of each data set its own.
struct Position {
  std::string id;
  const char* type;
  const char* currency;
  double value, notional;
  const char* rating;
  double extra[kExtra];
};

Position position(char prefix, int i) {
  Position p;
  char id[16];
  std::snprintf(id, sizeof id, "%c%06d", prefix, i);
  p.id = id;
  p.type = kTypes[i % 3];
  p.currency = kCurrencies[i % 4];
  p.value = i * 0.25;
  // 10^4 distinct notionals, met out of order.
  p.notional = static_cast<double>((static_cast<int64_t>(i) * 7919) % kDistinct) * 100;
  p.rating = kRatings[i % 5];
  for (int k = 0; k < kExtra; ++k) p.extra[k] = i + k * 0.5;
  return p;
}

// The CSV text of kRows positions, with the extra numbers or without.
std::string positions_csv(char prefix, bool wide) {
  std::string text = "INSTID,INSTTYPE,CURRENCY,VALUE,NOTIONAL,RATING";
  if (wide)
    for (int k = 0; k < kExtra; ++k) text += "," + extra_name(k);
  text += "\n";
  for (int i = 0; i < kRows; ++i) {
    const Position p = position(prefix, i);
    text += p.id + "," + p.type + "," + p.currency + "," + number_text(p.value) + "," +
            number_text(p.notional) + "," + p.rating;
    if (wide)
      for (int k = 0; k < kExtra; ++k) text += "," + number_text(p.extra[k]);
    text += "\n";
  }
  return text;
}

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  qel::bench::RiskRoot root{"qel-tfile-bench", QEL_MODULE_DIR};
  qel::store::Library lib;
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::vector<Position> listed;  // the records of the listed file, as a flat array
  bool ready = false;

  Fixture() {
    const auto made = root.ready() ? root.library("POS", "pos") : std::nullopt;
    if (!made) return;
    lib = *made;
    if (qel::store::import_csv(positions_csv('A', false), lib, "POSA", true).status != 0 ||
        qel::store::import_csv(positions_csv('B', false), lib, "POSB", true).status != 0 ||
        qel::store::import_csv(positions_csv('W', true), lib, "WIDE", true).status != 0)
      return;
    for (int i = 0; i < kRows; ++i) listed.push_back(position('W', i));
    if ((handle = rskapi_handle_create()) == nullptr) return;
    const std::string env = doc("<S n=\"NAME\">ENVS.TFB</S>");
    if (!request(
            [&](int32_t* length) { return rskapi_new_environment(handle, env.c_str(), length); }))
      return;
    rskcon* c = connection();
    qel::kernel::Connection* conn = qel::kernel::Kernel::get().find(c);
    if (conn == nullptr) return;
    std::vector<qel::kernel::Def> vars = {portfolio::variable("NOTIONAL", "NUM", "POSITION"),
                                          portfolio::variable("RATING", "CHAR", "CLASSIFIER", 4)};
    for (int k = 0; k < kExtra; ++k)
      vars.push_back(portfolio::variable(extra_name(k), "NUM", "POSITION"));
    for (const qel::kernel::Def& v : vars) {
      rsk_var* out = nullptr;
      if (conn->variables().define(v, c->temp_env, &out) != 0) return;
    }
    qel::kernel::Objects& objects = conn->objects();
    const auto define = [&](ObjectKind kind, const qel::kernel::Def& def) {
      return objects.define(kind, def, c->temp_env, true) != nullptr;
    };
    if (!define(ObjectKind::tdata, portfolio::tdata("TDA", "POS.POSA", {})) ||
        !define(ObjectKind::tdata, portfolio::tdata("TDB", "POS.POSB", {})) ||
        !define(ObjectKind::tdata, portfolio::tdata("TDW", "POS.WIDE", {})) ||
        !define(ObjectKind::tsource, portfolio::tsource("TS", {"TDA", "TDB"})) ||
        !define(ObjectKind::tsource, portfolio::tsource("TSW", {"TDW"})) ||
        !define(ObjectKind::filter, portfolio::filter("USD", "CURRENCY", "USD")))
      return;
    ready = create("TFW", "TSW", "") && c->instfile != nullptr && c->instfile->n == kRows;
  }
  ~Fixture() { rskapi_handle_destroy(handle); }

  rskcon* connection() const { return reinterpret_cast<rskcon*>(handle->connection); }
  template <class Request>
  bool request(Request call) {
    return qel::bench::replied_ok(handle, call);
  }
  static std::string doc(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
           items + "</L>";
  }
  // A transaction file of the source, in WORK, through the filters given
  // (their list items).
  bool create(const std::string& name, const std::string& source, const std::string& filters) {
    const std::string f = doc(filters);
    const std::string in =
        doc("<S n=\"NAME\">" + name + "</S><S n=\"PATH\"></S><S n=\"POSNAME\">" + source + "</S>");
    return request([&](int32_t* length) {
      return rskapi_create_set_tfile_info(handle, 1, f.c_str(), in.c_str(), length);
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool usable(benchmark::State& state) {
  if (fixture().ready) return true;
  state.SkipWithError("the portfolio could not be made");
  return false;
}

// --- CreateSetTfileInfo ------------------------------------------------------

void BM_CreateSetTfileInfo(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state)
    if (!f.create("TFU", "TS", "<S>USD</S>")) state.SkipWithError("the creation failed");
  const rsk_instfile* file = f.connection()->instfile;
  if (file == nullptr || file->total != 2 * kRows || file->nselect != kRows)
    state.SkipWithError("the file does not hold the passing half");
  state.SetItemsProcessed(state.iterations() * 2 * kRows);
}
BENCHMARK(BM_CreateSetTfileInfo)->Unit(benchmark::kMillisecond);

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BM_SqliteSelectCopy(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const auto a = qel::store::member_path(f.lib, "POSA", qel::store::MemberKind::data);
  const auto b = qel::store::member_path(f.lib, "POSB", qel::store::MemberKind::data);
  const std::filesystem::path out = f.lib.directory / "plain_tfile.sqlite";
  if (!a || !b) {
    state.SkipWithError("no data set files");
    return;
  }
  int64_t written = 0;
  for (auto _ : state) {
    std::filesystem::remove(out);
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_open(out.c_str(), &db) == SQLITE_OK &&
              exec(db,
                   "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                   " PRAGMA locking_mode = EXCLUSIVE; BEGIN;"
                   " CREATE TABLE obs(_obs_ INTEGER PRIMARY KEY, INSTID TEXT, INSTTYPE TEXT,"
                   " CURRENCY TEXT, VALUE REAL, NOTIONAL REAL, RATING TEXT)") &&
              sqlite3_prepare_v2(db, "INSERT INTO obs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                                 &insert, nullptr) == SQLITE_OK;
    written = 0;
    for (const auto& file : {*a, *b}) {
      sqlite3* in = nullptr;
      sqlite3_stmt* select = nullptr;
      ok = ok &&
           sqlite3_open_v2(file.c_str(), &in, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                           nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(in,
                              "SELECT INSTID, INSTTYPE, CURRENCY, VALUE, NOTIONAL, RATING"
                              " FROM obs ORDER BY _obs_",
                              -1, &select, nullptr) == SQLITE_OK;
      while (ok && sqlite3_step(select) == SQLITE_ROW) {
        // The filter: CURRENCY equal to "USD", trailing blanks ignored.
        std::string_view currency(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
        while (!currency.empty() && currency.back() == ' ') currency.remove_suffix(1);
        if (currency != "USD") continue;
        sqlite3_bind_int64(insert, 1, ++written);
        for (int col = 0; col < 6; ++col) {
          if (col == 3 || col == 4)
            sqlite3_bind_double(insert, col + 2, sqlite3_column_double(select, col));
          else
            sqlite3_bind_text(insert, col + 2,
                              reinterpret_cast<const char*>(sqlite3_column_text(select, col)),
                              sqlite3_column_bytes(select, col), SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
      }
      sqlite3_finalize(select);
      sqlite3_close(in);
    }
    ok = ok && exec(db, "COMMIT");
    sqlite3_finalize(insert);
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    if (!ok || written != kRows) state.SkipWithError("the plain copy failed");
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRows);
}
BENCHMARK(BM_SqliteSelectCopy)->Unit(benchmark::kMillisecond);

// --- GetTfileTransList ---------------------------------------------------------

// The reply of one GetTfileTransList of the listed file: its length, or 0
// when it failed.
std::size_t trans_list_once(Fixture& f, const std::string& filters) {
  int32_t length = 0;
  const char* reply = rskapi_get_tfile_trans_list(f.handle, "TFW", filters.c_str(), &length);
  const bool ok =
      reply != nullptr &&
      std::string_view(reply, static_cast<std::size_t>(length)).find(">           0<") !=
          std::string_view::npos;
  call_ctx_done(f.handle->control, nullptr);
  return ok ? static_cast<std::size_t>(length) : 0;
}

void BM_GetTfileTransList(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::string filters = Fixture::doc("");
  // One call untimed first: the memory of a first reply this large is new
  // to the process, and its page faults would be most of a single round.
  if (trans_list_once(f, filters) == 0) {
    state.SkipWithError("the listing failed");
    return;
  }
  for (auto _ : state)
    if (trans_list_once(f, filters) == 0) state.SkipWithError("the listing failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetTfileTransList)->Unit(benchmark::kMillisecond);

// The records as the reply lists them, from the flat array, into `top`.
bool records_plist(const std::vector<Position>& records, plist* top, host_pool* pool) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int k = 0; k < kExtra; ++k) n.push_back(extra_name(k));
    return n;
  }();
  for (const Position& p : records) {
    plist* r = plist_new(pool);
    if (r == nullptr || plist_add_str(r, "INSTID", p.id.c_str()) == nullptr ||
        plist_add_str(r, "INSTTYPE", p.type) == nullptr ||
        plist_add_str(r, "CURRENCY", p.currency) == nullptr ||
        plist_add_num(r, "VALUE", p.value) == nullptr ||
        plist_add_num(r, "NOTIONAL", p.notional) == nullptr ||
        plist_add_str(r, "RATING", p.rating) == nullptr)
      return false;
    for (int k = 0; k < kExtra; ++k)
      if (plist_add_num(r, names[k].c_str(), p.extra[k]) == nullptr) return false;
    if (plist_add_list(top, p.id.c_str(), r) == nullptr) return false;
  }
  return true;
}

void BM_TransListWriterFloor(benchmark::State& state) {
  if (!usable(state)) return;
  const std::vector<Position>& records = fixture().listed;
  for (auto _ : state) {
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHTFL");
    plist* top = plist_new(pool);
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (top == nullptr || !records_plist(records, top, pool) ||
        plist_to_xml(top, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TransListWriterFloor)->Unit(benchmark::kMillisecond);

// KiB of the resident set ("VmRSS") or its peak ("VmHWM"), or -1.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  return -1;
}

// Freed memory given back, then the peak of the resident set started again
// from the resident set; whether the peak could be reset.
bool reset_peak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::size_t bytes_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The bytes a host list of the records holds, each record a sublist of its
// 30 values, as the request builds it.
std::size_t host_list_bytes(const std::vector<Position>& records) {
  const std::size_t before = bytes_in_use();
  SLIST* top = nullptr;
  if (host_slist_create(&top, nullptr, 0) == 0) return 0;
  bool ok = true;
  for (const Position& p : records) {
    SLIST* r = nullptr;
    const int32_t id = host_slist_create(&r, nullptr, 0);
    const auto text = [&](const char* value, const char* name) {
      const auto n = static_cast<uint16_t>(std::strlen(value));
      const counted_str cs{n, n, value};
      return lst_insert_char(r, &cs, name, -1, kWhere, __LINE__) == 0;
    };
    ok = ok && id != 0 && text(p.id.c_str(), "INSTID") && text(p.type, "INSTTYPE") &&
         text(p.currency, "CURRENCY") &&
         lst_insert_num(r, p.value, "VALUE", -1, kWhere, __LINE__) == 0 &&
         lst_insert_num(r, p.notional, "NOTIONAL", -1, kWhere, __LINE__) == 0 &&
         text(p.rating, "RATING");
    for (int k = 0; ok && k < kExtra; ++k)
      ok = lst_insert_num(r, p.extra[k], extra_name(k).c_str(), -1, kWhere, __LINE__) == 0;
    ok = ok && lst_insert_sublist(top, id, p.id.c_str(), static_cast<int32_t>(p.id.size()), kWhere,
                                  __LINE__) == 0;
  }
  const std::size_t bytes = bytes_in_use() - before;
  host_slist_delete(top, slist_with_sublists, nullptr);
  return ok ? bytes : 0;
}

void BM_TransListMemory(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::string filters = Fixture::doc("");
  const double list = static_cast<double>(host_list_bytes(f.listed));
  double peak = 0, reply = 0;
  for (auto _ : state) {
    if (!reset_peak()) {
      state.SkipWithError("the peak of the resident set cannot be reset");
      return;
    }
    const long before = status_kib("VmRSS:");
    reply = static_cast<double>(trans_list_once(f, filters));
    const long after = status_kib("VmHWM:");
    if (reply == 0 || list == 0 || before < 0 || after < 0) {
      state.SkipWithError("the listing failed");
      return;
    }
    peak = std::max(peak, static_cast<double>(after - before) * 1024);
  }
  state.counters["reply_mib"] = reply / (1 << 20);
  state.counters["peak_per_reply_byte"] = peak / reply;
  state.counters["list_per_reply_byte"] = list / reply;
  state.counters["beyond"] = (peak - list - reply) / std::max(list, reply);
}
BENCHMARK(BM_TransListMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- GetTransVarValues -----------------------------------------------------------

void BM_GetTransVarValues(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const std::string files = Fixture::doc("<S>TFW</S>");
  std::size_t length = 0;
  for (auto _ : state) {
    int32_t n = 0;
    const char* reply = rskapi_get_trans_var_values(f.handle, "NOTIONAL", files.c_str(), &n);
    const bool ok = reply != nullptr &&
                    std::string_view(reply, static_cast<std::size_t>(n)).find(">           0<") !=
                        std::string_view::npos;
    length = ok ? static_cast<std::size_t>(n) : 0;
    call_ctx_done(f.handle->control, nullptr);
    if (!ok) state.SkipWithError("the values could not be listed");
  }
  state.counters["reply_kib"] = static_cast<double>(length) / 1024;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetTransVarValues)->Unit(benchmark::kMillisecond);

void BM_VarValuesSetFloor(benchmark::State& state) {
  if (!usable(state)) return;
  const std::vector<Position>& records = fixture().listed;
  for (auto _ : state) {
    std::set<double> values;
    for (const Position& p : records) values.insert(p.notional);
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHVAL");
    plist* list = plist_new(pool);
    for (const double v : values) plist_add_num(list, nullptr, v);
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (values.size() != kDistinct || plist_to_xml(list, "", buffer) == nullptr ||
        sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VarValuesSetFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
