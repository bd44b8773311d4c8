// Reading data sets through the host's services of vector 203 and 39/39,
// 39/42: open requests and their checks, variables, bindings and the cursor,
// end of data, attributes, snapshots across a replacement, and the store's
// fault points. Every test ends with no handle or binding alive.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/store/ds_reader.h"
#include "platform/store/file_ops.h"
#include "platform/store/ds_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_fixture.h"

namespace {
namespace store_reader_test {

namespace fs = std::filesystem;
using qel::platform::HostLibrefs;
using qel::platform::HostPaths;

constexpr int32_t kRead = 11;
const char kBlankType[9] = "        ";

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

host_ds_open_request request_for(const char* member, const char* libref = "RES",
                                 const char* type = kBlankType) {
  host_ds_open_request r{};
  std::memset(r.libref, ' ', sizeof r.libref);
  std::memcpy(r.libref, libref, std::strlen(libref));
  r.member_length = static_cast<int16_t>(std::strlen(member));
  std::memset(r.member, ' ', sizeof r.member);
  std::memcpy(r.member, member, std::min<std::size_t>(std::strlen(member), sizeof r.member));
  std::memcpy(r.type, type, 8);
  r.flags = host_ds_open_input;
  r.last_row = -1;
  r.first_row = 1;
  return r;
}

class StoreReaderTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    handles_before = qel::store::ds_live_handles();
    bindings_before = qel::store::ds_live_bindings();
    lib = std::make_unique<fixture::TempLibrary>("RES", "C/RES");
    ASSERT_TRUE(host.part<HostPaths>().set_root(lib->root()));
    ASSERT_EQ(host.part<HostLibrefs>().assign("RES", "C:\\RES"), 0);
  }
  void TearDown() override {
    EXPECT_EQ(qel::store::ds_live_handles(), handles_before);
    EXPECT_EQ(qel::store::ds_live_bindings(), bindings_before);
    lib.reset();
    HostFixture::TearDown();
  }

  // A data set of `n` rows: K = 1..n, X = K * 1.5, NAME = "N<K>".
  void make_rows(const char* member, int n) {
    std::vector<std::vector<fixture::Value>> rows;
    for (int k = 1; k <= n; ++k) rows.push_back({k, k * 1.5, "N" + std::to_string(k)});
    ASSERT_EQ(lib->dataset(member)
                  .label("Rows")
                  .num("K")
                  .num("X", "D8.")
                  .chr("NAME", 8)
                  .rows(rows)
                  .commit(),
              0);
  }

  // The view member V (no _obs_): BASE's rows with K >= 2, in K order.
  void make_view_v() {
    const fs::path view = lib->directory() / "v.qel7bvew";
    fs::copy_file(lib->data_file("BASE"), view);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(view.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE qel_member SET kind = 'VIEW';"
                           "ALTER TABLE obs RENAME TO base;"
                           "CREATE VIEW obs AS SELECT K, X, NAME FROM base WHERE K >= 2 ORDER BY K;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  void* open(const char* member) {
    host_ds_open_request r = request_for(member);
    void* ds = nullptr;
    EXPECT_EQ(host_ds_open(&ds, &r), 0);
    EXPECT_NE(ds, nullptr);
    return ds;
  }

  // A binding of numeric variables into `targets`, ended.
  void* bind_numbers(void* ds, std::vector<std::pair<int32_t, double*>> vars, bool end = true) {
    void* b = nullptr;
    EXPECT_EQ(host_ds_bind_new(ds, static_cast<int32_t>(vars.size()), &b), 0);
    for (auto [varnum, target] : vars)
      EXPECT_EQ(host_ds_bind_var(b, varnum, 0, target, 8, 8, nullptr, nullptr), 0);
    if (end) {
      EXPECT_EQ(host_ds_bind_end(b), 0);
    }
    return b;
  }

  std::unique_ptr<fixture::TempLibrary> lib;
  uint64_t handles_before = 0, bindings_before = 0;
};

// Every kind of numeric cell comes back with its bits (the missing values
// with their kind), zero and negative zero included.
TEST_F(StoreReaderTest, NumericCellsReadBackThroughBindings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stored;
    double expected;
  } cases[] = {
      {1.5, 1.5},
      {0.0, 0.0},
      {-0.0, 0.0},
      {-12.25, -12.25},
      {1e300, 1e300},
      {inf, inf},
      {-inf, -inf},
      {fixture::missing(), fixture::missing()},
      {fixture::special('A'), fixture::special('A')},
      {qel::host_missing_F, qel::host_missing_F},
      {qel::host_missing_L, qel::host_missing_L},
      {fixture::special('_'), fixture::special('_')},
  };
  std::vector<std::vector<fixture::Value>> rows;
  for (const Case& c : cases) rows.push_back({c.stored});
  ASSERT_EQ(lib->dataset("CELLS").num("V").rows(rows).commit(), 0);
  void* ds = open("CELLS");
  double v = 7;
  void* b = bind_numbers(ds, {{1, &v}});
  ASSERT_EQ(host_ds_start(ds), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(host_ds_read(ds, kRead), 0);
    v = 7;
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(bits(v), bits(c.expected));
    EXPECT_EQ(qel::host_missing_kind(v), qel::host_missing_kind(c.expected));
  }
  EXPECT_EQ(host_ds_read(ds, kRead), host_end_of_data);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A text planted by hand in a numeric column reads as the missing value, even
// one that begins as a number, and a hand-written ".k" as the special missing
// value, as the writer's would.
TEST_F(StoreReaderTest, HandEditedNumericCellsReadAsMissing) {
  ASSERT_EQ(lib->dataset("EDIT").num("V").rows({{1.0}, {2.0}, {3.0}, {4.0}}).commit(), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lib->data_file("EDIT").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE obs SET V = 'abc' WHERE _obs_ = 1;"
                         "UPDATE obs SET V = '.B' WHERE _obs_ = 2;"
                         "UPDATE obs SET V = '12,5' WHERE _obs_ = 4;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  void* ds = open("EDIT");
  double v = 0;
  void* b = bind_numbers(ds, {{1, &v}});
  const double expected[] = {fixture::missing(), fixture::special('B'), 3.0, fixture::missing()};
  for (double e : expected) {
    ASSERT_EQ(host_ds_read(ds, kRead), 0);
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(bits(v), bits(e));
  }
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// The log lines telling of hand-edited numeric cells.
std::vector<std::string> cell_notes(qel::platform::Host& host) {
  std::vector<std::string> notes;
  for (std::string& line : host.log().lines())
    if (line.find(" holds ") != std::string::npos) notes.push_back(std::move(line));
  return notes;
}

const std::string kNoteEnd =
    ", read as missing. Other such cells of this open are read as missing without a note.";

// A hand edit that leaves a foreign cell in a numeric column writes one log
// line at the first such cell a handle fetches, naming the data set, the
// variable and the row; the cell reads as the missing value and the fetch
// answers 0. Numeric texts and special missing values are no hand edits to
// tell of.
TEST_F(StoreReaderTest, HandEditedNumericCellWritesOneNotePerOpen) {
  const double miss = fixture::missing();
  struct Case {
    const char* what;
    std::string edits;         // SQL run on the member after the writer
    std::vector<double> v, w;  // rows 1..4 as read
    std::string note;          // the one line expected; empty: none
  } cases[] = {
      {"a text",
       "UPDATE obs SET V = 'abc' WHERE _obs_ = 2",
       {1, miss, 3, 4},
       {10, 20, 30, 40},
       "NOTE: RES.EDIT: variable V, row 2 holds the text \"abc\"" + kNoteEnd},
      {"an empty text",
       "UPDATE obs SET W = '' WHERE _obs_ = 3",
       {1, 2, 3, 4},
       {10, 20, miss, 40},
       "NOTE: RES.EDIT: variable W, row 3 holds the text \"\"" + kNoteEnd},
      {"a BLOB",
       "UPDATE obs SET V = x'00ff' WHERE _obs_ = 1",
       {miss, 2, 3, 4},
       {10, 20, 30, 40},
       "NOTE: RES.EDIT: variable V, row 1 holds a BLOB of 2 bytes" + kNoteEnd},
      // The column's affinity makes a number of a numeric text.
      {"a numeric text",
       "UPDATE obs SET V = '.5' WHERE _obs_ = 2",
       {1, 0.5, 3, 4},
       {10, 20, 30, 40},
       ""},
      {"a special missing value",
       "UPDATE obs SET W = '.A' WHERE _obs_ = 4",
       {1, 2, 3, 4},
       {10, 20, 30, fixture::special('A')},
       ""},
      {"NULL", "UPDATE obs SET V = NULL WHERE _obs_ = 4", {1, 2, 3, miss}, {10, 20, 30, 40}, ""},
      {"a kind given in ds_special",
       "UPDATE obs SET W = NULL WHERE _obs_ = 3; INSERT INTO ds_special VALUES (2, 3, 'B')",
       {1, 2, 3, 4},
       {10, 20, fixture::special('B'), 40},
       ""},
      {"a kind beside a number",
       "INSERT INTO ds_special VALUES (1, 1, 'A')",
       {1, 2, 3, 4},
       {10, 20, 30, 40},
       ""},
      {"a kind that is no missing value's",
       "UPDATE obs SET V = NULL WHERE _obs_ = 2; INSERT INTO ds_special VALUES (1, 2, '5')",
       {1, miss, 3, 4},
       {10, 20, 30, 40},
       "NOTE: RES.EDIT: variable V, row 2 holds the text \"5\" in ds_special" + kNoteEnd},
      // A text that begins as a number is still a text, not its first digits.
      {"a decimal comma",
       "UPDATE obs SET V = '12,5' WHERE _obs_ = 3",
       {1, 2, miss, 4},
       {10, 20, 30, 40},
       "NOTE: RES.EDIT: variable V, row 3 holds the text \"12,5\"" + kNoteEnd},
      {"bytes outside printable ASCII",
       "UPDATE obs SET W = 'a\"b\\' || char(10) || char(233) WHERE _obs_ = 1",
       {1, 2, 3, 4},
       {miss, 20, 30, 40},
       "NOTE: RES.EDIT: variable W, row 1 holds the text \"a\\\"b\\\\\\x0A\\xC3\\xA9\"" + kNoteEnd},
      {"a long text",
       "UPDATE obs SET V = replace(hex(zeroblob(300)), '00', 'x') WHERE _obs_ = 4",
       {1, 2, 3, miss},
       {10, 20, 30, 40},
       "NOTE: RES.EDIT: variable V, row 4 holds the text \"" + std::string(40, 'x') +
           "\"... (300 bytes)" + kNoteEnd},
      {"two bad cells, the first fetched is told",
       "UPDATE obs SET W = 'w' WHERE _obs_ = 2; UPDATE obs SET V = 'v' WHERE _obs_ IN (2, 3)",
       {1, miss, miss, 4},
       {10, miss, 30, 40},
       "NOTE: RES.EDIT: variable V, row 2 holds the text \"v\"" + kNoteEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lib->dataset("EDIT")
                  .num("V")
                  .num("W")
                  .rows({{1, 10}, {2, 20}, {3, 30}, {4, 40}})
                  .replace()
                  .commit(),
              0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(lib->data_file("EDIT").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.edits.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    host.log().clear();
    void* ds = open("EDIT");
    double v = 0, w = 0;
    void* b = bind_numbers(ds, {{1, &v}, {2, &w}});
    for (std::size_t row = 0; row < 4; ++row) {
      ASSERT_EQ(host_ds_read(ds, kRead), 0);
      ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
      EXPECT_EQ(bits(v), bits(c.v[row])) << "row " << row + 1;
      EXPECT_EQ(bits(w), bits(c.w[row])) << "row " << row + 1;
    }
    EXPECT_EQ(host_ds_close(ds, 0), 0);
    const std::vector<std::string> expected =
        c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note};
    EXPECT_EQ(cell_notes(host), expected);
  }
}

// The note is once per open: neither a second binding nor a read from the
// start again writes another; a new open does, and a window names the row of
// the data set, not of the window.
TEST_F(StoreReaderTest, EachOpenTellsOfItsFirstForeignCell) {
  ASSERT_EQ(lib->dataset("EDIT").num("V").num("W").rows({{1, 10}, {2, 20}, {3, 30}}).commit(), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lib->data_file("EDIT").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE obs SET V = 'abc' WHERE _obs_ = 1; UPDATE obs SET W = 'def'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  host.log().clear();
  void* ds = open("EDIT");
  double v = 0, w = 0;
  void* bv = bind_numbers(ds, {{1, &v}});
  void* bw = bind_numbers(ds, {{2, &w}});
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(host_ds_start(ds), 0);
    while (host_ds_read(ds, kRead) == 0) {
      ASSERT_EQ(host_ds_bind_fetch(bw, 0), 0);
      ASSERT_EQ(host_ds_bind_fetch(bv, 0), 0);
      EXPECT_EQ(bits(w), bits(fixture::missing()));
    }
  }
  EXPECT_EQ(host_ds_close(ds, 0), 0);
  EXPECT_EQ(cell_notes(host), std::vector<std::string>{"NOTE: RES.EDIT: variable W, row 1 holds "
                                                       "the text \"def\"" +
                                                       kNoteEnd});

  host_ds_open_request r = request_for("EDIT");
  r.first_row = 2;
  ASSERT_EQ(host_ds_open(&ds, &r), 0);
  void* b = bind_numbers(ds, {{2, &w}});
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
  const std::vector<std::string> notes = cell_notes(host);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "NOTE: RES.EDIT: variable W, row 2 holds the text \"def\"" + kNoteEnd);
}

// The sink is the process's, the handles are each thread's: every open of
// every thread writes its own one line, all of them whole.
TEST_F(StoreReaderTest, ThreadsEachWriteTheirOpensNote) {
  ASSERT_EQ(lib->dataset("EDIT").num("V").rows({{1}, {2}, {3}}).commit(), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lib->data_file("EDIT").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE obs SET V = 'bad' WHERE _obs_ >= 2", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  host.log().clear();
  constexpr int kThreads = 4, kRounds = 10;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        host_ds_open_request r = request_for("EDIT");
        void* ds = nullptr;
        if (host_ds_open(&ds, &r) != 0) {
          ++bad[t];
          continue;
        }
        double v = 0;
        void* b = nullptr;
        host_ds_bind_new(ds, 1, &b);
        host_ds_bind_var(b, 1, 0, &v, 8, 8, nullptr, nullptr);
        host_ds_bind_end(b);
        while (host_ds_read(ds, kRead) == 0)
          if (host_ds_bind_fetch(b, 0) != 0) ++bad[t];
        if (bits(v) != bits(fixture::missing())) ++bad[t];
        if (host_ds_close(ds, 0) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
  const std::vector<std::string> expected(
      kThreads * kRounds, "NOTE: RES.EDIT: variable V, row 2 holds the text \"bad\"" + kNoteEnd);
  EXPECT_EQ(cell_notes(host), expected);
}

// Character values are blank-filled or cut to the bound length, never the
// variable's; UTF-8 is cut at a character boundary. Bytes after the target
// stay untouched.
TEST_F(StoreReaderTest, CharacterCellsAreCutOrBlankFilledToTheBoundLength) {
  struct Case {
    const char* stored;
    int32_t length;
    int32_t kind;
    const char* expected;
  } cases[] = {
      {"ABCDEFGH", 4, 4, "ABCD"},
      {"AB", 6, 8, "AB    "},
      {"", 3, 4, "   "},
      {"ABCDEFGHIJKLMNOP", 16, 4, "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOP", 20, 4, "ABCDEFGHIJKLMNOP    "},
      {"\xC3\xA9\xE2\x82\xAC"
       "x",
       4, 4, "\xC3\xA9  "},  // e-acute (2), euro (3) cut through
      {"\xC3\xA9\xE2\x82\xAC"
       "x",
       5, 4, "\xC3\xA9\xE2\x82\xAC"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, 8, "\xE6\x97\xA5  "},
      {"A", 1, 4, "A"},
  };
  std::vector<std::vector<fixture::Value>> rows;
  for (const Case& c : cases) rows.push_back({c.stored});
  ASSERT_EQ(lib->dataset("TEXTS").chr("T", 16).rows(rows).commit(), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    void* ds = open("TEXTS");
    std::vector<char> target(static_cast<std::size_t>(c.length) + 4, '#');
    void* b = nullptr;
    ASSERT_EQ(host_ds_bind_new(ds, 1, &b), 0);
    ASSERT_EQ(host_ds_bind_var(b, 1, 0, target.data(), c.length, c.kind, nullptr, nullptr), 0);
    ASSERT_EQ(host_ds_bind_end(b), 0);
    for (std::size_t k = 0; k <= i; ++k) ASSERT_EQ(host_ds_read(ds, kRead), 0);
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(c.length)), c.expected);
    EXPECT_EQ(std::string(target.data() + c.length, 4), "####");
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
}

// A binding ended before start, after start, or between reads (fetching on
// the same row right after its end, or only after the next read): every row
// is read once, in order, and both bindings see its values.
TEST_F(StoreReaderTest, BindingsEndedBeforeAndAfterReadingBegan) {
  make_rows("ROWS", 6);
  struct Case {
    const char* what;
    int end_after_reads;  // -2: before start, -1: after start, k: after the k-th read
    bool fetch_at_once;   // fetch the late binding on the row it was ended on
  } cases[] = {
      {"before start", -2, false},       {"after start", -1, false},
      {"after row 1", 1, false},         {"after row 1, fetched", 1, true},
      {"after row 4, fetched", 4, true}, {"after the last row", 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* ds = open("ROWS");
    double k = 0, x = 0;
    void* early = bind_numbers(ds, {{1, &k}});
    void* late = bind_numbers(ds, {{2, &x}}, false);
    if (c.end_after_reads == -2) {
      ASSERT_EQ(host_ds_bind_end(late), 0);
    }
    ASSERT_EQ(host_ds_start(ds), 0);
    if (c.end_after_reads == -1) {
      ASSERT_EQ(host_ds_bind_end(late), 0);
    }
    bool late_ended = c.end_after_reads < 0;
    int rows = 0;
    int32_t s;
    while ((s = host_ds_read(ds, kRead)) == 0) {
      ++rows;
      ASSERT_EQ(host_ds_bind_fetch(early, 0), 0);
      EXPECT_EQ(k, rows);
      if (late_ended) {
        x = -1;
        ASSERT_EQ(host_ds_bind_fetch(late, 0), 0);
        EXPECT_EQ(x, rows * 1.5);
      } else {
        EXPECT_EQ(host_ds_bind_fetch(late, 0), host_ds_bad_binding);  // not ended yet
      }
      if (rows == c.end_after_reads) {
        ASSERT_EQ(host_ds_bind_end(late), 0);
        late_ended = true;
        if (c.fetch_at_once) {
          x = -1;
          ASSERT_EQ(host_ds_bind_fetch(late, 0), 0);
          EXPECT_EQ(x, rows * 1.5);
          k = 0;
          ASSERT_EQ(host_ds_bind_fetch(early, 0), 0);
          EXPECT_EQ(k, rows);
        }
      }
    }
    EXPECT_EQ(s, host_end_of_data);
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(host_ds_close(ds, 0), 0);  // frees both bindings
  }
}

// Two bindings of one handle over overlapping variables, one freed while
// reading goes on; fetch writes in bind order (the last target bound wins).
TEST_F(StoreReaderTest, TwoBindingsOnOneHandle) {
  make_rows("ROWS", 3);
  void* ds = open("ROWS");
  double k1 = 0, x1 = 0, k2 = 0;
  char name[8];
  void* a = bind_numbers(ds, {{1, &k1}, {2, &x1}});
  void* b = nullptr;
  ASSERT_EQ(host_ds_bind_new(ds, 3, &b), 0);
  ASSERT_EQ(host_ds_bind_var(b, 3, 0, name, 8, 4, nullptr, nullptr), 0);
  ASSERT_EQ(host_ds_bind_var(b, 1, 0, &k2, 8, 8, nullptr, nullptr), 0);
  ASSERT_EQ(host_ds_bind_var(b, 2, 0, &k2, 8, 8, nullptr, nullptr), 0);  // same target: X wins
  EXPECT_EQ(host_ds_bind_var(b, 1, 0, &k2, 8, 8, nullptr, nullptr), host_ds_bad_binding);  // full
  ASSERT_EQ(host_ds_bind_end(b), 0);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(a, 0), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(k1, 1);
  EXPECT_EQ(x1, 1.5);
  EXPECT_EQ(k2, 1.5);
  EXPECT_EQ(std::string(name, 8), "N1      ");
  ASSERT_EQ(host_ds_bind_free(a), 0);
  EXPECT_EQ(host_ds_bind_fetch(a, 0), host_ds_bad_binding);
  EXPECT_EQ(host_ds_bind_free(a), host_ds_bad_binding);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(std::string(name, 8), "N2      ");
  EXPECT_EQ(qel::store::ds_live_bindings(), bindings_before + 1);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// End of data answers 2049 again on every later read; after it, and before
// the first read, there is no current row. Finishing or starting again
// reads from the first row.
TEST_F(StoreReaderTest, EndOfDataIsRepeatedAndLeavesNoCurrentRow) {
  make_rows("ROWS", 2);
  void* ds = open("ROWS");
  double k = 0;
  void* b = bind_numbers(ds, {{1, &k}});
  EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_no_row);  // nothing read yet
  ASSERT_EQ(host_ds_read(ds, kRead), 0);                // a read without start starts
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host_ds_read(ds, kRead), host_end_of_data);
  EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_no_row);
  EXPECT_EQ(host_ds_read(ds, 1), host_request_invalid);  // only mode 11
  ASSERT_EQ(host_lib_read_finish(ds), 0);
  EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_no_row);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(k, 1);
  ASSERT_EQ(host_ds_start(ds), 0);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A data set without rows: counts 0, the first read ends.
TEST_F(StoreReaderTest, EmptyDataSetEndsAtOnce) {
  ASSERT_EQ(lib->dataset("EMPTY").num("V").commit(), 0);
  void* ds = open("EMPTY");
  int64_t n = -5;
  ASSERT_EQ(host_ds_attr(ds, 2, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(host_ds_read(ds, kRead), host_end_of_data);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

TEST_F(StoreReaderTest, AttributesDescribeTheWindowAndTheMember) {
  make_rows("ROWS", 5);
  struct Case {
    int32_t first;
    int64_t last;
    int64_t rows;
  } windows[] = {{1, -1, 5}, {2, 3, 2}, {4, -1, 2}, {6, -1, 0}, {9, -1, 0}, {1, 0, 0}, {3, 2, 0}};
  for (const Case& w : windows) {
    SCOPED_TRACE(testing::Message() << w.first << ".." << w.last);
    host_ds_open_request r = request_for("ROWS");
    r.first_row = w.first;
    r.last_row = w.last;
    void* ds = nullptr;
    ASSERT_EQ(host_ds_open(&ds, &r), 0);
    for (int32_t code : {2, 3, 24}) {
      int64_t n = -9;
      ASSERT_EQ(host_ds_attr(ds, code, &n), 0);
      EXPECT_EQ(n, w.rows) << code;
    }
    double k = 0;
    void* b = bind_numbers(ds, {{1, &k}});
    std::vector<double> seen;
    while (host_ds_read(ds, kRead) == 0) {
      ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
      seen.push_back(k);
    }
    ASSERT_EQ(static_cast<int64_t>(seen.size()), w.rows);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], w.first + i);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }

  void* ds = open("ROWS");
  int32_t i32 = 0;
  ASSERT_EQ(host_ds_attr(ds, 9, &i32), 0);
  EXPECT_EQ(i32, 24);
  ASSERT_EQ(host_ds_attr(ds, 95, &i32), 0);
  EXPECT_EQ(i32, 3);
  host_ds_label label;
  std::memset(&label, '#', sizeof label);
  ASSERT_EQ(host_ds_attr(ds, 14, &label), 0);
  EXPECT_EQ(label.length, 4);
  EXPECT_EQ(std::string(label.text, 6), "Rows  ");
  EXPECT_EQ(label.text[255], ' ');
  for (int32_t code : {0, 1, 4, 96, -1})
    EXPECT_EQ(host_ds_attr(ds, code, &i32), host_ds_attr_unknown);
  EXPECT_EQ(host_ds_attr(ds, 2, nullptr), host_request_invalid);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A label of 256 bytes that ends in a two-byte character comes back whole;
// the attribute never writes past its 258 bytes.
TEST_F(StoreReaderTest, LongLabelFitsItsField) {
  const std::string text = std::string(254, 'L') + "\xC3\xA9";
  ASSERT_EQ(lib->dataset("LONG").label(text).num("V").commit(), 0);
  void* ds = open("LONG");
  struct {
    host_ds_label label;
    char after[6];
  } out;
  std::memset(&out, '#', sizeof out);
  ASSERT_EQ(host_ds_attr(ds, 14, &out.label), 0);
  EXPECT_EQ(out.label.length, 256);
  EXPECT_EQ(std::string(out.label.text, 256), text);
  EXPECT_EQ(std::string(out.after, 6), "######");
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

TEST_F(StoreReaderTest, VarFindIsCaseBlindAndIgnoresTrailingBlanks) {
  const std::string long32(32, 'V');
  ASSERT_EQ(lib->dataset("VARS").num("pl").chr("Name", 4).num(long32).commit(), 0);
  void* ds = open("VARS");
  struct Case {
    std::string name;
    int32_t length;  // -1: the name's
    int32_t status;
    int32_t varnum;
  } cases[] = {
      {"PL", -1, 0, 1},
      {"pl", -1, 0, 1},
      {"Pl      ", -1, 0, 1},
      {"NAME", -1, 0, 2},
      {"name", -1, 0, 2},
      {"NAMEX", 4, 0, 2},  // only the counted bytes
      {long32, -1, 0, 3},
      {long32 + "   ", -1, 0, 3},
      {long32 + "V", -1, host_ds_no_variable, 0},  // 33 characters
      {"NOPE", -1, host_ds_no_variable, 0},
      {"", -1, host_ds_no_variable, 0},
      {"    ", -1, host_ds_no_variable, 0},
      {" PL", -1, host_ds_no_variable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t varnum = -7;
    const int32_t length = c.length >= 0 ? c.length : static_cast<int32_t>(c.name.size());
    EXPECT_EQ(host_ds_var_find(ds, c.name.data(), length, &varnum, 0), c.status);
    EXPECT_EQ(varnum, c.varnum);
  }
  int32_t varnum = 0;
  EXPECT_EQ(host_ds_var_find(ds, "PL", 2, nullptr, 0), host_request_invalid);
  EXPECT_EQ(host_ds_var_find(ds, nullptr, 2, &varnum, 0), host_request_invalid);
  EXPECT_EQ(host_ds_var_find(ds, "PL", -1, &varnum, 0), host_request_invalid);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

TEST_F(StoreReaderTest, VarInfoFillsTheDescriptor) {
  ASSERT_EQ(lib->dataset("VARS")
                .chr("NAME", 12, "Risk factor")
                .num("pl", "D8.3", "Profit")
                .num("DAY", "DATE9.")
                .commit(),
            0);
  void* ds = open("VARS");
  struct Case {
    int32_t varnum;
    const char* name;
    int32_t type, length, position;
    const char* label;
    const char* format;
    int16_t width, decimals;
  } cases[] = {
      {1, "NAME", 2, 12, 0, "Risk factor", "", 0, 0},
      {2, "pl", 1, 8, 12, "Profit", "D", 8, 3},
      {3, "DAY", 1, 8, 20, "", "DATE", 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_var_desc d;
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(host_lib_var_info(ds, c.varnum, &d), 0);
    std::string padded(c.name);
    padded.resize(32, ' ');
    EXPECT_EQ(std::string(d.name, 32), padded);
    EXPECT_EQ(d.varnum, c.varnum);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.position, c.position);
    EXPECT_EQ(d.name_length, static_cast<int16_t>(std::strlen(c.name)));
    EXPECT_STREQ(d.name_text, c.name);
    EXPECT_EQ(d.label_length, static_cast<int16_t>(std::strlen(c.label)));
    EXPECT_STREQ(d.label, c.label);
    std::string format(c.format);
    EXPECT_EQ(d.format_length, static_cast<int16_t>(format.size()));
    format.resize(32, ' ');
    EXPECT_EQ(std::string(d.format, 32), format);
    EXPECT_EQ(d.format_width, c.width);
    EXPECT_EQ(d.format_decimals, c.decimals);
    EXPECT_EQ(d.informat_length, 0);
    for (uint8_t byte : d.reserved144) EXPECT_EQ(byte, 0);
  }
  host_var_desc d;
  for (int32_t bad : {0, 4, -1}) EXPECT_EQ(host_lib_var_info(ds, bad, &d), host_ds_no_variable);
  EXPECT_EQ(host_lib_var_info(ds, 1, nullptr), host_request_invalid);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// Every field of the open request is checked before anything is opened.
TEST_F(StoreReaderTest, OpenRequestsAreChecked) {
  make_rows("ROWS", 2);
  ASSERT_EQ(host.part<HostLibrefs>().assign("OTHER", "C:\\"), 0);
  struct Case {
    const char* what;
    void (*change)(host_ds_open_request*);
    int32_t status;
  } cases[] = {
      {"valid", [](host_ds_open_request*) {}, 0},
      {"type DATA", [](host_ds_open_request* r) { std::memcpy(r->type, "DATA    ", 8); }, 0},
      {"lower-case name", [](host_ds_open_request* r) { std::memcpy(r->member, "rows", 4); }, 0},
      {"name with blanks after its length", [](host_ds_open_request* r) { r->member_length = 4; },
       0},
      {"flags with positions",
       [](host_ds_open_request* r) { r->flags = host_ds_open_input | host_ds_open_positions; }, 0},
      {"type VIEW", [](host_ds_open_request* r) { std::memcpy(r->type, "VIEW    ", 8); },
       host_member_absent},
      {"type CATALOG", [](host_ds_open_request* r) { std::memcpy(r->type, "CATALOG ", 8); },
       host_request_invalid},
      {"unassigned libref", [](host_ds_open_request* r) { std::memcpy(r->libref, "NOPE    ", 8); },
       host_status_libref_unassigned},
      {"other library", [](host_ds_open_request* r) { std::memcpy(r->libref, "OTHER   ", 8); },
       host_member_absent},
      {"invalid libref", [](host_ds_open_request* r) { std::memcpy(r->libref, "1AB     ", 8); },
       host_request_invalid},
      {"blank libref", [](host_ds_open_request* r) { std::memset(r->libref, ' ', 8); },
       host_request_invalid},
      {"name length 0", [](host_ds_open_request* r) { r->member_length = 0; },
       host_request_invalid},
      {"name length 33", [](host_ds_open_request* r) { r->member_length = 33; },
       host_request_invalid},
      {"name length -1", [](host_ds_open_request* r) { r->member_length = -1; },
       host_request_invalid},
      {"name with a dot", [](host_ds_open_request* r) { std::memcpy(r->member, "R.WS", 4); },
       host_request_invalid},
      {"name with a slash", [](host_ds_open_request* r) { std::memcpy(r->member, "../x", 4); },
       host_request_invalid},
      {"name starting with a digit", [](host_ds_open_request* r) { r->member[0] = '1'; },
       host_request_invalid},
      {"missing member", [](host_ds_open_request* r) { std::memcpy(r->member, "ROWX", 4); },
       host_member_absent},
      {"unknown flag", [](host_ds_open_request* r) { r->flags = 2; }, host_request_invalid},
      {"first row 0", [](host_ds_open_request* r) { r->first_row = 0; }, host_request_invalid},
      {"last row before first - 1",
       [](host_ds_open_request* r) {
         r->first_row = 3;
         r->last_row = 1;
       },
       host_request_invalid},
      {"last row -2", [](host_ds_open_request* r) { r->last_row = -2; }, host_request_invalid},
      {"reserved byte 8", [](host_ds_open_request* r) { r->reserved8[0] = 1; },
       host_request_invalid},
      {"reserved byte 31", [](host_ds_open_request* r) { r->reserved8[23] = 1; },
       host_request_invalid},
      {"reserved byte 74", [](host_ds_open_request* r) { r->reserved74[0] = 1; },
       host_request_invalid},
      {"reserved byte 84", [](host_ds_open_request* r) { r->reserved84[11] = 1; },
       host_request_invalid},
      {"reserved byte 108", [](host_ds_open_request* r) { r->reserved108[0] = 1; },
       host_request_invalid},
      {"reserved byte 839", [](host_ds_open_request* r) { r->reserved108[731] = 0x80; },
       host_request_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The request at the very end of a heap block: a read past it is caught
    // by the sanitizers.
    auto block = std::make_unique<host_ds_open_request>(request_for("ROWS"));
    c.change(block.get());
    void* ds = reinterpret_cast<void*>(1);
    EXPECT_EQ(host_ds_open(&ds, block.get()), c.status);
    if (c.status == 0) {
      ASSERT_NE(ds, nullptr);
      EXPECT_EQ(host_ds_close(ds, 0), 0);
    } else {
      EXPECT_EQ(ds, nullptr);
    }
  }
  host_ds_open_request r = request_for("ROWS");
  EXPECT_EQ(host_ds_open(nullptr, &r), host_request_invalid);
  void* ds = reinterpret_cast<void*>(1);
  EXPECT_EQ(host_ds_open(&ds, nullptr), host_request_invalid);
  EXPECT_EQ(ds, nullptr);
}

// Files that are not data sets are refused as damaged (or absent), never read
// as rows.
TEST_F(StoreReaderTest, FilesThatAreNotDataSetsAreRefused) {
  make_rows("ROWS", 50);
  const fs::path good = lib->data_file("ROWS");
  const auto size = fs::file_size(good);
  struct Case {
    const char* member;
    void (*make)(const fs::path& good, const fs::path& file, uintmax_t size);
    int32_t status;
  } cases[] = {
      {"TEXT",
       [](const fs::path&, const fs::path& f, uintmax_t) { std::ofstream(f) << "not a member\n"; },
       host_member_damaged},
      {"EMPTY", [](const fs::path&, const fs::path& f, uintmax_t) { std::ofstream{f}; },
       host_member_damaged},
      {"HEADER",  // the first page only: the tables it names are cut off
       [](const fs::path& g, const fs::path& f, uintmax_t) {
         fs::copy_file(g, f);
         fs::resize_file(f, 4096);
       },
       host_member_damaged},
      {"TRUNCATED",
       [](const fs::path& g, const fs::path& f, uintmax_t n) {
         fs::copy_file(g, f);
         fs::resize_file(f, n / 2 + 100);
       },
       host_member_damaged},
      {"PLAIN",  // a SQLite database, but not a store's
       [](const fs::path&, const fs::path& f, uintmax_t) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE obs(_obs_ INTEGER PRIMARY KEY, V REAL)", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       },
       host_member_damaged},
      {"DIR", [](const fs::path&, const fs::path& f, uintmax_t) { fs::create_directory(f); },
       host_member_absent},
      {"LINK", [](const fs::path& g, const fs::path& f, uintmax_t) { fs::create_symlink(g, f); },
       host_member_absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    c.make(good, lib->data_file(c.member), size);
    host_ds_open_request r = request_for(c.member);
    void* ds = reinterpret_cast<void*>(1);
    EXPECT_EQ(host_ds_open(&ds, &r), c.status);
    EXPECT_EQ(ds, nullptr);
  }
}

// A handle or binding that is null, not one, or closed answers a status.
TEST_F(StoreReaderTest, BadOrClosedHandlesAnswerAStatus) {
  make_rows("ROWS", 2);
  void* closed = open("ROWS");
  void* closed_binding = nullptr;
  ASSERT_EQ(host_ds_bind_new(closed, 1, &closed_binding), 0);
  ASSERT_EQ(host_ds_close(closed, 0), 0);
  alignas(16) unsigned char junk[512];
  std::memset(junk, 0xA5, sizeof junk);
  void* bad_handles[] = {nullptr, junk, closed};
  for (void* h : bad_handles) {
    SCOPED_TRACE(h == nullptr ? "null" : h == junk ? "junk" : "closed");
    int64_t n = 0;
    int32_t varnum = 0;
    host_var_desc d;
    void* b = reinterpret_cast<void*>(1);
    EXPECT_EQ(host_ds_close(h, 0), host_request_invalid);
    EXPECT_EQ(host_ds_attr(h, 2, &n), host_request_invalid);
    EXPECT_EQ(host_ds_var_find(h, "K", 1, &varnum, 0), host_request_invalid);
    EXPECT_EQ(host_lib_var_info(h, 1, &d), host_request_invalid);
    EXPECT_EQ(host_ds_bind_new(h, 1, &b), host_request_invalid);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(host_ds_start(h), host_request_invalid);
    EXPECT_EQ(host_ds_read(h, kRead), host_request_invalid);
    EXPECT_EQ(host_lib_read_finish(h), host_request_invalid);
  }
  void* bad_bindings[] = {nullptr, junk, closed_binding};
  double v = 0;
  for (void* b : bad_bindings) {
    EXPECT_EQ(host_ds_bind_var(b, 1, 0, &v, 8, 8, nullptr, nullptr), host_ds_bad_binding);
    EXPECT_EQ(host_ds_bind_end(b), host_ds_bad_binding);
    EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_bad_binding);
    EXPECT_EQ(host_ds_bind_free(b), host_ds_bad_binding);
  }
}

TEST_F(StoreReaderTest, BindVarChecksItsArguments) {
  make_rows("ROWS", 1);
  void* ds = open("ROWS");
  void* b = nullptr;
  EXPECT_EQ(host_ds_bind_new(ds, 0, &b), host_ds_bad_binding);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(host_ds_bind_new(ds, 1, nullptr), host_request_invalid);
  ASSERT_EQ(host_ds_bind_new(ds, 8, &b), 0);
  double v = 0;
  char text[4];
  void* one = reinterpret_cast<void*>(1);
  struct Case {
    const char* what;
    int32_t varnum, flags;
    void* target;
    int32_t length, kind;
    void *r1, *r2;
    int32_t status;
  } cases[] = {
      {"numeric length 4", 1, 0, &v, 4, 8, nullptr, nullptr, host_ds_bad_binding},
      {"numeric kind 4", 1, 0, &v, 8, 4, nullptr, nullptr, host_ds_bad_binding},
      {"character length 0", 3, 0, text, 0, 4, nullptr, nullptr, host_ds_bad_binding},
      {"character kind 2", 3, 0, text, 4, 2, nullptr, nullptr, host_ds_bad_binding},
      {"flags", 1, 1, &v, 8, 8, nullptr, nullptr, host_ds_bad_binding},
      {"reserved 1", 1, 0, &v, 8, 8, one, nullptr, host_ds_bad_binding},
      {"reserved 2", 1, 0, &v, 8, 8, nullptr, one, host_ds_bad_binding},
      {"null target", 1, 0, nullptr, 8, 8, nullptr, nullptr, host_ds_bad_binding},
      {"varnum 0", 0, 0, &v, 8, 8, nullptr, nullptr, host_ds_no_variable},
      {"varnum 4", 4, 0, &v, 8, 8, nullptr, nullptr, host_ds_no_variable},
      {"numeric", 1, 0, &v, 8, 8, nullptr, nullptr, 0},
      {"character kind 8, cut", 3, 0, text, 4, 8, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_ds_bind_var(b, c.varnum, c.flags, c.target, c.length, c.kind, c.r1, c.r2),
              c.status);
  }
  ASSERT_EQ(host_ds_bind_end(b), 0);
  EXPECT_EQ(host_ds_bind_end(b), 0);
  EXPECT_EQ(host_ds_bind_var(b, 1, 0, &v, 8, 8, nullptr, nullptr), host_ds_bad_binding);  // frozen
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(std::string(text, 4), "N1  ");
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A reader keeps its snapshot, rows and count, while a writer replaces the
// member; a new open sees the new member.
TEST_F(StoreReaderTest, ReaderKeepsItsSnapshotAcrossAReplacement) {
  make_rows("ROWS", 4);
  void* ds = open("ROWS");
  double k = 0;
  void* b = bind_numbers(ds, {{1, &k}});
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(lib->dataset("ROWS")
                .replace()
                .num("K")
                .num("X")
                .chr("NAME", 8)
                .rows({{100, 0.0, "NEW"}, {200, 0.0, "NEW"}})
                .commit(),
            0);
  int64_t n = 0;
  ASSERT_EQ(host_ds_attr(ds, 2, &n), 0);
  EXPECT_EQ(n, 4);
  std::vector<double> seen;
  do {
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    seen.push_back(k);
  } while (host_ds_read(ds, kRead) == 0);
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4}));
  void* fresh = open("ROWS");
  ASSERT_EQ(host_ds_attr(fresh, 2, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(host_ds_close(fresh, 0), 0);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A view member (obs a SQL view without _obs_) is opened when no data set of
// the name exists: its count is unknown to attribute 3, a binding ended after
// reading began keeps the position by skipping rows.
TEST_F(StoreReaderTest, ViewMembersAreReadWhenNoDataSetHasTheName) {
  make_rows("BASE", 5);
  ASSERT_NO_FATAL_FAILURE(make_view_v());

  host_ds_open_request data_only = request_for("V", "RES", "DATA    ");
  void* ds = reinterpret_cast<void*>(1);
  EXPECT_EQ(host_ds_open(&ds, &data_only), host_member_absent);
  EXPECT_EQ(ds, nullptr);
  for (const char* type : {kBlankType, "VIEW    "}) {
    SCOPED_TRACE(type);
    host_ds_open_request r = request_for("V", "RES", type);
    ASSERT_EQ(host_ds_open(&ds, &r), 0);
    int64_t n = 0;
    ASSERT_EQ(host_ds_attr(ds, 3, &n), 0);
    EXPECT_EQ(n, -1);
    ASSERT_EQ(host_ds_attr(ds, 24, &n), 0);
    EXPECT_EQ(n, 4);
    double k = 0, x = 0;
    void* early = bind_numbers(ds, {{1, &k}});
    void* late = bind_numbers(ds, {{2, &x}}, false);
    std::vector<double> ks, xs;
    while (host_ds_read(ds, kRead) == 0) {
      ASSERT_EQ(host_ds_bind_fetch(early, 0), 0);
      ks.push_back(k);
      if (ks.size() == 2) {
        ASSERT_EQ(host_ds_bind_end(late), 0);
      }
      if (ks.size() >= 2) {
        ASSERT_EQ(host_ds_bind_fetch(late, 0), 0);
        xs.push_back(x);
      }
    }
    EXPECT_EQ(ks, (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(xs, (std::vector<double>{4.5, 6, 7.5}));
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
}

// A data set of K = 1..5 and X with .A in row 2, . in row 3 and ._ in row 4.
void make_specials(fixture::TempLibrary& lib, const char* member) {
  ASSERT_EQ(lib.dataset(member)
                .num("K")
                .num("X")
                .rows({{1, 1.5},
                       {2, fixture::special('A')},
                       {3, fixture::missing()},
                       {4, fixture::special('_')},
                       {5, 7.5}})
                .commit(),
            0);
}

// K and X of every row the handle reads.
std::vector<std::pair<double, double>> read_k_x(void* ds) {
  double k = 0, x = 0;
  void* b = nullptr;
  EXPECT_EQ(host_ds_bind_new(ds, 2, &b), 0);
  EXPECT_EQ(host_ds_bind_var(b, 1, 0, &k, 8, 8, nullptr, nullptr), 0);
  EXPECT_EQ(host_ds_bind_var(b, 2, 0, &x, 8, 8, nullptr, nullptr), 0);
  EXPECT_EQ(host_ds_bind_end(b), 0);
  std::vector<std::pair<double, double>> rows;
  while (host_ds_read(ds, kRead) == 0) {
    EXPECT_EQ(host_ds_bind_fetch(b, 0), 0);
    rows.emplace_back(k, x);
  }
  EXPECT_EQ(host_ds_close(ds, 0), 0);
  return rows;
}

// The bits of X in rows 2 to 5 of make_specials.
std::vector<uint64_t> x_bits(const std::vector<std::pair<double, double>>& rows) {
  std::vector<uint64_t> out;
  for (const auto& [k, x] : rows)
    if (k >= 2) out.push_back(bits(x));
  return out;
}
const std::vector<uint64_t> kSpecialsFrom2 = {bits(fixture::special('A')), bits(fixture::missing()),
                                              bits(fixture::special('_')), bits(7.5)};

// Members written before the kinds moved to ds_special keep ".k" texts in
// their cells: they read as they did, without a note.
TEST_F(StoreReaderTest, AMemberOfTheFirstSchemaVersionReadsAsBefore) {
  make_specials(*lib, "OLD");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lib->data_file("OLD").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE obs SET X = '.' || (SELECT kind FROM ds_special"
                         "  WHERE varnum = 2 AND obs = _obs_) WHERE X IS NULL AND _obs_ IN"
                         "  (SELECT obs FROM ds_special);"
                         "DROP TABLE ds_special; PRAGMA user_version = 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  host.log().clear();
  const auto rows = read_k_x(open("OLD"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(x_bits(rows), kSpecialsFrom2);
  EXPECT_EQ(cell_notes(host), std::vector<std::string>{});
}

// A view member reads a special value's kind through the _obs_ it passes on
// (ds_special is keyed by it), or as the ".k" text a view without _obs_ makes.
TEST_F(StoreReaderTest, SpecialValuesReachAViewThroughItsObsOrItsTexts) {
  make_specials(*lib, "BASE");
  const struct {
    const char* member;
    const char* view;
  } cases[] = {
      {"PASSED", "SELECT _obs_, K, X FROM base WHERE K >= 2"},
      {"TEXTS",
       "SELECT K, coalesce(X, '.' || (SELECT kind FROM ds_special s"
       " WHERE s.varnum = 2 AND s.obs = base._obs_)) AS X FROM base WHERE K >= 2 ORDER BY K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const fs::path view = lib->directory() / (qel::store::lower(c.member) + ".qel7bvew");
    fs::copy_file(lib->data_file("BASE"), view);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(view.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string(
                                "UPDATE qel_member SET kind = 'VIEW';"
                                "ALTER TABLE obs RENAME TO base; CREATE VIEW obs AS ") +
                            c.view;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    host_ds_open_request r = request_for(c.member, "RES", "VIEW    ");
    void* ds = nullptr;
    ASSERT_EQ(host_ds_open(&ds, &r), 0);
    const auto rows = read_k_x(ds);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(x_bits(rows), kSpecialsFrom2);
  }
}

// Handles are one thread's each, but opens and closes of several threads
// share the registry and its free lists: every thread reads every row of its
// own handles, and nothing stays alive.
TEST_F(StoreReaderTest, ThreadsOpenReadAndCloseTheirOwnHandles) {
  make_rows("ROWS", 40);
  constexpr int kThreads = 4, kRounds = 15;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        host_ds_open_request r = request_for("ROWS");
        void* ds = nullptr;
        if (host_ds_open(&ds, &r) != 0) {
          ++bad[t];
          continue;
        }
        double k = 0;
        char name[4];
        void* b = nullptr;
        host_ds_bind_new(ds, 2, &b);
        host_ds_bind_var(b, 1, 0, &k, 8, 8, nullptr, nullptr);
        host_ds_bind_var(b, 3, 0, name, 4, 4, nullptr, nullptr);
        host_ds_bind_end(b);
        double sum = 0;
        int rows = 0;
        while (host_ds_read(ds, kRead) == 0) {
          if (host_ds_bind_fetch(b, 0) != 0 || name[0] != 'N') ++bad[t];
          sum += k;
          ++rows;
        }
        if (rows != 40 || sum != 40 * 41 / 2) ++bad[t];
        if (host_ds_close(ds, 0) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
}

// A read-only library opens its members immutable, and reads them all the same.
TEST_F(StoreReaderTest, ReadOnlyLibraryReads) {
  make_rows("ROWS", 3);
  ASSERT_EQ(
      host.part<HostLibrefs>().assign("RO", "C:\\RES", "", qel::platform::host_libref_read_only),
      0);
  host_ds_open_request r = request_for("ROWS", "RO");
  void* ds = nullptr;
  ASSERT_EQ(host_ds_open(&ds, &r), 0);
  double x = 0;
  void* b = bind_numbers(ds, {{2, &x}});
  int rows = 0;
  while (host_ds_read(ds, kRead) == 0) {
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(x, ++rows * 1.5);
  }
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// The store's fault points: open fails or warns, an attribute is missing, a
// read fails or ends early at row k, a fetch or a bind fails.
TEST_F(StoreReaderTest, FaultPointsReachTheirPaths) {
  make_rows("ROWS", 5);
  using qel::platform::ds_fault;
  {
    ds_fault(host, "store.open.RES.ROWS", host_store_io_failed);
    host_ds_open_request r = request_for("ROWS");
    void* ds = reinterpret_cast<void*>(1);
    EXPECT_EQ(host_ds_open(&ds, &r), host_store_io_failed);
    EXPECT_EQ(ds, nullptr);
    ds_fault(host, "store.open.RES.ROWS", 160);  // a warning: the data set opens
    ASSERT_EQ(host_ds_open(&ds, &r), 160);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
    ASSERT_EQ(host_ds_open(&ds, &r), 0);  // once only
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
  {
    void* ds = open("ROWS");
    ds_fault(host, "store.attr.RES.ROWS.3", host_ds_attr_unknown);
    int64_t n = 0;
    EXPECT_EQ(host_ds_attr(ds, 3, &n), host_ds_attr_unknown);
    ASSERT_EQ(host_ds_attr(ds, 24, &n), 0);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(host_ds_attr(ds, 3, &n), 0);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
  struct ReadCase {
    const char* point;
    int32_t status;
    int k;
    std::vector<int32_t> answers;  // of reads 1..7
    std::vector<double> rows;      // fetched after each good read
  } read_cases[] = {
      {"store.read.RES.ROWS",
       host_store_io_failed,
       3,
       {0, 0, host_store_io_failed, 0, 0, 0, host_end_of_data},
       {1, 2, 3, 4, 5}},
      {"store.end.RES.ROWS",
       0x801,
       3,
       {0, 0, host_end_of_data, host_end_of_data, host_end_of_data, host_end_of_data,
        host_end_of_data},
       {1, 2}},
      {"store.fetch.RES.ROWS",
       host_store_io_failed,
       2,
       {0, 0, 0, 0, 0, host_end_of_data, host_end_of_data},
       {1, 3, 4, 5}},
  };
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.point);
    void* ds = open("ROWS");
    double k = 0;
    void* b = bind_numbers(ds, {{1, &k}});
    ds_fault(host, c.point, c.status, static_cast<uint64_t>(c.k));
    std::vector<int32_t> answers;
    std::vector<double> rows;
    for (int i = 0; i < 7; ++i) {
      answers.push_back(host_ds_read(ds, kRead));
      if (answers.back() != 0) {
        EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_no_row);
        continue;
      }
      const int32_t s = host_ds_bind_fetch(b, 0);
      if (s == 0) {
        rows.push_back(k);
      } else {
        EXPECT_EQ(s, c.status);
      }
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
  {
    void* ds = open("ROWS");
    void* b = nullptr;
    ds_fault(host, "store.bind.RES.ROWS", host_store_no_memory);
    EXPECT_EQ(host_ds_bind_new(ds, 1, &b), host_store_no_memory);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(host_ds_bind_new(ds, 1, &b), 0);
    double v = 0;
    ds_fault(host, "store.bind.RES.ROWS", host_store_no_memory);
    EXPECT_EQ(host_ds_bind_var(b, 1, 0, &v, 8, 8, nullptr, nullptr), host_store_no_memory);
    EXPECT_EQ(host_ds_bind_var(b, 1, 0, &v, 8, 8, nullptr, nullptr), 0);
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
}

}  // namespace store_reader_test
}  // namespace

namespace {
namespace store_reader_test {

// Note and point: a noted row is read again with one seek, a rewind reads
// from the first row, a view runs its query again and skips rows, and a
// position or mode that is not this handle's is refused.
class StorePositionsTest : public StoreReaderTest {
 protected:
  // `groups` groups of `size` rows: G = 1..groups, J = 1..size within each.
  void make_groups(const char* member, int groups, int size) {
    std::vector<std::vector<fixture::Value>> rows;
    for (int g = 1; g <= groups; ++g)
      for (int j = 1; j <= size; ++j) rows.push_back({g, j});
    ASSERT_EQ(lib->dataset(member).num("G").num("J").rows(rows).commit(), 0);
  }
  uint64_t stepped(void* ds) { return qel::store::ds_rows_stepped(ds); }
};

// A BY-group reader's re-read: the first row of each group noted in a pass,
// then one group read again from its note. Only that group's rows and the
// row that ends it are stepped, at the first group and the 1,000th alike; a
// binding ended after the point reads the noted row too.
TEST_F(StorePositionsTest, AGroupIsReadAgainFromItsNoteSteppingOnlyItsRows) {
  constexpr int kGroups = 1200, kSize = 3;
  make_groups("GROUPS", kGroups, kSize);
  void* ds = open("GROUPS");
  double g = 0, j = 0;
  void* b = bind_numbers(ds, {{1, &g}, {2, &j}});
  ASSERT_EQ(host_ds_start(ds), 0);
  std::vector<host_ds_position> firsts;
  while (host_ds_read(ds, kRead) == 0) {
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    if (j == 1) {
      host_ds_position p{};
      ASSERT_EQ(host_ds_note(ds, &p), 0);
      firsts.push_back(p);
    }
  }
  ASSERT_EQ(firsts.size(), static_cast<std::size_t>(kGroups));
  EXPECT_EQ(stepped(ds), static_cast<uint64_t>(kGroups * kSize));
  for (int group : {1, 1000, kGroups}) {
    SCOPED_TRACE(group);
    ASSERT_EQ(host_ds_point(ds, 2, &firsts[static_cast<std::size_t>(group - 1)]), 0);
    const uint64_t before = stepped(ds);
    std::vector<double> js;
    int32_t s;
    while ((s = host_ds_read(ds, kRead)) == 0) {
      ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
      if (g != group) break;
      js.push_back(j);
    }
    EXPECT_EQ(js, (std::vector<double>{1, 2, 3}));
    if (group == kGroups) {
      EXPECT_EQ(s, host_end_of_data);
      EXPECT_EQ(stepped(ds) - before, static_cast<uint64_t>(kSize));
    } else {
      EXPECT_EQ(g, group + 1);  // the row that ends the group
      EXPECT_EQ(stepped(ds) - before, static_cast<uint64_t>(kSize + 1));
    }
  }
  // A binding ended after the point: the cursor is prepared again and still
  // starts at the noted row.
  double g2 = 0;
  ASSERT_EQ(host_ds_point(ds, 2, &firsts[999]), 0);
  void* late = bind_numbers(ds, {{1, &g2}});
  const uint64_t before = stepped(ds);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(late, 0), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(g2, 1000);
  EXPECT_EQ(j, 1);
  EXPECT_EQ(stepped(ds) - before, 1u);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// Point mode 1 rewinds (the position is not read); a point after the end
// reads again; a window's first row is where a rewind starts.
TEST_F(StorePositionsTest, ARewindAndAPointAfterTheEndReadAgain) {
  make_rows("ROWS", 6);
  struct Case {
    const char* what;
    int32_t first_row;
    int reads_before;  // rows read (7: to the end) before the point
    int32_t mode;
    int note_at;  // the row noted (mode 2)
    double expected_k;
  } cases[] = {
      {"rewind after two rows", 1, 2, 1, 0, 1},
      {"rewind after the end", 1, 7, 1, 0, 1},
      {"rewind of a window", 3, 2, 1, 0, 3},
      {"noted row 2 after the end", 1, 7, 2, 2, 2},
      {"noted row 5 of a window", 3, 4, 2, 5, 5},
      {"noted last row, read again", 1, 6, 2, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ds_open_request r = request_for("ROWS");
    r.first_row = c.first_row;
    void* ds = nullptr;
    ASSERT_EQ(host_ds_open(&ds, &r), 0);
    double k = 0;
    void* b = bind_numbers(ds, {{1, &k}});
    host_ds_position noted{};
    for (int n = 0; n < c.reads_before; ++n) {
      if (host_ds_read(ds, kRead) != 0) break;
      ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
      if (k == c.note_at) {
        ASSERT_EQ(host_ds_note(ds, &noted), 0);
      }
    }
    ASSERT_EQ(host_ds_point(ds, c.mode, c.mode == 1 ? nullptr : &noted), 0);
    EXPECT_EQ(host_ds_bind_fetch(b, 0), host_ds_no_row);  // no current row until the read
    ASSERT_EQ(host_ds_read(ds, kRead), 0);
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(k, c.expected_k);
    // Reading goes on from there to the end.
    int rest = 0;
    while (host_ds_read(ds, kRead) == 0) ++rest;
    EXPECT_EQ(rest, 6 - static_cast<int>(c.expected_k));
    EXPECT_EQ(host_ds_close(ds, 0), 0);
  }
}

// What note and point refuse: no current row, another handle's position (of
// the same member, or of a handle closed and opened again), a position that
// is not one, a mode other than 1 and 2, closed handles.
TEST_F(StorePositionsTest, PositionsAndModesNotOfThisHandleAreRefused) {
  make_rows("ROWS", 4);
  void* ds = open("ROWS");
  void* other = open("ROWS");
  host_ds_position p{};
  EXPECT_EQ(host_ds_note(ds, &p), host_ds_no_row);  // before the first read
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_note(ds, &p), 0);
  EXPECT_EQ(host_ds_note(ds, nullptr), host_request_invalid);
  ASSERT_EQ(host_ds_read(other, kRead), 0);
  host_ds_position theirs{};
  ASSERT_EQ(host_ds_note(other, &theirs), 0);

  struct Case {
    const char* what;
    int32_t mode;
    std::function<void(host_ds_position*)> change;
  } cases[] = {
      {"another handle's position", 2, [&](host_ds_position* q) { *q = theirs; }},
      {"not a position", 2, [](host_ds_position* q) { std::memset(q, 0, sizeof *q); }},
      {"its magic changed", 2, [](host_ds_position* q) { q->magic ^= 1; }},
      {"a row before the first", 2, [](host_ds_position* q) { q->row = 0; }},
      {"mode 0", 0, [](host_ds_position*) {}},
      {"mode 3", 3, [](host_ds_position*) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ds_position q = p;
    c.change(&q);
    EXPECT_EQ(host_ds_point(ds, c.mode, &q), host_request_invalid);
  }
  EXPECT_EQ(host_ds_point(ds, 2, nullptr), host_request_invalid);
  // Refusals leave the reading where it was: the next read is row 3.
  double k = 0;
  void* b = bind_numbers(ds, {{1, &k}});
  ASSERT_EQ(host_ds_read(ds, kRead), 0);
  ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
  EXPECT_EQ(k, 3);
  // At the end there is no row to note.
  while (host_ds_read(ds, kRead) == 0) {
  }
  EXPECT_EQ(host_ds_note(ds, &p), host_ds_no_row);
  EXPECT_EQ(host_ds_close(other, 0), 0);
  EXPECT_EQ(host_ds_point(other, 1, nullptr), host_request_invalid);
  EXPECT_EQ(host_ds_note(other, &p), host_request_invalid);
  // The same member opened again: the old handle's position is not its own.
  other = open("ROWS");
  EXPECT_EQ(host_ds_point(other, 2, &theirs), host_request_invalid);
  EXPECT_EQ(host_ds_close(other, 0), 0);
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

// A view without _obs_ has no rowid to seek: a point runs the query again
// and steps the rows before the noted one, then the noted row.
TEST_F(StorePositionsTest, APointIntoAViewRunsItsQueryAgainAndSkipsRows) {
  make_rows("BASE", 8);
  ASSERT_NO_FATAL_FAILURE(make_view_v());
  host_ds_open_request r = request_for("V", "RES", "VIEW    ");
  void* ds = nullptr;
  ASSERT_EQ(host_ds_open(&ds, &r), 0);
  double k = 0;
  void* b = bind_numbers(ds, {{1, &k}});
  std::vector<host_ds_position> noted;
  while (host_ds_read(ds, kRead) == 0) {
    host_ds_position p{};
    ASSERT_EQ(host_ds_note(ds, &p), 0);
    noted.push_back(p);
  }
  ASSERT_EQ(noted.size(), 7u);  // K = 2..8
  for (const std::size_t row : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(host_ds_point(ds, 2, &noted[row - 1]), 0);
    const uint64_t before = stepped(ds);
    ASSERT_EQ(host_ds_read(ds, kRead), 0);
    ASSERT_EQ(host_ds_bind_fetch(b, 0), 0);
    EXPECT_EQ(k, static_cast<double>(row + 1));
    EXPECT_EQ(stepped(ds) - before, row);  // row - 1 skipped, then the row
    host_ds_position again{};
    ASSERT_EQ(host_ds_note(ds, &again), 0);
    EXPECT_EQ(again.row, noted[row - 1].row);
  }
  EXPECT_EQ(host_ds_close(ds, 0), 0);
}

TEST_F(StorePositionsTest, AreServedByTheStore) {
  EXPECT_STREQ(host.served_by(203, 17), "store/ds_services");
  EXPECT_STREQ(host.served_by(203, 18), "store/ds_services");
}

}  // namespace store_reader_test
}  // namespace
