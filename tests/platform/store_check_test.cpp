// Checking libraries on disk: each kind of file a library can hold is told
// with its problem (or not at all when it is sound), nothing is changed
// without cleaning, and cleaning removes only what no one can need: a dead
// writer's temporary, a dead process's WORK library, a hot journal once it
// is rolled back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/store/library_check.h"
#include "tests/support/store_fixture.h"

namespace {
namespace store_check_test {

namespace fs = std::filesystem;
using qel::store::CheckFinding;
using qel::store::CheckProblem;

// The pid of a process that has ended.
std::string dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::to_string(child);
}

std::vector<CheckFinding> check(const fs::path& dir, bool clean) {
  std::vector<CheckFinding> found;
  qel::store::check_library(dir, clean, [&](const CheckFinding& f) { found.push_back(f); });
  return found;
}

// A data set of a few pages.
void make_dataset(const fixture::TempLibrary& lib, const std::string& name) {
  std::vector<std::vector<fixture::Value>> rows;
  for (int i = 0; i < 400; ++i) rows.push_back({"row " + std::to_string(i), i * 0.5});
  ASSERT_EQ(lib.dataset(name).chr("NAME", 40).num("X").rows(rows).commit(), 0);
}

// A member whose writer was killed inside a write transaction that had
// already changed pages of the file: its journal is hot.
void make_hot_journal(const fs::path& file) {
  fixture::kill_writer_in_transaction(file);
  ASSERT_TRUE(fs::exists(file.string() + "-journal"));
}

struct Case {
  const char* what;
  // Makes the case's files in the library; answers the file the finding names.
  std::function<std::string(const fixture::TempLibrary&)> make;
  std::optional<CheckProblem> problem;  // nothing: the library is sound
  const char* reason_part;              // a part of the finding's reason
  bool cleaned;                         // --clean removes (or rolls back) it
};

const Case cases[] = {
    {"a data set",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       return std::string("prices.qel7bdat");
     },
     std::nullopt, "", false},
    {"a catalog and an opaque member",
     [](const fixture::TempLibrary& lib) {
       EXPECT_EQ(lib.catalog("PROGS").lines("PGM", "SOURCE", {"x"}).commit(), 0);
       std::ofstream(lib.directory() / "byname.qel7bndx") << "opaque";
       return std::string("progs.qel7bcat");
     },
     std::nullopt, "", false},
    {"a truncated data set",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       const fs::path file = lib.data_file("PRICES");
       fs::resize_file(file, fs::file_size(file) / 2);
       return std::string("prices.qel7bdat");
     },
     CheckProblem::damaged, "", false},
    {"a data set under a catalog's name",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       fs::rename(lib.data_file("PRICES"), lib.directory() / "prices.qel7bcat");
       return std::string("prices.qel7bcat");
     },
     CheckProblem::damaged, "application id", false},
    {"a text named like a member",
     [](const fixture::TempLibrary& lib) {
       std::ofstream(lib.directory() / "notes.qel7bdat") << "a user's notes\n";
       return std::string("notes.qel7bdat");
     },
     CheckProblem::foreign, "not a SQLite database", false},
    {"another application's database",
     [](const fixture::TempLibrary& lib) {
       fixture::user_sql(lib.directory() / "other.qel7bvew", "CREATE TABLE t(x)");
       return std::string("other.qel7bvew");
     },
     CheckProblem::foreign, "another application", false},
    {"a file without a member extension",
     [](const fixture::TempLibrary& lib) {
       std::ofstream(lib.directory() / "readme.txt") << "x";
       return std::string("readme.txt");
     },
     CheckProblem::foreign, "no member extension", false},
    {"the journal of a member that is not there",
     [](const fixture::TempLibrary& lib) {
       std::ofstream(lib.directory() / "gone.qel7bdat-journal") << "x";
       return std::string("gone.qel7bdat-journal");
     },
     CheckProblem::foreign, "not there", false},
    {"a stem with a blank",
     [](const fixture::TempLibrary& lib) {
       std::ofstream(lib.directory() / "my data.qel7bdat") << "x";
       return std::string("my data.qel7bdat");
     },
     CheckProblem::misnamed, "1 to 32 letters", false},
    {"a stem beginning with a digit",
     [](const fixture::TempLibrary& lib) {
       std::ofstream(lib.directory() / "1ab.qel7bcat") << "x";
       return std::string("1ab.qel7bcat");
     },
     CheckProblem::misnamed, "not beginning with a digit", false},
    {"a stem in upper case",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       fs::rename(lib.data_file("PRICES"), lib.directory() / "Prices.qel7bdat");
       return std::string("Prices.qel7bdat");
     },
     CheckProblem::misnamed, "lower case", false},
    {"a link named like a member",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       fs::create_symlink(lib.data_file("PRICES"), lib.directory() / "alias.qel7bdat");
       return std::string("alias.qel7bdat");
     },
     CheckProblem::damaged, "symbolic link", false},
    {"a dead writer's temporary",
     [](const fixture::TempLibrary& lib) {
       const std::string name = ".prices.qel7bdat." + dead_pid() + "-3.tmp";
       std::ofstream(lib.directory() / name) << "partial";
       return name;
     },
     CheckProblem::stale_temporary, "is gone", true},
    {"a live writer's temporary",
     [](const fixture::TempLibrary& lib) {
       const std::string name = ".progs.qel7bcat." + std::to_string(::getpid()) + "-1.tmp";
       std::ofstream(lib.directory() / name) << "partial";
       return name;
     },
     CheckProblem::in_use, "a writer that runs", false},
    {"a member with a hot journal",
     [](const fixture::TempLibrary& lib) {
       make_dataset(lib, "PRICES");
       make_hot_journal(lib.data_file("PRICES"));
       return std::string("prices.qel7bdat");
     },
     CheckProblem::hot_journal, "rolls it back", true},
};

// Each file is told as its case says, changed in no way by the check;
// cleaning removes it only when it is safe, and leaves the library sound.
TEST(StoreCheck, EachFileIsToldAndOnlyWhatIsSafeIsCleaned) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    const std::string name = c.make(lib);
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> before = lib.files();
    const fs::path file = lib.directory() / name;
    const std::string bytes = qel::test::read_file(file);

    const std::vector<CheckFinding> found = check(lib.directory(), false);
    if (!c.problem) {
      EXPECT_TRUE(found.empty()) << found.front().path << ": " << found.front().reason;
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].problem, *c.problem);
      EXPECT_EQ(found[0].path, file);
      EXPECT_NE(found[0].reason.find(c.reason_part), std::string::npos) << found[0].reason;
      EXPECT_FALSE(found[0].removed);
    }
    EXPECT_EQ(lib.files(), before) << "the check changes nothing";
    EXPECT_EQ(qel::test::read_file(file), bytes);

    const std::vector<CheckFinding> cleaned = check(lib.directory(), true);
    ASSERT_EQ(cleaned.size(), found.size());
    if (found.empty()) continue;
    EXPECT_EQ(cleaned[0].removed, c.cleaned);
    if (!c.cleaned) {
      EXPECT_EQ(lib.files(), before);
    } else if (*c.problem == CheckProblem::hot_journal) {
      EXPECT_FALSE(fs::exists(file.string() + "-journal"));
      EXPECT_EQ(fixture::read_dataset(file).rows.size(), 400u) << "the rows before the transaction";
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
    EXPECT_EQ(check(lib.directory(), false).size(), c.cleaned ? 0u : 1u);
  }
}

// Under a root, every directory below a drive's is a library; a WORK library
// of a process that is gone is one finding, removed whole by cleaning, while
// a live process's WORK is checked as a library and other names under
// Q\WORK are left as they are.
TEST(StoreCheck, TheRootsLibrariesAndStaleWorkLibraries) {
  fixture::TempLibrary lib("RES", "C/data");
  const fs::path root = lib.root();
  const fs::path work = root / "Q" / "WORK";
  const std::string dead = dead_pid();
  fs::create_directories(work / dead);
  std::ofstream(work / dead / "left.qel7bdat") << "x";
  const std::string mine = std::to_string(::getpid());
  fs::create_directories(work / mine);
  std::ofstream(work / mine / "notes.txt") << "x";
  fs::create_directories(work / "0123");
  fs::create_directories(root / "C" / "data" / "deeper");
  std::ofstream(root / "C" / "data" / "deeper" / "bad name.qel7bcat") << "x";
  std::ofstream(root / "outside.txt") << "not under a drive";
  fs::create_directories(root / "lower" / "c");
  std::ofstream(root / "lower" / "c" / "x.txt") << "not a drive";

  // What was told, as (path, problem, removed), in path order: the pids of
  // the WORK libraries sort as texts.
  std::vector<std::tuple<fs::path, CheckProblem, bool>> found;
  const auto collect = [&](const CheckFinding& f) {
    found.emplace_back(f.path, f.problem, f.removed);
  };
  qel::store::CheckSummary summary = qel::store::check_root(root, false, collect);
  std::vector<std::tuple<fs::path, CheckProblem, bool>> want = {
      {root / "C" / "data" / "deeper" / "bad name.qel7bcat", CheckProblem::misnamed, false},
      {work / mine / "notes.txt", CheckProblem::foreign, false},
      {work / dead, CheckProblem::stale_work, false},
  };
  std::sort(found.begin(), found.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
  // C, C\data, C\data\deeper, Q, Q\WORK, Q\WORK\0123, Q\WORK\<mine>.
  EXPECT_EQ(summary.libraries, 7);
  EXPECT_EQ(summary.left, 3);
  EXPECT_TRUE(fs::exists(work / dead / "left.qel7bdat"));

  found.clear();
  summary = qel::store::check_root(root, true, collect);
  for (auto& w : want) std::get<2>(w) = std::get<1>(w) == CheckProblem::stale_work;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, want);
  EXPECT_EQ(summary.left, 2);
  EXPECT_FALSE(fs::exists(work / dead));
  for (const fs::path& kept : {work / mine / "notes.txt", work / "0123", root / "outside.txt"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
}

}  // namespace store_check_test
}  // namespace
