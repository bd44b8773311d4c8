// The rows of a transaction file's data set and the position filters held
// against them: columns named, typed and found case-blind; rows read in
// order with texts trimmed and the missing value for a number asked of a
// text column; a tfile whose data set is missing, or whose PATH names
// nothing, refused with its reason; the filter rules (texts equal with
// trailing blanks ignored and case counting, numbers exactly, several
// filters all passing, a filter without WHERE passing everything, an item
// whose variable is no column failing) as one table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/tfile_rows.h"
#include "platform/store/csv_import.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::FilterSet;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::kernel::TfileRows;
using I = DefItem;

constexpr const char* kPositions =
    "INSTID,INSTTYPE,VALUE,Notional\n"
    "P1,BOND,100,5\n"
    "P2,bond,100.5,5\n"
    "P3,SWAP,,7\n"
    "P4,BOND,100,7\n";

class KernelTfileRows : public qel::test::KernelConnectionFixture {
 protected:
  KernelTfileRows() : KernelConnectionFixture("kernel-tfile-rows") {}

  void SetUp() override {
    KernelConnectionFixture::SetUp();
    const auto work = qel::kernel::library_of_libref(host, "WORK");
    ASSERT_TRUE(work.has_value());
    ASSERT_EQ(qel::store::import_csv(kPositions, *work, "TF1", true).status, 0);
  }
  Connection& conn() { return *Kernel::get().find(c); }
  rsk_entry* define(ObjectKind kind, const Def& def) {
    return conn().objects().define(kind, def, c->temp_env, false);
  }
  rsk_entry* tfile(const std::string& name, const std::string& path) {
    return define(ObjectKind::tfile, Def({I::make_text("NAME", name), I::make_text("PATH", path),
                                          I::make_text("TSOURCE", "TS1")}));
  }
  std::unique_ptr<TfileRows> open(const rsk_entry* entry) {
    std::unique_ptr<TfileRows> rows;
    std::string why;
    EXPECT_EQ(TfileRows::open(conn(), entry, &rows, &why), 0) << why;
    return rows;
  }
};

TEST_F(KernelTfileRows, ColumnsAndRowsInOrder) {
  std::unique_ptr<TfileRows> rows = open(tfile("TF1", ""));
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->column_count(), 4);
  EXPECT_EQ(rows->column_name(0), "INSTID");
  EXPECT_EQ(rows->column_name(3), "Notional");
  EXPECT_FALSE(rows->column_numeric(1));
  EXPECT_TRUE(rows->column_numeric(2));
  EXPECT_EQ(rows->column_of("notional"), 3);
  EXPECT_EQ(rows->column_of("INSTTYPE  "), 1);
  EXPECT_EQ(rows->column_of("NOPE"), -1);

  std::vector<std::string> ids;
  while (rows->next()) {
    ids.push_back(std::string(rows->text(0)));
    if (rows->row_number() == 1) {
      EXPECT_EQ(rows->text(1), "BOND");
      EXPECT_EQ(rows->number(2), 100);
      EXPECT_EQ(rows->text(2), "");  // a number column has no text
      EXPECT_EQ(qel::host_missing_kind(rows->number(1)), '.');
    }
    if (rows->row_number() == 3) {
      EXPECT_EQ(qel::host_missing_kind(rows->number(2)), '.');
    }
  }
  EXPECT_FALSE(rows->failed());
  EXPECT_EQ(rows->row_number(), 4);
  EXPECT_EQ(ids, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
  EXPECT_FALSE(rows->next());  // stays at the end
}

TEST_F(KernelTfileRows, PathNamesALibraryOrADirectory) {
  library("POSLIB", "positions");
  const auto lib = qel::kernel::library_of_libref(host, "POSLIB");
  ASSERT_TRUE(lib.has_value());
  ASSERT_EQ(qel::store::import_csv("INSTID\nQ1\n", *lib, "TF2", true).status, 0);
  for (const std::string path : {"POSLIB", "C:\\positions"}) {
    std::unique_ptr<TfileRows> rows = open(tfile("TF2", path));
    ASSERT_NE(rows, nullptr) << path;
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->text(0), "Q1");
  }
}

TEST_F(KernelTfileRows, MissingDataSetOrPathIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    const char* path;
    const char* reason;
  };
  for (const Case& k :
       {Case{"NOPE", "", "does not exist"}, Case{"TF1", "C:\\no\\such\\dir", "is no directory"}}) {
    std::unique_ptr<TfileRows> rows;
    std::string why;
    EXPECT_NE(TfileRows::open(conn(), tfile(k.name, k.path), &rows, &why), 0) << k.name;
    EXPECT_EQ(rows, nullptr);
    EXPECT_NE(why.find(k.reason), std::string::npos) << why;
  }
  // An entry of another kind is no transaction file.
  rsk_entry* filter = define(ObjectKind::filter, Def({I::make_text("NAME", "F")}));
  std::unique_ptr<TfileRows> rows;
  std::string why;
  EXPECT_NE(TfileRows::open(conn(), filter, &rows, &why), 0);
  EXPECT_NE(TfileRows::open(conn(), nullptr, &rows, &why), 0);
}

TEST_F(KernelTfileRows, FilterRules) {
  const double missing = std::bit_cast<double>(qel::host_missing_value_bits);
  define(ObjectKind::filter, Def({I::make_text("NAME", "BONDS"),
                                  I::make_list("WHERE", {I::make_text("INSTTYPE", "BOND  ")})}));
  define(ObjectKind::filter, Def({I::make_text("NAME", "AT100"),
                                  I::make_list("WHERE", {I::make_number("VALUE", 100)})}));
  define(ObjectKind::filter, Def({I::make_text("NAME", "SEVEN"),
                                  I::make_list("WHERE", {I::make_number("notional", 7)})}));
  define(ObjectKind::filter,
         Def({I::make_text("NAME", "EVERY"), I::make_text("DESC", "no WHERE")}));
  define(ObjectKind::filter, Def({I::make_text("NAME", "NOCOL"),
                                  I::make_list("WHERE", {I::make_text("RATING", "AAA")})}));
  define(ObjectKind::filter, Def({I::make_text("NAME", "TEXT100"),
                                  I::make_list("WHERE", {I::make_text("VALUE", "100")})}));
  define(ObjectKind::filter, Def({I::make_text("NAME", "NOVALUE"),
                                  I::make_list("WHERE", {I::make_number("VALUE", missing)})}));
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> passing;
  };
  const std::vector<Case> cases = {
      {{}, {"P1", "P2", "P3", "P4"}},
      {{"BONDS"}, {"P1", "P4"}},     // trailing blanks ignored, case counts
      {{"AT100"}, {"P1", "P4"}},     // 100.5 is not 100
      {{"BONDS", "SEVEN"}, {"P4"}},  // every filter must pass
      {{"EVERY"}, {"P1", "P2", "P3", "P4"}},
      {{"EVERY", "SEVEN"}, {"P3", "P4"}},
      {{"NOCOL"}, {}},        // a variable that is no column
      {{"TEXT100"}, {}},      // a text never equals a number column
      {{"NOVALUE"}, {"P3"}},  // the missing value equals itself
  };
  for (const Case& k : cases) {
    FilterSet set;
    for (const std::string& f : k.filters) ASSERT_EQ(set.add(conn(), f), 0) << f;
    EXPECT_EQ(set.empty(), k.filters.empty());
    std::unique_ptr<TfileRows> rows = open(tfile("TF1", ""));
    ASSERT_NE(rows, nullptr);
    set.bind(*rows);
    std::vector<std::string> passing;
    while (rows->next())
      if (set.passes(*rows)) passing.push_back(std::string(rows->text(0)));
    EXPECT_EQ(passing, k.passing) << ::testing::PrintToString(k.filters);
  }
  FilterSet set;
  EXPECT_NE(set.add(conn(), "UNKNOWN"), 0);
  EXPECT_TRUE(set.empty());
}

TEST_F(KernelTfileRows, FiltersAreCopiedWhenAdded) {
  define(ObjectKind::filter, Def({I::make_text("NAME", "BONDS"),
                                  I::make_list("WHERE", {I::make_text("INSTTYPE", "BOND")})}));
  FilterSet set;
  ASSERT_EQ(set.add(conn(), "bonds"), 0);
  // Redefined afterwards: the set keeps what it copied.
  define(ObjectKind::filter, Def({I::make_text("NAME", "BONDS"),
                                  I::make_list("WHERE", {I::make_text("INSTTYPE", "SWAP")})}));
  std::unique_ptr<TfileRows> rows = open(tfile("TF1", ""));
  ASSERT_NE(rows, nullptr);
  set.bind(*rows);
  std::vector<std::string> passing;
  while (rows->next())
    if (set.passes(*rows)) passing.push_back(std::string(rows->text(0)));
  EXPECT_EQ(passing, (std::vector<std::string>{"P1", "P4"}));
  EXPECT_EQ(set.names(), (std::vector<std::string>{"BONDS"}));
}

}  // namespace
