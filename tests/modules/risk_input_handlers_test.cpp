// GetInputdsInfo and GetMatrixColumnsRows through the real loader, modules
// and kernel: where an input data set's data set lies, and the numeric
// columns and row names of a parameter matrix's data source, with every
// data source closed whichever way the request ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/kernel_records.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/store/ds_reader.h"
#include "platform/store/ds_services.h"
#include "src/riskreq/rskapi_inputs.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::FaultValue;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Outline = std::vector<std::string>;

// A _NAME_ of 40 characters and its first 32.
const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
// This must stay below kLongName, because constants of one file that are built at run time are
// built in the order they are defined. The cut keeps the 26 letters and the digits 0 to 5.
const std::string kCutName = kLongName.substr(0, 32);

// Sets up one parameter matrix and four input data sets over small stored tables, then notes how
// many store handles and bindings are live. A test sends a request and compares the reply, the
// kernel call log and those two counts.
class InputHandlers : public qel::test::RiskHandlerFixture {
 protected:
  InputHandlers() : RiskHandlerFixture("risk-inputs") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.IN1");
    const qel::store::Library lib = library("PMX", "pmx");
    // The numeric columns A and B stand between character columns, so a reply that lists by
    // position instead of by type comes out wrong. Rows 1 and 3 have the _TYPE_ PATTERN and row 2
    // does not, which lets the pattern-only mode be told from the full one.
    ASSERT_EQ(fixture::DataSetBuilder(lib, "MATRIX")
                  .chr("_NAME_", 40)
                  .chr("NOTE", 4)
                  .num("A")
                  .chr("_TYPE_", 8)
                  .num("B")
                  .rows({{kLongName, "n1", 1.0, "PATTERN", 2.0},
                         {"ROW2", "n2", 3.0, "OTHER", 4.0},
                         {"ROW3", "n3", 5.0, "PATTERN", 6.0}})
                  .commit(),
              0);
    ASSERT_EQ(fixture::DataSetBuilder(lib, "NONAME")
                  .num("A")
                  .chr("C", 4)
                  .num("B")
                  .rows({{1.0, "x", 2.0}})
                  .commit(),
              0);
    // Here _NAME_ exists but is numeric, so it counts as a column of the reply and cannot give row
    // names.
    ASSERT_EQ(
        fixture::DataSetBuilder(lib, "NUMNAME").num("_NAME_").num("A").rows({{1.0, 2.0}}).commit(),
        0);
    // A numeric _TYPE_ cannot be compared with PATTERN, so both rows are expected even when only
    // pattern rows are asked for.
    ASSERT_EQ(fixture::DataSetBuilder(lib, "NUMTYPE")
                  .chr("_NAME_", 8)
                  .num("_TYPE_")
                  .rows({{"T1", 1.0}, {"T2", 2.0}})
                  .commit(),
              0);
    // The last argument of define makes these loaded objects, not just stored definitions. The
    // failure test relies on it: it puts its fault on call 39, the one made for a loaded input
    // data set.
    for (const auto& [name, member] :
         std::vector<std::pair<std::string, std::string>>{{"MATIN", "PMX.MATRIX"},
                                                          {"NONAMEIN", "PMX.NONAME"},
                                                          {"NUMNAMEIN", "PMX.NUMNAME"},
                                                          {"NUMTYPEIN", "PMX.NUMTYPE"}})
      ASSERT_NE(
          ko::define(connection(), ObjectKind::inputds, ko::inputds(name, "CURVE", member), true),
          nullptr);
    // PM1 has no table of its own; its INPUTDS names MATIN, so a request for PM1 has to reach
    // PMX.MATRIX through that second name.
    Def matrix = ko::pmx("PM1", false);
    matrix.set_text("INPUTDS", "MATIN");
    ASSERT_NE(ko::define(connection(), ObjectKind::pmx, matrix, true), nullptr);
    // Both counts are taken after the data sets and objects are made, so whatever the setup keeps
    // open is part of the baseline and not taken for a leak of a request.
    handles = qel::store::ds_live_handles();
    bindings = qel::store::ds_live_bindings();
    CallLog::get().clear();
    CallLog::get().enable(true);
  }
  // The call log and the slot faults are reached through a shared get(), so a fault or a log left
  // on here would reach the tests that run afterwards.
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    SlotFaults::get().clear();
    RiskHandlerFixture::TearDown();
  }

  // Sends one request for an input name. An empty transform leaves the TRANSFORM item out
  // altogether, which is a different request from one that sends 0, though both are expected to
  // list the same.
  HandlerReply columns_rows(const std::string& input, const std::string& transform) {
    std::string items = "<S n=\"INPUTDS\">" + input + "</S>";
    if (!transform.empty()) items += "<N n=\"TRANSFORM\">" + transform + "</N>";
    return call(rskapi_get_matrix_columns_rows, list_doc(items).c_str());
  }
  // The reply's COLUMNS and ROWS: "C:name" and "R:name" in order.
  static std::vector<std::string> columns_and_rows(const HandlerReply& r) {
    std::vector<std::string> out;
    std::string in;
    for (const std::string& line : r.outline()) {
      // The letter after "L " becomes the prefix of the names that follow: "L COLUMNS" gives "C:"
      // and "L ROWS" gives "R:".
      if (line == "L COLUMNS" || line == "L ROWS") {
        in = line.substr(2, 1) + ":";
      } else if (line.rfind("  S =", 0) == 0) {
        // The marker "  S =" is five characters long, so what follows it is the name alone.
        out.push_back(in + line.substr(5));
      } else {
        // A line of another shape is kept with a question mark instead of being dropped, so an
        // unexpected item makes the comparison fail.
        out.push_back("? " + line);
      }
    }
    return out;
  }
  void expect_all_closed() {
    EXPECT_EQ(qel::store::ds_live_handles(), handles);
    EXPECT_EQ(qel::store::ds_live_bindings(), bindings);
  }

  uint64_t handles = 0, bindings = 0;
};

// The split falls after the last backslash: LOCATION keeps that backslash, DATASET keeps the
// extension, and a bare name gives an empty LOCATION. The same path is tried loaded and stored
// because the two go through different kernel calls but must answer alike.
TEST_F(InputHandlers, InputDataInfoSplitsMemnameIntoDatasetAndLocation) {
  struct Case {
    const char* memname;
    bool loaded;
    const char* dataset;
    const char* location;
  };
  const Case cases[] = {
      {"C:\\data\\rates.qel7bdat", true, "rates.qel7bdat", "C:\\data\\"},
      {"C:\\data\\rates.qel7bdat", false, "rates.qel7bdat", "C:\\data\\"},
      {"C:\\data\\rates", true, "rates", "C:\\data\\"},
      {"C:\\data\\rates", false, "rates", "C:\\data\\"},
      {"rates", true, "rates", ""},
  };
  // A new name for each case, RATES1 to RATES5, keeps a definition from meeting the one made
  // before it.
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.memname) + (k.loaded ? " loaded" : " stored"));
    const std::string name = "RATES" + std::to_string(++n);
    rsk_entry* e = ko::define(connection(), ObjectKind::inputds,
                              ko::inputds(name, "CURVE", k.memname), k.loaded);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->object != nullptr, k.loaded);
    // Cleared after the definition is made, so the counts below cover the request alone.
    CallLog::get().clear();
    const HandlerReply r = call(rskapi_get_inputds_info, name.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(r.has('S', "NAME", name)) << r.xml;
    EXPECT_TRUE(r.has('S', "MEMNAME", k.memname)) << r.xml;
    EXPECT_TRUE(r.has('S', "DATASET", k.dataset)) << r.xml;
    EXPECT_TRUE(r.has('S', "LOCATION", k.location)) << r.xml;
    // A loaded object is written by C39, a stored definition by C55.
    EXPECT_EQ(CallLog::get().count(383, 39), k.loaded ? 1u : 0u);
    EXPECT_EQ(CallLog::get().count(383, 55), k.loaded ? 0u : 1u);
  }
}

TEST_F(InputHandlers, InputDataInfoAnswersItsFailures) {
  HandlerReply r = call(rskapi_get_inputds_info, "NOSUCH");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Can't find input data NOSUCH.");
  EXPECT_EQ(r.outline(), Outline{});
  // A negative result of the kernel counts as success, a positive one fails.
  SlotFaults::get().on(383, 39, FaultValue::number(-1));
  r = call(rskapi_get_inputds_info, "MATIN");
  EXPECT_EQ(r.status, 0) << r.message;
  // Status 0 does not mean that the details were found: DATASET is in the reply but empty,
  // although MATIN was defined with a member name.
  EXPECT_TRUE(r.has('S', "DATASET", "")) << r.xml;
  SlotFaults::get().on(383, 39, FaultValue::number(1));
  r = call(rskapi_get_inputds_info, "MATIN");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Error in creating list for input data MATIN.");
  EXPECT_EQ(r.outline(), Outline{});
}

TEST_F(InputHandlers, MatrixColumnsAreTheNumericOnesAndRowsTheNames) {
  struct Case {
    const char* input;
    const char* transform;  // none: absent
    int32_t mode;           // of the kernel's open
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"MATIN", "", 9, {"C:A", "C:B", "R:" + kCutName, "R:ROW2", "R:ROW3"}},
      {"MATIN", "0", 9, {"C:A", "C:B", "R:" + kCutName, "R:ROW2", "R:ROW3"}},
      // Pattern-only mode lists the PATTERN rows; the matrix names its data.
      {"PM1", "1", 8, {"C:A", "C:B", "R:" + kCutName, "R:ROW3"}},
      {"MATIN", "2", 8, {"C:A", "C:B", "R:" + kCutName, "R:ROW3"}},
      // Without _NAME_ no rows; a _TYPE_ that is no text is not looked at.
      {"NONAMEIN", "", 9, {"C:A", "C:B"}},
      {"NUMTYPEIN", "1", 8, {"C:_TYPE_", "R:T1", "R:T2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.input) + " TRANSFORM " + k.transform);
    CallLog::get().clear();
    const HandlerReply r = columns_rows(k.input, k.transform);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(columns_and_rows(r), k.listed) << r.xml;
    const auto opens = CallLog::get().calls_of(381, 112);
    ASSERT_EQ(opens.size(), 1u);
    // The log keeps arguments as text. The third one is the open mode: 9 when TRANSFORM is absent
    // or 0, and 8 when it is 1 or 2.
    EXPECT_EQ(opens[0].arguments.at(2), std::to_string(k.mode));
    EXPECT_EQ(CallLog::get().count(381, 111), 1u);
    expect_all_closed();
  }
}

TEST_F(InputHandlers, ANumericNameOrAReadErrorIsLoggedAndTheRequestSucceeds) {
  // A numeric _NAME_ gives no rows and a line in the log.
  HandlerReply r = columns_rows("NUMNAMEIN", "");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(columns_and_rows(r), (std::vector<std::string>{"C:_NAME_", "C:A"})) << r.xml;
  EXPECT_TRUE(host.log().contains("_NAME_ of the data set is not a character variable"));
  expect_all_closed();

  // The second row cannot be read: the first is answered, the status logged.
  qel::platform::ds_fault(host, "store.read.PMX.MATRIX", static_cast<int32_t>(host_ds_no_row), 2);
  r = columns_rows("MATIN", "");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(columns_and_rows(r), (std::vector<std::string>{"C:A", "C:B", "R:" + kCutName}))
      << r.xml;
  EXPECT_TRUE(host.log().contains("No current row.")) << host.log().lines().back();
  // The log is not cleared between the two requests, so one call for each of them makes two,
  // including the one whose read failed.
  EXPECT_EQ(CallLog::get().count(381, 111), 2u);
  expect_all_closed();
}

TEST_F(InputHandlers, MatrixColumnsRowsAnswersItsFailures) {
  HandlerReply r = columns_rows("NOSUCH", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Cannot open data source NOSUCH.");
  EXPECT_EQ(r.outline(), Outline{});
  // The document breaks off inside a tag, so the request fails while its input is read and no data
  // source name is involved.
  r = call(rskapi_get_matrix_columns_rows, "<L><S n=");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Invalid inputXML");
  // A kernel that cannot open the data source: nothing is left open.
  SlotFaults::get().on(381, 112, FaultValue::number(1));
  r = columns_rows("MATIN", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Cannot open data source MATIN.");
  expect_all_closed();
}

// An insertion the host refuses never leaves a column out of a reply of
// status 0 (a row refused is logged and the rows so far answered, as a read
// error is).
TEST_F(InputHandlers, ARefusedColumnFailsTheRequest) {
  const HandlerReply clean = columns_rows("MATIN", "");
  ASSERT_EQ(clean.status, 0) << clean.message;
  // Leaves the rows out of the comparison, since a refused row may be missing from a reply of
  // status 0 while a column may not.
  const auto columns_of = [&](const HandlerReply& r) {
    std::vector<std::string> out;
    for (const std::string& item : columns_and_rows(r))
      if (item.rfind("C:", 0) == 0) out.push_back(item);
    return out;
  };
  bool reached_end = false;
  int failed = 0;
  // Refuses the first insertion, then the second, and so on, until a reply equals the clean one,
  // which is taken to mean that the request makes fewer insertions than nth. The bound of 100
  // keeps a request that never gets there from looping; reached_end then stays false and the test
  // fails.
  for (uint64_t nth = 1; nth < 100 && !reached_end; ++nth) {
    host.faults().fail("lists.insert", 1, nth, 1);
    const HandlerReply r = columns_rows("MATIN", "");
    // Disarmed before the checks, so the fault cannot strike an insertion of the next request or
    // of the teardown.
    host.faults().fail("lists.insert", 0, 0);
    expect_all_closed();
    if (r.status == 0 && r.xml == clean.xml) {
      reached_end = true;
    } else if (r.status == 0) {
      EXPECT_EQ(columns_of(r), columns_of(clean)) << "insertion " << nth << ": " << r.xml;
    } else {
      ++failed;
    }
  }
  EXPECT_TRUE(reached_end);
  EXPECT_GT(failed, 0);
}

}  // namespace
