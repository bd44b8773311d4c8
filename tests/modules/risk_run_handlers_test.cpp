// SetProjectInfo, RunProject, GetRates and GetPrices: what each hands the
// kernel (the records of a run byte for byte, codes cut or blank-filled to
// their width, the names of its name lists), every message it answers, and
// that no name list outlives its request, whichever way the request ends.
// The kernel's runs are replaced here by recording slots that answer as a
// test tells them (behind the kernel's own slot wrapper, so the call log
// and slot faults see them): these tests are about the handlers. The last
// one goes through the kernel's own rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/slot.h"
#include "src/riskreq/rskapi_runs.h"
#include "src/runtime/host_values.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::FaultValue;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;

std::string text_of(const counted_str* cs) {
  return cs != nullptr && cs->text != nullptr ? std::string(cs->text, cs->length) : "<null>";
}

// What a recording run slot saw at its last call beyond what the call log
// copies (the records and name lists), and what it answers.
struct Seen {
  int calls = 0;
  double date = 0;
  std::string currency, out, out_path, out_lib, tfile, blank_name;
  int32_t report = 0, zero = -1;
  bool run_options_given = false;
  std::string portfolio_name;
};
Seen seen;
int32_t answer = 0;

int32_t recording_execute(rskcon* c, void* project, double date, const char* currency,
                          const counted_str* out, const counted_str* out_path, void* run_options,
                          void* input_names, int32_t report, int32_t zero, void* run_control,
                          const char* blank_name) {
  ++seen.calls;
  seen.date = date;
  seen.currency.assign(currency, 3);
  seen.out = text_of(out);
  seen.out_path = text_of(out_path);
  seen.run_options_given = run_options == &c->options->run_options;
  seen.report = report;
  seen.zero = zero;
  seen.blank_name.assign(blank_name, 8);
  const auto* portfolio = static_cast<const rsk_run_control*>(run_control)->portfolio;
  if (portfolio != nullptr) seen.portfolio_name = text_of(&portfolio->name);
  (void)project;
  (void)input_names;
  return answer;
}

int32_t recording_rates(rskcon*, void*, void*, void*, double date, const counted_str* out,
                        const counted_str* out_path, const char* out_lib) {
  ++seen.calls;
  seen.date = date;
  seen.out = text_of(out);
  seen.out_path = text_of(out_path);
  seen.out_lib.assign(out_lib, 8);
  return answer;
}

int32_t recording_price(rskcon*, const counted_str* tfile, void*, void*, void*, void*, double date,
                        const char* currency, const counted_str* out, const counted_str* out_path,
                        const char* out_lib) {
  ++seen.calls;
  seen.tfile = text_of(tfile);
  seen.date = date;
  seen.currency.assign(currency, 3);
  seen.out = text_of(out);
  seen.out_path = text_of(out_path);
  seen.out_lib.assign(out_lib, 8);
  return answer;
}

// A report file resolves to C:\reports\<name> unless its name begins with
// "lost"; the sizes of the path given are kept.
struct Resolve {
  std::string name;
  int size, length;
};
std::vector<Resolve> resolved;

int32_t recording_resolve(rskcon*, const counted_str* name, counted_str* path, int32_t one) {
  resolved.push_back({text_of(name), path->size, path->length});
  if (one != 1 || text_of(name).rfind("lost", 0) == 0) return 1;
  const std::string found = "C:\\reports\\" + text_of(name);
  if (found.size() > path->size) return 1;
  std::memcpy(const_cast<char*>(path->text), found.data(), found.size());
  path->length = static_cast<uint16_t>(found.size());
  return 0;
}

template <class Row, auto Impl>
host_fn wrapped() {
  return reinterpret_cast<host_fn>(&qel::kernel::KernelSlot<Row, Impl>::call);
}

// List-XML items of a request.
std::string text(const std::string& name, const std::string& value) {
  return "<S n=\"" + name + "\"><![CDATA[" + value + "]]></S>";
}
std::string number(const std::string& name, const std::string& value) {
  return "<N n=\"" + name + "\">" + value + "</N>";
}
std::string texts(const std::string& name, const std::vector<std::string>& values) {
  std::string out = "<L n=\"" + name + "\">";
  for (const std::string& v : values) out += "<S><![CDATA[" + v + "]]></S>";
  return out + "</L>";
}

class RunHandlers : public qel::test::RiskHandlerFixture {
 protected:
  RunHandlers() : RiskHandlerFixture("risk-runs") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.R1");
    for (const Stand& s : stands_) saved_.push_back(host.service(381, s.slot));
    for (const Stand& s : stands_) host.set_service(381, s.slot, s.fn);
    seen = Seen{};
    answer = 0;
    resolved.clear();
    CallLog::get().clear();
    CallLog::get().enable(true);
  }
  void TearDown() override {
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    for (std::size_t i = 0; i < stands_.size(); ++i)
      host.set_service(381, stands_[i].slot, saved_[i]);
    RiskHandlerFixture::TearDown();
  }

  void define(ObjectKind kind, const std::string& name, std::vector<DefItem> more = {}) {
    more.insert(more.begin(), DefItem::make_text("NAME", name));
    ASSERT_NE(qel::test::kernel_objects::define(connection(), kind, Def(std::move(more)), true),
              nullptr)
        << name;
  }
  std::size_t host_lists() { return host.part<qel::platform::HostLists>().list_count(); }
  uint64_t live_blocks() {
    return qel::kernel::Kernel::get().find(connection())->allocator().live_blocks();
  }
  std::size_t calls(unsigned vector, unsigned slot) { return CallLog::get().count(vector, slot); }
  // The copy the call log kept of a record the last call of the slot was
  // handed: its bytes, or its names.
  static qel::kernel::CallRecord handed(unsigned slot, const char* record) {
    const auto all = CallLog::get().calls_of(381, slot);
    if (all.empty()) return {};
    const qel::kernel::CallRecord* r = all.back().record(record);
    return r != nullptr ? *r : qel::kernel::CallRecord{};
  }
  static std::vector<std::string> names(unsigned slot, const char* list) {
    return handed(slot, list).texts;
  }
  // The log lines since `from` that hold `what`.
  std::size_t logged(std::size_t from, const std::string& what) {
    const auto lines = host.log().lines();
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i)
      n += std::string(lines[i]).find(what) != std::string::npos;
    return n;
  }

 private:
  struct Stand {
    unsigned slot;
    host_fn fn;
  };
  const std::vector<Stand> stands_ = {
      {177, wrapped<qel::svc::appa_project_execute, &recording_execute>()},
      {167, wrapped<qel::svc::appa_rates_compute, &recording_rates>()},
      {125, wrapped<qel::svc::appa_tfile_price, &recording_price>()},
      {165, wrapped<qel::svc::appa_file_resolve, &recording_resolve>()},
  };
  std::vector<host_fn> saved_;
};

// --- Helpers of the handlers ---------------------------------------------------

TEST(RunFields, CurrencyAndLibrefAreCutOrBlankFilled) {
  using qel::riskreq::currency_code;
  using qel::riskreq::libref_field;
  const auto s3 = [](std::array<char, 3> a) { return std::string(a.data(), a.size()); };
  const auto s8 = [](std::array<char, 8> a) { return std::string(a.data(), a.size()); };
  EXPECT_EQ(s3(currency_code("EURO")), "EUR");
  EXPECT_EQ(s3(currency_code("USD")), "USD");
  EXPECT_EQ(s3(currency_code("US")), "US ");
  EXPECT_EQ(s3(currency_code("")), "   ");
  EXPECT_EQ(s3(currency_code(" ")), "   ");
  EXPECT_EQ(s8(libref_field("RESULTSXY")), "RESULTSX");
  EXPECT_EQ(s8(libref_field("OUT")), "OUT     ");
  EXPECT_EQ(s8(libref_field(" OUTLIB")), "        ");
  EXPECT_EQ(s8(libref_field("")), "        ");
}

// --- SetProjectInfo -----------------------------------------------------------------

// Without NAME (or with input that is no list XML) the request is refused
// before any kernel slot is called.
TEST_F(RunHandlers, SetProjectInfoWithoutNameCallsNoKernelSlot) {
  struct Case {
    const char* what;
    std::string doc;
    const char* message;
  };
  const Case cases[] = {
      {"empty list", list_doc(""), "Project name not defined."},
      {"no NAME", list_doc(text("DESC", "a project") + text("TRANSFILE", "T1")),
       "Project name not defined."},
      {"not list XML", "<L><S n=\"NAME\">P1", "Invalid inputXML"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const int32_t flag : {0, 1}) {
      CallLog::get().clear();
      const HandlerReply r = call(rskapi_set_project_info, flag, k.doc.c_str());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, k.message);
      EXPECT_TRUE(r.outline().empty()) << r.xml;
      EXPECT_TRUE(CallLog::get().calls().empty()) << CallLog::get().text();
    }
  }
}

// The project is built from the list and stored with list 0; the reply
// echoes the list as the kernel left it, whatever newProjFlag says; the
// stored project is the one a run finds.
TEST_F(RunHandlers, SetProjectInfoStoresTheProjectAndEchoesTheList) {
  const std::string doc = list_doc(text("NAME", "P5") + text("DESC", "five") +
                                   text("TRANSFILE", "T1") + texts("REPORTS", {"RR1", "RR2"}));
  std::vector<std::string> echoed;
  for (const int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    CallLog::get().clear();
    const HandlerReply r = call(rskapi_set_project_info, flag, doc.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
    if (echoed.empty()) echoed = r.outline();
    EXPECT_EQ(r.outline(), echoed) << "newProjFlag is not read";
    const auto saves = CallLog::get().calls_of(383, 53);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].arguments.back(), "0") << "stored with list 0";
  }
  for (const char* line :
       {"S NAME=P5", "S DESC=five", "S TRANSFILE=T1", "L REPORTS", "  S =RR1", "  S =RR2"})
    EXPECT_NE(std::find(echoed.begin(), echoed.end(), line), echoed.end()) << line;

  const counted_str name{2, 2, "P5"};
  rsk_entry* entry = appa_project_find(connection(), &name);
  ASSERT_NE(entry, nullptr);
  const auto* project = static_cast<const rsk_project*>(appc_entry_object(connection(), entry, 1));
  ASSERT_NE(project, nullptr);
  ASSERT_NE(project->reports, nullptr);
  EXPECT_EQ(text_of(&project->reports->name), "RR1");
  const std::string run = list_doc(text("PROJECT", "P5"));
  const std::string none = list_doc("");
  EXPECT_EQ(call(rskapi_run_project, run.c_str(), none.c_str()).status, 0);
  EXPECT_EQ(seen.calls, 1);
}

// A build the kernel refuses, or that answers no entry, stores nothing; a
// refused store answers the same message.
TEST_F(RunHandlers, SetProjectInfoStoresNothingTheKernelDidNotBuild) {
  struct Case {
    const char* what;
    unsigned slot;  // of appendage C, answering `value` in its place
    int64_t value;
    std::size_t saves;
  };
  const Case cases[] = {
      {"build refused", 76, 1, 0},
      {"no entry built", 76, 0, 0},
      {"store refused", 53, 1, 1},
  };
  const std::string doc = list_doc(text("NAME", "P6"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CallLog::get().clear();
    SlotFaults::get().on(383, k.slot, FaultValue::number(k.value));
    const HandlerReply r = call(rskapi_set_project_info, 1, doc.c_str());
    SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Error in setting project P6.");
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    EXPECT_EQ(calls(383, 53), k.saves);
  }
}

// --- RunProject --------------------------------------------------------------------

// The bytes of a record against what it must hold: `ints` int32 values and
// `bytes` single bytes at their offsets, zero elsewhere, the pointer at
// `pointer` left out (it only has to be set).
void expect_record(const uint8_t* got, std::size_t size, std::vector<std::pair<int, int32_t>> ints,
                   std::vector<int> bytes, int pointer) {
  std::vector<uint8_t> want(size, 0);
  for (const auto& [at, v] : ints) std::memcpy(want.data() + at, &v, sizeof v);
  for (const int at : bytes) want[static_cast<std::size_t>(at)] = 1;
  void* p = nullptr;
  std::memcpy(&p, got + pointer, sizeof p);
  EXPECT_NE(p, nullptr) << "the pointer at " << pointer;
  for (std::size_t i = 0; i < size; ++i) {
    if (i >= static_cast<std::size_t>(pointer) && i < static_cast<std::size_t>(pointer) + 8)
      continue;
    EXPECT_EQ(got[i], want[i]) << "byte " << i;
  }
}

class RunProject : public RunHandlers {
 protected:
  void SetUp() override {
    RunHandlers::SetUp();
    define(ObjectKind::riskreport, "RR1", {DefItem::make_text("FILENAME", "var.rpt")});
    define(ObjectKind::riskreport, "RR2", {DefItem::make_text("FILENAME", "lost.rpt")});
    define(ObjectKind::riskreport, "RR3", {DefItem::make_text("FILENAME", "pnl.rpt")});
    define(ObjectKind::project, "P1",
           {DefItem::make_list("REPORTS", {DefItem::make_text(std::nullopt, "RR1"),
                                           DefItem::make_text(std::nullopt, "NOREPORT"),
                                           DefItem::make_text(std::nullopt, "RR2"),
                                           DefItem::make_text(std::nullopt, "RR3")})});
    CallLog::get().clear();
  }
  HandlerReply run(const std::string& items, const std::string& reports = "") {
    const std::string input = list_doc(items);
    const std::string more = list_doc(reports);
    return call(rskapi_run_project, input.c_str(), more.c_str());
  }
};

// Every request item as the kernel gets it: the run-control record and the
// portfolio block byte for byte, CURRENCY cut or blank-filled to three,
// DATE (missing when absent), OUT and OUTPATH, the run options, the
// INPUTDATA list (no list for an empty name), the blank name.
TEST_F(RunProject, HandsTheKernelTheRunAsTheRequestNamesIt) {
  struct Case {
    const char* what;
    std::string items;
    const char* currency;
    double date;  // NaN: the missing value
    std::vector<std::string> inputs;
    const char* portfolio;
  };
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"everything",
       text("PROJECT", "P1") + number("DATE", "22000") + text("OUT", "RES") +
           text("OUTPATH", "C:\\out") + text("INPUTDATA", "MKT1") + text("PORTFOLIO", "BOOK7") +
           text("CURRENCY", "USD"),
       "USD",
       22000,
       {"MKT1"},
       "BOOK7"},
      {"four letters", text("PROJECT", "p1") + text("CURRENCY", "EURO"), "EUR", missing, {}, " "},
      {"two letters", text("PROJECT", "P1") + text("CURRENCY", "CH"), "CH ", missing, {}, " "},
      {"absent", text("PROJECT", "P1"), "   ", missing, {}, " "},
      {"empty input data", text("PROJECT", "P1") + text("INPUTDATA", ""), "   ", missing, {}, " "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    seen = Seen{};
    const HandlerReply r = run(k.items);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(r.outline().empty()) << "status only: " << r.xml;
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.currency, k.currency);
    if (std::isnan(k.date)) {
      const double host_missing = qel::runtime::host_missing();
      EXPECT_EQ(std::memcmp(&seen.date, &host_missing, sizeof(double)), 0) << seen.date;
    } else {
      EXPECT_EQ(seen.date, k.date);
    }
    EXPECT_EQ(names(177, "input_names"), k.inputs);
    EXPECT_EQ(seen.portfolio_name, k.portfolio);
    EXPECT_EQ(seen.blank_name, "        ");
    EXPECT_EQ(seen.zero, 0);
    EXPECT_TRUE(seen.run_options_given);
    EXPECT_EQ(seen.report, 0);
    const auto run = handed(177, "run_control").bytes;
    const auto portfolio = handed(177, "portfolio").bytes;
    ASSERT_EQ(run.size(), sizeof(rsk_run_control));
    ASSERT_EQ(portfolio.size(), sizeof(rsk_portfolio));
    expect_record(run.data(), run.size(),
                  {{0x00, 4}, {0x04, 1}, {0x08, 1}, {0x0c, 1}, {0x10, 1}, {0x40, 1}, {0x44, 1}},
                  {0x2c, 0x2d, 0x2e, 0x2f}, 0x38);
    const auto name_length = static_cast<int32_t>(std::strlen(k.portfolio));
    expect_record(portfolio.data(), portfolio.size(),
                  {{0x3c, 1}, {0x40, 1}, {0x48, 1}, {0x00, name_length << 16}}, {}, 8);
  }
  EXPECT_EQ(seen.out, " ") << "an absent OUT is one blank";
  ASSERT_EQ(run(cases[0].items).status, 0);
  EXPECT_EQ(seen.out, "RES");
  EXPECT_EQ(seen.out_path, "C:\\out");
}

// The INPUTDATA list is freed right after the run, whether it ran or not;
// the completion line is written only after a run that succeeded; a run
// that fails names the project as the kernel holds it.
TEST_F(RunProject, FreesTheInputListAndLogsCompletionOnlyAfterSuccess) {
  for (const int32_t outcome : {0, 1}) {
    SCOPED_TRACE(outcome);
    answer = outcome;
    CallLog::get().clear();
    const uint64_t blocks = live_blocks();
    const std::size_t lines = host.log().lines().size();
    const HandlerReply r = run(text("PROJECT", "p1") + text("INPUTDATA", "MKT1"));
    EXPECT_EQ(r.status, outcome);
    EXPECT_EQ(r.message, outcome == 0 ? "" : "Unable to execute project P1.");
    EXPECT_EQ(names(177, "input_names"), std::vector<std::string>{"MKT1"});
    EXPECT_EQ(calls(381, 109), 1u);
    ASSERT_EQ(calls(381, 110), 1u);
    const auto all = CallLog::get().calls();
    std::size_t execute = all.size(), free = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].slot == 177 && all[i].vector == 381) execute = i;
      if (all[i].slot == 110 && all[i].vector == 381) free = i;
    }
    EXPECT_EQ(free, execute + 1) << "freed right after the run";
    EXPECT_EQ(live_blocks(), blocks) << "no node of the list is left";
    EXPECT_EQ(logged(lines, "Project P1 execution completed."), outcome == 0 ? 1u : 0u);
  }
}

// A name the kernel cannot put into the list is no run of what was asked.
TEST_F(RunProject, AnInputNameTheKernelCannotListIsNoRun) {
  SlotFaults::get().on(381, 109, FaultValue::number(1));
  const uint64_t blocks = live_blocks();
  const HandlerReply r = run(text("PROJECT", "P1") + text("INPUTDATA", "MKT1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Unable to execute project P1.");
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(live_blocks(), blocks);
}

// RUNREPORT: missing gives 0, others truncated toward zero within the int32
// range; only a nonzero flag resolves the report files, in chain order,
// each into a path of the host's path limit, none of them in the reply.
TEST_F(RunProject, ReportFlagAndReportFiles) {
  struct Case {
    const char* item;  // the RUNREPORT item, or none
    int32_t report;
  };
  const Case cases[] = {
      {"", 0},
      {"<N n=\"RUNREPORT\" xsi:nil=\"true\" />", 0},
      {"<N n=\"RUNREPORT\">0.75</N>", 0},
      {"<N n=\"RUNREPORT\">2.9</N>", 2},
      {"<N n=\"RUNREPORT\">-2.9</N>", -2},
      {"<N n=\"RUNREPORT\">30000000000</N>", std::numeric_limits<int32_t>::max()},
      {"<N n=\"RUNREPORT\">-30000000000</N>", std::numeric_limits<int32_t>::min()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.item);
    seen = Seen{};
    resolved.clear();
    const std::size_t lists = host_lists();
    const HandlerReply r = run(text("PROJECT", "P1") + k.item);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(host_lists(), lists) << "the working list goes with the request";
    EXPECT_EQ(seen.report, k.report);
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    if (k.report == 0) {
      EXPECT_TRUE(resolved.empty());
      continue;
    }
    ASSERT_EQ(resolved.size(), 3u) << "the report not defined is passed over";
    const char* files[] = {"var.rpt", "lost.rpt", "pnl.rpt"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(resolved[i].name, files[i]);
      EXPECT_EQ(resolved[i].size, host_path_max);
      EXPECT_EQ(resolved[i].length, 0);
    }
  }
  // A failed run resolves nothing.
  answer = 1;
  resolved.clear();
  EXPECT_EQ(run(text("PROJECT", "P1") + number("RUNREPORT", "1")).status, 1);
  EXPECT_TRUE(resolved.empty());
}

// Bad input answers a status and a message and runs nothing.
TEST_F(RunProject, BadInputRunsNothing) {
  struct Case {
    const char* what;
    std::string input, reports;
    const char* message;
  };
  const Case cases[] = {
      {"reportsXML invalid", list_doc(text("PROJECT", "P1")), "<L><S>", "Invalid inputXML"},
      {"inputXML invalid", "<L n=", list_doc(""), "Invalid inputXML"},
      {"no project", list_doc(text("PROJECT", "P2")), list_doc(""),
       "ERROR: cannot find project P2."},
      {"no PROJECT", list_doc(text("OUT", "X")), list_doc(""), "ERROR: cannot find project  ."},
      {"a name of 33", list_doc(text("PROJECT", std::string(33, 'P'))), list_doc(""),
       "ERROR: cannot find project PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP."},
      {"a name of 70,000", list_doc(text("PROJECT", std::string(70000, 'P'))), list_doc(""),
       "Invalid inputXML"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CallLog::get().clear();
    const std::size_t lists = host_lists();
    const HandlerReply r = call(rskapi_run_project, k.input.c_str(), k.reports.c_str());
    EXPECT_EQ(host_lists(), lists);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(calls(381, 109), 0u);
  }
  const HandlerReply r = call(rskapi_run_project, list_doc(text("PROJECT", "P1")).c_str(),
                              static_cast<const char*>(nullptr));
  EXPECT_EQ(r.message, "Invalid inputXML") << "no reportsXML";
  EXPECT_EQ(seen.calls, 0);
}

// --- GetRates and GetPrices --------------------------------------------------------

class RatesAndPrices : public RunHandlers {
 protected:
  void SetUp() override {
    RunHandlers::SetUp();
    for (const char* name : {"RF1", "RF2", "PM1", "PM2"}) define(ObjectKind::prs, name);
    define(ObjectKind::filter, "F1");
    define(ObjectKind::filter, "F2");
    define(ObjectKind::tfile, "T1");
    CallLog::get().clear();
  }
  HandlerReply rates(const std::string& items) {
    return call(rskapi_get_rates, list_doc(items).c_str());
  }
  HandlerReply prices(const std::string& items) {
    return call(rskapi_get_prices, list_doc(items).c_str());
  }
};

// One request per failure: the message of its step, no kernel run, and every
// name list built up to there freed (the kernel allocator holds no more
// blocks than before); the checks stop at the first name that fails.
TEST_F(RatesAndPrices, EachFailureFreesTheListsBuiltSoFar) {
  struct Case {
    const char* what;
    bool prices;
    std::string items;
    const char* message;
    std::size_t finds;  // price rate sets looked up
    std::size_t frees;  // lists freed
  };
  const std::string rf = texts("RFTRANS", {"RF1"});
  const std::string pm = texts("PROJECTMETHOD", {"PM1"});
  const std::string t1 = text("TFILE", "T1");
  const Case cases[] = {
      {"rates without RFTRANS", false, pm, "Cannot find RFTRANS in the input XML", 0, 0},
      {"rates without PROJECTMETHOD", false, rf, "Cannot find PROJECTMETHOD in the input XML", 1,
       1},
      {"rates: unknown RFTRANS", false, texts("RFTRANS", {"RF1", "NOPE", "RF2"}) + pm,
       "Cannot find risk factor transformation set NOPE.", 2, 1},
      {"rates: unknown method", false, rf + texts("PROJECTMETHOD", {"PM1", "NOPE", "PM2"}),
       "Cannot find project method NOPE.", 3, 2},
      {"rates: a name of 33", false, texts("RFTRANS", {std::string(33, 'R')}) + pm,
       "Cannot find risk factor transformation set RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR.", 1, 0},
      {"prices without TFILE", true, rf + pm, "ERROR: No transaction file given for PRICE.", 0, 0},
      {"prices: blank TFILE", true, text("TFILE", "  "),
       "ERROR: No transaction file given for PRICE.", 0, 0},
      {"prices: no such TFILE", true, text("TFILE", "T9") + rf,
       "ERROR: cannot find transactions file T9.", 0, 0},
      {"prices: unknown RFTRANS", true, t1 + texts("RFTRANS", {"RF1", "RF2", "NOPE"}),
       "Cannot find risk factor transformation set NOPE.", 3, 1},
      {"prices: unknown method", true, t1 + rf + texts("PROJECTMETHOD", {"NOPE", "PM1"}),
       "Cannot find project method NOPE.", 2, 1},
      {"rates: a name of 70,000", false, texts("RFTRANS", {std::string(70000, 'R')}) + pm,
       "Invalid inputXML", 0, 0},
      {"prices: a TFILE of 70,000", true, text("TFILE", std::string(70000, 'T')),
       "Invalid inputXML", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CallLog::get().clear();
    const uint64_t blocks = live_blocks();
    const HandlerReply r = k.prices ? prices(k.items) : rates(k.items);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(calls(381, 153), k.finds);
    EXPECT_EQ(calls(381, 110), k.frees);
    EXPECT_EQ(live_blocks(), blocks);
  }
}

// GetRates: empty names skipped without a look-up; every list, the
// projection methods' included, freed after the run whatever its outcome;
// OUTLIB its first 8 characters unless absent, empty or beginning with a
// blank.
TEST_F(RatesAndPrices, RatesHandTheKernelTheNamedLists) {
  struct Case {
    const char* outlib;  // null: absent
    const char* field;
  };
  const Case cases[] = {{"RESULTSXY", "RESULTSX"},
                        {"OUT", "OUT     "},
                        {" OUTLIB", "        "},
                        {"", "        "},
                        {nullptr, "        "}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.outlib != nullptr ? k.outlib : "absent");
    seen = Seen{};
    CallLog::get().clear();
    const uint64_t blocks = live_blocks();
    const HandlerReply r =
        rates(texts("RFTRANS", {"", "RF1", "  ", "RF2"}) + texts("PROJECTMETHOD", {"PM2", "PM1"}) +
              text("DATA", "MKT") + text("OUT", "RATES") + text("OUTPATH", "C:\\out") +
              number("DATE", "21915") + (k.outlib != nullptr ? text("OUTLIB", k.outlib) : ""));
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(names(167, "rftrans"), (std::vector<std::string>{"RF1", "RF2"}));
    EXPECT_EQ(names(167, "project_methods"), (std::vector<std::string>{"PM2", "PM1"}));
    EXPECT_EQ(names(167, "data"), std::vector<std::string>{"MKT"});
    EXPECT_EQ(seen.date, 21915);
    EXPECT_EQ(seen.out, "RATES");
    EXPECT_EQ(seen.out_path, "C:\\out");
    EXPECT_EQ(seen.out_lib, k.field);
    EXPECT_EQ(calls(381, 153), 4u) << "the empty names are not looked up";
    EXPECT_EQ(calls(381, 110), 3u);
    EXPECT_EQ(live_blocks(), blocks);
  }
  // Empty sublists and no DATA: no lists; a failed run.
  seen = Seen{};
  answer = 1;
  CallLog::get().clear();
  const HandlerReply r =
      rates("<L n=\"RFTRANS\" xsi:nil=\"true\" />" + texts("PROJECTMETHOD", {""}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: Unable to compute pricing rates.");
  ASSERT_EQ(seen.calls, 1);
  EXPECT_TRUE(names(167, "rftrans").empty() && names(167, "project_methods").empty() &&
              names(167, "data").empty());
  EXPECT_EQ(calls(381, 109), 0u);
}

// GetPrices: RFTRANS and PROJECTMETHOD may be missing; a filter that is not
// there is named in the log and left out while the others apply; CURRENCY
// cut or blank-filled to three; every list freed after the run.
TEST_F(RatesAndPrices, PricesHandTheKernelTheNamedLists) {
  struct Case {
    const char* what;
    std::string items;
    std::vector<std::string> filters, rftrans;
    const char* currency;
    std::size_t frees;  // the lists holding names: DATA's always
  };
  const Case cases[] = {
      {"all",
       texts("RFTRANS", {"RF2"}) + texts("PROJECTMETHOD", {"PM1"}) +
           texts("FILTERS", {"F2", "NOPE", "", "F1"}) + text("CURRENCY", "GBP"),
       {"F2", "F1"},
       {"RF2"},
       "GBP",
       4},
      {"no sublists", text("CURRENCY", "EURO"), {}, {}, "EUR", 1},
      {"unknown filters only", texts("FILTERS", {"NOPE"}), {}, {}, "   ", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    seen = Seen{};
    CallLog::get().clear();
    const uint64_t blocks = live_blocks();
    const std::size_t lines = host.log().lines().size();
    const HandlerReply r = prices(text("TFILE", "T1") + text("DATA", "MKT") + number("DATE", "5") +
                                  text("OUTLIB", "PRICES") + k.items);
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.tfile, "T1");
    EXPECT_EQ(names(125, "filters"), k.filters);
    EXPECT_EQ(names(125, "rftrans"), k.rftrans);
    EXPECT_EQ(names(125, "data"), std::vector<std::string>{"MKT"});
    EXPECT_EQ(seen.currency, k.currency);
    EXPECT_EQ(seen.out_lib, "PRICES  ");
    EXPECT_EQ(seen.date, 5);
    EXPECT_EQ(logged(lines, "Portfolio filter NOPE not found."),
              k.items.find("NOPE") != std::string::npos ? 1u : 0u);
    EXPECT_EQ(calls(381, 110), k.frees);
    EXPECT_EQ(live_blocks(), blocks);
  }
  answer = 1;
  const HandlerReply r = prices(text("TFILE", "t1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: Unable to price transactions file t1.");
}

// A name the kernel cannot put into a list is no run of what was asked; the
// lists built before it are freed.
TEST_F(RatesAndPrices, ANameTheKernelCannotListIsNoRun) {
  for (const bool price : {false, true}) {
    SCOPED_TRACE(price ? "prices" : "rates");
    seen = Seen{};
    CallLog::get().clear();
    SlotFaults::get().on(381, 109, FaultValue::number(1), 1);
    const uint64_t blocks = live_blocks();
    const std::string items =
        texts("RFTRANS", {"RF1"}) + texts("PROJECTMETHOD", {"PM1"}) + text("TFILE", "T1");
    const HandlerReply r = price ? prices(items) : rates(items);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, price ? "ERROR: Unable to price transactions file T1."
                               : "ERROR: Unable to compute pricing rates.");
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(calls(381, 110), 1u);
    EXPECT_EQ(live_blocks(), blocks);
    SlotFaults::get().clear();
  }
}

// --- GetRates through the kernel's own rates ------------------------------------------

// One request through the handler and the kernel: the market data of the row
// on or before DATE (the last row when DATE is missing, none before the
// first) written as MKTRATES into the library OUTLIB names.
class RatesThroughTheKernel : public qel::test::RiskHandlerFixture {
 protected:
  RatesThroughTheKernel() : RiskHandlerFixture("risk-rates") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.R2");
    qel::store::Library mkt = library("MKT", "mkt");
    library("RES", "res");
    ASSERT_EQ(fixture::DataSetBuilder(mkt, "CURVE")
                  .num("DATE")
                  .num("R1")
                  .num("R2")
                  .rows({{100, 1.0, 10.0}, {200, 2.0, 20.0}})
                  .commit(),
              0);
    namespace ko = qel::test::kernel_objects;
    ASSERT_NE(ko::define(connection(), ObjectKind::inputds,
                         ko::inputds("CURVES", "CURVE", "MKT.CURVE"), true),
              nullptr);
    for (const char* prs : {"TS1", "PM1"})
      ASSERT_NE(ko::define(connection(), ObjectKind::prs, ko::typical(ObjectKind::prs, prs), true),
                nullptr);
  }
  // MKTRATES as rows of SOURCE, _NAME_ and _VALUE_.
  std::vector<std::string> written() {
    const fixture::ReadDataSet ds = fixture::read_dataset(root / "C" / "res" / "mktrates.qel7bdat");
    if (ds.status != 0) return {"unreadable"};
    std::vector<std::string> out;
    for (const auto& row : ds.rows) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", row.at(2).number);
      out.push_back(std::string(without_blanks(row.at(0).text)) + " " +
                    std::string(without_blanks(row.at(1).text)) + " " + value);
    }
    return out;
  }
  static std::string_view without_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }
};

TEST_F(RatesThroughTheKernel, TheRowOnOrBeforeTheDate) {
  struct Case {
    const char* date;  // the DATE item, or none
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"<N n=\"DATE\">150</N>", {"CURVES R1 1", "CURVES R2 10"}},
      {"<N n=\"DATE\">200</N>", {"CURVES R1 2", "CURVES R2 20"}},
      {"<N n=\"DATE\">50</N>", {}},
      {"", {"CURVES R1 2", "CURVES R2 20"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.date);
    const HandlerReply r =
        call(rskapi_get_rates,
             list_doc(texts("RFTRANS", {"TS1"}) + texts("PROJECTMETHOD", {"PM1"}) +
                      text("DATA", "CURVES") + text("OUT", "O1") + text("OUTLIB", "RES") + k.date)
                 .c_str());
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(written(), k.rows);
  }
  const HandlerReply r = call(
      rskapi_get_rates, list_doc(texts("RFTRANS", {"TS1"}) + texts("PROJECTMETHOD", {"PM1"}) +
                                 text("DATA", "NOSUCH") + text("OUT", "O1") + text("OUTLIB", "RES"))
                            .c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: Unable to compute pricing rates.");
  EXPECT_EQ(written(), (std::vector<std::string>{"CURVES R1 2", "CURVES R2 20"}))
      << "a failed run leaves the previous output";
}

}  // namespace
