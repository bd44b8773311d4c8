// The writer under storage faults and crashes. A sweep fails the n-th read,
// write, sync or truncate of the store's files, n = 1, 2, ... until the write
// goes through: every failing run must leave the old member as it was and no
// temporary. The kill test replaces a large member in a child process killed
// at a random point: the member afterwards is the old or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "abi/host_statuses.h"
#include "platform/store/catalog.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/store_status.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::store::Cell;
using qel::store::DataSetWriter;
using qel::store::VarType;

std::vector<std::vector<fixture::Value>> numbered_rows(int n, double sign, const char* tag) {
  std::vector<std::vector<fixture::Value>> rows;
  for (int i = 0; i < n; ++i) rows.push_back({tag, sign * i});
  return rows;
}

// The rows of the member as (tag, number) sums, or a failed read.
struct Seen {
  int32_t status = 0;
  std::size_t rows = 0;
  std::string tag;  // of every row, or "mixed"
  double sum = 0;
};
Seen seen(const fs::path& file) {
  Seen s;
  const fixture::ReadDataSet read = fixture::read_dataset(file);
  s.status = read.status;
  s.rows = read.rows.size();
  for (const auto& row : read.rows) {
    if (s.tag.empty()) s.tag = row[0].text;
    if (s.tag != row[0].text) s.tag = "mixed";
    s.sum += row[1].number;
  }
  return s;
}

class StoreFaults : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qel::store::fault_vfs_register(false), SQLITE_OK); }
  void TearDown() override { qel::store::fault_vfs_disarm(); }
};

TEST_F(StoreFaults, EveryFailingRunOfAReplacementLeavesTheOldMember) {
  struct Sweep {
    const char* what;
    unsigned ops;
    int rc;
    bool order_by;
  };
  const Sweep sweeps[] = {
      {"I/O error on any operation", qel::store::fault_any, SQLITE_IOERR, false},
      {"disk full on writes", qel::store::fault_write, SQLITE_FULL, false},
      {"I/O error on any operation, rows staged for order_by", qel::store::fault_any, SQLITE_IOERR,
       true},
      {"I/O error on reads", qel::store::fault_read, SQLITE_IOERR, false},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.dataset("DS").chr("T", 3).num("X").rows(numbered_rows(300, 1, "old")).commit(),
              0);
    const Seen old = seen(lib.data_file("DS"));
    ASSERT_EQ(old.status, 0);
    int failures = 0;
    bool done = false;
    for (int64_t n = 1; n < 10000 && !done; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      auto builder = lib.dataset("DS")
                         .replace()
                         .vfs(qel::store::fault_vfs_name)
                         .chr("T", 3)
                         .num("X")
                         .rows(numbered_rows(1000, -1, "new"));
      if (sweep.order_by) builder.order_by({"X"});
      qel::store::fault_vfs_arm(sweep.ops, n, sweep.rc);
      const qel::store::Status status = builder.commit();
      const bool fired = qel::store::fault_vfs_fired();
      qel::store::fault_vfs_disarm();
      EXPECT_EQ(lib.files(), std::vector<std::string>{"ds.qel7bdat"});
      const Seen now = seen(lib.data_file("DS"));
      ASSERT_EQ(now.status, 0);
      if (status != 0) {
        ++failures;
        EXPECT_TRUE(fired);
        EXPECT_LT(status, 0);
        EXPECT_EQ(qel::store::store_last_failure().code, status);
        EXPECT_EQ(now.rows, old.rows);
        EXPECT_EQ(now.tag, "old");
        EXPECT_EQ(now.sum, old.sum);
      } else {
        EXPECT_EQ(now.rows, 1000u);
        EXPECT_EQ(now.tag, "new");
        if (!fired) done = true;
        // The member was replaced: put the old one back for the next run.
        if (fired) {
          ASSERT_EQ(lib.dataset("DS")
                        .replace()
                        .chr("T", 3)
                        .num("X")
                        .rows(numbered_rows(300, 1, "old"))
                        .commit(),
                    0);
        }
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
  }
}

TEST_F(StoreFaults, EveryFailingRunOfANewMemberLeavesNothing) {
  fixture::TempLibrary lib("RES");
  int failures = 0;
  for (int64_t n = 1; n < 10000; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    qel::store::fault_vfs_arm(qel::store::fault_any, n, SQLITE_FULL);
    const qel::store::Status status = lib.dataset("NEW")
                                          .vfs(qel::store::fault_vfs_name)
                                          .chr("T", 3)
                                          .num("X")
                                          .rows(numbered_rows(500, 1, "x"))
                                          .commit();
    const bool fired = qel::store::fault_vfs_fired();
    qel::store::fault_vfs_disarm();
    if (status == 0) {
      EXPECT_FALSE(fired);
      EXPECT_EQ(lib.files(), std::vector<std::string>{"new.qel7bdat"});
      break;
    }
    ++failures;
    EXPECT_EQ(status, host_store_io_failed) << qel::store::store_last_failure().reason;
    EXPECT_TRUE(lib.files().empty());
  }
  EXPECT_GT(failures, 0);
}

// The child's work: replace the member with 10^5 + 1 "new" rows.
[[noreturn]] void replace_in_child(const qel::store::Library& lib) {
  qel::store::DataSetOptions options;
  options.replace = true;
  auto made = DataSetWriter::create(lib, "BIG", options);
  if (made.status != 0) _exit(2);
  DataSetWriter& w = *made.value;
  if (w.add_variable({"T", VarType::character, 3}) || w.add_variable({"X", VarType::numeric}))
    _exit(3);
  for (int i = 0; i <= 100000; ++i)
    if (w.add_row({Cell("new"), Cell(-static_cast<double>(i))}) != 0) _exit(4);
  _exit(w.commit() == 0 ? 0 : 5);
}

TEST(StoreCrash, AWriterKilledAtARandomPointLeavesTheOldOrTheNewMemberWhole) {
  fixture::TempLibrary lib("RES");
  // The old member, written again after a run that left the new one.
  const auto write_old = [&] {
    return lib.dataset("BIG")
        .replace()
        .chr("T", 3)
        .num("X")
        .rows(numbered_rows(100000, 1, "old"))
        .commit();
  };
  ASSERT_EQ(lib.dataset("BIG").chr("T", 3).num("X").rows(numbered_rows(100000, 1, "old")).commit(),
            0);
  const Seen old = seen(lib.data_file("BIG"));
  // How long a whole replacement takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) replace_in_child(lib.library());
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const Seen replaced = seen(lib.data_file("BIG"));
  ASSERT_EQ(replaced.rows, 100001u);
  ASSERT_EQ(write_old(), 0);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  std::uniform_int_distribution<long> at(0, span + span / 5);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 8; ++run) {
    const long delay = at(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " us");
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) replace_in_child(lib.library());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_EQ(fixture::integrity(lib.data_file("BIG")), "ok");
    const Seen now = seen(lib.data_file("BIG"));
    ASSERT_EQ(now.status, 0);
    if (now.tag == "old") {
      ++old_seen;
      EXPECT_EQ(now.rows, old.rows);
      EXPECT_EQ(now.sum, old.sum);
    } else {
      ++new_seen;
      EXPECT_EQ(now.tag, "new");
      EXPECT_EQ(now.rows, replaced.rows);
      EXPECT_EQ(now.sum, replaced.sum);
      ASSERT_EQ(write_old(), 0);
    }
    // A killed builder's temporary is left; the next writer of the member removes it.
    for (const std::string& name : lib.files())
      EXPECT_TRUE(name == "big.qel7bdat" || name.rfind(".big.qel7bdat.", 0) == 0) << name;
  }
  ASSERT_EQ(
      lib.dataset("BIG").replace().chr("T", 3).num("X").rows(numbered_rows(10, 1, "old")).commit(),
      0);
  EXPECT_EQ(lib.files(), std::vector<std::string>{"big.qel7bdat"});
  RecordProperty("old_seen", old_seen);
  RecordProperty("new_seen", new_seen);
}

}  // namespace

namespace {
namespace store_faults_test {

// --- Readers beside a writer that replaces the member whole -------------------

// Version v of a member: its numbers, each a mark of v, and their sum; every
// version differs from the others in its count too.
std::vector<double> version_numbers(int v) {
  std::vector<double> xs;
  for (int i = 0; i < 100 + (v % 13) * 7; ++i) xs.push_back(v * 1000.0 + i);
  return xs;
}
double sum_of(const std::vector<double>& xs) {
  double s = 0;
  for (double x : xs) s += x;
  return s;
}

// A data set with the version, a number and the sum of the numbers on every
// row; a catalog with the numbers in one entry and the version, count and sum
// in another.
qel::store::Status write_version(const fixture::TempLibrary& lib, bool catalog, int v) {
  const std::vector<double> xs = version_numbers(v);
  if (!catalog) {
    std::vector<std::vector<fixture::Value>> rows;
    for (double x : xs) rows.push_back({v, x, sum_of(xs)});
    return lib.dataset("VERS").replace().num("V").num("X").num("S").rows(std::move(rows)).commit();
  }
  // Built aside and renamed over the member: one step.
  std::vector<fixture::Item> items;
  for (double x : xs) items.push_back(fixture::N("X", x));
  const std::vector<fixture::Item> meta = {fixture::N("V", v),
                                           fixture::N("COUNT", static_cast<double>(xs.size())),
                                           fixture::N("SUM", sum_of(xs))};
  qel::store::CatalogOptions options;
  options.replace = true;
  return qel::store::Catalog::build(
      lib.library(), "VERS",
      [&](qel::store::Catalog& cat) {
        if (const qel::store::Status s = cat.write_items("DATA", "SLIST", "", fixture::rows_of(items)))
          return s;
        return cat.write_items("META", "SLIST", "", fixture::rows_of(meta));
      },
      options);
}

// The version one read saw, or -1 with `problem` saying why it is no whole
// version.
int read_version(const fixture::TempLibrary& lib, bool catalog, std::string* problem) {
  int v = -1;
  std::vector<double> xs;
  double sum = -1;
  if (!catalog) {
    const fixture::ReadDataSet read = fixture::read_dataset(lib.data_file("VERS"));
    if (read.status != 0) {
      *problem = "read " + std::to_string(read.status);
      return -1;
    }
    for (const auto& row : read.rows) {
      if (v < 0) {
        v = static_cast<int>(row[0].number);
        sum = row[2].number;
      }
      if (row[0].number != v || row[2].number != sum) {
        *problem = "rows of two versions";
        return -1;
      }
      xs.push_back(row[1].number);
    }
  } else {
    auto opened = qel::store::Catalog::open(lib.library(), "VERS", qel::store::CatalogMode::read);
    if (opened.status != 0) {
      *problem = "open " + std::to_string(opened.status);
      return -1;
    }
    double count = -1;
    const qel::store::Status walked = opened.value->walk(
        [](const qel::store::CatalogEntry&) { return true; },
        [&](qel::store::CatalogEntry& e, std::vector<qel::store::CatalogItem>& items, bool) {
          for (const qel::store::CatalogItem& item : items) {
            const double x = item.number.value_or(-1);
            if (e.name == "DATA") xs.push_back(x);
            else if (item.name == "V") v = static_cast<int>(x);
            else if (item.name == "COUNT") count = x;
            else if (item.name == "SUM") sum = x;
          }
        });
    if (walked != 0) {
      *problem = "walk " + std::to_string(walked);
      return -1;
    }
    if (count != static_cast<double>(xs.size())) {
      *problem = "a count of another version";
      return -1;
    }
  }
  if (v < 0 || xs != version_numbers(v) || sum != sum_of(xs)) {
    *problem = "numbers or sum of another version than " + std::to_string(v);
    return -1;
  }
  return v;
}

// A child replaces the member whole, version after version, while this
// process reads it again and again: every read sees one whole version (its
// numbers, count and sum agree), never an older one than the read before,
// and the last read the child's last version.
TEST(StoreReplacing, ReadersBesideAReplacingWriterSeeWholeVersions) {
  constexpr int kVersions = 60;
  for (const bool catalog : {false, true}) {
    SCOPED_TRACE(catalog ? "catalog" : "data set");
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(write_version(lib, catalog, 0), 0);
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Begins once the reader has read the first version.
      close(started[1]);
      char go = 0;
      if (read(started[0], &go, 1) != 1) _exit(2);
      for (int v = 1; v <= kVersions; ++v)
        if (write_version(lib, catalog, v) != 0) _exit(3);
      _exit(0);
    }
    close(started[0]);
    std::vector<std::string> problems;
    int reads = 0, last = -1, versions_seen = 0, wstatus = 0;
    for (bool child_done = false;;) {
      std::string problem;
      const int v = read_version(lib, catalog, &problem);
      ++reads;
      if (v < 0) problems.push_back("read " + std::to_string(reads) + ": " + problem);
      else if (v < last) problems.push_back("version " + std::to_string(v) + " after " +
                                            std::to_string(last));
      if (v > last) {
        ++versions_seen;
        last = v;
      }
      if (reads == 1) {
        EXPECT_EQ(write(started[1], "g", 1), 1);
      }
      if (child_done) break;
      // One more read after the child ended: the last version.
      child_done = waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    close(started[1]);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(last, kVersions);
    RecordProperty(catalog ? "catalog_reads" : "data_set_reads", reads);
    RecordProperty(catalog ? "catalog_versions_seen" : "data_set_versions_seen", versions_seen);
  }
}

}  // namespace store_faults_test
}  // namespace
