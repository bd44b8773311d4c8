// The variable and analysis queries of Risk and the variables of portfolio
// data sets, over the real Risk module and kernel, called as their
// implementations call them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/kernel/call_log.h"
#include "platform/kernel/def.h"
#include "platform/kernel/parts.h"
#include "platform/kernel/pds_variables.h"
#include "src/riskreq/rskapi_handlers.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::CallLog;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::FaultValue;
using qel::kernel::ObjectKind;
using qel::kernel::PartKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Lines = std::vector<std::string>;

// Texts on a page of their own that the process may only read, so that a
// handler writing into its arguments faults. A null text stays null.
class ReadOnlyTexts {
 public:
  ReadOnlyTexts(std::initializer_list<const char*> texts)
      : size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    page_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(page_, MAP_FAILED);
    char* at = static_cast<char*>(page_);
    for (const char* t : texts) {
      if (t == nullptr) {
        texts_.push_back(nullptr);
        continue;
      }
      std::strcpy(at, t);
      texts_.push_back(at);
      at += std::strlen(t) + 1;
    }
    EXPECT_EQ(::mprotect(page_, size_, PROT_READ), 0);
  }
  ~ReadOnlyTexts() { ::munmap(page_, size_); }
  ReadOnlyTexts(const ReadOnlyTexts&) = delete;
  ReadOnlyTexts& operator=(const ReadOnlyTexts&) = delete;
  const char* operator[](std::size_t i) const { return texts_[i]; }

 private:
  std::size_t size_;
  void* page_ = nullptr;
  std::vector<const char*> texts_;
};

// What a variable's definition would say beyond its kind, role and type.
struct Extra {
  bool drop = false;    // DROP: left out of the lists
  bool not_r = false;   // left out of the reference selection
  int32_t storage = 0;  // a storage no type gives (41, 42); 0 from the type
};

class VariableHandlers : public qel::test::RiskHandlerFixture {
 protected:
  VariableHandlers() : RiskHandlerFixture("variable-handlers") {}

  void TearDown() override {
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    qel::kernel::refresh_slot_hooks();
    host.faults().fail("lists.create", 0, 0);
    RiskHandlerFixture::TearDown();
  }

  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  // A variable as its definition makes it: the kind, role and type given,
  // storage 3 for the CHAR type and 2 for every other, kind 3 a transaction
  // variable. (The one place to switch to the kernel's define slot.)
  rsk_var* variable(const std::string& name, int32_t kind, int32_t role, int32_t type,
                    Extra extra = {}) {
    rsk_var* v = kernel().objects().define_variable(name, kind);
    EXPECT_NE(v, nullptr) << name;
    if (v == nullptr) return nullptr;
    v->role = role;
    v->type_code = type;
    v->storage = extra.storage != 0 ? extra.storage : type == 3 ? 3 : 2;
    if (kind == 3) v->kind_flags |= rsk_var_transaction;
    if (extra.drop) v->list_flags |= rsk_var_unlisted;
    if (extra.not_r) v->select_flags |= rsk_var_not_r;
    return v;
  }

  // Variables of every kind the selections tell apart (after the system
  // variables INSTID, INSTTYPE, CURRENCY, DGDATA, CFDATA and VALUE).
  void selection_variables() {
    variable("SYS1", 1, 1, 4);
    variable("RF1", 2, 311, 11);
    variable("CURVE1", 2, 311, 60);
    variable("REFC", 6, 301, 60);
    variable("REFS", 6, 301, 1);
    variable("REFX", 6, 301, 1, {.not_r = true});
    variable("OUT1", 7, 401, 2);
    variable("OUTC", 7, 405, 3);
    variable("POS1", 3, 10, 2);
    variable("POSC", 3, 10, 3);
    variable("ARR1", 3, 20, 102);
    variable("COMP1", 3, 204, 2);
    variable("HIDDEN", 3, 10, 2, {.drop = true});
    variable("CP1", 11, 801, 3);
  }

  void* instype(const std::string& name, std::initializer_list<const char*> vars) {
    const counted_str n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                        name.c_str()};
    void* type = nullptr;
    EXPECT_EQ(appa_instype_create(connection(), &type, &n, nullptr, nullptr, 0, 0, nullptr, 0, 0),
              0);
    for (const char* v : vars) {
      const counted_str cs{static_cast<uint16_t>(std::strlen(v)),
                           static_cast<uint16_t>(std::strlen(v)), v};
      EXPECT_EQ(appa_instype_add_var(connection(), type, &cs), 0) << v;
    }
    return type;
  }

  // The names of a GetVariablesList reply, each item's value checked
  // against its name.
  static Lines listed_names(const HandlerReply& r) {
    Lines out;
    for (const std::string& line : r.outline()) {
      const std::size_t eq = line.find('=');
      if (line.rfind("S ", 0) != 0 || eq == std::string::npos) {
        ADD_FAILURE() << "not a named text: " << line;
        continue;
      }
      const std::string name = line.substr(2, eq - 2);
      EXPECT_EQ(line.substr(eq + 1), name);
      out.push_back(name);
    }
    return out;
  }
  // The NAME of each sublist of a GetAllVariables reply.
  static Lines defined_names(const HandlerReply& r) {
    Lines out;
    for (const std::string& line : r.outline()) {
      if (line == "L ") continue;
      if (line.rfind("  S NAME=", 0) == 0) out.push_back(line.substr(9));
    }
    return out;
  }
};

const Lines kSystem = {"INSTID", "INSTTYPE", "CURRENCY", "DGDATA", "CFDATA", "VALUE"};
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- GetVariablesList and GetAllVariables ----------------------------------------

// The kind and data letters, in either case, and roleFlag COMPUTED; the
// flags come from a page the process may only read, and none is written.
TEST_F(VariableHandlers, VariablesListSelectsByKindDataAndRole) {
  selection_variables();
  struct Case {
    const char* kind;
    const char* data;
    const char* role;
    Lines names;
  };
  const Lines every_v = kSystem + Lines{"POS1", "POSC", "ARR1", "COMP1"};
  const Case cases[] = {
      {"A", "", "",
       kSystem + Lines{"SYS1", "RF1", "CURVE1", "REFC", "REFS", "REFX", "OUT1", "OUTC", "POS1",
                       "POSC", "ARR1", "COMP1", "CP1"}},
      {"All", "N", nullptr,
       Lines{"DGDATA", "CFDATA", "VALUE", "SYS1", "RF1", "CURVE1", "REFC", "REFS", "REFX", "OUT1",
             "POS1", "ARR1", "COMP1"}},
      {"a", "c", "", Lines{"INSTID", "INSTTYPE", "CURRENCY", "OUTC", "POSC", "CP1"}},
      {"F", "", "", {"RF1"}},
      {"f", nullptr, nullptr, {"RF1"}},
      {"O", "", "", {"OUT1", "OUTC"}},
      {"o", "C", "", {"OUTC"}},
      {"O", "n", "", {"OUT1"}},
      {"R", "", "", {"REFC", "REFS"}},
      {"r", "a", "", {"REFC"}},
      {"R", "F", "", {"REFS"}},
      {"S", "", "", kSystem + Lines{"SYS1"}},
      {"V", "", "", every_v},
      {"V", "A", "", Lines{"INSTID", "INSTTYPE", "CURRENCY", "VALUE", "POS1", "POSC", "COMP1"}},
      {"v", "C", "", Lines{"INSTID", "INSTTYPE", "CURRENCY", "POSC"}},
      {"W", "", "", kSystem + Lines{"SYS1", "POS1", "POSC", "ARR1", "COMP1"}},
      {"V", "", "COMPUTED", {"COMP1"}},
      {"V", "", "computed", {"COMP1"}},
      {"A", "", "Computed", {"COMP1"}},
      {"V", "", "COMPUTEDX", every_v},
      {"V", "", "COMPUTE", every_v},
      {"V", "", "COMPUTED ", every_v},
      {"X", "", "", {}},
      {"", "", "", {}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.kind ? k.kind : "(null)") << " / " << (k.data ? k.data : "(null)") << " / "
                 << (k.role ? k.role : "(null)"));
    const ReadOnlyTexts args{k.kind, k.data, k.role};
    const HandlerReply r = call(rskapi_get_variables_list, args[0], args[1], args[2]);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(listed_names(r), k.names);
  }
}

// An item is named by the whole name; its value is the name cut to 40
// characters.
TEST_F(VariableHandlers, VariablesListShowsANameCutTo40) {
  const std::string name = std::string(40, 'L') + "TAIL5";
  variable(name, 7, 401, 2);
  const HandlerReply r = call(rskapi_get_variables_list, "O", "", "");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S " + name + "=" + std::string(40, 'L')}));
}

// F keeps scalar risk factors, V transaction variables, any other letter
// (a null or blank-led flag reads as A) every variable; N and C keep numbers
// and texts. Each variable's definition is its sublist.
TEST_F(VariableHandlers, AllVariablesSelectsByKindAndData) {
  selection_variables();
  struct Case {
    const char* kind;
    const char* data;
    Lines names;
  };
  const Lines all = kSystem + Lines{"SYS1", "RF1",  "CURVE1", "REFC", "REFS",  "REFX",   "OUT1",
                                    "OUTC", "POS1", "POSC",   "ARR1", "COMP1", "HIDDEN", "CP1"};
  const Case cases[] = {
      {nullptr, nullptr, all},
      {" F", " C", all},
      {"", "", all},
      {"A", "", all},
      {"Q", "x", all},
      {"f", "", {"RF1"}},
      {"F", "C", {}},
      {"v", nullptr, {"POS1", "POSC", "ARR1", "COMP1", "HIDDEN"}},
      {"V", "c", {"POSC"}},
      {"a", "n",
       Lines{"DGDATA", "CFDATA", "VALUE", "SYS1", "RF1", "CURVE1", "REFC", "REFS", "REFX", "OUT1",
             "POS1", "ARR1", "COMP1", "HIDDEN"}},
      {nullptr, "C", {"INSTID", "INSTTYPE", "CURRENCY", "OUTC", "POSC", "CP1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.kind ? k.kind : "(null)") << " / " << (k.data ? k.data : "(null)"));
    const ReadOnlyTexts args{k.kind, k.data};
    const HandlerReply r = call(rskapi_get_all_variables, args[0], args[1]);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(defined_names(r), k.names);
  }
  // The sublist is the definition as the kernel writes it.
  const HandlerReply r = call(rskapi_get_all_variables, "F", "");
  const Lines o = r.outline();
  ASSERT_GE(o.size(), 4u) << r.xml;
  EXPECT_EQ(Lines(o.begin(), o.begin() + 4),
            (Lines{"L ", "  S OBJTYPE=VARIABLE", "  S KIND=RISKFACTOR", "  S NAME=RF1"}));
}

// A variable's list that cannot be made ends the request without a reply,
// the journal saying where; a definition the kernel cannot write fails it.
TEST_F(VariableHandlers, AllVariablesWithoutAListAnswersNothing) {
  selection_variables();
  // The second list of the request: the first variable's.
  host.faults().fail("lists.create", 1, 2);
  const HandlerReply none = call(rskapi_get_all_variables, "A", "");
  EXPECT_FALSE(none.replied);
  EXPECT_EQ(comp_control_busy(handle->control), 0) << "the lock is given back";
  EXPECT_TRUE(
      host.log().contains("There is not enough memory to create a list in _GET_ALL_VARIABLES_."));

  SlotFaults::get().on(383, 109, FaultValue::number(1), 2);
  qel::kernel::refresh_slot_hooks();
  const HandlerReply failed = call(rskapi_get_all_variables, "A", "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.message, "Error: in creating list.");
  EXPECT_TRUE(failed.outline().empty()) << failed.xml;

  // And the whole list once nothing fails.
  EXPECT_EQ(defined_names(call(rskapi_get_all_variables, "F", "")), (Lines{"RF1"}));
}

// --- GetAnalysisList, CheckReserveVariable, ValidRoletypePair --------------------

// typeCode 1 keeps the simulations (kinds 6, 7, 8, 9, 15) of the objects
// loaded with mode 0, passing over one that cannot be loaded; any other
// typeCode keeps every analysis.
TEST_F(VariableHandlers, AnalysisListKeepsSimulationsForTypeCode1) {
  struct Analysis {
    const char* name;
    const char* kind;
  };
  for (const Analysis& a :
       {Analysis{"A1", "MONTECARLO"}, Analysis{"A2", "SENSITIVITY"}, Analysis{"A3", "CREDITSIM"},
        Analysis{"A4", "HISTSIM"}, Analysis{"A5", "QUASIMC"}, Analysis{"A6", "BOOTSTRAP"}}) {
    ASSERT_NE(
        ko::define(connection(), ObjectKind::analysis,
                   Def({DefItem::make_text("NAME", a.name), DefItem::make_text("KIND", a.kind)}),
                   false),
        nullptr);
  }
  const Lines every = {"S =A1", "S =A2", "S =A3", "S =A4", "S =A5", "S =A6"};
  for (const int32_t code : {0, 2, -1}) {
    const HandlerReply r = call(rskapi_get_analysis_list, code);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.outline(), every) << code;
  }
  auto& log = CallLog::get();
  log.enable(true);
  log.clear();
  qel::kernel::refresh_slot_hooks();
  HandlerReply r = call(rskapi_get_analysis_list, 1);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S =A1", "S =A3", "S =A4", "S =A5", "S =A6"}));
  const auto loads = log.calls_of(383, 56);
  ASSERT_EQ(loads.size(), 6u);
  for (const auto& load : loads) EXPECT_EQ(load.arguments.back(), "0");
  // The third analysis cannot be loaded.
  SlotFaults::get().on(383, 56, FaultValue::failure(), 2);
  qel::kernel::refresh_slot_hooks();
  r = call(rskapi_get_analysis_list, 1);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Lines{"S =A1", "S =A4", "S =A5", "S =A6"}));
}

// 1 for every reserved name (in any case, trailing blanks ignored), 0 for
// any other, always with status 0.
TEST_F(VariableHandlers, ReserveVariableAnswersOneForEachReservedName) {
  variable("POS1", 3, 10, 2);
  std::vector<std::pair<std::string, std::string>> cases;
#define KERNEL_SPECIAL_VAR(name) cases.push_back({name, "1"});
#include "platform/kernel/kernel_tables.def"
  ASSERT_GE(cases.size(), 6u);
  cases.insert(cases.end(),
               {{"instid", "1"}, {"VALUE  ", "1"}, {"POS1", "0"}, {"INSTIDX", "0"}, {"", "0"}});
  for (const auto& [name, number] : cases) {
    const HandlerReply r = call(rskapi_check_reserve_variable, name.c_str());
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.outline(), (Lines{"N =" + number})) << name;
  }
  const HandlerReply r = call(rskapi_check_reserve_variable, static_cast<const char*>(nullptr));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outline(), (Lines{"N =0"}));
}

// The kind word gives the type class its type is read in; the reply always
// carries the empty list, with status 1 for a triple outside the table.
TEST_F(VariableHandlers, RoletypePairChecksTheTripleAndAnswersTheEmptyList) {
  struct Case {
    const char* kind;
    const char* role;
    const char* type;
    bool valid;
  };
  const Case cases[] = {
      {"TRANSACTION", "POSITION", "NUM", true}, {"transaction", "position", "num", true},
      {"RISKFACTOR", "FX", "CURVE", true},      {"REFERENCE", "BENCHMARK", "SCALAR", true},
      {"SYSTEM", "ASOFDATE", "DATE", true},     {"TRANSACTION", "POSITION", "CURVE", false},
      {"TRANSACTION", "ARRAY", "NUM", false},   {"RISKFACTOR", "POSITION", "RATE", false},
      {"NOKIND", "POSITION", "NUM", false},     {"", "", "", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.kind ? k.kind : "(null)") << " " << (k.role ? k.role : "(null)") << " "
                 << (k.type ? k.type : "(null)"));
    const HandlerReply r = call(rskapi_valid_roletype_pair, k.kind, k.role, k.type);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, k.valid ? 0 : 1);
    EXPECT_EQ(r.message, k.valid ? "" : "Error: variable role and type not a valid combination.");
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    EXPECT_NE(r.xml.find("<L n=\"\" xsi:nil=\"true\" />"), std::string::npos) << r.xml;
  }
}

// --- CanRenameVariable -------------------------------------------------------------

// Counterparty type CORP uses RATING and mitigation type COLL uses HAIRCUT;
// FREE and SPARE are defined and unused.
class RenameHandlers : public VariableHandlers {
 protected:
  void SetUp() override {
    VariableHandlers::SetUp();
    auto part = [](const char* used, const char* unused, const char* type) {
      auto vardef = [](const char* name) {
        return DefItem::make_list(name, {DefItem::make_number("MAPPABLE", 1)});
      };
      return Def(
          {DefItem::make_list("VARDEFS", {vardef(used), vardef(unused)}),
           DefItem::make_list(
               "TYPES", {DefItem::make_list(
                            type, {DefItem::make_list(
                                      "VARIABLES", {DefItem::make_text(std::nullopt, used)})})})});
    };
    rskcon* c = connection();
    ASSERT_EQ(
        kernel().parts().load(PartKind::counterparty, part("RATING", "FREE", "CORP"), c->temp_env),
        0);
    ASSERT_EQ(
        kernel().parts().load(PartKind::mitigation, part("HAIRCUT", "SPARE", "COLL"), c->temp_env),
        0);
    variable("RATING", 11, 802, 3);
    variable("FREE", 11, 806, 3);
    variable("HAIRCUT", 12, 902, 2);
    variable("SPARE", 12, 905, 2);
    variable("POS1", 3, 10, 2);
  }
};

// A used counterparty or mitigation variable: the kernel's code and reason;
// an unused one, any other kind and an unknown name: status 0, and only the
// part's own check is asked.
TEST_F(RenameHandlers, RenameAnswersThePartsCheck) {
  struct Case {
    const char* name;
    int status;
    std::string message;
    std::size_t cpty_checks, mitig_checks;
  };
  const Case cases[] = {
      {"RATING", 1, "Variable RATING is used by counterparty type CORP.", 1, 0},
      {"rating", 1, "Variable rating is used by counterparty type CORP.", 1, 0},
      {"FREE", 0, "", 1, 0},
      {"HAIRCUT", 1, "Variable HAIRCUT is used by mitigation type COLL.", 0, 1},
      {"SPARE", 0, "", 0, 1},
      {"POS1", 0, "", 0, 0},
      {"INSTID", 0, "", 0, 0},
      {"NOSUCH", 0, "", 0, 0},
      {"", 0, "", 0, 0},
  };
  auto& log = CallLog::get();
  log.enable(true);
  qel::kernel::refresh_slot_hooks();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    const HandlerReply r = call(rskapi_can_rename_variable, k.name);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    EXPECT_EQ(log.count(381, 315), k.cpty_checks);
    EXPECT_EQ(log.count(381, 317), k.mitig_checks);
    for (const auto& check : log.calls_of(381, 315)) EXPECT_EQ(check.arguments.back(), "11");
    for (const auto& check : log.calls_of(381, 317)) EXPECT_EQ(check.arguments.back(), "12");
  }
  // The status is the kernel's own code.
  SlotFaults::get().on(381, 317, FaultValue::number(7));
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(rskapi_can_rename_variable, "SPARE").status, 7);
  const HandlerReply r = call(rskapi_can_rename_variable, static_cast<const char*>(nullptr));
  EXPECT_EQ(r.status, 0);
}

// --- GetVarsInPds ----------------------------------------------------------------------

// A user's environment: the variables the formats designate, position
// fields, instrument variables carried by BOND and SWAP, risk factors and
// reference values; the connection's data-set variables rebuilt from them.
class PdsHandlers : public VariableHandlers {
 protected:
  void SetUp() override {
    VariableHandlers::SetUp();
    for (const char* name :
         {"AMOUNT", "MATDATE", "BALANCE", "REPRICEDATE", "COUPON", "CFDATE", "CFAMOUNT"})
      variable(name, 3, 10, 2);
    variable("CFCURRENCY", 3, 10, 3);
    variable("POSQ", 3, 10, 2);
    variable("POSNAME", 3, 10, 3, {.storage = 42});
    variable("MEMO", 3, 10, 3, {.storage = 41});
    variable("IVAR1", 3, 201, 2);
    variable("IVAR2", 3, 201, 3);
    variable("RFS", 2, 311, 11);
    variable("RFC", 2, 311, 60);
    variable("NUMERAIRE", 2, 311, 11);
    variable("REFS", 6, 301, 1);
    instype("BOND", {"IVAR1", "POSQ", "RFS"});
    instype("SWAP", {"IVAR2", "IVAR1", "INSTTYPE"});
    ASSERT_TRUE(qel::kernel::refresh_pds_variables(kernel()));
  }

  struct Pds {
    Lines num, chr, all;
  };
  // The three sublists of a reply, which must be NUM, CHAR and ALL in this
  // order.
  static Pds pds_of(const HandlerReply& r) {
    Pds p;
    Lines* at = nullptr;
    Lines heads;
    for (const std::string& line : r.outline()) {
      if (line.rfind("L ", 0) == 0) {
        heads.push_back(line.substr(2));
        at = line == "L NUM"    ? &p.num
             : line == "L CHAR" ? &p.chr
             : line == "L ALL"  ? &p.all
                                : nullptr;
      } else if (at != nullptr && line.rfind("  S =", 0) == 0) {
        at->push_back(line.substr(5));
      } else {
        ADD_FAILURE() << "unexpected: " << line;
      }
    }
    EXPECT_EQ(heads, (Lines{"NUM", "CHAR", "ALL"})) << r.xml;
    return p;
  }
};

// The required and optional sets of each format, for each selection, with
// and without an instrument type: sorted, each name once per sublist,
// storage 2 in NUM, 3 and 42 in CHAR, any other only in ALL.
TEST_F(PdsHandlers, VarsInPdsListsEachFormatsSets) {
  struct Case {
    const char* format;
    const char* selection;
    const char* instype;
    Lines num, chr, all;
  };
  // Without an instrument type the optional set is the position fields
  // (CURRENCY, VALUE and the user's, INSTID and INSTTYPE not) and the
  // instrument variables; POSQ and RFS are met twice.
  const Lines opt_num = {"AMOUNT",  "BALANCE", "CFAMOUNT",    "CFDATE", "COUPON", "IVAR1",
                         "MATDATE", "POSQ",    "REPRICEDATE", "RFS",    "VALUE"};
  const Lines opt_chr = {"CFCURRENCY", "CURRENCY", "IVAR2", "POSNAME"};
  const Lines opt_all = {"AMOUNT",   "BALANCE",     "CFAMOUNT", "CFCURRENCY", "CFDATE", "COUPON",
                         "CURRENCY", "IVAR1",       "IVAR2",    "MATDATE",    "MEMO",   "POSNAME",
                         "POSQ",     "REPRICEDATE", "RFS",      "VALUE"};
  const Lines ids = {"INSTID", "INSTTYPE"};
  const Case cases[] = {
      // POSITION
      {"POSITION", "R", nullptr, {}, ids, ids},
      {"position", "o", nullptr, opt_num, opt_chr, opt_all},
      {"Position",
       "",
       nullptr,
       opt_num,
       {"CFCURRENCY", "CURRENCY", "INSTID", "INSTTYPE", "IVAR2", "POSNAME"},
       {"AMOUNT", "BALANCE", "CFAMOUNT", "CFCURRENCY", "CFDATE", "COUPON", "CURRENCY", "INSTID",
        "INSTTYPE", "IVAR1", "IVAR2", "MATDATE", "MEMO", "POSNAME", "POSQ", "REPRICEDATE", "RFS",
        "VALUE"}},
      {"POSITION", "r", "BOND", {}, {"INSTTYPE"}, {"INSTTYPE"}},
      {"POSITION",
       "",
       "bond",
       {"IVAR1", "POSQ", "RFS"},
       {"INSTTYPE"},
       {"INSTTYPE", "IVAR1", "POSQ", "RFS"}},
      {"POSITION", "O", "SWAP", {"IVAR1"}, {"INSTTYPE", "IVAR2"}, {"INSTTYPE", "IVAR1", "IVAR2"}},
      // BALANCE: no optional variables
      {"BALANCE",
       "R",
       nullptr,
       {"AMOUNT", "BALANCE", "MATDATE", "REPRICEDATE"},
       ids,
       {"AMOUNT", "BALANCE", "INSTID", "INSTTYPE", "MATDATE", "REPRICEDATE"}},
      {"BALANCE",
       "",
       "BOND",
       {"AMOUNT", "BALANCE", "MATDATE", "REPRICEDATE"},
       ids,
       {"AMOUNT", "BALANCE", "INSTID", "INSTTYPE", "MATDATE", "REPRICEDATE"}},
      {"BALANCE", "O", nullptr, {}, {}, {}},
      // CASHFLOW
      {"CASHFLOW",
       "R",
       nullptr,
       {"CFAMOUNT", "CFDATE"},
       {"CFCURRENCY", "INSTID", "INSTTYPE"},
       {"CFAMOUNT", "CFCURRENCY", "CFDATE", "INSTID", "INSTTYPE"}},
      {"CASHFLOW", "O", "BOND", {"IVAR1", "POSQ", "RFS"}, {}, {"IVAR1", "POSQ", "RFS"}},
      // GENERAL: the risk factors and reference values too, curves and
      // NUMERAIRE not
      {"GENERAL",
       "R",
       nullptr,
       {"AMOUNT", "COUPON", "MATDATE"},
       ids,
       {"AMOUNT", "COUPON", "INSTID", "INSTTYPE", "MATDATE"}},
      {"GENERAL",
       "O",
       nullptr,
       {"AMOUNT", "BALANCE", "CFAMOUNT", "CFDATE", "COUPON", "IVAR1", "MATDATE", "POSQ", "REFS",
        "REPRICEDATE", "RFS", "VALUE"},
       opt_chr,
       {"AMOUNT", "BALANCE", "CFAMOUNT", "CFCURRENCY", "CFDATE", "COUPON", "CURRENCY", "IVAR1",
        "IVAR2", "MATDATE", "MEMO", "POSNAME", "POSQ", "REFS", "REPRICEDATE", "RFS", "VALUE"}},
      {"GENERAL",
       "O",
       "SWAP",
       {"IVAR1", "REFS", "RFS"},
       {"INSTTYPE", "IVAR2"},
       {"INSTTYPE", "IVAR1", "IVAR2", "REFS", "RFS"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.format << " / " << k.selection << " / "
                                    << (k.instype ? k.instype : "(none)"));
    const HandlerReply r =
        call(rskapi_get_vars_in_pds, k.format, k.selection, k.instype != nullptr ? k.instype : "");
    ASSERT_EQ(r.status, 0) << r.message;
    const Pds got = pds_of(r);
    EXPECT_EQ(got.num, k.num);
    EXPECT_EQ(got.chr, k.chr);
    EXPECT_EQ(got.all, k.all);
  }
  // A null selection and instrument type read as empty texts.
  EXPECT_EQ(pds_of(call(rskapi_get_vars_in_pds, "BALANCE", static_cast<const char*>(nullptr),
                        static_cast<const char*>(nullptr)))
                .all,
            (Lines{"AMOUNT", "BALANCE", "INSTID", "INSTTYPE", "MATDATE", "REPRICEDATE"}));
}

// An unknown format or instrument type answers its message; an empty
// instrument type is not looked up.
TEST_F(PdsHandlers, VarsInPdsRefusesWhatItCannotFind) {
  auto& log = CallLog::get();
  log.enable(true);
  log.clear();
  qel::kernel::refresh_slot_hooks();
  EXPECT_EQ(call(rskapi_get_vars_in_pds, "POSITION", "R", "").status, 0);
  EXPECT_EQ(log.count(381, 77), 0u);
  struct Case {
    const char* format;
    const char* instype;
    std::string message;
  };
  const Case cases[] = {
      {"LEDGER", "", "Unknown format: LEDGER."},
      {"", "", "Unknown format: ."},
      {nullptr, "BOND", "Unknown format: ."},
      {"POSITION", "NOPE", "Cannot find instrument type NOPE."},
      {"GENERAL", "BONDS", "Cannot find instrument type BONDS."},
  };
  for (const Case& k : cases) {
    const HandlerReply r = call(rskapi_get_vars_in_pds, k.format, "", k.instype);
    EXPECT_EQ(r.status, 1) << k.message;
    EXPECT_EQ(r.message, k.message);
    EXPECT_TRUE(r.outline().empty()) << r.xml;
  }
}

// Without its lists the request answers that it could not construct them.
TEST_F(PdsHandlers, VarsInPdsWithoutItsListsFails) {
  for (const uint64_t nth : {2u, 3u, 4u}) {
    host.faults().fail("lists.create", 1, nth);
    const HandlerReply r = call(rskapi_get_vars_in_pds, "POSITION", "", "");
    host.faults().fail("lists.create", 0, 0);
    EXPECT_EQ(r.status, 1) << nth;
    EXPECT_EQ(r.message, "ERROR: Unable to construct return list.") << nth;
    EXPECT_TRUE(r.outline().empty()) << r.xml;
  }
}

}  // namespace
