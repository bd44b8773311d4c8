// GetProperty through the real modules and kernel: every type word of the
// table (cut to 8 characters and upper-cased), the stored properties read
// once through the four-level name of the stored definition, the
// environment items of objects of the working environment and of a saved
// one, "Special" for a variable without environment, and the failure
// counts of the list builders summed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/variables.h"
#include "src/riskreq/rskapi_properties.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::FaultValue;
using qel::kernel::ObjectKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using I = DefItem;

class PropertyHandler : public qel::test::RiskHandlerFixture {
 protected:
  PropertyHandler() : RiskHandlerFixture("risk-props") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.P1", "<S n=\"DESC\">the first</S>");
  }
  void TearDown() override {
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    RiskHandlerFixture::TearDown();
  }

  // An object of the code's kind named `name`, with the property TAG, in
  // the working layer; `stage` stores it there too.
  rsk_entry* object(int32_t code, const std::string& name, bool stage = true) {
    const qel::kernel::KindRow* row = qel::kernel::kind_row_of_code(code);
    if (row == nullptr) return nullptr;
    Def def = ko::typical(row->kind, name);
    def.items().push_back(
        I::make_list("PROPERTIES", {I::make_text("TAG", "tag of " + std::to_string(code))}));
    rsk_entry* e = ko::define(connection(), row->kind, def, true);
    if (e != nullptr && stage) {
      EXPECT_EQ(appc_entry_save(connection(), e, 0), 0) << name;
    }
    return e;
  }
  rsk_var* variable(const std::string& name) {
    const Def def({I::make_text("OBJTYPE", "VARIABLE"), I::make_text("KIND", "TRANSACTION"),
                   I::make_text("NAME", name), I::make_text("LABEL", "a label"),
                   I::make_text("TYPE", "NUM"), I::make_text("ROLE", "POSITION"),
                   I::make_list("PROPERTIES", {I::make_text("TAG", "tag of 12")})});
    rsk_var* var = nullptr;
    auto* conn = qel::kernel::Kernel::get().find(connection());
    EXPECT_EQ(conn->variables().define(def, connection()->temp_env, &var), 0);
    if (var != nullptr) {
      EXPECT_EQ(appc_var_save(connection(), var, 0), 0);
    }
    return var;
  }
  HandlerReply get(const std::string& name, const std::string& type) {
    return call(rskapi_get_property, name.c_str(), type.c_str());
  }
  static bool holds(const HandlerReply& r, const std::string& line) {
    const auto o = r.outline();
    return std::find(o.begin(), o.end(), line) != o.end();
  }
  std::string temp_name() const {
    const rsk_env* t = connection()->temp_env;
    return std::string(t->qualified.text, t->qualified.length);
  }
};

// The 29 words, and the same words as clients write them (upper-cased by
// the host's case mapping).
TEST_F(PropertyHandler, TypeWordsAreCutToEightUpperCasedAndLookedUp) {
  struct Case {
    const char* word;
    int32_t code;
  };
  const Case cases[] = {
      {"VARIABLE", 12},
      {"variable", 12},
      {"Variables", 12},
      {"TRANSTYP", 8},
      {"PROJECT", 30},
      {"project", 30},
      {"ANALYSIS", 34},
      {"CROSSCS", 37},
      {"CROSSCLASS", 37},
      {"crossclassification", 37},
      {"PRS", 38},
      {"TFILE", 39},
      {"INPUTDS", 40},
      {"OUTPUT", 41},
      {"RISKREPO", 17},
      {"RISKREPORT", 17},
      {"TSOURCE", 9},
      {"FILTER", 10},
      {"TRANSDS", 13},
      {"REPORT", 1},
      {"MODSPEC", 6},
      {"MODFIT", 4},
      {"TIMEGRID", 18},
      {"PARAMETER", 21},
      {"CALENDAR", 22},
      {"TRANSTAT", 23},
      {"ACTION", 24},
      {"RISK32", 33},
      {"FUNDCL", 2},
      {"RISK31", 32},
      {"ENVIRONMENT", 11},
      {"COUNTERPARTY", 26},
      {"counterp", 26},
      {"MITIGATE", 27},
      {"TRANSMAT", 28},
      {"PROJ", 0},
      {"REPORTS", 0},
      {"NOSUCH", 0},
      {"", 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(rskapi_object_type_code(k.word, static_cast<int32_t>(std::string(k.word).size())),
              k.code)
        << k.word;
  EXPECT_EQ(rskapi_object_type_code(nullptr, 5), 0);
  EXPECT_EQ(rskapi_object_type_code("PROJECTX", 7), 30) << "only `length` characters count";
}

// Every word of the table: an object of each code with a finder answers its
// name, its stored property, its environment and the facts of its stored
// entry; the codes without finder, an unknown word (logged) and an object
// that is not there answer the failure message.
TEST_F(PropertyHandler, EveryTypeWordAnswersOrIsRefused) {
  struct Case {
    const char* type;  // as the client writes it
    int32_t code;      // 0: refused
    const char* entry_type;
  };
  const Case cases[] = {
      {"variable", 12, nullptr},    {"TRANSTYP", 0, nullptr},       {"Project", 30, "PROJECT"},
      {"ANALYSIS", 34, "ANALYSIS"}, {"CROSSCS", 37, "CROSSCS"},     {"crossclass", 37, "CROSSCS"},
      {"PRS", 38, "PRS"},           {"TFILE", 39, "TFILE"},         {"INPUTDS", 40, "INPUTDS"},
      {"OUTPUT", 41, "OUTPUT"},     {"RISKREPORT", 17, "RISKREPO"}, {"TSOURCE", 9, "TSOURCE"},
      {"FILTER", 10, "FILTER"},     {"TRANSDS", 13, "TRANSDS"},     {"REPORT", 1, "REPORT"},
      {"MODSPEC", 6, "MODSPEC"},    {"MODFIT", 4, "MODFIT"},        {"TIMEGRID", 18, "TIMEGRID"},
      {"PARAMETE", 21, "PARAMETE"}, {"CALENDAR", 22, "CALENDAR"},   {"TRANSTAT", 23, "TRANSTAT"},
      {"ACTION", 24, "RAZE24"},     {"RISK32", 33, "RISK32"},       {"FUNDCL", 2, "FUNDCL"},
      {"RISK31", 32, "RISK31"},     {"ENVIRONMENT", 0, nullptr},    {"COUNTERPARTY", 0, nullptr},
      {"MITIGATE", 0, nullptr},     {"TRANSMAT", 28, "TRANSMAT"},
  };
  ASSERT_NE(variable("V1"), nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    const std::string name = k.code == 12 ? "V1" : "O" + std::to_string(k.code);
    if (k.code != 0 && k.code != 12) {
      ASSERT_NE(object(k.code, name), nullptr);
    }
    const HandlerReply r = get(k.code != 0 ? name : "V1", k.type);
    if (k.code == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, "ERROR: fail to get properties of V1");
      EXPECT_TRUE(r.outline().empty()) << r.xml;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.message;
    const std::string tag = "S TAG=tag of " + std::to_string(k.code);
    std::vector<std::string> want = {"S NAME=" + name,
                                     tag,
                                     "S REALENV=" + temp_name(),
                                     "S ENVNAME=P1",
                                     "S ENVDESC=the first",
                                     "S ENVLIB=ENVS",
                                     "S INHTYPE=New"};
    if (k.entry_type != nullptr) {
      want.push_back("S CATALOG=" + temp_name());
      want.push_back("S ENTRY=" + name);
      want.push_back(std::string("S ENTRYTYPE=") + k.entry_type);
    }
    const auto o = r.outline();
    ASSERT_GE(o.size(), want.size()) << r.xml;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(o[i], want[i]) << "NAME, then the properties";
    }
    for (const std::string& line : want) EXPECT_TRUE(holds(r, line)) << line << "\n" << r.xml;
  }
  for (const char* type : {"NOSUCH", ""}) {
    SCOPED_TRACE(type);
    const std::size_t lines = host.log().lines().size();
    const HandlerReply r = get("O30", type);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "ERROR: fail to get properties of O30");
    const auto log = host.log().lines();
    const std::string want = std::string("Unknown type: ") + type;
    EXPECT_TRUE(std::any_of(
        log.begin() + static_cast<std::ptrdiff_t>(lines), log.end(),
        [&](const auto& line) { return std::string(line).find(want) != std::string::npos; }))
        << want;
  }
  const HandlerReply missing = get("NOTHERE", "PROJECT");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.message, "ERROR: fail to get properties of NOTHERE");
  // A name too long to look up is named as far as the message holds it, as
  // every handler names what it cannot find.
  for (const char* type : {"PROJECT", "VARIABLE"}) {
    SCOPED_TRACE(type);
    const HandlerReply huge = get(std::string(70000, 'N'), type);
    EXPECT_EQ(huge.status, 1);
    const std::string head = "ERROR: fail to get properties of ";
    EXPECT_EQ(huge.message, head + std::string(1023 - head.size(), 'N'));
  }
}

// The stored properties are read the first time only: a second request
// loads nothing; a replaced definition's are read again.
TEST_F(PropertyHandler, StoredPropertiesAreLoadedOnce) {
  ASSERT_NE(object(30, "P2"), nullptr);
  CallLog::get().clear();
  CallLog::get().enable(true);
  ASSERT_EQ(get("P2", "PROJECT").status, 0);
  EXPECT_EQ(CallLog::get().count(383, 80), 1u);
  const HandlerReply again = get("P2", "PROJECT");
  ASSERT_EQ(again.status, 0) << again.message;
  EXPECT_TRUE(holds(again, "S TAG=tag of 30")) << again.xml;
  EXPECT_EQ(CallLog::get().count(383, 80), 1u) << "read once";

  Def def = ko::typical(ObjectKind::project, "P2");
  def.items().push_back(I::make_list("PROPERTIES", {I::make_text("TAG", "another")}));
  rsk_entry* e = ko::define(connection(), ObjectKind::project, def, true);
  ASSERT_EQ(appc_entry_save(connection(), e, 0), 0);
  const HandlerReply replaced = get("P2", "PROJECT");
  ASSERT_EQ(replaced.status, 0) << replaced.message;
  EXPECT_TRUE(holds(replaced, "S TAG=another")) << replaced.xml;
  EXPECT_EQ(CallLog::get().count(383, 80), 2u);
}

// REALENV names the owner; the ENV items describe the current environment
// for an object of the working one, and the owner itself otherwise. A
// variable without environment answers "Special" and no REALENV.
TEST_F(PropertyHandler, EnvironmentItemsOfTheOwner) {
  ASSERT_NE(object(30, "SAVED"), nullptr);
  ASSERT_EQ(appc_env_save(connection(), 0), 0);
  const counted_str p1{7, 7, "ENVS.P1"};
  ASSERT_EQ(appc_env_open(connection(), &p1, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0), 0);
  ASSERT_NE(object(30, "NEW"), nullptr);

  const HandlerReply saved = get("SAVED", "PROJECT");
  ASSERT_EQ(saved.status, 0) << saved.message;
  for (const char* line :
       {"S REALENV=ENVS.P1", "S ENVNAME=P1", "S ENVDESC=the first", "S ENVLIB=ENVS",
        "S INHTYPE=New", "S CATALOG=ENVS.P1", "S TAG=tag of 30"})
    EXPECT_TRUE(holds(saved, line)) << line << "\n" << saved.xml;
  const HandlerReply fresh = get("NEW", "PROJECT");
  ASSERT_EQ(fresh.status, 0) << fresh.message;
  for (const std::string& line : {"S REALENV=" + temp_name(), std::string("S ENVNAME=P1"),
                                  std::string("S ENVLIB=ENVS"), "S CATALOG=" + temp_name()})
    EXPECT_TRUE(holds(fresh, line)) << line << "\n" << fresh.xml;

  const HandlerReply special = get("INSTID", "VARIABLE");
  ASSERT_EQ(special.status, 0) << special.message;
  EXPECT_EQ(special.outline(),
            (std::vector<std::string>{"S NAME=INSTID", "S ENVNAME=", "S ENVDESC=", "S ENVPATH=",
                                      "S ENVLIB=", "S INHTYPE=Special"}));
}

// A builder that fails, and a stored definition that cannot be read, fail
// the request after the other items were built.
TEST_F(PropertyHandler, FailureCountsAreSummed) {
  ASSERT_NE(object(30, "P3"), nullptr);
  ASSERT_NE(object(30, "UNSTORED", false), nullptr);
  struct Case {
    const char* what;
    const char* name;
    unsigned slot;  // of appendage C answering 1, or 0
  };
  const Case cases[] = {
      {"properties not written", "P3", 82},
      {"facts not added", "P3", 92},
      {"no stored definition", "UNSTORED", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.slot != 0) SlotFaults::get().on(383, k.slot, FaultValue::number(1));
    const HandlerReply r = get(k.name, "PROJECT");
    SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, std::string("ERROR: fail to get properties of ") + k.name);
  }
  EXPECT_EQ(get("P3", "PROJECT").status, 0) << "nothing kept of the failures";
}

}  // namespace
