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
