// Custom intervals over real data sets: a WORK member and a member of an
// assigned library, named by the INTERVALDS setting; data sets with and
// without END and SEASON; .F and .L; the step, count and season look-ups;
// the display format from BEGIN; every look-up closes what it opened, a
// failing read included; and the example fiscal calendar of examples/.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/text/options.h"
#include "platform/store/csv_import.h"
#include "platform/store/ds_reader.h"
#include "platform/store/ds_services.h"
#include "src/runtime/interval.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::HostLibrefs;

const double M = qel::host_special_missing('.');
const double F = qel::host_missing_F;
const double L = qel::host_missing_L;

// Equal as the host compares: numbers by value, missing values by kind.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return qel::host_missing_kind(a) == qel::host_missing_kind(b);
  return a == b;
}

std::string show(double v) {
  const char kind = qel::host_missing_kind(v);
  if (kind == 0) return std::to_string(v);
  return kind == '.' ? std::string(".") : std::string(".") + kind;
}

struct Interval {
  double begin, end, season;
};
std::ostream& operator<<(std::ostream& os, const Interval& i) {
  return os << "[" << show(i.begin) << ", " << show(i.end) << "] season " << show(i.season);
}
bool operator==(const Interval& a, const Interval& b) {
  return same(a.begin, b.begin) && same(a.end, b.end) && same(a.season, b.season);
}

// A host with a root of the test's own, WORK assigned under it, the library
// FISC at C:\fisc and the data sets the cases read:
//   PERIODS  WORK.MONTHS: BEGIN END SEASON; a row with END missing is no interval
//   CYCLES   FISC.WEEKS: BEGIN SEASON, no END: each row closes the one before it
//   PLAIN    WORK.PLAIN: BEGIN (DATE9.) alone
//   BARE     WORK.BARE: BEGIN (DATE., no width)
//   TEXTS    WORK.TEXTS: a character BEGIN, so no interval data set
//   TEXTEND  WORK.TEXTEND: a character END, no interval data set either
//   NONE     a member that does not exist; FAR a library name too long
class CustomIntervals : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    root_ = qel::test::test_directory("intervals");
    fs::create_directories(root_ / "C" / "fisc");
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root_));
    ASSERT_EQ(host.part<qel::platform::WorkLibrary>().assign(), 0);
    ASSERT_EQ(host.part<HostLibrefs>().assign("FISC", "C:\\fisc"), 0);
    const auto work = library("WORK");
    const auto fisc = library("FISC");
    using fixture::DataSetBuilder;
    ASSERT_EQ(
        DataSetBuilder(work, "MONTHS")
            .num("BEGIN")
            .num("END")
            .num("SEASON")
            .rows({{0, 30, 1}, {31, 59, 2}, {60, 90, 3}, {91, 120, 1}, {121, M, 2}, {130, 140, 3}})
            .commit(),
        0);
    ASSERT_EQ(DataSetBuilder(fisc, "WEEKS")
                  .num("BEGIN")
                  .num("SEASON")
                  .rows({{0, 1}, {7, 2}, {14, 1}, {21, 2}, {28, 1}})
                  .commit(),
              0);
    ASSERT_EQ(DataSetBuilder(work, "PLAIN").num("BEGIN", "DATE9.").rows({{0}, {10}, {20}}).commit(),
              0);
    ASSERT_EQ(DataSetBuilder(work, "BARE").num("BEGIN", "DATE.").rows({{0}}).commit(), 0);
    ASSERT_EQ(DataSetBuilder(work, "TEXTS").chr("BEGIN", 8).rows({{"0"}}).commit(), 0);
    ASSERT_EQ(DataSetBuilder(work, "TEXTEND")
                  .num("BEGIN")
                  .chr("END", 8)
                  .rows({{0, "9"}, {10, "19"}})
                  .commit(),
              0);
    ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text(
        "INTERVALDS",
        "periods=months, Cycles=fisc.weeks (plain=plain) bare=work.bare texts=texts "
        "textend=textend none=none "
        "far=toolonglib.x"));
  }
  void TearDown() override {
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a look-up left its data set open";
    HostFixture::TearDown();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  qel::store::Library library(const char* libref) {
    const auto entry = host.part<HostLibrefs>().find(libref);
    EXPECT_TRUE(entry.has_value()) << libref;
    return entry ? qel::store::library_of(*entry) : qel::store::Library{};
  }
  static INTRVL_INFO custom(const char* name) {
    INTRVL_INFO rec{};
    EXPECT_EQ(zintprs(name, -1, &rec), 0) << name;
    EXPECT_EQ(rec.code, zint_custom) << name;
    return rec;
  }
  fs::path root_;
};

TEST_F(CustomIntervals, TheIntervalThatHoldsAValue) {
  const struct {
    const char* name;
    double value;
    int rc;
    double index;
    Interval found;
  } cases[] = {
      // With END: each row is an interval of its own.
      {"PERIODS", 0, 0, 1, {0, 30, 1}},
      {"PERIODS", 30, 0, 1, {0, 30, 1}},
      {"PERIODS", 31, 0, 2, {31, 59, 2}},
      {"periods", 120, 0, 4, {91, 120, 1}},
      {"PERIODS", 125, -1, M, {M, M, M}},  // its row has no END; no later row holds it
      {"PERIODS", 135, 0, 6, {130, 140, 3}},
      {"PERIODS", -1, -1, M, {M, M, M}},
      {"PERIODS", 141, -1, M, {M, M, M}},
      {"PERIODS", F, 0, 1, {0, 30, 1}},
      {"PERIODS", L, 0, 6, {130, 140, 3}},
      {"PERIODS", M, -1, M, {M, M, M}},
      {"PERIODS", qel::host_special_missing('A'), -1, M, {M, M, M}},
      // Without END: a row runs to the next row's BEGIN minus 1.
      {"CYCLES", 0, 0, 1, {0, 6, 1}},
      {"CYCLES", 6, 0, 1, {0, 6, 1}},
      {"CYCLES", 7, 0, 2, {7, 13, 2}},
      {"CYCLES", 27, 0, 4, {21, 27, 2}},
      {"CYCLES", 28, -1, M, {M, M, M}},  // the last row only closes the one before
      {"CYCLES", F, 0, 1, {0, 6, 1}},
      {"CYCLES", L, 0, 4, {21, 27, 2}},  // the second-to-last row
      // Without SEASON.
      {"PLAIN", 15, 0, 2, {10, 19, M}},
      {"PLAIN", L, 0, 2, {10, 19, M}},
      // No data set to read.
      {"NONE", 1, -1, M, {M, M, M}},
      {"TEXTS", 0, -1, M, {M, M, M}},
      {"TEXTEND", 0, -1, M, {M, M, M}},
      {"FAR", 0, -1, M, {M, M, M}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + show(c.value));
    const INTRVL_INFO rec = custom(c.name);
    double index = -9, begin = -9, end = -9, season = -9;
    EXPECT_EQ(zintds(&rec, c.value, &index, &begin, &end, &season), c.rc);
    EXPECT_PRED2(same, index, c.index);
    EXPECT_EQ((Interval{begin, end, season}), c.found);
    EXPECT_EQ(qel::store::ds_live_handles(), 0u);
  }
}

TEST_F(CustomIntervals, TheIntervalAtAnIndex) {
  const struct {
    const char* name;
    double index;
    int rc;
    Interval found;
  } cases[] = {
      {"PERIODS", 1, 0, {0, 30, 1}},    {"PERIODS", 5, 0, {121, M, 2}},  // the row as it is
      {"PERIODS", 6, 0, {130, 140, 3}}, {"PERIODS", 7, -1, {M, M, M}},
      {"PERIODS", 0, -1, {M, M, M}},    {"PERIODS", 1.5, -1, {M, M, M}},
      {"PERIODS", L, 0, {130, 140, 3}}, {"PERIODS", F, -1, {M, M, M}},
      {"PERIODS", M, -1, {M, M, M}},    {"CYCLES", 1, 0, {0, 6, 1}},
      {"CYCLES", 4, 0, {21, 27, 2}},    {"CYCLES", 5, -1, {M, M, M}},
      {"CYCLES", L, 0, {21, 27, 2}},    {"NONE", 1, -1, {M, M, M}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " index " + show(c.index));
    const INTRVL_INFO rec = custom(c.name);
    double begin = -9, end = -9, season = -9;
    EXPECT_EQ(zintds_at(&rec, c.index, &begin, &end, &season), c.rc);
    EXPECT_EQ((Interval{begin, end, season}), c.found);
  }
}

TEST_F(CustomIntervals, StepsFromAValueOrFromTheEnds) {
  const struct {
    const char* name;
    double value;
    double steps;
    Interval found;
  } cases[] = {
      {"PERIODS", 31, 0, {31, 59, 2}}, {"PERIODS", 31, 1, {60, 90, 3}},
      {"PERIODS", 31, -1, {0, 30, 1}}, {"PERIODS", 31, -2, {M, M, M}},
      {"PERIODS", 31, 10, {M, M, M}},  {"PERIODS", F, 0, {0, 30, 1}},
      {"PERIODS", F, 2, {60, 90, 3}},  {"PERIODS", L, 0, {130, 140, 3}},
      {"PERIODS", L, -1, {121, M, 2}}, {"PERIODS", 125, 0, {M, M, M}},  // in no interval
      {"PERIODS", 31, M, {M, M, M}},   {"PERIODS", M, 1, {M, M, M}},
      {"CYCLES", L, 0, {21, 27, 2}},   {"CYCLES", L, -3, {0, 6, 1}},
      {"CYCLES", L, 1, {M, M, M}},     {"CYCLES", 8, 2, {21, 27, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + show(c.value) + " by " + show(c.steps));
    const INTRVL_INFO rec = custom(c.name);
    double begin = -9, end = -9, season = -9;
    zintds_step(&rec, c.value, c.steps, &begin, &end, &season);
    EXPECT_EQ((Interval{begin, end, season}), c.found);
    // The one-output forms answer the same.
    EXPECT_EQ((Interval{zintds_begin(&rec, c.value, c.steps), zintds_end(&rec, c.value, c.steps),
                        zintds_season(&rec, c.value, c.steps)}),
              c.found);
  }
}

TEST_F(CustomIntervals, SeasonsAndCounts) {
  const struct {
    const char* name;
    double seasons;
  } seasons[] = {{"PERIODS", 3}, {"CYCLES", 2}, {"PLAIN", M} /* no SEASON */, {"NONE", M}};
  for (const auto& c : seasons) {
    const INTRVL_INFO rec = custom(c.name);
    EXPECT_PRED2(same, zintds_nseasons(&rec), c.seasons) << c.name;
  }

  const struct {
    const char* name;
    double from, to, count;
  } cases[] = {
      {"PERIODS", 0, 100, 3}, {"PERIODS", 100, 0, -3}, {"PERIODS", 31.9, 59.5, 0},
      {"PERIODS", 0, 125, M}, {"PERIODS", 125, 0, M},  {"CYCLES", 3, 25, 3},
      {"CYCLES", 3, 28, M},   {"NONE", 0, 1, M},       {"PERIODS", F, 1, M},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + show(c.from) + " to " + show(c.to));
    const INTRVL_INFO rec = custom(c.name);
    EXPECT_PRED2(same, zintck2(&rec, c.from, c.to), c.count);
  }
}

TEST_F(CustomIntervals, AFailingReadIsAFailureAndClosesTheDataSet) {
  const INTRVL_INFO rec = custom("PERIODS");
  qel::platform::ds_fault(host, "store.read.WORK.MONTHS", host_store_io_failed, 2);
  double index = -9, begin = -9, end = -9, season = -9;
  EXPECT_EQ(zintds(&rec, 31, &index, &begin, &end, &season), -1);
  EXPECT_EQ((Interval{begin, end, season}), (Interval{M, M, M}));
  EXPECT_EQ(qel::store::ds_live_handles(), 0u);
  qel::platform::ds_fault(host, "store.read.WORK.MONTHS", host_store_io_failed, 4);
  EXPECT_PRED2(same, zintds_nseasons(&rec), M);  // not the largest of the rows read before
  qel::platform::ds_fault(host, "store.open.WORK.MONTHS", host_member_damaged, 1);
  EXPECT_EQ(zintds_at(&rec, 1, &begin, &end, &season), -1);
}

TEST_F(CustomIntervals, DisplayFormatFromBegin) {
  const struct {
    const char* name;
    int rc;
    std::string format;
    int width, short_width;
    char kind;  // the kind the name parses to
  } cases[] = {
      {"PLAIN", 0, "DATE", 9, 9, 'd'},  // DATE9.: the stored width, both
      {"BARE", 0, "DATE", 9, 7, 'd'},   // DATE.: the format's own widths
      {"PERIODS", 0, "F", 6, 4, 'o'},   // no format
      {"NONE", -1, "", 0, 0, 'd'},      // no data set: the kind of code 65
      {"TEXTS", -1, "", 0, 0, 'd'},     // BEGIN holds texts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const INTRVL_INFO rec = custom(c.name);
    EXPECT_EQ(rec.kind, c.kind);
    char name[zint_format_name_max];
    std::memset(name, '#', sizeof name);
    int16_t length = -7, width = -7, short_width = -7;
    EXPECT_EQ(zintfmt_custom(&rec, name, &length, &width, &short_width), c.rc);
    ASSERT_GE(length, 0);
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(length)), c.format);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(short_width, c.short_width);
  }
}

// The example fiscal calendar of examples/, imported from its CSV file as the
// member FISCAL of the library EX, named by the example INTERVALDS text.
TEST_F(CustomIntervals, TheExampleFiscalCalendar) {
  const auto text = [](const char* file) {
    std::ifstream in(fs::path(QEL_SOURCE_DIR) / "examples" / file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  fs::create_directories(root_ / "C" / "examples");
  ASSERT_EQ(host.part<HostLibrefs>().assign("EX", "C:\\examples"), 0);
  const qel::store::CsvImport imported =
      qel::store::import_csv(text("fiscal.csv"), library("EX"), "FISCAL", false);
  ASSERT_EQ(imported.status, 0) << imported.reason;
  std::string setting = text("intervalds.txt");
  while (!setting.empty() && setting.back() == '\n') setting.pop_back();
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("INTERVALDS", setting));

  const INTRVL_INFO fiscal = custom("Fiscal");
  EXPECT_EQ(fiscal.kind, 'o');  // BEGIN has no format
  double index = 0, begin = 0, end = 0, season = 0;
  // 2026-03-01 lies in the third fiscal month, 2026-02-22 to 2026-03-28.
  ASSERT_EQ(zintds(&fiscal, 24166, &index, &begin, &end, &season), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ((Interval{begin, end, season}), (Interval{24159, 24193, 3}));
  ASSERT_EQ(zintds(&fiscal, L, &index, &begin, &end, &season), 0);
  EXPECT_EQ(index, 12);
  EXPECT_EQ((Interval{begin, end, season}), (Interval{24432, 24466, 12}));
  EXPECT_EQ(zintds_nseasons(&fiscal), 12);
  EXPECT_EQ(zintck2(&fiscal, 24107, 24460), 11);          // 2026-01-01 to 2026-12-20
  EXPECT_PRED2(same, zintck2(&fiscal, 24107, 24471), M);  // 2026-12-31: past the calendar
  EXPECT_EQ(zintds_begin(&fiscal, L, -11), 24103);        // 2025-12-28 opens the year
  EXPECT_EQ(zintds_end(&fiscal, F, 1), 24158);
}

}  // namespace
