// The variable lists of GetLists (by roles, by groups, the transaction
// variables and the risk factors) through GetLists' dispatcher as the method
// calls it, over the platform's kernel, with variables made in the directory
// and small role tables laid into the connection by the tests.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/connection.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/tables.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_variables.h"
#include "src/runtime/host_services.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;
using Lines = std::vector<std::string>;

// What a test variable is made with; the fields a definition would set.
struct VarSpec {
  std::string name;
  int32_t kind = 0;
  int32_t role = 0;
  int32_t type = 0;
  std::string group = {};
  std::string label = {};
  uint8_t kind_flags = 0;    // +0x78: 0x08 transaction variable
  uint8_t select_flags = 0;  // +0x7a: 0x40 hidden reference variable
  uint8_t list_flags = 0;    // +0x7c: 0x20 left out of the group lists
};

// The nine role tables of the connection, by their fields.
enum RoleTable { sys, transfield, cpty, mitig, rf, ref, out, proj, st, role_table_count };
constexpr std::array<rsk_role * rskcon::*, role_table_count> role_records = {
    &rskcon::roles_system,     &rskcon::roles_transfield, &rskcon::roles_counterparty,
    &rskcon::roles_mitigation, &rskcon::roles_riskfactor, &rskcon::roles_reference,
    &rskcon::roles_output,     &rskcon::roles_projvar,    &rskcon::roles_stvar};
constexpr std::array<int16_t rskcon::*, role_table_count> role_counts = {
    &rskcon::roles_system_count,       &rskcon::roles_transfield_count,
    &rskcon::roles_counterparty_count, &rskcon::roles_mitigation_count,
    &rskcon::roles_riskfactor_count,   &rskcon::roles_reference_count,
    &rskcon::roles_output_count,       &rskcon::roles_projvar_count,
    &rskcon::roles_stvar_count};

struct RoleRow {
  int32_t code;
  const char* name;
};

class RiskVariableLists : public qel::test::RiskHandlerFixture {
 protected:
  RiskVariableLists() : RiskHandlerFixture("risk-varlists") {}

  void SetUp() override {
    RiskHandlerFixture::SetUp();
    if (HasFatalFailure()) return;
    rskcon* c = connection();
    for (int t = 0; t < role_table_count; ++t) {
      saved_records_[t] = c->*role_records[t];
      saved_counts_[t] = c->*role_counts[t];
    }
    saved_first_ = chain().first;
    saved_count_ = chain().count;
    // Small tables, record 0 the placeholder of each.
    lay(sys, {{1, "ASOFDATE"}});
    lay(transfield, {{10, "POSITION"}, {20, "ARRAY"}});
    lay(cpty, {{801, "RATING"}});
    lay(mitig, {{901, "HAIRCUT"}});
    lay(rf, {{311, "INTEREST"}, {341, "FX"}});
    lay(ref, {{301, "BENCHMARK"}, {750, "BENCHMARK_MID"}});
    lay(out, {{401, "VALUE"}});
    lay(proj, {{501, "PROJECTED"}});
    lay(st, {{601, "STATISTIC"}});
  }
  void TearDown() override {
    rskcon* c = connection();
    if (c != nullptr) {
      for (int t = 0; t < role_table_count; ++t) {
        c->*role_records[t] = saved_records_[t];
        c->*role_counts[t] = saved_counts_[t];
      }
      chain().first = saved_first_;
      chain().count = saved_count_;
    }
    RiskHandlerFixture::TearDown();
  }

  rsk_chain& chain() { return connection()->objects->variables.chain; }

  // A role table of the placeholder UNKNOWN and `rows`, laid in place of the
  // connection's (put back at the end).
  void lay(RoleTable t, const std::vector<RoleRow>& rows) {
    std::vector<rsk_role>& records = tables_[t];
    records.assign(rows.size() + 1, rsk_role{});
    const auto set = [](rsk_role& r, int32_t code, const char* name) {
      r.code = code;
      r.length = static_cast<int16_t>(std::strlen(name));
      std::memcpy(r.name, name, static_cast<std::size_t>(r.length));
    };
    set(records[0], 0, "UNKNOWN");
    for (std::size_t i = 0; i < rows.size(); ++i) set(records[i + 1], rows[i].code, rows[i].name);
    connection()->*role_records[t] = records.data();
    connection()->*role_counts[t] = static_cast<int16_t>(records.size());
  }
  // A table without records: a null pointer (its count left as it was) or a
  // count of 0.
  void lay_none(RoleTable t, bool null_pointer) {
    if (null_pointer)
      connection()->*role_records[t] = nullptr;
    else
      connection()->*role_counts[t] = 0;
  }

  // The one place the tests make variables: the directory's variable with
  // the fields its definition would give it.
  rsk_var* add(const VarSpec& s) {
    qel::kernel::Connection* conn = qel::kernel::Kernel::get().find(connection());
    rsk_var* v = define(s);
    if (v == nullptr) {
      // What the kernel does not define (kinds 4 and 5, a kind outside its
      // table, a role its kind's table lacks) is made by hand.
      v = conn->objects().define_variable(s.name, s.kind);
      EXPECT_NE(v, nullptr) << s.name;
      if (v == nullptr) return nullptr;
      v->role = s.role;
      v->type_code = s.type;
      v->storage = s.type == 3 ? rsk_storage_text : rsk_storage_number;
      v->group_length = static_cast<int16_t>(s.group.size());
      std::memcpy(v->group, s.group.data(), s.group.size());
      if (!s.label.empty()) v->props.head = conn->text(s.label);
    }
    // The flags the lists read, as the case wants them.
    v->kind_flags = s.kind_flags;
    v->select_flags = s.select_flags;
    v->list_flags = s.list_flags;
    return v;
  }
  // The variable defined by the kernel from its definition list (C111), by
  // the names of its kind, role and type; null when the kernel refuses it.
  rsk_var* define(const VarSpec& s) {
    rskcon* c = connection();
    char* role = nullptr;
    char* type = nullptr;
    const int16_t role_length = appa_varrole_name(c, s.role, &role);
    const int16_t type_length = appa_vartype_name(c, s.type, &type);
    const std::string_view kind = qel::kernel::varkind_name(c, s.kind);
    if (kind.empty() || role_length == 0 || type_length == 0) return nullptr;
    SLIST* l = nullptr;
    if (host_slist_create(&l, c->list_ctx, 84) == 0) return nullptr;
    const auto put = [&](const char* item, std::string_view text) {
      host_slist_insert_char(l, text.data(), static_cast<int32_t>(text.size()), -1, item,
                             static_cast<int32_t>(std::strlen(item)));
    };
    put("NAME", s.name);
    put("KIND", kind);
    put("ROLE", {role, static_cast<std::size_t>(role_length)});
    put("TYPE", {type, static_cast<std::size_t>(type_length)});
    put("CATEGORY", s.group);
    put("LABEL", s.label);
    rsk_var* v = nullptr;
    const int32_t rc = appc_var_from_list(c, l, c->list_ctx, 0, 0, &v, c->temp_env);
    host_slist_delete(l, slist_with_sublists, c->list_ctx);
    if (rc != 0 || v == nullptr) return nullptr;
    // What the definition gave the record.
    EXPECT_EQ(v->role, s.role) << s.name;
    EXPECT_EQ(v->type_code, s.type) << s.name;
    EXPECT_EQ(std::string(v->group, static_cast<std::size_t>(v->group_length)), s.group) << s.name;
    ++defined_by_kernel;
    return v;
  }
  int defined_by_kernel = 0;
  void add_all(const std::vector<VarSpec>& specs) {
    for (const VarSpec& s : specs) add(s);
  }
  // Only the variables the test makes: the kernel's system variables, which
  // lead the chain, are passed over (put back at the end).
  void only_added() {
    const rsk_node* n = chain().first;
    while (n != nullptr && n->var->env == nullptr && n->var->system_mark == 1) {
      n = n->next;
      --chain().count;
    }
    chain().first = const_cast<rsk_node*>(n);
  }

  HandlerReply lists(const char* keyword) {
    return call([keyword](RSKAPIZYT_HANDLE* h, int32_t* length) {
      return rskobj_dispatch_lists(h, keyword, length);
    });
  }
  // The host log lines written since `from` that hold `text`.
  Lines log_lines_with(std::size_t from, const std::string& text) {
    Lines out;
    const auto lines = host.log().lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) out.push_back(lines[i]);
    return out;
  }

 private:
  std::array<rsk_role*, role_table_count> saved_records_{};
  std::array<int16_t, role_table_count> saved_counts_{};
  rsk_node* saved_first_ = nullptr;
  int32_t saved_count_ = 0;
  std::array<std::vector<rsk_role>, role_table_count> tables_;
};

const std::string name19 = "CURVE_NINETEEN_CHRS";
const std::string name25 = "POSITION_NOTIONAL_AMOUNTS";
const std::string name45 = "POSITION_NOTIONAL_AMOUNT_IN_REPORTING_CURRENCY";

// A variable of every family, some passed over, and variables whose role
// sublist the kernel's tables do not give (kinds 2, 3, 11 and 12 get one).
std::vector<VarSpec> small_fixture() {
  return {
      {"ABC", 2, 311, 13, "RATES", "Spot rate"},
      {name19, 2, 311, 60, "CURVES", "Yield curve"},
      {name25, 3, 10, 2, "POSITION", "Notional"},
      {name45, 3, 10, 2, "POSITION", "Reporting notional"},
      {"REF750", 6, 750, 1, "BENCH", ""},
      {"HIDDEN", 6, 301, 1, "BENCH", "", 0, rsk_var_hidden_ref},
      {"K4", 4, 0, 2, "OTHER", ""},
      {"K5", 5, 0, 2, "OTHER", ""},
      {"SYS1", 1, 1, 4, "AAA", "As-of date"},
      {"OUT1", 7, 401, 2, "RESULTS", ""},
      {"PRJ1", 8, 501, 2, "RESULTS", ""},
      {"STV1", 9, 601, 2, "RESULTS", ""},
      {"CP1", 11, 801, 3, "PARTY", ""},
      {"MIT1", 12, 901, 2, "COVER", ""},
      {"FXPOS", 2, 10, 2, "RATES", ""},
      {"TRFX", 3, 341, 2, "POSITION", ""},
      {"CPH", 11, 901, 2, "PARTY", ""},
      {"MTR", 12, 801, 2, "COVER", ""},
      {"UNLISTED", 3, 10, 2, "ZZZ", "", 0, 0, rsk_var_unlisted},
  };
}

// Transaction variables (flag 0x08) with names of 2, 40, 41 and 64
// characters, risk factors with names of 3, 50 and 55, and variables
// neither list takes.
std::vector<VarSpec> trans_fixture() {
  return {
      {"X1", 3, 10, 2, "", "", rsk_var_transaction},
      {std::string(40, 'F'), 3, 10, 3, "", "", rsk_var_transaction},
      {std::string(40, 'G') + "1", 3, 10, 4, "", "", rsk_var_transaction},
      {std::string(60, 'H') + "2345", 3, 10, 2, "", "", rsk_var_transaction},
      {"NOTFLAGGED", 3, 10, 2},
      {"RF3", 2, 311, 13},
      {std::string(50, 'R'), 2, 311, 13},
      {std::string(45, 'S') + "TUVWX" + "YZ123", 2, 341, 13},
      {"RFCURVE", 2, 311, 60},
  };
}

// A reply of status 0 with the result `body`, as the list-XML writer
// writes it.
std::string ok_reply(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n"
         "  <N n=\"status\">           0</N>\n" +
         body + "</L>";
}

// The role tree of the small fixture: each family's roles in table order,
// then the role sublists made for kinds 2, 3, 11 and 12 (FX of TRANSFIELD,
// HAIRCUT of COUNTERPARTY, RATING of MITIGATION, POSITION of RFVAR); the
// reference role 750 listed under 301 (BENCHMARK); kinds 4 and 5 and the
// hidden reference variable passed over.
const char* const roles_golden = R"xml(  <L n="">
    <L n="TRANSFIELD">
      <L n="POSITION">
        <S n="POSITION_NOTIONAL_AMOUNTS"><![CDATA[POSITION_NOTIONAL_AMOUNTS]]></S>
        <S n="POSITION_NOTIONAL_AMOUNT_IN_REPORTING_CURRENCY"><![CDATA[POSITION_NOTIONAL_AMOUNT_IN_REPORTING_CURRENCY]]></S>
        <S n="UNLISTED"><![CDATA[UNLISTED]]></S>
      </L>
      <L n="ARRAY" xsi:nil="true" />
      <L n="FX">
        <S n="TRFX"><![CDATA[TRFX]]></S>
      </L>
    </L>
    <L n="COUNTERPARTY">
      <L n="RATING">
        <S n="CP1"><![CDATA[CP1]]></S>
      </L>
      <L n="HAIRCUT">
        <S n="CPH"><![CDATA[CPH]]></S>
      </L>
    </L>
    <L n="MITIGATION">
      <L n="HAIRCUT">
        <S n="MIT1"><![CDATA[MIT1]]></S>
      </L>
      <L n="RATING">
        <S n="MTR"><![CDATA[MTR]]></S>
      </L>
    </L>
    <L n="RFVAR">
      <L n="INTEREST">
        <S n="ABC"><![CDATA[ABC]]></S>
      </L>
      <L n="FX" xsi:nil="true" />
      <L n="POSITION">
        <S n="FXPOS"><![CDATA[FXPOS]]></S>
      </L>
    </L>
    <L n="RFCURVE">
      <L n="INTEREST">
        <S n="CURVE_NINETEEN_CHRS"><![CDATA[CURVE_NINETEEN_CHRS]]></S>
      </L>
      <L n="FX" xsi:nil="true" />
    </L>
    <L n="REFERENCE">
      <L n="BENCHMARK">
        <S n="REF750"><![CDATA[REF750]]></S>
      </L>
      <L n="BENCHMARK_MID" xsi:nil="true" />
    </L>
    <L n="SYSTEM">
      <L n="ASOFDATE">
        <S n="SYS1"><![CDATA[SYS1]]></S>
      </L>
    </L>
    <L n="OUTPUT">
      <L n="VALUE">
        <S n="OUT1"><![CDATA[OUT1]]></S>
      </L>
    </L>
    <L n="STVAR">
      <L n="STATISTIC">
        <S n="STV1"><![CDATA[STV1]]></S>
      </L>
    </L>
    <L n="PROJVAR">
      <L n="PROJECTED">
        <S n="PRJ1"><![CDATA[PRJ1]]></S>
      </L>
    </L>
  </L>
)xml";

// The group tree of the same variables: labels from column 20 (ABC and
// SYS1), two blanks after names of 19, 25 and 45 characters, UNLISTED (flag
// 0x20) left out, GROUPS sorted and each group once.
const char* const groups_golden = R"xml(  <L n="">
    <L n="TRANSFIELD">
      <L n="POSITION">
        <S n="POSITION_NOTIONAL_AMOUNTS"><![CDATA[POSITION_NOTIONAL_AMOUNTS  Notional]]></S>
        <S n="POSITION_NOTIONAL_AMOUNT_IN_REPORTING_CURRENCY"><![CDATA[POSITION_NOTIONAL_AMOUNT_IN_REPORTING_CURRENCY  Reporting notional]]></S>
        <S n="TRFX"><![CDATA[TRFX]]></S>
      </L>
    </L>
    <L n="RFVAR">
      <L n="RATES">
        <S n="ABC"><![CDATA[ABC                 Spot rate]]></S>
        <S n="FXPOS"><![CDATA[FXPOS]]></S>
      </L>
    </L>
    <L n="RFCURVE">
      <L n="CURVES">
        <S n="CURVE_NINETEEN_CHRS"><![CDATA[CURVE_NINETEEN_CHRS  Yield curve]]></S>
      </L>
    </L>
    <L n="REFERENCE">
      <L n="BENCH">
        <S n="REF750"><![CDATA[REF750]]></S>
      </L>
    </L>
    <L n="SYSTEM">
      <L n="AAA">
        <S n="SYS1"><![CDATA[SYS1                As-of date]]></S>
      </L>
    </L>
    <L n="OUTPUT">
      <L n="RESULTS">
        <S n="OUT1"><![CDATA[OUT1]]></S>
      </L>
    </L>
    <L n="GROUPS">
      <S><![CDATA[AAA]]></S>
      <S><![CDATA[BENCH]]></S>
      <S><![CDATA[COVER]]></S>
      <S><![CDATA[CURVES]]></S>
      <S><![CDATA[PARTY]]></S>
      <S><![CDATA[POSITION]]></S>
      <S><![CDATA[RATES]]></S>
      <S><![CDATA[RESULTS]]></S>
    </L>
    <L n="STVAR">
      <L n="RESULTS">
        <S n="STV1"><![CDATA[STV1]]></S>
      </L>
    </L>
    <L n="PROJVAR">
      <L n="RESULTS">
        <S n="PRJ1"><![CDATA[PRJ1]]></S>
      </L>
    </L>
    <L n="COUNTERPARTY">
      <L n="PARTY">
        <S n="CP1"><![CDATA[CP1]]></S>
        <S n="CPH"><![CDATA[CPH]]></S>
      </L>
    </L>
    <L n="MITIGATION">
      <L n="COVER">
        <S n="MIT1"><![CDATA[MIT1]]></S>
        <S n="MTR"><![CDATA[MTR]]></S>
      </L>
    </L>
  </L>
)xml";

// The transaction variables: trans_var1 and trans_var2 (INSTID, INSTTYPE,
// the kernel's) without the flag, then the flagged ones, named by their type
// names. X1 is X1, 38 blanks and X1; a longer name is its first 40
// characters, then the whole name.
const char* const trans_golden = R"xml(  <L n="">
    <S n="CHAR"><![CDATA[INSTID                                  INSTID]]></S>
    <S n="CHAR"><![CDATA[INSTTYPE                                INSTTYPE]]></S>
    <S n="NUM"><![CDATA[X1                                      X1]]></S>
    <S n="CHAR"><![CDATA[FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF]]></S>
    <S n="DATE"><![CDATA[GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG1]]></S>
    <S n="NUM"><![CDATA[HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH2345]]></S>
  </L>
)xml";

// The scalar risk factors: names within their first 50 characters.
const char* const riskfactor_golden = R"xml(  <L n="">
    <S n="RF3"><![CDATA[RF3]]></S>
    <S n="RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"><![CDATA[RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR]]></S>
    <S n="SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSTUVWXYZ123"><![CDATA[SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSTUVWX]]></S>
  </L>
)xml";

// Without variables: every family with its role sublists, empty.
const char* const empty_roles_golden = R"xml(  <L n="">
    <L n="TRANSFIELD">
      <L n="POSITION" xsi:nil="true" />
      <L n="ARRAY" xsi:nil="true" />
    </L>
    <L n="COUNTERPARTY">
      <L n="RATING" xsi:nil="true" />
    </L>
    <L n="MITIGATION">
      <L n="HAIRCUT" xsi:nil="true" />
    </L>
    <L n="RFVAR">
      <L n="INTEREST" xsi:nil="true" />
      <L n="FX" xsi:nil="true" />
    </L>
    <L n="RFCURVE">
      <L n="INTEREST" xsi:nil="true" />
      <L n="FX" xsi:nil="true" />
    </L>
    <L n="REFERENCE">
      <L n="BENCHMARK" xsi:nil="true" />
      <L n="BENCHMARK_MID" xsi:nil="true" />
    </L>
    <L n="SYSTEM">
      <L n="ASOFDATE" xsi:nil="true" />
    </L>
    <L n="OUTPUT">
      <L n="VALUE" xsi:nil="true" />
    </L>
    <L n="STVAR">
      <L n="STATISTIC" xsi:nil="true" />
    </L>
    <L n="PROJVAR">
      <L n="PROJECTED" xsi:nil="true" />
    </L>
  </L>
)xml";

const char* const empty_groups_golden = R"xml(  <L n="">
    <L n="TRANSFIELD" xsi:nil="true" />
    <L n="RFVAR" xsi:nil="true" />
    <L n="RFCURVE" xsi:nil="true" />
    <L n="REFERENCE" xsi:nil="true" />
    <L n="SYSTEM" xsi:nil="true" />
    <L n="OUTPUT" xsi:nil="true" />
    <L n="GROUPS" xsi:nil="true" />
    <L n="STVAR" xsi:nil="true" />
    <L n="PROJVAR" xsi:nil="true" />
    <L n="COUNTERPARTY" xsi:nil="true" />
    <L n="MITIGATION" xsi:nil="true" />
  </L>
)xml";

TEST_F(RiskVariableLists, RoleAndGroupTreesOfTheSmallFixture) {
  add_all(small_fixture());
  // All but the kinds 4 and 5 and the four whose role is another kind's.
  EXPECT_EQ(defined_by_kernel, 13);
  only_added();
  const HandlerReply roles = lists("getVariablesByRoles");
  EXPECT_EQ(roles.xml, ok_reply(roles_golden));
  const HandlerReply groups = lists("getVariablesByGroups");
  EXPECT_EQ(groups.xml, ok_reply(groups_golden));
}

TEST_F(RiskVariableLists, TransactionVariablesAndRiskFactors) {
  add_all(trans_fixture());
  EXPECT_EQ(lists("getTransVarsList").xml, ok_reply(trans_golden));
  only_added();
  EXPECT_EQ(lists("getRiskFactorList").xml, ok_reply(riskfactor_golden));
}

TEST_F(RiskVariableLists, AnEmptyVariableList) {
  chain().first = nullptr;
  chain().count = 0;
  const struct {
    const char* keyword;
    std::string reply;
  } cases[] = {
      {"getVariablesByRoles", ok_reply(empty_roles_golden)},
      {"getVariablesByGroups", ok_reply(empty_groups_golden)},
      {"getTransVarsList", ok_reply("  <L n=\"\" xsi:nil=\"true\" />\n")},
      {"getRiskFactorList", ok_reply("  <L n=\"\" xsi:nil=\"true\" />\n")},
  };
  for (const auto& k : cases) EXPECT_EQ(lists(k.keyword).xml, k.reply) << k.keyword;
}

// With one-record tables for the kinds that never make a role sublist, and
// variables whose sublist is missing: each is named in a diagnostic, in
// chain order, the walk going on after the first; the request fails.
TEST_F(RiskVariableLists, MissingRoleSublistsFailTheRequestAndEveryVariableIsWalked) {
  for (const RoleTable t : {sys, ref, out, proj, st}) lay(t, {});
  add_all({
      {"K13", 13},
      {"R999", 2, 999, 13},  // the risk factor of no family: never a sublist of its own
      {"SYS1", 1, 1},        // record 0 (UNKNOWN), which has no sublist
      {"REF750", 6, 750, 1},
      {"OUT1", 7, 10, 2},  // POSITION, a role of another family
      {"PRJ1", 8, 10, 2},
      {"STV1", 9, 10, 2},
      {"K0", 0},
      {"ABC", 2, 311, 13},  // listed
  });
  only_added();
  const std::size_t before = host.log().lines().size();
  const HandlerReply r = lists("getVariablesByRoles");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: cannot create list.");
  EXPECT_EQ(r.xml.find("TRANSFIELD"), std::string::npos) << "no result with a failure";
  const Lines expected = {
      "rsovar: rsovrol: bad var kind=13 for \"K13\".",
      "rsovar: rsovrol: bad slgnl return code for R999",
      "rsovar: rsovrol: bad slgnl return code for SYS1",
      "rsovar: rsovrol: bad slgnl return code for REF750",
      "rsovar: rsovrol: bad slgnl return code for OUT1",
      "rsovar: rsovrol: bad slgnl return code for PRJ1",
      "rsovar: rsovrol: bad slgnl return code for STV1",
      "rsovar: rsovrol: bad var kind=0 for \"K0\".",
  };
  Lines told;
  for (const std::string& line : log_lines_with(before, "rsovar: "))
    told.push_back(line.substr(line.find("rsovar: ")));
  EXPECT_EQ(told, expected);
}

// The same one-record tables for kinds 2, 3, 11 and 12: a missing role
// sublist is made, at the end of the family, named by the kernel's role
// name (taken here from the tables of other kinds).
TEST_F(RiskVariableLists, MissingRoleSublistsAreMadeForKinds2_3_11_12) {
  for (const RoleTable t : {transfield, rf, cpty, mitig}) lay(t, {});
  add_all({
      {"RFV", 2, 401, 13},  // VALUE
      {"RFC", 2, 501, 60},  // PROJECTED
      {"TRF", 3, 601, 2},   // STATISTIC
      {"TRF2", 3, 601, 2},  // the same sublist
      {"CPT", 11, 301, 2},  // BENCHMARK
      {"MIT", 12, 401, 2},  // VALUE
  });
  only_added();
  const HandlerReply r = lists("getVariablesByRoles");
  ASSERT_EQ(r.status, 0) << r.message;
  const Lines expected = {
      "L TRANSFIELD",  "  L STATISTIC", "    S TRF=TRF", "    S TRF2=TRF2",   "L COUNTERPARTY",
      "  L BENCHMARK", "    S CPT=CPT", "L MITIGATION",  "  L VALUE",         "    S MIT=MIT",
      "L RFVAR",       "  L VALUE",     "    S RFV=RFV", "L RFCURVE",         "  L PROJECTED",
      "    S RFC=RFC", "L REFERENCE",   "  L BENCHMARK", "  L BENCHMARK_MID", "L SYSTEM",
      "  L ASOFDATE",  "L OUTPUT",      "  L VALUE",     "L STVAR",           "  L STATISTIC",
      "L PROJVAR",     "  L PROJECTED",
  };
  EXPECT_EQ(r.outline(), expected);
}

// A role table without records (a null pointer, or a count of 0) leaves the
// role missing: the variable is named in a diagnostic and the request
// fails, rather than record 0 being read where there is none.
TEST_F(RiskVariableLists, ARoleTableWithoutRecordsLeavesTheRoleMissing) {
  lay_none(sys, true);
  lay_none(ref, false);
  add_all({{"SYS1", 1, 1}, {"REF1", 6, 301, 1}, {"ABC", 2, 311, 13}});
  only_added();
  const std::size_t before = host.log().lines().size();
  const HandlerReply r = lists("getVariablesByRoles");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "ERROR: cannot create list.");
  const Lines told = log_lines_with(before, "rsovar: ");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("bad slgnl return code for SYS1"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("bad slgnl return code for REF1"), std::string::npos) << told[1];
}

TEST_F(RiskVariableLists, RoleFindersAndRoleSublists) {
  rskcon* c = connection();
  struct Case {
    const char* what;
    RoleTable table;
    int tables_records;  // -1 a null pointer, 0 a count of 0, else the laid table
    int32_t code;
    const char* found;  // null: no record
  };
  const Case cases[] = {
      {"a system role", sys, 2, 1, "ASOFDATE"},
      {"an unknown system role: record 0", sys, 2, 7, "UNKNOWN"},
      {"a one-record table: record 0", sys, 1, 1, "UNKNOWN"},
      {"a null system table", sys, -1, 1, nullptr},
      {"a system table of no records", sys, 0, 1, nullptr},
      {"a reference role, as it is", ref, 3, 750, "BENCHMARK_MID"},
      {"a null reference table", ref, -1, 301, nullptr},
      {"a reference table of no records", ref, 0, 301, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.table == sys)
      lay(sys,
          k.tables_records == 1 ? std::vector<RoleRow>{} : std::vector<RoleRow>{{1, "ASOFDATE"}});
    else
      lay(ref, {{301, "BENCHMARK"}, {750, "BENCHMARK_MID"}});
    if (k.tables_records <= 0) lay_none(k.table, k.tables_records < 0);
    const rsk_role* r = k.table == sys ? rsk_sysrole_find(c, k.code) : rsk_refrole_find(c, k.code);
    if (k.found == nullptr) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(std::string(r->name, static_cast<std::size_t>(r->length)), k.found);
    }
  }

  // One sublist per role from record 1; a flag naming no table is refused.
  lay(st, {{601, "STATISTIC"}, {602, "COUNT"}});
  SLIST* family = nullptr;
  const int32_t id = host_slist_create(&family, c->list_ctx, 84);
  ASSERT_NE(id, 0);
  EXPECT_EQ(create_list_by_roles(c, c->list_ctx, family, 6), 0);
  ASSERT_EQ(family->count, 2);
  const std::size_t before = host.log().lines().size();
  for (const int32_t flag : {10, -1})
    EXPECT_EQ(create_list_by_roles(c, c->list_ctx, family, flag), 1);
  EXPECT_EQ(family->count, 2);
  const Lines told = log_lines_with(before, "rsovar: create_list_by_roles: bad flag=");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("bad flag=10"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("bad flag=-1"), std::string::npos) << told[1];
  int32_t role_id = 0;
  EXPECT_EQ(host_slist_get_list(family, "COUNT", 5, 1, 1, &role_id, 0), 0);
  host_slist_delete_id(id, slist_with_sublists, c->list_ctx);
}

}  // namespace
