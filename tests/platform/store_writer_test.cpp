// DataSetWriter: members made, replaced and refused; the temporary it builds
// in and what it leaves behind; a member as users see it in the sqlite3
// shell; a reader's snapshot across a replacement.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "abi/host_statuses.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/store_status.h"
#include "platform/store/variables.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::store::Cell;
using qel::store::DataSetWriter;
using qel::store::VarType;

std::vector<std::string> column_of(const fixture::ReadDataSet& read, std::size_t column) {
  std::vector<std::string> out;
  for (const auto& row : read.rows) {
    const fixture::ReadCell& c = row[column];
    out.push_back(c.text.empty() ? std::to_string(c.number) : c.text);
  }
  return out;
}

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // The -1 stands for a command that could not be started. Callers compare with 0 only, so it
  // counts as a failure like the others.
  if (p == nullptr) return {out, -1};
  char buf[4096];
  // The pipe is read to its end before pclose. Closing early could stop a command that still has
  // output to write.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status and not the bare exit code: 0 means a clean exit, but on Linux an exit
  // with 1 arrives as 256. Standard error is not caught unless the command redirects it.
  return {out, ::pclose(p)};
}

TEST(StoreWriter, MakesANewMemberAndLeavesNoTemporary) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("PLCURVE")
                .label("Profit and loss curve")
                .chr("NAME", 8)
                .chr("RESULTNAME", 16)
                .num("FACTOR1", "D8.")
                .num("PL", "D8.")
                .rows({{"IR", "VALUE", -0.01, 12.5},
                       {"IR", "VALUE", 0.0, fixture::missing()},
                       {"FX", "VALUE", 0.01, fixture::special('A')}})
                .commit(),
            0);
  // The member name is folded to lower case for the file. The listing would also show a leftover
  // temporary or journal, so one entry means that both are gone.
  EXPECT_EQ(lib.files(), std::vector<std::string>{"plcurve.qel7bdat"});
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("PLCURVE"));
  ASSERT_EQ(read.status, 0);
  // Character values come back padded with blanks to the declared length: "IR" in a variable of
  // length 8 is read as eight characters.
  EXPECT_EQ(column_of(read, 0), (std::vector<std::string>{"IR      ", "IR      ", "FX      "}));
  // A missing value is read as a NaN, the only kind of number that is unequal to itself.
  EXPECT_EQ(read.rows[1][3].number != read.rows[1][3].number, true);
  EXPECT_EQ(qel::host_missing_kind(read.rows[2][3].number), 'A');
}

TEST(StoreWriter, TheTemporaryLivesBesideTheMemberUntilCommit) {
  fixture::TempLibrary lib("RES");
  auto made = DataSetWriter::create(lib.library(), "Prices");
  ASSERT_EQ(made.status, 0);
  DataSetWriter& w = *made.value;
  // The name is a dot, the member's file name, the process id and a dash, then a part that the
  // writer chooses, then .tmp. The process id lets a later writer tell whether the owner still
  // runs.
  const std::string expected = ".prices.qel7bdat." + std::to_string(::getpid()) + "-";
  const std::string temp = w.temporary_path().filename().string();
  EXPECT_EQ(temp.substr(0, expected.size()), expected);
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  EXPECT_EQ(w.temporary_path().parent_path(), lib.directory());
  // Variables must be declared before the first row; after a row has gone in, add_variable is
  // refused.
  ASSERT_EQ(w.add_variable({"X", VarType::numeric}), 0);
  ASSERT_EQ(w.add_row({Cell(1.0)}), 0);
  EXPECT_EQ(lib.files(), std::vector<std::string>{temp});  // nothing visible yet
  ASSERT_EQ(w.commit(), 0);
  EXPECT_EQ(lib.files(), std::vector<std::string>{"prices.qel7bdat"});
}

TEST(StoreWriter, WithoutCommitTheTemporaryGoes) {
  fixture::TempLibrary lib("RES");
  {
    auto made = DataSetWriter::create(lib.library(), "GONE");
    // The writer lives inside the inner braces, so its destructor runs before the directory is
    // listed. Nothing else in this test would remove the temporary.
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(made.value->add_variable({"X", VarType::numeric}), 0);
    ASSERT_EQ(made.value->add_row({Cell(1.0)}), 0);
  }
  EXPECT_TRUE(lib.files().empty());
}

TEST(StoreWriter, ATemporaryOfADeadWriterIsRemovedByTheNextWriter) {
  fixture::TempLibrary lib("RES");
  // A pid that no process has: above the kernel's largest.
  const fs::path stale = lib.directory() / ".gone.qel7bdat.99999999-1.tmp";
  const fs::path other = lib.directory() / ".other.qel7bdat.99999999-1.tmp";
  // Carries this process's own id, which is alive for certain. The high number after the dash
  // keeps the name apart from the one that the writer below picks for itself.
  const fs::path live =
      lib.directory() / (".gone.qel7bdat." + std::to_string(::getpid()) + "-999999.tmp");
  for (const fs::path& p : {stale, other, live}) std::ofstream(p) << "x";
  // Writing GONE triggers the cleanup. It takes a file only if both conditions hold: the file
  // belongs to the same member, and its process no longer exists.
  ASSERT_EQ(lib.dataset("GONE").num("X").rows({{1.0}}).commit(), 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));  // another member's
  EXPECT_TRUE(fs::exists(live));   // a running writer's
}

TEST(StoreWriter, ReplacesAMemberOnlyWhenAsked) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("DS").num("X").rows({{1.0}, {2.0}}).commit(), 0);
  // Refused up front.
  EXPECT_EQ(lib.dataset("DS").num("X").rows({{3.0}}).commit(), host_member_exists);
  // The writer reports the library and member in capitals, not the file name.
  EXPECT_EQ(qel::store::store_last_failure().object, "RES.DS");
  // The new member has other variables than the old one, so replacing means a whole new member and
  // not rows added to the old. "new" fills the length of 3 exactly and comes back without padding.
  ASSERT_EQ(lib.dataset("DS").replace().chr("C", 3).rows({{"new"}}).commit(), 0);
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("DS"));
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(column_of(read, 0), std::vector<std::string>{"new"});
  EXPECT_EQ(lib.files(), std::vector<std::string>{"ds.qel7bdat"});
}

TEST(StoreWriter, LeftoversOfOthersDoNotSpoilTheNewMember) {
  struct Case {
    const char* what;
    bool member_is_junk;  // the old member file is not a database
    bool journal;         // a -journal lies beside it
    bool replace;
  };
  // The first case does not ask for replacement: a journal alone is no member, so the name counts
  // as free. The other two need it because a file with the member's name exists, even if it is
  // junk.
  const Case cases[] = {
      {"an orphan journal without its member", false, true, false},
      {"an old member that is not a database, with a journal", true, true, true},
      {"an old member that is not a database", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    const fs::path file = lib.data_file("LEFT");
    // A journal that would roll garbage into the new member if it were taken
    // for its hot journal.
    if (c.journal) std::ofstream(file.string() + "-journal") << std::string(4096, '\x5a');
    if (c.member_is_junk) std::ofstream(file) << std::string(3000, 'j');
    auto builder = lib.dataset("LEFT").num("X").rows({{1.0}, {2.0}});
    if (c.replace) builder.replace();
    ASSERT_EQ(builder.commit(), 0) << qel::store::store_last_failure().reason;
    // The stale journal has to be gone too. SQLite looks for it by the name of the database, so
    // one left here would be considered at the next open.
    EXPECT_EQ(lib.files(), std::vector<std::string>{"left.qel7bdat"});
    const fixture::ReadDataSet read = fixture::read_dataset(file);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.rows.size(), 2u);
  }
}

TEST(StoreWriter, AMemberMadeWhileWritingIsNotReplaced) {
  fixture::TempLibrary lib("RES");
  auto made = DataSetWriter::create(lib.library(), "RACE");
  // No member exists yet, so create passes. The check for an existing member has to be made again
  // at commit, since the name can be taken in between.
  ASSERT_EQ(made.status, 0);
  ASSERT_EQ(made.value->add_variable({"X", VarType::numeric}), 0);
  ASSERT_EQ(made.value->add_row({Cell(1.0)}), 0);
  // Another writer gets there first.
  ASSERT_EQ(lib.dataset("RACE").num("Y").rows({{2.0}}).commit(), 0);
  EXPECT_EQ(made.value->commit(), host_member_exists);
  // The refused writer is still in scope here, so the failed commit itself has removed the
  // temporary, without waiting for the destructor.
  EXPECT_EQ(lib.files(), std::vector<std::string>{"race.qel7bdat"});
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("RACE"));
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.info.variables[0].name, "Y");
}

TEST(StoreWriter, ReadOnlyLibrariesAndFilesAreRefused) {
  struct Case {
    const char* what;
    bool assigned_read_only;
    bool directory_read_only;
    bool file_read_only;
    bool replace;
  };
  const Case cases[] = {
      {"library assigned read-only", true, false, false, false},
      {"library directory not writable", false, true, false, false},
      {"read-only file replaced", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    // The member is made while everything is still writable. It is the file to be replaced in the
    // last case and the witness that nothing changed in the others.
    ASSERT_EQ(lib.dataset("DS").num("X").rows({{1.0}}).commit(), 0);
    const auto before = fs::last_write_time(lib.data_file("DS"));
    if (c.file_read_only)
      fs::permissions(lib.data_file("DS"), fs::perms::owner_read | fs::perms::group_read);
    if (c.directory_read_only)
      fs::permissions(lib.directory(), fs::perms::owner_read | fs::perms::owner_exec);
    // A copy, so the flag affects only the writer under test and not the fixture's own library.
    qel::store::Library target = lib.library();
    target.read_only = c.assigned_read_only;
    qel::store::DataSetOptions options;
    options.replace = c.replace;
    // The cases without replacement use a fresh name. With DS they could be refused because the
    // member exists, which would hide the read-only check.
    auto made = DataSetWriter::create(target, c.replace ? "DS" : "NEW", options);
    EXPECT_EQ(made.status, host_member_read_only);
    EXPECT_FALSE(made.value.has_value());
    // Write permission comes back before the fixture goes out of scope, because files cannot be
    // deleted from a directory that is not writable.
    fs::permissions(lib.directory(), fs::perms::owner_all);
    EXPECT_EQ(fs::last_write_time(lib.data_file("DS")), before);
    EXPECT_EQ(lib.files(), std::vector<std::string>{"ds.qel7bdat"});
  }
}

TEST(StoreWriter, RefusesBadVariablesAndValues) {
  fixture::TempLibrary lib("RES");
  struct VarCase {
    qel::store::VarDecl decl;
    const char* reason;
  };
  const VarCase vars[] = {
      {{"1X", VarType::numeric}, "not a host name"},
      {{std::string(33, 'A'), VarType::numeric}, "not a host name"},
      {{"_obs_", VarType::numeric}, "_OBS_ is reserved"},
      {{"N", VarType::numeric, 4}, "has length 4"},
      {{"C", VarType::character, 0}, "has length 0"},
      {{"C", VarType::character, 32768}, "has length 32768"},
      {{"F", VarType::numeric, 8, "", "D8"}, "is not a format"},
      {{"F", VarType::numeric, 8, "", "8.2.1"}, "is not a format"},
      {{"F", VarType::numeric, 8, std::string(257, 'l')}, "longer than 256"},
      {{"x", VarType::numeric}, "declared twice"},
  };
  auto made = DataSetWriter::create(lib.library(), "BAD");
  ASSERT_EQ(made.status, 0);
  DataSetWriter& w = *made.value;
  // X is declared first so that the later "x" meets it: names are compared without regard to case.
  ASSERT_EQ(w.add_variable({"X", VarType::numeric}), 0);
  ASSERT_EQ(w.add_variable({"C", VarType::character, 3}), 0);
  for (const VarCase& c : vars) {
    SCOPED_TRACE(c.decl.name);
    // A refused declaration does not spoil the writer. X and C remain its only variables, as the
    // two-value rows accepted below confirm.
    EXPECT_EQ(w.add_variable(c.decl), host_request_invalid);
    EXPECT_NE(qel::store::store_last_failure().reason.find(c.reason), std::string::npos)
        << qel::store::store_last_failure().reason;
  }
  ASSERT_EQ(w.add_row({Cell(1.0), Cell("abc")}), 0);
  // The value has seven characters, but only "ab" counts once the blanks are cut, and 2 fits the
  // length of 3.
  ASSERT_EQ(w.add_row({Cell(2.0), Cell("ab     ")}), 0);  // trailing blanks do not count
  EXPECT_EQ(w.add_variable({"LATE", VarType::numeric}), host_request_invalid);
  // Row 3 is too long: the writer fails for good, naming the row.
  EXPECT_EQ(w.add_row({Cell(3.0), Cell("abcd")}), host_request_invalid);
  // Copied now, because the calls below may record failures of their own.
  const std::string reason = qel::store::store_last_failure().reason;
  EXPECT_NE(reason.find("row 3"), std::string::npos) << reason;
  EXPECT_NE(reason.find("C"), std::string::npos) << reason;
  // This row would fit, so the refusal comes from the earlier failure. Commit gives the same
  // status, which keeps a member with a row left out from appearing.
  EXPECT_EQ(w.add_row({Cell(4.0), Cell("a")}), host_request_invalid);
  EXPECT_EQ(w.commit(), host_request_invalid);
  EXPECT_TRUE(lib.files().empty());
}

TEST(StoreWriter, RefusesRowsOfTheWrongShape) {
  struct Case {
    std::vector<fixture::Value> row;
    const char* reason;
  };
  const Case cases[] = {
      {{1.0}, "row 2 has 1 values for 2 variables"},
      {{1.0, "a", 2.0}, "row 2 has 3 values"},
      {{"a", "a"}, "row 2: X is numeric"},
      {{1.0, 2.0}, "row 2: C is character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fixture::TempLibrary lib("RES");
    // A good row goes first, so the bad one is row 2 and the text shows that rows are counted from
    // 1. The builder hands the writer's refusal back through commit.
    EXPECT_EQ(lib.dataset("BAD").num("X").chr("C", 2).rows({{0.0, "ok"}, c.row}).commit(),
              host_request_invalid);
    EXPECT_NE(qel::store::store_last_failure().reason.find(c.reason), std::string::npos)
        << qel::store::store_last_failure().reason;
    EXPECT_TRUE(lib.files().empty());
  }
}

TEST(StoreWriter, RefusesBadMemberNames) {
  fixture::TempLibrary lib("RES");
  // In turn: empty, a digit in front, a path, a dot, a blank, and 33 characters (26 letters and 7
  // digits), one over the limit. The path must be refused before it becomes part of a file name.
  for (const char* name : {"", "1ABC", "../x", "a.b", "A B", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    SCOPED_TRACE(name);
    auto made = DataSetWriter::create(lib.library(), name);
    EXPECT_EQ(made.status, host_request_invalid);
  }
  EXPECT_TRUE(lib.files().empty());
}

TEST(StoreWriter, OrderByPutsRowsInOrderAndRecordsIt) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("SORTED")
                .chr("NAME", 4)
                .num("V")
                .order_by({"name", "V"})
                .rows({{"FX", 2.0},
                       {"IR", 1.0},
                       {"FX", fixture::special('A')},
                       {"FX", -1.0},
                       {"FX", fixture::missing()},
                       {"FX", fixture::special('_')},
                       {"AB", 9.0},
                       {"FX", 2.0}})
                .commit(),
            0);
  // Expected order within FX: ._ first, then the plain missing value, then .A, then the numbers
  // from -1 up. The two equal rows with 2 both stay.
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("SORTED"));
  ASSERT_EQ(read.status, 0);
  std::vector<std::string> got;
  for (const auto& row : read.rows) {
    // Zero for an ordinary number, '.' for the plain missing value, else the letter or underscore
    // of a special one. The text built below is then "._", "." or ".A".
    const char kind = qel::host_missing_kind(row[1].number);
    got.push_back(row[0].text + "|" +
                  (kind ? std::string(1, '.') + (kind == '.' ? "" : std::string(1, kind))
                        : std::to_string(static_cast<int>(row[1].number))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"AB  |9", "FX  |._", "FX  |.", "FX  |.A", "FX  |-1",
                                           "FX  |2", "FX  |2", "IR  |1"}));
  // Sorted through a stage that holds kinds in the cells, stored as NULL
  // cells and kinds in ds_special like any other member's.
  auto [cells, rc] = shell("sqlite3 '" + lib.data_file("SORTED").string() +
                           "' 'SELECT count(*) FROM obs WHERE typeof(V) = \"text\";"
                           " SELECT * FROM ds_special ORDER BY obs'");
  EXPECT_EQ(rc, 0);
  // No V cell holds text. The other lines are varnum, obs and kind: V is variable 2, and its
  // special values sit in sorted rows 2 and 4. The plain missing value in row 3 has no line, since
  // NULL alone says it.
  EXPECT_EQ(cells, "0\n2|2|_\n2|4|A\n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lib.data_file("SORTED").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT value FROM ds_attr WHERE key = 'SORTEDBY'", -1, &st, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The names are recorded in capitals with a blank between them, although "name" was given in
  // lower case.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "NAME V");
  // The text read above belongs to the statement and ends with it. The handle is free for the next
  // query, and sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(st);
  // No staging table is left in the member.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'stage'", -1,
                               &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Ordering by a name that is not a declared variable fails the whole member.
  EXPECT_EQ(lib.dataset("BAD").num("V").order_by({"W"}).rows({{1.0}}).commit(),
            host_request_invalid);
}

TEST(StoreWriter, FormatTextsAreParsed) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    int width, decimals;
  };
  // An empty text is valid and means no format. Names become capitals, and a width left out is 0,
  // so "date." gives DATE, 0, 0. The dot is required: "8.2" gives width 8 and decimals 2, while
  // "8" is refused. Decimals of 32 and a width of 40000 are out of range.
  const Case cases[] = {
      {"D8.", true, "D", 8, 0},         {"DATE9.", true, "DATE", 9, 0},
      {"$8.", true, "$", 8, 0},         {"8.2", true, "", 8, 2},
      {"date.", true, "DATE", 0, 0},    {"$CHAR12.", true, "$CHAR", 12, 0},
      {"BEST12.", true, "BEST", 12, 0}, {"", true, "", 0, 0},
      {"D8", false, "", 0, 0},          {"8", false, "", 0, 0},
      {"D8..", false, "", 0, 0},        {"D-8.", false, "", 0, 0},
      {"D8.32", false, "", 0, 0},       {"D40000.", false, "", 0, 0},
      {"1D8.", false, "", 0, 0},
      // Decimals are digits only: a sign is no part of a format text.
      {"D8.-0", false, "", 0, 0},       {"$.-0", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decl = qel::store::parse_format(c.text);
    ASSERT_EQ(decl.has_value(), c.ok);
    // A refused text has no value to look into; reading through an empty optional is undefined.
    if (!c.ok) continue;
    EXPECT_EQ(decl->name, c.name);
    EXPECT_EQ(decl->width, c.width);
    EXPECT_EQ(decl->decimals, c.decimals);
  }
}

TEST(StoreWriter, AMemberOpensInTheSqlite3Shell) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("SHELL")
                .chr("NAME", 8)
                .num("PL", "D8.")
                .rows({{"IR", 12.5}, {"FX", fixture::special('A')}, {"EQ", fixture::missing()}})
                .commit(),
            0);
  const std::string file = lib.data_file("SHELL").string();
  auto [ids, rc1] = shell("sqlite3 '" + file +
                          "' 'PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;'");
  EXPECT_EQ(rc1, 0);
  // The id and the schema version that the reader checks at open. The mode delete means that the
  // member is a single file, without the extra files of a write-ahead log.
  EXPECT_EQ(ids, "1363495991\n2\ndelete\n");
  auto [rows, rc2] = shell("sqlite3 -separator ',' '" + file +
                           "' 'SELECT _obs_, NAME, quote(PL) FROM obs ORDER BY _obs_;"
                           " SELECT * FROM ds_special; PRAGMA foreign_keys = ON;"
                           " PRAGMA foreign_key_check; PRAGMA integrity_check;'");
  EXPECT_EQ(rc2, 0);
  // Both missing values are NULL, and only FX has a kind: variable 2, row 2, A. The foreign key
  // check prints nothing when every reference holds, so the last line is the integrity check's ok.
  EXPECT_EQ(rows, "1,IR,12.5\n2,FX,NULL\n3,EQ,NULL\n2,2,A\nok\n");
  // A user's edit in the shell is read by the store.
  auto [edit, rc3] = shell("sqlite3 '" + file + "' \"UPDATE obs SET PL = 7 WHERE NAME = 'EQ'\"");
  EXPECT_EQ(rc3, 0);
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("SHELL"));
  ASSERT_EQ(read.status, 0);
  // EQ was the plain missing value and had no ds_special row, so writing a number into its cell is
  // the whole edit.
  EXPECT_EQ(read.rows[2][1].number, 7.0);
}

// Every missing value is NULL in its cell, so the shell's aggregates count
// the numbers only; the kinds of the special ones are a join away.
TEST(StoreWriter, SqlAggregatesOfAnImportedFileSkipItsMissingValues) {
  // The library lies at C/RES under the root, which is where the program finds C:\RES when it is
  // started with that root.
  fixture::TempLibrary lib("RES", "C/RES");
  const std::string file = lib.directory().string() + "/rates.qel7bdat";
  auto [imported, rc1] =
      shell(std::string(QELHOST_PATH) + " --root '" + lib.root().string() +
            "' lib import '" QEL_SOURCE_DIR "/examples/rates.csv' 'C:\\RES\\RATES' 2>&1");
  // The command sends its errors to standard output, so a failed import shows its message here.
  ASSERT_EQ(rc1, 0) << imported;
  auto [aggregates, rc2] =
      shell("sqlite3 '" + file +
            "' 'SELECT avg(RATE), max(RATE), min(RATE), count(RATE), count(*) FROM obs;"
            " SELECT _obs_, v.name, s.kind FROM obs JOIN ds_special s ON s.obs = _obs_"
            " JOIN ds_variable v USING (varnum)'");
  EXPECT_EQ(rc2, 0);
  // Four of the six rows hold numbers. They add up to 0.1125, so the average is 0.028125; with the
  // two missing ones taken as zero it would be 0.01875. Only row 6 has a special kind, the other
  // missing value is plain.
  EXPECT_EQ(aggregates, "0.028125|0.0431|0.0215|4|6\n6|RATE|A\n");
}

TEST(StoreWriter, AReaderKeepsItsSnapshotWhileTheMemberIsReplaced) {
  fixture::TempLibrary lib("RES");
  std::vector<std::vector<fixture::Value>> old_rows;
  for (int i = 0; i < 500; ++i) old_rows.push_back({static_cast<double>(i)});
  ASSERT_EQ(lib.dataset("SNAP").num("X").rows(old_rows).commit(), 0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(qel::store::open_member_read(lib.data_file("SNAP"), false, "RES.SNAP", &reader), 0);
  // A plain BEGIN takes no lock in SQLite. The snapshot starts with the first step of the SELECT,
  // so that step has to come before the replacement.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT X FROM obs ORDER BY _obs_", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);  // the read lock is held from here
  EXPECT_EQ(sqlite3_column_double(st, 0), 0.0);
  // The replacement does not wait for the reader.
  ASSERT_EQ(lib.dataset("SNAP").replace().num("X").rows({{-1.0}, {-2.0}}).commit(), 0);
  // Starts at 1 because the first row was already fetched above. Its value is 0, so the sum can
  // start at 0.
  int rows = 1;
  double sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += sqlite3_column_double(st, 0);
    ++rows;
  }
  EXPECT_EQ(rows, 500);
  // The values 0 to 499 add up to 124750, which a double holds exactly. A row of the new member
  // would show here, as its values are negative.
  EXPECT_EQ(sum, 499.0 * 500 / 2);
  sqlite3_finalize(st);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  // New opens see the new member.
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("SNAP"));
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[1][0].number, -2.0);
}

TEST(StoreWriter, ABusyOldMemberFailsTheReplacementAndKeepsIt) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.dataset("BUSY").num("X").rows({{1.0}}).commit(), 0);
  // A user's sqlite3 session holding the write lock.
  sqlite3* editor = nullptr;
  ASSERT_EQ(sqlite3_open(lib.data_file("BUSY").c_str(), &editor), SQLITE_OK);
  // Takes the write lock at once, without changing anything. Others could still read the member.
  ASSERT_EQ(sqlite3_exec(editor, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  qel::store::DataSetOptions options;
  options.replace = true;
  // With no waiting time the commit reports the lock immediately, which keeps the test short.
  options.busy_timeout_ms = 0;
  auto made = DataSetWriter::create(lib.library(), "BUSY", options);
  // Create passes although the lock is held; the old member's lock counts only at commit, when it
  // would be replaced.
  ASSERT_EQ(made.status, 0);
  ASSERT_EQ(made.value->add_variable({"Y", VarType::numeric}), 0);
  EXPECT_EQ(made.value->commit(), host_member_locked);
  sqlite3_exec(editor, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(editor);
  // Listed while the failed writer still exists: its temporary is already gone, and the old member
  // is the only file.
  EXPECT_EQ(lib.files(), std::vector<std::string>{"busy.qel7bdat"});
  const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("BUSY"));
  ASSERT_EQ(read.status, 0);
  // X is the variable of the old member. Y here would mean that the replacement went through in
  // spite of the lock.
  EXPECT_EQ(read.info.variables[0].name, "X");
}

}  // namespace
