// Variables a client defines, from setVariable to a new process: two
// transaction fields defined through the request handlers, an instrument type
// set through appendage B naming both with a default of each, a TDATA
// mapping a column to one of them, all saved; another process opens the
// environment and finds each as it was set; a deleted variable leaves the
// type and its defaults, and a third process finds it gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "abi/htab.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/parts.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_types.h"
#include "tests/support/appb_instype.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;

class VariablesLifecycle : public qel::test::RiskHandlerFixture {
 protected:
  VariablesLifecycle() : RiskHandlerFixture("risk-variables") {}

  HandlerReply set_variable(const std::string& items) {
    const std::string doc = list_doc(items);
    return call(rskobj_dispatch_set, doc.c_str(), "setVariable");
  }
  HandlerReply get(const char* keyword, const char* name) {
    return call(rskobj_dispatch_get, name, keyword);
  }
  void define_fields() {
    HandlerReply r = set_variable(
        "<S n=\"NAME\">AMOUNT</S><S n=\"KIND\">TRANSACTION</S><S n=\"ROLE\">POSITION</S>"
        "<S n=\"TYPE\">NUM</S><S n=\"LABEL\">Amount</S><S n=\"CATEGORY\">Deal</S>");
    ASSERT_EQ(r.status, 0) << r.message;
    r = set_variable(
        "<S n=\"NAME\">DESK</S><S n=\"KIND\">TRANSACTION</S><S n=\"ROLE\">CLASSIFIER</S>"
        "<S n=\"TYPE\">CHAR</S><S n=\"LABEL\">Desk</S><S n=\"CATEGORY\">Deal</S>"
        "<N n=\"LENGTH\">8</N>");
    ASSERT_EQ(r.status, 0) << r.message;
  }
  // The type SWAP naming both fields, with a default of each.
  void set_type() {
    qel::test::TypeInput swap;
    swap.name = "SWAP";
    swap.desc = "a swap";
    swap.variables = {"AMOUNT", "DESK"};
    swap.numeric = {{"AMOUNT", 100}};
    swap.character = {{"DESK", "FX"}};
    qel::test::InstypeRecord record(swap);
    auto* control = static_cast<appb_control*>(handle->appb_control);
    appb_status* s = setInstrumentTypeAttributes(control, record.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rc, 0) << qel::test::counted_text(&s->message);
    EXPECT_EQ(appb_release_status(control, s), 0);
  }
  // The TDATA TRADES, its column AMT mapped to AMOUNT, staged.
  void set_tdata() {
    rskcon* c = connection();
    SLIST* l = nullptr;
    ASSERT_NE(host_slist_create(&l, c->list_ctx, 84), 0);
    auto put = [](SLIST* to, const char* name, const std::string& text) {
      EXPECT_EQ(host_slist_insert_char(to, text.data(), static_cast<int32_t>(text.size()), -1,
                                       name, static_cast<int32_t>(std::strlen(name))),
                0);
    };
    put(l, "NAME", "TRADES");
    put(l, "FORMAT", "VIEW");
    put(l, "CLASSNAME", "SWAP");
    put(l, "MEMNAME", "C:\\data\\trades.qel7bdat");
    SLIST* vars = nullptr;
    const int32_t vars_id = host_slist_create(&vars, c->list_ctx, 84);
    EXPECT_EQ(host_slist_insert_list(l, vars_id, -1, "VARIABLES", 9), 0);
    SLIST* one = nullptr;
    const int32_t one_id = host_slist_create(&one, c->list_ctx, 84);
    put(one, "NAME", "AMT");
    put(one, "VARNAME", "AMOUNT");
    EXPECT_EQ(host_slist_insert_list(vars, one_id, -1, nullptr, 0), 0);
    rsk_entry* entry = nullptr;
    EXPECT_EQ(tdata_from_slist(c, l, c->list_ctx, nullptr, 0, &entry, 0), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(appc_entry_save(c, entry, 0), 0);
    host_slist_delete(l, slist_with_sublists, c->list_ctx);
  }
  void save() {
    const HandlerReply r = call(rskapi_save_environment_as, "");
    ASSERT_EQ(r.status, 0) << r.message;
  }
  bool open(const char* name) { return call(rskapi_open_environment, name).status == 0; }
  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  // What slot 8 answers of SWAP: status, then the view.
  int32_t read_type(qel::test::TypeView* v) {
    auto* control = static_cast<appb_control*>(handle->appb_control);
    appb_status* s = qel::test::read_instype(control, "SWAP", v);
    if (s == nullptr) return -1;
    const int32_t rc = s->rc;
    appb_release_status(control, s);
    return rc;
  }
};

// The lines of a definition the client set, as getVariable answers them.
bool defined_as_set(const HandlerReply& r, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!r.has(line[0], line.substr(2, line.find('=') - 2), line.substr(line.find('=') + 1)))
      return false;
  return r.status == 0;
}

TEST_F(VariablesLifecycle, DefinedStoredReopenedUsedAndDeleted) {
  make_env("ENVS.V1");
  define_fields();
  set_type();
  set_tdata();
  save();

  const std::vector<std::string> amount = {"S KIND=TRANSACTION", "S ROLE=POSITION", "S TYPE=NUM",
                                           "S LABEL=Amount", "S CATEGORY=Deal"};
  const std::vector<std::string> desk = {"S KIND=TRANSACTION", "S ROLE=CLASSIFIER",
                                         "S TYPE=CHAR", "S LABEL=Desk", "N LENGTH=8"};
  // A new process finds each variable, the type with both and their
  // defaults in their groups, and the mapping.
  EXPECT_TRUE(ended_well(in_another_process([&] {
    if (!open("ENVS.V1")) return false;
    if (!defined_as_set(get("getVariable", "AMOUNT"), amount)) return false;
    if (!defined_as_set(get("getVariable", "DESK"), desk)) return false;
    qel::test::TypeView v;
    if (read_type(&v) != 0) return false;
    if (v.variables != std::vector<std::string>{"AMOUNT", "DESK"}) return false;
    if (v.num_names != std::vector<std::string>{"AMOUNT"} || v.num_values != std::vector{100.0})
      return false;
    if (v.char_names != std::vector<std::string>{"DESK"} ||
        v.char_values != std::vector<std::string>{"FX"})
      return false;
    const HandlerReply td = get("getTdataInfo", "TRADES");
    const std::vector<std::string> o = td.outline();
    const auto at = std::find(o.begin(), o.end(), "L VARIABLES");
    return td.status == 0 && at != o.end() && o.end() - at >= 4 && at[2] == "    S NAME=AMT" &&
           at[3] == "    S VARNAME=AMOUNT";
  })));

  // The character field deleted: the type loses it and its default.
  const HandlerReply del = call(rskobj_dispatch_delete, "DESK", "deleteVariable");
  ASSERT_EQ(del.status, 0) << del.message;
  save();
  qel::test::TypeView v;
  ASSERT_EQ(read_type(&v), 0);
  EXPECT_EQ(v.variables, std::vector<std::string>{"AMOUNT"});
  EXPECT_TRUE(v.char_names.empty());
  EXPECT_EQ(v.num_names, std::vector<std::string>{"AMOUNT"});

  // A third process finds it gone, from the environment and from the type
  // as it was stored again (nothing left out at the load).
  EXPECT_TRUE(ended_well(in_another_process([&] {
    host.log().clear();
    if (!open("ENVS.V1")) return false;
    for (const std::string& line : host.log().lines())
      if (line.find("DESK") != std::string::npos) return false;
    if (get("getVariable", "DESK").status == 0) return false;
    if (!defined_as_set(get("getVariable", "AMOUNT"), amount)) return false;
    qel::test::TypeView w;
    return read_type(&w) == 0 && w.variables == std::vector<std::string>{"AMOUNT"} &&
           w.char_names.empty();
  })));
}

// setVariable step by step: the slots it calls in order, the stamp it sets
// first, the change flags it raises only when every step succeeded, and the
// message of each step that fails; bad input defines nothing.
class SetVariable : public VariablesLifecycle {
 protected:
  void SetUp() override {
    VariablesLifecycle::SetUp();
    make_env("ENVS.V2");
  }
  void TearDown() override {
    qel::kernel::SlotFaults::get().clear();
    qel::kernel::CallLog::get().enable(false);
    qel::kernel::CallLog::get().clear();
    VariablesLifecycle::TearDown();
  }
  // The stamp and the flags cleared; what setVariable answers.
  HandlerReply fresh_set(const std::string& items) {
    rskcon* c = connection();
    c->var_stamp = 0;
    c->timegrids_changed = c->instypes_changed = c->actions_changed = 0;
    return set_variable(items);
  }
  std::string flags() const {
    const rskcon* c = connection();
    return std::string(c->timegrids_changed ? "T" : "") + (c->actions_changed ? "A" : "") +
           (c->instypes_changed ? "I" : "");
  }
  bool defined(const std::string& name) {
    const counted_str cs = qel::test::counted_of(name);
    return appa_var_find(connection(), &cs) != nullptr;
  }
  // The variable-defining slots called, in order.
  static std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const qel::kernel::SlotCall& call : qel::kernel::CallLog::get().calls())
      if (call.name == "appc_var_from_list" || call.name == "appa_cptyvar_set" ||
          call.name == "appa_mitvar_set" || call.name == "appc_var_save" ||
          call.name == "appa_var_dependencies_resolve")
        out.push_back(call.name);
    return out;
  }
};

const char kField[] =
    "<S n=\"NAME\">F1</S><S n=\"KIND\">TRANSACTION</S><S n=\"ROLE\">POSITION</S>"
    "<S n=\"TYPE\">NUM</S>";
const char kCounterparty[] =
    "<S n=\"NAME\">CP1</S><S n=\"KIND\">COUNTERPARTY</S><S n=\"ROLE\">RATING</S>"
    "<S n=\"TYPE\">CHAR</S><S n=\"LABEL\">Rating</S><N n=\"MAPPABLE\">1</N>";

TEST_F(SetVariable, CallsTheKernelInOrderAndRaisesTheFlagsOnSuccess) {
  auto& log = qel::kernel::CallLog::get();
  log.enable(true);
  HandlerReply r = fresh_set(kField);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(steps(), (std::vector<std::string>{"appc_var_from_list", "appc_var_save",
                                               "appa_var_dependencies_resolve"}));
  EXPECT_NE(connection()->var_stamp, 0);
  EXPECT_EQ(flags(), "TAI");

  log.clear();
  r = fresh_set(kCounterparty);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(steps(), (std::vector<std::string>{"appc_var_from_list", "appa_cptyvar_set",
                                               "appc_var_save", "appa_var_dependencies_resolve"}));
  // The counterparty part that appendage B reads defines it.
  htab* defs = kernel().parts().vardefs(qel::kernel::PartKind::counterparty);
  ASSERT_NE(defs, nullptr);
  EXPECT_NE(htab_find(defs, "CP1"), nullptr);
}

TEST_F(SetVariable, AFailingStepAnswersItsMessageAndLeavesTheFlags) {
  struct Case {
    unsigned vector, slot;
    const char* items;
    const char* message;
  };
  const Case cases[] = {
      {383, 111, kField, "Error in setting variable."},
      {381, 277, kCounterparty, "Error in setting variable."},
      {383, 108, kField, "ERROR: fail to save variable."},
      {381, 219, kField, "ERROR: Unable to resolve dependency."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message + std::string(" at ") + std::to_string(k.slot));
    qel::kernel::SlotFaults::get().on(k.vector, k.slot, qel::kernel::FaultValue::number(1));
    const HandlerReply r = fresh_set(k.items);
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_NE(connection()->var_stamp, 0) << "stamped before the first step";
    EXPECT_EQ(flags(), "");
  }
}

TEST_F(SetVariable, BadInputDefinesNothing) {
  const std::string typical = "<S n=\"KIND\">TRANSACTION</S><S n=\"ROLE\">POSITION</S>";
  struct Case {
    std::string items;
    std::string name;  // what must stay undefined
    const char* message;
  };
  const Case cases[] = {
      {"<S n=\"NAME\">B1</S><S n=\"KIND\">NOSUCH</S><S n=\"ROLE\">POSITION</S>"
       "<S n=\"TYPE\">NUM</S>",
       "B1", "Error in setting variable."},
      {"<S n=\"NAME\">B2</S>" + typical.substr(0, 27) + "<S n=\"ROLE\">NOSUCH</S><S n=\"TYPE\">NUM</S>",
       "B2", "Error in setting variable."},
      {"<S n=\"NAME\">B3</S>" + typical + "<S n=\"TYPE\">CURVE</S>", "B3",
       "Error in setting variable."},
      {"<S n=\"NAME\">" + std::string(65, 'L') + "</S>" + typical + "<S n=\"TYPE\">NUM</S>",
       std::string(65, 'L'), "Error in setting variable."},
      {"<S n=\"NAME\">" + std::string(70000, 'H') + "</S>" + typical + "<S n=\"TYPE\">NUM</S>",
       std::string(64, 'H'), "Invalid inputXML"},
      {"<S n=\"NAME\">_VALUE_</S>" + typical + "<S n=\"TYPE\">NUM</S>", "_VALUE_",
       "Error in setting variable."},
      {"<S n=\"NAME\">B4</S><S n=", "B4", "Invalid inputXML"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.items.substr(0, 80));
    const HandlerReply r = fresh_set(k.items);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_FALSE(defined(k.name));
    EXPECT_EQ(flags(), "");
  }
}

}  // namespace
