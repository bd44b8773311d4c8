// qelhost lib check as a user runs it: a root holding one of each problem a
// library can have is told line by line, cleaned of what is safe to remove
// and told again; a clean root says so and exits 0; a live writer's
// temporary is in use and kept; malformed command lines exit 2. The texts
// are compared with tests/tools/golden (QEL_UPDATE_GOLDEN=1 rewrites them).
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/golden_file.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {
namespace lib_check_test {

namespace fs = std::filesystem;
using qel::test::Outcome;
using qel::test::run_qelhost;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// qelhost under `root` ("$ROOT" in the arguments), in the source tree.
Outcome qelhost(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"--root", root.string()});
  return run_qelhost(args, QEL_SOURCE_DIR);
}

// The run as the golden files hold it, the root shown as $ROOT and the pid
// of the killed writer as <pid>.
void expect_golden(const std::string& name, const std::vector<std::string>& args,
                   const Outcome& run, const fs::path& root, const std::string& pid = "") {
  std::string text = "$ qelhost --root $ROOT";
  for (const std::string& a : args) text += " " + a;
  text += "\nexit status " + std::to_string(run.status) + "\n--- stdout\n" + run.out +
          "--- stderr\n" + run.err;
  text = replace_all(text, root.string(), "$ROOT");
  if (!pid.empty()) text = replace_all(text, pid, "<pid>");
  qel::test::expect_golden_file_in("tests/tools/golden", name + ".txt", text);
}

// Every file and directory under `dir` with its size, one line each.
std::string tree_of(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    lines.push_back(fs::relative(e.path(), dir).string() +
                    (fs::is_regular_file(st) ? " " + std::to_string(e.file_size()) : "/"));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}


// A root with one of each problem: C:\data holds a truncated member, another
// application's database, a text under a name that is no member name, a
// member with a hot journal and its killed writer's temporary; the writer's
// WORK library is left under Q:\WORK. The check tells all six and changes
// nothing; --clean removes the temporary and the WORK library and rolls the
// journal back; the next check tells only what a user must decide on.
TEST(QelhostLibCheck, TellsEachProblemCleansWhatIsSafeAndLeavesTheRest) {
  const fs::path root = qel::test::test_directory("libcheck");
  fs::create_directories(root);
  for (const char* member : {"C:\\data\\rates", "C:\\data\\prices"})
    ASSERT_EQ(qelhost(root, {"lib", "import", "examples/rates.csv", member}).status, 0);
  const fs::path data = root / "C" / "data";
  fs::resize_file(data / "prices.qel7bdat", fs::file_size(data / "prices.qel7bdat") / 2);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "other.qel7bdat").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  std::ofstream(data / "my data.qel7bdat") << "CURVE,TENOR\nEUR,1\n";
  const pid_t writer = fixture::kill_writer_in_transaction(data / "rates.qel7bdat");
  const std::string pid = std::to_string(writer);
  ASSERT_TRUE(fs::exists(data / "rates.qel7bdat-journal"));
  const std::string temporary = ".rates.qel7bdat." + pid + "-1.tmp";
  std::ofstream(data / temporary) << std::string(4096, 'x');
  fs::create_directories(root / "Q" / "WORK" / pid);
  std::ofstream(root / "Q" / "WORK" / pid / "scratch.qel7bdat") << "x";

  const std::string before = tree_of(root);
  const std::vector<std::string> check = {"lib", "check"};
  const Outcome found = qelhost(root, check);
  EXPECT_EQ(found.status, 1);
  expect_golden("lib_check_found", check, found, root, pid);
  EXPECT_EQ(tree_of(root), before) << "a check changes nothing";

  const std::vector<std::string> clean = {"lib", "check", "--clean"};
  const Outcome cleaned = qelhost(root, clean);
  EXPECT_EQ(cleaned.status, 1);
  expect_golden("lib_check_cleaned", clean, cleaned, root, pid);
  EXPECT_FALSE(fs::exists(data / temporary));
  EXPECT_FALSE(fs::exists(root / "Q" / "WORK" / pid));
  EXPECT_FALSE(fs::exists(data / "rates.qel7bdat-journal"));
  for (const char* kept : {"prices.qel7bdat", "other.qel7bdat", "my data.qel7bdat"})
    EXPECT_TRUE(fs::exists(data / kept)) << kept;
  // The member reads as it was before the killed transaction.
  const Outcome dump = qelhost(root, {"lib", "dump", "C:\\data\\rates"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("6 rows, 4 variables"), std::string::npos) << dump.out;

  const Outcome left = qelhost(root, check);
  EXPECT_EQ(left.status, 1);
  expect_golden("lib_check_left", check, left, root);
  fs::remove_all(root);
}

// A clean root says so in one line and exits 0; so does a library named by
// a libref, and a root that --clean left with nothing to tell.
TEST(QelhostLibCheck, ACleanRootSaysSo) {
  const fs::path root = qel::test::test_directory("libcheck");
  fs::create_directories(root);
  ASSERT_EQ(qelhost(root, {"lib", "import", "examples/rates.csv", "C:\\data\\rates"}).status, 0);
  const std::vector<std::string> check = {"lib", "check"};
  const Outcome run = qelhost(root, check);
  EXPECT_EQ(run.status, 0);
  expect_golden("lib_check_clean_root", check, run, root);
  const Outcome library = qelhost(root, {"--lib", "D=C:\\data", "lib", "check", "D"});
  EXPECT_EQ(library.status, 0);
  EXPECT_EQ(library.out, "No problems found: 1 library, 1 member checked.\n");

  // Cleaned of all it had to tell, the root is clean again.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string temporary = ".rates.qel7bdat." + std::to_string(gone) + "-1.tmp";
  std::ofstream(root / "C" / "data" / temporary) << "partial";
  const Outcome cleaned = qelhost(root, {"lib", "check", "--clean"});
  EXPECT_EQ(cleaned.status, 0);
  EXPECT_EQ(cleaned.out,
            "removed: C:\\data\\" + temporary +
                " (stale temporary)\nNo problems left: 5 libraries, 4 members checked.\n");
  fs::remove_all(root);
}

// The temporary of a writer that runs (this test's process) is in use: told,
// never removed, by the check of the root and of its library.
TEST(QelhostLibCheck, ALiveWritersTemporaryIsInUseAndKept) {
  const fs::path root = qel::test::test_directory("libcheck");
  const fs::path data = root / "C" / "data";
  fs::create_directories(data);
  const std::string pid = std::to_string(::getpid());
  const std::string temporary = ".rates.qel7bdat." + pid + "-2.tmp";
  std::ofstream(data / temporary) << "partial";
  const std::string told = "C:\\data\\" + temporary +
                           ": in use: the temporary of a writer that runs (process " + pid + ")\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"lib", "check", "--clean"},
        std::vector<std::string>{"lib", "check", "--clean", "C:\\data"}}) {
    const Outcome run = qelhost(root, args);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_EQ(run.out, told) << args.back();
    EXPECT_TRUE(fs::exists(data / temporary)) << args.back();
  }
  fs::remove_all(root);
}

// What is not a check's command line exits 2 with the usage; a library that
// is not there exits 1.
TEST(QelhostLibCheck, CommandLinesItRefuses) {
  const fs::path root = qel::test::test_directory("libcheck");
  fs::create_directories(root / "C" / "a");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* told;  // the first line of standard error
  };
  const Case cases[] = {
      {{"lib", "check", "--force"}, 2, "qelhost: lib check: unknown option --force"},
      {{"lib", "check", "C:\\a", "C:\\a"}, 2, "usage: qelhost lib schema dataset|catalog"},
      {{"lib", "check", "C:\\none"},
       1,
       "qelhost: lib check: the library C:\\none is not a directory"},
      {{"lib", "check", "NOLIB"},
       1,
       "qelhost: lib check: the libref NOLIB is not assigned (--lib)"},
  };
  for (const Case& c : cases) {
    const Outcome run = qelhost(root, c.args);
    EXPECT_EQ(run.status, c.status) << c.told;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.told);
    EXPECT_EQ(run.out, "") << c.told;
  }
  const Outcome bad_root =
      run_qelhost({"--root", (root / "none").string(), "lib", "check"}, QEL_SOURCE_DIR);
  EXPECT_EQ(bad_root.status, 2);
  fs::remove_all(root);
}

}  // namespace lib_check_test
}  // namespace
