// The matrix routines of qelmated through the real loader and host: the
// module registers its three routines, and the host calls them by number on
// matrices held in host lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "tests/support/packed_matrix.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::FunctionTables;
using qel::platform::HostLists;
using qel::platform::HostRoutines;
using qel::platform::LoadedModule;
using qel::platform::ModuleLoader;
using qel::platform::RoutineCall;
using qel::platform::SlistValue;

// Return codes and messages of the routines.
constexpr double done = 0, singular = -997, invalid = -998;

// Plain dense n x n arithmetic, the yardstick of what the routines compute.
using qel::test::Dense;

// By Gaussian elimination with row interchanges.
double dense_determinant(Dense a) {
  // Works on its own copy. Each step brings the largest entry of column k to the diagonal, clears
  // the column below it and multiplies the pivot into the result. A column with no entry left
  // makes the determinant 0.
  const std::size_t n = a.size();
  double det = 1;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
    if (a[p][k] == 0) return 0;
    if (p != k) {
      std::swap(a[p], a[k]);
      // Exchanging two rows flips the sign: [[0, 1], [1, 0]] needs one exchange and gives -1.
      det = -det;
    }
    det *= a[k][k];
    for (std::size_t i = k + 1; i < n; ++i) {
      // Kept in a variable because the inner loop starts at j = k and overwrites a[i][k].
      const double m = a[i][k] / a[k][k];
      for (std::size_t j = k; j < n; ++j) a[i][j] -= m * a[k][j];
    }
  }
  return det;
}

// The eigenvalues of a symmetric matrix, by cyclic Jacobi rotations.
std::vector<double> dense_eigenvalues(Dense a) {
  // Each rotation makes one off-diagonal pair zero and may bring back others, so whole sweeps are
  // repeated until the off-diagonal part is negligible, at most 100 times.
  const std::size_t n = a.size();
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0, all = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) (i == j ? all : off) += a[i][j] * a[i][j];
    // Both sums are of squares, so 1e-40 here means about 1e-20 of the matrix's size.
    if (off <= 1e-40 * (all + off)) break;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        // Already zero: nothing to rotate, and theta would divide by it.
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller of the two possible tangents, at most 1 in size, which keeps the rotation
        // within 45 degrees. For [[2, 1], [1, 2]] theta is 0, t is 1, and the diagonal becomes 1
        // and 3.
        const double t = (theta < 0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // The columns are combined first and the rows after them. Both halves are needed: together
        // they keep the eigenvalues and the symmetry, one alone keeps neither.
        for (std::size_t k = 0; k < n; ++k) {
          const double kp = a[k][p], kq = a[k][q];
          a[k][p] = c * kp - s * kq;
          a[k][q] = s * kp + c * kq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double pk = a[p][k], qk = a[q][k];
          a[p][k] = c * pk - s * qk;
          a[q][k] = s * pk + c * qk;
        }
      }
  }
  std::vector<double> values;
  // In the order of the diagonal, not sorted; the caller just counts signs.
  for (std::size_t i = 0; i < n; ++i) values.push_back(a[i][i]);
  return values;
}

class MatedModule : public testing::Test {
 protected:
  void SetUp() override {
    module = &loader.load("qelmated");
    // Stops the test before any call through a module whose entry did not run, and shows the
    // loader's reason.
    ASSERT_TRUE(module->entry_ran()) << module->problem;
  }
  HostLists& lists() { return host.part<HostLists>(); }
  slist_ctx* ctx() { return host.part<HostRoutines>().context(); }

  SLIST* new_list() { return lists().create(ctx(), 84); }
  // An empty name is still passed as a name, of length zero, and not as a null pointer.
  void add_num(SLIST* list, const std::string& name, double v) {
    SlistValue value;
    value.num = v;
    ASSERT_EQ(lists().insert(list, -1, name.data(), static_cast<int32_t>(name.size()), 'N', value),
              0);
  }
  // An empty name becomes a null pointer here, so the item is unnamed, as in the lists of variable
  // names for routine 3.
  void add_text(SLIST* list, const std::string& name, const std::string& text) {
    SlistValue value;
    value.text = text.data();
    value.text_length = static_cast<int32_t>(text.size());
    ASSERT_EQ(lists().insert(list, -1, name.empty() ? nullptr : name.data(),
                             static_cast<int32_t>(name.size()), 'C', value),
              0);
  }
  void add_sub(SLIST* list, const std::string& name, SLIST* sub) {
    SlistValue value;
    // The item refers to the sublist by id, so later changes to the sublist are seen through the
    // matrix.
    value.whole = sub->id;
    ASSERT_EQ(lists().insert(list, -1, name.data(), static_cast<int32_t>(name.size()), 'L', value),
              0);
  }

  // A matrix of named rows; rows[i] lists the items of row i as {column, value}.
  SLIST* rows_list(const std::vector<std::string>& names,
                   const std::vector<std::vector<std::pair<std::string, double>>>& rows) {
    SLIST* matrix = new_list();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each row holds just the columns given for it, in that order; leaving some out makes the
      // gaps that the routines fill from the mirrored row.
      SLIST* row = new_list();
      for (const auto& [column, v] : rows[i]) add_num(row, column, v);
      add_sub(matrix, names[i], row);
    }
    return matrix;
  }
  // A full symmetric matrix as rows.
  SLIST* full_rows(const std::vector<std::string>& names, const std::vector<std::vector<double>>& a) {
    // Both halves are written as given, so a must be square and at least as large as names.
    std::vector<std::vector<std::pair<std::string, double>>> rows(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      for (std::size_t j = 0; j < names.size(); ++j) rows[i].emplace_back(names[j], a[i][j]);
    return rows_list(names, rows);
  }

  // Element (row, column) as the matrix list holds it; NaN when absent.
  double element(SLIST* matrix, const std::string& row, const std::string& column) {
    // An absent row or column is told by the null item; status is there because the call needs it.
    // The NaN returned then fails every comparison, so a lacking element cannot pass for a value.
    int32_t status = 0;
    slist_item* r = lists().find_item(matrix, row.data(), static_cast<int32_t>(row.size()), 1, 1,
                                      status);
    if (r == nullptr) return NAN;
    SLIST* sub = lists().from_id(r->value.list_id);
    slist_item* c = lists().find_item(sub, column.data(), static_cast<int32_t>(column.size()), 1,
                                      1, status);
    return c == nullptr ? NAN : lists().item_number(c);
  }

  struct Report {
    std::string posdef;
    std::map<std::string, double> numbers;
    // The map sorts its keys, so the order in which the items stand is kept apart.
    std::vector<std::string> order;
  };
  Report report(int32_t id) {
    Report r;
    SLIST* list = lists().from_id(id);
    // An id that leads to no list gives an empty report, which the checks of its seven items then
    // catch.
    if (list == nullptr) return r;
    for (slist_item* item = list->first; item != nullptr; item = item->next) {
      // Relies on every item of a report having a name.
      const std::string name(item->name->text, static_cast<std::size_t>(item->name->length));
      r.order.push_back(name);
      if (item->kind == 'C')
        r.posdef.assign(item->value.text.text, static_cast<std::size_t>(item->value.text.length));
      else
        r.numbers[name] = lists().item_number(item);
    }
    return r;
  }

  // Routine 3 on a packed lower triangle under the given names, with an output
  // list of its own: the return code, the report and the output list.
  struct PackedAnswer {
    double rc = NAN;
    Report report;
    SLIST* output = nullptr;
  };
  // values holds the lower triangle row by row, diagonal included: (1,1), (2,1), (2,2) and so on,
  // n(n + 1)/2 numbers for n names.
  PackedAnswer run_packed(const std::vector<std::string>& names, const std::vector<double>& values,
                          double tolerance) {
    PackedAnswer answer;
    SLIST* packed = new_list();
    for (double v : values) add_num(packed, "", v);
    SLIST* name_list = new_list();
    for (const std::string& name : names) add_text(name_list, "", name);
    answer.output = new_list();
    RoutineCall call;
    call.add_list(packed);
    call.add_list(name_list);
    call.add_number(tolerance);
    call.add_list(answer.output);
    const int32_t report_arg = call.add_missing_list_id();
    const int32_t rc = call.add_result();
    // If the call itself fails, rc stays NaN and the report empty, so the caller's check of rc
    // fails.
    if (run(3, call) != 0) return answer;
    answer.rc = call.number(rc);
    answer.report = report(call.list_id(report_arg));
    return answer;
  }

  // An empty result differs from 0, so comparing with 0 catches a call that gave no code as well
  // as one that gave an error.
  std::optional<int32_t> run(int32_t number, RoutineCall& call) {
    return host.part<HostRoutines>().call(module, number, call);
  }

  // The catalog text of a message of table 421, as the routines format it.
  std::string message(int32_t number) {
    const char* text = nullptr;
    int32_t length = 0;
    auto lookup = reinterpret_cast<int32_t (*)(int32_t, int32_t, const char**, int32_t*)>(
        host.service(0, 95));
    // The placeholder carries the number, so a message lacking in the catalog shows up by number
    // in the failed comparison.
    if (lookup(421, number, &text, &length) != 0) return "<no message " + std::to_string(number) + ">";
    return std::string(text, static_cast<std::size_t>(length));
  }

  // Must come before the loader, which is built from it.
  AssembledHost host;
  ModuleLoader loader{host, QEL_MODULE_DIR};
  const LoadedModule* module = nullptr;
};

TEST_F(MatedModule, RegistersThreeRoutinesInTableOrder) {
  const auto table = host.part<FunctionTables>().find(module);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->entries.size(), 3u);
  EXPECT_EQ(module->functions.count, 3);
  ASSERT_NE(module->functions.table, nullptr);
  // The host's table has to hold the same entries in the same order, because routines are called
  // by their number.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(module->functions.table[i], table->entries[i]);
  EXPECT_EQ(module->entry_return_code, 0);
}

TEST_F(MatedModule, InvertsAOneByOneMatrixAndReports) {
  // 4 becomes 0.25, a power of two, so the inverse can be compared exactly.
  SLIST* matrix = full_rows({"A"}, {{4}});
  RoutineCall call;
  call.add_list(matrix);
  call.add_missing_number();
  const int32_t report_arg = call.add_missing_list_id();
  const int32_t rc = call.add_result();
  const int32_t msg = call.add_text_result();
  ASSERT_EQ(run(1, call), 0);
  EXPECT_EQ(call.number(rc), done);
  EXPECT_EQ(call.text(msg), message(2004));
  EXPECT_EQ(element(matrix, "A", "A"), 0.25);

  // A missing report list: a new one, its id stored into the argument.
  EXPECT_TRUE(call.changed(report_arg));
  const Report r = report(call.list_id(report_arg));
  EXPECT_EQ(r.order, (std::vector<std::string>{"POSDEF", "DETERMINANT", "TRACE", "POSITIVE",
                                                "NEGATIVE", "ZERO", "SINGULAR"}));
  EXPECT_EQ(r.posdef, "Y");
  // The report describes the inverse: the determinant is 0.25, not 4, and the trace is likewise
  // taken after the inversion.
  EXPECT_DOUBLE_EQ(r.numbers.at("DETERMINANT"), 0.25);
  EXPECT_DOUBLE_EQ(r.numbers.at("TRACE"), 0.25);
  EXPECT_EQ(r.numbers.at("POSITIVE"), 1);
  EXPECT_EQ(r.numbers.at("NEGATIVE"), 0);
  EXPECT_EQ(r.numbers.at("ZERO"), 0);
  // The tolerance argument was missing, so the default is reported.
  EXPECT_EQ(r.numbers.at("SINGULAR"), 1e-12);
}

TEST_F(MatedModule, HalfGivenRowsAreMirroredAndWrittenBackWhole) {
  // Row A holds B, row B lacks A: (A, B) comes from row A.
  SLIST* matrix = rows_list({"A", "B"}, {{{"A", 2}, {"B", 1}}, {{"B", 2}}});
  RoutineCall call;
  call.add_list(matrix);
  call.add_number(1e-10);
  call.add_missing_list_id();
  const int32_t rc = call.add_result();
  ASSERT_EQ(run(1, call), 0);  // no message argument: fine
  EXPECT_EQ(call.number(rc), done);
  // The inverse of [[2,1],[1,2]] is [[2,-1],[-1,2]] / 3, in both rows.
  EXPECT_NEAR(element(matrix, "A", "A"), 2.0 / 3, 1e-15);
  EXPECT_NEAR(element(matrix, "A", "B"), -1.0 / 3, 1e-15);
  // Row B had no item A before the call; if the write did not add it, this would read NaN and
  // fail.
  EXPECT_NEAR(element(matrix, "B", "A"), -1.0 / 3, 1e-15);
  EXPECT_NEAR(element(matrix, "B", "B"), 2.0 / 3, 1e-15);
}

TEST_F(MatedModule, ReturnCodesAndMessagesOfRoutineOne) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::vector<std::pair<std::string, double>>> rows;
    double rc;
    int32_t message;
  };
  // Each row of the table differs in one respect. (A, B) of the singular matrix stands in row A
  // alone, giving [[1, 2], [2, 4]]. The large values stand on the two sides of the limit: 2^512 is
  // refused, the largest double below it accepted.
  const Case cases[] = {
      {"singular", {"A", "B"}, {{{"A", 1}, {"B", 2}}, {{"B", 4}}}, singular, 2005},
      {"element missing in both rows", {"A", "B"}, {{{"A", 1}}, {{"B", 1}}}, invalid, 2002},
      {"element too large", {"A"}, {{{"A", std::ldexp(1.0, 512)}}}, invalid, 2002},
      {"largest element allowed", {"A"}, {{{"A", 1.3407807929942596e154}}}, done, 2004},
      {"no rows", {}, {}, invalid, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* matrix = rows_list(c.names, c.rows);
    // A dump of the matrix and what hangs from it, taken before the call to show that a refusal
    // changes nothing.
    const std::vector<std::string> before = lists().dump_lines(matrix, "m");
    RoutineCall call;
    call.add_list(matrix);
    call.add_missing_number();
    const int32_t report_arg = call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    ASSERT_EQ(run(1, call), 0);
    EXPECT_EQ(call.number(rc), c.rc);
    EXPECT_EQ(call.text(msg), message(c.message));
    if (c.rc != done) {
      EXPECT_EQ(lists().dump_lines(matrix, "m"), before) << "the matrix list is left as it was";
    }
    // A singular matrix still gets a report, unlike an invalid one in this test, which has none to
    // look at.
    if (c.rc == singular) {
      const Report r = report(call.list_id(report_arg));
      EXPECT_EQ(r.posdef, "N");
      EXPECT_EQ(r.numbers.at("DETERMINANT"), 0);
      EXPECT_GE(r.numbers.at("ZERO"), 1);
      // 1 + 4, from the matrix as given, because no inverse was written.
      EXPECT_EQ(r.numbers.at("TRACE"), 5) << "the trace of the matrix handed back";
    }
  }
}

TEST_F(MatedModule, AnExistingReportListIsEmptiedAndReused) {
  SLIST* matrix = full_rows({"A"}, {{2}});
  SLIST* existing = new_list();
  // An item that must be gone afterwards; otherwise the report would have eight items and not
  // seven.
  add_num(existing, "OLD", 1);
  RoutineCall call;
  call.add_list(matrix);
  call.add_missing_number();
  const int32_t report_arg = call.add_list_id(existing->id);
  call.add_result();
  ASSERT_EQ(run(1, call), 0);
  // The argument already named the list, so no new id is stored into it.
  EXPECT_FALSE(call.changed(report_arg));
  const Report r = report(existing->id);
  ASSERT_EQ(r.order.size(), 7u);
  EXPECT_EQ(r.order[0], "POSDEF");
  // The determinant of the inverse of [[2]].
  EXPECT_DOUBLE_EQ(r.numbers.at("DETERMINANT"), 0.5);
}

TEST_F(MatedModule, AReportListThatIsTheMatrixOrOneOfItsRowsIsRefused) {
  SLIST* matrix = full_rows({"A", "B"}, {{2, 1}, {1, 2}});
  int32_t status = 0;
  // The id of row A's own list, which the matrix holds as its item A.
  const int32_t row_a = lists().from_id(
      lists().find_item(matrix, "A", 1, 1, 1, status)->value.list_id)->id;
  // Emptying either list for the report would destroy the matrix being worked on, so both must be
  // refused with the matrix left as it was.
  for (int32_t id : {matrix->id, row_a}) {
    const std::vector<std::string> before = lists().dump_lines(matrix, "m");
    RoutineCall call;
    call.add_list(matrix);
    call.add_missing_number();
    call.add_list_id(id);
    const int32_t rc = call.add_result();
    ASSERT_EQ(run(1, call), 0);
    EXPECT_EQ(call.number(rc), invalid);
    EXPECT_EQ(lists().dump_lines(matrix, "m"), before);
  }
}

TEST_F(MatedModule, ARepeatedVariableIsRefusedBeforeAnythingChanges) {
  // Forty variables, the first of them repeated at the end in lower case.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("V" + std::to_string(i));
  // Equal to V0 once case is ignored, and as far from it as the list allows, so a check of
  // neighbouring names would miss it.
  many.push_back("v0");
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"the same name twice", {"A", "B", "A"}},
      {"apart, in another case and with a trailing blank", {"B", "a", "C", "A "}},
      {"first and last of many", many},
  };
  // Makes sure that the message these refusals share does speak of a repeated variable.
  EXPECT_NE(message(2002).find("repeated"), std::string::npos) << message(2002);
  for (const Case& c : cases) {
    // The numbers themselves are good, which leaves the repeated name as the reason for a refusal.
    const Dense a = qel::test::well_conditioned(c.names.size());
    for (int routine : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.what << ", routine " << routine);
      SLIST* matrix = full_rows(c.names, a);
      SLIST* operands = new_list();
      // Gives ADDDIAG the operand it needs, so routine 2 has nothing else to object to.
      add_num(operands, "PARAMETER", 1);
      SLIST* existing = new_list();
      // The report list is emptied when it is reused; this item must survive, which shows that the
      // names are checked earlier than that.
      add_num(existing, "OLD", 1);
      const std::vector<std::string> matrix_before = lists().dump_lines(matrix, "m");
      const std::vector<std::string> operands_before = lists().dump_lines(operands, "o");
      const std::vector<std::string> report_before = lists().dump_lines(existing, "r");
      RoutineCall call;
      call.add_list(matrix);
      if (routine == 2) {
        call.add_text("ADDDIAG");
        call.add_list(operands);
      }
      call.add_missing_number();
      call.add_list_id(existing->id);
      const int32_t rc = call.add_result();
      const int32_t msg = call.add_text_result();
      ASSERT_EQ(run(routine, call), 0);
      EXPECT_EQ(call.number(rc), invalid);
      EXPECT_EQ(call.text(msg), message(2002));
      EXPECT_EQ(lists().dump_lines(matrix, "m"), matrix_before);
      EXPECT_EQ(lists().dump_lines(operands, "o"), operands_before);
      EXPECT_EQ(lists().dump_lines(existing, "r"), report_before);
    }
  }
}

TEST_F(MatedModule, AListTheRoutineWorksOnIsRefusedAsItsReportOrOutput) {
  // These lists serve all ten cases, which works because every case must be refused and leave them
  // as they are.
  SLIST* matrix = full_rows({"A", "B"}, {{2, 1}, {1, 2}});
  int32_t status = 0;
  // Row B and not row A, so a check that looks at the first row alone would not do.
  SLIST* row_b = lists().from_id(lists().find_item(matrix, "B", 1, 1, 1, status)->value.list_id);
  SLIST* operands = new_list();
  add_num(operands, "PARAMETER", 1);
  SLIST* packed = new_list();
  // The packed form of [[2, 1], [1, 2]], valid input that would succeed with other lists for the
  // report and output.
  for (double v : {2.0, 1.0, 2.0}) add_num(packed, "", v);
  SLIST* names = new_list();
  add_text(names, "", "A");
  add_text(names, "", "B");
  SLIST* output = new_list();
  struct Case {
    const char* what;
    int32_t routine;
    // Null means the report argument is passed as missing; the output list is then the one at
    // fault.
    SLIST* report;  // passed as the report list
    SLIST* out;     // routine 3's output list
  };
  const Case cases[] = {
      {"routine 1, report list the matrix", 1, matrix, nullptr},
      {"routine 1, report list a row", 1, row_b, nullptr},
      {"routine 2, report list the matrix", 2, matrix, nullptr},
      {"routine 2, report list a row", 2, row_b, nullptr},
      {"routine 2, report list the operands", 2, operands, nullptr},
      {"routine 3, report list the values", 3, packed, output},
      {"routine 3, report list the names", 3, names, output},
      {"routine 3, report list the output", 3, output, output},
      {"routine 3, output list the values", 3, nullptr, packed},
      {"routine 3, output list the names", 3, nullptr, names},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All five lists are recorded each time, also those the routine is not given, so a change in
    // any of them shows.
    std::vector<std::vector<std::string>> before;
    for (SLIST* list : {matrix, operands, packed, names, output})
      before.push_back(lists().dump_lines(list, "l"));
    RoutineCall call;
    if (c.routine == 3) {
      call.add_list(packed);
      call.add_list(names);
      call.add_missing_number();
      call.add_list(c.out);
    } else {
      call.add_list(matrix);
      if (c.routine == 2) {
        call.add_text("ADDDIAG");
        call.add_list(operands);
      }
      call.add_missing_number();
    }
    // The report argument stands after the tolerance in routines 1 and 2, and after the output
    // list in routine 3.
    const int32_t report_arg =
        c.report != nullptr ? call.add_list_id(c.report->id) : call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    ASSERT_EQ(run(c.routine, call), 0);
    EXPECT_EQ(call.number(rc), invalid);
    EXPECT_EQ(call.text(msg), message(2013));
    // Also covers the two cases with a missing report argument: the clash is found before a list
    // is created for it.
    EXPECT_FALSE(call.changed(report_arg)) << "no report list made";
    std::vector<std::vector<std::string>> after;
    for (SLIST* list : {matrix, operands, packed, names, output})
      after.push_back(lists().dump_lines(list, "l"));
    EXPECT_EQ(after, before);
  }
}

TEST_F(MatedModule, RoutineTwoAppliesANamedOperation) {
  struct Case {
    const char* what;
    const char* op;
    std::vector<std::vector<double>> in;
    std::vector<std::vector<double>> out;  // empty: not written back
    double rc;
    int32_t message;
  };
  // COV2CORR turns 2 into 2 / sqrt(4 * 9) = 1/3. The name may have a leading blank and lower case,
  // but a shortened IDENT is not taken for IDENTITY.
  const Case cases[] = {
      {"identity in lower case after a blank", " identity", {{4, 2}, {2, 9}}, {{1, 0}, {0, 1}}, done, 2011},
      {"cov2corr", "COV2CORR", {{4, 2}, {2, 9}}, {{1, 1.0 / 3}, {1.0 / 3, 1}}, done, 2011},
      {"unknown name", "IDENT", {{4, 2}, {2, 9}}, {}, invalid, 112},
      {"multmat without PARAMETER", "MULTMAT", {{4, 2}, {2, 9}}, {}, invalid, 2012},
      {"corr2cov without variances", "CORR2COV", {{1, 0.5}, {0.5, 1}}, {}, invalid, 2009},
      {"elem without an operand sublist", "ELEM", {{1, 0.5}, {0.5, 1}}, {}, invalid, 2010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* matrix = full_rows({"X", "Y"}, c.in);
    const std::vector<std::string> before = lists().dump_lines(matrix, "m");
    // Left empty on purpose: the first two operations need no operand, and the last three cases
    // fail for lack of theirs.
    SLIST* operands = new_list();
    RoutineCall call;
    call.add_list(matrix);
    call.add_text(c.op);
    call.add_list(operands);
    call.add_missing_number();
    const int32_t report_arg = call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    ASSERT_EQ(run(2, call), 0);
    EXPECT_EQ(call.number(rc), c.rc);
    // This message has the rejected name filled in, so it differs from the catalog text and is
    // searched for the name instead.
    if (c.message == 112) {
      EXPECT_NE(call.text(msg).find("IDENT"), std::string_view::npos) << call.text(msg);
    } else {
      EXPECT_EQ(call.text(msg), message(c.message));
    }
    // An empty expectation marks a refusal, after which there is no written matrix or report to
    // look at.
    if (c.out.empty()) {
      EXPECT_EQ(lists().dump_lines(matrix, "m"), before);
      continue;
    }
    const char* names[] = {"X", "Y"};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(element(matrix, names[i], names[j]), c.out[i][j], 1e-15) << i << "," << j;
    EXPECT_EQ(report(call.list_id(report_arg)).order.size(), 7u);
  }
}

TEST_F(MatedModule, RoutineTwoTakesItsOperandsAndTolerance) {
  const Dense cov = {{4, 1.2, -0.6}, {1.2, 9, 0.8}, {-0.6, 0.8, 2.25}};
  const Dense corr = {{1, 0.3, -0.2}, {0.3, 1, 0.5}, {-0.2, 0.5, 1}};
  // Its middle pivot, 1e-13, counts as zero under the default tolerance of 1e-12 and as positive
  // under 1e-14, so the counts show which tolerance was used.
  const Dense near_singular = {{1, 0, 0}, {0, 1e-13, 0}, {0, 0, 2}};
  const std::vector<std::string> names = {"X", "Y", "Z"};
  // An operand sublist of the operand list; NaN: the item is absent.
  struct Operand {
    std::string variable;
    double parameter;
    double variances;
  };
  struct Case {
    const char* what;
    const char* op;
    Dense in;
    double parameter;           // PARAMETER of the operand list itself; NaN: absent
    std::vector<Operand> subs;  // in list order
    double tolerance;           // NaN: passed as missing
    // What the routine must make of them.
    std::size_t position;
    double value;
    std::vector<double> variances;
    // What the report must show as SINGULAR, and what the expected signs are counted with. 1e-200
    // gives way to 1e-12, while 1e-14 is kept.
    double used_tolerance;
  };
  // Operand order is tested on purpose. CORR2COV gets its variances as Z, X, Y and must match them
  // by name; ADD lists Z before Y, yet Y is used because it comes first in the matrix. MULTMAT
  // must take its own 0.5, not the sublist's 9.
  const Case cases[] = {
      {"NONE, tolerance kept", "NONE", cov, NAN, {}, 1e-10, 0, NAN, {}, 1e-10},
      {"IDENTITY, tolerance missing", "IDENTITY", cov, NAN, {}, NAN, 0, NAN, {}, 1e-12},
      {"ADDDIAG", "ADDDIAG", cov, 2.5, {}, NAN, 0, 2.5, {}, 1e-12},
      {"MULTDIAG", "MULTDIAG", cov, -3, {}, NAN, 0, -3, {}, 1e-12},
      {"MULTMAT, an operand sublist aside", "MULTMAT", cov, 0.5, {{"Y", 9, NAN}}, NAN, 0, 0.5, {},
       1e-12},
      {"COV2CORR", "COV2CORR", cov, NAN, {}, NAN, 0, NAN, {}, 1e-12},
      {"CORR2COV, variances by name", "CORR2COV", corr, NAN,
       {{"Z", NAN, 0.25}, {"X", NAN, 4}, {"Y", NAN, 9}}, NAN, 0, NAN, {4, 9, 0.25}, 1e-12},
      {"ELEM on Y", "ELEM", cov, NAN, {{"Y", NAN, NAN}}, NAN, 1, NAN, {}, 1e-12},
      {"ADD on Y, the first of the matrix's order", "ADD", cov, NAN, {{"Z", 7, NAN}, {"Y", 1.5, NAN}},
       NAN, 1, 1.5, {}, 1e-12},
      {"MULT on Z", "MULT", cov, NAN, {{"Z", -2, NAN}}, NAN, 2, -2, {}, 1e-12},
      {"SWEEP on Y", "SWEEP", cov, NAN, {{"Y", NAN, NAN}}, NAN, 1, NAN, {}, 1e-12},
      {"a tolerance below the floor", "NONE", near_singular, NAN, {}, 1e-200, 0, NAN, {}, 1e-12},
      {"a tolerance above the floor", "NONE", near_singular, NAN, {}, 1e-14, 0, NAN, {}, 1e-14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected matrix, computed densely.
    Dense want = c.in;
    const std::size_t n = want.size(), p = c.position;
    const std::string op = c.op;
    if (op == "IDENTITY") {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) want[i][j] = i == j ? 1 : 0;
    } else if (op == "ADDDIAG") {
      for (std::size_t i = 0; i < n; ++i) want[i][i] += c.value;
    } else if (op == "MULTDIAG") {
      for (std::size_t i = 0; i < n; ++i) want[i][i] *= c.value;
    } else if (op == "MULTMAT") {
      for (auto& row : want)
        for (double& v : row) v *= c.value;
    } else if (op == "COV2CORR") {
      // Reads the input and not want, whose diagonal is being replaced by ones as the loop goes.
      // (X, Y) becomes 1.2 / sqrt(4 * 9) = 0.2.
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          want[i][j] = c.in[i][j] / std::sqrt(c.in[i][i] * c.in[j][j]);
    } else if (op == "CORR2COV") {
      // The reverse of COV2CORR: with variances 4 and 9, (X, Y) becomes 0.3 * 6 = 1.8.
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          want[i][j] = c.in[i][j] * std::sqrt(c.variances[i] * c.variances[j]);
    } else if (op == "ELEM") {
      // Row and column p become those of the identity; the other elements stay.
      for (std::size_t i = 0; i < n; ++i) want[p][i] = want[i][p] = i == p ? 1 : 0;
    } else if (op == "ADD") {
      // Starting from the input makes the diagonal element count once, though it lies on both the
      // row and the column: (Y, Y) goes from 9 to 10.5, not 12.
      for (std::size_t i = 0; i < n; ++i) want[p][i] = want[i][p] = c.in[p][i] + c.value;
    } else if (op == "MULT") {
      // Likewise the diagonal element is multiplied once: (Z, Z) goes from 2.25 to -4.5.
      for (std::size_t i = 0; i < n; ++i) want[p][i] = want[i][p] = c.in[p][i] * c.value;
    } else if (op == "SWEEP") {
      // The pivot, read before anything is replaced. For Y it is 9: (Y, Y) becomes -1/9, (X, Y)
      // 1.2 / 9, and (X, X) 4 - 1.2 * 1.2 / 9 = 3.84.
      const double d = c.in[p][p];
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          want[i][j] = i == p && j == p ? -1 / d
                       : i == p         ? c.in[p][j] / d
                       : j == p         ? c.in[i][p] / d
                                        : c.in[i][j] - c.in[i][p] * c.in[p][j] / d;
    }

    SLIST* matrix = full_rows(names, c.in);
    SLIST* operands = new_list();
    // An absent item and a missing value are different inputs, so NaN leaves the item out
    // altogether.
    if (!std::isnan(c.parameter)) add_num(operands, "PARAMETER", c.parameter);
    for (const Operand& o : c.subs) {
      SLIST* sub = new_list();
      if (!std::isnan(o.parameter)) add_num(sub, "PARAMETER", o.parameter);
      if (!std::isnan(o.variances)) add_num(sub, "VARIANCES", o.variances);
      add_sub(operands, o.variable, sub);
    }
    RoutineCall call;
    call.add_list(matrix);
    call.add_text(c.op);
    call.add_list(operands);
    // Passing NaN on as a number would not be the same call as leaving the argument missing.
    if (std::isnan(c.tolerance))
      call.add_missing_number();
    else
      call.add_number(c.tolerance);
    const int32_t report_arg = call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    ASSERT_EQ(run(2, call), 0);
    EXPECT_EQ(call.number(rc), done) << call.text(msg);
    // Without a result there is no report to read; go on with the next case after the failure was
    // recorded.
    if (call.number(rc) != done) continue;
    EXPECT_EQ(call.text(msg), message(2011));

    double trace = 0;
    for (std::size_t i = 0; i < n; ++i) {
      trace += want[i][i];
      // The allowance grows with elements above 1 in size and stays at 1e-14 below that.
      for (std::size_t j = 0; j < n; ++j)
        EXPECT_NEAR(element(matrix, names[i], names[j]), want[i][j],
                    1e-14 * std::max(1.0, std::fabs(want[i][j])))
            << names[i] << "," << names[j];
    }
    double positive = 0, negative = 0, zero = 0;
    // The routine counts signs of pivots, this counts signs of eigenvalues; for a symmetric matrix
    // the two agree. The one case near the tolerance is diagonal, where they are the same numbers.
    for (double lambda : dense_eigenvalues(want))
      (lambda > c.used_tolerance ? positive : lambda < -c.used_tolerance ? negative : zero) += 1;
    const Report r = report(call.list_id(report_arg));
    ASSERT_EQ(r.order.size(), 7u);
    EXPECT_EQ(r.numbers.at("SINGULAR"), c.used_tolerance);
    EXPECT_EQ(r.numbers.at("POSITIVE"), positive);
    EXPECT_EQ(r.numbers.at("NEGATIVE"), negative);
    EXPECT_EQ(r.numbers.at("ZERO"), zero);
    EXPECT_EQ(r.posdef, positive > 0 && negative == 0 && zero == 0 ? "Y" : "N");
    EXPECT_NEAR(r.numbers.at("TRACE"), trace, 1e-14 * std::fabs(trace));
    // A pivot counted as zero makes the reported determinant exactly 0, though the dense value for
    // that matrix is 2e-13. The allowance below is then 0 as well, so the match must be exact.
    const double det = zero > 0 ? 0 : dense_determinant(want);
    EXPECT_NEAR(r.numbers.at("DETERMINANT"), det, 1e-12 * std::fabs(det));
  }
}

TEST_F(MatedModule, AnOperationWhoseResultIsOutOfRangeWritesNothing) {
  SLIST* matrix = full_rows({"A"}, {{1e154}});
  SLIST* operands = new_list();
  // Each factor alone is within the element limit or a plain finite number, but 1e154 * 1e155 is
  // beyond the largest double.
  add_num(operands, "PARAMETER", 1e155);
  const std::vector<std::string> before = lists().dump_lines(matrix, "m");
  RoutineCall call;
  call.add_list(matrix);
  call.add_text("MULTMAT");
  call.add_list(operands);
  call.add_missing_number();
  call.add_missing_list_id();
  const int32_t rc = call.add_result();
  ASSERT_EQ(run(2, call), 0);
  EXPECT_EQ(call.number(rc), invalid);
  // The failure shows only after the multiplication, so this proves that the result is checked
  // before the rows are written.
  EXPECT_EQ(lists().dump_lines(matrix, "m"), before);
}

TEST_F(MatedModule, RoutineThreeBuildsRowsFromThePackedTriangle) {
  SLIST* packed = new_list();
  // Row by row: (P, P) = 4, (Q, P) = 2, (Q, Q) = 9.
  for (double v : {4.0, 2.0, 9.0}) add_num(packed, "", v);
  SLIST* names = new_list();
  add_text(names, "", "P");
  add_text(names, "", "Q");
  SLIST* output = new_list();
  RoutineCall call;
  call.add_list(packed);
  call.add_list(names);
  // Finite but negative, so it is raised to the floor of routine 3 and does not give way to the
  // default that routines 1 and 2 use.
  const int32_t tolerance = call.add_number(-1);
  call.add_list(output);
  const int32_t report_arg = call.add_missing_list_id();
  const int32_t rc = call.add_result();
  const int32_t msg = call.add_text_result();
  ASSERT_EQ(run(3, call), 0);
  EXPECT_EQ(call.number(rc), done);
  EXPECT_EQ(call.text(msg), message(2011));
  EXPECT_EQ(element(output, "P", "P"), 4);
  EXPECT_EQ(element(output, "P", "Q"), 2);
  // The input holds this element once; the output has it in both rows.
  EXPECT_EQ(element(output, "Q", "P"), 2);
  EXPECT_EQ(element(output, "Q", "Q"), 9);
  const Report r = report(call.list_id(report_arg));
  EXPECT_EQ(r.numbers.at("SINGULAR"), 2.2250738585072014e-308)
      << "routine 3 keeps a finite tolerance, raised to the smallest normal double";
  EXPECT_EQ(r.numbers.at("TRACE"), 13);
  // 4 * 9 - 2 * 2, the determinant of the matrix itself, since routine 3 inverts nothing.
  EXPECT_DOUBLE_EQ(r.numbers.at("DETERMINANT"), 32);
  EXPECT_EQ(r.posdef, "Y");
  (void)tolerance;

  // Two names need three values.
  SLIST* short_packed = new_list();
  add_num(short_packed, "", 1);
  add_num(short_packed, "", 2);
  RoutineCall bad;
  bad.add_list(short_packed);
  bad.add_list(names);
  bad.add_missing_number();
  bad.add_list(new_list());
  bad.add_missing_list_id();
  const int32_t bad_rc = bad.add_result();
  const int32_t bad_msg = bad.add_text_result();
  ASSERT_EQ(run(3, bad), 0);
  EXPECT_EQ(bad.number(bad_rc), invalid);
  EXPECT_EQ(bad.text(bad_msg), message(2000));
}

TEST_F(MatedModule, RoutineThreeAnswersAlikeInEveryOrderOfTheVariables) {
  constexpr double smallest_normal = 2.2250738585072014e-308;
  // 2^-511 squared is the smallest normal double, so eliminating b from
  // [[c, b], [b, 1]] leaves the subnormal pivot c - b^2 = 2^-1030.
  const double b = std::ldexp(1.0, -511);
  // Both terms fit in one double exactly, so the difference that remains after the elimination is
  // not a rounding error.
  const double c = std::ldexp(1.0, -1022) + std::ldexp(1.0, -1030);
  const std::vector<std::vector<double>> dense = {{4, 1, 0.5}, {1, 3, 0.2}, {0.5, 0.2, 2}};
  // Scaling three variables by 1e-100 scales the determinant by 1e-300: 21.29 for the matrix above
  // becomes 21.29e-300, still a normal number.
  std::vector<std::vector<double>> tiny_dense = dense;
  for (auto& row : tiny_dense)
    for (double& v : row) v *= 1e-100;
  struct Case {
    const char* what;
    std::vector<std::vector<double>> a;
    double positive, negative, zero;
    double determinant;  // 0 whenever a pivot counts as zero
  };
  // A pivot below the smallest normal double counts as zero, whichever sign it has. A subnormal
  // diagonal inside a 2x2 block does not, because the block as a whole has one positive and one
  // negative eigenvalue.
  const Case cases[] = {
      {"diag(1, 1e-310)", {{1, 0}, {0, 1e-310}}, 1, 0, 1, 0},
      {"subnormal pivot beside a coupled pair", {{2, 1, 0}, {1, 2, 0}, {0, 0, 1e-310}}, 2, 0, 1, 0},
      {"negative subnormal pivot beside a 2x2 block",
       {{0, 1, 0}, {1, 0, 0}, {0, 0, -1e-315}}, 1, 1, 1, 0},
      {"subnormal pivot left by an elimination", {{c, b}, {b, 1}}, 1, 0, 1, 0},
      {"subnormal diagonal of a 2x2 block", {{1e-310, 1}, {1, 1e-310}}, 1, 1, 0, -1},
      {"tiny normal pivots",
       {{1e-300, 0, 0, 0}, {0, 1e150, 0, 0}, {0, 0, 1e140, 0}, {0, 0, 0, -2}}, 3, 1, 0, -2e-10},
      {"tiny 2x2 block", {{1e-300, 1e-150}, {1e-150, 0}}, 1, 1, 0, -1e-300},
      {"tiny positive definite", tiny_dense, 3, 0, 0, 21.29e-300},
  };
  const std::vector<std::string> letters = {"A", "B", "C", "D"};
  for (const Case& m : cases) {
    const std::size_t n = m.a.size();
    double trace = 0;
    for (std::size_t i = 0; i < n; ++i) trace += m.a[i][i];
    // All three lie below the floor, 1e-320 being subnormal, so each must give the same answer
    // with the same reported tolerance.
    for (double tolerance : {0.0, -1.0, 1e-320}) {
      std::vector<std::size_t> order(n);
      // Ascending at the start, so that next_permutation passes through all orders, 24 for four
      // variables, before it returns false.
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      do {
        // Variable order[i] comes i-th: the same matrix, its variables permuted.
        std::string shown;
        std::vector<std::string> names;
        std::vector<double> values;
        for (std::size_t i = 0; i < n; ++i) {
          names.push_back(letters[order[i]]);
          shown += letters[order[i]];
          // The lower triangle of the permuted matrix. For diag(1, 1e-310) in the order B, A the
          // names are B, A and the values 1e-310, 0, 1.
          for (std::size_t j = 0; j <= i; ++j) values.push_back(m.a[order[i]][order[j]]);
        }
        SCOPED_TRACE(testing::Message() << m.what << ", tolerance " << tolerance << ", order "
                                        << shown);
        const PackedAnswer got = run_packed(names, values, tolerance);
        // Zero pivots are no failure in routine 3; the counts alone tell of them.
        ASSERT_EQ(got.rc, done);
        const Report& r = got.report;
        ASSERT_EQ(r.order.size(), 7u);
        // Every case has at least one positive pivot, so that condition need not be tested here.
        EXPECT_EQ(r.posdef, m.negative == 0 && m.zero == 0 ? "Y" : "N");
        EXPECT_EQ(r.numbers.at("POSITIVE"), m.positive);
        EXPECT_EQ(r.numbers.at("NEGATIVE"), m.negative);
        EXPECT_EQ(r.numbers.at("ZERO"), m.zero);
        EXPECT_EQ(r.numbers.at("SINGULAR"), smallest_normal) << "the tolerance used";
        if (m.zero > 0)
          EXPECT_EQ(r.numbers.at("DETERMINANT"), 0);
        else
          EXPECT_NEAR(r.numbers.at("DETERMINANT"), m.determinant,
                      1e-12 * std::fabs(m.determinant));
        // The diagonal is summed in another order for each permutation, so the last bits may
        // differ.
        EXPECT_DOUBLE_EQ(r.numbers.at("TRACE"), trace);
        // Read back by letter, in the unpermuted order, and compared exactly: the routine must
        // copy the values and not rebuild them from the factors.
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(element(got.output, letters[i], letters[j]), m.a[i][j]) << i << "," << j;
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

TEST_F(MatedModule, UnreadableInputAndFailedMemoryAreReported) {
  // A row item that names no list: 2003 (routines 1 and 2).
  SLIST* broken = new_list();
  SLIST* gone = new_list();
  add_sub(broken, "A", gone);
  // The row item keeps the id of a list that no longer exists.
  ASSERT_EQ(lists().delete_id(gone->id, 0), 0);
  // A names list holding a number: 2003 (routine 3).
  SLIST* packed = new_list();
  add_num(packed, "", 1);
  SLIST* numeric_names = new_list();
  add_num(numeric_names, "", 7);
  // Allocation failures: 2001 for routine 1, 141 for routines 2 and 3.
  struct Case {
    const char* what;
    int32_t routine;
    SLIST* first;
    SLIST* second;
    bool fail_memory;
    double rc;
    int32_t message;
  };
  SLIST* good = full_rows({"A"}, {{2}});
  SLIST* names = new_list();
  add_text(names, "", "A");
  const Case cases[] = {
      {"row names no list, routine 1", 1, broken, nullptr, false, invalid, 2003},
      {"row names no list, routine 2", 2, broken, nullptr, false, invalid, 2003},
      {"name not a text, routine 3", 3, packed, numeric_names, false, invalid, 2003},
      {"no memory, routine 1", 1, good, nullptr, true, -999, 2001},
      {"no memory, routine 2", 2, good, nullptr, true, -999, 141},
      {"no memory, routine 3", 3, packed, names, true, -999, 141},
  };
  // Counted before the calls, two thirds of which fail in ways that are easy to leave a block
  // behind.
  const uint64_t blocks_before = host.allocator().live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    call.add_list(c.first);
    if (c.routine == 2) {
      // NONE needs no operand, so the empty list cannot be the reason for a failure.
      call.add_text("NONE");
      call.add_list(new_list());
    }
    if (c.routine == 3) call.add_list(c.second);
    call.add_missing_number();
    if (c.routine == 3) call.add_list(new_list());
    call.add_missing_list_id();
    const int32_t rc = call.add_result();
    const int32_t msg = call.add_text_result();
    // Armed after the arguments are built, so the first allocation attempt to come is the
    // routine's own.
    if (c.fail_memory) host.faults().fail_nth(1);
    // The call itself succeeds even when the routine fails; the failure is told by the result
    // arguments.
    ASSERT_EQ(run(c.routine, call), 0);
    // Cleared at once, so the lookups and checks below do not meet a fault left over.
    host.faults().clear();
    EXPECT_EQ(call.number(rc), c.rc);
    EXPECT_EQ(call.text(msg), message(c.message));
  }
  EXPECT_EQ(host.allocator().live_blocks(), blocks_before) << "work storage freed on every path";
}

TEST_F(MatedModule, ASweepRefusedAndAnOutputListMissing) {
  // SWEEP on a variable whose pivot is 0: the host refuses it, -997.
  SLIST* matrix = full_rows({"X", "Y"}, {{0, 1}, {1, 2}});
  SLIST* operands = new_list();
  // An empty sublist is enough: its name in the operand list picks the variable to sweep on.
  SLIST* on_x = new_list();
  add_sub(operands, "X", on_x);
  RoutineCall sweep;
  sweep.add_list(matrix);
  sweep.add_text("SWEEP");
  sweep.add_list(operands);
  sweep.add_missing_number();
  sweep.add_missing_list_id();
  const int32_t rc = sweep.add_result();
  const int32_t msg = sweep.add_text_result();
  ASSERT_EQ(run(2, sweep), 0);
  // The same code as for a matrix that cannot be inverted, but with the message of a failed
  // operation.
  EXPECT_EQ(sweep.number(rc), singular);
  EXPECT_EQ(sweep.text(msg), message(2012));

  // Routine 3 with no output list: nothing can be built, 2008.
  SLIST* packed = new_list();
  add_num(packed, "", 1);
  SLIST* names = new_list();
  add_text(names, "", "A");
  RoutineCall build;
  build.add_list(packed);
  build.add_list(names);
  build.add_missing_number();
  // The values and names are valid, so the lack of a list to write to is all that can fail.
  build.add_list(nullptr);
  build.add_missing_list_id();
  const int32_t build_rc = build.add_result();
  const int32_t build_msg = build.add_text_result();
  ASSERT_EQ(run(3, build), 0);
  EXPECT_EQ(build.number(build_rc), -999);
  EXPECT_EQ(build.text(build_msg), message(2008));
}

TEST_F(MatedModule, AFailedUnpackingIsTheRoutinesOwnResult) {
  RoutineCall call;
  call.add_number(1);  // a number where a host list is declared
  call.add_missing_number();
  call.add_missing_list_id();
  const int32_t rc = call.add_result();
  const auto result = run(1, call);
  // Checked first, because the next line dereferences the result.
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(*result, 0);
  // The arguments could not be unpacked, so the routine's work did not begin and its return code
  // argument stays unset.
  EXPECT_FALSE(call.is_set(rc));
}

}  // namespace
