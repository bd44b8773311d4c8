// Tests of the matrix operations: operation names (case, blanks, the
// 8-character cut, the host's upper-casing in both modes) and every operation
// on small matrices whose results are worked out by hand, with the operand
// checks, the sweep through the host's kernel and its flag string.
#include "src/routines/mated/matrix_ops.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "src/routines/mated/bk_factor.h"
#include "tests/support/host_fixture.h"
#include "tests/support/packed_matrix.h"

namespace {
namespace matrix_ops_test {

using qel::test::Packed;

// Neither value can serve as a diagonal or matrix factor: MULTDIAG with infinity and MULTMAT with
// NaN must answer -998 and leave the matrix as it was. The NaN is also used as a pivot in the
// sweep test.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class MatrixOpTest : public qel::test::HostFixture {
 protected:
  // Read through the host object on each call, so it can be used only while the fixture has a host
  // attached.
  double missing() const { return mcn_host_object->host_missing_value->missing; }
};

// ------------------------------------------------------------ operation names

TEST_F(MatrixOpTest, OperationNames) {
  struct Case {
    std::string text;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"NONE", 0},
      {"NONE    ", 0},
      {"IDENTITY", 1},
      {"identity", 1},
      {" identity", 1},
      {"   Identity   ", 1},
      {"ADDDIAG", 2},
      {"multdiag", 3},
      {"multmat", 4},
      {"MultMat ", 4},
      {"COV2CORR", 5},
      {"corr2cov", 6},
      {"elem", 7},
      {"ADD", 8},
      {"  add", 8},
      {"Mult", 9},
      {"sweep", 10},
      {std::string(300, ' ') + "sweep" + std::string(40, ' '), 10},
      // Cut to 8 characters, which then match no keyword.
      {"MULTMATRIX", -1},
      {"ADDDIAGONAL", -1},
      {"SWEEPING", -1},
      {"IDENT", -1},
      {"ADD X", -1},
      {"MULT\tX", -1},
      {"", -1},
      {"        ", -1},
      {std::string("NONE\0", 5), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // The name is passed as pointer and length, so blank skipping and upper-casing have to work on
    // a copy; comparing with this text afterwards proves it.
    const std::string before = c.text;
    EXPECT_EQ(matrix_op_code(c.text.data(), static_cast<int32_t>(c.text.size())), c.code);
    EXPECT_EQ(c.text, before) << "the caller's text was changed";
  }
  // A null pointer or a negative length gives the same -1 as an unknown name, without the text
  // being read.
  EXPECT_EQ(matrix_op_code(nullptr, 5), -1);
  EXPECT_EQ(matrix_op_code("NONE", -3), -1);
  // Only `length` characters are read.
  EXPECT_EQ(matrix_op_code("ADDDIAG", 3), 8);
  // The length applies before the keyword match: four characters leave "MULT", code 9, while the
  // whole text is cut to "MULTMATR" and matches nothing.
  EXPECT_EQ(matrix_op_code("MULTMATRIX", 4), 9);
}

// The host service is installed as a plain function pointer with no room for a context argument,
// so what it records has to live in static members.
struct UpcaseCalls {
  static inline int calls = 0;
  static inline int32_t length = 0;
  static inline std::string seen;
};

// The host's double-byte upper-casing: records what it was given.
void recording_upcase(char* text, int32_t length) {
  ++UpcaseCalls::calls;
  UpcaseCalls::length = length;
  // Copied before the loop below changes the text in place, so the test sees the characters as
  // they arrived, still in lower case.
  UpcaseCalls::seen.assign(text, static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

TEST_F(MatrixOpTest, UpperCasingGoesThroughTheHostKernelInDoubleByteMode) {
  host.set_service(0, 331, &recording_upcase);
  struct Case {
    uint64_t dbcs;
    int calls;
  };
  // Each pair is the host's double-byte setting and the number of recorder calls expected. With 0
  // the name must still be recognised as code 6, but without the recorder.
  for (const Case& c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.dbcs);
    host.set_dbcs(c.dbcs);
    UpcaseCalls::calls = 0;
    // Of the ten characters two are leading blanks. The recorder must get the remaining eight,
    // which shows that blanks are skipped before the upper-casing.
    EXPECT_EQ(matrix_op_code("  corr2cov", 10), 6);
    EXPECT_EQ(UpcaseCalls::calls, c.calls);
    if (c.calls > 0) {
      EXPECT_EQ(UpcaseCalls::length, 8);
      EXPECT_EQ(UpcaseCalls::seen, "corr2cov");
    }
  }
  host.set_dbcs(0);
}

// ------------------------------------------------------------------ operations

struct OpCase {
  std::string name;
  int32_t code;
  int32_t position;
  // The number of operands is also passed as the order n, so two operands go with 3 packed
  // elements and three operands with 6.
  std::vector<double> operands;
  Packed a;
  int32_t result;
  Packed expected;  // the matrix afterwards
  // The operations 5 and 6 overwrite their operands with scale factors: a variance of 4 becomes
  // 1/sqrt(4) = 0.5 under COV2CORR and sqrt(4) = 2 under CORR2COV.
  std::vector<double> operands_after;  // empty: not checked
};

TEST_F(MatrixOpTest, OperationsOnSmallMatrices) {
  // Stands in operands an operation must not depend on. ADDDIAG, MULTDIAG and MULTMAT take their
  // value from the first operand, ADD and MULT from the one at the position, so {m, m, 10} is
  // valid for ADD at 2.
  const double m = missing();
  // The lower triangle is stored row by row, which puts the diagonal at elements 0, 2 and 5. Row
  // and column 1 are elements 1, 2 and 4, the ones that MULT -1 at 1 negates.
  const Packed a3 = {1, 2, 3, 4, 5, 6};  // [[1,2,4],[2,3,5],[4,5,6]]
  // With factors 0.5 and 1/3, COV2CORR turns the covariance 2 into 2 x 0.5 x 1/3 = 1/3; CORR2COV
  // turns the correlation 0.5 into 0.5 x 2 x 3 = 3.
  const std::vector<OpCase> cases = {
      {"NONE", 0, 0, {m, m, m}, a3, 0, a3, {}},
      {"IDENTITY", 1, 0, {m, m, m}, a3, 0, {1, 0, 1, 0, 0, 1}, {}},
      {"ADDDIAG 2", 2, 0, {2, m, m}, a3, 0, {3, 2, 5, 4, 5, 8}, {}},
      {"ADDDIAG missing", 2, 0, {m, m, m}, a3, -998, a3, {}},
      {"MULTDIAG -1", 3, 0, {-1, m, m}, a3, 0, {-1, 2, -3, 4, 5, -6}, {}},
      {"MULTDIAG infinity", 3, 0, {inf, m, m}, a3, -998, a3, {}},
      {"MULTMAT 0.5", 4, 0, {0.5, m, m}, a3, 0, {0.5, 1, 1.5, 2, 2.5, 3}, {}},
      {"MULTMAT without PARAMETER", 4, 0, {m, m, m}, a3, -998, a3, {}},
      {"MULTMAT NaN", 4, 0, {nan, m, m}, a3, -998, a3, {}},
      {"COV2CORR [[4,2],[2,9]]", 5, 0, {m, m}, {4, 2, 9}, 0, {1, 1.0 / 3, 1},
       {0.5, 1.0 / 3}},
      // A zero variance: no scale factor, diagonal kept, row zero off it.
      {"COV2CORR zero variance", 5, 0, {m, m, m}, {4, 2, 0, 1, 3, 9}, 0,
       {1, 0, 0, 1.0 / 6, 0, 1}, {0.5, 0, 1.0 / 3}},
      {"COV2CORR negative variance", 5, 0, {m, m}, {-4, 2, 9}, 0, {-4, 0, 1}, {0, 1.0 / 3}},
      {"CORR2COV variances 4, 9", 6, 0, {4, 9}, {1, 0.5, 1}, 0, {4, 3, 9}, {2, 3}},
      // The first row's diagonal is already scaled when the second fails.
      {"CORR2COV variance 0", 6, 0, {4, 0}, {1, 0.5, 1}, -998, {4, 0.5, 1}, {}},
      {"CORR2COV negative variance", 6, 0, {-1, 9}, {1, 0.5, 1}, -998, {1, 0.5, 1}, {}},
      {"CORR2COV missing variance", 6, 0, {4, m}, {1, 0.5, 1}, -998, {4, 0.5, 1}, {}},
      {"ELEM at 1", 7, 1, {m, m, m}, a3, 0, {1, 0, 1, 4, 0, 6}, {}},
      {"ELEM at 0", 7, 0, {m, m, m}, a3, 0, {1, 0, 3, 0, 5, 6}, {}},
      // The diagonal element gets the value once.
      {"ADD 1 at 1 of a zero matrix", 8, 1, {m, 1, m}, Packed(6, 0.0), 0, {0, 1, 1, 0, 1, 0}, {}},
      {"ADD 10 at 2", 8, 2, {m, m, 10}, a3, 0, {1, 2, 3, 14, 15, 16}, {}},
      {"ADD missing", 8, 1, {5, m, 5}, a3, -998, a3, {}},
      {"MULT 2 at 0", 9, 0, {2, m, m}, a3, 0, {2, 4, 3, 8, 5, 6}, {}},
      {"MULT -1 at 1", 9, 1, {m, -1, m}, a3, 0, {1, -2, -3, 4, -5, 6}, {}},
      {"MULT missing", 9, 2, {3, 3, m}, a3, -998, a3, {}},
      {"code 11", 11, 0, {1, 1, 1}, a3, -998, a3, {}},
      {"code -1", -1, 0, {1, 1, 1}, a3, -998, a3, {}},
      {"position 3 of 3", 8, 3, {1, 1, 1}, a3, -998, a3, {}},
      {"position -1", 7, -1, {1, 1, 1}, a3, -998, a3, {}},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The operation works in place on both the matrix and the operands, so each case gets its own
    // copies.
    Packed a = c.a;
    std::vector<double> operands = c.operands;
    const int32_t n = static_cast<int32_t>(operands.size());
    EXPECT_EQ(matrix_apply_op(c.code, c.position, operands.data(), n, 1e-12, a.data()), c.result);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(a.size(), c.expected.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(a[i], c.expected[i], 1e-15) << "element " << i;
    for (std::size_t i = 0; i < c.operands_after.size(); ++i)
      EXPECT_NEAR(operands[i], c.operands_after[i], 1e-15) << "operand " << i;
  }
}

TEST_F(MatrixOpTest, NoMatrix) {
  double operands[1] = {1};
  double a[1] = {1};
  // An order of zero is refused even for NONE, which otherwise succeeds without touching anything.
  // The null operands below are refused for IDENTITY too, although it needs no operand value.
  EXPECT_EQ(matrix_apply_op(0, 0, operands, 0, 1e-12, a), -998);
  EXPECT_EQ(matrix_apply_op(1, 0, operands, -2, 1e-12, a), -998);
  EXPECT_EQ(matrix_apply_op(1, 0, nullptr, 1, 1e-12, a), -998);
  EXPECT_EQ(matrix_apply_op(1, 0, operands, 1, 1e-12, nullptr), -998);
}

TEST_F(MatrixOpTest, CovarianceAndCorrelationAreInverse) {
  // A 4 x 4 covariance to correlation and back with the same variances.
  const Packed cov = {4, 1.2, 9, -0.6, 2.1, 1, 0.8, -3, 0.25, 16};
  const int32_t n = 4;
  Packed a = cov;
  // COV2CORR takes the variances from the matrix diagonal, so the missing values here are only
  // overwritten.
  std::vector<double> scale(4, missing());
  ASSERT_EQ(matrix_apply_op(5, 0, scale.data(), n, 1e-12, a.data()), 0);
  for (int32_t i = 0; i < n; ++i) {
    // Compared exactly: the diagonal must be 1.0 itself, not a product that rounds close to it.
    EXPECT_EQ(a[matrix_packed_index(i, i)], 1.0);
    for (int32_t j = 0; j < i; ++j) {
      // The expected value comes straight from the definition, for example 1.2 / sqrt(9 x 4) = 0.2
      // for element (1, 0).
      const double expected = cov[matrix_packed_index(i, j)] /
                              std::sqrt(cov[matrix_packed_index(i, i)] * cov[matrix_packed_index(j, j)]);
      EXPECT_NEAR(a[matrix_packed_index(i, j)], expected, 1e-15);
    }
  }
  // The array from the first call cannot be reused, since it now holds reciprocal square roots
  // instead of variances.
  std::vector<double> variances = {4, 9, 1, 16};
  ASSERT_EQ(matrix_apply_op(6, 0, variances.data(), n, 1e-12, a.data()), 0);
  // The tolerance is wider than above because the values have been rounded in two conversions and
  // reach 16.
  for (std::size_t i = 0; i < cov.size(); ++i) EXPECT_NEAR(a[i], cov[i], 1e-14) << i;
}

TEST_F(MatrixOpTest, SweepThroughTheHost) {
  // Taken once before the cases, so a block left behind by a refused sweep shows up as well as one
  // from a successful sweep.
  const uint64_t blocks = host.allocator().live_blocks();
  struct Case {
    std::string name;
    Packed a;
    int32_t position;
    double tolerance;
    int32_t result;
    Packed expected;
  };
  // For the negative pivot d = -4, a00 = -1/-4 = 0.25, a10 = 2/-4 = -0.5 and a11 = 1 - 2 x 2/-4 =
  // 2. A refused pivot answers -997 and leaves the matrix unchanged.
  const std::vector<Case> cases = {
      // d = 2: a00 = -1/2, a10 = 1/2, a11 = 3 - 1·1/2.
      {"[[2,1],[1,3]] on 0", {2, 1, 3}, 0, 1e-12, 0, {-0.5, 0.5, 2.5}},
      // d = 3: a11 = -1/3, a10 = 1/3, a00 = 2 - 1/3.
      {"[[2,1],[1,3]] on 1", {2, 1, 3}, 1, 1e-12, 0, {5.0 / 3, 1.0 / 3, -1.0 / 3}},
      {"negative pivot", {-4, 2, 1}, 0, 1e-12, 0, {0.25, -0.5, 2}},
      {"zero pivot", {0, 1, 3}, 0, 1e-12, -997, {0, 1, 3}},
      // The kernel's tolerance is a(p,p) x tolerance: a pivot of 2 with a
      // tolerance of 1 meets |2| <= |2| and is refused.
      {"tolerance 1", {2, 1, 3}, 0, 1, -997, {2, 1, 3}},
      {"NaN pivot", {nan, 1, 3}, 0, 1e-12, -997, {nan, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packed a = c.a;
    std::vector<double> work(2, missing());
    EXPECT_EQ(matrix_apply_op(10, c.position, work.data(), 2, c.tolerance, a.data()), c.result);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // NaN differs from everything, itself included, so a comparison by distance would fail even
      // where the element was kept.
      if (std::isnan(c.expected[i]))
        EXPECT_TRUE(std::isnan(a[i]));
      else
        EXPECT_NEAR(a[i], c.expected[i], 1e-15) << "element " << i;
    }
    EXPECT_EQ(host.allocator().live_blocks(), blocks) << "flag string not freed";
  }
  EXPECT_EQ(host.allocator().bad_frees(), 0u);
}

TEST_F(MatrixOpTest, SweepWithoutMemory) {
  Packed a = {2, 1, 3};
  double work[2];
  // Makes the first allocation fail. The sweep must then answer -999, distinct from -997 for a
  // refused pivot and -998 for bad arguments, before it has changed an element.
  host.faults().fail_nth(1);
  EXPECT_EQ(matrix_apply_op(10, 0, work, 2, 1e-12, a.data()), -999);
  EXPECT_EQ(a, (Packed{2, 1, 3}));
}

}  // namespace matrix_ops_test
}  // namespace
