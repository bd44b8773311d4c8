// Instrument types through the real qelriskb over the kernel: a type set
// and read back with both default groups in their own groups, its actions,
// variables, alias and valuation record; the environment a type is shown
// with; each refusal with its code and message, a failed set leaving the
// type as far as it got; count and names under the range rules; delete,
// refused for an inherited type, and a deleted stored type gone from the
// environment at its save; the cleared record of slot 10.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/slot.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/appb_instype.h"
#include "tests/support/risk_api_fixture.h"

namespace {

using qel::test::counted_text;
using qel::test::read_instype;
using qel::test::TypeInput;
using qel::test::TypeView;
using Record = qel::test::InstypeRecord;

counted_str cs(const std::string& s) { return qel::test::counted_of(s); }
std::vector<std::string> texts(counted_str* const* list, int32_t n) {
  return qel::test::counted_texts(list, n);
}

constexpr uint32_t invalid_argument = 0x823fc001u;
constexpr uint32_t not_found = 0x823fc01au;
constexpr uint32_t inherited = 0x823fc01bu;
constexpr uint32_t not_created = 0x823fc01cu;
constexpr uint32_t default_refused = 0x823fc01du;
constexpr uint32_t invalid_type = 0x823fc01eu;
constexpr uint32_t not_stored = 0x823fc01fu;

class RiskApiInstrumentTypes : public qel::test::RiskApiFixture {
 protected:
  RiskApiInstrumentTypes() : RiskApiFixture("appb-instypes") {}
  void SetUp() override {
    RiskApiFixture::SetUp();
    for (const char* v : {"X", "Y", "Z"}) ASSERT_NE(conn->objects().define_variable(v, 1), nullptr);
  }

  qel::test::RiskApiFixture::Outcome set(const TypeInput& input) {
    Record r(input);
    return finish(setInstrumentTypeAttributes(control, r.get()));
  }
  qel::test::RiskApiFixture::Outcome get(const std::string& type_name, TypeView* v) {
    appb_status* s = qel::test::read_instype(control, type_name, v);
    return finish(s);
  }
  qel::test::RiskApiFixture::Outcome remove(const std::string& type_name) {
    const counted_str name = cs(type_name);
    return finish(deleteInstrumentType(control, &name));
  }
  int32_t count() {
    int32_t n = -1;
    EXPECT_EQ(finish(getInstrumentTypeCount(control, &n)).rc, 0);
    return n;
  }
  std::vector<std::string> names(int32_t start, int32_t end) {
    counted_str** list = nullptr;
    int32_t n = -1;
    appb_status* s = getInstrumentTypeNames(control, start, end, &list, &n);
    std::vector<std::string> out = texts(list, n);
    EXPECT_EQ(finish(s).rc, 0);
    return out;
  }
  // The environment ENVS.E1 made and open.
  void open_environment() {
    envs = library("ENVS", "envs");
    ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
    const std::string name = "ENVS.E1", desc = "the first", none;
    const counted_str n = cs(name), d = cs(desc), o = cs(none);
    ASSERT_EQ(appc_env_open(c, &n, &d, 0, 0, 0, 0, 0, 1, &o, 0), 0);
  }
  qel::store::Library envs;
  const TypeInput bond{
      "BOND",         "a bond", "", "PRICER", {"IN1", "IN2"}, {"X", "Y"}, {{"X", 1.5}, {"Z", -2}},
      {{"Y", "AAA"}}, 7,        1};
};

// Numeric defaults come back numeric and character defaults as texts, each
// in its own group in the order given.
TEST_F(RiskApiInstrumentTypes, ATypeReadsBackWithBothDefaultGroups) {
  const qel::test::RiskApiFixture::Outcome o = set(bond);
  ASSERT_EQ(o.rc, 0) << o.message;
  EXPECT_EQ(c->instypes_changed, 1);
  TypeView v;
  ASSERT_EQ(get("bond", &v).rc, 0);
  EXPECT_EQ(v.name, "BOND");
  EXPECT_EQ(v.desc, "a bond");
  EXPECT_EQ(v.super, "");
  EXPECT_EQ(v.price, "PRICER");
  EXPECT_EQ(v.inputs, (std::vector<std::string>{"IN1", "IN2"}));
  EXPECT_EQ(v.variables, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(v.num_names, (std::vector<std::string>{"X", "Z"}));
  EXPECT_EQ(v.num_values, (std::vector<double>{1.5, -2}));
  EXPECT_EQ(v.char_names, std::vector<std::string>{"Y"});
  EXPECT_EQ(v.char_values, std::vector<std::string>{"AAA"});
  EXPECT_EQ(v.alias, 7);
  EXPECT_EQ(v.valrecord, 1);
  EXPECT_EQ(v.inhtype, rsk_inh_new);
  EXPECT_GT(v.modified, 0);
  // No environment is open: the type is shown in the working one.
  EXPECT_EQ(v.envname, std::string(c->temp_env->name, c->temp_env->name_length));

  // Nothing given in a group: counts of 0.
  ASSERT_EQ(set({"PLAIN", "", "", "", {}, {}, {}, {}, 0, 0}).rc, 0);
  TypeView plain;
  ASSERT_EQ(get("PLAIN", &plain).rc, 0);
  EXPECT_TRUE(plain.inputs.empty() && plain.variables.empty() && plain.num_names.empty() &&
              plain.char_names.empty());
  EXPECT_EQ(plain.price, "");
}

// VALRECORD 1 and 2 become the cash-flows and quadratic switches and read
// back; any other value sets neither. Both switches read as quadratic.
TEST_F(RiskApiInstrumentTypes, TheValuationRecordSetsOneSwitch) {
  struct Case {
    uint8_t valrecord;
    uint8_t cash_flows, quadratic, read;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {2, 0, 1, 2}, {3, 0, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.valrecord));
    TypeInput input{"T", "", "", "", {}, {}, {}, {}, 0, k.valrecord};
    ASSERT_EQ(set(input).rc, 0);
    const std::string name = "T";
    const counted_str n = cs(name);
    auto* t = static_cast<rsk_instype*>(appa_instype_find(c, &n));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cashflows, k.cash_flows);
    EXPECT_EQ(t->quadratic, k.quadratic);
    TypeView v;
    ASSERT_EQ(get("T", &v).rc, 0);
    EXPECT_EQ(v.valrecord, k.read);
  }
  const std::string name = "T";
  const counted_str n = cs(name);
  auto* t = static_cast<rsk_instype*>(appa_instype_find(c, &n));
  t->cashflows = t->quadratic = 1;
  TypeView v;
  ASSERT_EQ(get("T", &v).rc, 0);
  EXPECT_EQ(v.valrecord, 2) << "the later test wins";
}

// A type of the working environment is shown with the open environment.
TEST_F(RiskApiInstrumentTypes, ATypeIsShownWithTheOpenEnvironment) {
  open_environment();
  ASSERT_EQ(set(bond).rc, 0);
  TypeView v;
  ASSERT_EQ(get("BOND", &v).rc, 0);
  EXPECT_EQ(v.envname, "E1");
  EXPECT_EQ(v.envlib, "ENVS");
  EXPECT_EQ(v.envdesc, "the first");
  EXPECT_EQ(v.envpath, counted_text(&c->cur_env->path));
}

// Each refusal answers its code and a message naming what was refused,
// and leaves no type behind.
TEST_F(RiskApiInstrumentTypes, RefusalsAnswerTheirCodes) {
  struct Case {
    const char* why;
    TypeInput input;
    uint32_t code;
    std::vector<std::string> in_message;
  };
  const Case cases[] = {
      {"no name",
       {"", "", "", "", {}, {}, {}, {}, 0, 0},
       invalid_argument,
       {"setInstrumentTypeAttributes"}},
      {"a name too long for the engine",
       {std::string(33, 'L'), "", "", "", {}, {}, {}, {}, 0, 0},
       not_created,
       {std::string(33, 'L')}},
      {"an unknown variable",
       {"T1", "", "", "", {}, {"X", "W"}, {}, {}, 0, 0},
       not_created,
       {"T1"}},
      {"an unknown parent",
       {"T2", "", "NOSUCH", "", {}, {}, {}, {}, 0, 0},
       invalid_type,
       {"T2"}},
      {"a default without a name",
       {"T3", "", "", "", {}, {}, {{"", 1}}, {}, 0, 0},
       default_refused,
       {"T3"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    c->instypes_changed = 0;
    const qel::test::RiskApiFixture::Outcome o = set(k.input);
    EXPECT_EQ(o.rc, 1);
    for (const std::string& part : k.in_message)
      EXPECT_NE(o.message.find(part), std::string::npos) << o.message;
    const counted_str n = cs(k.input.name);
    EXPECT_EQ(appa_instype_find(c, &n), nullptr);
    EXPECT_EQ(c->instypes_changed, 0);
  }
  EXPECT_EQ(finish(setInstrumentTypeAttributes(control, nullptr)).rc, 1);

  // The default's message names the variable and the type.
  Record missing_value({"T4", "", "", "", {}, {}, {{"X", 1}}, {}, 0, 0});
  missing_value.get()->num_values[0] = nullptr;
  const auto refused = finish(setInstrumentTypeAttributes(control, missing_value.get()));
  EXPECT_EQ(refused.message,
            "ERROR (0x823FC01D): The default value of X was refused for instrument type T4.");

  // Validation is skipped when the connection says so.
  c->skip_validation = 1;
  EXPECT_EQ(set({"T2", "", "NOSUCH", "", {}, {}, {}, {}, 0, 0}).rc, 0);
  c->skip_validation = 0;

  // The engine refusing to store a new type: it goes again.
  qel::kernel::SlotFaults::get().on(383, 11, qel::kernel::FaultValue::number(1));
  const auto unstored = set(bond);
  qel::kernel::SlotFaults::get().clear();
  EXPECT_EQ(unstored.rc, 1);
  EXPECT_EQ(unstored.message, "ERROR (0x823FC01F): Instrument type BOND could not be stored.");
  const std::string bond_name = "BOND";
  const counted_str bond_cs = cs(bond_name);
  EXPECT_EQ(appa_instype_find(c, &bond_cs), nullptr);
}

// A set refused for what it names leaves the type it would have replaced
// as it was.
TEST_F(RiskApiInstrumentTypes, ARefusedReplaceKeepsTheType) {
  ASSERT_EQ(set(bond).rc, 0);
  TypeView before;
  ASSERT_EQ(get("BOND", &before).rc, 0);
  const TypeInput refusals[] = {
      {"BOND", "", "", "", {}, {"X", "NOSUCH"}, {}, {}, 0, 0},
      {"BOND", "", "NOSUCH", "", {}, {}, {}, {}, 0, 0},
      {"BOND", "", "", "P", {" "}, {}, {}, {}, 0, 0},
      {"BOND", "", "", "", {}, {}, {{"X", 1}}, {{" ", "v"}}, 0, 0},
  };
  for (const TypeInput& input : refusals) {
    SCOPED_TRACE(input.super + "/" + (input.variables.empty() ? "" : input.variables.back()));
    EXPECT_EQ(set(input).rc, 1);
    TypeView after;
    ASSERT_EQ(get("BOND", &after).rc, 0);
    EXPECT_EQ(after.desc, before.desc);
    EXPECT_EQ(after.price, before.price);
    EXPECT_EQ(after.inputs, before.inputs);
    EXPECT_EQ(after.variables, before.variables);
    EXPECT_EQ(after.num_names, before.num_names);
    EXPECT_EQ(after.char_names, before.char_names);
  }
  // A type may name itself as its parent.
  EXPECT_EQ(set({"SELF", "", "self", "", {}, {}, {}, {}, 0, 0}).rc, 0);
}

TEST_F(RiskApiInstrumentTypes, CountAndNamesFollowTheChainAndTheRangeRules) {
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(names(0, -1).empty());
  const char* order[] = {"SWAP", "BOND", "CAP"};
  for (const char* n : order) ASSERT_EQ(set({n, "", "", "", {}, {}, {}, {}, 0, 0}).rc, 0);
  EXPECT_EQ(count(), 3);
  for (const qel::test::NamesRange& k : qel::test::names_ranges()) {
    std::vector<std::string> want;
    for (std::size_t i : k.picks) want.push_back(order[i]);
    EXPECT_EQ(names(k.start, k.end), want) << k.start << ".." << k.end;
  }
  // A set of a known name replaces it in its place.
  ASSERT_EQ(set({"bond", "again", "", "", {}, {}, {}, {}, 0, 0}).rc, 0);
  EXPECT_EQ(names(0, -1), (std::vector<std::string>{"SWAP", "bond", "CAP"}));
}

// A delete answers its codes with the counted name only; an inherited type
// stays; a deleted stored type leaves the environment at its save.
TEST_F(RiskApiInstrumentTypes, DeleteRefusesInheritedTypesAndRemovesTheStoredEntry) {
  open_environment();
  ASSERT_EQ(set(bond).rc, 0);
  ASSERT_EQ(set({"SWAP", "", "", "", {}, {}, {}, {}, 0, 0}).rc, 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  auto stored = [&] {
    std::vector<std::string> out;
    auto cat = qel::store::Catalog::open(envs, "E1", qel::store::CatalogMode::read);
    std::vector<qel::store::CatalogEntry> entries;
    if (cat.status == 0 && cat.value->entries(&entries) == 0)
      for (const auto& e : entries)
        if (e.type == "RISK1") out.push_back(e.name);
    return out;
  };
  ASSERT_EQ(stored(), (std::vector<std::string>{"BOND", "SWAP"}));

  // The name's text goes on past its count.
  const std::string text = "CAPXYZ";
  const counted_str cap{3, 3, text.c_str()};
  const auto missing = finish(deleteInstrumentType(control, &cap));
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.message, "ERROR (0x823FC01A): Instrument type CAP was not found.");
  EXPECT_EQ(finish(deleteInstrumentType(control, nullptr)).rc, 1);

  const std::string swap_name = "SWAP";
  const counted_str swap = cs(swap_name);
  auto* t = static_cast<rsk_instype*>(appa_instype_find(c, &swap));
  ASSERT_NE(t, nullptr);
  t->inhtype = rsk_inh_inherited;
  const auto refused = remove("SWAP");
  EXPECT_EQ(refused.rc, 1);
  EXPECT_EQ(refused.message,
            "ERROR (0x823FC01B): Instrument type SWAP is inherited and was not deleted.");
  EXPECT_EQ(appa_instype_find(c, &swap), t);

  c->instypes_changed = 0;
  ASSERT_EQ(remove("bond").rc, 0);
  EXPECT_EQ(c->instypes_changed, 1);
  EXPECT_EQ(count(), 1);
  TypeView v;
  EXPECT_EQ(get("BOND", &v).rc, 1);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored(), std::vector<std::string>{"SWAP"});
}

TEST_F(RiskApiInstrumentTypes, SlotTenHandsOutAClearedRecordOfItsCall) {
  appb_instrument_type* r = nullptr;
  appb_status* s = appb_new_instrument_type_attributes(control, &r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rc, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name, nullptr);
  EXPECT_EQ(r->input, nullptr);
  EXPECT_EQ(r->num_count, 0);
  EXPECT_EQ(r->valrecord, 0);
  finish(s);
  EXPECT_EQ(finish(appb_new_instrument_type_attributes(control, nullptr)).rc, 1);
}

}  // namespace
