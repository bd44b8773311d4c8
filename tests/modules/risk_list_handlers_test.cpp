// The GetLists handlers that list objects, codes and reports, through
// GetLists' dispatcher as the method calls it, over the platform's kernel
// with objects made through its define path and code and report-type tables
// laid into the connection by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/kinds.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_lists.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Lines = std::vector<std::string>;

// The code tables a test lays into the connection in place of the kernel's.
enum class Table { varkinds, analysis_types, error_models, mktds_types, generators };

// Three records in place of one of the connection's code tables: record 0
// PLACEHOLDER (code text P0), then FIRST (C1) and SECOND (C2). The kernel's
// table is put back at the end.
class LaidTable {
 public:
  LaidTable(rskcon* c, Table table) : c_(c), table_(table) {
    const char* names[] = {"PLACEHOLDER", "FIRST", "SECOND"};
    const char* codes[] = {"P0", "C1", "C2"};
    for (int k = 0; k < 3; ++k) {
      const auto n = static_cast<int16_t>(std::strlen(names[k]));
      rsk_code_rec& r = records_[k];
      r.id = k;
      std::memcpy(r.short_name, codes[k], 2);
      r.short_length = 2;
      std::memcpy(r.long_name, names[k], static_cast<std::size_t>(n));
      r.long_length = n;
      std::memcpy(generators_[k].name, names[k], static_cast<std::size_t>(n));
      generators_[k].length = n;
    }
    saved_count_ = count();
    if (table_ == Table::generators) {
      saved_generators_ = c_->generators;
      c_->generators = generators_;
    } else {
      saved_records_ = records();
      records() = records_;
    }
    count() = 3;
  }
  ~LaidTable() {
    if (table_ == Table::generators)
      c_->generators = saved_generators_;
    else
      records() = saved_records_;
    count() = saved_count_;
  }
  LaidTable(const LaidTable&) = delete;
  LaidTable& operator=(const LaidTable&) = delete;

  void set_count(int16_t n) { count() = n; }
  // The last record's name gets a length the host cannot be given.
  void break_last() {
    records_[2].long_length = -1;
    generators_[2].length = -1;
  }

 private:
  int16_t& count() {
    switch (table_) {
      case Table::varkinds: return c_->varkinds_count;
      case Table::analysis_types: return c_->analysis_types_count;
      case Table::error_models: return c_->error_models_count;
      case Table::mktds_types: return c_->mktds_types_count;
      case Table::generators: break;
    }
    return c_->generators_count;
  }
  rsk_code_rec*& records() {
    switch (table_) {
      case Table::varkinds: return c_->varkinds;
      case Table::analysis_types: return c_->analysis_types;
      case Table::error_models: return c_->error_models;
      default: break;
    }
    return c_->mktds_types;
  }

  rskcon* c_;
  Table table_;
  rsk_code_rec records_[3] = {};
  rsk_generator generators_[3] = {};
  rsk_code_rec* saved_records_ = nullptr;
  rsk_generator* saved_generators_ = nullptr;
  int16_t saved_count_ = 0;
};

class ListHandlers : public qel::test::RiskHandlerFixture {
 protected:
  ListHandlers() : RiskHandlerFixture("list-handlers") {}

  void TearDown() override {
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    qel::kernel::refresh_slot_hooks();
    RiskHandlerFixture::TearDown();
  }

  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  // GetLists with the keyword, through its dispatcher.
  HandlerReply lists(const char* keyword) {
    return call(
        [&](RSKAPIZYT_HANDLE* h, int32_t* l) { return rskobj_dispatch_lists(h, keyword, l); });
  }

  rsk_entry* define(ObjectKind kind, const Def& def) {
    rsk_entry* e = ko::define(connection(), kind, def, false);
    EXPECT_NE(e, nullptr);
    return e;
  }
  rsk_entry* report(const std::string& name, const std::string& type) {
    return define(ObjectKind::report,
                  Def({DefItem::make_text("NAME", name), DefItem::make_text("TYPE", type)}));
  }

  // The report type names of a packed table laid into the connection in
  // place of the kernel's (put back by restore_report_types).
  void lay_report_types(const std::vector<std::string>& names, int32_t width) {
    rsk_options* o = connection()->options;
    saved_types_ = o->report_types;
    saved_width_ = o->report_type_width;
    saved_count_ = o->report_type_count;
    packed_.assign(names.size() * static_cast<std::size_t>(width + 1), 0);
    for (std::size_t k = 0; k < names.size(); ++k) {
      uint8_t* entry = packed_.data() + k * static_cast<std::size_t>(width + 1);
      entry[0] = static_cast<uint8_t>(names[k].size());
      std::memcpy(entry + 1, names[k].data(), names[k].size());
    }
    o->report_types = packed_.data();
    o->report_type_width = width;
    o->report_type_count = static_cast<int32_t>(names.size());
  }
  void restore_report_types() {
    rsk_options* o = connection()->options;
    o->report_types = saved_types_;
    o->report_type_width = saved_width_;
    o->report_type_count = saved_count_;
  }

  std::vector<uint8_t> packed_;
  uint8_t* saved_types_ = nullptr;
  int32_t saved_width_ = 0, saved_count_ = 0;
};

// A record of the test's own on a directory chain, in the kernel's entry
// shape, taken off the chain again at the end.
class OwnEntry {
 public:
  OwnEntry(qel::kernel::Connection& conn, ObjectKind kind, const std::string& name)
      : conn_(conn), chain_(qel::kernel::kind_row(kind)->chain), name_(name) {
    set_name(name_);
    node_ = conn_.directory().append(chain_, &entry_, 0);
    EXPECT_NE(node_, nullptr) << name;
  }
  ~OwnEntry() {
    set_name(name_);
    if (node_ != nullptr) {
      EXPECT_TRUE(conn_.directory().remove(chain_, &entry_));
    }
  }
  OwnEntry(const OwnEntry&) = delete;
  OwnEntry& operator=(const OwnEntry&) = delete;

  rsk_entry& entry() { return entry_; }
  // Renames the record behind the directory's back, for one request that
  // reads the chain without a look-up.
  void set_name(const std::string& text) {
    shown_ = text;
    entry_.name = {static_cast<uint16_t>(shown_.size()), static_cast<uint16_t>(shown_.size()),
                   shown_.c_str()};
  }

 private:
  qel::kernel::Connection& conn_;
  std::size_t chain_;
  std::string name_, shown_;
  rsk_entry entry_{};
  rsk_node* node_ = nullptr;
};

// --- Object and code lists ----------------------------------------------------------

// Every object and code list: empty (no objects; a code table of count 1,
// whose record 0 only getMktDsTypesList lists), filled (objects in chain
// order, two of one name both listed; codes from their first record,
// market-data types named by their code text; risk-factor categories inside
// CATEGORIES), and with an item the host cannot take: status 1 with the
// list's message and no result, except getAnalysisType and getTsourcesList,
// which send the list as far as it was filled, and getRFCategoriesList,
// which does not count its items.
TEST_F(ListHandlers, ObjectAndCodeListsAsOneTable) {
  struct Case {
    const char* keyword;
    std::optional<ObjectKind> kind;  // an object chain, else `table`
    Table table;
    const char* failure;
    bool partial;
  };
  const Case cases[] = {
      {"getRFCategoriesList", ObjectKind::rfcategory, {}, "", false},
      {"getVarkindsList",
       {},
       Table::varkinds,
       "Error: cannot get complete list of variable kinds.",
       false},
      {"getGenTransformList",
       ObjectKind::action,
       {},
       "One or more objects are not in the list.",
       false},
      {"getTimegridList",
       ObjectKind::timegrid,
       {},
       "ERROR: One or more existing time grid objects are not in the list.",
       false},
      {"getPrsList",
       ObjectKind::prs,
       {},
       "ERROR: One or more existing price rate sets are not in the list.",
       false},
      {"getInputdsList",
       ObjectKind::inputds,
       {},
       "Error: cannot get complete list of input datasets.",
       false},
      {"getMktDsTypesList",
       {},
       Table::mktds_types,
       "Error: cannot get complete list of market data types.",
       false},
      {"getOutputsList",
       ObjectKind::output,
       {},
       "Error: cannot get complete list of outputs.",
       false},
      {"getCrossClassList",
       ObjectKind::crossclass,
       {},
       "Error: One or more existing classes are not in the returned list.",
       false},
      {"getTransStatsList",
       ObjectKind::transstats,
       {},
       "Error: One or more existing stats are not in the returned list.",
       false},
      {"getGenerators",
       {},
       Table::generators,
       "Error: cannot get complete list of generators.",
       false},
      {"getAnalysisType",
       {},
       Table::analysis_types,
       "Error: cannot get complete list of analysis types.",
       true},
      {"getProjectsList",
       ObjectKind::project,
       {},
       "ERROR: One or more existing projects aren't in the returned list.",
       false},
      {"getTfilesList",
       ObjectKind::tfile,
       {},
       "Error: cannot get complete list of transaction files.",
       false},
      {"getFiltersList",
       ObjectKind::filter,
       {},
       "ERROR: One or more existing filters are not in the returned list.",
       false},
      {"getTsourcesList",
       ObjectKind::tsource,
       {},
       "EERROR: One or more existing tsources are not in the returned list.",
       true},
      {"getTdatasList", ObjectKind::tdata, {}, "cannot get complete list of analysis.", false},
      {"getErrorModels",
       {},
       Table::error_models,
       "Error: cannot get complete list of error models.",
       false},
  };
  const std::string too_long(40000, 'N');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyword);
    const bool categories = k.kind == ObjectKind::rfcategory;
    const bool by_code = k.table == Table::mktds_types && !k.kind;
    // Inside CATEGORIES for the categories, else at the top.
    auto shaped = [&](Lines items) {
      if (!categories) return items;
      Lines out = {"L CATEGORIES"};
      for (const std::string& i : items) out.push_back("  " + i);
      return out;
    };
    if (k.kind) {
      HandlerReply r = lists(k.keyword);
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.outline(), shaped({}));

      ASSERT_NE(define(*k.kind, ko::typical(*k.kind, "B_ONE")), nullptr);
      ASSERT_NE(define(*k.kind, ko::typical(*k.kind, "A_TWO")), nullptr);
      OwnEntry twin(kernel(), *k.kind, "B_ONE");
      r = lists(k.keyword);
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.outline(), shaped({"S =B_ONE", "S =A_TWO", "S =B_ONE"}));

      twin.set_name(too_long);
      r = lists(k.keyword);
      if (categories) {
        EXPECT_EQ(r.status, 0) << r.message;
        EXPECT_EQ(r.outline(), shaped({"S =B_ONE", "S =A_TWO"}));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.message, k.failure);
        EXPECT_EQ(r.outline(), (k.partial ? Lines{"S =B_ONE", "S =A_TWO"} : Lines{}));
      }
    } else {
      LaidTable table(connection(), k.table);
      table.set_count(1);
      HandlerReply r = lists(k.keyword);
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.outline(), (by_code ? Lines{"S P0=PLACEHOLDER"} : Lines{}));

      table.set_count(3);
      r = lists(k.keyword);
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(r.outline(), (by_code ? Lines{"S P0=PLACEHOLDER", "S C1=FIRST", "S C2=SECOND"}
                                      : Lines{"S =FIRST", "S =SECOND"}));

      table.break_last();
      r = lists(k.keyword);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, k.failure);
      EXPECT_EQ(r.outline(), (k.partial ? Lines{"S =FIRST"} : Lines{}));
    }
  }
}

// The kernel's own code tables list from record 1, in the kernel's order.
TEST_F(ListHandlers, TheKernelsTablesSkipTheirPlaceholder) {
  rskcon* c = connection();
  ASSERT_GT(c->analysis_types_count, 1);
  const HandlerReply r = lists("getAnalysisType");
  ASSERT_EQ(r.status, 0) << r.message;
  Lines expected;
  for (int k = 1; k < c->analysis_types_count; ++k)
    expected.push_back(
        "S =" + std::string(c->analysis_types[k].long_name, c->analysis_types[k].long_length));
  EXPECT_EQ(r.outline(), expected);
}

// --- Report lists ----------------------------------------------------------------

const Lines kernel_types = {"S =Cash-Flow Report",   "S =Credit Exposure Report",
                            "S =Position Report",    "S =Profit and Loss Report",
                            "S =Scenario Report",    "S =Sensitivity Report",
                            "S =Stress Test Report", "S =VaR Report"};

Lines indented(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) out.push_back("  " + l);
  return out;
}

// getReportsByTypes: with no reports only TYPES; then a sublist per type in
// the order first met, reports named by their location (environment,
// catalog entry, member without its blanks), risk reports unnamed, reports
// without a type under _UNSPECIFIED_ and then "_Unspecified_" after the
// sorted TYPES. The kernel is asked C90 then C89 before any type name.
TEST_F(ListHandlers, ReportsByTypes) {
  HandlerReply r = lists("getReportsByTypes");
  ASSERT_EQ(r.status, 0) << r.message;
  Lines expected = {"L TYPES"};
  for (const std::string& l : indented(kernel_types)) expected.push_back(l);
  EXPECT_EQ(r.outline(), expected);

  ASSERT_NE(report("S1", "Sensitivity Report"), nullptr);
  ASSERT_NE(report("V1", "VaR Report"), nullptr);
  ASSERT_NE(report("N1", "no such type"), nullptr);
  ASSERT_NE(report("V2", "VaR Report"), nullptr);
  ASSERT_NE(define(ObjectKind::riskreport, ko::typical(ObjectKind::riskreport, "RR1")), nullptr);
  ASSERT_NE(define(ObjectKind::riskreport,
                   Def({DefItem::make_text("NAME", "RR0"), DefItem::make_text("TYPE", ""),
                        DefItem::make_text("FILENAME", "none.txt")})),
            nullptr);
  // A report stored elsewhere: environment RISKENV, entry MYREP, member REP1.
  rsk_env elsewhere{};
  elsewhere.qualified = {7, 7, "RISKENV"};
  OwnEntry mine(kernel(), ObjectKind::report, "MYREPORT");
  mine.entry().env = &elsewhere;
  mine.entry().catalog_name = {5, 5, "MYREP"};
  std::memcpy(mine.entry().member, "REP1    ", 8);
  mine.entry().report_type = 1;  // VaR Report

  const counted_str& t = connection()->temp_env->qualified;
  const std::string here(t.text, t.length);
  CallLog::get().enable(true);
  qel::kernel::refresh_slot_hooks();
  r = lists("getReportsByTypes");
  ASSERT_EQ(r.status, 0) << r.message;
  expected = {"L Sensitivity Report",
              "  S " + here + ".S1.REPORT=S1",
              "L VaR Report",
              "  S " + here + ".V1.REPORT=V1",
              "  S " + here + ".V2.REPORT=V2",
              "  S RISKENV.MYREP.REP1=MYREPORT",
              "  S =RR1",
              "L _UNSPECIFIED_",
              "  S " + here + ".N1.REPORT=N1",
              "  S =RR0",
              "L TYPES"};
  for (const std::string& l : indented(kernel_types)) expected.push_back(l);
  expected.push_back("  S _UNSPECIFIED_=_Unspecified_");
  EXPECT_EQ(r.outline(), expected);

  std::vector<std::string> order;
  for (const qel::kernel::SlotCall& call : CallLog::get().calls())
    order.push_back((call.vector == 381 ? "A" : "C") + std::to_string(call.slot));
  const std::vector<std::string> expected_order = {"C90",  "C89",  "A100", "A100",
                                                   "A100", "A100", "A100"};
  EXPECT_EQ(order, expected_order);
}

// A report-type table holding a name twice lists it once, in both lists; a
// report of either code goes into the one sublist of that name. A report
// whose type the kernel cannot name fails the request.
TEST_F(ListHandlers, ReportTypeTableWithANameTwice) {
  lay_report_types({"VaR Report", "Alpha", "VaR Report"}, 12);
  HandlerReply r = lists("getReportTypes");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S =Alpha", "S =VaR Report"}));

  ASSERT_NE(report("V1", "VaR Report"), nullptr);
  {
    OwnEntry third(kernel(), ObjectKind::report, "V3");
    third.entry().report_type = 3;
    r = lists("getReportsByTypes");
    EXPECT_EQ(r.status, 0) << r.message;
    const counted_str& t = connection()->temp_env->qualified;
    // The record of its own has no environment, catalog entry or member.
    const Lines both = {"L VaR Report", "  S " + std::string(t.text, t.length) + ".V1.REPORT=V1",
                        "  S ..=V3",    "L TYPES",
                        "  S =Alpha",   "  S =VaR Report"};
    EXPECT_EQ(r.outline(), both);

    third.entry().report_type = 4;  // beyond the table
    r = lists("getReportsByTypes");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Error: cannot get complete list of reports.");
    EXPECT_TRUE(r.outline().empty());
  }
  restore_report_types();
}

// A100 over the packed table: code k is entry k - 1; 0, a code past the
// table and a null table name nothing.
TEST_F(ListHandlers, ReportTypeNamesByCode) {
  lay_report_types({"One", "Second one"}, 10);
  rskcon* c = connection();
  struct Case {
    int32_t code;
    bool null_table;
    int32_t result;
    std::string name;
  };
  const Case cases[] = {{1, false, 0, "One"}, {2, false, 0, "Second one"}, {0, false, 1, ""},
                        {3, false, 1, ""},    {-1, false, 1, ""},          {1, true, 1, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    counted_str out{9, 9, "untouched"};
    EXPECT_EQ(
        appa_reporttype_name(c, k.null_table ? nullptr : c->options->report_types, k.code, &out),
        k.result);
    EXPECT_EQ(std::string(out.text, out.length), k.name);
  }
  restore_report_types();
}

// Many list requests, of every kind and some failing, leave the connection's
// list context holding the lists it held before.
TEST_F(ListHandlers, ManyRequestsLeaveTheListContextAsItWas) {
  ASSERT_NE(report("V1", "VaR Report"), nullptr);
  ASSERT_NE(report("N1", ""), nullptr);
  ASSERT_NE(define(ObjectKind::rfcategory, ko::typical(ObjectKind::rfcategory, "RF1")), nullptr);
  ASSERT_NE(define(ObjectKind::tsource, ko::typical(ObjectKind::tsource, "TS1")), nullptr);
  OwnEntry unlistable(kernel(), ObjectKind::tsource, "TS2");
  unlistable.set_name(std::string(40000, 'N'));
  auto& host_lists = host.part<qel::platform::HostLists>();
  const char* keywords[] = {"getReportsByTypes", "getReportTypes",    "getRFCategoriesList",
                            "getTsourcesList",   "getMktDsTypesList", "getAnalysisType"};
  ASSERT_EQ(lists("getReportsByTypes").status, 0);
  const std::size_t before = host_lists.list_count();
  for (int i = 0; i < 10000; ++i) {
    const HandlerReply r = lists(keywords[i % std::size(keywords)]);
    ASSERT_TRUE(r.replied);
    ASSERT_EQ(r.status, i % std::size(keywords) == 3 ? 1 : 0) << keywords[i % std::size(keywords)];
  }
  EXPECT_EQ(host_lists.list_count(), before);
}

}  // namespace
