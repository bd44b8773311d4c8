// The kernel's variables through their slots: the finder (directory
// variables and the system variables), the reserved-name check, the delete
// (both chains, instrument types' chains, connection fields, the record
// retired), the definition as a list, the parts' checks before a delete with
// the bound of their message, and the library key of an environment.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/def.h"
#include "platform/kernel/directory.h"
#include "platform/kernel/retired.h"
#include "platform/kernel/variables.h"
#include "tests/support/guarded_message.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;
using qel::test::counted;

// Shared setup for the variable tests: each test gets a freshly started connection as `c`, the C
// record handed to the slots, and as `conn`, the kernel's own object for that same record. The
// helpers define through `conn` and look up, delete or list through the slots, so a test compares
// what both sides see.
class KernelVariables : public qel::test::KernelEnvFixture {
 protected:
  KernelVariables() : KernelEnvFixture("kernel-vars") {}
  // The base fixture has to be set up before start() is called, and `conn` can be looked up only
  // once `c` exists.
  void SetUp() override {
    KernelEnvFixture::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
    conn = Kernel::get().find(c);
  }

  // Goes straight to the connection's objects instead of through a slot, so a test can choose the
  // kind code, even one the tables do not know.
  rsk_var* define(const std::string& name, int32_t kind = 3) {
    return conn->objects().define_variable(name, kind);
  }
  rsk_var* find(const std::string& name) {
    const counted_str cs = counted(name);
    return appa_var_find(c, &cs);
  }
  // Creates an instrument type and adds the named variables in the order given, which is the order
  // the chain tests later expect. Failures here are non-fatal, so the result can still be null and
  // callers check it before they read the type.
  void* instype(const std::string& name, const std::vector<std::string>& vars) {
    const counted_str n = counted(name);
    void* type = nullptr;
    EXPECT_EQ(appa_instype_create(c, &type, &n, nullptr, nullptr, 0, 0, nullptr, 0, 0), 0);
    for (const std::string& v : vars) {
      const counted_str cs = counted(v);
      EXPECT_EQ(appa_instype_add_var(c, type, &cs), 0);
    }
    return type;
  }
  // The items of a chain, the system variables (first in the connection's
  // chains) left out.
  static std::vector<const void*> chain_of(const rsk_link* link) {
    // The items are read as variables, so this fits variable chains only, such as the connection's
    // or an instrument type's. Chain order is kept, which lets a test compare the order as well as
    // the members.
    std::vector<const void*> items;
    for (; link != nullptr; link = link->next)
      if (static_cast<const rsk_var*>(link->item)->system_mark != 1) items.push_back(link->item);
    return items;
  }
  void expect_consistent() {
    // The directory's check writes its reason into `why`, which is printed when the check fails.
    std::string why;
    EXPECT_TRUE(conn->directory().check(&why)) << why;
  }
  // The variable's definition as C109 writes it.
  std::optional<Def> listed(rsk_var* var) {
    // Runs the variable through the slot into a temporary host list and reads that back as a Def,
    // which can be compared as a whole. A refusal by the slot becomes nullopt, and the list is
    // deleted on both paths.
    auto& lists = host.part<qel::platform::HostLists>();
    SLIST* list = lists.create(c->list_ctx, 0);
    if (appc_var_to_list(c, var, list, c->list_ctx, 0, 0) != 0) {
      lists.delete_list(list, 0);
      return std::nullopt;
    }
    Def def;
    EXPECT_EQ(Def::from_list(lists, list, &def), 0);
    lists.delete_list(list, 0);
    return def;
  }

  rskcon* c = nullptr;
  Connection* conn = nullptr;
};

TEST_F(KernelVariables, TheFinderTakesDirectoryAndSystemVariablesByName) {
  rsk_var* fx = define("FX_EURUSD", 2);
  // The longest name used here: 64 characters are found, while the same name with one more L is
  // not, so an overlong name must not be cut down to a match.
  const std::string longest(64, 'L');
  rsk_var* longest_var = define(longest);
  ASSERT_NE(fx, nullptr);
  ASSERT_NE(longest_var, nullptr);
  struct Case {
    std::string name;
    rsk_var* want;
  };
  const Case cases[] = {
      {"FX_EURUSD", fx},
      {"fx_eurusd", fx},
      {"FX_EURUSD   ", fx},
      {longest, longest_var},
      {longest + "L", nullptr},
      {"INSTID", c->trans_var1},
      {"insttype", c->trans_var2},
      {"CFDATA", c->cash_flow_var},
      {"NOSUCH", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  // Names match regardless of case and trailing blanks, so `fx_eurusd` and a blank-padded
  // FX_EURUSD both give `fx`. An empty or all-blank name matches nothing.
  for (const Case& k : cases) EXPECT_EQ(find(k.name), k.want) << "'" << k.name << "'";
  // VALUE is a system variable no connection field points at.
  rsk_var* value = find("VALUE");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->system_mark, 1);
  EXPECT_EQ(appa_var_find(c, nullptr), nullptr);
  // A length of 3 with no text behind it: the finder must look at the pointer and not trust the
  // length alone.
  const counted_str no_text{3, 3, nullptr};
  EXPECT_EQ(appa_var_find(c, &no_text), nullptr);
}

TEST_F(KernelVariables, ReservedNamesAreTheTablesOwn) {
  const auto* table = static_cast<const counted_str*>(c->special_vars);
  struct Case {
    const char* name;
    bool reserved;
  };
  const Case cases[] = {{"INSTID", true},  {"_obs_", true},      {"VALUE   ", true},
                        {"VALUES", false}, {"FX_EURUSD", false}, {"", false}};
  for (const Case& k : cases) {
    const counted_str cs = counted(k.name);
    auto* hit = static_cast<const counted_str*>(appa_var_reserve_check(c, c->special_vars, &cs));
    EXPECT_EQ(hit != nullptr, k.reserved) << k.name;
    // A name that is not reserved gives null, and the checks below read through the pointer.
    if (hit == nullptr) continue;
    // The answer is the table's own entry of that name.
    EXPECT_GE(hit, table);
    // Compared by the kernel's name rule and not byte by byte, since `_obs_` and the blank-padded
    // VALUE are spelled differently from the entries they match.
    EXPECT_TRUE(qel::kernel::def_names_equal({hit->text, hit->length}, k.name));
  }
  const counted_str instid = counted("INSTID");
  EXPECT_EQ(appa_var_reserve_check(c, nullptr, &instid), nullptr);
  EXPECT_EQ(appa_var_reserve_check(c, c->special_vars, nullptr), nullptr);
}

TEST_F(KernelVariables, ADeleteLeavesEveryChainConsistentAndRetiresTheRecord) {
  // Counted before anything is defined, so the later figure does not depend on how many system
  // variables there are: three defined and one deleted leaves this count plus 2.
  const int32_t system_count =
      conn->directory().count(*qel::kernel::Directory::chain_named("variables"));
  rsk_var* v1 = define("V1");
  rsk_var* v2 = define("V2");
  rsk_var* v3 = define("V3");
  // V2 sits in the middle of T1's chain and is the sole member of T2's, so one delete covers both
  // relinking the neighbours and emptying a chain.
  auto* t1 = static_cast<rsk_instype*>(instype("T1", {"V1", "V2", "V3"}));
  auto* t2 = static_cast<rsk_instype*>(instype("T2", {"V2"}));
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  // A connection field that points at the variable must be cleared by the delete, or it would keep
  // pointing at a retired record.
  c->excluded_var = v2;
  // Taken after the types and variables are built, so the difference further down measures the
  // delete alone.
  const uint64_t live_before = conn->allocator().live_blocks();

  EXPECT_EQ(appa_var_delete(c, v2), 0);
  expect_consistent();
  EXPECT_EQ(chain_of(c->var_chain), (std::vector<const void*>{v1, v3}));
  EXPECT_EQ(conn->directory().count(*qel::kernel::Directory::chain_named("variables")),
            system_count + 2);
  EXPECT_EQ(find("V2"), nullptr);
  EXPECT_EQ(chain_of(t1->vars), (std::vector<const void*>{v1, v3}));
  EXPECT_EQ(t1->var_count, 2);
  EXPECT_EQ(t2->vars, nullptr);
  EXPECT_EQ(t2->var_count, 0);
  EXPECT_EQ(c->excluded_var, nullptr);
  // The chain nodes and the name go; the record and the types' links stay.
  EXPECT_EQ(live_before - conn->allocator().live_blocks(), 3u);

  // A stale record, a system variable, an inherited one and null are refused
  // and change nothing.
  EXPECT_NE(appa_var_delete(c, v2), 0);
  EXPECT_NE(appa_var_delete(c, c->trans_var1), 0);
  EXPECT_EQ(find("INSTID"), c->trans_var1);
  // The mark is set by hand to get the refusal and put back further down, because V3 must be
  // deletable again for the last part of the test.
  v3->inhtype = rsk_inh_inherited;
  EXPECT_NE(appa_var_delete(c, v3), 0);
  EXPECT_EQ(find("V3"), v3);
  EXPECT_NE(appa_var_delete(c, nullptr), 0);
  // A zeroed record on the test's stack that was never defined in the connection. It must be
  // refused even though the pointer itself can be read.
  rsk_var foreign{};
  EXPECT_NE(appa_var_delete(c, &foreign), 0);
  expect_consistent();

  // The first variable of a chain, then the last one left.
  v3->inhtype = rsk_inh_new;
  EXPECT_EQ(appa_var_delete(c, v1), 0);
  EXPECT_EQ(appa_var_delete(c, v3), 0);
  expect_consistent();
  EXPECT_TRUE(chain_of(c->var_chain).empty());
  EXPECT_EQ(t1->vars, nullptr);
  EXPECT_EQ(t1->var_count, 0);

  // Retired records are handed out blank for new variables.
  rsk_var* again = conn->variables().reuse();
  // Which of the three retired records comes back first is left open, so a change in reuse order
  // does not break the test.
  ASSERT_TRUE(again == v1 || again == v2 || again == v3);
  EXPECT_EQ(again->name.text, nullptr);
  // A record handed out again must lose its retired state, or the new variable living in it would
  // be treated as stale.
  EXPECT_FALSE(conn->variables().retired(again));
}

TEST_F(KernelVariables, ADeletedVariableReadThroughAStalePointerIsBlankOrReported) {
  rsk_var* var = define("STALE", 2);
  ASSERT_NE(var, nullptr);
  // A nonzero value, so that the zero read after the delete shows the record was blanked.
  var->role = 341;
  ASSERT_EQ(appa_var_delete(c, var), 0);
  // Where retired records are poisoned, the address sanitizer stops the process on the read, so it
  // runs in a death test, and `volatile` keeps the compiler from dropping the unused load. In
  // other builds the memory stays readable and must be blank.
  if (qel::kernel::retired_records_poisoned) {
    EXPECT_DEATH(
        {
          volatile int32_t role = var->role;
          (void)role;
        },
        "use-after-poison");
  } else {
    EXPECT_EQ(var->name.text, nullptr);
    EXPECT_EQ(var->kind, 0);
    EXPECT_EQ(var->role, 0);
    EXPECT_EQ(var->objtype, 0);
  }
}

TEST_F(KernelVariables, TheListIsTheTemplateFilledFromTheRecordAndItsProperties) {
  rsk_var* fx = define("FX_EURUSD_CRV", 2);
  ASSERT_NE(fx, nullptr);
  // The codes are chosen to have known texts: with the tables in use, role 341 is listed as FX,
  // type code 60 as CURVE and kind 2 as RISKFACTOR.
  fx->role = 341;
  fx->type_code = 60;
  fx->props.head = conn->text("EUR/USD forward curve");
  fx->dim_limit = 12;
  // Exactly three bytes are copied, with no terminator.
  std::memcpy(fx->currency1, "EUR", 3);
  std::memcpy(fx->currency2, "USD", 3);
  fx->maturity = 365;
  // The group text is counted, so its length is set along with its two bytes.
  fx->group_length = 2;
  std::memcpy(fx->group, "FX", 2);
  const Def props({DefItem::make_text("FORMAT", "BEST12."), DefItem::make_number("SCALE", 2),
                   DefItem::make_text("QELNAME", "fx_curve")});
  // The record now points at a Def on this test's stack. It is borrowed, and the pointer is
  // cleared again before the variable is deleted below.
  fx->props.def = const_cast<Def*>(&props);
  // Built from the host's bit pattern; it stands in the template for a maturity that was never
  // set, as in the system variable's case.
  const double missing = std::bit_cast<double>(qel::host_missing_value_bits);

  // A new variable's template, in its order and with its empty values, with
  // the texts and numbers a case expects set in their places.
  auto expected = [&](std::vector<std::pair<const char*, std::string>> texts,
                      std::vector<std::pair<const char*, double>> numbers) {
    Def def({DefItem::make_text("OBJTYPE", "VARIABLE"),
             DefItem::make_text("KIND", ""),
             DefItem::make_text("NAME", ""),
             DefItem::make_text("LABEL", ""),
             DefItem::make_text("TYPE", ""),
             DefItem::make_text("ROLE", ""),
             DefItem::make_text("FORMAT", ""),
             DefItem::make_number("LENGTH", 1),
             DefItem::make_number("DIMENSION", 0),
             DefItem::make_number("DROP", 0),
             DefItem::make_text("CURRENCY", ""),
             DefItem::make_text("FROMCUR", ""),
             DefItem::make_number("MATURITY", missing),
             DefItem::make_text("MUNIT", ""),
             DefItem::make_text("MLEVEL", ""),
             DefItem::make_text("REFNAME1", ""),
             DefItem::make_text("REFNAME2", ""),
             DefItem::make_text("CATEGORY", ""),
             DefItem::make_number("SCALE", 0),
             DefItem::make_text("QELNAME", "")});
    // The overrides replace values of items already in the template, so the expected order stays
    // the template's whatever order a case names them in.
    for (const auto& [name, value] : texts) def.set_text(name, value);
    for (const auto& [name, value] : numbers) def.set_number(name, value);
    return def;
  };
  struct Case {
    const char* what;
    rsk_var* var;
    Def want;
  };
  // FORMAT, SCALE and QELNAME come from the properties, the other filled items from the record.
  // LENGTH stays at the template's 1 for the risk factor, while INSTID lists 32.
  const Case cases[] = {
      {"a risk factor with its properties", fx,
       expected({{"KIND", "RISKFACTOR"},
                 {"NAME", "FX_EURUSD_CRV"},
                 {"LABEL", "EUR/USD forward curve"},
                 {"TYPE", "CURVE"},
                 {"ROLE", "FX"},
                 {"FORMAT", "BEST12."},
                 {"CURRENCY", "EUR"},
                 {"FROMCUR", "USD"},
                 {"CATEGORY", "FX"},
                 {"QELNAME", "fx_curve"}},
                {{"DIMENSION", 12}, {"MATURITY", 365}, {"SCALE", 2}})},
      {"a system variable", c->trans_var1,
       expected({{"KIND", "TRANSACTION"},
                 {"NAME", "INSTID"},
                 {"LABEL", "Instrument identifier"},
                 {"TYPE", "CHAR"},
                 {"ROLE", "POSITION"}},
                {{"LENGTH", 32}})},
  };
  for (const Case& k : cases) {
    const std::optional<Def> got = listed(k.var);
    ASSERT_TRUE(got.has_value()) << k.what;
    EXPECT_EQ(*got, k.want) << k.what;
  }

  // Codes the tables do not know are empty texts.
  rsk_var* odd = define("ODD", 77);
  odd->role = 4242;
  odd->type_code = 4242;
  const std::optional<Def> got = listed(odd);
  ASSERT_TRUE(got.has_value());
  for (const char* item : {"KIND", "ROLE", "TYPE"}) EXPECT_EQ(got->text(item), "") << item;

  // No variable, no list, a retired record.
  auto& lists = host.part<qel::platform::HostLists>();
  // One list serves all the refused calls that take a list, so finding it empty at the end shows
  // that none of them wrote a partial definition.
  SLIST* list = lists.create(c->list_ctx, 0);
  EXPECT_NE(appc_var_to_list(c, nullptr, list, c->list_ctx, 0, 0), 0);
  EXPECT_NE(appc_var_to_list(c, fx, nullptr, c->list_ctx, 0, 0), 0);
  // Detaches the stack-owned properties first, so the delete does not meet a pointer to memory the
  // record does not own.
  fx->props.def = nullptr;
  ASSERT_EQ(appa_var_delete(c, fx), 0);
  EXPECT_NE(appc_var_to_list(c, fx, list, c->list_ctx, 0, 0), 0);
  Def left;
  ASSERT_EQ(Def::from_list(lists, list, &left), 0);
  EXPECT_TRUE(left.empty());
  lists.delete_list(list, 0);
}

// A counterparty part whose type CORP uses RATING and whose data source SRC1
// maps SECTOR; FREE and a long-named variable are defined and unused or used.
class KernelPartVariables : public KernelVariables {
 protected:
  void SetUp() override {
    KernelVariables::SetUp();
    auto vardef = [](const std::string& name) {
      return DefItem::make_list(name, {DefItem::make_number("MAPPABLE", 1)});
    };
    const Def part(
        {DefItem::make_list(
             "VARDEFS", {vardef("RATING"), vardef("SECTOR"), vardef("FREE"), vardef(long_name)}),
         DefItem::make_list(
             "TYPES",
             {DefItem::make_list(
                 "CORP", {DefItem::make_list("VARIABLES",
                                             {DefItem::make_text(std::nullopt, "RATING"),
                                              DefItem::make_text(std::nullopt, long_name)})})}),
         DefItem::make_list(
             "DATASOURCES",
             {DefItem::make_list(
                 "SRC1", {DefItem::make_text("LOCATION", "LIB.SRC1"),
                          DefItem::make_list("VARIABLES",
                                             {DefItem::make_text("SECTOR", "SECTOR_COL")})})})});
    // Only a counterparty part is loaded, which is why the mitigation check later finds RATING
    // unused.
    ASSERT_EQ(conn->parts().load(PartKind::counterparty, part, c->temp_env), 0);
  }
  // The check with a message buffer of `size` bytes (guarded by a canary
  // after it): the result and the message.
  std::pair<int32_t, std::string> check(bool cpty, const char* name, uint16_t size) {
    return qel::test::guarded_message(size, [&](counted_str* message) {
      return cpty ? appa_cptyvar_delete_check(c, name, message)
                  : appa_mitvar_delete_check(c, name, message);
    });
  }

  // Initialised with the fixture object, before SetUp builds the part from it. Its 60 characters
  // make the message long enough to be cut at several buffer sizes.
  const std::string long_name = std::string(60, 'R');
};

TEST_F(KernelPartVariables, ADeleteCheckNamesTheTypeOrDataSourceUsingTheVariable) {
  struct Case {
    bool cpty;
    const char* name;
    bool used;
    std::string message;
  };
  const Case cases[] = {
      {true, "RATING", true, "Variable RATING is used by counterparty type CORP."},
      {true, "rating  ", true, "Variable rating is used by counterparty type CORP."},
      {true, "SECTOR", true, "Variable SECTOR is used by counterparty data source SRC1."},
      {true, "FREE", false, ""},
      {true, "NOSUCH", false, ""},
      {false, "RATING", false, ""},  // no mitigation part
  };
  // The message repeats the caller's spelling without the trailing blanks: `rating  ` is matched
  // to RATING but reported as `rating`. An unused or unknown name gives zero and leaves the
  // message empty.
  for (const Case& k : cases) {
    const auto [r, message] = check(k.cpty, k.name, 1024);
    EXPECT_EQ(r != 0, k.used) << k.name;
    EXPECT_EQ(message, k.message) << k.name;
  }
  // A name that cannot be checked is not passed.
  counted_str message{1024, 0, nullptr};
  // Refusing is the cautious answer: a zero result would tell the caller that the delete may go
  // ahead.
  EXPECT_NE(appa_cptyvar_delete_check(c, nullptr, &message), 0);
}

TEST_F(KernelPartVariables, ADeleteCheckMessageStaysWithinTheBuffer) {
  const std::string full = "Variable " + long_name + " is used by counterparty type CORP.";
  // The full message has 9 + 60 + 35 = 104 characters and one byte of the buffer is kept back. So
  // 105 bytes hold it whole, 104 lose the final period, 48 keep 47 characters, and 1 leaves an
  // empty text.
  for (const uint16_t size : {uint16_t{1024}, uint16_t(full.size() + 1), uint16_t(full.size()),
                              uint16_t{48}, uint16_t{2}, uint16_t{1}}) {
    // The result must report the use at each size; cutting the message short does not change the
    // answer.
    const auto [r, message] = check(true, long_name.c_str(), size);
    EXPECT_NE(r, 0) << size;
    EXPECT_EQ(message, full.substr(0, size - 1u)) << size;
  }
  // A caller without a buffer still learns that the variable is used.
  EXPECT_NE(appa_cptyvar_delete_check(c, "RATING", nullptr), 0);
}

TEST_F(KernelVariables, ALibraryKeyIsItsPositionOnTheSearchPath) {
  library("MORE", "more");
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs;C:\\more"));
  // A second connection, started after the search path is set, because the fixture's own was
  // started before the option changed.
  rskcon* two = start();
  ASSERT_NE(two, nullptr);
  // An environment record that does not belong to the connection, which must give no key even for
  // a libref on the path.
  rsk_env stranger{};
  struct Case {
    rsk_env* env;
    const char* libref;
    std::optional<int32_t> key;
  };
  // Keys count from 1 in path order, so ENVS is 1 and MORE is 2, whatever the case or trailing
  // blanks. WORK is not on the path and gets no key.
  const Case cases[] = {
      {two->temp_env, "ENVS    ", 1},  {two->temp_env, "more", 2},
      {two->temp_env, "MORE", 2},      {two->temp_env, "WORK    ", {}},
      {two->temp_env, "        ", {}}, {two->temp_env, nullptr, {}},
      {nullptr, "ENVS", {}},           {&stranger, "ENVS", {}},
  };
  for (const Case& k : cases) {
    int32_t* key = appa_env_libkey(two, k.env, k.libref);
    // Fatal on purpose, since the value check below needs both the pointer and the expected key to
    // be present.
    ASSERT_EQ(key != nullptr, k.key.has_value()) << (k.libref ? k.libref : "(null)");
    if (key != nullptr) {
      EXPECT_EQ(*key, *k.key) << k.libref;
    }
  }
  // The key is the connection's: the same word each time, whatever a caller
  // wrote into it.
  int32_t* key = appa_env_libkey(two, two->temp_env, "MORE");
  *key = 99;
  // This second call is what puts the 2 back over the caller's 99, so it has to come before the
  // value is checked.
  EXPECT_EQ(appa_env_libkey(two, two->temp_env, "MORE"), key);
  EXPECT_EQ(*key, 2);
}

}  // namespace
