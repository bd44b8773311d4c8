// The operations of the four type components over the real appendage B and
// kernel, on the type environment of TypeEnvFixture: every operation's reply
// and each failure against a golden file per component, the key order and
// "only when" rules of Attributes, the Names range, bad input that leaves
// the environment as it was, a change saved and read by another process,
// and replies when memory runs out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "src/typecomps/counterparty/counterparty.h"
#include "src/typecomps/datasources/datasources.h"
#include "src/typecomps/instrument/instrument.h"
#include "src/typecomps/mitigation/mitigation.h"
#include "tests/support/golden_file.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/type_env_fixture.h"
#include "tests/support/type_operation_call.h"

namespace {

namespace tc = qel::typecomps;
using qel::test::HandlerReply;

// A reply as the golden files hold it: the date-times and the process's
// work directory replaced.
std::string normalised(std::string xml) {
  // The group keeps the opening tag through $1, while \s* swallows the padding in front of the
  // number. A MODIFIED item that holds no digits or points, such as a missing value, does not
  // match and stays visible in the golden file.
  static const std::regex dates(R"re((<N n="MODIFIED">)\s*[0-9.]+)re");
  // The raw string matches a single backslash on each side of WORK, so Q:\WORK\4711 becomes
  // Q:\WORK\<pid>. The replacement below is an ordinary literal with the same single backslashes,
  // which the replace format takes literally because only $ is special there.
  static const std::regex work(R"(Q:\\WORK\\[0-9]+)");
  xml = std::regex_replace(xml, dates, "$1<date>");
  return std::regex_replace(xml, work, "Q:\\WORK\\<pid>");
}

// Each test starts from the types and data sources that build() makes, so a type or data source
// set or deleted in one test is not counted on by another. Within a test the operations share one
// environment, and the order of the calls matters.
class TypeOperations : public qel::test::TypeEnvFixture {
 protected:
  TypeOperations() : TypeEnvFixture("type-ops") {}
  // The base must be set up before build() can use its connection. A fatal failure inside build()
  // would otherwise return from that helper alone; passed on here it fails SetUp, and gtest then
  // skips the test body instead of running it on half an environment.
  void SetUp() override {
    TypeEnvFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(build());
  }

  // Calls one operation with the control fetched from the handle at that moment, so no control is
  // kept between calls. The arguments go by value as plain pointers: the text behind them must
  // live until run returns, which a temporary's c_str() written directly in the call does.
  template <class Fn, class... A>
  HandlerReply run(Fn op, A... args) {
    return qel::test::call_operation(comp_control_get(handle), op, args...);
  }

  // The golden transcript of one component: "== label" and the reply of
  // each step. QEL_UPDATE_GOLDEN=1 writes it instead.
  struct Step {
    std::string label;
    // The call is deferred, so a step does nothing until expect_golden reaches it. The lambdas
    // capture the test's request strings by reference, which holds because those strings outlive
    // the expect_golden call.
    std::function<HandlerReply()> call;
  };
  // Runs the steps strictly in the order given, each seeing what the earlier ones set or deleted,
  // and compares the whole transcript once at the end. Moving or inserting a step can therefore
  // change the replies recorded for later ones.
  void expect_golden(const std::string& file, const std::vector<Step>& steps) {
    std::string transcript;
    for (const Step& s : steps) {
      const HandlerReply r = s.call();
      // A step without a reply leaves its own marker, so it cannot be mistaken for a reply with
      // empty text. The label goes in as well, so renaming a step changes the golden file.
      transcript += "== " + s.label + "\n" +
                    (r.replied ? normalised(r.xml) + "\n" : std::string("(no reply)\n"));
    }
    qel::test::expect_golden_file("typecomps/" + file + ".txt", transcript);
  }

  std::string doc(const std::string& items) { return list_doc(items); }

  // Every name and every attribute of the four families, as one text.
  std::string listing() {
    // The replies are joined raw, without normalised(), because both listings that a test compares
    // come from the same process. A type rewritten with a new MODIFIED would thus show as a
    // difference even if its other attributes were equal.
    std::string out;
    // An outline holds one line per name, with a four-character prefix before the name itself.
    // substr(4) throws on a line shorter than that, so a change to the outline's format has to be
    // followed here.
    auto names_of = [&](const HandlerReply& r) {
      std::vector<std::string> names;
      for (const std::string& line : r.outline()) names.push_back(line.substr(4));
      return names;
    };
    // A null request means the full range, START 0 and END -1, so no name is left out. The names
    // just read then drive the Attributes calls, which makes an added or removed type change the
    // listing twice: in the names and in the attributes.
    const HandlerReply cpty = run(&tc::counterparty_types_names, nullptr);
    out += cpty.xml;
    for (const std::string& n : names_of(cpty))
      out += run(&tc::counterparty_types_attributes, n.c_str()).xml;
    const HandlerReply mitig = run(&tc::mitigation_types_names, nullptr);
    out += mitig.xml;
    for (const std::string& n : names_of(mitig))
      out += run(&tc::mitigation_types_attributes, n.c_str()).xml;
    const HandlerReply instr = run(&tc::instrument_types_names, nullptr);
    out += instr.xml;
    for (const std::string& n : names_of(instr))
      out += run(&tc::instrument_types_attributes, n.c_str()).xml;
    // The data sources' operations take the kind as a first argument, so one loop serves the three
    // kinds. The kind is passed again to Attributes, since a name alone does not say which part
    // holds it.
    for (const char* type : {"COUNTERPARTY", "MITIGATION", "TDATA"}) {
      const HandlerReply sources = run(&tc::portfolio_data_sources_names, type, nullptr);
      out += sources.xml;
      for (const std::string& n : names_of(sources))
        out += run(&tc::portfolio_data_sources_attributes, type, n.c_str()).xml;
    }
    return out;
  }
};

// The read steps come before the first set, so they record the environment as built. CORP2 is set,
// read and deleted again, whereas no step deletes REP, so the final names step also records what
// became of REP.
TEST_F(TypeOperations, CounterpartyTypesAnswerAsTheGoldenTranscriptShows) {
  // Covers the request's optional parts in one document: a SUPER, a SCORE action nested two lists
  // deep, a model, and one variable beyond those the part supplies by itself.
  const std::string corp2 = doc(
      R"(<S n="NAME">CORP2</S><S n="SUPER">CORP</S><S n="DESC">Corporates too</S>)"
      R"(<L n="ACTIONS"><L n="SCORE"><S>SCORECORP2</S></L></L><S n="WEV_MODEL">M2</S>)"
      R"(<L n="VARIABLES"><S>SECTOR</S></L>)");
  const std::string unknown = doc(R"(<S n="NAME">X</S><L n="VARIABLES"><S>NOSUCH</S></L>)");
  const std::string nameless = doc(R"(<S n="DESC">no name</S>)");
  // RATING stands twice and both times is a variable the part knows, so the repetition is the one
  // odd thing about this request. The attributes step after it shows what was kept.
  const std::string repeated =
      doc(R"(<S n="NAME">REP</S><L n="VARIABLES"><S>RATING</S><S>RATING</S></L>)");
  expect_golden(
      "counterparty",
      {
          {"count", [&] { return run(&tc::counterparty_types_count); }},
          {"names", [&] { return run(&tc::counterparty_types_names, nullptr); }},
          {"names START 1 END 2",
           [&] {
             // START counts from 0 and END is exclusive, so 1 to 2 asks for one name, the second.
             // The document is a temporary that lives until the end of this return expression;
             // keeping just its c_str() in a variable would leave a dangling pointer.
             return run(&tc::counterparty_types_names,
                        doc(R"(<N n="START">1</N><N n="END">2</N>)").c_str());
           }},
          {"names END 0",
           [&] { return run(&tc::counterparty_types_names, doc(R"(<N n="END">0</N>)").c_str()); }},
          {"attributes CORP", [&] { return run(&tc::counterparty_types_attributes, "CORP"); }},
          {"attributes BANK", [&] { return run(&tc::counterparty_types_attributes, "BANK"); }},
          {"attributes SOV", [&] { return run(&tc::counterparty_types_attributes, "SOV"); }},
          {"attributes NOPE", [&] { return run(&tc::counterparty_types_attributes, "NOPE"); }},
          {"attributes of the empty name",
           [&] { return run(&tc::counterparty_types_attributes, ""); }},
          {"set CORP2", [&] { return run(&tc::counterparty_types_set, corp2.c_str()); }},
          {"attributes CORP2", [&] { return run(&tc::counterparty_types_attributes, "CORP2"); }},
          {"set with a variable the part does not know",
           [&] { return run(&tc::counterparty_types_set, unknown.c_str()); }},
          // A variable named twice is held once.
          {"set REP, a variable twice",
           [&] { return run(&tc::counterparty_types_set, repeated.c_str()); }},
          {"attributes REP", [&] { return run(&tc::counterparty_types_attributes, "REP"); }},
          {"set without NAME", [&] { return run(&tc::counterparty_types_set, nameless.c_str()); }},
          {"set without request",
           [&] { return run(&tc::counterparty_types_set, static_cast<const char*>(nullptr)); }},
          {"delete BANK (inherited)",
           [&] { return run(&tc::counterparty_types_delete, "BANK"); }},
          {"delete NOPE", [&] { return run(&tc::counterparty_types_delete, "NOPE"); }},
          {"delete of no name",
           [&] { return run(&tc::counterparty_types_delete, static_cast<const char*>(nullptr)); }},
          {"delete CORP2", [&] { return run(&tc::counterparty_types_delete, "CORP2"); }},
          {"names after", [&] { return run(&tc::counterparty_types_names, nullptr); }},
      });
}

// The same path as for counterparty types, with MITIGATE in place of SCORE. COLL2 is set, read and
// deleted, but COLL3 stays, so the final names step also depends on how the COLL3 set went.
TEST_F(TypeOperations, MitigationTypesAnswerAsTheGoldenTranscriptShows) {
  const std::string coll2 = doc(
      R"(<S n="NAME">COLL2</S><S n="DESC">Collateral too</S>)"
      R"(<L n="ACTIONS"><L n="MITIGATE"><S>MITCOLL2</S></L></L><L n="VARIABLES"><S>HAIRCUT</S></L>)");
  // The MITIGATE list holds a number where a text is expected. The set and the Attributes step
  // after it together record how such an action is treated, which the set's reply alone would not
  // show.
  const std::string no_action =
      doc(R"(<S n="NAME">COLL3</S><L n="ACTIONS"><L n="MITIGATE"><N>1</N></L></L>)");
  const std::string unknown = doc(R"(<S n="NAME">X</S><L n="VARIABLES"><S>NOSUCH</S></L>)");
  expect_golden(
      "mitigation",
      {
          {"count", [&] { return run(&tc::mitigation_types_count); }},
          {"names", [&] { return run(&tc::mitigation_types_names, nullptr); }},
          {"attributes COLL", [&] { return run(&tc::mitigation_types_attributes, "COLL"); }},
          {"attributes GUAR", [&] { return run(&tc::mitigation_types_attributes, "GUAR"); }},
          {"attributes NETT", [&] { return run(&tc::mitigation_types_attributes, "NETT"); }},
          {"attributes NOPE", [&] { return run(&tc::mitigation_types_attributes, "NOPE"); }},
          {"set COLL2", [&] { return run(&tc::mitigation_types_set, coll2.c_str()); }},
          {"attributes COLL2", [&] { return run(&tc::mitigation_types_attributes, "COLL2"); }},
          {"set COLL3, its MITIGATE a number",
           [&] { return run(&tc::mitigation_types_set, no_action.c_str()); }},
          {"attributes COLL3", [&] { return run(&tc::mitigation_types_attributes, "COLL3"); }},
          {"set with a variable the part does not know",
           [&] { return run(&tc::mitigation_types_set, unknown.c_str()); }},
          {"delete GUAR (inherited)", [&] { return run(&tc::mitigation_types_delete, "GUAR"); }},
          {"delete NOPE", [&] { return run(&tc::mitigation_types_delete, "NOPE"); }},
          {"delete COLL2", [&] { return run(&tc::mitigation_types_delete, "COLL2"); }},
          {"names after", [&] { return run(&tc::mitigation_types_names, nullptr); }},
      });
}

TEST_F(TypeOperations, InstrumentTypesAnswerAsTheGoldenTranscriptShows) {
  // One request that touches each part of an instrument type. DEFAULTS mixes a text, a number and
  // a list, the last being neither kind of default, and ALIAS carries a fraction, so the
  // attributes step shows what remains of 2.7 and of SKIPPED.
  const std::string fra = doc(
      R"(<S n="NAME">FRA</S><S n="SUPER">BOND</S><S n="DESC">Forward rate agreements</S>)"
      R"(<S n="VALRECORD">CASHFLOWS</S><L n="VARIABLES"><S>NOTIONAL</S><S>RATE</S></L>)"
      R"(<L n="ACTIONS"><L n="PRICE"><S>PRICEFRA</S></L><L n="INPUT"><S>IN1</S></L></L>)"
      R"(<L n="DEFAULTS"><S n="CCY">USD</S><N n="RATE">0.03</N><L n="SKIPPED"/></L>)"
      R"(<N n="ALIAS">2.7</N>)");
  // No step deletes X after its set is refused, so whatever the refused set left behind appears in
  // the final names step. Moving this step changes that listing too.
  const std::string unknown = doc(R"(<S n="NAME">X</S><L n="VARIABLES"><S>NOSUCH</S></L>)");
  expect_golden(
      "instrument",
      {
          {"count", [&] { return run(&tc::instrument_types_count); }},
          {"names", [&] { return run(&tc::instrument_types_names, nullptr); }},
          {"names START 2",
           [&] { return run(&tc::instrument_types_names, doc(R"(<N n="START">2</N>)").c_str()); }},
          {"attributes BOND", [&] { return run(&tc::instrument_types_attributes, "BOND"); }},
          {"attributes SWAPQ", [&] { return run(&tc::instrument_types_attributes, "SWAPQ"); }},
          {"attributes NONE1", [&] { return run(&tc::instrument_types_attributes, "NONE1"); }},
          {"attributes NOPE", [&] { return run(&tc::instrument_types_attributes, "NOPE"); }},
          {"set FRA", [&] { return run(&tc::instrument_types_set, fra.c_str()); }},
          {"attributes FRA", [&] { return run(&tc::instrument_types_attributes, "FRA"); }},
          // Appendage B keeps a type as far as its set got.
          {"set with a variable the kernel does not know",
           [&] { return run(&tc::instrument_types_set, unknown.c_str()); }},
          {"set without NAME",
           [&] { return run(&tc::instrument_types_set, doc(R"(<S n="DESC">d</S>)").c_str()); }},
          {"delete NOPE", [&] { return run(&tc::instrument_types_delete, "NOPE"); }},
          {"delete FRA", [&] { return run(&tc::instrument_types_delete, "FRA"); }},
          {"names after", [&] { return run(&tc::instrument_types_names, nullptr); }},
      });
}

TEST_F(TypeOperations, PortfolioDataSourcesAnswerAsTheGoldenTranscriptShows) {
  // Gives MEMNAME and no LOCATION, and maps RATING to GRADE while SECTOR names no column. The same
  // text is sent again with TDATA, so that the two replies differ through the kind alone.
  const std::string cds2 = doc(
      R"(<S n="NAME">CDS2</S><S n="DESC">More counterparties</S><S n="MEMNAME">LIB2.CPTY</S>)"
      R"(<S n="CLASSNAME">BANK</S><L n="VARIABLES"><L><S n="VARNAME">RATING</S><S n="NAME">GRADE</S></L>)"
      R"(<L><S n="VARNAME">SECTOR</S></L></L>)");
  // The entry has a column name but no variable to map it to. NAME and LOCATION are both present,
  // which leaves the missing VARNAME as the one thing to complain about.
  const std::string no_varname = doc(
      R"(<S n="NAME">CDS3</S><S n="LOCATION">L</S><L n="VARIABLES"><L><S n="NAME">GRADE</S></L></L>)");
  // Neither LOCATION nor MEMNAME is given. CDS2 shows that MEMNAME can stand in for LOCATION, so
  // both have to be absent for this case.
  const std::string no_location = doc(R"(<S n="NAME">CDS4</S>)");
  // Here the class and the variable are both unknown, yet the label speaks of warnings. The steps
  // that follow read MDS2 back and delete it, so they record whether it was stored despite them.
  const std::string odd_class = doc(
      R"(<S n="NAME">MDS2</S><S n="LOCATION">LIB1.M2</S><S n="CLASSNAME">NOPE</S>)"
      R"(<L n="VARIABLES"><L><S n="VARNAME">NOSUCH</S></L></L>)");
  expect_golden(
      "datasources",
      {
          {"count COUNTERPARTY",
           [&] { return run(&tc::portfolio_data_sources_count, "COUNTERPARTY"); }},
          {"count MITIGATION", [&] { return run(&tc::portfolio_data_sources_count, "MITIGATION"); }},
          {"count TDATA", [&] { return run(&tc::portfolio_data_sources_count, "TDATA"); }},
          {"names COUNTERPARTY",
           [&] { return run(&tc::portfolio_data_sources_names, "COUNTERPARTY", nullptr); }},
          {"names TDATA START 1",
           [&] {
             // The fixture holds TD1 and TD2 in that order. START 1 skips TD1, and with END
             // missing its default of -1 runs to the last name, so TD2 is what remains.
             return run(&tc::portfolio_data_sources_names, "TDATA",
                        doc(R"(<N n="START">1</N>)").c_str());
           }},
          {"attributes CDS1",
           [&] { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", "CDS1"); }},
          {"attributes MDS1",
           [&] { return run(&tc::portfolio_data_sources_attributes, "MITIGATION", "MDS1"); }},
          {"attributes NOPE (counterparty)",
           [&] { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", "NOPE"); }},
          {"attributes NOPE (mitigation)",
           [&] { return run(&tc::portfolio_data_sources_attributes, "MITIGATION", "NOPE"); }},
          {"attributes TD1 (TDATA: no call)",
           [&] { return run(&tc::portfolio_data_sources_attributes, "TDATA", "TD1"); }},
          {"set CDS2, MEMNAME for LOCATION",
           [&] { return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", cds2.c_str()); }},
          {"attributes CDS2",
           [&] { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", "CDS2"); }},
          {"set with a variable entry without VARNAME",
           [&] {
             return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", no_varname.c_str());
           }},
          {"set without LOCATION",
           [&] {
             return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", no_location.c_str());
           }},
          {"set with a CLASSNAME and a variable the part does not know (warnings)",
           [&] { return run(&tc::portfolio_data_sources_set, "MITIGATION", odd_class.c_str()); }},
          {"attributes MDS2",
           [&] { return run(&tc::portfolio_data_sources_attributes, "MITIGATION", "MDS2"); }},
          {"set TDATA (no call)",
           [&] { return run(&tc::portfolio_data_sources_set, "TDATA", cds2.c_str()); }},
          {"delete NOPE",
           [&] { return run(&tc::portfolio_data_sources_delete, "COUNTERPARTY", "NOPE"); }},
          {"delete TD1 (TDATA: no call)",
           [&] { return run(&tc::portfolio_data_sources_delete, "TDATA", "TD1"); }},
          {"delete CDS2",
           [&] { return run(&tc::portfolio_data_sources_delete, "COUNTERPARTY", "CDS2"); }},
          {"delete MDS2",
           [&] { return run(&tc::portfolio_data_sources_delete, "MITIGATION", "MDS2"); }},
          {"names COUNTERPARTY after",
           [&] { return run(&tc::portfolio_data_sources_names, "COUNTERPARTY", nullptr); }},
          {"names TDATA after",
           [&] { return run(&tc::portfolio_data_sources_names, "TDATA", nullptr); }},
      });
}

// The top-level keys of each Attributes reply in order, and which appear
// only when their rule says: ACTIONS with the action only when it is set,
// VARIABLES only with variables, DEFAULTS numbers first then texts, ALIAS
// last; for data sources PROPERTIES, MEMNAME always, DATASET when present.
TEST_F(TypeOperations, AttributesKeysComeInOrderAndOnlyWhenTheirRuleSays) {
  // A type with nothing but a name, set in both parts. Their expected keys still hold two
  // variables each, since the parts add those of their own accord; that is why VARIABLES appears
  // although the request has none.
  const std::string plain = doc(R"(<S n="NAME">PLAIN</S>)");
  ASSERT_EQ(run(&tc::counterparty_types_set, plain.c_str()).status, 0);
  ASSERT_EQ(run(&tc::mitigation_types_set, plain.c_str()).status, 0);
  // RATE is given as a text here, while BOND has it as a number. The expected keys show "S RATE",
  // so the item's kind in the request decides on which side a default is kept, and with no numeric
  // defaults the texts open the list.
  const std::string chars =
      doc(R"(<S n="NAME">CHARS</S><L n="DEFAULTS"><S n="CCY">GBP</S><S n="RATE">x</S></L>)");
  ASSERT_EQ(run(&tc::instrument_types_set, chars.c_str()).status, 0);
  struct Case {
    const char* label;
    std::function<HandlerReply()> call;
    std::vector<std::string> keys;
  };
  // The ten keys that open the Attributes reply in the three type families. Data sources do not
  // share them: DESC and MODIFIED sit inside PROPERTIES there and no SUPER appears, so CDS1 spells
  // out its full list.
  const std::vector<std::string> head = {"S OBJTYPE", "S NAME",    "S SUPER",   "S DESC",
                                         "N MODIFIED", "S INHTYPE", "S ENVNAME", "S ENVPATH",
                                         "S ENVDESC",  "S ENVLIB"};
  // Copies head before appending, so one case's tail never leaks into the next.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> keys = head;
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  // A key is the item's kind and name, with two spaces of indent per level; an unnamed item ends
  // in the space after its kind. CORP's four variables give four "  S " lines, and each of CDS1's
  // four gives a "  L " line followed by its VARNAME and NAME.
  const Case cases[] = {
      {"CORP", [&] { return run(&tc::counterparty_types_attributes, "CORP"); },
       with({"S WEV_MODEL", "L ACTIONS", "  L SCORE", "    S ", "L VARIABLES", "  S ", "  S ",
             "  S ", "  S "})},
      {"a counterparty type without SCORE",
       [&] { return run(&tc::counterparty_types_attributes, "PLAIN"); },
       with({"S WEV_MODEL", "L VARIABLES", "  S ", "  S "})},
      {"COLL", [&] { return run(&tc::mitigation_types_attributes, "COLL"); },
       with({"L ACTIONS", "  L MITIGATE", "    S ", "L VARIABLES", "  S ", "  S ", "  S "})},
      {"a mitigation type without MITIGATE",
       [&] { return run(&tc::mitigation_types_attributes, "PLAIN"); },
       with({"L VARIABLES", "  S ", "  S "})},
      {"BOND", [&] { return run(&tc::instrument_types_attributes, "BOND"); },
       with({"S VALRECORD", "L ACTIONS", "  L INPUT", "    S ", "    S ", "  L PRICE", "    S ",
             "L VARIABLES", "  S ", "  S ", "  S ", "L DEFAULTS", "  N RATE", "  S CCY",
             "N ALIAS"})},
      {"SWAPQ", [&] { return run(&tc::instrument_types_attributes, "SWAPQ"); },
       with({"S VALRECORD", "L VARIABLES", "  S ", "N ALIAS"})},
      {"NONE1", [&] { return run(&tc::instrument_types_attributes, "NONE1"); },
       with({"S VALRECORD", "N ALIAS"})},
      {"character defaults only", [&] { return run(&tc::instrument_types_attributes, "CHARS"); },
       with({"S VALRECORD", "L DEFAULTS", "  S CCY", "  S RATE", "N ALIAS"})},
      {"CDS1",
       [&] { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", "CDS1"); },
       {"S OBJTYPE", "S NAME", "L PROPERTIES", "  S DESC", "  N MODIFIED", "S INHTYPE",
        "S ENVNAME", "S ENVPATH", "S ENVDESC", "S ENVLIB", "S CLASSNAME", "S LOCATION",
        "S MEMNAME", "S DATASET", "L VARIABLES", "  L ", "    S VARNAME", "    S NAME", "  L ",
        "    S VARNAME", "    S NAME", "  L ", "    S VARNAME", "    S NAME", "  L ",
        "    S VARNAME", "    S NAME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const HandlerReply r = c.call();
    EXPECT_EQ(r.status, 0) << r.xml;
    std::vector<std::string> keys;
    // Cuts the value off at the first equals sign, so a value that itself contains one does no
    // harm. A line without the sign is kept whole, because substr(0, npos) takes everything.
    for (const std::string& line : r.outline()) keys.push_back(line.substr(0, line.find('=')));
    EXPECT_EQ(keys, c.keys) << r.xml;
  }
}

// START and END of a Names request through the real appendage B: the
// range rules over the three counterparty types, numbers cut toward zero,
// texts and missing values ignored.
TEST_F(TypeOperations, TheNamesRangeThroughAppendageB) {
  // The unrestricted answer serves as the reference: expected names are picked from it by
  // position, so the test need not know the order in which the part lists its types. The size is
  // asserted because all[i] below is not range-checked.
  const std::vector<std::string> all = run(&tc::counterparty_types_names, nullptr).outline();
  ASSERT_EQ(all.size(), 3u);
  struct Case {
    std::string items;
    std::vector<std::size_t> picks;
  };
  std::vector<Case> cases;
  for (const qel::test::NamesRange& k : qel::test::names_ranges())
    cases.push_back({"<N n=\"START\">" + std::to_string(k.start) + "</N><N n=\"END\">" +
                         std::to_string(k.end) + "</N>",
                     k.picks});
  // Cut toward zero this is 1 to 2, and END is exclusive, so just position 1 is picked. Rounding
  // would ask for 2 to 3 and pick position 2 instead.
  cases.push_back({R"(<N n="START">1.9</N><N n="END">2.9</N>)", {1}});
  // Both numbers become -1. As END that means to the last name, and as START it is taken as the
  // beginning, so the three names come back.
  cases.push_back({R"(<N n="START">-1.5</N><N n="END">-1.5</N>)", {0, 1, 2}});
  // Separates cutting from rounding down. -0.5 becomes 0, and a range from 1 to 0 is empty;
  // rounded down it would be -1, meaning to the end, and positions 1 and 2 would come back.
  cases.push_back({R"(<N n="START">1</N><N n="END">-0.5</N>)", {}});
  cases.push_back({R"(<S n="START">1</S><S n="END">2</S>)", {0, 1, 2}});
  cases.push_back({R"(<N n="START" xsi:nil="true" /><N n="END">1</N>)", {0}});
  // The number saturates at the largest 32-bit value, far beyond the last name. The expected
  // answer is the full list rather than an empty one, so a START past the end does not behave like
  // an empty range such as 1 to 0.
  cases.push_back({R"(<N n="START">1e300</N>)", {0, 1, 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    std::vector<std::string> want;
    for (std::size_t i : c.picks) want.push_back(all[i]);
    // An empty selection is still a success: status must be 0 and the outline empty, so a range
    // that picks nothing is not to be answered as an error.
    const HandlerReply r = run(&tc::counterparty_types_names, doc(c.items).c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outline(), want) << r.xml;
  }
}

// Bad input answers a status and a message and leaves every type and data
// source as it was.
TEST_F(TypeOperations, BadInputAnswersAStatusAndChangesNothing) {
  // Taken before any case runs and compared once after the last. As no case may change anything,
  // the cases do not depend on each other's order.
  const std::string before = listing();
  auto named = [&](const std::string& name) {
    return doc("<S n=\"NAME\">" + name + "</S>");
  };
  struct Case {
    const char* label;
    std::function<HandlerReply()> call;
  };
  // The data source of 33 has a LOCATION, so its name is what gets it refused. REP repeats RATING,
  // which alone is accepted, and adds NOSUCH at the end, so variables already accepted must not
  // leave a type behind when a later one fails.
  const std::string empty = named(""), n33 = named(std::string(33, 'N')),
                    n70000 = named(std::string(70000, 'N')),
                    repeated = doc(R"(<S n="NAME">REP</S><L n="VARIABLES"><S>RATING</S>)"
                                   R"(<S>RATING</S><S>NOSUCH</S></L>)"),
                    unknown = doc(R"(<S n="NAME">UNK</S><L n="VARIABLES"><S>NOSUCH</S></L>)"),
                    source = doc(R"(<S n="NAME">)" + std::string(33, 'D') +
                                 R"(</S><S n="LOCATION">L</S>)");
  // No type named with 32 N's exists, so that lookup must fail whatever the length limit is.
  // 70,000 does not fit the 16-bit length of a name descriptor; wrapped, it would turn into a name
  // of 4,464 bytes.
  const std::string long32(32, 'N'), long33(33, 'N'), long70000(70000, 'N');
  // An instrument type with an unknown variable is deliberately not in this table: appendage B
  // keeps such a type as far as its set got, so the final listing would differ. Its reply belongs
  // to the instrument transcript.
  const Case cases[] = {
      {"malformed", [&] { return run(&tc::counterparty_types_set, "<L><S n=\"NAME\">X"); }},
      {"malformed for data sources",
       [&] { return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", "<L><S n="); }},
      {"an empty name", [&] { return run(&tc::counterparty_types_set, empty.c_str()); }},
      {"a name of 33", [&] { return run(&tc::counterparty_types_set, n33.c_str()); }},
      {"a mitigation type of 33", [&] { return run(&tc::mitigation_types_set, n33.c_str()); }},
      {"an instrument type of 33", [&] { return run(&tc::instrument_types_set, n33.c_str()); }},
      {"a data source of 33",
       [&] { return run(&tc::portfolio_data_sources_set, "COUNTERPARTY", source.c_str()); }},
      {"a name of 70,000", [&] { return run(&tc::counterparty_types_set, n70000.c_str()); }},
      {"variables that repeat and one unknown",
       [&] { return run(&tc::counterparty_types_set, repeated.c_str()); }},
      {"a variable the part does not know",
       [&] { return run(&tc::mitigation_types_set, unknown.c_str()); }},
      {"attributes of 32", [&] { return run(&tc::counterparty_types_attributes, long32.c_str()); }},
      {"attributes of 33", [&] { return run(&tc::mitigation_types_attributes, long33.c_str()); }},
      {"attributes of 70,000",
       [&] { return run(&tc::instrument_types_attributes, long70000.c_str()); }},
      {"delete of 0", [&] { return run(&tc::counterparty_types_delete, ""); }},
      {"delete of 33", [&] { return run(&tc::instrument_types_delete, long33.c_str()); }},
      {"delete of 70,000",
       [&] { return run(&tc::portfolio_data_sources_delete, "COUNTERPARTY", long70000.c_str()); }},
      {"delete of an inherited type", [&] { return run(&tc::mitigation_types_delete, "GUAR"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A status without a message would leave the caller with no reason, so both are required in
    // each case, including the requests that fail while still being parsed.
    const HandlerReply r = c.call();
    EXPECT_NE(r.status, 0) << r.xml;
    EXPECT_FALSE(r.message.empty()) << r.xml;
  }
  EXPECT_EQ(listing(), before);
}

// A type set and the environment saved through Risk: another process, on a
// connection of its own, opens the environment and reads the type back.
TEST_F(TypeOperations, ASavedSetIsReadByAnotherProcess) {
  const std::string corp2 =
      doc(R"(<S n="NAME">CORP2</S><S n="DESC">Saved</S><L n="VARIABLES"><S>SECTOR</S></L>)");
  ASSERT_EQ(run(&tc::counterparty_types_set, corp2.c_str()).status, 0);
  // One addition and one deletion go into the same save, so the other process can tell a complete
  // save from one that merely appended new types.
  ASSERT_EQ(run(&tc::instrument_types_delete, "NONE1").status, 0);
  // Read before the save, so the comparison is between the type as it was set here and the type as
  // it came back from storage, values included.
  const std::vector<std::string> here = run(&tc::counterparty_types_attributes, "CORP2").outline();
  ASSERT_NO_FATAL_FAILURE(save());
  // Must follow save(): the other process opens the stored environment, so a change still held
  // only in this connection would not reach it.
  const pid_t pid = in_another_process([&] {
    const HandlerReply opened = call(rskapi_open_environment, kWorkEnv);
    const std::vector<std::string> there =
        run(&tc::counterparty_types_attributes, "CORP2").outline();
    const HandlerReply gone = run(&tc::instrument_types_attributes, "NONE1");
    // Status 1 for NONE1 is the expected refusal, proof that the deletion was saved. A gtest
    // failure recorded in the other process is not seen in this one, so HasFailure is folded into
    // the result, and ended_well carries it back.
    return opened.status == 0 && there == here && gone.status == 1 && !testing::Test::HasFailure();
  });
  EXPECT_TRUE(ended_well(pid));
}

// Every allocation of the host failing in turn under Attributes and Names:
// each answers as when nothing fails, or a failing status (with what the
// record held when it came back: the types' Attributes go by the record,
// not the status; never a result for PortfolioDataSources), or no reply at
// all; none answers part of a result as success.
TEST_F(TypeOperations, RepliesUnderLowMemoryAreWholeOrFailures) {
  struct Case {
    const char* label;
    std::function<HandlerReply()> call;
    bool result_on_failure;
  };
  const Case cases[] = {
      {"BOND", [&] { return run(&tc::instrument_types_attributes, "BOND"); }, true},
      {"CDS1", [&] { return run(&tc::portfolio_data_sources_attributes, "COUNTERPARTY", "CDS1"); },
       false},
      {"names", [&] { return run(&tc::counterparty_types_names, nullptr); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The reference answer, taken before any fault is set. It has to succeed, or the comparisons
    // below would hold failures up against a failure.
    const HandlerReply clean = c.call();
    ASSERT_EQ(clean.status, 0);
    int refused = 0, unanswered = 0;
    // The lambda runs the call for allocation n and reports through failed whether that allocation
    // was reached. The limit of 1000 bounds the sweep, and completed must be true for the case to
    // count as covered.
    const bool completed =
        qel::test::sweep_faults(host.faults(), 1000, [&](uint64_t n, bool& failed) {
          SCOPED_TRACE(testing::Message() << "allocation " << n);
          // The attempts counter runs on across calls, so the call's own share is the difference.
          // If a call makes 40 attempts, n = 40 was reached and failed is true; with n = 41 the
          // fault was never met and failed is false.
          const uint64_t before = host.faults().attempts();
          const HandlerReply r = c.call();
          failed = host.faults().attempts() - before >= n;
          // Cleared as soon as the count has been read, so that a fault not yet met cannot hit the
          // checks below or the next call.
          host.faults().clear();
          if (!r.replied) {
            ++unanswered;
            // A missing reply or a failing status is acceptable just when the fault was really
            // met. Without it the call has no excuse and must succeed.
            EXPECT_TRUE(failed);
          } else if (r.status != 0) {
            ++refused;
            EXPECT_TRUE(failed);
            EXPECT_FALSE(r.message.empty());
            if (!c.result_on_failure) {
              // The unnamed list is the result part of a reply. For the operations marked false it
              // must be absent beside a failing status, so a caller cannot take a partial result
              // for a whole one.
              EXPECT_EQ(r.xml.find("<L n=\"\">"), std::string::npos) << "no result: " << r.xml;
            }
          } else {
            // Reached also when an allocation failed but the operation coped with it. Success then
            // has to mean the full answer, equal to the clean one.
            EXPECT_EQ(normalised(r.xml), normalised(clean.xml));
          }
        });
    EXPECT_TRUE(completed);
    // At least one fault must have led to a refusal with a status; otherwise the checks on failing
    // replies would pass without ever having run.
    EXPECT_GE(refused, 1);
    // Called once more with no fault set, to show that the failed attempts left neither the stored
    // types nor the control in a state that changes later answers.
    EXPECT_EQ(normalised(c.call().xml), normalised(clean.xml));
  }
}

}  // namespace
