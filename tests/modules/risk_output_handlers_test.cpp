// GetOutputDetail, CheckReportKind and GetRiskreportOpenInfo over the
// kernel, with appendage B loaded through the real module: the result
// members an output's library holds (data sets, and MDDB members while the
// connection lists them), the report kinds they allow, the reports of the
// output's project, labels from the message catalog through the selector,
// and every failure each request answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/slot.h"
#include "platform/kernel/text.h"
#include "src/riskreq/rskapi_outputs.h"
#include "src/riskreq/rskapi_runs.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/store_fixture.h"

namespace {
namespace risk_output_handlers_test {

namespace fs = std::filesystem;
namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;
using qel::test::HandlerReply;
using Lines = std::vector<std::string>;

// Turns an implementation with its kernel signature into the host's untyped function pointer, by
// instantiating the kernel slot for that row and function and taking its static call. The tests
// hand the result to set_service to put a scripted function in place of a service. A plain
// function pointer carries no state, so the scripted functions read and write namespace-level
// variables such as to_list and path_size.
template <class Row, auto Impl>
host_fn wrapped() {
  return reinterpret_cast<host_fn>(&qel::kernel::KernelSlot<Row, Impl>::call);
}

// The lines of an outline under the sublist `name` (its items, unindented).
Lines sublist(const Lines& outline, const std::string& name) {
  Lines out;
  // Items of nested lists are indented, so an exact match on "L " plus the name finds only a list
  // at the outermost level.
  auto at = std::find(outline.begin(), outline.end(), "L " + name);
  // An absent sublist gives a marker line instead of an empty result. Without it, a test that
  // expects Lines{} would also pass when the reply has no such list at all.
  if (at == outline.end()) return {"<no " + name + ">"};
  // The first line without two leading blanks ends the sublist: in the golden outline "S
  // LIBNAME=LO1" ends MDDB. Only one level of indentation is stripped.
  for (++at; at != outline.end() && at->rfind("  ", 0) == 0; ++at) out.push_back(at->substr(2));
  return out;
}

// Shared ground for the tests: SetUp makes one environment, output() and define() put objects into
// it, and detail() sends the request whose reply is compared. The helpers assert inside void
// functions, which leaves only the helper on failure, so calls to output() are wrapped in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
class OutputHandlers : public qel::test::RiskHandlerFixture {
 protected:
  OutputHandlers() : RiskHandlerFixture("risk-outputs") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.O1");
  }
  // The call log is reached through a static accessor and not owned by the fixture. It is switched
  // off and emptied here so that what OpenInfo records does not run on into the next test.
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    RiskHandlerFixture::TearDown();
  }

  // An output `name` over the directory C:\<dir> (made, with the libref
  // `libref`, unless `made` is false) holding the data sets and MDDB members
  // named.
  void output(const std::string& name, const std::string& dir, const Lines& datasets,
              const Lines& mddbs = {}, std::vector<DefItem> more = {}, bool made = true,
              const std::string& libref = "") {
    // With `made` false neither the directory nor the libref exists, and the output is a
    // definition whose PATH leads nowhere.
    if (made) {
      // The default libref is "L" plus the output's name, so output O1 is expected to answer
      // LIBNAME=LO1.
      const qel::store::Library lib = library(libref.empty() ? "L" + name : libref, dir);
      for (const std::string& d : datasets)
        ASSERT_EQ(fixture::DataSetBuilder(lib, d).num("X").rows({{1.0}}).commit(), 0) << d;
      for (const std::string& m : mddbs) {
        // The member name is lowered to form the file name: SIMSTAT becomes simstat.qel7bmdb. The
        // replies are still expected to list it in upper case.
        std::string file = m;
        std::transform(file.begin(), file.end(), file.begin(), ::tolower);
        std::ofstream(root / "C" / dir / (file + ".qel7bmdb")) << "cube";
      }
    }
    // Both items go in at the front, so PATH is inserted first and NAME second to give the order
    // NAME, PATH, then the caller's own items.
    more.insert(more.begin(), DefItem::make_text("PATH", "C:\\" + dir));
    more.insert(more.begin(), DefItem::make_text("NAME", name));
    ASSERT_NE(ko::define(connection(), ObjectKind::output, Def(std::move(more)), true), nullptr);
  }
  void define(ObjectKind kind, const std::string& name, std::vector<DefItem> more = {}) {
    more.insert(more.begin(), DefItem::make_text("NAME", name));
    ASSERT_NE(ko::define(connection(), kind, Def(std::move(more)), true), nullptr) << name;
  }
  // Builds a named list of unnamed text items, the form in which a project holds the names of its
  // REPORTS.
  static DefItem texts(const std::string& name, const Lines& values) {
    std::vector<DefItem> items;
    for (const std::string& v : values) items.push_back(DefItem::make_text(std::nullopt, v));
    return DefItem::make_list(name, std::move(items));
  }
  HandlerReply detail(const char* name) { return call(rskapi_get_output_detail, name); }
  // Counts the log lines that contain the text, not its occurrences, so a message repeated within
  // one line counts once.
  std::size_t logged(const std::string& what) {
    std::size_t n = 0;
    for (const std::string& line : host.log().lines()) n += line.find(what) != std::string::npos;
    return n;
  }
};

TEST_F(OutputHandlers, SummaryAndSimstatGolden) {
  // SUMMARY allows no report kind, as the MDDB test below shows, so both kinds expected here come
  // from SIMSTAT.
  ASSERT_NO_FATAL_FAILURE(output("O1", "o1", {"SUMMARY", "SIMSTAT"}));
  const HandlerReply r = detail("O1");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(),
            (Lines{"S NAME=O1", "S PATH=C:\\o1", "L DATASET", "  S SUMMARY=Summary",
                   "  S SIMSTAT=Simulation statistics", "L MDDB", "S LIBNAME=LO1", "L REPORTS",
                   "  S =SimulationStatistics", "  S =SimulationOverTime"}));
}

TEST_F(OutputHandlers, ReportKindsFollowTheMemberTable) {
  struct Case {
    const char* dir;
    Lines members;
    Lines reports;
  };
  // The kinds come in a fixed order, not in that of the members: in case c SIMDENS is made first
  // but the density plot is listed last. A kind is listed once however many members allow it:
  // SIMSTAT and SIMRFIM each bring SimulationOverTime, and case b has it once. MKTRATES brings
  // none, which must give an empty list and not a missing one.
  const Case cases[] = {
      {"a", {"SIMRFIM"}, {"S =SimulationSensitivityPlot", "S =SimulationOverTime"}},
      {"b",
       {"SIMRFIM", "SIMSTAT"},
       {"S =SimulationStatistics", "S =SimulationSensitivityPlot", "S =SimulationOverTime"}},
      {"c",
       {"SIMDENS", "PLSURF", "PLCURVE", "ALGAPS"},
       {"S =ProfitLossCurvePlot", "S =ProfitLossSurfacePlot", "S =SimulationDensityPlot"}},
      {"d", {"MKTRATES"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    const std::string name = std::string("OUT") + k.dir;
    ASSERT_NO_FATAL_FAILURE(output(name, k.dir, k.members));
    const HandlerReply r = detail(name.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(sublist(r.outline(), "REPORTS"), k.reports);
  }
}

TEST_F(OutputHandlers, MddbListedOnlyWhileTheConnectionSaysSo) {
  // The definition's stale members go; MDDB members are files of their type.
  ASSERT_NO_FATAL_FAILURE(
      output("OM", "om", {"SUMMARY"}, {"SIMSTAT", "SCEN"},
             {DefItem::make_list("DATASET", {DefItem::make_text("OLD", "stale")}),
              DefItem::make_list("MDDB", {DefItem::make_text("OLDER", "stale")})}));
  // The files stay the same for both requests and only this flag changes, so a difference between
  // the replies comes from the flag. With it off the MDDB sublist is still present, but empty.
  connection()->mddb_enabled = 0;
  HandlerReply r = detail("OM");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(sublist(r.outline(), "DATASET"), (Lines{"S SUMMARY=Summary"}));
  EXPECT_EQ(sublist(r.outline(), "MDDB"), Lines{});
  EXPECT_EQ(sublist(r.outline(), "REPORTS"), Lines{}) << "MDDB members allow no kind";
  connection()->mddb_enabled = 1;
  r = detail("OM");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(sublist(r.outline(), "DATASET"), (Lines{"S SUMMARY=Summary"}));
  // SCEN comes before SIMSTAT although the files were made the other way round.
  EXPECT_EQ(sublist(r.outline(), "MDDB"),
            (Lines{"S SCEN=Scenario analysis", "S SIMSTAT=Simulation statistics"}));
  connection()->mddb_enabled = 0;
}

// The message catalog's look-up, failing for one label with what it left
// in its outputs.
host_fn saved_lookup = nullptr;
// Stands in for the look-up while saved_lookup holds the real one, which must be stored before
// this is installed because every other label is forwarded to it. The failing number is that of
// the SUMMARY label. It fills both outputs before failing, so a caller that ignores the status
// would show "left over" as the label.
int32_t lookup_without_summary(int32_t table, int32_t number, const char** text, int32_t* length) {
  if (table == 598 && number == 5104) {
    *text = "left over";
    *length = 9;
    return 1;
  }
  return reinterpret_cast<int32_t (*)(int32_t, int32_t, const char**, int32_t*)>(saved_lookup)(
      table, number, text, length);
}

TEST_F(OutputHandlers, LabelsThroughTheSelectorAndAMissingOneEmpty) {
  ASSERT_NO_FATAL_FAILURE(output("OL", "ol", {"ERRORS", "INSTVALS", "SUMMARY", "ALLCASHFLOW"}));
  struct Case {
    int32_t selector;
    Lines datasets;
  };
  // The same four members are listed under each selector value. Three labels change with it, while
  // SUMMARY reads the same under all four.
  const Case cases[] = {
      {1,
       {"S ERRORS=Errors", "S INSTVALS=Instrument values", "S SUMMARY=Summary",
        "S ALLCASHFLOW=All cash flows"}},
      {21,
       {"S ERRORS=Error records", "S INSTVALS=Instrument value records", "S SUMMARY=Summary",
        "S ALLCASHFLOW=Cash flow records"}},
      {41,
       {"S ERRORS=Error summary", "S INSTVALS=Instrument value summary", "S SUMMARY=Summary",
        "S ALLCASHFLOW=Cash flow summary"}},
      {61,
       {"S ERRORS=Errors by run", "S INSTVALS=Instrument values by run", "S SUMMARY=Summary",
        "S ALLCASHFLOW=Cash flows by run"}},
  };
  // The selector is reached by pointer, so a value written through it applies to the next request
  // on the same connection.
  int32_t* selector = connection()->msg_selector;
  ASSERT_NE(selector, nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.selector);
    *selector = k.selector;
    const HandlerReply r = detail("OL");
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(sublist(r.outline(), "DATASET"), k.datasets);
  }
  *selector = 1;
  saved_lookup = host.service(0, 95);
  host.set_service(0, 95, &lookup_without_summary);
  const HandlerReply r = detail("OL");
  // The real look-up goes back before the assertions, since a failing ASSERT leaves the test at
  // once and would skip the restore.
  host.set_service(0, 95, saved_lookup);
  ASSERT_EQ(r.status, 0) << r.message;
  // A label that cannot be found leaves the member in the list with an empty value. The request
  // still answers 0 and the other labels are unaffected.
  EXPECT_EQ(sublist(r.outline(), "DATASET"),
            (Lines{"S ERRORS=Errors", "S INSTVALS=Instrument values",
                   "S SUMMARY=", "S ALLCASHFLOW=All cash flows"}));
}

TEST_F(OutputHandlers, ProjectReportsByEntryByRiskReportAndMissingLogged) {
  ASSERT_NO_FATAL_FAILURE(
      output("OP", "op", {"SUMMARY"}, {}, {DefItem::make_text("PROJECT", "P1")}));
  define(ObjectKind::report, "RE1");
  define(ObjectKind::report, "BOTH");
  define(ObjectKind::riskreport, "RR1", {DefItem::make_text("FILENAME", "rr1.txt")});
  define(ObjectKind::riskreport, "BOTH");
  // Each name takes a different path. "re1" matches the stored report RE1 regardless of case and
  // is listed under its catalog location; RR1 is only a risk report and is listed under the
  // output's name; BOTH exists as both and the stored report wins, the reverse of CheckReportKind.
  // MISSING is left out and logged, without failing the request.
  define(ObjectKind::project, "P1", {texts("REPORTS", {"re1", "RR1", "MISSING", "BOTH"})});
  const std::string t(qel::kernel::text_of(connection()->temp_env->qualified));
  const HandlerReply r = detail("OP");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(sublist(r.outline(), "REPORTS"),
            (Lines{"S " + t + ".RE1.REPORT=RE1", "S OP=RR1", "S " + t + ".BOTH.REPORT=BOTH"}));
  EXPECT_EQ(logged("Report MISSING in project P1 cannot be found."), 1u);

  // A location longer than 84 characters is cut there.
  const counted_str re1{3, 3, "RE1"};
  rsk_entry* entry = appc_report_find(connection(), &re1);
  ASSERT_NE(entry, nullptr);
  // The entry is changed in place and borrows the buffer of long_name, so its own name is put back
  // right after the request, before an assertion can end the test and free that buffer.
  const counted_str kept = entry->catalog_name;
  const std::string long_name(70, 'Q');
  entry->catalog_name = {70, 70, long_name.c_str()};
  const HandlerReply cut = detail("OP");
  entry->catalog_name = kept;
  ASSERT_EQ(cut.status, 0) << cut.message;
  // The name, the dot and ".REPORT" take 78 characters, so a prefix of more than 6 is cut. With a
  // prefix of 8 the whole is 86 and the location ends in ".REPO".
  const std::string location = (t + "." + long_name + ".REPORT").substr(0, 84);
  EXPECT_EQ(sublist(cut.outline(), "REPORTS").at(0), "S " + location + "=RE1");
}

TEST_F(OutputHandlers, AMissingDirectoryAnswersTheListWithStatus1) {
  ASSERT_NO_FATAL_FAILURE(output("GONE", "nowhere", {}, {}, {}, false));
  const HandlerReply r = detail("GONE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Cannot find the directory for output GONE.");
  // Unlike an unknown output, which answers no list, this one has its definition and so gets a
  // partial reply: a fixed text for PATH, two empty sublists, a single blank for LIBNAME and no
  // REPORTS at all.
  EXPECT_EQ(r.outline(),
            (Lines{"S NAME=GONE", "S PATH=Non-existent", "L DATASET", "L MDDB", "S LIBNAME= "}));
}

TEST_F(OutputHandlers, UnknownOutputAndNoOutputName) {
  for (const char* name : {"NOSUCH", "", static_cast<const char*>(nullptr)}) {
    const HandlerReply r = detail(name);
    EXPECT_EQ(r.status, 1);
    // A null name is answered like an empty one, "Can't find output .". The check is needed
    // because building a std::string from a null pointer is undefined.
    EXPECT_EQ(r.message, "Can't find output " + std::string(name != nullptr ? name : "") + ".");
    EXPECT_TRUE(r.outline().empty());
  }
}

// C63 as a test tells it: which sublists it writes and what it answers.
struct ToList {
  bool datasets, mddb;
  int32_t answer;
};
ToList to_list{};
// Writes the chosen sublists, empty but present, and returns the scripted answer. The answer is
// independent of what was written, which lets a test combine a missing sublist with any result.
int32_t scripted_to_list(rskcon* c, void*, SLIST* list, slist_ctx*, int32_t, int32_t) {
  for (const auto& [wanted, name] :
       {std::pair{to_list.datasets, "DATASET"}, std::pair{to_list.mddb, "MDDB"}}) {
    if (!wanted) continue;
    SLIST* sub = nullptr;
    // 99 is none of the scripted answers, and being nonzero it cannot pass for success if the list
    // itself could not be made.
    if (host_slist_create(&sub, c->list_ctx, 84) == 0 || sub == nullptr) return 99;
    host_slist_insert_list(list, sub->id, -1, name, static_cast<int32_t>(std::strlen(name)));
  }
  return to_list.answer;
}

TEST_F(OutputHandlers, EachResultOfTheDefinitionStepCountsOnItsOwn) {
  ASSERT_NO_FATAL_FAILURE(output("OS", "os", {"SUMMARY"}));
  const host_fn saved = host.service(383, 63);
  host.set_service(383, 63, wrapped<qel::svc::appc_output_to_list, &scripted_to_list>());
  // A negative answer beside missing sublists: their sum would be 0 (a
  // missing sublist is 1).
  const ToList cases[] = {{true, true, 0},   {true, true, 1},    {false, true, -1},
                          {true, false, -1}, {false, false, -2}, {true, true, -1}};
  for (const ToList& k : cases) {
    SCOPED_TRACE(std::to_string(k.datasets) + std::to_string(k.mddb) + std::to_string(k.answer));
    to_list = k;
    const HandlerReply r = detail("OS");
    // Success needs both sublists and an answer of 0, each checked separately. For {false, false,
    // -2} a sum would be 1 + 1 - 2 = 0, and for {false, true, -1} it would be 1 - 1 = 0; both must
    // still fail. {true, true, 1} and {true, true, -1} show that either sign of the answer fails
    // by itself.
    if (k.datasets && k.mddb && k.answer == 0) {
      EXPECT_EQ(r.status, 0) << r.message;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, "Error in getting sublist for output OS.");
    }
  }
  // The loop uses only EXPECT, which does not leave the test, so this restore is reached even when
  // a case fails.
  host.set_service(383, 63, saved);
}

// Here the output is not defined by the test. The GetRates request creates RUN1 in library RES,
// and GetOutputDetail must then describe it from what the run left behind.
TEST_F(OutputHandlers, TheOutputOfARealRun) {
  qel::store::Library mkt = library("MKT", "mkt");
  library("RES", "res");
  ASSERT_EQ(fixture::DataSetBuilder(mkt, "CURVE").num("DATE").num("R1").rows({{100, 1.0}}).commit(),
            0);
  ASSERT_NE(ko::define(connection(), ObjectKind::inputds,
                       ko::inputds("CURVES", "CURVE", "MKT.CURVE"), true),
            nullptr);
  for (const char* prs : {"TS1", "PM1"})
    ASSERT_NE(ko::define(connection(), ObjectKind::prs, ko::typical(ObjectKind::prs, prs), true),
              nullptr);
  const std::string request = list_doc(
      "<L n=\"RFTRANS\"><S>TS1</S></L><L n=\"PROJECTMETHOD\"><S>PM1</S></L>"
      "<S n=\"DATA\">CURVES</S><S n=\"OUT\">RUN1</S><S n=\"OUTLIB\">RES</S>");
  // This must succeed before the detail request, because RUN1 does not exist until the run has
  // made it.
  ASSERT_EQ(call(rskapi_get_rates, request.c_str()).status, 0);
  const HandlerReply r = detail("RUN1");
  ASSERT_EQ(r.status, 0) << r.message;
  const Lines outline = r.outline();
  EXPECT_NE(std::find(outline.begin(), outline.end(), "S PATH=C:\\res"), outline.end());
  EXPECT_NE(std::find(outline.begin(), outline.end(), "S LIBNAME=RES"), outline.end());
  EXPECT_EQ(sublist(outline, "DATASET"), (Lines{"S MKTRATES=Market rates"}));
  EXPECT_EQ(sublist(outline, "MDDB"), Lines{});
  // MKTRATES is the only member and allows no report kind, in line with case d of the member table
  // test.
  EXPECT_EQ(sublist(outline, "REPORTS"), Lines{});
}

// --- CheckReportKind -------------------------------------------------------------

TEST_F(OutputHandlers, CheckReportKindInItsPrecedence) {
  define(ObjectKind::riskreport, "RISKY");
  define(ObjectKind::report, "STORED");
  define(ObjectKind::riskreport, "BOTH");
  define(ObjectKind::report, "BOTH");
  define(ObjectKind::report, "SimulationOverTimeX");
  struct Case {
    const char* name;
    int code;
  };
  // Code 2 is a built-in kind, matched regardless of case; 0 a risk report; 1 a stored report; -1
  // none of them. BOTH gives 0, so the risk report is preferred to the stored one. The names one
  // letter longer and one letter shorter than SimulationOverTime rule out a match by prefix.
  const Case cases[] = {
      {"SimulationOverTime", 2},
      {"simulationovertime", 2},
      {"PROFITLOSSCURVEPLOT", 2},
      {"SimulationSensitivityPlot", 2},
      {"RISKY", 0},
      {"BOTH", 0},
      {"stored", 1},
      {"SimulationOverTimeX", 1},
      {"SimulationOverTim", -1},
      {"NOPE", -1},
      {"", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const HandlerReply r = call(rskapi_check_report_kind, k.name);
    // The number is answered even on failure: an unknown name gives -1 in the reply together with
    // status 1 and a message.
    EXPECT_EQ(r.outline(), (Lines{"N =" + std::to_string(k.code)}));
    EXPECT_EQ(r.status, k.code == -1 ? 1 : 0);
    EXPECT_EQ(r.message, k.code == -1 ? std::string(k.name) + " is not a report." : "");
  }
}

// --- GetRiskreportOpenInfo -----------------------------------------------------------

class OpenInfo : public OutputHandlers {
 protected:
  void SetUp() override {
    OutputHandlers::SetUp();
    ASSERT_NO_FATAL_FAILURE(output("O1", "o1", {"SUMMARY"}));
    ASSERT_NO_FATAL_FAILURE(output("GONE", "nowhere", {}, {}, {}, false));
    // SAMPOUT names the output to use when the request gives none, which is what the cases with an
    // empty output rely on.
    define(ObjectKind::riskreport, "RR1",
           {DefItem::make_text("FILENAME", "rr1.txt"), DefItem::make_text("SAMPOUT", "O1")});
    // No file lost.txt is ever made, so this report exists while its file cannot be found.
    define(ObjectKind::riskreport, "NOFILE",
           {DefItem::make_text("FILENAME", "lost.txt"), DefItem::make_text("SAMPOUT", "O1")});
    // Report files are found along the search path.
    std::ofstream(root / "C" / "envs" / "rr1.txt") << "report";
    // Logging starts only after everything is defined, so calls made during set-up are not
    // counted.
    CallLog::get().clear();
    CallLog::get().enable(true);
  }
};

TEST_F(OpenInfo, AnswersTheFileAndMakesTheMacros) {
  struct Case {
    const char *output, *report, *flag;
    int status;
    const char* message;
    const char* macros_on;  // the output C85 was called for, or none
  };
  // With an empty or null flag the second argument names a risk report; F, f and file make it a
  // file name; x is treated as a report name and fails. " GONE" with its leading blank counts as
  // no output and falls back to O1: taken as GONE, it would end in "Unable to create macros.". A
  // bare file has no SAMPOUT to fall back on, so it needs an output.
  const Case cases[] = {
      {"O1", "RR1", "", 0, "", "O1"},
      {"", "RR1", nullptr, 0, "", "O1"},
      {" GONE", "RR1", "", 0, "", "O1"},
      {"O1", "rr1.txt", "F", 0, "", "O1"},
      {"O1", "rr1.txt", "file", 0, "", "O1"},
      {"", "rr1.txt", "f", 1, "No output is provided.", nullptr},
      {"O1", "rr1.txt", "x", 1, "Can't find report rr1.txt.", nullptr},
      {"NOOUT", "RR1", "", 1, "Can't find output NOOUT.", nullptr},
      {"O1", "NOFILE", "", 1, "Cannot find file lost.txt in report NOFILE.", nullptr},
      {"O1", "lost.txt", "F", 1, "Cannot find file lost.txt in report lost.txt.", nullptr},
      {"GONE", "rr1.txt", "F", 1, "Unable to create macros.", "GONE"},
  };
  const std::string file = "C:\\envs\\rr1.txt";
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.output) + "/" + k.report + "/" + (k.flag ? k.flag : "<null>"));
    // Emptied for each case, so the count below belongs to this one request.
    CallLog::get().clear();
    const HandlerReply r = call(rskapi_get_riskreport_open_info, k.output, k.report, k.flag);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    EXPECT_EQ(r.outline(), k.status == 0 ? Lines{"S FILE=" + file} : Lines{});
    const auto macros = CallLog::get().calls_of(383, 85);
    // Only the presence of macros_on is compared, as one call or none. Failures in finding the
    // output, report or file come before the macro step and make no call; in the GONE case the
    // call is made and fails.
    EXPECT_EQ(macros.size(), k.macros_on != nullptr ? 1u : 0u);
  }
}

// A165 as a test tells it: the size of the path it is given, and a path
// of exactly that many characters.
int32_t path_size = -1;
int32_t filling_resolve(rskcon*, const counted_str*, counted_str* path, int32_t) {
  path_size = path->size;
  // Fills the whole buffer and leaves no room for a terminating null, so the caller has to go by
  // the length set next and not search for the end of the text.
  std::memset(const_cast<char*>(path->text), 'p', path->size);
  path->length = path->size;
  return 0;
}

TEST_F(OpenInfo, TheFileIsResolvedWithinTheSizeGiven) {
  const host_fn saved = host.service(381, 165);
  host.set_service(381, 165, wrapped<qel::svc::appa_file_resolve, &filling_resolve>());
  const HandlerReply r = call(rskapi_get_riskreport_open_info, "O1", "RR1", "");
  host.set_service(381, 165, saved);
  EXPECT_EQ(path_size, host_path_max);
  ASSERT_EQ(r.status, 0) << r.message;
  // A path of the full size must come back whole, neither cut by a character nor followed by stray
  // ones.
  EXPECT_EQ(r.outline(), (Lines{"S FILE=" + std::string(host_path_max, 'p')}));
}

// An insertion the host refuses anywhere in the request fails it: never a
// reply of status 0 that lacks a member, a label or a report kind.
TEST_F(OutputHandlers, ARefusedInsertionIsNeverAnsweredAsSuccess) {
  ASSERT_NO_FATAL_FAILURE(output("O1", "o1", {"SUMMARY", "SIMSTAT"}));
  // The first request assigns the output's libref, which the next ones list.
  ASSERT_EQ(detail("O1").status, 0);
  // The reference reply, taken after the libref is assigned so that later requests make the same
  // insertions and can be compared with it as text.
  const HandlerReply clean = detail("O1");
  ASSERT_EQ(clean.status, 0) << clean.message;
  bool reached_end = false;
  // Fails the first insertion, then the second, and so on until the fault lies beyond the last
  // one. If a request made 30, rounds 1 to 30 would each hit one and round 31 would match the
  // reference and end the loop. The limit of 200 keeps the loop finite.
  for (uint64_t nth = 1; nth < 200 && !reached_end; ++nth) {
    host.faults().fail("lists.insert", 1, nth, 1);
    const HandlerReply r = detail("O1");
    // Disarms the fault after each request, so one that was not reached cannot strike later.
    host.faults().fail("lists.insert", 0, 0);
    // Status 0 alone does not end the loop: a reply that claims success but differs from the
    // reference goes on to the check below and fails it.
    if (r.status == 0 && r.xml == clean.xml) {
      reached_end = true;  // the request made fewer insertions than nth
      continue;
    }
    // Two outcomes are accepted for a refused insertion: no reply at all, when the reply itself
    // could not be built, or a reply with status 1.
    EXPECT_TRUE(!r.replied || r.status == 1) << "insertion " << nth << ": " << r.xml;
  }
  // Fails if the limit was reached first, since insertions beyond it would then be untested.
  EXPECT_TRUE(reached_end);
}

}  // namespace risk_output_handlers_test
}  // namespace
