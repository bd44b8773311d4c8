// Line streams into text entries (vector 64), the text-entry loader (154/7)
// and the build step's stand-in (108/22) as an editor's STORE command calls
// them, through their stubs: 64/4's argument rules, units accepted, dropped
// and never ended, "O" and "A", a commit as one transaction (read back by the
// store and by plain SQLite), 64/3's answers, every fault point, entries
// appended to editor texts all or nothing, the build step's load and answers
// with its listing, and a writer killed in the middle of a commit. Every test
// ends with no stream, catalog handle or text alive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/editor/editor.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/source_build.h"
#include "platform/store/store_status.h"
#include "tests/support/expect_traps.h"
#include "tests/support/host_fixture.h"
#include "tests/support/kill_vfs.h"
#include "tests/support/store_fixture.h"

namespace {
namespace catalog_streams_test {

namespace fs = std::filesystem;
namespace store = qel::store;
using qel::platform::CatalogStreams;
using qel::platform::Editor;
using qel::platform::HostLibrefs;
using qel::platform::HostPaths;
using qel::platform::SourceBuild;
using qel::platform::stream_live_count;
using qel::platform::stream_view;
using qel::platform::stream_write_line;

using Lines = std::vector<std::string>;

// An 8-character field, blank-padded.
std::array<char, 8> field8(const char* text) {
  // The text is cut at eight characters and gets no terminator: "LOG" becomes LOG and five blanks,
  // "" becomes eight blanks. The fill must come first, because the copy writes no more than the
  // text itself. `text` must not be null, as strlen reads it.
  std::array<char, 8> f;
  f.fill(' ');
  std::memcpy(f.data(), text, std::min<std::size_t>(8, std::strlen(text)));
  return f;
}

using fixture::name_of;

// The lines of an entry read by SQLite alone: (line number, text) in order.
std::vector<std::pair<int64_t, std::string>> sql_lines(const fs::path& file, const char* entry,
                                                       const char* type) {
  // The rows come straight from the tables, without the store's own reading code, so a mistake
  // shared by its writer and reader would still show up here. An entry that does not exist gives
  // an empty vector, not an error.
  std::vector<std::pair<int64_t, std::string>> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT l.lineno, l.text FROM line l JOIN entry e ON e.id = l.entry "
                               "WHERE e.name = ?1 AND e.type = ?2 AND e.kind = 'T' "
                               "ORDER BY l.lineno",
                               -1, &st, nullptr),
            SQLITE_OK);
  // SQLITE_STATIC makes SQLite keep the pointers instead of copying the strings. That holds here
  // because both arguments outlive the statement, which is finalized before the return.
  sqlite3_bind_text(st, 1, entry, -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, type, -1, SQLITE_STATIC);
  // The text pointer of a column is valid until the next step, so the row is copied into a
  // std::string at once.
  while (sqlite3_step(st) == SQLITE_ROW)
    out.emplace_back(sqlite3_column_int64(st, 0),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  // The statement has to go before the connection: sqlite3_close refuses to close a database that
  // still has an unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Fixture with one temporary library seen through three librefs: RES and RO name the same
// directory, RO for reading only, and OTH names a second, empty one. PROGS in RES holds an entry
// of each kind the tests tell apart: lines, a list and bytes. The helpers open catalogs and
// streams through the stubs but read results back through separate handles, so what they report
// has been committed.
class CatalogStreamsTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The live counts are taken as a baseline before the test opens anything; TearDown compares
    // with these numbers, not with zero.
    catalogs_before = qel::platform::catalog_live_handles();
    streams_before = stream_live_count();
    lib = std::make_unique<fixture::TempLibrary>("RES", "C/RES");
    // The root comes before the librefs: "C:\RES" stands for C/RES under it, and the directory of
    // OTH must be made here because TempLibrary was given just C/RES.
    ASSERT_TRUE(host.part<HostPaths>().set_root(lib->root()));
    fs::create_directories(lib->root() / "C/OTH");
    HostLibrefs& librefs = host.part<HostLibrefs>();
    ASSERT_EQ(librefs.assign("RES", "C:\\RES"), 0);
    ASSERT_EQ(librefs.assign("OTH", "C:\\OTH"), 0);
    ASSERT_EQ(librefs.assign("RO", "C:\\RES", {}, qel::platform::host_libref_read_only), 0);
    // Three kinds in one catalog: PGM1 is a text entry that streams may extend, while OPTS and
    // BLOB exist so that an append to something other than text can be refused.
    ASSERT_EQ(lib->catalog("PROGS")
                  .lines("PGM1", "SOURCE", {"old 1", "old 2"}, "the program")
                  .list("OPTS", "SLIST", {fixture::N("A", 1)})
                  .bytes("BLOB", "DATA", "xyz")
                  .commit(),
              0);
  }
  void TearDown() override {
    // These checks need the host and so run before the base TearDown. A test that forgets to close
    // a stream or catalog, or to free a text, fails here even when its own checks passed.
    EXPECT_EQ(stream_live_count(), streams_before);
    EXPECT_EQ(qel::platform::catalog_live_handles(), catalogs_before);
    EXPECT_EQ(host.part<Editor>().live_texts(), 0u);
    lib.reset();
    HostFixture::TearDown();
  }

  // Opens a catalog through the stub; the caller must pass the handle to close_cat. The name goes
  // in blank-padded with its length beside it, and must fit the field, as it is copied whole. In
  // update mode a catalog that does not exist yet opens too, without a file being made. A failed
  // open is recorded as a test failure and gives whatever the call left in `cat`, which starts as
  // null.
  void* open_cat(const char* libref, const char* name, int32_t mode = host_catalog_update) {
    host_catalog_req r{};
    const auto lr = field8(libref);
    std::memcpy(r.libref, lr.data(), 8);
    r.catalog_length = static_cast<int16_t>(std::strlen(name));
    std::memset(r.catalog, ' ', sizeof r.catalog);
    std::memcpy(r.catalog, name, std::strlen(name));
    r.mode = mode;
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), 0) << store::store_last_failure().reason;
    return cat;
  }
  void close_cat(void* cat) { EXPECT_EQ(host_lib_catalog_close(cat, 0), 0); }

  // 64/4 with display 7 and the test's object; a null catalog name is none at
  // all, "" one of length 0, a null libref a field of NULs.
  int32_t open_stream(void* cat, const char* libref, const char* catalog, const char* entry,
                      const char* type, const char* mode, void** stream) {
    // Two ways of saying "no libref" have to stay distinct: a null argument leaves the eight NULs
    // of the initializer, while "" goes through field8 and gives eight blanks.
    std::array<char, 8> lr{};
    if (libref != nullptr) lr = field8(libref);
    // The name is built even when `catalog` is null, but then a null pointer is passed in its
    // place, so the service can tell no name from a name of length 0.
    const name32 c = name_of(catalog != nullptr ? catalog : "");
    const name32 e = name_of(entry);
    const auto t = field8(type);
    return host_catio_open(cat, 7, lr.data(), catalog != nullptr ? &c : nullptr, &e, stream,
                           t.data(), mode, &caller_object);
  }
  // The blank libref and absent catalog name send the stream to the catalog of `cat`, and the type
  // is fixed: stream_into(cat, "OUT", "O") on RES.PROGS writes RES.PROGS.OUT.LOG. The caller
  // closes the stream.
  void* stream_into(void* cat, const char* entry, const char* mode) {
    void* s = nullptr;
    EXPECT_EQ(open_stream(cat, "", nullptr, entry, "LOG", mode, &s), 0)
        << store::store_last_failure().reason;
    return s;
  }
  // A unit of these lines, ended with `keep`.
  void unit(void* stream, const Lines& lines, int32_t keep = -1) {
    // An ASSERT leaves this helper, not the test that called it, so after a failure here the test
    // goes on with a unit that may still be open. For `keep`, -1 accepts the unit and 0 drops it;
    // accepted lines wait in the stream until a finish or a close commits them.
    ASSERT_EQ(host_catio_op8(stream), 0);
    for (const std::string& l : lines) ASSERT_EQ(stream_write_line(stream, l), 0);
    ASSERT_EQ(host_catio_op9(stream, keep), 0);
  }

  // The lines of an entry as the store reads them, or its status.
  struct Stored {
    // The status is that of the first step that failed, the open or the read, which lets a test
    // tell a missing catalog (host_member_absent) from a missing entry (host_entry_absent).
    int32_t status = 0;
    Lines lines;
    bool operator==(const Stored&) const = default;
  };
  // Reads through a catalog handle of its own, opened for this call, so lines still pending in a
  // stream do not appear. `library` replaces the directory alone, for catalogs written outside
  // RES, such as those of OTH.
  Stored stored(const char* catalog, const char* entry, const char* type,
                const fs::path* library = nullptr) {
    store::Library l = lib->library();
    if (library != nullptr) l.directory = *library;
    Stored out;
    auto opened = store::Catalog::open(l, catalog, store::CatalogMode::read);
    out.status = opened.status;
    if (opened.status == 0) out.status = opened.value->read_lines(entry, type, &out.lines);
    return out;
  }
  int64_t generation(const char* catalog) {
    auto opened = store::Catalog::open(lib->library(), catalog, store::CatalogMode::read);
    // Stays -1 when the catalog cannot be opened. Tests compare two readings, before and after a
    // step, because the absolute number depends on how often the fixture has written the catalog.
    int64_t g = -1;
    if (opened.status == 0) {
      EXPECT_EQ(opened.value->generation(&g), 0);
    }
    return g;
  }

  // The caller owns the text and must give it to host_text_free, or TearDown counts it as alive.
  // The record's size is set before the call, and lines go in by pointer and length, so trailing
  // blanks are kept.
  host_text* new_text(const Lines& lines) {
    host_text_create_rec record{};
    record.size = host_text_create_size;
    host_text* text = host_text_new(&record);
    EXPECT_NE(text, nullptr);
    for (const std::string& l : lines)
      EXPECT_EQ(host_text_add_line(text, l.data(), 0, static_cast<int32_t>(l.size()), 0, 0), 0);
    return text;
  }
  Editor::TextView text_of(host_text* text) {
    auto view = host.part<Editor>().text(text);
    // A text the editor does not know is recorded as a failure and answered with an empty view, so
    // the caller's later comparisons still run without reading a missing value.
    EXPECT_TRUE(view.has_value());
    return view.value_or(Editor::TextView{});
  }

  std::unique_ptr<fixture::TempLibrary> lib;
  // Just the address matters: it is handed to the open as the caller's object and compared with
  // what stream_view gives back.
  int caller_object = 0;
  uint64_t catalogs_before = 0, streams_before = 0;
};

// --- 64/4 ---------------------------------------------------------------------

TEST_F(CatalogStreamsTest, OpenRefusesEachBadArgumentWithNothingOpened) {
  enum class Handle { live, closed, input };
  struct Case {
    const char* what;
    Handle handle;
    const char* libref;   // null: NULs
    const char* catalog;  // null: no catalog name
    const char* entry;
    const char* type;
    const char* mode;
    int32_t status;
  };
  // The refusals by kind concern appending alone. Mode "O" on the same OPTS.SLIST list is
  // accepted, as ReplaceThenAppendOrAppendAlways shows, because it replaces the entry instead of
  // extending it.
  const Case cases[] = {
      {"an empty entry", Handle::live, "", nullptr, "", "LOG", "O", host_request_invalid},
      {"an entry that is no host name", Handle::live, "", nullptr, "9OUT", "LOG", "O",
       host_request_invalid},
      {"a blank type", Handle::live, "", nullptr, "OUT", "", "O", host_request_invalid},
      {"a type that is no name", Handle::live, "", nullptr, "OUT", "L-G", "O",
       host_request_invalid},
      {"mode X", Handle::live, "", nullptr, "OUT", "LOG", "X", host_request_invalid},
      {"an empty mode", Handle::live, "", nullptr, "OUT", "LOG", "", host_request_invalid},
      {"no mode", Handle::live, "", nullptr, "OUT", "LOG", nullptr, host_request_invalid},
      {"a libref without a catalog", Handle::live, "OTH", nullptr, "OUT", "LOG", "O",
       host_request_invalid},
      {"a libref with an empty catalog", Handle::live, "OTH", "", "OUT", "LOG", "O",
       host_request_invalid},
      {"a catalog that is no host name", Handle::live, "", "1CAT", "OUT", "LOG", "O",
       host_request_invalid},
      {"a closed catalog handle", Handle::closed, "", nullptr, "OUT", "LOG", "O",
       host_request_invalid},
      {"a catalog open for input", Handle::input, "", nullptr, "OUT", "LOG", "O",
       host_member_read_only},
      {"a libref not assigned", Handle::live, "NOPE", "LISTING", "OUT", "LOG", "O",
       host_status_libref_unassigned},
      {"a read-only library", Handle::live, "RO", "LISTING", "OUT", "LOG", "O",
       host_member_read_only},
      {"A on a list", Handle::live, "", nullptr, "OPTS", "SLIST", "A", host_entry_kind_other},
      {"a on bytes", Handle::live, "", nullptr, "BLOB", "DATA", "a", host_entry_kind_other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* cat = open_cat("RES", "PROGS",
                         c.handle == Handle::input ? host_catalog_input : host_catalog_update);
    // The handle is closed before the count below is read, so the count already leaves it out and
    // a leaked handle would show as a difference of one.
    if (c.handle == Handle::closed) close_cat(cat);
    const uint64_t handles = qel::platform::catalog_live_handles();
    // Without this the failure code checked below could be left over from the previous row, and
    // several rows expect the same code.
    store::store_clear_failure();
    // Starts as a non-null pointer so that the null found afterwards proves the refused open
    // cleared its output.
    void* s = &caller_object;
    EXPECT_EQ(open_stream(cat, c.libref, c.catalog, c.entry, c.type, c.mode, &s), c.status);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(stream_live_count(), streams_before);
    EXPECT_EQ(qel::platform::catalog_live_handles(), handles);
    EXPECT_EQ(store::store_last_failure().code, c.status) << "the failure detail is recorded";
    // The closed row gave its handle back before the call; closing it again would itself fail.
    if (c.handle != Handle::closed) close_cat(cat);
  }
  // None of the refused opens may have touched the stored program, including the rows that reached
  // an existing entry.
  EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, (Lines{"old 1", "old 2"}));
  EXPECT_FALSE(fs::exists(lib->root() / "C/OTH/listing.qel7bcat"));
}

// Where a stream's lines go, by its libref and catalog arguments; the display
// and the object are kept as given.
TEST_F(CatalogStreamsTest, OpenTargetsTheHandlesCatalogOrTheOneNamed) {
  struct Case {
    const char* what;
    const char* libref;
    const char* catalog;
    const char* mode;
    const char* object;     // of the stream
    const char* directory;  // of the catalog written, under the root
    const char* written;    // its name
    bool own;               // a catalog handle of its own while open
  };
  // "progs" in lower case is still the handle's own catalog, so no second handle is opened for it.
  // NOTES and LISTING are other catalogs and do not exist yet: the stream holds its own handle on
  // them and its commit makes the file.
  const Case cases[] = {
      {"blank libref, no catalog", "", nullptr, "O", "RES.PROGS.OUT.LOG", "C/RES", "PROGS", false},
      {"NUL libref, empty catalog", nullptr, "", "o", "RES.PROGS.OUT.LOG", "C/RES", "PROGS", false},
      {"the handle's catalog named", "", "progs", "A", "RES.PROGS.OUT.LOG", "C/RES", "PROGS",
       false},
      {"another catalog of the handle's library", "", "NOTES", "O", "RES.NOTES.OUT.LOG", "C/RES",
       "NOTES", true},
      {"a libref and a catalog", "OTH", "LISTING", "a", "OTH.LISTING.OUT.LOG", "C/OTH", "LISTING",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* cat = open_cat("RES", "PROGS");
    // Read after `cat` is open, so a stream that shares this handle adds 0 and one that opens its
    // own catalog adds 1.
    const uint64_t handles = qel::platform::catalog_live_handles();
    void* s = nullptr;
    // Entry and type are passed in lower case while the expected object is in upper case, so the
    // names must be folded before the stream records them.
    ASSERT_EQ(open_stream(cat, c.libref, c.catalog, "out", "log", c.mode, &s), 0)
        << store::store_last_failure().reason;
    const auto view = stream_view(s);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->object, c.object);
    EXPECT_EQ(view->append, c.mode[0] == 'A' || c.mode[0] == 'a');
    EXPECT_EQ(view->display, 7);
    EXPECT_EQ(view->caller_object, &caller_object);
    EXPECT_EQ(qel::platform::catalog_live_handles(), handles + (c.own ? 1 : 0));
    // The line written is the row's own label, so a line left by an earlier row on the same
    // RES.PROGS.OUT.LOG cannot pass for this one.
    unit(s, {c.what});
    EXPECT_EQ(host_catio_close(s), 0);
    EXPECT_EQ(qel::platform::catalog_live_handles(), handles) << "its own catalog is closed";
    // The catalog is read in the directory where the row expects it, so a stream that ignored its
    // libref would be found out: the two OTH and RES directories are different places on disk.
    const fs::path dir = lib->root() / c.directory;
    EXPECT_EQ(stored(c.written, "OUT", "LOG", &dir).lines, Lines{c.what});
    close_cat(cat);
    // The catalog is written afresh between rows. The third row appends to OUT.LOG and expects its
    // own line alone, so the line the second row stored there must be gone by then.
    ASSERT_EQ(lib->catalog("PROGS")
                  .lines("PGM1", "SOURCE", {"old 1", "old 2"})
                  .list("OPTS", "SLIST", {fixture::N("A", 1)})
                  .commit(),
              0);
  }
}

// --- Units and commits -------------------------------------------------------

TEST_F(CatalogStreamsTest, AcceptedUnitsAreCommittedAndOthersDropped) {
  void* cat = open_cat("RES", "PROGS");
  void* s = stream_into(cat, "OUT", "O");
  // Lines and unit ends are refused with the same status while no unit is open, and nothing of the
  // refused line is kept for the unit that follows.
  EXPECT_EQ(stream_write_line(s, "before any unit"), host_stream_no_unit);
  EXPECT_EQ(host_catio_op9(s, -1), host_stream_no_unit);
  // The trailing blanks of the second line do not reach the store: it is read back as "kept 2".
  unit(s, {"kept 1", "kept 2   "});
  unit(s, {"dropped"}, 0);
  // A unit begun again drops the one still open.
  ASSERT_EQ(host_catio_op8(s), 0);
  ASSERT_EQ(stream_write_line(s, "replaced by the next unit"), 0);
  unit(s, {"kept 3"});
  EXPECT_EQ(host_catio_op9(s, -1), host_stream_no_unit) << "the unit has ended";
  ASSERT_EQ(host_catio_op8(s), 0);
  ASSERT_EQ(stream_write_line(s, "bad keep"), 0);
  // Besides -1 and 0 the service takes no 5: the end is refused as an invalid request, which
  // differs from ending a unit that is not open.
  EXPECT_EQ(host_catio_op9(s, 5), host_request_invalid);
  EXPECT_TRUE(stream_view(s)->unit_open) << "a refused end leaves the unit open";
  // The unit never ended is dropped at the finish.
  ASSERT_EQ(stream_write_line(s, "never ended"), 0);
  // The finish commits the three accepted lines and drops the open unit with both its lines, "bad
  // keep" and "never ended".
  EXPECT_EQ(host_catio_op7(s), 0);
  EXPECT_FALSE(stream_view(s)->unit_open);
  // The query counts committed lines: two from the first unit and one from "kept 3" make 3, and
  // the dropped units add nothing. Its other outputs are not wanted here and are passed as null.
  int64_t lines = -1;
  EXPECT_EQ(host_catio_op3(s, nullptr, nullptr, nullptr, nullptr, nullptr, &lines), 0);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(stored("PROGS", "OUT", "LOG").lines, (Lines{"kept 1", "kept 2", "kept 3"}));
  // A unit never ended is dropped at the close too.
  ASSERT_EQ(host_catio_op8(s), 0);
  ASSERT_EQ(stream_write_line(s, "never ended either"), 0);
  // The close succeeds although a unit was open: dropping unaccepted lines is no failure. The
  // entry still has its three lines, so no empty replacement was committed either.
  EXPECT_EQ(host_catio_close(s), 0);
  EXPECT_EQ(stored("PROGS", "OUT", "LOG").lines, (Lines{"kept 1", "kept 2", "kept 3"}));
  close_cat(cat);
}

// "O" replaces the entry at its first commit that writes, whatever its kind,
// then appends; "A" appends after the stored lines every time.
TEST_F(CatalogStreamsTest, ReplaceThenAppendOrAppendAlways) {
  struct Case {
    const char* entry;
    const char* type;
    const char* mode;
    Lines first, second;
  };
  // `first` is the entry after the first commit that writes, `second` after the close. The "O"
  // rows end with n1 and n2, not n2 alone, because replacing happens once and later commits
  // extend. Appending to an entry that does not exist makes it.
  const Case cases[] = {
      {"PGM1", "SOURCE", "O", {"n1"}, {"n1", "n2"}},
      {"PGM1", "SOURCE", "A", {"old 1", "old 2", "n1"}, {"old 1", "old 2", "n1", "n2"}},
      {"OPTS", "SLIST", "O", {"n1"}, {"n1", "n2"}},
      {"NEW", "SOURCE", "A", {"n1"}, {"n1", "n2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " on " + c.entry);
    // Earlier rows overwrite PGM1 and OPTS, so both are put back before each stream is opened.
    ASSERT_EQ(lib->catalog("PROGS")
                  .lines("PGM1", "SOURCE", {"old 1", "old 2"}, "the program")
                  .list("OPTS", "SLIST", {fixture::N("A", 1)})
                  .commit(),
              0);
    void* cat = open_cat("RES", "PROGS");
    void* s = nullptr;
    ASSERT_EQ(open_stream(cat, "", nullptr, c.entry, c.type, c.mode, &s), 0);
    // Taken after the stream is open, so the two finishes below are compared against the state
    // they could have changed: one has no unit at all, the other a unit that was dropped.
    const int64_t before = generation("PROGS");
    EXPECT_EQ(host_catio_op7(s), 0) << "nothing accepted";
    unit(s, {"n0"}, 0);
    EXPECT_EQ(host_catio_op7(s), 0) << "nothing accepted";
    EXPECT_EQ(generation("PROGS"), before) << "no transaction for nothing";
    // This is the first commit with lines to write. In mode "O" the old entry goes here, not at
    // the open and not at the empty finishes before it.
    unit(s, {"n1"});
    EXPECT_EQ(host_catio_op7(s), 0);
    EXPECT_EQ(stored("PROGS", c.entry, c.type).lines, c.first);
    unit(s, {"n2"});
    // No finish comes before this: the close itself commits what has been accepted since the last
    // commit.
    EXPECT_EQ(host_catio_close(s), 0);
    EXPECT_EQ(stored("PROGS", c.entry, c.type).lines, c.second);
    close_cat(cat);
  }
  // A replaced entry keeps its description.
  store::CatalogEntry e;
  auto opened = store::Catalog::open(lib->library(), "PROGS", store::CatalogMode::read);
  ASSERT_EQ(opened.status, 0);
  ASSERT_EQ(opened.value->find("PGM1", "SOURCE", &e), 0);
  EXPECT_EQ(e.description, "the program");
}

// The accepted units of a finish land in one transaction: the generation
// goes up by one, and SQLite alone reads them numbered from 1 without a gap.
TEST_F(CatalogStreamsTest, AFinishCommitsEveryAcceptedUnitInOneTransaction) {
  void* cat = open_cat("RES", "PROGS");
  void* s = stream_into(cat, "OUT", "A");
  // Three units of two lines, six lines in all. The "b" lines are alike on purpose of the check
  // below: their numbers 2, 4 and 6 show that order and units were kept.
  for (int u = 0; u < 3; ++u) unit(s, {"unit " + std::to_string(u) + " a", "b"});
  // Read after the units were accepted, so the rise of one belongs to the finish as a whole; a
  // transaction for each unit would make it three.
  const int64_t before = generation("PROGS");
  EXPECT_EQ(host_catio_op7(s), 0);
  EXPECT_EQ(generation("PROGS"), before + 1);
  const auto rows = sql_lines(lib->catalog_file("PROGS"), "OUT", "LOG");
  const std::vector<std::pair<int64_t, std::string>> want = {
      {1, "unit 0 a"}, {2, "b"}, {3, "unit 1 a"}, {4, "b"}, {5, "unit 2 a"}, {6, "b"}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(host_catio_close(s), 0);
  EXPECT_EQ(generation("PROGS"), before + 1) << "nothing left to commit at the close";
  close_cat(cat);
}

// A mode-2 catalog that does not exist is made by the first commit.
TEST_F(CatalogStreamsTest, ACommitMakesAMissingCatalog) {
  // Opening FRESH for update succeeds with no file behind it, and opening a stream on it does not
  // make one either. The file appears when there are lines to store.
  void* cat = open_cat("RES", "FRESH");
  void* s = stream_into(cat, "OUT", "O");
  EXPECT_FALSE(fs::exists(lib->catalog_file("FRESH")));
  unit(s, {"first"});
  EXPECT_EQ(host_catio_close(s), 0);
  EXPECT_EQ(stored("FRESH", "OUT", "LOG").lines, Lines{"first"});
  close_cat(cat);
}

// --- 64/3, 64/14 and 64/2 ------------------------------------------------------

TEST_F(CatalogStreamsTest, TheQuerySaysWhetherTheStreamMayStayOpen) {
  // `arrange` gets the catalog by reference because it may close or replace it; a null left there
  // tells the loop that nothing remains to be closed. An answer of 0 means the stream may stay
  // open, 1 that it should not.
  struct Case {
    const char* what;
    std::function<void(void*& cat, void* stream)> arrange;
    int32_t answer;
    int64_t lines;
  };
  const Case cases[] = {
      {"a new stream", [](void*&, void*) {}, 0, 0},
      {"after a commit",
       [&](void*&, void* s) {
         unit(s, {"a", "b"});
         ASSERT_EQ(host_catio_op7(s), 0);
       },
       0, 2},
      {"its catalog closed",
       [&](void*& cat, void*) {
         close_cat(cat);
         cat = nullptr;
       },
       1, 0},
      {"its catalog closed and the memory reused",
       [&](void*& cat, void*) {
         // A new handle at the same address must not revive the old stream. The stream therefore
         // cannot go by the pointer alone, and the ASSERT makes sure the address really was
         // reused; otherwise this row would test no more than the one before.
         void* old = cat;
         close_cat(cat);
         cat = open_cat("RES", "PROGS");
         ASSERT_EQ(cat, old) << "the handle's memory is reused";
       },
       1, 0},
      {"its catalog file made read-only",
       [&](void*&, void*) { fs::permissions(lib->catalog_file("PROGS"), fs::perms::owner_read); },
       1, 0},
      {"a failed commit",
       [&](void*&, void* s) {
         // The planned fault hits the finish alone. Its accepted line is lost, which is why the
         // query reports 0 lines and the close below has nothing to commit and answers 0.
         unit(s, {"a"});
         host.faults().fail("store.stream.finish.PROGS.OUT.LOG", host_store_io_failed);
         ASSERT_EQ(host_catio_op7(s), host_store_io_failed);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* cat = open_cat("RES", "PROGS");
    void* s = stream_into(cat, "OUT", "O");
    c.arrange(cat, s);
    int64_t lines = -1;
    EXPECT_EQ(host_catio_op3(s, nullptr, nullptr, nullptr, nullptr, nullptr, &lines), c.answer);
    EXPECT_EQ(lines, c.lines);
    // Succeeds even where the catalog is closed or its file read-only, because in none of the rows
    // is an accepted line still waiting to be committed.
    EXPECT_EQ(host_catio_close(s), 0);
    if (cat != nullptr) close_cat(cat);
    // Undoes the read-only row; the next row opens the same file for update, and the library has
    // to be writable again.
    fs::permissions(lib->catalog_file("PROGS"), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(CatalogStreamsTest, AStreamNotOpenAnswersInvalidRequest) {
  void* cat = open_cat("RES", "PROGS");
  void* closed = stream_into(cat, "OUT", "O");
  ASSERT_EQ(host_catio_close(closed), 0);
  // Together with null and a closed stream this gives three kinds of wrong handle: `foreign` is an
  // address no open ever answered. No stream may be opened between the close above and the loop,
  // since it could receive the closed one's address and make it valid again.
  int foreign = 0;
  for (void* s : {static_cast<void*>(nullptr), closed, static_cast<void*>(&foreign)}) {
    int64_t lines = 0;
    EXPECT_EQ(host_catio_op3(s, nullptr, nullptr, nullptr, nullptr, nullptr, &lines),
              host_request_invalid);
    EXPECT_EQ(host_catio_op8(s), host_request_invalid);
    EXPECT_EQ(host_catio_op9(s, -1), host_request_invalid);
    EXPECT_EQ(host_catio_op7(s), host_request_invalid);
    EXPECT_EQ(host_catio_close(s), host_request_invalid);
    EXPECT_EQ(stream_write_line(s, "x"), host_request_invalid);
    EXPECT_FALSE(stream_view(s));
  }
  close_cat(cat);
}

TEST_F(CatalogStreamsTest, CloseAfterWriteIsASettingOfTheHost) {
  // The setting is off on a fresh host, and it can be turned off again after being turned on. The
  // answer concerns the host as a whole, so the call takes no stream.
  EXPECT_EQ(host_catio_op14(), 0);
  host.part<CatalogStreams>().set_close_after_write(true);
  EXPECT_EQ(host_catio_op14(), 1);
  host.part<CatalogStreams>().set_close_after_write(false);
  EXPECT_EQ(host_catio_op14(), 0);
}

// A stream whose catalog handle was closed commits nothing: accepted lines
// make the close fail, none let it succeed; it is released either way.
TEST_F(CatalogStreamsTest, ACloseAfterItsCatalogClosedCommitsNothing) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "lines accepted" : "nothing accepted");
    void* cat = open_cat("RES", "PROGS");
    void* s = stream_into(cat, "PGM1", "O");
    if (pending) unit(s, {"never stored"});
    // The catalog is closed under a stream that is still open, so the close of the stream has
    // nowhere to write the pending line.
    close_cat(cat);
    store::store_clear_failure();
    EXPECT_EQ(host_catio_close(s), pending ? host_stream_catalog_closed : 0);
    if (pending) {
      // stream_into uses the type LOG, so the entry at stake is PGM1.LOG and not the fixture's
      // PGM1.SOURCE. The check after the loop finds it absent: neither round made it.
      EXPECT_EQ(store::store_last_failure().object, "RES.PROGS.PGM1.LOG");
    }
    EXPECT_EQ(stream_live_count(), streams_before);
  }
  EXPECT_EQ(stored("PROGS", "PGM1", "LOG").status, host_entry_absent);
}

// --- Fault points --------------------------------------------------------------

TEST_F(CatalogStreamsTest, EachFaultPointFailsItsService) {
  constexpr int32_t planned = host_store_io_failed;
  struct Case {
    const char* point;
    // Runs the service at the point on a stream with one accepted unit
    // ("new"); answers what it answered. The stream is null for "open".
    std::function<int32_t(void* cat, void*& stream)> run;
    int32_t answer;
    bool stream_left;  // the stream is still open afterwards
  };
  // A fault point is named by operation, catalog, entry and type. Finish and close pass the
  // planned status on, whereas the query turns it into its own answer 1, the stream should not
  // stay open. A failed close still releases the stream, so its row clears the pointer.
  const Case cases[] = {
      {"store.stream.open.PROGS.PGM1.SOURCE",
       [&](void* cat, void*& s) {
         return open_stream(cat, "", nullptr, "PGM1", "SOURCE", "O", &s);
       },
       planned, false},
      {"store.stream.finish.PROGS.PGM1.SOURCE", [&](void*, void*& s) { return host_catio_op7(s); },
       planned, true},
      {"store.stream.close.PROGS.PGM1.SOURCE",
       [&](void*, void*& s) {
         const int32_t status = host_catio_close(s);
         s = nullptr;
         return status;
       },
       planned, false},
      {"store.stream.query.PROGS.PGM1.SOURCE",
       [&](void*, void*& s) {
         return host_catio_op3(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    void* cat = open_cat("RES", "PROGS");
    void* s = nullptr;
    // The open row must start without a stream, as opening one is the very step that fails; the
    // others need one that holds an accepted unit.
    const bool opens = std::string(c.point).find(".open.") != std::string::npos;
    if (!opens) {
      ASSERT_EQ(open_stream(cat, "", nullptr, "PGM1", "SOURCE", "O", &s), 0);
      unit(s, {"new"});
    }
    // Taken before the fault is planned, when the unit is accepted but not committed, so equality
    // afterwards means that the failing service wrote nothing.
    const int64_t before = generation("PROGS");
    host.faults().fail(c.point, planned);
    store::store_clear_failure();
    EXPECT_EQ(c.run(cat, s), c.answer);
    // The query row answers 1 and not the planned status, so no failure detail is asked of it.
    if (c.answer == planned) {
      EXPECT_EQ(store::store_last_failure().code, planned);
      EXPECT_EQ(store::store_last_failure().object, "RES.PROGS.PGM1.SOURCE");
    }
    EXPECT_EQ(generation("PROGS"), before) << "nothing committed";
    EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, (Lines{"old 1", "old 2"}));
    EXPECT_EQ(stream_live_count(), streams_before + (c.stream_left ? 1 : 0));
    if (c.stream_left) {
      // Once: the next query and commit go through.
      EXPECT_EQ(host_catio_op3(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                opens || std::string(c.point).find(".finish.") == std::string::npos ? 0 : 1);
      EXPECT_EQ(host_catio_close(s), 0);
      // On the finish row the unit is already lost, so the close commits nothing and both old
      // lines stay. On the query row the unit is still pending, and the close commits it in mode
      // "O", which leaves "new" alone.
      const Lines after = std::string(c.point).find(".finish.") != std::string::npos
                              ? Lines{"old 1", "old 2"}  // a failed commit keeps nothing
                              : Lines{"new"};
      EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, after);
    }
    close_cat(cat);
    // The query row has replaced PGM1; the next row expects the old lines again.
    ASSERT_EQ(lib->catalog("PROGS").lines("PGM1", "SOURCE", {"old 1", "old 2"}).commit(), 0);
  }
}

// --- 154/7 ---------------------------------------------------------------------

TEST_F(CatalogStreamsTest, TheLoaderAppendsATextEntryAllOrNothing) {
  struct Case {
    const char* what;
    const char* libref;
    const char* catalog;
    const char* entry;
    const char* type;
    const char* fault;  // planned before the call, or none
    bool known_text;
    int32_t status;
  };
  // Besides the first row each expects its own status and an unchanged text. The catalog and entry
  // that do not exist have separate statuses, and a list or bytes are refused by kind rather than
  // read as lines.
  const Case cases[] = {
      {"lines appended", "RES", "PROGS", "PGM1", "SOURCE", nullptr, true, 0},
      {"a list", "RES", "PROGS", "OPTS", "SLIST", nullptr, true, host_entry_kind_other},
      {"bytes", "RES", "PROGS", "BLOB", "DATA", nullptr, true, host_entry_kind_other},
      {"no such entry", "RES", "PROGS", "NONE", "SOURCE", nullptr, true, host_entry_absent},
      {"no such catalog", "RES", "NONE", "PGM1", "SOURCE", nullptr, true, host_member_absent},
      {"a libref not assigned", "NOPE", "PROGS", "PGM1", "SOURCE", nullptr, true,
       host_status_libref_unassigned},
      {"a blank type", "RES", "PROGS", "PGM1", "", nullptr, true, host_request_invalid},
      {"the read fault", "RES", "PROGS", "PGM1", "SOURCE", "store.entry.read.PROGS.PGM1.SOURCE",
       true, host_store_io_failed},
      {"a text not alive", "RES", "PROGS", "PGM1", "SOURCE", nullptr, false, host_text_unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_text* text = new_text({"mine 1", "mine 2"});
    if (c.fault != nullptr) host.faults().fail(c.fault, host_store_io_failed);
    const auto lr = field8(c.libref);
    const name32 cat = name_of(c.catalog);
    const name32 entry = name_of(c.entry);
    const auto type = field8(c.type);
    int dummy = 0;
    // The address of a local int stands in for a text that is not alive. The real text is still
    // looked at below, so the row also shows that the lines did not end up there.
    host_text* target = c.known_text ? text : reinterpret_cast<host_text*>(&dummy);
    store::store_clear_failure();
    EXPECT_EQ(host_textio_load_entry(target, lr.data(), &cat, &entry, type.data(), nullptr),
              c.status);
    EXPECT_EQ(store::store_last_failure().code, c.status) << "the failure detail is recorded";
    const Editor::TextView view = text_of(text);
    // The stored lines follow those the text already had: mine 1, mine 2, old 1, old 2. After a
    // failure none of the stored lines may be there, not even the first.
    const Lines want =
        c.status == 0 ? Lines{"mine 1", "mine 2", "old 1", "old 2"} : Lines{"mine 1", "mine 2"};
    EXPECT_EQ(view.lines, want);
    EXPECT_FALSE(view.changed) << "the caller marks the text";
    EXPECT_EQ(host_text_free(text), 0);
  }
}

// --- 108/22 --------------------------------------------------------------------

class SourceBuildTest : public CatalogStreamsTest {
 protected:
  void SetUp() override {
    CatalogStreamsTest::SetUp();
    // The host exists once the base SetUp has run. Recording has to be on before a build, because
    // the tests read the recorded calls to learn where the lines came from.
    host.part<SourceBuild>().calls().record(true);
  }
  // Not part of SetUp, so that one test can look at the slot before the load; the other tests of
  // this class have to call it before they build.
  static int32_t load() { return host_kernel_appendage_load(0x3006C, "QELBLD  ", 1); }
  int32_t build(void* stream, void* cat, const char* entry, const char* type,
                const host_current_entry* current) {
    // The record carries the catalog and the flags, and the flags are passed a second time as an
    // argument. The entry name and the type are locals handed over by address, valid for the
    // length of the call.
    host_build_rec rec{};
    rec.catalog = cat;
    rec.flags = host_build_flags;
    const name32 e = name_of(entry);
    const auto t = field8(type);
    return host_bld_op22(stream, &e, t.data(), &rec, current, host_build_flags, 0);
  }
  // The listing a build wrote into a unit of a stream into RES.LISTING.
  struct Listed {
    int32_t answer = 0;
    Lines listing;
  };
  Listed build_listed(void* cat, const char* entry, const char* type,
                      const host_current_entry* current, bool unit_open = true) {
    // The listing goes into a catalog of its own, apart from the one being built, so a commit of
    // the listing cannot be mistaken for the write of the entry.
    void* out = open_cat("RES", "LISTING");
    void* s = stream_into(out, "OUT", "O");
    Listed l;
    if (unit_open) {
      EXPECT_EQ(host_catio_op8(s), 0);
    }
    // The build writes its listing lines into the unit begun above. With `unit_open` false there
    // is none, so the listing cannot be written even though the stream is open.
    l.answer = build(s, cat, entry, type, current);
    if (unit_open) {
      EXPECT_EQ(host_catio_op9(s, -1), 0);
    }
    // Must come before the read: the lines of the listing are committed by this close.
    EXPECT_EQ(host_catio_close(s), 0);
    l.listing = stored("LISTING", "OUT", "LOG").lines;
    close_cat(out);
    // Removed once its handle is closed, so that the next call starts without a listing from this
    // one.
    store::Catalog::remove_member(lib->library(), "LISTING");
    return l;
  }
};

TEST_F(SourceBuildTest, TheSlotTrapsUntilTheLoadAndTheFaultPointFailsTheLoad) {
  EXPECT_EQ(host.served_by(108, 22), nullptr);
  void* cat = open_cat("RES", "PROGS");
  {
    // The block ends the life of this object, and with it the stretch in which a trap is expected;
    // the loads and builds below run outside it.
    const qel::test::ExpectTraps trap;
    EXPECT_EQ(build(nullptr, cat, "PGM1", "SOURCE", nullptr), -1) << "the trap answers";
    EXPECT_TRUE(host.log().contains("host service 108/22 is not provided"));
  }
  // The point is named after the appendage's number in lower-case hexadecimal, the 0x3006C that
  // load() passes. The failed load must leave both the slot and the registration as they were.
  host.faults().fail("appendage.load.3006c", host_appendage_not_started);
  EXPECT_EQ(load(), host_appendage_not_started);
  EXPECT_EQ(host.served_by(108, 22), nullptr);
  EXPECT_FALSE(host.part<qel::platform::Appendages>().registered(0x3006C));
  // The planned fault was used up by the first load, so trying again works and fills the slot.
  EXPECT_EQ(load(), 0);
  EXPECT_STREQ(host.served_by(108, 22), "store/source_build");
  EXPECT_TRUE(host.part<qel::platform::Appendages>().registered(0x3006C));
  EXPECT_EQ(load(), 0) << "a second load is harmless";
  // With no stream the answer says that the listing was not written. It comes from the service
  // itself and differs from the trap's -1, which shows that the slot is now served.
  EXPECT_EQ(build(nullptr, cat, "PGM1", "SOURCE", nullptr),
            qel::platform::build_listing_not_written);
  close_cat(cat);
}

TEST_F(SourceBuildTest, TheEntryAndItsListingAreWrittenFromTheTextOrTheStoredEntry) {
  ASSERT_EQ(load(), 0);
  // The second line has trailing blanks to show where they are lost: the stored entry and the
  // listing have "second", while the editor's text keeps them.
  host_text* text = new_text({"first", "second   "});
  host_current_entry current{};
  current.text = text;
  struct Case {
    const char* what;
    const char* catalog;
    const char* entry;
    bool with_text;
    const char* source;
    Lines stored;  // the entry afterwards
  };
  // `source` is what the recorded call says about the origin of the lines: "text" when a current
  // entry with a text is passed, "entry" when it is null and the stored lines are read instead.
  const Case cases[] = {
      {"the editor's text", "PROGS", "PGM1", true, "text", {"first", "second"}},
      {"the stored entry", "PROGS", "PGM1", false, "entry", {"old 1", "old 2"}},
      {"a catalog made at the write", "FRESH", "PGM2", true, "text", {"first", "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps the count below at one call for each row.
    host.part<SourceBuild>().calls().clear();
    void* cat = open_cat("RES", c.catalog);
    const std::string what = std::string("RES.") + c.catalog + "." + c.entry + ".SOURCE";
    const Listed l = build_listed(cat, c.entry, "SOURCE", c.with_text ? &current : nullptr);
    EXPECT_EQ(l.answer, host_build_written);
    EXPECT_EQ(stored(c.catalog, c.entry, "SOURCE").lines, c.stored);
    // The expected listing is a heading, the numbered lines and a count. A line has four blanks,
    // its number from 1, two blanks and its text, so index 0 of the first row gives "    1
    // first". The count is spelled out as 2 because each row stores two lines.
    Lines listing = {"NOTE: Source entry " + what + ":"};
    for (std::size_t i = 0; i < c.stored.size(); ++i)
      listing.push_back("    " + std::to_string(i + 1) + "  " + c.stored[i]);
    listing.push_back("NOTE: 2 lines written to " + what + ".");
    EXPECT_EQ(l.listing, listing);
    const auto calls = host.part<SourceBuild>().calls().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, c.entry);
    EXPECT_EQ(calls[0].type, "SOURCE");
    EXPECT_EQ(calls[0].current, c.with_text);
    EXPECT_EQ(calls[0].source, c.source);
    EXPECT_EQ(calls[0].answer, host_build_written);
    close_cat(cat);
    // The first row has replaced PGM1, and the second expects to find the old lines as its source.
    // The catalog is closed before it is rewritten.
    ASSERT_EQ(lib->catalog("PROGS").lines("PGM1", "SOURCE", {"old 1", "old 2"}).commit(), 0);
  }
  EXPECT_EQ(text_of(text).lines, (Lines{"first", "second   "})) << "the text is only read";
  EXPECT_FALSE(text_of(text).changed);
  EXPECT_EQ(host_text_free(text), 0);
}

TEST_F(SourceBuildTest, WhatCannotBeWrittenIsAnswered) {
  ASSERT_EQ(load(), 0);
  host_text* empty = new_text({});
  host_text* text = new_text({"t"});
  host_current_entry with_empty{}, with_text{};
  with_empty.text = empty;
  with_text.text = text;
  // A closed handle whose memory the next open does not take.
  void* closed = open_cat("RES", "PROGS");
  void* reused = open_cat("RES", "PROGS");
  // The order matters: `closed` is released first and `reused` last, so an allocator that hands
  // out the block freed last gives the next open the memory of `reused`, and `closed` stays a dead
  // address while the rows open their own catalogs.
  close_cat(closed);
  close_cat(reused);
  struct Case {
    const char* what;
    const char* catalog;  // null: a closed handle
    int32_t mode;
    const char* entry;
    const char* type;
    const host_current_entry* current;
    const char* fault;
    bool unit_open;
    int32_t answer;
    bool error_line;  // the listing is one line saying why
    Lines stored;     // PROGS.PGM1.SOURCE afterwards
  };
  const Lines old = {"old 1", "old 2"};
  // Three outcomes are kept apart. With no lines to write the answer is host_build_nothing and no
  // listing; a refused or failed write is host_build_not_written with one error line, if a unit
  // can take it; and an entry written without its listing has an answer of its own.
  const Case cases[] = {
      {"an empty text", "PROGS", host_catalog_update, "PGM1", "SOURCE", &with_empty, nullptr, true,
       host_build_nothing, false, old},
      {"no stored entry", "PROGS", host_catalog_update, "NONE", "SOURCE", nullptr, nullptr, true,
       host_build_nothing, false, old},
      {"a catalog not made yet", "FRESH", host_catalog_update, "PGM1", "SOURCE", nullptr, nullptr,
       true, host_build_nothing, false, old},
      {"a closed catalog handle", nullptr, 0, "PGM1", "SOURCE", &with_text, nullptr, true,
       host_build_not_written, true, old},
      {"a bad type", "PROGS", host_catalog_update, "PGM1", "", &with_text, nullptr, true,
       host_build_not_written, true, old},
      {"a bad entry name", "PROGS", host_catalog_update, "1PGM", "SOURCE", &with_text, nullptr,
       true, host_build_not_written, true, old},
      {"a catalog open for input", "PROGS", host_catalog_input, "PGM1", "SOURCE", &with_text,
       nullptr, true, host_build_not_written, true, old},
      {"a list in its place", "PROGS", host_catalog_update, "OPTS", "SLIST", nullptr, nullptr, true,
       host_build_not_written, true, old},
      {"a failed commit", "PROGS", host_catalog_update, "PGM1", "SOURCE", &with_text,
       "store.entry.commit.PROGS.PGM1.SOURCE", true, host_build_not_written, true, old},
      {"a failed commit, no unit", "PROGS", host_catalog_update, "PGM1", "SOURCE", &with_text,
       "store.entry.commit.PROGS.PGM1.SOURCE", false, host_build_not_written, false, old},
      {"no unit for the listing",
       "PROGS",
       host_catalog_update,
       "PGM1",
       "SOURCE",
       &with_text,
       nullptr,
       false,
       qel::platform::build_listing_not_written,
       false,
       {"t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* cat = c.catalog != nullptr ? open_cat("RES", c.catalog, c.mode) : closed;
    // Planned after the catalog is open, and used up by the commit of this row's build.
    if (c.fault != nullptr) host.faults().fail(c.fault, host_store_io_failed);
    const Listed l = build_listed(cat, c.entry, c.type, c.current, c.unit_open);
    EXPECT_EQ(l.answer, c.answer);
    if (c.error_line) {
      ASSERT_EQ(l.listing.size(), 1u);
      EXPECT_EQ(l.listing[0].rfind("ERROR: ", 0), 0u) << l.listing[0];
    } else {
      EXPECT_EQ(stored("LISTING", "OUT", "LOG").status, host_member_absent) << "no listing";
      EXPECT_TRUE(l.listing.empty());
    }
    // In the last row the entry becomes "t" although the build answers a failure: the entry is
    // committed whether or not the listing can be written. In the others the old lines must
    // survive.
    EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, c.stored);
    // A build with nothing to write must not make the catalog, even though FRESH was opened for
    // update.
    EXPECT_FALSE(fs::exists(lib->catalog_file("FRESH")));
    if (c.catalog != nullptr) close_cat(cat);
    // Restores PGM1 for the next row, and with it the list OPTS, which the row with a list in the
    // entry's place relies on.
    ASSERT_EQ(lib->catalog("PROGS")
                  .lines("PGM1", "SOURCE", {"old 1", "old 2"})
                  .list("OPTS", "SLIST", {fixture::N("A", 1)})
                  .commit(),
              0);
  }
  // Without a stream the entry is still written.
  void* cat = open_cat("RES", "PROGS");
  EXPECT_EQ(build(nullptr, cat, "PGM1", "SOURCE", &with_text),
            qel::platform::build_listing_not_written);
  EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, Lines{"t"});
  close_cat(cat);
  EXPECT_EQ(host_text_free(empty), 0);
  EXPECT_EQ(host_text_free(text), 0);
}

TEST_F(SourceBuildTest, QueuedAnswersComeFirstInFirstOutAndWriteNothing) {
  ASSERT_EQ(load(), 0);
  SourceBuild& part = host.part<SourceBuild>();
  // The first answer is a number that no build gives by itself here, the second one that a real
  // failure gives too. Both must come back unchanged and in this order.
  part.queue_answer(5);
  part.queue_answer(host_build_not_written);
  host_text* text = new_text({"t"});
  host_current_entry current{};
  current.text = text;
  void* cat = open_cat("RES", "PROGS");
  // Two queued answers, then the queue is empty and the third call does the real build from the
  // text.
  const int32_t want[] = {5, host_build_not_written, host_build_written};
  for (int32_t answer : want) {
    SCOPED_TRACE(answer);
    const bool queued = answer != host_build_written;
    const Listed l = build_listed(cat, "PGM1", "SOURCE", &current);
    EXPECT_EQ(l.answer, answer);
    if (queued) {
      // A queued answer still puts one line into the open unit, for example "QELBLD: answer 5
      // (queued)", while the entry keeps its old lines.
      EXPECT_EQ(l.listing, Lines{"QELBLD: answer " + std::to_string(answer) + " (queued)"});
      EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, (Lines{"old 1", "old 2"}));
    } else {
      EXPECT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, Lines{"t"});
    }
  }
  // Queued and real builds are recorded alike, oldest first, so three calls give three records
  // whose answers match `want` by position.
  const auto calls = part.calls().calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].answer, want[i]);
  EXPECT_EQ(calls[0].source, "") << "a queued answer reads no lines";
  close_cat(cat);
  EXPECT_EQ(host_text_free(text), 0);
}

// --- A writer killed during a commit ----------------------------------------------

// In a child: a stream replaces PGM1.SOURCE with `lines` through every SQLite
// file opened from now on, the k-th storage operation killing the process; a
// child that gets through writes the operations it made to `report` (when
// it is not -1).
[[noreturn]] void commit_in_child(int64_t k, int report, const Lines& lines) {
  // Has to come before the catalog is opened, since files opened earlier would not pass through
  // the counting layer.
  qel::test::kill_vfs::install(k);
  // The request is filled by hand and failures become exit status 3, because a failed expectation
  // recorded in the child would be lost to the parent. The librefs are the ones copied by the
  // fork.
  host_catalog_req r{};
  std::memcpy(r.libref, "RES     ", 8);
  r.catalog_length = 5;
  std::memset(r.catalog, ' ', sizeof r.catalog);
  std::memcpy(r.catalog, "PROGS", 5);
  r.mode = host_catalog_update;
  void* cat = nullptr;
  void* s = nullptr;
  const name32 entry = name_of("PGM1");
  // The blank libref and null catalog name send the stream to the handle's own PROGS, and mode "O"
  // makes the commit replace the entry. Leaving by _exit skips the destructors and exit handlers
  // of the test process that the child has copied.
  if (host_lib_catalog_open(&r, &cat) != 0 ||
      host_catio_open(cat, 0, "        ", nullptr, &entry, &s, "SOURCE  ", "O", nullptr) != 0 ||
      host_catio_op8(s) != 0)
    _exit(3);
  for (const std::string& l : lines)
    if (stream_write_line(s, l) != 0) _exit(3);
  if (host_catio_op9(s, -1) != 0 || host_catio_op7(s) != 0) _exit(3);
  // `left` counts down from k, so the difference is the number of operations made so far: with k =
  // 100 and 37 left, 63 were made. It is read before any close, so it covers the opening and the
  // commit.
  const int64_t made = k - qel::test::kill_vfs::left;
  if (report >= 0 && write(report, &made, sizeof made) != static_cast<ssize_t>(sizeof made))
    _exit(3);
  _exit(0);
}

TEST_F(CatalogStreamsTest, ACommitKilledAtARandomStorageOperationLeavesOldOrNewLinesWhole) {
  Lines old_lines, new_lines;
  for (int i = 0; i < 3000; ++i) old_lines.push_back("old line " + std::to_string(i));
  for (int i = 0; i < 20000; ++i) new_lines.push_back("new line " + std::to_string(i));
  // KEEP is a second entry that no child touches; it shows whether an interrupted commit damages
  // its neighbours in the file.
  const auto write_old = [&] {
    return lib->catalog("PROGS")
        .lines("PGM1", "SOURCE", old_lines)
        .lines("KEEP", "SOURCE", {"k"})
        .commit();
  };
  ASSERT_EQ(write_old(), 0);
  // How many storage operations a whole commit makes here.
  int pipe_ends[2];
  // Made before the fork, so that parent and child share it.
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // With 2^40 as the limit the count does not run out, so the child ends by itself and reports.
  // The function does not return, so the child cannot go on into the rest of the test.
  if (pid == 0) commit_in_child(int64_t{1} << 40, pipe_ends[1], new_lines);
  int wstatus = 0;
  // Waiting before reading is fine, because the eight bytes of the report fit in the pipe and the
  // child does not block on them.
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  int64_t operations = 0;
  // The parent still holds the write end, so a read from an empty pipe would hang. The exit status
  // 0 checked above rules that out: the child ends with 0 after it has written the report.
  ASSERT_EQ(read(pipe_ends[0], &operations, sizeof operations),
            static_cast<ssize_t>(sizeof operations));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_GT(operations, 2);
  ASSERT_EQ(stored("PROGS", "PGM1", "SOURCE").lines, new_lines);
  // The measuring child really replaced the entry, so the old lines go back before the runs that
  // are killed.
  ASSERT_EQ(write_old(), 0);

  // The seed differs from run to run and is put in the trace, so a failure can be repeated with
  // the same draws.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Some draws lie past the commit's last operation: the child then ends.
  std::uniform_int_distribution<int64_t> at(1, operations + operations / 4);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 8; ++run) {
    const int64_t k = at(random);
    SCOPED_TRACE("killed at operation " + std::to_string(k) + " of " + std::to_string(operations));
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) commit_in_child(k, -1, new_lines);
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // The count measured above can differ by an operation from run to run
    // (the file's free pages after the old lines went back): near its end a
    // child may finish or be killed, and either leaves a whole version.
    const bool killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
    const bool finished = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    ASSERT_TRUE(killed || finished);
    // With 100 operations a kill is required for k below 90. From there on either ending is
    // accepted, which leaves room for the small differences in the count.
    if (k < operations - operations / 10) {
      EXPECT_TRUE(killed) << "killed well before the commit's end";
    }
    // Checked before the lines are compared, since matching lines alone would not reveal a damaged
    // structure elsewhere in the file.
    EXPECT_EQ(fixture::integrity(lib->catalog_file("PROGS"), true), "ok");
    const Stored now = stored("PROGS", "PGM1", "SOURCE");
    ASSERT_EQ(now.status, 0);
    // The whole lists are compared, so a mixture, a shortened version or an empty entry equals
    // neither and fails in the other branch.
    if (now.lines == old_lines) {
      ++old_seen;
    } else {
      ++new_seen;
      EXPECT_EQ(now.lines, new_lines) << "the old lines or the new ones, whole";
      // Needed in this branch alone: after a commit that took effect, the next run must again
      // start from the old lines, or old and new could not be told apart.
      ASSERT_EQ(write_old(), 0);
    }
    EXPECT_EQ(stored("PROGS", "KEEP", "SOURCE").lines, Lines{"k"});
  }
  // Recorded, not asserted: the draws are random, and eight of them may all fall on the same side
  // of the commit.
  RecordProperty("old_seen", old_seen);
  RecordProperty("new_seen", new_seen);
}

}  // namespace catalog_streams_test
}  // namespace
