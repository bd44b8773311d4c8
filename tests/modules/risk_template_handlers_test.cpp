// The new-object templates of Risk and the currency display and risk-factor
// category setters, over the real Risk module and kernel, called as their
// implementations call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/lists/list_model.h"
#include "platform/kernel/call_log.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_options.h"
#include "src/riskreq/rskapi_templates.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::FaultValue;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Lines = std::vector<std::string>;
using Template = const char* (*)(RSKAPIZYT_HANDLE*, int32_t*);

constexpr char kProject[] = "Error in creating a new project.";
constexpr char kList[] = "Error in creating list.";
constexpr char kPriceRates[] = "Error in creating a new price rate set.";
constexpr char kColumnsRows[] = "Error in creating columns/rows slist";
constexpr char kMatrixItems[] = "Fail to create a empty list for parameter matrix.";
constexpr char kVariable[] = "Error in creating an empty variable list.";
constexpr char kStats[] = "Error in creating a new portfolio stats.";
constexpr char kStatsRest[] = "Error in creating a new crossclass.";

std::string golden(const std::string& name) {
  std::ifstream in(std::string(QEL_SOURCE_DIR "/tests/modules/golden/templates/") + name + ".xml",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One template: its handler, its golden file, and the message each step
// answers when it fails, in the order the steps run: the list creations
// (the template's own first) and the item inserts. `open_ended` marks the
// project, whose OPTIONS the kernel fills with lists and items of its own:
// every step after the listed ones answers the last message.
struct Case {
  const char* name;
  Template handler;
  std::vector<const char*> creates;
  std::vector<const char*> inserts;
  bool open_ended = false;
};

std::vector<const char*> times(std::size_t n, const char* message) {
  return std::vector<const char*>(n, message);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"NewInputdsInfo", rskapi_new_inputds_info, times(2, kList), times(7, kList)},
      {"NewParameterMatrixInfo",
       rskapi_new_parameter_matrix_info,
       {kPriceRates, kColumnsRows, kColumnsRows},
       {kPriceRates, kPriceRates, kPriceRates, kMatrixItems, kMatrixItems, kMatrixItems}},
      {"NewTdataInfo", rskapi_new_tdata_info, times(2, kList), times(8, kList)},
      {"NewTsourceInfo", rskapi_new_tsource_info, times(2, kList), times(4, kList)},
      {"NewProjectInfo", rskapi_new_project_info, times(8, kProject), times(18, kProject), true},
      {"NewVariable", rskapi_new_variable, times(1, kVariable), times(20, kVariable)},
      {"NewTransStatsInfo",
       rskapi_new_trans_stats_info,
       {kStats, kStatsRest},
       {kStats, kStats, kStatsRest, kStatsRest}},
      {"NewTimegridInfo", rskapi_new_timegrid_info, times(2, kPriceRates), times(3, kPriceRates)},
      {"NewRiskreportInfo", rskapi_new_riskreport_info, times(1, kList), times(5, kList)},
  };
  return all;
}

class TemplateHandlers : public qel::test::RiskHandlerFixture {
 protected:
  TemplateHandlers() : RiskHandlerFixture("template-handlers") {}

  void TearDown() override {
    disarm();
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    qel::kernel::refresh_slot_hooks();
    RiskHandlerFixture::TearDown();
  }

  void disarm() {
    host.faults().fail("lists.create", 0, 0);
    host.faults().fail("lists.insert", 0, 0);
  }

  std::size_t live_lists() { return host.part<qel::platform::HostLists>().list_count(); }

  // Whether the host logged that the item could not be added to a list.
  bool insert_refused(const std::string& item) {
    return host.log().contains("item " + item + " could not be added") ||
           host.log().contains("sublist " + item + " could not be added");
  }

  // The unnamed texts at the top level of a reply's result.
  static Lines texts(const HandlerReply& r) {
    Lines out;
    for (const std::string& line : r.outline())
      if (line.rfind("S =", 0) == 0) out.push_back(line.substr(3));
    return out;
  }

  // Current environment options for the project's OPTIONS to show.
  void set_env_options() {
    const std::string doc =
        list_doc("<N n=\"SEED\">12345</N><S n=\"CURRENCY\">EUR</S><S n=\"HORIZON\">10D</S>");
    const HandlerReply r = call(setEnvOptions, doc.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
  }

  // The display byte of every currency, in table order.
  std::vector<int> displays() {
    std::vector<int> out;
    for (int32_t i = 0; i < connection()->currencies_count; ++i)
      out.push_back(connection()->currencies[i].display);
    return out;
  }
};

// Every template, byte for byte: the item order, the texts, numbers
// (NewVariable's LENGTH 1, MATURITY missing) and sublists, the project's
// OPTIONS from the kernel.
TEST_F(TemplateHandlers, AnswerTheirGoldenReplies) {
  set_env_options();
  for (const Case& k : cases()) {
    const HandlerReply r = call(k.handler);
    ASSERT_TRUE(r.replied) << k.name;
    EXPECT_EQ(r.status, 0) << k.name << ": " << r.message;
    EXPECT_EQ(r.xml, golden(k.name)) << k.name;
  }
}

// The project's OPTIONS are the current environment options, as the kernel
// writes them; a kernel that cannot write them fails the template.
TEST_F(TemplateHandlers, ProjectOptionsComeFromTheKernel) {
  auto options_of = [](const HandlerReply& r) {
    Lines out;
    bool in = false;
    for (const std::string& line : r.outline()) {
      if (line == "L OPTIONS") {
        in = true;
      } else if (in && line.rfind("  ", 0) == 0) {
        out.push_back(line.substr(2));
      } else if (in) {
        break;
      }
    }
    return out;
  };
  set_env_options();
  const HandlerReply env = call(getEnvOptions);
  ASSERT_EQ(env.status, 0) << env.message;
  const HandlerReply project = call(rskapi_new_project_info);
  ASSERT_EQ(project.status, 0) << project.message;
  EXPECT_FALSE(env.outline().empty());
  EXPECT_EQ(options_of(project), env.outline());

  const std::size_t before = live_lists();
  SlotFaults::get().on(383, 60, FaultValue::number(1));
  qel::kernel::refresh_slot_hooks();
  const HandlerReply refused = call(rskapi_new_project_info);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.message, kProject);
  EXPECT_TRUE(refused.outline().empty());
  EXPECT_EQ(live_lists(), before);
}

// Each step that fails answers its own message and no result, and leaves
// no list behind: every list creation and every insert, one at a time,
// until the template is whole.
TEST_F(TemplateHandlers, EachStepAnswersItsMessage) {
  for (const char* point : {"lists.create", "lists.insert"}) {
    for (const Case& k : cases()) {
      const bool creates = std::string(point) == "lists.create";
      const std::vector<const char*>& steps = creates ? k.creates : k.inserts;
      const std::size_t before = live_lists();
      std::size_t failed = 0;
      for (uint64_t nth = 1; nth <= 100; ++nth) {
        host.faults().fail(point, 1, nth, 1);
        const HandlerReply r = call(k.handler);
        disarm();
        ASSERT_TRUE(r.replied) << k.name << " " << point << " " << nth;
        if (r.status == 0) break;
        ++failed;
        const char* want = steps[std::min<std::size_t>(nth, steps.size()) - 1];
        EXPECT_EQ(r.status, 1) << k.name << " " << point << " " << nth;
        EXPECT_EQ(r.message, want) << k.name << " " << point << " " << nth;
        EXPECT_TRUE(r.outline().empty()) << k.name << " " << point << " " << nth;
        EXPECT_EQ(live_lists(), before) << k.name << " " << point << " " << nth;
      }
      if (k.open_ended)
        EXPECT_GE(failed, steps.size()) << k.name << " " << point;
      else
        EXPECT_EQ(failed, steps.size()) << k.name << " " << point;
    }
  }
}

// The pairs tried together: with both inserts of a pair refused, both are
// attempted before the answer is looked at; in a plain sequence the first
// refusal stops the template and the next item is never tried.
TEST_F(TemplateHandlers, PairsAreTriedTogether) {
  struct Pair {
    Template handler;
    uint64_t nth;  // the insert of the first item
    const char* first;
    const char* second;
    bool together;
    const char* message;
  };
  const Pair pairs[] = {
      {rskapi_new_riskreport_info, 4, "TYPE", "SAMPOUT", true, kList},
      {rskapi_new_parameter_matrix_info, 2, "NAME", "INPUTDS", true, kPriceRates},
      {rskapi_new_parameter_matrix_info, 4, "COLUMNS", "ROWS", true, kMatrixItems},
      {rskapi_new_riskreport_info, 2, "NAME", "FILENAME", false, kList},
      {rskapi_new_parameter_matrix_info, 3, "INPUTDS", "COLUMNS", false, kPriceRates},
  };
  for (const Pair& p : pairs) {
    host.log().clear();
    const std::size_t before = live_lists();
    host.faults().fail("lists.insert", 1, p.nth, 2);
    const HandlerReply r = call(p.handler);
    disarm();
    EXPECT_EQ(r.status, 1) << p.first;
    EXPECT_EQ(r.message, p.message) << p.first;
    EXPECT_TRUE(insert_refused(p.first)) << p.first;
    EXPECT_EQ(insert_refused(p.second), p.together) << p.first << " " << p.second;
    EXPECT_EQ(live_lists(), before) << p.first;
  }
  // The second of a pair refused alone still fails the pair's step.
  host.faults().fail("lists.insert", 1, 5, 1);
  EXPECT_EQ(call(rskapi_new_riskreport_info).message, kList);
  disarm();
  host.faults().fail("lists.insert", 1, 5, 1);
  EXPECT_EQ(call(rskapi_new_parameter_matrix_info).message, kMatrixItems);
}

// SetCurrencyDisplay acts on the code's first three characters, blank-filled:
// a four-letter code on its first three letters, a one-letter code on the
// letter and two blanks (never on a code it begins); an unknown code changes
// nothing and answers the failure with the code as given.
TEST_F(TemplateHandlers, CurrencyDisplay) {
  auto listed = [&](const char* flag, const std::string& text) {
    const Lines t = texts(call(getCurrencyCodesList, flag));
    return std::find(t.begin(), t.end(), text) != t.end();
  };
  ASSERT_TRUE(listed("D", "EUR Euro"));
  HandlerReply r = call(rskapi_set_currency_display, "EURO", 1);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.outline().empty());
  EXPECT_TRUE(listed("N", "EUR Euro"));
  EXPECT_FALSE(listed("D", "EUR Euro"));
  r = call(rskapi_set_currency_display, "eur", 0);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(listed("D", "EUR Euro"));

  // A currency whose code is one letter and two blanks.
  rsk_currency& usd = connection()->currencies[0];
  ASSERT_EQ(std::string(usd.code, 3), "USD");
  std::memcpy(usd.code, "Q  ", 3);
  r = call(rskapi_set_currency_display, "Q", 1);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(listed("N", "Q   US Dollar"));

  const std::vector<int> before = displays();
  struct Unknown {
    const char* code;
    const char* message;
  };
  const Unknown unknown[] = {{"X", "Cannot set display for currency X."},
                             {"QQQ", "Cannot set display for currency QQQ."},
                             {"QQ", "Cannot set display for currency QQ."},
                             {"", "Cannot set display for currency ."},
                             {nullptr, "Cannot set display for currency ."}};
  for (const Unknown& u : unknown) {
    r = call(rskapi_set_currency_display, u.code, 0);
    EXPECT_EQ(r.status, 1) << (u.code != nullptr ? u.code : "null");
    EXPECT_EQ(r.message, u.message);
  }
  EXPECT_EQ(displays(), before);
}

// SetRFCategoriesList answers success with an empty result whatever it is
// given, and asks the kernel for nothing.
TEST_F(TemplateHandlers, RFCategoriesListAcceptsAnything) {
  const std::string doc = list_doc("<S n=\"CATEGORY\">RATES</S><S n=\"CATEGORY\">FX</S>");
  CallLog::get().enable(true);
  qel::kernel::refresh_slot_hooks();
  for (const char* input :
       {doc.c_str(), "this is not XML <", "", static_cast<const char*>(nullptr)}) {
    const HandlerReply r = call(rskapi_set_rf_categories_list, input);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, "");
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    EXPECT_EQ(r.xml, golden("SetRFCategoriesList"));
  }
  EXPECT_TRUE(CallLog::get().calls().empty()) << CallLog::get().text();
}

}  // namespace
