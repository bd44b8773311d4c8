// The type environment fixture holds what it says, read only through
// appendage B's getter slots: each family's count, names and attributes (the
// inheritance type and environment of each counterparty and mitigation
// type, the shown names of the data sources' variables, the instrument
// types' actions and defaults, the transaction data's names); an inherited
// type is not deleted; and everything reads back the same from a new
// connection after a save in place and an open of WORK.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "tests/support/appb_instype.h"
#include "tests/support/type_env_fixture.h"

namespace {

using qel::test::counted_text;
using qel::test::counted_texts;

std::string joined(std::vector<std::string> items, bool sort) {
  if (sort) std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

class TypeEnv : public qel::test::TypeEnvFixture {
 protected:
  TypeEnv() : TypeEnvFixture("type-env") {}

  // The names a names slot lists from 0 to the end, checked against its
  // count slot; sorted when the slot's order is a table's.
  template <class Count, class Names>
  std::vector<std::string> listed(Count count_slot, Names names_slot, bool sort) {
    int32_t n = -1;
    EXPECT_EQ(finish(count_slot(control(), &n)).rc, 0);
    counted_str** list = nullptr;
    int32_t got = -1;
    appb_status* s = names_slot(control(), 0, -1, &list, &got);
    std::vector<std::string> names = counted_texts(list, got);
    EXPECT_EQ(finish(s).rc, 0);
    EXPECT_EQ(static_cast<int32_t>(names.size()), n) << "count and names agree";
    if (sort) std::sort(names.begin(), names.end());
    return names;
  }

  static std::string qualified_env(const counted_str* lib, const counted_str* name) {
    return counted_text(lib) + "." + counted_text(name);
  }

  // The readers, public so that a test's table may name them.
 public:
  // One line per counterparty type, by name.
  std::vector<std::string> counterparty_types() {
    std::vector<std::string> lines;
    for (const std::string& type :
         listed(getCounterpartyTypeCount, getCounterpartyTypeNames, true)) {
      const counted_str key = qel::test::counted_of(type);
      appb_counterparty_type* r = nullptr;
      appb_status* s = getCounterpartyTypeAttributes(control(), &key, &r);
      if (s != nullptr && s->rc == 0)
        lines.push_back(counted_text(r->name) + " inh=" + std::to_string(r->inhtype) +
                        " env=" + qualified_env(r->envlib, r->envname) +
                        " desc=" + counted_text(r->desc) + " score=" + counted_text(r->score) +
                        " model=" + counted_text(r->wev_model) +
                        " vars=" + joined(counted_texts(r->variables, r->variables_count), true));
      EXPECT_EQ(finish(s).rc, 0) << type;
    }
    return lines;
  }
  std::vector<std::string> mitigation_types() {
    std::vector<std::string> lines;
    for (const std::string& type : listed(getMitigationTypeCount, getMitigationTypeNames, true)) {
      const counted_str key = qel::test::counted_of(type);
      appb_mitigation_type* r = nullptr;
      appb_status* s = getMitigationTypeAttributes(control(), &key, &r);
      if (s != nullptr && s->rc == 0)
        lines.push_back(counted_text(r->name) + " inh=" + std::to_string(r->inhtype) + " env=" +
                        qualified_env(r->envlib, r->envname) + " desc=" + counted_text(r->desc) +
                        " mitigate=" + counted_text(r->mitigate) +
                        " vars=" + joined(counted_texts(r->variables, r->variables_count), true));
      EXPECT_EQ(finish(s).rc, 0) << type;
    }
    return lines;
  }

  // One line per data source of the part; each variable with its shown name.
  std::vector<std::string> data_sources(bool cpty) {
    std::vector<std::string> lines;
    const std::vector<std::string> names =
        cpty ? listed(getCptyDataCount, getCptyDataNames, true)
             : listed(getMitigationDataCount, getMitigationDataNames, true);
    for (const std::string& source : names) {
      const counted_str key = qel::test::counted_of(source);
      appb_data_source* r = nullptr;
      appb_status* s = cpty ? getCptyDataAttributes(control(), &key, &r)
                            : getMitigationDataAttributes(control(), &key, &r);
      if (s != nullptr && s->rc == 0) {
        std::vector<std::string> shown;
        for (int32_t i = 0; i < r->variables_count; ++i)
          shown.push_back(counted_text(r->variables[i]) + ":" + counted_text(r->columns[i]));
        lines.push_back(
            counted_text(r->name) + " kind=" + std::to_string(r->kind) +
            " inh=" + std::to_string(r->inhtype) + " env=" + qualified_env(r->envlib, r->envname) +
            " desc=" + counted_text(r->desc) + " class=" + counted_text(r->classname) +
            " location=" + counted_text(r->location) + " dataset=" + counted_text(r->dataset) +
            " memname=" + counted_text(r->memname) + " vars=" + joined(shown, true));
      }
      EXPECT_EQ(finish(s).rc, 0) << source;
    }
    return lines;
  }

  // One line per instrument type, by name: the names slot lists them in the
  // order they were set, and after an open in the order they were stored.
  std::vector<std::string> instrument_types() {
    std::vector<std::string> lines;
    for (const std::string& type : listed(getInstrumentTypeCount, getInstrumentTypeNames, true)) {
      qel::test::TypeView v;
      appb_status* s = qel::test::read_instype(control(), type, &v);
      if (s != nullptr && s->rc == 0) {
        std::ostringstream line;
        line << v.name << " inh=" << v.inhtype << " env=" << v.envlib << "." << v.envname
             << " desc=" << v.desc << " price=" << v.price << " inputs=" << joined(v.inputs, false)
             << " vars=" << joined(v.variables, false) << " num=";
        for (std::size_t i = 0; i < v.num_names.size(); ++i)
          line << (i > 0 ? "," : "") << v.num_names[i] << ":" << v.num_values[i];
        line << " char=";
        for (std::size_t i = 0; i < v.char_names.size(); ++i)
          line << (i > 0 ? "," : "") << v.char_names[i] << ":" << v.char_values[i];
        line << " alias=" << v.alias << " valrecord=" << static_cast<int>(v.valrecord);
        lines.push_back(line.str());
      }
      EXPECT_EQ(finish(s).rc, 0) << type;
    }
    return lines;
  }

  std::vector<std::string> tdata_names() {
    return listed(getInstrumentDataSourceCount, getInstrumentDataNames, false);
  }

  // Every family as it reads, in one table.
  struct Family {
    const char* label;
    std::vector<std::string> (TypeEnv::*read)();
    std::vector<std::string> want;
  };
  std::vector<std::string> cpty_sources() { return data_sources(true); }
  std::vector<std::string> mitig_sources() { return data_sources(false); }
  static const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"counterparty types",
         &TypeEnv::counterparty_types,
         {"BANK inh=2 env=ENVS.BASE desc=Banks score=SCOREBANK model= "
          "vars=CPTYID,CPTYTYPE,RATING",
          "CORP inh=1 env=ENVS.WORK desc=Corporates score=SCORECORP model=M1 "
          "vars=CPTYID,CPTYTYPE,RATING,SECTOR",
          "SOV inh=3 env=ENVS.WORK desc=Sovereigns again score=SCORESOV model= "
          "vars=CPTYID,CPTYTYPE,RATING"}},
        {"mitigation types",
         &TypeEnv::mitigation_types,
         {"COLL inh=1 env=ENVS.WORK desc=Collateral mitigate=MITCOLL vars=HAIRCUT,MITID,MITTYPE",
          "GUAR inh=2 env=ENVS.BASE desc=Guarantees mitigate=MITGUAR vars=COVERAGE,MITID,MITTYPE",
          "NETT inh=3 env=ENVS.WORK desc=Netting again mitigate=MITNETT "
          "vars=HAIRCUT,MITID,MITTYPE"}},
        // The defaults a data source does not name are mapped under their
        // own names; EXPOSURE and COLLVAL may not be mapped.
        {"counterparty data sources",
         &TypeEnv::cpty_sources,
         {"CDS1 kind=1 inh=1 env=ENVS.WORK desc=Counterparties class=CORP location=LIB1 "
          "dataset=WORK memname=LIB1 "
          "vars=CPTYID:CUSTNO,CPTYTYPE:CPTYTYPE,RATING:GRADE,SECTOR:INDUSTRY"}},
        {"mitigation data sources",
         &TypeEnv::mitig_sources,
         {"MDS1 kind=2 inh=1 env=ENVS.WORK desc=Collateral held class=COLL location=LIB1.MITIG "
          "dataset=LIB1 memname=MITIG "
          "vars=COVERAGE:COVER,HAIRCUT:HCUT,MITID:COLLID,MITTYPE:MITTYPE"}},
        {"instrument types",
         &TypeEnv::instrument_types,
         {"BOND inh=1 env=ENVS.WORK desc=Bonds price=PRICEBOND inputs=IN1,IN2 "
          "vars=NOTIONAL,RATE,CCY num=RATE:0.05 char=CCY:EUR alias=0 valrecord=1",
          "NONE1 inh=1 env=ENVS.WORK desc= price= inputs= vars= num= char= alias=0 "
          "valrecord=0",
          "SWAPQ inh=1 env=ENVS.WORK desc=Quadratic swaps price= inputs= vars=NOTIONAL num= "
          "char= alias=1 valrecord=2"}},
        {"transaction data", &TypeEnv::tdata_names, {"TD1", "TD2"}},
    };
    return table;
  }
};

TEST_F(TypeEnv, EachFamilyReadsBackAsBuilt) {
  ASSERT_NO_FATAL_FAILURE(build());
  for (const Family& f : families()) {
    SCOPED_TRACE(f.label);
    EXPECT_EQ((this->*f.read)(), f.want);
  }
  const rsk_env* open = connection()->cur_env;
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(std::string(open->name, static_cast<std::size_t>(open->name_length)), "WORK")
      << "WORK is the one open";
  EXPECT_EQ(connection()->env_changed, 0) << "and saved";
}

// A type WORK inherits is refused with a message naming it and stays; one
// of WORK's own goes.
TEST_F(TypeEnv, AnInheritedTypeIsNotDeleted) {
  ASSERT_NO_FATAL_FAILURE(build());
  struct Case {
    const char* label;
    appb_status* (*remove)(appb_control*, const counted_str*);
    std::vector<std::string> (TypeEnv::*read)();
    const char* inherited;
    const char* own;
    const char* code;  // the refusal's, not the not-found one's
  };
  const Case cases[] = {
      {"counterparty", deleteCounterpartyType, &TypeEnv::counterparty_types, kBank, kCorp,
       "0x823FC004"},
      {"mitigation", deleteMitigationType, &TypeEnv::mitigation_types, kGuar, kColl, "0x823FC00E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const std::string inherited = k.inherited, own = k.own;
    const counted_str inherited_key = qel::test::counted_of(inherited);
    const Outcome refused = finish(k.remove(control(), &inherited_key));
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.message.find(inherited), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find(k.code), std::string::npos) << refused.message;
    EXPECT_EQ((this->*k.read)().size(), 3u);
    const counted_str own_key = qel::test::counted_of(own);
    EXPECT_EQ(finish(k.remove(control(), &own_key)).rc, 0);
    const std::vector<std::string> left = (this->*k.read)();
    EXPECT_EQ(left.size(), 2u);
    for (const std::string& line : left)
      EXPECT_NE(line.rfind(own + " ", 0), 0u) << "deleted: " << line;
  }
}

// A new handle opens WORK after its save in place and finds every family as
// built; an inherited type keeps its base environment.
TEST_F(TypeEnv, EverythingReadsBackTheSameAfterASaveAndAReopen) {
  ASSERT_NO_FATAL_FAILURE(build());
  ASSERT_NO_FATAL_FAILURE(save());
  ASSERT_NO_FATAL_FAILURE(reconnect());
  int32_t before_open = -1;
  EXPECT_EQ(finish(getCounterpartyTypeCount(control(), &before_open)).rc, 0);
  EXPECT_EQ(before_open, 0) << "a new connection holds nothing before the open";
  ASSERT_NO_FATAL_FAILURE(open(kWorkEnv));
  for (const Family& f : families()) {
    SCOPED_TRACE(f.label);
    EXPECT_EQ((this->*f.read)(), f.want);
  }
}

}  // namespace
