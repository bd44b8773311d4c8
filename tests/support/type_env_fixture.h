// A Risk instance's request handle over an environment that holds what the
// type components show: counterparty and mitigation variables, types and data
// sources, instrument types and transaction data, for tests of those
// components through appendage B. build() makes it the way a client does:
// environments through NewEnvironment, OpenEnvironment and
// SaveEnvironmentAs, variables through SetObject's setVariable, transaction
// data through SetObjectWCreate's setTdataInfo, types and data sources
// through appendage B's set slots.
//
//   ENVS.BASE (saved): the variables below; counterparty types BANK and SOV,
//     mitigation types GUAR and NETT.
//   ENVS.WORK inherits BASE and is the one open when build() returns, saved
//     in place:
//     counterparty types CORP (new), BANK (inherited), SOV (set again:
//       overwritten); data source CDS1;
//     mitigation types COLL (new), GUAR (inherited), NETT (overwritten); data
//       source MDS1;
//     instrument types BOND, SWAPQ, NONE1; TDATA TD1 and TD2.
//
// Counterparty variables: CPTYID, CPTYTYPE (the part's defaults), RATING,
// SECTOR, and EXPOSURE (not mappable). Mitigation variables: MITID, MITTYPE
// (defaults), HAIRCUT, COVERAGE, and COLLVAL (not mappable). Transaction
// variables for the instrument types: NOTIONAL, RATE, CCY.
//
//   CORP: desc "Corporates", SCORE "SCORECORP", WEV_MODEL "M1", variables
//     RATING and SECTOR (and the defaults).
//   BANK: desc "Banks", SCORE "SCOREBANK", variable RATING.
//   SOV: in BASE desc "Sovereigns", variable SECTOR; in WORK desc
//     "Sovereigns again", SCORE "SCORESOV", variable RATING.
//   COLL: desc "Collateral", MITIGATE "MITCOLL", variable HAIRCUT.
//   GUAR: desc "Guarantees", MITIGATE "MITGUAR", variable COVERAGE.
//   NETT: in BASE desc "Netting"; in WORK desc "Netting again", MITIGATE
//     "MITNETT", variable HAIRCUT.
//   CDS1: desc "Counterparties", CLASSNAME CORP, LOCATION "LIB1", variables
//     CPTYID shown as CUSTNO, RATING as GRADE, SECTOR as INDUSTRY.
//   MDS1: desc "Collateral held", CLASSNAME COLL, LOCATION "LIB1.MITIG",
//     variables MITID shown as COLLID, HAIRCUT as HCUT, COVERAGE as COVER.
//   BOND: desc "Bonds", VALRECORD 1 (cash flows), PRICE "PRICEBOND", INPUT
//     "IN1" and "IN2", variables NOTIONAL, RATE, CCY, RATE = 0.05, CCY =
//     "EUR", alias 0.
//   SWAPQ: desc "Quadratic swaps", VALRECORD 2 (quadratic), variable
//     NOTIONAL, alias 1.
//   NONE1: no action, no variable, VALRECORD 0.
//   TD1, TD2: TDATA of class BOND over LIB1.TRADES1 and LIB1.TRADES2.
//
// A data source's DATASET and MEMNAME are the libref and member of its
// LOCATION ("LIB1" alone is the member LIB1 of WORK): a data source carries
// no data set or member of its own.
//
// At the end every status of appendage B must have gone back through slot 4.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "tests/support/appb_instype.h"
#include "tests/support/risk_handler_fixture.h"

namespace qel::test {

class TypeEnvFixture : public RiskHandlerFixture {
 protected:
  // Environments.
  static constexpr const char* kBaseEnv = "ENVS.BASE";
  static constexpr const char* kWorkEnv = "ENVS.WORK";
  // Counterparty part.
  static constexpr const char* kCptyId = "CPTYID";
  static constexpr const char* kCptyType = "CPTYTYPE";
  static constexpr const char* kRating = "RATING";
  static constexpr const char* kSector = "SECTOR";
  static constexpr const char* kExposure = "EXPOSURE";  // not mappable
  static constexpr const char* kCorp = "CORP";          // new
  static constexpr const char* kBank = "BANK";          // inherited
  static constexpr const char* kSov = "SOV";            // overwritten
  static constexpr const char* kCds1 = "CDS1";
  // Mitigation part.
  static constexpr const char* kMitId = "MITID";
  static constexpr const char* kMitType = "MITTYPE";
  static constexpr const char* kHaircut = "HAIRCUT";
  static constexpr const char* kCoverage = "COVERAGE";
  static constexpr const char* kCollVal = "COLLVAL";  // not mappable
  static constexpr const char* kColl = "COLL";        // new
  static constexpr const char* kGuar = "GUAR";        // inherited
  static constexpr const char* kNett = "NETT";        // overwritten
  static constexpr const char* kMds1 = "MDS1";
  // Instrument types, their variables and the transaction data.
  static constexpr const char* kNotional = "NOTIONAL";
  static constexpr const char* kRate = "RATE";
  static constexpr const char* kCcy = "CCY";
  static constexpr const char* kBond = "BOND";
  static constexpr const char* kSwapq = "SWAPQ";
  static constexpr const char* kNone1 = "NONE1";
  static constexpr const char* kTd1 = "TD1";
  static constexpr const char* kTd2 = "TD2";

  explicit TypeEnvFixture(std::string prefix = "type-env")
      : RiskHandlerFixture(std::move(prefix)) {}

  void TearDown() override {
    if (handle != nullptr && control() != nullptr) {
      EXPECT_EQ(control()->active, nullptr) << "a status of appendage B not released";
    }
    RiskHandlerFixture::TearDown();
  }

  // A new handle, as the base fixture makes it, once the old one's statuses
  // went back.
  void reconnect() {
    EXPECT_EQ(control()->active, nullptr) << "a status of appendage B not released";
    ASSERT_NO_FATAL_FAILURE(RiskHandlerFixture::reconnect());
  }

  // Appendage B's control of the current handle (a new one after reconnect()).
  appb_control* control() const { return static_cast<appb_control*>(handle->appb_control); }

  // What a status said, after it went back through slot 4; rc -1 for none.
  using Outcome = StatusOutcome;
  Outcome finish(appb_status* s) { return release_status(control(), s); }

  // The environment described above, WORK open.
  void build() {
    ASSERT_NO_FATAL_FAILURE(make_env(kBaseEnv));
    ASSERT_NO_FATAL_FAILURE(open(kBaseEnv));
    ASSERT_NO_FATAL_FAILURE(define_counterparty_variables());
    ASSERT_NO_FATAL_FAILURE(define_mitigation_variables());
    ASSERT_NO_FATAL_FAILURE(define_transaction_variables());
    ASSERT_NO_FATAL_FAILURE(set_base_types());
    ASSERT_NO_FATAL_FAILURE(save());

    ASSERT_NO_FATAL_FAILURE(
        make_env(kWorkEnv, std::string("<L n=\"INHERIT\"><S>") + kBaseEnv + "</S></L>"));
    ASSERT_NO_FATAL_FAILURE(open(kWorkEnv));
    ASSERT_NO_FATAL_FAILURE(set_work_types());
    ASSERT_NO_FATAL_FAILURE(set_data_sources());
    ASSERT_NO_FATAL_FAILURE(set_instrument_types());
    ASSERT_NO_FATAL_FAILURE(set_tdata());
    ASSERT_NO_FATAL_FAILURE(save());
  }

  // OpenEnvironment, which also starts the counterparty and mitigation parts.
  void open(const char* name) {
    const HandlerReply r = call(rskapi_open_environment, name);
    ASSERT_EQ(r.status, 0) << name << ": " << r.message;
  }
  // SaveEnvironmentAs in place: the parts, then the environment.
  void save() {
    const HandlerReply r = call(rskapi_save_environment_as, "");
    ASSERT_EQ(r.status, 0) << r.message;
  }

 private:
  // A counted text over a string the caller keeps.
  static counted_str cs(const std::string& s) { return counted_of(s); }
  static counted_str cs(std::string&&) = delete;  // a view of a temporary would dangle

  // SetObject's setVariable over the items.
  void set_variable(const std::string& items) {
    const std::string doc = list_doc(items);
    const HandlerReply r = call(rskobj_dispatch_set, doc.c_str(), "setVariable");
    ASSERT_EQ(r.status, 0) << items << ": " << r.message;
  }
  struct Variable {
    const char* name;
    const char* role;
    const char* type;
    const char* extra;  // DEFAULT, MAPPABLE, LENGTH items
  };
  void define_variables(const char* kind, const std::vector<Variable>& vars) {
    for (const Variable& v : vars)
      ASSERT_NO_FATAL_FAILURE(set_variable(std::string("<S n=\"NAME\">") + v.name +
                                           "</S><S n=\"KIND\">" + kind + "</S><S n=\"ROLE\">" +
                                           v.role + "</S><S n=\"TYPE\">" + v.type +
                                           "</S><S n=\"LABEL\">" + v.name + "</S>" + v.extra));
  }

  // A DEFAULT item makes a part's default variable; MAPPABLE 0 one that a
  // data source may not map.
  void define_counterparty_variables() {
    define_variables("COUNTERPARTY",
                     {{kCptyId, "IDENTIFIER", "CHAR",
                       "<N n=\"LENGTH\">16</N><N n=\"MAPPABLE\">1</N><S n=\"DEFAULT\">NONE</S>"},
                      {kCptyType, "ATTRIBUTE", "CHAR",
                       "<N n=\"LENGTH\">8</N><N n=\"MAPPABLE\">1</N><S n=\"DEFAULT\">OTHER</S>"},
                      {kRating, "RATING", "CHAR", "<N n=\"LENGTH\">4</N><N n=\"MAPPABLE\">1</N>"},
                      {kSector, "SECTOR", "CHAR", "<N n=\"LENGTH\">8</N><N n=\"MAPPABLE\">1</N>"},
                      {kExposure, "EXPOSURE", "NUM", "<N n=\"MAPPABLE\">0</N>"}});
  }
  void define_mitigation_variables() {
    define_variables("MITIGATION",
                     {{kMitId, "IDENTIFIER", "CHAR",
                       "<N n=\"LENGTH\">16</N><N n=\"MAPPABLE\">1</N><S n=\"DEFAULT\">NONE</S>"},
                      {kMitType, "ATTRIBUTE", "CHAR",
                       "<N n=\"LENGTH\">8</N><N n=\"MAPPABLE\">1</N><S n=\"DEFAULT\">OTHER</S>"},
                      {kHaircut, "HAIRCUT", "NUM", "<N n=\"MAPPABLE\">1</N>"},
                      {kCoverage, "COVERAGE", "NUM", "<N n=\"MAPPABLE\">1</N>"},
                      {kCollVal, "COLLATERAL", "NUM", "<N n=\"MAPPABLE\">0</N>"}});
  }
  void define_transaction_variables() {
    define_variables("TRANSACTION", {{kNotional, "POSITION", "NUM", ""},
                                     {kRate, "POSITION", "NUM", ""},
                                     {kCcy, "CLASSIFIER", "CHAR", "<N n=\"LENGTH\">3</N>"}});
  }

  // A counterparty or mitigation type as a client gives it.
  struct TypeGiven {
    std::string name, desc, action, model;
    std::vector<std::string> variables;
  };
  void set_counterparty_type(const TypeGiven& given) {
    const counted_str name = cs(given.name), desc = cs(given.desc), action = cs(given.action),
                      model = cs(given.model);
    std::vector<counted_str> vars;
    for (const std::string& v : given.variables) vars.push_back(cs(v));
    std::vector<counted_str*> var_ptrs;
    for (counted_str& v : vars) var_ptrs.push_back(&v);
    appb_counterparty_type r;
    appb_init_counterparty_type_attributes(&r);
    r.name = const_cast<counted_str*>(&name);
    r.desc = const_cast<counted_str*>(&desc);
    r.score = given.action.empty() ? nullptr : const_cast<counted_str*>(&action);
    r.wev_model = given.model.empty() ? nullptr : const_cast<counted_str*>(&model);
    r.variables = var_ptrs.data();
    r.variables_count = static_cast<int32_t>(var_ptrs.size());
    const Outcome o = finish(setCounterpartyTypeAttributes(control(), &r));
    ASSERT_EQ(o.rc, 0) << given.name << ": " << o.message;
  }
  void set_mitigation_type(const TypeGiven& given) {
    const counted_str name = cs(given.name), desc = cs(given.desc), action = cs(given.action);
    std::vector<counted_str> vars;
    for (const std::string& v : given.variables) vars.push_back(cs(v));
    std::vector<counted_str*> var_ptrs;
    for (counted_str& v : vars) var_ptrs.push_back(&v);
    appb_mitigation_type r;
    appb_init_mitigation_type_attributes(&r);
    r.name = const_cast<counted_str*>(&name);
    r.desc = const_cast<counted_str*>(&desc);
    r.mitigate = given.action.empty() ? nullptr : const_cast<counted_str*>(&action);
    r.variables = var_ptrs.data();
    r.variables_count = static_cast<int32_t>(var_ptrs.size());
    const Outcome o = finish(setMitigationTypeAttributes(control(), &r));
    ASSERT_EQ(o.rc, 0) << given.name << ": " << o.message;
  }

  // The types WORK inherits; SOV and NETT are set again in WORK.
  void set_base_types() {
    ASSERT_NO_FATAL_FAILURE(set_counterparty_type({kBank, "Banks", "SCOREBANK", "", {kRating}}));
    ASSERT_NO_FATAL_FAILURE(set_counterparty_type({kSov, "Sovereigns", "", "", {kSector}}));
    ASSERT_NO_FATAL_FAILURE(set_mitigation_type({kGuar, "Guarantees", "MITGUAR", "", {kCoverage}}));
    ASSERT_NO_FATAL_FAILURE(set_mitigation_type({kNett, "Netting", "", "", {}}));
  }
  void set_work_types() {
    ASSERT_NO_FATAL_FAILURE(
        set_counterparty_type({kCorp, "Corporates", "SCORECORP", "M1", {kRating, kSector}}));
    ASSERT_NO_FATAL_FAILURE(
        set_counterparty_type({kSov, "Sovereigns again", "SCORESOV", "", {kRating}}));
    ASSERT_NO_FATAL_FAILURE(set_mitigation_type({kColl, "Collateral", "MITCOLL", "", {kHaircut}}));
    ASSERT_NO_FATAL_FAILURE(
        set_mitigation_type({kNett, "Netting again", "MITNETT", "", {kHaircut}}));
  }

  // A data source as a client gives it: each variable with the column it
  // is shown under.
  struct SourceGiven {
    std::string name, desc, classname, location;
    std::vector<std::pair<std::string, std::string>> variables;
  };
  void set_data_source(bool counterparty, const SourceGiven& given) {
    const counted_str name = cs(given.name), desc = cs(given.desc), classname = cs(given.classname),
                      location = cs(given.location);
    std::vector<counted_str> vars, columns;
    for (const auto& [v, column] : given.variables) {
      vars.push_back(cs(v));
      columns.push_back(cs(column));
    }
    std::vector<counted_str*> var_ptrs, column_ptrs;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      var_ptrs.push_back(&vars[i]);
      column_ptrs.push_back(&columns[i]);
    }
    appb_data_source r;
    (counterparty ? appb_init_cpty_data_attributes : appb_init_mitigation_data_attributes)(&r);
    r.name = const_cast<counted_str*>(&name);
    r.desc = const_cast<counted_str*>(&desc);
    r.classname = const_cast<counted_str*>(&classname);
    r.location = const_cast<counted_str*>(&location);
    r.variables = var_ptrs.data();
    r.columns = column_ptrs.data();
    r.variables_count = static_cast<int32_t>(var_ptrs.size());
    const Outcome o = finish(counterparty ? setCptyDataAttributes(control(), &r)
                                          : setMitigationDataAttributes(control(), &r));
    ASSERT_EQ(o.rc, 0) << given.name << ": " << o.message;
  }
  void set_data_sources() {
    ASSERT_NO_FATAL_FAILURE(
        set_data_source(true, {kCds1,
                               "Counterparties",
                               kCorp,
                               "LIB1",
                               {{kCptyId, "CUSTNO"}, {kRating, "GRADE"}, {kSector, "INDUSTRY"}}}));
    ASSERT_NO_FATAL_FAILURE(
        set_data_source(false, {kMds1,
                                "Collateral held",
                                kColl,
                                "LIB1.MITIG",
                                {{kMitId, "COLLID"}, {kHaircut, "HCUT"}, {kCoverage, "COVER"}}}));
  }

  // Slot 11 accepts the PRICE and INPUT actions by name; a variable a type
  // names must be defined, a default's need not be.
  void set_instrument_type(const TypeInput& input) {
    InstypeRecord record(input);
    const Outcome o = finish(setInstrumentTypeAttributes(control(), record.get()));
    ASSERT_EQ(o.rc, 0) << input.name << ": " << o.message;
  }
  void set_instrument_types() {
    TypeInput bond;
    bond.name = kBond;
    bond.desc = "Bonds";
    bond.price = "PRICEBOND";
    bond.inputs = {"IN1", "IN2"};
    bond.variables = {kNotional, kRate, kCcy};
    bond.numeric = {{kRate, 0.05}};
    bond.character = {{kCcy, "EUR"}};
    bond.alias = 0;
    bond.valrecord = appb_valrecord_cash_flows;
    ASSERT_NO_FATAL_FAILURE(set_instrument_type(bond));
    TypeInput swapq;
    swapq.name = kSwapq;
    swapq.desc = "Quadratic swaps";
    swapq.variables = {kNotional};
    swapq.alias = 1;
    swapq.valrecord = appb_valrecord_quadratic;
    ASSERT_NO_FATAL_FAILURE(set_instrument_type(swapq));
    TypeInput none;
    none.name = kNone1;
    none.valrecord = appb_valrecord_none;
    ASSERT_NO_FATAL_FAILURE(set_instrument_type(none));
  }

  // SetObjectWCreate's setTdataInfo, which stages the TDATA in WORK.
  void set_tdata_one(const char* name, const char* member) {
    const std::string doc = list_doc(std::string("<S n=\"NAME\">") + name +
                                     "</S><S n=\"DESC\">trades</S><S n=\"FORMAT\">DATASET</S>"
                                     "<S n=\"CLASSNAME\">" +
                                     kBond + "</S><S n=\"MEMNAME\">" + member +
                                     "</S><L n=\"VARIABLES\" xsi:nil=\"true\" />");
    const HandlerReply r = call(rskobj_dispatch_set_create, 1, doc.c_str(), "setTdataInfo");
    ASSERT_EQ(r.status, 0) << name << ": " << r.message;
  }
  void set_tdata() {
    ASSERT_NO_FATAL_FAILURE(set_tdata_one(kTd1, "LIB1.TRADES1"));
    ASSERT_NO_FATAL_FAILURE(set_tdata_one(kTd2, "LIB1.TRADES2"));
  }
};

}  // namespace qel::test
