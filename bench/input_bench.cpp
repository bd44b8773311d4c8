// GetMatrixColumnsRows through the request handler, beside an anchor doing
// the same work with plain tools:
//   BM_GetMatrixColumnsRows   a GetMatrixColumnsRows request (TRANSFORM 0)
//                             over a parameter matrix of 10^5 rows: _NAME_,
//                             _TYPE_ and five numeric columns;
//   BM_MatrixSqliteFloor      plain SQLite reading the variable list and the
//                             two columns _NAME_ and _TYPE_ of the same
//                             member file, and the list-XML writer writing
//                             the same reply (status, COLUMNS, ROWS).
// The data set is imported from CSV text once into a library of the
// benchmark's own; the input data naming it is defined on the handle's
// connection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/support/bench_host.h"
#include "bench/support/risk_root.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/store/csv_import.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_inputs.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;

// The last row's name, RISKFACTOR_00099999, is written out in reply_length, so changing this count
// means changing that text too.
constexpr int kRows = 100000;
constexpr int kNumbers = 5;

// Builds the CSV text in memory: a header _NAME_,_TYPE_,X1 to X5, then one line per row. Row 3,
// for example, is RISKFACTOR_00000003,COV,3,4,5,6,7, since odd rows get COV and column k holds i +
// k.
std::string matrix_csv() {
  std::string text = "_NAME_,_TYPE_";
  for (int k = 0; k < kNumbers; ++k) text += ",X" + std::to_string(k + 1);
  text += "\n";
  char row[128];
  for (int i = 0; i < kRows; ++i) {
    // Zero padding to eight digits makes every name 19 characters long, so this part of a row
    // takes at most 27 characters of the buffer.
    std::snprintf(row, sizeof row, "RISKFACTOR_%08d,%s", i, i % 2 == 0 ? "PATTERN" : "COV");
    text += row;
    for (int k = 0; k < kNumbers; ++k) text += "," + std::to_string(i + k);
    text += "\n";
  }
  return text;
}

// Everything both benchmarks share. The root is declared first and therefore destroyed last, after
// the destructor body has given up the handle.
struct Fixture {
  qel::bench::RiskRoot root{"qel-input-bench", QEL_MODULE_DIR};
  qel::store::Library lib;
  RSKAPIZYT_HANDLE* handle = nullptr;
  bool ready = false;

  // Each step needs the one before it, and a failure returns early with ready still false, which
  // usable later turns into a skipped benchmark.
  Fixture() {
    const auto made = root.ready() ? root.library("PMX", "pmx") : std::nullopt;
    if (!made) return;
    lib = *made;
    if (qel::store::import_csv(matrix_csv(), lib, "MATRIX", true).status != 0) return;
    if ((handle = rskapi_handle_create()) == nullptr) return;
    const std::string env = doc("<S n=\"NAME\">ENVS.INB</S>");
    if (!qel::bench::replied_ok(handle, [&](int32_t* length) {
          return rskapi_new_environment(handle, env.c_str(), length);
        }))
      return;
    // The handle's connection pointer is the key under which the kernel finds its own Connection
    // object, the one that takes the definition below.
    rskcon* c = reinterpret_cast<rskcon*>(handle->connection);
    qel::kernel::Connection* conn = qel::kernel::Kernel::get().find(c);
    if (conn == nullptr) return;
    // MATIN must match the INPUTDS of the request in reply_length, and PMX.MATRIX must match the
    // library and member imported above.
    const Def input({DefItem::make_text("NAME", "MATIN"), DefItem::make_text("TYPE", "CURVE"),
                     DefItem::make_text("MEMNAME", "PMX.MATRIX")});
    if (conn->objects().define(ObjectKind::inputds, input, c->temp_env, true) == nullptr) return;
    // A trial request proves the whole chain works, and keeps the cost of the first request out of
    // the timed loops.
    ready = reply_length() > 0;
  }
  ~Fixture() { rskapi_handle_destroy(handle); }

  // Wraps the items in the list document's root element. They are inserted as they stand, so a
  // caller must pass finished markup.
  static std::string doc(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
           items + "</L>";
  }
  // One request: the length of its reply, or 0 when it failed.
  std::size_t reply_length() {
    // Static, so the request text is built once, during the trial request, and not in the timed
    // loop.
    static const std::string request = doc("<S n=\"INPUTDS\">MATIN</S><N n=\"TRANSFORM\">0</N>");
    int32_t length = 0;
    const char* reply = rskapi_get_matrix_columns_rows(handle, request.c_str(), &length);
    // The null test comes first because the string views need a real pointer. A good reply holds a
    // zero right-aligned in 12 characters and the name of the last row; both searches are part of
    // the measured time.
    const bool ok =
        reply != nullptr &&
        std::string_view(reply, static_cast<std::size_t>(length)).find(">           0<") !=
            std::string_view::npos &&
        std::string_view(reply, static_cast<std::size_t>(length)).find("RISKFACTOR_00099999") !=
            std::string_view::npos;
    // The reply is searched before the call context is ended; after this only the length, a local
    // copy, is used.
    call_ctx_done(handle->control, nullptr);
    return ok ? static_cast<std::size_t>(length) : 0;
  }
};

// Built on first use and shared, so the import runs once however many benchmarks are selected.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Must be called before the timing loop: the first call builds the fixture, and on false the
// caller has to return without running.
bool usable(benchmark::State& state) {
  if (fixture().ready) return true;
  state.SkipWithError("the parameter matrix could not be made");
  return false;
}

void BM_GetMatrixColumnsRows(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  std::size_t length = 0;
  for (auto _ : state)
    if ((length = f.reply_length()) == 0) state.SkipWithError("the request failed");
  state.counters["reply_kib"] = static_cast<double>(length) / 1024;
  // Items are matrix rows, as in the SQLite benchmark, so the two rates compare directly: 10
  // iterations count as 1,000,000 items.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetMatrixColumnsRows)->Unit(benchmark::kMillisecond);

// A copy of a text in the pool: SQLite's column texts last only until the
// next step, and the list keeps what it is given.
const char* pooled(host_pool* pool, std::string_view text) {
  // One byte more than the text for the terminator. Copies are not freed singly; they go when the
  // pool is destroyed.
  auto* copy = static_cast<char*>(pool->alloc(pool, text.size() + 1, 0));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Opening the database, preparing the statements, building the lists and destroying the pool all
// happen inside the loop, so each iteration pays for a complete reply from nothing.
void BM_MatrixSqliteFloor(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  const auto file = qel::store::member_path(f.lib, "MATRIX", qel::store::MemberKind::data);
  if (!file) {
    state.SkipWithError("no data set file");
    return;
  }
  std::size_t length = 0;
  for (auto _ : state) {
    // A new pool per iteration holds the lists, the copied texts and the output buffer, and one
    // destroy at the end releases them together.
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHMCR");
    plist* top = plist_new(pool);
    plist* result = plist_new(pool);
    plist* columns = plist_new(pool);
    plist* rows = plist_new(pool);
    // These start as null because the chain below stops at its first failure; SQLite's finalize
    // and close accept a null pointer and do nothing.
    sqlite3* db = nullptr;
    sqlite3_stmt* vars = nullptr;
    sqlite3_stmt* select = nullptr;
    bool ok = top != nullptr && result != nullptr && columns != nullptr && rows != nullptr &&
              sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT name, type FROM ds_variable ORDER BY varnum", -1,
                                 &vars, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT _NAME_, _TYPE_ FROM obs ORDER BY _obs_", -1, &select,
                                 nullptr) == SQLITE_OK;
    // Only variables whose type is 1 enter COLUMNS, in varnum order; a failed copy or add clears
    // ok and ends the loop.
    while (ok && sqlite3_step(vars) == SQLITE_ROW)
      if (sqlite3_column_int(vars, 1) == 1)
        ok = plist_add_str(columns, nullptr,
                           pooled(pool, reinterpret_cast<const char*>(
                                            sqlite3_column_text(vars, 0)))) != nullptr;
    while (ok && sqlite3_step(select) == SQLITE_ROW) {
      std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      // _TYPE_ does not go into the reply, but it is fetched so that the cost of reading the
      // second column is counted.
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      // The cut to 32 characters comes before the trimming, so blanks left at the cut are dropped
      // too: a 40-character name with blanks at positions 31 and 32 ends up with 30. The
      // 19-character names made here pass unchanged.
      if (text.size() > 32) text = text.substr(0, 32);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      const char* name = pooled(pool, text);
      ok = name != nullptr && plist_add_str(rows, nullptr, name) != nullptr;
    }
    // Statements go before the connection, as sqlite3_close refuses to close while any is
    // unfinalized. The lists stay valid because their texts are copies in the pool.
    sqlite3_finalize(select);
    sqlite3_finalize(vars);
    sqlite3_close(db);
    sbuf* buffer = sbuf_new_sized(pool, 0);
    // Assembles the reply from the inside out, COLUMNS and ROWS into result and result into top
    // beside status, then writes it. An earlier failure skips all of this.
    ok = ok && plist_add_num(top, "status", 0) != nullptr &&
         plist_add_list(result, "COLUMNS", columns) != nullptr &&
         plist_add_list(result, "ROWS", rows) != nullptr &&
         plist_add_list(top, "result", result) != nullptr &&
         plist_to_xml(top, "", buffer) != nullptr && sbuf_failed(buffer) == 0;
    if (!ok) state.SkipWithError("the plain reading failed");
    // The length is taken before the pool goes, because the buffer lives in that pool.
    length = sbuf_len(buffer);
    benchmark::DoNotOptimize(sbuf_data(buffer));
    pool->destroy(pool);
  }
  // The size of the last reply, to be set beside the same counter of the request benchmark.
  state.counters["reply_kib"] = static_cast<double>(length) / 1024;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MatrixSqliteFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
