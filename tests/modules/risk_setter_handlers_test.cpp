// The entry setters of SetObjectWCreate and SetObject, each followed by the
// GetObject read of what it set: one table of the members with their
// messages, echo rules and change flags; a definition replaced by a second
// set, kept when a later request is refused; bad input answered with a
// status and a message and nothing changed; nothing found by another
// process before the save, everything after it; the currency list saved as
// the environment's CURRENCY list; a parent's price rate set set again in
// the environment that inherits it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;

// One entry setter: how it is asked, what it answers, and how what it set is
// read back.
struct Member {
  const char* keyword;
  bool with_create;   // a SetObjectWCreate keyword, else SetObject
  const char* items;  // what the definition holds beyond NAME and `item`
  const char* item;   // the item a second set changes, and its two values
  const char* first;
  const char* second;
  const char* get;            // the GetObject keyword that reads it back
  bool get_by_item;           // asked by the item's value, listing names; else by NAME
  bool reports_missing_name;  // NAME read with the list accessor, which reports it
  const char* missing_name;
  const char* build_failed;  // "%s" stands for the NAME
  const char* save_failed;
  bool echoes;
  bool raises_timegrids;
  unsigned build_vector, build_slot;
};

constexpr char kTdataItems[] =
    "<S n=\"CLASSNAME\">SWAP</S><S n=\"MEMNAME\">C:\\data\\trades.qel7bdat</S>"
    "<L n=\"VARIABLES\" xsi:nil=\"true\" />";

const Member kMembers[] = {
    {"setTdataInfo", true, kTdataItems, "FORMAT", "VIEW", "DATASET", "getTdataInfo", false, false,
     "Error in input.", "Error defining TDATA.", "Error in setting tdata %s.", false, false, 381,
     90},
    {"setFilterInfo", true, "", "DESC", "first", "second", "getFilterInfo", false, false,
     "Error in input", "Error in setting position filter %s.",
     "Error in setting position filter %s.", false, false, 383, 113},
    {"setCrossClassInfo", true, "", "DESC", "first", "second", "getCrossClassInfo", false, true,
     "Cross class name not defined.", "Error in setting cross class %s.",
     "Error in setting cross class %s.", true, false, 383, 6},
    {"setAnalysisInfo", true, "<S n=\"KIND\">SCENARIO</S>", "DESC", "first", "second",
     "getAnalysisInfo", false, true, "Analysis name not defined.", "Error in setting analysis %s.",
     "Error in setting analysis %s.", true, false, 383, 3},
    {"setInputdsInfo", true, "<S n=\"MEMNAME\">MKT.CURVES</S>", "TYPE", "CURVE", "FXSPOT",
     "getInputdsByTypes", true, true, "Error in input.", "Error in setting input data %s.",
     "Error in setting input data %s.", false, false, 383, 38},
    {"setPrsInfo", true, "", "DESC", "first", "second", "getPrsInfo", false, true,
     "Price rate set name not defined.", "Error in setting price rate set %s.",
     "Error in setting price rate set %s.", true, false, 383, 74},
    {"setTransStatsInfo", false, "", "DESC", "first", "second", "getTransStatsInfo", false, true,
     "Portfolio statistics name not defined.", "Error in setting portfolio stats %s.",
     "Error in setting portfolio stats %s.", true, false, 383, 107},
    {"setTimegridInfo", false, "", "DESC", "first", "second", "getTimegridInfo", false, true,
     "Price rate set name not defined.", "Error in setting time grid %s.",
     "Error in setting time grid %s.", true, true, 383, 97},
    {"setRiskreportInfo", false, "<S n=\"TYPE\">VaR Report</S>", "DESC", "first", "second",
     "getRiskreportInfo", false, true, "Error in input.", "Error in setting report %s.",
     "Error in setting report %s.", true, false, 383, 86},
    {"setParameterMatrixInfo", false, "<N n=\"ROWS\">2</N>", "DESC", "first", "second",
     "getParameterMatrixInfo", false, true, "Price rate set name not defined.",
     "Error in setting pmx %s.", "Error in setting pmx %s.", false, false, 383, 70},
    {"setTransitionMatrixInfo", false, "", "DESC", "first", "second", "getTransitionMatrixInfo",
     false, true, "Transition matrix name not defined.", "Error in setting tmx %s.",
     "Error in setting tmx %s.", false, false, 383, 120},
};

// A message with the NAME in place of "%s".
std::string with_name(const char* format, const std::string& name) {
  std::string text(format);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// Items as "NAME=value" ("value" for an unnamed one, or one of an empty
// name, which list XML writes alike), lists in brackets.
std::string shown(const std::vector<qel::kernel::DefItem>& items) {
  std::string out;
  for (const qel::kernel::DefItem& item : items) {
    out += out.empty() ? "[" : ", ";
    if (item.name && !item.name->empty()) out += *item.name + "=";
    out += item.kind == qel::kernel::DefItem::list   ? shown(item.items)
           : item.kind == qel::kernel::DefItem::text ? item.str
                                                     : std::to_string(item.num);
  }
  return out.empty() ? "[]" : out + "]";
}

bool lists(const HandlerReply& r, const std::string& line) {
  for (const std::string& l : r.outline())
    if (l == line) return true;
  return false;
}

class SetterHandlers : public qel::test::RiskHandlerFixture {
 protected:
  SetterHandlers() : RiskHandlerFixture("risk-setters") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    make_env("ENVS.S1");
  }
  void TearDown() override {
    qel::kernel::SlotFaults::get().clear();
    RiskHandlerFixture::TearDown();
  }

  HandlerReply set(const Member& m, const char* doc) {
    return m.with_create ? call(rskobj_dispatch_set_create, 1, doc, m.keyword)
                         : call(rskobj_dispatch_set, doc, m.keyword);
  }
  HandlerReply set(const Member& m, const std::string& name, const char* value) {
    const std::string doc = list_doc("<S n=\"NAME\">" + name + "</S>" + m.items + "<S n=\"" +
                                     m.item + "\">" + value + "</S>");
    return set(m, doc.c_str());
  }
  HandlerReply get(const char* keyword, const char* name) {
    return call(rskobj_dispatch_get, name, keyword);
  }
  // Whether the GetObject read finds the object NAME holding `value`.
  bool reads(const Member& m, const std::string& name, const char* value) {
    if (m.get_by_item) {
      const HandlerReply r = get(m.get, value);
      return r.status == 0 && lists(r, "S =" + name);
    }
    const HandlerReply r = get(m.get, name.c_str());
    return r.status == 0 && r.has('S', m.item, value);
  }
  std::size_t object_count() {
    return qel::kernel::Kernel::get().find(connection())->objects().size();
  }
  bool open(const char* name) { return call(rskapi_open_environment, name).status == 0; }
  void save() {
    const HandlerReply r = call(rskapi_save_environment_as, "");
    ASSERT_EQ(r.status, 0) << r.message;
  }
  qel::store::Library envs() {
    return qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
  }
};

// Each member defines, echoes or not, raises its flag, and is read back; a
// second set replaces the definition; another process does not find it
// before the save and finds the second definition after it.
TEST_F(SetterHandlers, EachMemberSetsWhatItsGetReadsBack) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.keyword);
    connection()->timegrids_changed = 0;
    HandlerReply r = set(m, "X1", m.first);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(r.message.empty());
    if (m.echoes) {
      EXPECT_TRUE(lists(r, "S NAME=X1")) << r.xml;
      EXPECT_TRUE(lists(r, std::string("S ") + m.item + "=" + m.first)) << r.xml;
    } else {
      EXPECT_TRUE(r.outline().empty()) << r.xml;
    }
    EXPECT_EQ(connection()->timegrids_changed, m.raises_timegrids ? 1 : 0);
    EXPECT_TRUE(reads(m, "X1", m.first));

    r = set(m, "X1", m.second);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(reads(m, "X1", m.second));
    EXPECT_FALSE(reads(m, "X1", m.first));
  }

  const auto none_found = [&] {
    if (!open("ENVS.S1")) return false;
    for (const Member& m : kMembers)
      if (m.get_by_item ? reads(m, "X1", m.second) : get(m.get, "X1").status != 1) return false;
    return true;
  };
  EXPECT_TRUE(ended_well(in_another_process(none_found))) << "not saved: not found";
  save();
  EXPECT_TRUE(ended_well(in_another_process([&] {
    if (!open("ENVS.S1")) return false;
    for (const Member& m : kMembers)
      if (!reads(m, "X1", m.second)) return false;
    return true;
  }))) << "saved: found as set last";
}

// Bad input answers status 1 and the member's message, and changes nothing:
// the object set before keeps its definition and no object is added.
TEST_F(SetterHandlers, BadInputAnswersAMessageAndChangesNothing) {
  const std::string long_name(70000, 'N');
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.keyword);
    ASSERT_EQ(set(m, "X1", m.first).status, 0);
    const std::size_t objects = object_count();
    connection()->timegrids_changed = 0;
    struct Case {
      const char* what;
      std::string doc;
      std::string message;
      unsigned fault_vector = 0, fault_slot = 0;
    };
    const auto doc = [&](const std::string& name_item, const char* value) {
      return list_doc(name_item + m.items + "<S n=\"" + m.item + "\">" + value + "</S>");
    };
    const std::vector<Case> cases = {
        {"malformed", "<L><S n=\"NAME\">X1</S", "Invalid inputXML"},
        {"no name", doc("", m.second), m.missing_name},
        {"empty name", doc("<S n=\"NAME\"></S>", m.second), with_name(m.build_failed, "")},
        {"33 characters", doc("<S n=\"NAME\">" + std::string(33, 'X') + "</S>", m.second),
         with_name(m.build_failed, std::string(33, 'X'))},
        {"refused by the kernel", doc("<S n=\"NAME\">X1</S>", m.second),
         with_name(m.build_failed, "X1"), m.build_vector, m.build_slot},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      if (k.fault_slot != 0)
        qel::kernel::SlotFaults::get().on(k.fault_vector, k.fault_slot,
                                          qel::kernel::FaultValue::failure());
      const std::size_t log_lines = host.log().lines().size();
      const HandlerReply r = set(m, k.doc.c_str());
      qel::kernel::SlotFaults::get().clear();
      if (std::string(k.what) == "no name") {
        // The list accessor reports the missing item in the host's log; the
        // members that read NAME straight from the host list do not.
        const auto lines = host.log().lines();
        const bool reported =
            lines.size() > log_lines && lines[log_lines].find("NAME") != std::string::npos;
        EXPECT_EQ(reported, m.reports_missing_name);
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.message, k.message);
      EXPECT_TRUE(r.outline().empty()) << "no result";
      EXPECT_TRUE(reads(m, "X1", m.first));
      EXPECT_EQ(object_count(), objects);
      EXPECT_EQ(connection()->timegrids_changed, 0);
    }
    // A NAME of 70,000 characters: refused whole, the message within its
    // buffer.
    const std::string huge = doc("<S n=\"NAME\">" + long_name + "</S>", m.second);
    const HandlerReply r = set(m, huge.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.message.empty());
    EXPECT_LT(r.message.size(), 1024u);
    EXPECT_TRUE(reads(m, "X1", m.first));
    EXPECT_EQ(object_count(), objects);
  }
}

// A save that fails answers the member's save message (for setTdataInfo
// another than the build's); the flag of a member that raises one stays
// down.
TEST_F(SetterHandlers, AFailedSaveAnswersTheSaveMessage) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.keyword);
    connection()->timegrids_changed = 0;
    qel::kernel::SlotFaults::get().on(383, 53, qel::kernel::FaultValue::failure());
    const HandlerReply r = set(m, "X2", m.first);
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, with_name(m.save_failed, "X2"));
    EXPECT_TRUE(r.outline().empty());
    EXPECT_EQ(connection()->timegrids_changed, 0);
  }
}

// The list of currency codes, whatever its items are named, is kept as the
// environment's CURRENCY list: in its catalog after the save, and read back
// by another process. No input, or input that does not parse, stores
// nothing; neither does a list the kernel refuses.
TEST_F(SetterHandlers, TheCurrencyListIsSavedAsTheEnvironmentsList) {
  const auto stored = [&]() -> std::optional<std::vector<qel::store::CatalogItem>> {
    auto cat = qel::store::Catalog::open(envs(), "S1", qel::store::CatalogMode::read);
    std::vector<qel::store::CatalogItem> rows;
    if (cat.status != 0 || cat.value->read_items("CURRENCY", "ENVIRONM", &rows) != 0)
      return std::nullopt;
    return rows;
  };
  const auto set_list = [&](const char* doc) {
    return call(rskobj_dispatch_set, doc, "setCurrencyCodesList");
  };
  EXPECT_EQ(call(setCurrencyCodesList, static_cast<const char*>(nullptr)).message,
            "Invalid inputXML");
  EXPECT_EQ(set_list("<L><S>USD").message, "Invalid inputXML");
  qel::kernel::SlotFaults::get().on(383, 35, qel::kernel::FaultValue::failure());
  const std::string doc = list_doc("<S>USD</S><S n=\"SECOND\">EUR</S><L n=\"MORE\"><S>CHF</S></L>");
  HandlerReply r = set_list(doc.c_str());
  qel::kernel::SlotFaults::get().clear();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Cannot persist the list of currency codes.");
  save();
  EXPECT_EQ(stored(), std::nullopt);

  r = set_list(doc.c_str());
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.outline().empty());
  EXPECT_EQ(stored(), std::nullopt) << "kept in the working environment until the save";
  save();
  const auto rows = stored();
  ASSERT_TRUE(rows.has_value());
  qel::kernel::Def def;
  std::string why;
  ASSERT_TRUE(qel::kernel::Def::from_items(*rows, &def, &why)) << why;
  EXPECT_EQ(shown(def.items()), "[USD, SECOND=EUR, MORE=[CHF]]");

  EXPECT_TRUE(ended_well(in_another_process([&] {
    if (!open("ENVS.S1")) return false;
    rskcon* c = connection();
    const counted_str name{9, 8, "CURRENCY"};
    int32_t id = 0;
    if (appc_env_list_read(c, c->cur_env, &name, &id, 0) != 0 || id == 0) return false;
    SLIST* list = host_slist_from_id(id, c->list_ctx);
    const char* text = nullptr;
    int16_t length = 0;
    return list != nullptr &&
           host_slist_get_char(list, "SECOND", 6, 1, 1, &text, &length, nullptr, 0) == 0 &&
           std::string(text, static_cast<std::size_t>(length)) == "EUR";
  })));
}

// A price rate set of a parent environment set again in the environment
// that inherits it: after the save the environment's catalog holds the new
// definition, the parent's catalog and its generation are as they were, and
// another process reads the new one.
TEST_F(SetterHandlers, AnInheritedPriceRateSetSetAgainIsSavedIntoTheEnvironment) {
  const Member& prs = kMembers[5];
  ASSERT_STREQ(prs.keyword, "setPrsInfo");
  make_env("ENVS.PARENT");
  ASSERT_EQ(set(prs, "RATES", "the parent's").status, 0);
  save();
  make_env("ENVS.CHILD", "<L n=\"INHERIT\"><S>ENVS.PARENT</S></L>");
  ASSERT_TRUE(reads(prs, "RATES", "the parent's"));
  const auto stored = [&](const char* env) -> std::optional<std::vector<qel::store::CatalogItem>> {
    auto cat = qel::store::Catalog::open(envs(), env, qel::store::CatalogMode::read);
    std::vector<qel::store::CatalogItem> rows;
    if (cat.status != 0 || cat.value->read_items("RATES", "PRS", &rows) != 0) return std::nullopt;
    return rows;
  };
  const auto generation = [&](const char* env) {
    auto cat = qel::store::Catalog::open(envs(), env, qel::store::CatalogMode::read);
    int64_t g = -1;
    if (cat.status == 0) cat.value->generation(&g);
    return g;
  };
  const auto parent_rows = stored("PARENT");
  ASSERT_TRUE(parent_rows.has_value());
  const int64_t parent_generation = generation("PARENT");
  ASSERT_EQ(stored("CHILD"), std::nullopt);

  ASSERT_EQ(set(prs, "RATES", "the child's").status, 0);
  save();
  EXPECT_TRUE(stored("CHILD").has_value());
  EXPECT_EQ(stored("PARENT"), parent_rows);
  EXPECT_EQ(generation("PARENT"), parent_generation);
  EXPECT_TRUE(ended_well(in_another_process(
      [&] { return open("ENVS.CHILD") && reads(prs, "RATES", "the child's"); })));
  EXPECT_TRUE(ended_well(in_another_process(
      [&] { return open("ENVS.PARENT") && reads(prs, "RATES", "the parent's"); })));
}

}  // namespace
