// What the type components make of a request before appendage B sees it:
// the record each Set hands to its slot (appendage B's set slots replaced by
// recorders), the slots each PortfolioDataSources `type` reaches, the texts
// too long for their 16-bit counts, requests that are not list XML, and the
// reply written whole before appendage B's status goes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <sstream>
#include <vector>

#include "src/runtime/comp_control.h"
#include "src/runtime/sbuf.h"
#include "src/typecomps/counterparty/counterparty.h"
#include "src/typecomps/datasources/datasources.h"
#include "src/typecomps/instrument/instrument.h"
#include "src/typecomps/mitigation/mitigation.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/risk_handler_fixture.h"
#include "tests/support/type_operation_call.h"

namespace {
namespace typecomp_requests_test {

namespace tc = qel::typecomps;
using qel::test::HandlerReply;

// What the recorders saw: the slots called, in order, and the record of the
// last set rendered as one line.
std::vector<unsigned> calls;
std::string seen;
appb_status ok_status;  // status 0, answered by every recorder

std::string text(const counted_str* cs) {
  if (cs == nullptr) return "-";
  if (cs->text == nullptr) return "<null>";
  return "'" + std::string(cs->text, cs->length) + "'";
}
std::string texts(counted_str* const* array, int32_t n) {
  if (array == nullptr) return n == 0 ? "none" : "<null array>";
  std::string out;
  for (int32_t i = 0; i < n; ++i) out += (i > 0 ? "," : "") + text(array[i]);
  return out;
}
std::string number(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

appb_status* answer(unsigned slot) {
  calls.push_back(slot);
  ok_status = appb_status{};
  return &ok_status;
}

appb_status* record_counterparty(appb_control*, appb_counterparty_type* r) {
  seen = "NAME=" + text(r->name) + " SUPER=" + text(r->super) + " DESC=" + text(r->desc) +
         " SCORE=" + text(r->score) + " WEV_MODEL=" + text(r->wev_model) +
         " VARIABLES=" + texts(r->variables, r->variables_count);
  return answer(17);
}
appb_status* record_mitigation(appb_control*, appb_mitigation_type* r) {
  seen = "NAME=" + text(r->name) + " SUPER=" + text(r->super) + " DESC=" + text(r->desc) +
         " MITIGATE=" + text(r->mitigate) + " VARIABLES=" + texts(r->variables, r->variables_count);
  return answer(23);
}
appb_status* record_instrument(appb_control*, appb_instrument_type* r) {
  std::string defaults;
  for (int32_t i = 0; i < r->num_count; ++i)
    defaults += text(r->num_names[i]) + "=" + number(*r->num_values[i]) + " ";
  for (int32_t i = 0; i < r->char_count; ++i)
    defaults += text(r->char_names[i]) + "=" + text(r->char_values[i]) + " ";
  seen = "NAME=" + text(r->name) + " SUPER=" + text(r->super) + " DESC=" + text(r->desc) +
         " VALRECORD=" + std::to_string(r->valrecord) + " PRICE=" + text(r->price) +
         " INPUT=" + texts(r->input, r->input_count) +
         " VARIABLES=" + texts(r->variables, r->variables_count) + " DEFAULTS=" + defaults +
         "ALIAS=" + std::to_string(r->alias);
  return answer(11);
}
std::string data_source(const appb_data_source* r) {
  std::string variables;
  for (int32_t i = 0; i < r->variables_count; ++i)
    variables += (i > 0 ? "," : "") + text(r->variables[i]) + ">" + text(r->columns[i]);
  return "NAME=" + text(r->name) + " DESC=" + text(r->desc) + " LOCATION=" + text(r->location) +
         " CLASSNAME=" + text(r->classname) + " VARIABLES=" + variables;
}
appb_status* record_cdata(appb_control*, appb_data_source* r) {
  seen = data_source(r);
  return answer(31);
}
appb_status* record_mdata(appb_control*, appb_data_source* r) {
  seen = data_source(r);
  return answer(37);
}

// Recorders of the data-source slots a `type` routes to.
template <unsigned Slot>
appb_status* count_slot(appb_control*, int32_t* n) {
  *n = static_cast<int32_t>(Slot);
  return answer(Slot);
}
template <unsigned Slot>
appb_status* names_slot(appb_control*, int32_t, int32_t, counted_str*** names, int32_t* n) {
  *names = nullptr;
  *n = 0;
  return answer(Slot);
}
template <unsigned Slot, class Record>
appb_status* attributes_slot(appb_control*, const counted_str*, Record** out) {
  *out = nullptr;
  return answer(Slot);
}
template <unsigned Slot>
appb_status* delete_slot(appb_control*, const counted_str*) {
  return answer(Slot);
}
// The call state of the operation running, and how much of its reply was
// written when the status went back.
call_ctx* running = nullptr;
uint32_t written_at_release = 0;

int32_t release_slot(appb_control*, appb_status* status) {
  EXPECT_EQ(status, &ok_status);
  calls.push_back(4);
  written_at_release = running != nullptr ? sbuf_len(running->output) : 0;
  // Nothing the slot answered may be read any more.
  ok_status.rc = 0x5a5a5a5a;
  ok_status.message = counted_str{};
  return 0;
}

// A slot that could make no call context.
template <class... A>
appb_status* no_status(A...) {
  calls.push_back(0);
  return nullptr;
}

// A status 1 with a message, for the count slots.
std::string failure_text;
template <unsigned Slot>
appb_status* failing_count(appb_control*, int32_t* n) {
  *n = 5;
  answer(Slot);
  failure_text = "ERROR: the part is gone.";
  ok_status.rc = 1;
  ok_status.message = counted_str{static_cast<uint16_t>(failure_text.size()),
                                  static_cast<uint16_t>(failure_text.size()),
                                  failure_text.c_str()};
  return &ok_status;
}

enum class Op { counterparty, mitigation, instrument, cdata, mdata };

class TypeRequests : public qel::test::RiskHandlerFixture {
 protected:
  TypeRequests() : RiskHandlerFixture("type-requests") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    control = comp_control_get(handle);
    ASSERT_NE(control, nullptr);
    for (unsigned slot : {4u, 11u, 13u, 15u, 16u, 17u, 23u, 26u, 27u, 28u, 30u, 31u, 32u, 33u, 34u,
                          36u, 37u, 38u, 39u})
      saved[slot] = host.service(382, slot);
    host.set_service(382, 4, &release_slot);
    host.set_service(382, 11, &record_instrument);
    host.set_service(382, 17, &record_counterparty);
    host.set_service(382, 23, &record_mitigation);
    host.set_service(382, 31, &record_cdata);
    host.set_service(382, 37, &record_mdata);
    host.set_service(382, 26, &count_slot<26>);
    host.set_service(382, 32, &count_slot<32>);
    host.set_service(382, 38, &count_slot<38>);
    host.set_service(382, 27, &names_slot<27>);
    host.set_service(382, 33, &names_slot<33>);
    host.set_service(382, 39, &names_slot<39>);
    host.set_service(382, 28, &attributes_slot<28, appb_data_source>);
    host.set_service(382, 34, &attributes_slot<34, appb_data_source>);
    host.set_service(382, 15, &attributes_slot<15, appb_counterparty_type>);
    host.set_service(382, 16, &delete_slot<16>);
    host.set_service(382, 30, &delete_slot<30>);
    host.set_service(382, 36, &delete_slot<36>);
    calls.clear();
    seen.clear();
  }
  void TearDown() override {
    for (const auto& [slot, fn] : saved) host.set_service(382, slot, fn);
    running = nullptr;
    RiskHandlerFixture::TearDown();
  }

 public:
  // An operation called in a call state of its own, as the adapter calls
  // it; its reply read, the lock given back.
  template <class Fn, class... A>
  HandlerReply run(Fn op, A... args) {
    written_at_release = 0;
    const HandlerReply r = qel::test::call_in_call_state(control, [&](call_ctx* ctx, int32_t* length) {
      running = ctx;
      return op(ctx, "ENV", args..., length);
    });
    running = nullptr;
    return r;
  }

  HandlerReply set(Op op, const char* xml) {
    switch (op) {
      case Op::counterparty:
        return run(&tc::counterparty_types_set, xml);
      case Op::mitigation:
        return run(&tc::mitigation_types_set, xml);
      case Op::instrument:
        return run(&tc::instrument_types_set, xml);
      case Op::cdata:
        return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", xml);
      case Op::mdata:
        return run(&tc::portfolio_data_sources_set, "MITIGATION", xml);
    }
    return {};
  }

 protected:
  comp_control* control = nullptr;
  std::map<unsigned, host_fn> saved;
};

// Each Set's record, from requests that test the reading rules: the kinds
// an item must have, the first-item rules of the actions, the defaults and
// ALIAS, the LOCATION fall-back and the data-source variable entries.
TEST_F(TypeRequests, EachSetHandsAppendageBTheRecordItsRequestDescribes) {
  struct Case {
    Op op;
    const char* items;
    const char* record;
  };
  const Case cases[] = {
      {Op::counterparty,
       R"(<S n="NAME">CORP</S><S n="SUPER">BASE</S><S n="DESC">Corporates</S>)"
       R"(<L n="ACTIONS"><L n="SCORE"><S>SCORECORP</S><S>OTHER</S></L></L>)"
       R"(<S n="WEV_MODEL">M1</S><L n="VARIABLES"><S>RATING</S><N>1</N><S>SECTOR</S></L>)",
       "NAME='CORP' SUPER='BASE' DESC='Corporates' SCORE='SCORECORP' WEV_MODEL='M1' "
       "VARIABLES='RATING',<null>,'SECTOR'"},
      // A SCORE list that starts with a number sets no SCORE; items of
      // another kind are not read.
      {Op::counterparty,
       R"(<N n="NAME">1</N><L n="DESC"/><L n="ACTIONS"><L n="SCORE"><N>1</N><S>X</S></L></L>)"
       R"(<L n="WEV_MODEL"/><S n="VARIABLES">RATING</S>)",
       "NAME=- SUPER=- DESC=- SCORE=- WEV_MODEL=- VARIABLES=none"},
      {Op::counterparty, R"(<S n="NAME">C</S><L n="ACTIONS"><S n="SCORE">S</S></L><L n="VARIABLES"/>)",
       "NAME='C' SUPER=- DESC=- SCORE=- WEV_MODEL=- VARIABLES=none"},
      {Op::mitigation,
       R"(<S n="NAME">COLL</S><L n="ACTIONS"><L n="MITIGATE"><S>MITCOLL</S></L></L>)"
       R"(<L n="VARIABLES"><S>HAIRCUT</S></L>)",
       "NAME='COLL' SUPER=- DESC=- MITIGATE='MITCOLL' VARIABLES='HAIRCUT'"},
      // A MITIGATE list that starts with a number sets the empty text, which
      // appendage B takes as none; an empty list sets nothing.
      {Op::mitigation, R"(<S n="NAME">COLL</S><L n="ACTIONS"><L n="MITIGATE"><N>1</N></L></L>)",
       "NAME='COLL' SUPER=- DESC=- MITIGATE='' VARIABLES=none"},
      {Op::mitigation, R"(<S n="NAME">COLL</S><L n="ACTIONS"><L n="MITIGATE"/></L>)",
       "NAME='COLL' SUPER=- DESC=- MITIGATE=- VARIABLES=none"},
      {Op::instrument,
       R"(<S n="NAME">BOND</S><S n="SUPER">DEBT</S><S n="DESC">Bonds</S>)"
       R"(<S n="VALRECORD">CASHFLOWS</S><L n="VARIABLES"><S>RATE</S><S>CCY</S></L>)"
       R"(<L n="ACTIONS"><L n="PRICE"><S>PRICEBOND</S></L><L n="INPUT"><S>IN1</S><S>IN2</S></L></L>)"
       R"(<L n="DEFAULTS"><N n="RATE">0.05</N><S n="CCY">EUR</S><L n="SUB"><N>1</N></L>)"
       R"(<N n="SPREAD">-1.5</N></L><N n="ALIAS">0</N>)",
       "NAME='BOND' SUPER='DEBT' DESC='Bonds' VALRECORD=1 PRICE='PRICEBOND' INPUT='IN1','IN2' "
       "VARIABLES='RATE','CCY' DEFAULTS='RATE'=0.05 'SPREAD'=-1.5 'CCY'='EUR' ALIAS=0"},
      // Absent NAME, SUPER and DESC are empty texts; no VALRECORD is form 0;
      // no ACTIONS sets neither PRICE nor INPUT.
      {Op::instrument, "",
       "NAME='' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none DEFAULTS=ALIAS=0"},
      {Op::instrument,
       R"(<S n="NAME">Q</S><S n="VALRECORD">QUADRATICX</S><L n="ACTIONS"><L n="PRICE"><N>1</N></L></L>)"
       R"(<L n="DEFAULTS"><S n="CCY">USD</S></L><N n="ALIAS">2.7</N>)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=2 PRICE=- INPUT=none VARIABLES=none "
       "DEFAULTS='CCY'='USD' ALIAS=2"},
      {Op::instrument, R"(<S n="NAME">Q</S><S n="VALRECORD">cashflows</S><S n="ALIAS">3</S>)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none DEFAULTS=ALIAS=0"},
      {Op::instrument, R"(<S n="NAME">Q</S><S n="VALRECORD">CASH</S><N n="ALIAS" xsi:nil="true" />)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none DEFAULTS=ALIAS=0"},
      {Op::instrument, R"(<S n="NAME">Q</S><N n="ALIAS">1e300</N>)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none "
       "DEFAULTS=ALIAS=2147483647"},
      // Texts given as missing: an empty variable entry, an empty default.
      {Op::counterparty, R"(<S n="NAME">C</S><L n="VARIABLES"><S xsi:nil="true" /><S>A</S></L>)",
       "NAME='C' SUPER=- DESC=- SCORE=- WEV_MODEL=- VARIABLES=<null>,'A'"},
      {Op::instrument, R"(<S n="NAME">Q</S><L n="DEFAULTS"><S n="CCY" xsi:nil="true" /></L>)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none "
       "DEFAULTS='CCY'='' ALIAS=0"},
      {Op::instrument, R"(<S n="NAME">Q</S><N n="ALIAS">-2.7</N>)",
       "NAME='Q' SUPER='' DESC='' VALRECORD=0 PRICE=- INPUT=none VARIABLES=none "
       "DEFAULTS=ALIAS=-2"},
      {Op::cdata,
       R"(<S n="NAME">CDS1</S><S n="DESC">d</S><S n="LOCATION">LIB1</S><S n="CLASSNAME">CORP</S>)"
       R"(<S n="DATASET">CPTY</S><S n="MEMNAME">CPTY</S>)"
       R"(<L n="VARIABLES"><L><S n="VARNAME">RATING</S><S n="NAME">GRADE</S></L>)"
       R"(<L><S n="VARNAME">SECTOR</S></L><L><S n="NAME">ORPHAN</S></L><S>LOOSE</S></L>)",
       "NAME='CDS1' DESC='d' LOCATION='LIB1' CLASSNAME='CORP' "
       "VARIABLES='RATING'>'GRADE','SECTOR'>-,->'ORPHAN',->-"},
      // MEMNAME stands in for a missing LOCATION; an absent NAME is empty.
      {Op::mdata, R"(<S n="MEMNAME">MEM</S>)",
       "NAME='' DESC=- LOCATION='MEM' CLASSNAME=- VARIABLES="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    calls.clear();
    seen.clear();
    const HandlerReply r = set(c.op, list_doc(c.items).c_str());
    EXPECT_EQ(seen, c.record);
    EXPECT_EQ(r.status, 0) << r.xml;
    EXPECT_EQ(calls.back(), 4u) << "the status goes back";
  }
}


// The `type` of PortfolioDataSources: a prefix "MITIGATION" (tested first)
// reaches the mitigation-data slots, "COUNTERPARTY" the counterparty-data
// ones, anything else the TDATA ones, which only count and list: their
// Attributes, Set and Delete call nothing and answer no status. Each type
// lies in a buffer of its own length, so that a compare past its end shows.
// Every reply is written whole before its status goes back.
TEST_F(TypeRequests, TheTypeChoosesTheDataSourceSlots) {
  struct Case {
    const char* type;  // null: none
    unsigned count, names, attributes, set, remove;  // 0: no slot
  };
  const Case cases[] = {
      {"MITIGATION", 32, 33, 34, 37, 36},   {"MITIGATIONX", 32, 33, 34, 37, 36},
      {"COUNTERPARTY", 26, 27, 28, 31, 30}, {"COUNTERPARTYDATA", 26, 27, 28, 31, 30},
      {"mitigation", 38, 39, 0, 0, 0},      {"MIT", 38, 39, 0, 0, 0},
      {"COUNTERPART", 38, 39, 0, 0, 0},     {"TDATA", 38, 39, 0, 0, 0},
      {"", 38, 39, 0, 0, 0},                {nullptr, 38, 39, 0, 0, 0},
  };
  const std::string request = list_doc(R"(<S n="NAME">D</S><S n="LOCATION">L</S>)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type != nullptr ? c.type : "no type");
    std::unique_ptr<char[]> type;
    if (c.type != nullptr) {
      type = std::make_unique<char[]>(std::strlen(c.type) + 1);
      std::memcpy(type.get(), c.type, std::strlen(c.type) + 1);
    }
    const int32_t kind = c.count == 32 ? 2 : c.count == 26 ? 1 : 0;
    EXPECT_EQ(tc::pds_type_code(type.get()), kind);

    auto expect = [&](unsigned slot, const HandlerReply& r) {
      if (slot == 0) {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(r.status, -1) << "no status: " << r.xml;
      } else {
        EXPECT_EQ(calls, (std::vector<unsigned>{slot, 4}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(written_at_release, r.xml.size()) << "written before the release";
      }
      calls.clear();
    };
    HandlerReply r = run(&tc::portfolio_data_sources_count, type.get());
    expect(c.count, r);
    EXPECT_NE(r.xml.find("<N>          " + std::to_string(c.count) + "</N>"), std::string::npos)
        << r.xml;
    expect(c.names, run(&tc::portfolio_data_sources_names, type.get(), "<L/>"));
    r = run(&tc::portfolio_data_sources_attributes, type.get(), "D");
    expect(c.attributes, r);
    EXPECT_EQ(r.outline(), std::vector<std::string>{}) << r.xml;
    EXPECT_NE(r.xml.find(R"(<L n="" xsi:nil="true" />)"), std::string::npos) << r.xml;
    r = run(&tc::portfolio_data_sources_set, type.get(), request.c_str());
    expect(c.set, r);
    EXPECT_EQ(r.xml.find(R"(<L n="")"), std::string::npos) << "no result: " << r.xml;
    expect(c.remove, run(&tc::portfolio_data_sources_delete, type.get(), "D"));
  }
}

// A failing status: CounterpartyTypes' Count adds the number all the same;
// PortfolioDataSources answers the status alone. A slot that gives no
// status at all (it could make no call context) is answered out of memory,
// never as a reply without status.
TEST_F(TypeRequests, FailingAndMissingStatuses) {
  host.set_service(382, 13, &failing_count<13>);
  host.set_service(382, 26, &failing_count<26>);
  HandlerReply r = run(&tc::counterparty_types_count);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: the part is gone.");
  EXPECT_EQ(r.outline(), (std::vector<std::string>{"N =5"})) << r.xml;
  r = run(&tc::portfolio_data_sources_count, "COUNTERPARTY");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.xml.find(R"(<L n="")"), std::string::npos) << r.xml;

  struct Case {
    const char* label;
    std::function<HandlerReply()> call;
  };
  host.set_service(382, 13, &no_status<appb_control*, int32_t*>);
  host.set_service(382, 27,
                   &no_status<appb_control*, int32_t, int32_t, counted_str***, int32_t*>);
  host.set_service(382, 15, &no_status<appb_control*, const counted_str*, appb_counterparty_type**>);
  host.set_service(382, 11, &no_status<appb_control*, appb_instrument_type*>);
  host.set_service(382, 30, &no_status<appb_control*, const counted_str*>);
  const std::string set = list_doc(R"(<S n="NAME">X</S>)");
  const Case cases[] = {
      {"count", [&] { return run(&tc::counterparty_types_count); }},
      {"names", [&] { return run(&tc::portfolio_data_sources_names, "COUNTERPARTY", "<L/>"); }},
      {"attributes", [&] { return run(&tc::counterparty_types_attributes, "X"); }},
      {"set", [&] { return run(&tc::instrument_types_set, set.c_str()); }},
      {"delete", [&] { return run(&tc::portfolio_data_sources_delete, "COUNTERPARTY", "X"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls.clear();
    r = c.call();
    EXPECT_EQ(calls, std::vector<unsigned>{0});
    EXPECT_EQ(r.status, static_cast<int32_t>(0x803fc002u));
    EXPECT_EQ(r.message, "Out of memory.");
    EXPECT_EQ(r.xml.find(R"(<L n="")"), std::string::npos) << r.xml;
  }
}

// A Set given no request answers the empty text and calls nothing (an
// automation client's empty text is none); a request that is no list XML
// is refused, as Risk refuses one, before anything of it is read, and so is
// a Names request.
TEST_F(TypeRequests, RequestsThatAreNotListXml) {
  const std::string cut = list_doc(R"(<S n="NAME">HALF</S><S n="DESC">)").substr(0, 150);
  for (const Op op : {Op::counterparty, Op::mitigation, Op::instrument, Op::cdata, Op::mdata}) {
    SCOPED_TRACE(static_cast<int>(op));
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
      const HandlerReply r = set(op, none);
      EXPECT_TRUE(r.replied);
      EXPECT_EQ(r.xml, "");
    }
    for (const std::string& bad : {std::string("<L><S n="), std::string("not xml"), cut,
                                   list_doc("<S>a</S>") + "<L/>"}) {
      const HandlerReply r = set(op, bad.c_str());
      EXPECT_EQ(r.status, 1) << bad;
      EXPECT_EQ(r.message, "Invalid inputXML");
    }
    EXPECT_TRUE(calls.empty());
  }
  for (const char* bad : {"<L><N n=\"START\">1", "<L><N n=\"START\">1</S></L>"}) {
    SCOPED_TRACE(bad);
    const HandlerReply r = run(&tc::portfolio_data_sources_names, "COUNTERPARTY", bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Invalid inputXML");
  }
  EXPECT_TRUE(calls.empty());
}

// A text whose length does not fit its 16-bit count (with the size the
// slot reads: the length plus one for the texts of a set and
// PortfolioDataSources' names, plus two for the copies of character
// defaults) is refused with a status naming it, and nothing is called; the
// longest that fits reaches the slot whole.
TEST_F(TypeRequests, TextsTooLongForTheirCountsAreRefusedNotCut) {
  struct Case {
    Op op;
    std::string before, after;  // around the text
    int32_t limit;
    const char* refusal;
  };
  const Case cases[] = {
      {Op::counterparty, R"(<S n="NAME">)", "</S>", 65534, "NAME is longer than 65,534 bytes."},
      {Op::counterparty, R"(<S n="NAME">C</S><S n="DESC">)", "</S>", 65534,
       "DESC is longer than 65,534 bytes."},
      {Op::counterparty, R"(<S n="NAME">C</S><S n="SUPER">)", "</S>", 65534,
       "SUPER is longer than 65,534 bytes."},
      {Op::counterparty, R"(<S n="NAME">C</S><L n="ACTIONS"><L n="SCORE"><S>)", "</S></L></L>",
       65534, "SCORE is longer than 65,534 bytes."},
      {Op::counterparty, R"(<S n="NAME">C</S><S n="WEV_MODEL">)", "</S>", 65534,
       "WEV_MODEL is longer than 65,534 bytes."},
      {Op::counterparty, R"(<S n="NAME">C</S><L n="VARIABLES"><S>A</S><S>)", "</S></L>", 65534,
       "A text of VARIABLES is longer than 65,534 bytes."},
      {Op::mitigation, R"(<S n="NAME">C</S><L n="ACTIONS"><L n="MITIGATE"><S>)", "</S></L></L>",
       65534, "MITIGATE is longer than 65,534 bytes."},
      {Op::instrument, R"(<S n="NAME">C</S><L n="ACTIONS"><L n="PRICE"><S>)", "</S></L></L>",
       65534, "PRICE is longer than 65,534 bytes."},
      {Op::instrument, R"(<S n="NAME">C</S><L n="ACTIONS"><L n="INPUT"><S>)", "</S></L></L>",
       65534, "A text of INPUT is longer than 65,534 bytes."},
      {Op::instrument, R"(<S n="NAME">C</S><L n="DEFAULTS"><S n="CCY">)", "</S></L>", 65533,
       "A text of DEFAULTS is longer than 65,533 bytes."},
      {Op::cdata, R"(<S n="NAME">C</S><S n="LOCATION">)", "</S>", 65534,
       "LOCATION is longer than 65,534 bytes."},
      {Op::cdata, R"(<S n="NAME">C</S><S n="MEMNAME">)", "</S>", 65534,
       "LOCATION is longer than 65,534 bytes."},
      {Op::mdata, R"(<S n="NAME">C</S><S n="CLASSNAME">)", "</S>", 65534,
       "CLASSNAME is longer than 65,534 bytes."},
      {Op::mdata, R"(<S n="NAME">C</S><L n="VARIABLES"><L><S n="VARNAME">V</S><S n="NAME">)",
       "</S></L></L>", 65534, "A text of VARIABLES is longer than 65,534 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal + (" after " + c.before));
    const std::string fits = list_doc(c.before + std::string(c.limit, 'x') + c.after);
    calls.clear();
    seen.clear();
    HandlerReply r = set(c.op, fits.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_NE(seen.find(std::string(c.limit, 'x') + "'"), std::string::npos) << "whole";
    const std::string too_long = list_doc(c.before + std::string(c.limit + 1, 'x') + c.after);
    calls.clear();
    r = set(c.op, too_long.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.refusal);
    EXPECT_TRUE(calls.empty());
  }
  // The names of Attributes and Delete: CounterpartyTypes counts the length
  // alone, PortfolioDataSources the terminator too.
  struct Name {
    std::function<HandlerReply(const char*)> call;
    std::size_t limit;
    const char* refusal;
  };
  const Name names[] = {
      {[&](const char* n) { return run(&tc::counterparty_types_attributes, n); }, 65535,
       "The name is longer than 65,535 bytes."},
      {[&](const char* n) { return run(&tc::counterparty_types_delete, n); }, 65535,
       "The name is longer than 65,535 bytes."},
      {[&](const char* n) { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", n); },
       65534, "The name is longer than 65,534 bytes."},
      {[&](const char* n) { return run(&tc::portfolio_data_sources_delete, "MITIGATION", n); },
       65534, "The name is longer than 65,534 bytes."},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.refusal);
    calls.clear();
    EXPECT_EQ(n.call(std::string(n.limit, 'N').c_str()).status, 0);
    EXPECT_EQ(calls.size(), 2u);
    calls.clear();
    const HandlerReply r = n.call(std::string(n.limit + 1, 'N').c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, n.refusal);
    EXPECT_TRUE(calls.empty());
    // 65,536 more bytes would wrap a cut count to the short name.
    EXPECT_EQ(n.call(std::string(65536 + 4, 'N').c_str()).status, 1);
    EXPECT_TRUE(calls.empty());
  }
}

// Every allocation of a Set failing in turn: the Set answers the record
// whole and status 0, or out of memory (or no reply at all) without
// handing appendage B a record that lost an array or a default.
TEST_F(TypeRequests, ASetThatRunsOutOfMemoryHandsOverNoPartialRecord) {
  struct Case {
    Op op;
    const char* items;
  };
  const Case cases[] = {
      {Op::instrument,
       R"(<S n="NAME">BOND</S><L n="VARIABLES"><S>RATE</S></L>)"
       R"(<L n="ACTIONS"><L n="PRICE"><S>P</S></L><L n="INPUT"><S>IN1</S></L></L>)"
       R"(<L n="DEFAULTS"><N n="RATE">0.05</N><S n="CCY">EUR</S></L>)"},
      {Op::cdata,
       R"(<S n="NAME">CDS1</S><S n="LOCATION">L</S><L n="VARIABLES">)"
       R"(<L><S n="VARNAME">RATING</S><S n="NAME">GRADE</S></L></L>)"},
      {Op::counterparty, R"(<S n="NAME">C</S><L n="VARIABLES"><S>A</S><S>B</S></L>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const std::string request = list_doc(c.items);
    ASSERT_EQ(set(c.op, request.c_str()).status, 0);
    const std::string clean = seen;
    int refused = 0;
    const bool completed =
        qel::test::sweep_faults(host.faults(), 400, [&](uint64_t n, bool& failed) {
          SCOPED_TRACE(testing::Message() << "allocation " << n);
          calls.clear();
          seen.clear();
          const uint64_t before = host.faults().attempts();
          const HandlerReply r = set(c.op, request.c_str());
          failed = host.faults().attempts() - before >= n;
          host.faults().clear();
          if (!calls.empty()) {
            EXPECT_EQ(seen, clean) << "the record handed over is whole";
          }
          if (r.replied && r.status == 0) {
            EXPECT_EQ(seen, clean);
          } else if (r.replied) {
            ++refused;
            EXPECT_TRUE(failed);
            EXPECT_EQ(r.status, r.status == 1 ? 1 : static_cast<int32_t>(0x803fc002u)) << r.xml;
          } else {
            EXPECT_TRUE(failed);
          }
        });
    EXPECT_TRUE(completed);
    EXPECT_GE(refused, 1);
  }
}

}  // namespace typecomp_requests_test
}  // namespace
