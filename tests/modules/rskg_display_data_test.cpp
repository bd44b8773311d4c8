// The curve, surface and density lists of a BY group, read by the real
// navigator over members of WORK, and the axis scale with its guarded power.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/ds_reader.h"
#include "abi/counted_str.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/stat_lists.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/guarded_pow.h"
#include "src/runtime/host_services.h"
#include "tests/support/display_navigator.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/result_sets.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using fixture::DataSetBuilder;
using fixture::missing;
using fixture::special;

// Infinities count as missing here along with NaN. The test does not tell one kind of missing
// value from another; where the kind matters, compare bits() instead, since a NaN is unequal even
// to itself.
bool is_missing(double v) { return std::isnan(v) || std::isinf(v); }

// The bits of a double, to see a missing value pass unchanged.
uint64_t bits(double v) {
  uint64_t b;
  // Copying the bytes reads the pattern without converting the value and without breaking the
  // aliasing rules.
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(RskgAxisScale, PowersOfAThousandAndTheGuardedPower) {
  const struct {
    std::vector<double> column;
    double scale;  // NaN: the missing value
  } scales[] = {
      {{5000}, 1000},       {{-5000, 3}, 1000}, {{999}, 1},         {{1}, 1},
      {{0.5}, 1e-6},        {{1e-3}, 1e-6},     {{2e6}, 1e6},       {{0}, 1},
      {{1.110223024625157e-16}, 1},             {{2e-16}, 1e-21},   {{}, NAN},
      {{std::nextafter(1.110223024625157e-16, 1.0)}, 1e-21},
      {{missing(), special('A')}, NAN},         {{missing(), 2500}, 1000},
  };
  // The largest magnitude in a column decides, with missing values passed over: -5000 beside 3
  // gives 1000, and 2500 beside a missing value gives 1000 too. Magnitudes up to
  // 1.110223024625157e-16 are treated like zero and scale by 1, while the next double above
  // already gives 1e-21. An empty column or one of missing values alone has no scale.
  for (const auto& k : scales) {
    SCOPED_TRACE(k.column.empty() ? std::string("none") : std::to_string(k.column.back()));
    const double s = rskg_axis_scale(static_cast<int32_t>(k.column.size()), k.column.data());
    // The expected NaN stands for a missing result and needs its own branch, because an equality
    // check against NaN can never succeed.
    if (std::isnan(k.scale)) {
      EXPECT_TRUE(is_missing(s));
    } else {
      EXPECT_DOUBLE_EQ(s, k.scale);
    }
  }
  const struct {
    double x, y, value;
    int32_t status;
  } powers[] = {
      {10, -6, 1e-6, guarded_pow_ok},      {-8, 1.0 / 3, NAN, guarded_pow_negative_base},
      {0, -1, NAN, guarded_pow_zero_base}, {10, 400, NAN, guarded_pow_overflow},
      {-2, 3, -8, guarded_pow_ok},         {0, 2, 0, guarded_pow_ok},
  };
  // A negative base is refused with the fractional exponent 1/3 but accepted with the whole
  // exponent 3, where -2 gives -8. Zero is refused with a negative exponent but not with 2. 10 to
  // the 400th is beyond the range of a double and is reported as an overflow instead of an
  // infinity with an ok status.
  for (const auto& k : powers) {
    SCOPED_TRACE(std::to_string(k.x) + " ^ " + std::to_string(k.y));
    int32_t status = -1;
    const double v = guarded_pow(k.x, k.y, &status);
    EXPECT_EQ(status, k.status);
    if (std::isnan(k.value)) {
      EXPECT_TRUE(is_missing(v));
    } else {
      EXPECT_DOUBLE_EQ(v, k.value);
    }
  }
}

using Nav = std::unique_ptr<zbynav, void (*)(zbynav*)>;

// Each test gets a context of its own with an empty variable list and an empty COORDS. A test
// writes a member into WORK, calls open() to describe its variables and stand on a BY group, then
// hands navigator and lists to a builder and reads the result back from the lists.
class RskgDisplayData : public qel::test::RootedHostFixture {
 protected:
  RskgDisplayData() : RootedHostFixture("rskgdata") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    work_ = work_library();
    ctx_ = host.part<qel::platform::HostLists>().new_context("TESTAPP");
    ASSERT_NE(host_slist_create(&vars_, ctx_, 84), 0);
    ASSERT_NE(host_slist_create(&coords_, ctx_, 84), 0);
  }
  void TearDown() override {
    // The navigator has to be closed before the handles are counted, because it reads store
    // members while it is open. The count of zero then shows that neither it nor the builders left
    // a member open. The base tear-down comes last, after that check.
    nav_.reset();
    EXPECT_EQ(qel::store::ds_live_handles(), 0u);
    RootedHostFixture::TearDown();
  }

  // Opens MEMBER with BY variable G and the X variables in order, built and
  // placed on the group with index `group` (from 0); the variable list
  // names the X variables as the plot method does.
  void open(const std::string& member, const std::vector<std::string>& xs, int16_t group,
            const std::vector<std::string>& by = {"G"}) {
    // The earlier navigator is closed before the next one is made, so a test may call open() again
    // for another group or another member. Pointers a test took from nav_.get() are stale after
    // this.
    nav_.reset();
    // This empties the list but keeps vars_ itself usable. Attributes that a test added to the
    // entries, such as NLNG, go with them and must be added again after every open().
    host_slist_delete(vars_, 0x80, ctx_);
    std::vector<qel::test::DisplayVariable> variables;
    for (const std::string& x : xs) {
      qel::test::DisplayVariable v;
      v.name = x;
      variables.push_back(v);
    }
    zbynav* nav = nullptr;
    qel::test::open_display_navigator(ctx_, &nav, member, by, variables, vars_);
    // Ownership is taken before the failure check, so a navigator that was made is closed even if
    // a later step of the helper failed.
    nav_ = Nav(nav, zbynav_close);
    // A fatal assertion inside the helper returns from the helper alone, not from here. Without
    // this check the code would go on to move a navigator that may never have been opened.
    if (!HasFatalFailure()) qel::test::move_display_navigator(nav, group);
  }

  // COORDS as "ROW: NAME=value ..." lines, missing values as ".".
  std::string coords_text() {
    // The whole list becomes one string, so a single comparison covers the row names, the order of
    // the items, their values and the absence of further rows. Numbers are cut to six significant
    // digits, and character values stand in quotes to keep their blanks visible.
    std::string out;
    for (int32_t i = 1; i <= coords_->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(coords_, i, &name, &length);
      out += "[" + std::string(name, static_cast<std::size_t>(length)) + "]";
      int32_t id = 0;
      host_slist_get_list_at(coords_, i, &id);
      SLIST* row = host_slist_from_id(id, ctx_);
      // The null check lets an entry that is not a list print as a bare row name instead of
      // stopping the test.
      for (int32_t k = 1; row != nullptr && k <= row->count; ++k) {
        const char* item = nullptr;
        int16_t item_length = 0;
        host_slist_name_at(row, k, &item, &item_length);
        out += " " + std::string(item, static_cast<std::size_t>(item_length)) + "=";
        if (host_slist_kind_at(row, k) == 'C') {
          slist_text value{};
          host_slist_get_char_at(row, k, &value);
          out += "\"" + std::string(value.text, static_cast<std::size_t>(value.length)) + "\"";
          continue;
        }
        double v = 0;
        host_slist_get_num_at(row, k, &v);
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        // Every missing value prints as ".", so this text cannot show whether a special missing
        // value kept its letter.
        out += is_missing(v) ? std::string(".") : std::string(text);
      }
      out += "\n";
    }
    return out;
  }

  qel::store::Library work_;
  slist_ctx* ctx_ = nullptr;
  SLIST* vars_ = nullptr;
  SLIST* coords_ = nullptr;
  // The deleter is part of the type, so the empty pointer needs it as well. A null navigator is
  // never passed to zbynav_close.
  Nav nav_{nullptr, zbynav_close};
};

// State 1: rows without FACTOR1 are not plotted; SCALED is PL over the scale
// that the first group computed and the next group keeps; a special missing
// value passes with its bits; a group whose PL are all missing draws nothing.
TEST_F(RskgDisplayData, CurveRowsAndTheScaleKeptAcrossGroups) {
  // A special missing value is a NaN with its own bit pattern. It is kept in a variable so the
  // pattern can be compared after it has passed through the builder.
  const double b = special('B');
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE")
                .chr("G", 1).num("FACTOR1").num("PL").num("PLPCT").num("VALUE")
                .rows({{"A", 1, 2500, 0.1, 10}, {"A", missing(), 100, 0.2, 20},
                       {"A", 3, b, 0.3, 30}, {"B", 1, missing(), 0, 0}, {"B", 2, missing(), 0, 0}})
                .replace().commit(),
            0);
  const std::vector<std::string> xs{"FACTOR1", "PL", "PLPCT", "VALUE"};
  open("PLCURVE", xs, 0);
  double scale = 0;
  // A scale of 0 on entry asks for a new one. The largest PL plotted is 2500, which gives 1000,
  // and so SCALED is 2500 / 1000 = 2.5. The row without FACTOR1 is dropped before the numbering,
  // so the third row read is named "2".
  EXPECT_EQ(rskg_curve_data(ctx_, nav_.get(), vars_, coords_, &scale), 0);
  EXPECT_EQ(scale, 1000);
  EXPECT_EQ(coords_text(),
            "[1] FACTOR1=1 PL=2500 PLPCT=0.1 VALUE=10 SCALED=2.5\n"
            "[2] FACTOR1=3 PL=. PLPCT=0.3 VALUE=30 SCALED=.\n");
  // The row is read by position: PL is the second item, and SCALED is the fifth because it is
  // appended after the four variables.
  int32_t id = 0;
  host_slist_get_list_at(coords_, 2, &id);
  SLIST* row = host_slist_from_id(id, ctx_);
  double pl = 0, scaled = 0;
  host_slist_get_num_at(row, 2, &pl);
  host_slist_get_num_at(row, 5, &scaled);
  EXPECT_EQ(bits(pl), bits(b));
  EXPECT_EQ(bits(scaled), bits(b)) << "a special missing value passes the scaling unchanged";

  open("PLCURVE", xs, 1);
  // The scale goes in as 1000 and must come out as 1000, although this group has no PL to find one
  // from. The result code reports that nothing is drawn, yet the rows are still listed, because
  // their FACTOR1 is present.
  EXPECT_EQ(rskg_curve_data(ctx_, nav_.get(), vars_, coords_, &scale), rskg_nothing_drawn);
  EXPECT_EQ(scale, 1000) << "the first group's scale is kept";
  EXPECT_EQ(coords_text(),
            "[1] FACTOR1=1 PL=. PLPCT=0 VALUE=0 SCALED=.\n"
            "[2] FACTOR1=2 PL=. PLPCT=0 VALUE=0 SCALED=.\n");
}

// The smallest scale taken as given, 1.491668147e-154, at and beside its
// value: a scale at it (or below, or missing) is found anew from the rows.
TEST_F(RskgDisplayData, AScaleAtTheTinyValueIsFoundAnew) {
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE")
                .chr("G", 1).num("FACTOR1").num("PL")
                .rows({{"A", 1, 2500}, {"A", 2, -4000}})
                .replace().commit(),
            0);
  open("PLCURVE", {"FACTOR1", "PL"}, 0);
  // The rows' own scale is 1000, from the largest magnitude 4000, and none of the given values
  // equals it. A kept scale can therefore be told from a new one. The pair of neighbouring doubles
  // fixes which side the limit belongs to: the value itself is replaced, and the next one above is
  // kept.
  const double tiny = 1.491668147e-154;
  const struct {
    double given, kept;
  } scales[] = {{tiny, 1000},   {std::nextafter(tiny, 0.0), 1000}, {-5, 1000}, {missing(), 1000},
                {std::nextafter(tiny, 1.0), std::nextafter(tiny, 1.0)}, {10, 10}};
  for (const auto& k : scales) {
    SCOPED_TRACE(k.given);
    double scale = k.given;
    EXPECT_EQ(rskg_curve_data(ctx_, nav_.get(), vars_, coords_, &scale), 0);
    // The comparison is exact on purpose. A tolerance would not separate two neighbouring doubles.
    EXPECT_EQ(scale, k.kept);
  }
}

// State 2: a 3 x 4 grid gives NZVALS 4 and NXVALS 3; a group with no plotted
// row gives both 0 and code 51, never a division by zero.
TEST_F(RskgDisplayData, SurfaceGridAndASurfaceWithoutRows) {
  std::vector<std::vector<fixture::Value>> rows;
  // PL is x * 1000 + z, so each cell tells its own row and column: 3004 can come from FACTOR1 3
  // and FACTOR2 4 alone. The order, with FACTOR2 running fastest, is the order the rows must keep.
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 4; ++z) rows.push_back({"A", x, z, x * 1000 + z, 0, 0});
  // Group B has PL values but no FACTOR2, so its rows exist and still cannot be placed on the
  // grid.
  rows.push_back({"B", 1, missing(), 5, 0, 0});
  rows.push_back({"B", 2, missing(), 6, 0, 0});
  ASSERT_EQ(DataSetBuilder(work_, "PLSURF")
                .chr("G", 1).num("FACTOR1").num("FACTOR2").num("PL").num("PLPCT").num("VALUE")
                .rows(rows).replace().commit(),
            0);
  const std::vector<std::string> xs{"FACTOR1", "FACTOR2", "PL", "PLPCT", "VALUE"};
  open("PLSURF", xs, 0);
  // The counts start at -1, which no grid can give, so a builder that left them alone would be
  // noticed. For group B they start from 4 and 3 and must be set back to 0.
  int32_t nx = -1, nz = -1;
  double scale = 0;
  EXPECT_EQ(rskg_surface_data(ctx_, nav_.get(), vars_, coords_, &nx, &nz, &scale), 0);
  EXPECT_EQ(nz, 4);
  EXPECT_EQ(nx, 3);
  EXPECT_EQ(scale, 1000);
  EXPECT_EQ(coords_->count, 12);
  const std::string text = coords_text();
  // Twelve rows need two digits, so the first name is padded to " 1". SCALED is 1001 / 1000 =
  // 1.001, with the scale taken from the largest PL, 3004.
  EXPECT_NE(text.find("[ 1] FACTOR1=1 FACTOR2=1 PL=1001 PLPCT=0 VALUE=0 SCALED=1.001\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("[12] FACTOR1=3 FACTOR2=4 PL=3004"), std::string::npos) << text;

  open("PLSURF", xs, 1);
  scale = 0;
  EXPECT_EQ(rskg_surface_data(ctx_, nav_.get(), vars_, coords_, &nx, &nz, &scale),
            rskg_nothing_drawn);
  EXPECT_EQ(nz, 0);
  EXPECT_EQ(nx, 0);
  EXPECT_EQ(coords_->count, 0);
}

// State 3: PDF 0.1, 0.5 and 0.2 normalised to 0.194, 0.97 and 0.388, SCALED
// from PROFIT; a group without PDF holds the single row "1".
TEST_F(RskgDisplayData, DensityNormAndAGroupWithoutDensity) {
  ASSERT_EQ(DataSetBuilder(work_, "SIMDENS")
                .chr("G", 1).num("PROFIT").num("PLPCT").num("PDF").num("CDF")
                .rows({{"A", -2000, 1, 0.1, 0.1}, {"A", 0, 2, 0.5, 0.6}, {"A", 4000, 3, 0.2, 1},
                       {"B", 5, 1, missing(), 0.5}, {"B", 6, 2, missing(), 1}})
                .replace().commit(),
            0);
  const std::vector<std::string> xs{"PROFIT", "PLPCT", "PDF", "CDF"};
  open("SIMDENS", xs, 0);
  double scale = 0;
  // The largest PDF, 0.5, is brought to 0.97, a factor of 1.94. The others follow it: 0.1 becomes
  // 0.194 and 0.2 becomes 0.388. CDF is left as read. PROFIT has the largest magnitude 4000, so
  // the scale is 1000 and -2000 becomes -2.
  EXPECT_EQ(rskg_density_data(ctx_, nav_.get(), vars_, coords_, &scale), 0);
  EXPECT_EQ(scale, 1000);
  EXPECT_EQ(coords_text(),
            "[1] PROFIT=-2000 PLPCT=1 PDF=0.194 CDF=0.1 SCALED=-2\n"
            "[2] PROFIT=0 PLPCT=2 PDF=0.97 CDF=0.6 SCALED=0\n"
            "[3] PROFIT=4000 PLPCT=3 PDF=0.388 CDF=1 SCALED=4\n");

  open("SIMDENS", xs, 1);
  scale = 0;
  // Both rows of group B have PROFIT and CDF, but without a PDF neither is kept. The one row in
  // the list has zeros and missing values in place of the values read, so PROFIT is 0 and not 5 or
  // 6.
  EXPECT_EQ(rskg_density_data(ctx_, nav_.get(), vars_, coords_, &scale), rskg_nothing_drawn);
  EXPECT_EQ(coords_text(), "[1] PROFIT=0 PLPCT=0 PDF=. CDF=. SCALED=.\n");
}

// Every builder: no variables (120), a group without rows is not reachable
// through a built navigator, so the variable list decides.
TEST_F(RskgDisplayData, NoVariablesIs120) {
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE").chr("G", 1).num("FACTOR1")
                .rows({{"A", 1}}).replace().commit(), 0);
  open("PLCURVE", {"FACTOR1"}, 0);
  // The variable list is emptied after open(), leaving a good navigator standing on a group with a
  // row. The code can then come from nothing but the missing variables.
  host_slist_delete(vars_, 0x80, ctx_);
  double scale = 0;
  int32_t nx = 0, nz = 0;
  EXPECT_EQ(rskg_curve_data(ctx_, nav_.get(), vars_, coords_, &scale), rskg_no_variables);
  EXPECT_EQ(rskg_surface_data(ctx_, nav_.get(), vars_, coords_, &nx, &nz, &scale),
            rskg_no_variables);
  EXPECT_EQ(rskg_density_data(ctx_, nav_.get(), vars_, coords_, &scale), rskg_no_variables);
}

// Formats of the first two columns (only date formats when asked) and the
// labels of every column, by the names of the data list's first row.
TEST_F(RskgDisplayData, FormatsAndLabelsOfTheColumns) {
  // A sublist is tied to its parent by id, under the given name. The pointer returned stays the
  // way to add items to it afterwards.
  auto sub = [&](SLIST* parent, const std::string& name) {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, ctx_, 84), 0);
    EXPECT_EQ(host_slist_insert_list(parent, l->id, -1, name.data(),
                                     static_cast<int32_t>(name.size())), 0);
    return l;
  };
  auto chr = [&](SLIST* l, const std::string& name, const std::string& text) {
    EXPECT_EQ(host_slist_insert_char(l, text.data(), static_cast<int32_t>(text.size()), -1,
                                     name.data(), static_cast<int32_t>(name.size())), 0);
  };
  auto num = [&](SLIST* l, const std::string& name, double v) {
    EXPECT_EQ(host_slist_insert_num(l, v, -1, name.data(), static_cast<int32_t>(name.size())), 0);
  };
  // Entries as the plot method leaves them (mixed case), the rows' names in
  // upper case.
  SLIST* time = sub(vars_, "SimulationTime");
  // The trailing blanks are part of the case: the results below read "F8.2" and "Horizon" without
  // them.
  chr(time, "FORMAT", "F8.2    ");
  chr(time, "LABEL", "Horizon ");
  SLIST* date = sub(vars_, "_DATE_");
  chr(date, "FORMAT", "DATE9.");
  chr(date, "LABEL", "Date");
  // DATEFMT marks this entry as having a date format. The other two entries lack the item, and
  // that is what the later call for date formats goes by.
  EXPECT_EQ(host_slist_insert_int(date, 1, -1, "DATEFMT", 7), 0);
  SLIST* var = sub(vars_, "VAR");
  // VAR is the third column of the row, so its format must not appear in the result. Its label is
  // all blanks and is left out for that reason.
  chr(var, "FORMAT", "D12.");
  chr(var, "LABEL", "   ");
  SLIST* row = sub(coords_, "1");
  // The first row supplies the names and their order. OTHER has no entry among the variables and
  // must be passed over without an error.
  for (const char* n : {"SIMULATIONTIME", "_DATE_", "VAR", "OTHER"}) num(row, n, 1);

  SLIST* formats = nullptr;
  SLIST* labels = nullptr;
  ASSERT_NE(host_slist_create(&formats, ctx_, 84), 0);
  ASSERT_NE(host_slist_create(&labels, ctx_, 84), 0);
  auto text = [&](SLIST* l) {
    std::string out;
    for (int32_t i = 1; i <= l->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(l, i, &name, &length);
      slist_text value{};
      host_slist_get_char_at(l, i, &value);
      out += std::string(name, static_cast<std::size_t>(length)) + "=" +
             std::string(value.text, static_cast<std::size_t>(value.length)) + ";";
    }
    return out;
  };
  chr(formats, "OLD", "x");  // emptied first
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, coords_, 0, formats, labels), 0);
  EXPECT_EQ(text(formats), "SIMULATIONTIME=F8.2;_DATE_=DATE9.;");
  EXPECT_EQ(text(labels), "SIMULATIONTIME=Horizon;_DATE_=Date;");
  // SIMULATIONTIME drops out although it has a format, since it is not marked as a date. The null
  // label list shows that one of the two outputs may be absent; both absent is refused below.
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, coords_, 1, formats, nullptr), 0);
  EXPECT_EQ(text(formats), "_DATE_=DATE9.;") << "date formats only";

  // Refusals: nothing to write, nothing to read, a first entry that is no
  // list; a failed append empties both.
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, coords_, 0, nullptr, nullptr), 100);
  SLIST* empty = nullptr;
  ASSERT_NE(host_slist_create(&empty, ctx_, 84), 0);
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, empty, 0, formats, labels), 100);
  EXPECT_EQ(rskg_formats_labels(ctx_, empty, coords_, 0, formats, labels), 100);
  // The same list now has an entry, but a number instead of a row. It gets the same code as the
  // empty list.
  num(empty, "1", 5);
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, empty, 0, formats, labels), 100);
  // With an insert failing, the caller gets -999 and two empty lists, not a partial set of formats
  // beside a partial set of labels. The fault is cleared before the lists are looked at.
  host.faults().fail("lists.insert", 1, 2);
  EXPECT_EQ(rskg_formats_labels(ctx_, vars_, coords_, 0, formats, labels), -999);
  host.faults().clear();
  EXPECT_EQ(formats->count, 0);
  EXPECT_EQ(labels->count, 0);
}

// The unit text of a scale and the titles and labels of each display state
// and distribution type, as DISPLAY holds them.
TEST_F(RskgDisplayData, UnitTextsTitlesAndLabels) {
  const struct {
    double scale;
    const char* unit;
  } units[] = {
      {1, "(EUR)"},         {missing(), "(EUR)"},     {0, "(EUR)"},
      {1 + 1e-14, "(EUR)"}, {1000, "(thousands of EUR)"}, {1e-12, "(trillionths of EUR)"},
      {1e12, "(trillions of EUR)"}, {1e6 * (1 + 1e-14), "(millions of EUR)"},
      {2, "(2 EUR)"},       {1e6 * 1.001, "(1.001e+06 EUR)"},
      // The tolerance, 1.110223024625157e-13 of the value, at and beside.
      {1 + 1.1e-13, "(EUR)"}, {1 + 1.2e-13, "(1 EUR)"},
      {1000 * (1 + 1.1e-13), "(thousands of EUR)"}, {1000 * (1 + 1.2e-13), "(1000 EUR)"},
  };
  // Powers of a thousand are matched within a relative tolerance, so 1000 * (1 + 1.1e-13) still
  // reads as thousands, while 1.2e-13 beyond falls back to the number. That number is printed with
  // few digits, which is why a value just off 1 appears as "(1 EUR)". A missing or zero scale
  // names the currency alone.
  for (const auto& k : units) {
    SCOPED_TRACE(k.unit);
    char out[256];
    const int32_t n = rskg_unit_text(k.scale, "EUR     ", out);
    // The text is taken by the returned length. The currency comes in padded to eight characters,
    // and its blanks must not reach the closing bracket.
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), k.unit);
  }

  SLIST* display = nullptr;
  ASSERT_NE(host_slist_create(&display, ctx_, 84), 0);
  auto items = [&] {
    std::string out;
    for (int32_t i = 1; i <= display->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(display, i, &name, &length);
      slist_text value{};
      host_slist_get_char_at(display, i, &value);
      out += std::string(name, static_cast<std::size_t>(length)) + "=" +
             std::string(value.text, static_cast<std::size_t>(value.length)) + "\n";
    }
    return out;
  };
  name32 part{};
  // A name32 is padded with blanks to its full size, and its length field counts the characters in
  // use. Both have to be set, since code may read the one or the other.
  std::memset(part.name, ' ', sizeof part.name);
  std::memcpy(part.name, "MARKET", 6);
  part.length = 6;
  const struct {
    int32_t state;
    char type;
    const char* text;
  } states[] = {
      {1, 'O', "TITLE1=Profit and loss (thousands of EUR)\n"
               "TITLE2=Profit and loss against the first risk factor\n"},
      {2, 'O', "TITLE1=Profit and loss surface (thousands of EUR)\n"
               "TITLE2=Profit and loss against the first two risk factors\n"},
      {3, 'X', "TITLE1=Distribution of the exposure\nTITLE2=Simulated profit and loss\n"
               "TITLE3=Statistics\nXLABEL1=Exposure (thousands of EUR)\n"
               "XLABEL2=Exposure in percent\nYLABEL=Probability density\n"
               "YLABEL2=Cumulative probability\n"},
      {3, 'V', "TITLE1=Distribution of the profit and loss\nTITLE2=Simulated profit and loss\n"
               "TITLE3=Statistics\nXLABEL1=Profit and loss (thousands of EUR)\n"
               "XLABEL2=Profit and loss in percent\nYLABEL=Probability density\n"
               "YLABEL2=Cumulative probability\n"},
      {3, 'O', "TITLE1=Distribution of the profit and loss\nTITLE2=Simulated profit and loss\n"
               "TITLE3=Statistics\nXLABEL1=MARKET (thousands of EUR)\n"
               "XLABEL2=MARKET in percent\nYLABEL=Probability density\n"
               "YLABEL2=Cumulative probability\n"},
      {4, 'X', "TITLE1=Potential exposure over time (thousands of EUR)\n"
               "TITLE2=Potential exposure of the simulation part\n"
               "TITLE3=Influence of the risk factors\nXLABEL1=Simulation time\nXLABEL2=Date\n"},
      {4, 'V', "TITLE1=Value at risk over time (thousands of EUR)\n"
               "TITLE2=Value at risk of the simulation part\n"
               "TITLE3=Influence of the risk factors\nXLABEL1=Simulation time\nXLABEL2=Date\n"},
  };
  // In state 3 the type picks the wording: X speaks of exposure, V of profit and loss, and O puts
  // the part's own name, here MARKET, into the two axis labels. The scale is 1000 throughout, so
  // the unit text is the same in each case.
  for (const auto& k : states) {
    SCOPED_TRACE(std::to_string(k.state) + k.type);
    // DISPLAY is emptied between the cases, so the text compared holds the entries of one state
    // and none from the state before.
    host_slist_delete(display, 0x80, ctx_);
    EXPECT_EQ(rskg_build_titles(ctx_, k.state, 1000, "EUR     ", &part, nullptr, k.type, display),
              0);
    EXPECT_EQ(items(), k.text);
  }
  host_slist_delete(display, 0x80, ctx_);
  // A state without titles is refused with 100 and must leave DISPLAY empty, which is why the list
  // is cleared just before.
  EXPECT_EQ(rskg_build_titles(ctx_, 0, 1000, "EUR     ", &part, nullptr, 'O', display), 100);
  EXPECT_EQ(display->count, 0);
  // A DISPLAY the host does not know: every set fails.
  EXPECT_EQ(rskg_build_titles(ctx_, 1, 1, "EUR     ", &part, nullptr, 'O', nullptr), -999);
}

// The distribution type of the selected part (an empty one takes the first
// row's), and the part's label with its width (no label column: empty).
TEST_F(RskgDisplayData, DistributionTypeAndPartLabel) {
  SLIST* part_entry = nullptr;
  ASSERT_NE(host_slist_create(&part_entry, ctx_, 84), 0);
  ASSERT_EQ(host_slist_insert_int(part_entry, 12, -1, "NLNG", 4), 0);
  int16_t width = 0;
  char type = '?';
  name32 part{};
  // The entry exists but is not yet in the variable list, so the lookup fails with 150. Once
  // inserted it is found under its mixed-case name, and its NLNG of 12 comes back as the width.
  EXPECT_EQ(rskg_dist_type(ctx_, vars_, "EXPOSURE    ", &width, &type, &part), 150)
      << "no SIMULATIONPART entry";
  ASSERT_EQ(host_slist_insert_list(vars_, part_entry->id, -1, "SimulationPart", 14), 0);
  const struct {
    const char* selected;  // "" for none
    const char* first;
    char type;
    const char* part;
  } cases[] = {
      {"", "exposure    ", 'X', "exposure"}, {"", "P/L         ", 'V', "P/L"},
      {"", "MARKET      ", 'O', "MARKET"},   {"p/l", "EXPOSURE    ", 'V', "p/l"},
      {"", "EXPOSURES   ", 'O', "EXPOSURES"},
  };
  // A selected part wins over the first row: "p/l" gives V although the row says EXPOSURE. The
  // comparison ignores case but takes the whole name, so EXPOSURES is O and not X. The part keeps
  // the spelling it came with, without its trailing blanks.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first);
    name32 p{};
    std::memset(p.name, ' ', sizeof p.name);
    std::memcpy(p.name, k.selected, std::strlen(k.selected));
    // Length 0 is what marks the part as not selected; the blanks alone do not say so.
    p.length = static_cast<int16_t>(std::strlen(k.selected));
    EXPECT_EQ(rskg_dist_type(ctx_, vars_, k.first, &width, &type, &p), 0);
    EXPECT_EQ(width, 12);
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(std::string(p.name, static_cast<std::size_t>(p.length)), k.part);
  }

  rskg_part_label_text label{};
  label.length = 3;
  // The label starts with known text, so that a call which must not touch it can be told from one
  // that empties it.
  std::memcpy(label.text, "old", 3);
  EXPECT_EQ(rskg_part_label(ctx_, vars_, "Label", &label), -1) << "no SIMULATIONPARTLABEL entry";
  SLIST* label_entry = nullptr;
  ASSERT_NE(host_slist_create(&label_entry, ctx_, 84), 0);
  ASSERT_EQ(host_slist_insert_int(label_entry, 0, -1, "NLNG", 4), 0);
  ASSERT_EQ(host_slist_insert_list(vars_, label_entry->id, -1, "SIMULATIONPARTLABEL", 19), 0);
  EXPECT_EQ(rskg_part_label(ctx_, vars_, "Label", &label), 0);
  EXPECT_EQ(std::string(label.text, 3), "old") << "no width: the label stays";
  // The width is changed in the entry already in the list, so the next calls see 10. A longer
  // label is cut to it, "Long label text" becoming "Long label", and a shorter one loses its
  // trailing blanks. A null label still returns the width but leaves a length of 0.
  ASSERT_EQ(host_slist_set_int(label_entry, 10, "NLNG", 4, 1, 1), 0);
  EXPECT_EQ(rskg_part_label(ctx_, vars_, "Long label text", &label), 10);
  EXPECT_EQ(std::string(label.text, static_cast<std::size_t>(label.length)), "Long label");
  EXPECT_EQ(rskg_part_label(ctx_, vars_, "Mkt       ", &label), 10);
  EXPECT_EQ(std::string(label.text, static_cast<std::size_t>(label.length)), "Mkt");
  EXPECT_EQ(rskg_part_label(ctx_, vars_, nullptr, &label), 10) << "no label column";
  EXPECT_EQ(label.length, 0);
}

// State 3's bars: blank names are left out, the RI follow their names; a
// group with only blank names or only missing RI draws nothing.
TEST_F(RskgDisplayData, SensitivityBars) {
  ASSERT_EQ(DataSetBuilder(work_, "SIMRFIM")
                .chr("G", 1).num("RI").chr("NAME", 8)
                .rows({{"A", 0.5, "RATE"}, {"A", 0.9, ""}, {"A", 0.2, "FX"},
                       {"B", 0.5, ""}, {"C", missing(), "EQ"}})
                .replace().commit(),
            0);
  SLIST* vlist = nullptr;
  SLIST* hlist = nullptr;
  ASSERT_NE(host_slist_create(&vlist, ctx_, 84), 0);
  ASSERT_NE(host_slist_create(&hlist, ctx_, 84), 0);
  // The two lists are read in step: item i of one is the name and item i of the other its RI. A
  // bar left out of one list alone would shift the pairs, and the counts are compared below for
  // the same reason.
  auto lists = [&] {
    std::string out;
    for (int32_t i = 1; i <= vlist->count; ++i) {
      slist_text name{};
      host_slist_get_char_at(vlist, i, &name);
      double v = 0;
      host_slist_get_num_at(hlist, i, &v);
      char text[32];
      std::snprintf(text, sizeof text, "%g", v);
      out += std::string(name.text, static_cast<std::size_t>(name.length)) + "=" +
             (is_missing(v) ? std::string(".") : std::string(text)) + ";";
    }
    return out;
  };
  const struct {
    int16_t group;
    int32_t code;
    const char* bars;
  } cases[] = {{0, 0, "RATE=0.5;FX=0.2;"}, {1, rskg_nothing_drawn, ""}, {2, rskg_nothing_drawn, "EQ=.;"}};
  // Group A loses its middle row for the blank name, and 0.9 goes with it instead of moving to FX.
  // Group C differs from B: its bar has a name, so it is listed with a missing RI, yet the code
  // still says that nothing is drawn.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.group);
    open("SIMRFIM", {"RI", "NAME"}, k.group);
    int32_t id = 0;
    ASSERT_EQ(host_slist_get_list_at(vars_, 2, &id), 0);
    // open() leaves the character variable without a width, and the builder needs one to read the
    // names. NAME is the second variable, hence position 2, and 8 is its length in the member.
    ASSERT_EQ(host_slist_insert_int(host_slist_from_id(id, ctx_), 8, -1, "NLNG", 4), 0);
    EXPECT_EQ(rskg_rfim_data(ctx_, nav_.get(), vars_, vlist, hlist), k.code);
    EXPECT_EQ(lists(), k.bars);
    EXPECT_EQ(vlist->count, hlist->count);
  }
  // Opening again rebuilds the variable list, so the width added in the loop is gone. That absence
  // is the case tested here.
  open("SIMRFIM", {"RI", "NAME"}, 0);
  EXPECT_EQ(rskg_rfim_data(ctx_, nav_.get(), vars_, vlist, hlist), 100) << "NAME has no width";
}

// State 4's bars: the selected part's rows (compared case-blind over the
// first 32 of its 40 characters) with a time and a date, three times of four
// risk factors: 12 rows named " 1" to "12" (15 rows read), NHVALS 4, HMAX the
// largest RI.
TEST_F(RskgDisplayData, BarsOverTimeOfTheSelectedPart) {
  std::vector<std::vector<fixture::Value>> rows;
  const std::string market = "market" + std::string(26, ' ') + "ZZ";  // differs past 32
  // Each time has four rows for MARKET and one for OTHER. The second factor's row spells the part
  // in lower case with ZZ after the 32nd character, and it must still match.
  for (int t = 1; t <= 3; ++t) {
    for (int f = 1; f <= 4; ++f)
      rows.push_back({"A", f == 2 ? market : "MARKET", "R", t, 20000 + t, t * 10 + f,
                      "RF" + std::to_string(f)});
    rows.push_back({"A", "OTHER", "R", t, 20000 + t, 99, "RF9"});
  }
  // These two rows belong to the selected part but lack a time or a factor name. Their RI, 50 and
  // 60, are above every RI that is kept, so counting either row by mistake would show in HMAX.
  rows.push_back({"A", "MARKET", "R", missing(), 20000, 50, "RFX"});
  rows.push_back({"A", "MARKET", "R", 4, 20004, 60, ""});
  ASSERT_EQ(DataSetBuilder(work_, "SIMRFIM4")
                .chr("G", 1).chr("SIMULATIONPART", 40).chr("RESULTNAME", 1)
                .num("SIMULATIONTIME").num("_DATE_").num("RI").chr("NAME", 8)
                .rows(rows).replace().commit(),
            0);
  open("SIMRFIM4", {"SIMULATIONPART", "RESULTNAME", "SIMULATIONTIME", "_DATE_", "RI", "NAME"}, 0);
  // The widths stand in the order of the variables passed to open(): the lengths of the three
  // character columns, and 0 for the numeric ones.
  const int32_t widths[] = {40, 1, 0, 0, 0, 8};
  for (int32_t i = 0; i < 6; ++i) {
    int32_t id = 0;
    ASSERT_EQ(host_slist_get_list_at(vars_, i + 1, &id), 0);
    ASSERT_EQ(host_slist_insert_int(host_slist_from_id(id, ctx_), widths[i], -1, "NLNG", 4), 0);
  }
  name32 part{};
  std::memset(part.name, ' ', sizeof part.name);
  std::memcpy(part.name, "Market", 6);
  part.length = 6;
  char type = '?';
  int32_t nh = -1;
  double hmax = -1;
  EXPECT_EQ(rskg_time_rfim_data(ctx_, nav_.get(), vars_, &part, &type, coords_, &nh, &hmax), 0);
  EXPECT_EQ(type, 'O');
  EXPECT_EQ(nh, 4);
  // The largest RI kept is 3 * 10 + 4 = 34. OTHER has 99, so the maximum is taken after the rows
  // of other parts are left out.
  EXPECT_EQ(hmax, 34);
  ASSERT_EQ(coords_->count, 12);
  const std::string text = coords_text();
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "[ 1] SIMULATIONTIME=1 _DATE_=20001 RI=11 NAME=\"RF1\"\n")
      << text;
  EXPECT_NE(text.find("[12] SIMULATIONTIME=3 _DATE_=20003 RI=34"), std::string::npos) << text;

  // Another part selected: its one row a time; an unknown part: nothing.
  std::memcpy(part.name, "OTHER ", 6);
  part.length = 5;
  EXPECT_EQ(rskg_time_rfim_data(ctx_, nav_.get(), vars_, &part, &type, coords_, &nh, &hmax), 0);
  EXPECT_EQ(coords_->count, 3);
  EXPECT_EQ(nh, 1);
  EXPECT_EQ(hmax, 99);
  std::memcpy(part.name, "NONE  ", 6);
  part.length = 4;
  EXPECT_EQ(rskg_time_rfim_data(ctx_, nav_.get(), vars_, &part, &type, coords_, &nh, &hmax),
            rskg_nothing_drawn);
  EXPECT_EQ(coords_->count, 0);
  EXPECT_EQ(hmax, 0);
}

// State 3's statistics of the first row: LIMITS over the scale and signed by
// the distribution type (an absent statistic missing), and a STATS entry per
// statistic with its label (or name), estimate and text in 19 of 20
// characters; without a label column the label's absence is 150.
TEST_F(RskgDisplayData, StatisticsAndLimits) {
  ASSERT_EQ(DataSetBuilder(work_, "SIMSTAT3")
                .chr("G", 1).chr("SIMULATIONPART", 8).num("VAR").num("VAR_L").num("VAR_U")
                .num("VARPCT").num("MEAN").chr("SIMULATIONPARTLABEL", 20)
                .rows({{"A", "exposure", 5000, 4000, 6000, 0.05, 12.5, "Counterparty risk"},
                       {"B", "P/L", 5000, missing(), 6000, 0.05, -1.25, "Market"}})
                .replace().commit(),
            0);
  const std::vector<std::string> xs{"SIMULATIONPART", "VAR", "VAR_L", "VAR_U", "VARPCT", "MEAN",
                                    "SIMULATIONPARTLABEL"};
  // The entries are completed by position, so the table follows the order of xs: a width for the
  // two character columns, labels for VAR and MEAN, and a text of 10 characters with 2 decimals
  // for every entry. The default format is the first row of the host's format table.
  auto describe = [&](host_format_handle code = host_format_row_handle) {
    const struct {
      int32_t nlng;
      const char* label;
    } entries[] = {{8, ""}, {0, "Value at risk"}, {0, ""}, {0, ""}, {0, ""}, {0, "Mean"}, {20, ""}};
    for (int32_t i = 0; i < vars_->count; ++i) {
      int32_t id = 0;
      ASSERT_EQ(host_slist_get_list_at(vars_, i + 1, &id), 0);
      SLIST* e = host_slist_from_id(id, ctx_);
      ASSERT_EQ(host_slist_insert_int(e, entries[i].nlng, -1, "NLNG", 4), 0);
      // A statistic with no label gets no LABEL item at all, instead of an empty one. This is the
      // case in which its entry name is used.
      if (*entries[i].label != '\0') {
        ASSERT_EQ(host_slist_insert_char(e, entries[i].label,
                                         static_cast<int32_t>(std::strlen(entries[i].label)), -1,
                                         "LABEL", 5),
                  0);
      }
      ASSERT_EQ(host_slist_insert_int(e, 10, -1, "NFL", 3), 0);
      ASSERT_EQ(host_slist_insert_int(e, 2, -1, "NFD", 3), 0);
      ASSERT_EQ(host_slist_insert_int(e, code, -1, "NFCODE", 6), 0);
    }
  };
  SLIST* stats = nullptr;
  SLIST* limits = nullptr;
  ASSERT_NE(host_slist_create(&stats, ctx_, 84), 0);
  ASSERT_NE(host_slist_create(&limits, ctx_, 84), 0);
  // The limits are read by position, so the text fixes their order as well as their values.
  auto limit_text = [&] {
    std::string out;
    for (int32_t i = 1; i <= limits->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(limits, i, &name, &length);
      double v = 0;
      host_slist_get_num_at(limits, i, &v);
      char text[32];
      std::snprintf(text, sizeof text, "%g", v);
      out += std::string(name, static_cast<std::size_t>(length)) + "=" +
             (is_missing(v) ? std::string(".") : std::string(text)) + " ";
    }
    return out;
  };
  auto stat_text = [&] {
    std::string out;
    for (int32_t i = 1; i <= stats->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(stats, i, &name, &length);
      int32_t id = 0;
      host_slist_get_list_at(stats, i, &id);
      SLIST* e = host_slist_from_id(id, ctx_);
      slist_text statistic{}, text{};
      // Item 1 of an entry is the statistic's label or name and item 3 its text.
      host_slist_get_char_at(e, 1, &statistic);
      host_slist_get_char_at(e, 3, &text);
      out += "[" + std::string(name, static_cast<std::size_t>(length)) + "] " +
             std::string(statistic.text, static_cast<std::size_t>(statistic.length)) + " |" +
             std::string(text.text, static_cast<std::size_t>(text.length)) + "|\n";
    }
    return out;
  };

  open("SIMSTAT3", xs, 0);
  describe();
  char type = '?';
  rskg_part_label_text label{};
  // VAR and its bounds are divided by 1000, giving 5, 4 and 6, while the percentage stays at 0.05.
  // The member has no bounds for the percentage, so those two limits are missing. For type X
  // nothing changes sign.
  EXPECT_EQ(rskg_stat_data(ctx_, nav_.get(), vars_, 1000, stats, limits, &type, &label), 0);
  EXPECT_EQ(type, 'X');
  EXPECT_EQ(std::string(label.text, static_cast<std::size_t>(label.length)), "Counterparty risk");
  EXPECT_EQ(limit_text(), "AR=5 AR_L=4 AR_U=6 ARPCT=0.05 ARPCT_L=. ARPCT_U=. ");
  // 20 characters: the text right-justified in the first 19. A statistic
  // without a label is named as its entry.
  EXPECT_EQ(stat_text(), "[1] Value at risk |            5000.00 |\n"
                         "[2] var_l |            4000.00 |\n"
                         "[3] var_u |            6000.00 |\n"
                         "[4] varpct |               0.05 |\n"
                         "[5] Mean |              12.50 |\n");
  // Each format's text, right-justified in the first 19 of 20 characters.
  auto handle_of = [](std::string_view name) {
    // A handle is the position in the format table added to the handle of its first row, so the
    // name is searched for and its index added. An unknown name gives the code for no format.
    for (int32_t i = 0; i < host_format_row_count; ++i)
      if (name == host_format_rows[i].name) return host_format_row_handle + i;
    return host_format_code_none;
  };
  const struct {
    host_format_handle code;
    const char* text;
  } formats[] = {
      {handle_of("D"), "[1] Value at risk |           5,000.00 |\n"
                       "[2] var_l |           4,000.00 |\n"
                       "[3] var_u |           6,000.00 |\n"
                       "[4] varpct |               0.05 |\n"
                       "[5] Mean |              12.50 |\n"},
      {handle_of("BEST"), "[1] Value at risk |               5000 |\n"
                          "[2] var_l |               4000 |\n"
                          "[3] var_u |               6000 |\n"
                          "[4] varpct |               0.05 |\n"
                          "[5] Mean |               12.5 |\n"},
  };
  for (const auto& f : formats) {
    // The navigator is opened anew for each format because describe() appends its items. A second
    // call on the same entries would leave two NFCODE items in each.
    open("SIMSTAT3", xs, 0);
    describe(f.code);
    EXPECT_EQ(rskg_stat_data(ctx_, nav_.get(), vars_, 1000, stats, limits, &type, &label), 0);
    EXPECT_EQ(stat_text(), f.text) << host_format_row_of(f.code)->name;
  }

  open("SIMSTAT3", xs, 1);
  describe();
  // This row is P/L, so the type is V and the limits turn negative. The missing VAR_L stays
  // missing, and the statistic's size is untouched by the missing scale: 5000 becomes -5000.
  EXPECT_EQ(rskg_stat_data(ctx_, nav_.get(), vars_, missing(), stats, limits, &type, &label), 0);
  EXPECT_EQ(type, 'V');
  EXPECT_EQ(limit_text(), "AR=-5000 AR_L=. AR_U=-6000 ARPCT=-0.05 ARPCT_L=. ARPCT_U=. ")
      << "negated, over the scale 1 for a missing one";

  // Without a label column: no label entry, 150.
  open("SIMSTAT3", {"SIMULATIONPART", "VAR", "VAR_L", "VAR_U", "VARPCT", "MEAN"}, 0);
  describe();
  // The statistics themselves are present as before, so the code comes from the label entry alone.
  EXPECT_EQ(rskg_stat_data(ctx_, nav_.get(), vars_, 1000, stats, limits, &type, &label), 150);
}

// State 4: the selected part's rows over time; COORDS from SIMULATIONTIME to
// the last percentage column with the value at risk over the scale; STATS
// with one Estimate/Text pair per row of the part. Without any value-at-risk
// column nothing is scaled (scale 1) and COORDS holds every numeric column.
TEST_F(RskgDisplayData, StatisticsOverTime) {
  ASSERT_EQ(DataSetBuilder(work_, "SIMSTAT4")
                .chr("G", 1).chr("SIMULATIONPART", 8).chr("RESULTNAME", 1)
                .num("SIMULATIONTIME").num("_DATE_").num("VAR").num("VAR_U").num("VARPCT")
                .num("MEAN").chr("SIMULATIONPARTLABEL", 12)
                .rows({{"A", "MARKET", "R", 1, 101, 1000, 2000, 0.01, 5, "Market risk"},
                       {"A", "OTHER", "R", 1, 101, 9, 7, 0.5, 5, "Other"},
                       {"A", "market", "R", 2, 102, 2000, 4000, 0.02, 5, "Market risk"},
                       {"A", "MARKET", "R", 3, 103, 3000, 6000, missing(), 5, "Market risk"}})
                .replace().commit(),
            0);
  // Attributes are found by name here, not by position, because the test opens two different sets
  // of variables. The names are compared in lower case, the form in which they stand in the
  // variable list.
  auto describe = [&] {
    for (int32_t i = 1; i <= vars_->count; ++i) {
      int32_t id = 0;
      ASSERT_EQ(host_slist_get_list_at(vars_, i, &id), 0);
      SLIST* e = host_slist_from_id(id, ctx_);
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(vars_, i, &name, &length);
      const std::string n(name, static_cast<std::size_t>(length));
      const int32_t nlng = n == "simulationpart" ? 8 : n == "simulationpartlabel" ? 12 : 1;
      ASSERT_EQ(host_slist_insert_int(e, nlng, -1, "NLNG", 4), 0);
      ASSERT_EQ(host_slist_insert_int(e, 8, -1, "NFL", 3), 0);
      ASSERT_EQ(host_slist_insert_int(e, 1, -1, "NFD", 3), 0);
      ASSERT_EQ(host_slist_insert_int(e, host_format_row_handle, -1, "NFCODE", 6), 0);
    }
  };
  SLIST* stats = nullptr;
  ASSERT_NE(host_slist_create(&stats, ctx_, 84), 0);
  open("SIMSTAT4", {"SIMULATIONPART", "RESULTNAME", "SIMULATIONTIME", "_DATE_", "VAR", "VAR_U",
                    "VARPCT", "MEAN", "SIMULATIONPARTLABEL"}, 0);
  describe();
  name32 part{};
  // An all-blank part with length 0 means that none is selected, so the first row's part is taken
  // and written back for the caller.
  std::memset(part.name, ' ', sizeof part.name);
  rskg_part_label_text label{};
  char type = '?';
  double scale = 0;
  // The OTHER row is dropped and "market" is kept as the second time, so the rows are named 1 to
  // 3. The largest values are in the thousands, which gives the scale 1000. VARPCT is not divided,
  // and MEAN is absent from COORDS because it comes after the last percentage column.
  EXPECT_EQ(rskg_time_stat_data(ctx_, nav_.get(), vars_, coords_, stats, &part, &label, &type,
                                &scale),
            0);
  EXPECT_EQ(std::string(part.name, static_cast<std::size_t>(part.length)), "MARKET");
  EXPECT_EQ(type, 'O');
  EXPECT_EQ(scale, 1000);
  EXPECT_EQ(std::string(label.text, static_cast<std::size_t>(label.length)), "Market risk");
  EXPECT_EQ(coords_text(),
            "[1] SIMULATIONTIME=1 _DATE_=101 VAR=1 VAR_U=2 VARPCT=0.01\n"
            "[2] SIMULATIONTIME=2 _DATE_=102 VAR=2 VAR_U=4 VARPCT=0.02\n"
            "[3] SIMULATIONTIME=3 _DATE_=103 VAR=3 VAR_U=6 VARPCT=.\n");
  // The six are SIMULATIONTIME, _DATE_, VAR, VAR_U, VARPCT and MEAN. MEAN is here although COORDS
  // left it out, and VAR is therefore entry 3.
  ASSERT_EQ(stats->count, 6) << "every numeric entry from SIMULATIONTIME on";
  int32_t id = 0;
  ASSERT_EQ(host_slist_get_list_at(stats, 3, &id), 0);
  SLIST* var = host_slist_from_id(id, ctx_);
  ASSERT_EQ(var->count, 7) << "STATISTIC and three Estimate/Text pairs";
  double estimate = 0;
  // The number in the item name counts the rows of the part, not the rows of the member: Estimate2
  // is the fourth column set's "market" row at time 2, not the OTHER row that stands second.
  ASSERT_EQ(host_slist_get_num(var, "Estimate2", 9, 1, 1, &estimate, 0), 0);
  EXPECT_EQ(estimate, 2000) << "estimates are not scaled";
  const char* text = nullptr;
  int16_t length = 0;
  ASSERT_EQ(host_slist_get_char(var, "Text3", 5, 1, 1, &text, &length, "", 0), 0);
  // The text is 20 characters long: 3000.0 right-justified in 19 and one blank after it.
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "             3000.0 ");

  // No value-at-risk column: scale 1, every numeric column in COORDS.
  open("SIMSTAT4", {"SIMULATIONPART", "RESULTNAME", "SIMULATIONTIME", "_DATE_", "MEAN",
                    "SIMULATIONPARTLABEL"}, 0);
  describe();
  // The scale is set back to 0, so the 1 below is written by this call and is not left from the
  // one before.
  scale = 0;
  EXPECT_EQ(rskg_time_stat_data(ctx_, nav_.get(), vars_, coords_, stats, &part, &label, &type,
                                &scale),
            0);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(coords_text(),
            "[1] SIMULATIONTIME=1 _DATE_=101 MEAN=5\n"
            "[2] SIMULATIONTIME=2 _DATE_=102 MEAN=5\n"
            "[3] SIMULATIONTIME=3 _DATE_=103 MEAN=5\n");
}

// The dispatcher over a context: state 1 fills COORDS and DISPLAY's titles,
// SCALE and no DISTTYPE; a group with nothing to draw goes on, its message in
// the result text when one is given; a state-3 context without its SIMDENS
// variables answers -1 with the message in the result text, or 100 with it
// in the log.
TEST_F(RskgDisplayData, TheDispatcherReportsBothWays) {
  ASSERT_EQ(DataSetBuilder(work_, "PLCURVE")
                .chr("G", 1).num("FACTOR1").num("PL")
                .rows({{"A", 1, 2500}, {"A", 2, 3000}, {"B", 1, missing()}})
                .replace().commit(),
            0);
  mcn_ctx_holder holder{};
  ASSERT_EQ(rskg_context_create(ctx_, &holder), 0);
  auto* c = static_cast<rskg_context*>(holder.context);
  std::memcpy(c->currency, "EUR     ", 8);
  c->display_state = 1;
  open("PLCURVE", {"FACTOR1", "PL"}, 0);
  // The context's variable list is the one open() described.
  for (int32_t i = 1; i <= vars_->count; ++i) {
    int32_t id = 0;
    const char* name = nullptr;
    int16_t length = 0;
    ASSERT_EQ(host_slist_get_list_at(vars_, i, &id), 0);
    ASSERT_EQ(host_slist_name_at(vars_, i, &name, &length), 0);
    SLIST* copy = nullptr;
    ASSERT_NE(host_slist_create(&copy, ctx_, 84), 0);
    ASSERT_EQ(host_slist_insert_list(c->dispvars, copy->id, -1, name, length), 0);
  }
  // The navigator is only lent to the context. nav_ still owns it, so the slot is set back to null
  // before the context is freed.
  c->nav[0] = nav_.get();
  EXPECT_EQ(rskg_build_display_data(ctx_, c, nullptr), 0);
  EXPECT_EQ(c->coords->count, 2);
  EXPECT_EQ(c->scale, 1000);
  double scale = 0;
  EXPECT_EQ(host_slist_get_num(c->display, "SCALE", 5, 1, 1, &scale, 0), 0);
  EXPECT_EQ(scale, 1000);
  const char* title = nullptr;
  int16_t length = 0;
  ASSERT_EQ(host_slist_get_char(c->display, "TITLE1", 6, 1, 1, &title, &length, "", 0), 0);
  EXPECT_EQ(std::string(title, static_cast<std::size_t>(length)),
            "Profit and loss (thousands of EUR)");
  // A result of 0 means the name was not found, as positions in a list start at 1.
  EXPECT_EQ(host_slist_find(c->display, "DISTTYPE", 8, 1, 1), 0) << "no type in state 1";

  // Group B draws nothing: the build goes on, and the message goes into
  // the text when there is one.
  int32_t nobs = 0, gid = 0, line_length = 0;
  char* line = nullptr;
  // The navigator is moved in place rather than through open(), which would close the one that
  // c->nav[0] points to.
  ASSERT_EQ(zbynav1(nav_.get(), 0, zbynav_act_set, 1, &nobs, &gid, &line, &line_length), 3);
  char buffer[200];
  // The result text starts with room for 200 characters and a length of 0. What the dispatcher
  // wrote is read by that length.
  counted_str text{200, 0, buffer};
  // An empty group counts as success for the whole build, hence 0 and not the builder's own code.
  // The message is the sign that tells it from a drawn one.
  EXPECT_EQ(rskg_build_display_data(ctx_, c, &text), 0);
  EXPECT_EQ(std::string(buffer, text.length), "The current BY group has nothing to display.");
  EXPECT_EQ(c->scale, 1000) << "state 1 keeps its scale";

  // State 3 without the SIMDENS variables.
  c->display_state = 3;
  // The log is emptied first, so that the two checks on it concern this state alone. With a result
  // text the message must stay out of the log and the code is -1; without one it goes into the log
  // and the code is 100.
  host.log().clear();
  EXPECT_EQ(rskg_build_display_data(ctx_, c, &text), -1);
  EXPECT_EQ(std::string(buffer, text.length), "The display cannot be built.");
  EXPECT_FALSE(host.log().contains("The display cannot be built."));
  EXPECT_EQ(rskg_build_display_data(ctx_, c, nullptr), 100);
  EXPECT_TRUE(host.log().contains("The display cannot be built."));

  c->nav[0] = nullptr;  // the test's navigator, closed by the fixture
  rskg_context_free(ctx_, c);
}

// The result members the display tests share are whole members the
// navigator reads: state 4's bars of the first analysis and case hold three
// times of four factors of MARKET, named " 1" to "12".
TEST_F(RskgDisplayData, TheResultMembersReadThrough) {
  namespace results = fixture::results;
  // Members that are not read further here are checked with EXPECT, so one failing does not hide
  // the others. The last is read below, and the test stops if it was not written.
  EXPECT_EQ(results::pl_curve(work_), 0);
  EXPECT_EQ(results::pl_curve_lacking(work_), 0);
  EXPECT_EQ(results::pl_surface(work_), 0);
  EXPECT_EQ(results::sim_density(work_), 0);
  EXPECT_EQ(results::sim_statistics(work_), 0);
  EXPECT_EQ(results::sim_statistics(work_, false), 0);
  EXPECT_EQ(results::sim_factors(work_), 0);
  EXPECT_EQ(results::sim_statistics_over_time(work_), 0);
  ASSERT_EQ(results::sim_factors_over_time(work_), 0);

  // Two BY variables make up the group, so index 0 is the first analysis together with its first
  // case.
  open("SIMRFIM4", {"SIMULATIONPART", "RESULTNAME", "SIMULATIONTIME", "_DATE_", "RI", "NAME"}, 0,
       {"ANALYSISNUMBER", "SIMULATIONCASE"});
  const int32_t widths[] = {12, 16, 0, 0, 0, 16};
  for (int32_t i = 0; i < 6; ++i) {
    int32_t id = 0;
    ASSERT_EQ(host_slist_get_list_at(vars_, i + 1, &id), 0);
    // As in the other tests of this builder, open() does not supply the widths, and the character
    // columns cannot be read without them.
    ASSERT_EQ(host_slist_insert_int(host_slist_from_id(id, ctx_), widths[i], -1, "NLNG", 4), 0);
  }
  name32 part{};
  std::memset(part.name, ' ', sizeof part.name);
  char type = '?';
  int32_t nh = 0;
  double hmax = 0;
  EXPECT_EQ(rskg_time_rfim_data(ctx_, nav_.get(), vars_, &part, &type, coords_, &nh, &hmax), 0);
  // No part was selected, so the name comes from the first row of the group.
  EXPECT_EQ(std::string(part.name, static_cast<std::size_t>(part.length)), "MARKET");
  EXPECT_EQ(nh, 4);
  EXPECT_DOUBLE_EQ(hmax, 0.43);
  // Three times of four factors give twelve rows, enough for two-digit names, so the first is
  // padded to " 1" and the last is "12".
  ASSERT_EQ(coords_->count, 12);
  const char* first = nullptr;
  const char* last = nullptr;
  int16_t length = 0;
  ASSERT_EQ(host_slist_name_at(coords_, 1, &first, &length), 0);
  EXPECT_EQ(std::string(first, static_cast<std::size_t>(length)), " 1");
  ASSERT_EQ(host_slist_name_at(coords_, 12, &last, &length), 0);
  EXPECT_EQ(std::string(last, static_cast<std::size_t>(length)), "12");
}

}  // namespace
