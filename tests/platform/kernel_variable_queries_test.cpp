// The kernel's side of the variable queries: the variables of portfolio
// data sets rebuilt from the directory (designated variables, instrument
// variables, the format-4 chain), and the parts' rename checks with the
// bound of their message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/def.h"
#include "platform/kernel/pds_variables.h"
#include "tests/support/guarded_message.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;
using qel::test::counted;
using Names = std::vector<std::string>;

class KernelVariableQueries : public qel::test::KernelEnvFixture {
 protected:
  KernelVariableQueries() : KernelEnvFixture("kernel-var-queries") {}
  void SetUp() override {
    KernelEnvFixture::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
    conn = Kernel::get().find(c);
  }

  rsk_var* define(const std::string& name, int32_t kind) {
    rsk_var* v = conn->objects().define_variable(name, kind);
    EXPECT_NE(v, nullptr) << name;
    return v;
  }
  void instype(const std::string& name, const Names& vars) {
    const counted_str n = counted(name);
    void* type = nullptr;
    ASSERT_EQ(appa_instype_create(c, &type, &n, nullptr, nullptr, 0, 0, nullptr, 0, 0), 0);
    for (const std::string& v : vars) {
      const counted_str cs = counted(v);
      EXPECT_EQ(appa_instype_add_var(c, type, &cs), 0) << v;
    }
  }
  static Names names_of(const rsk_link* link) {
    Names out;
    for (; link != nullptr; link = link->next) {
      const auto* v = static_cast<const rsk_var*>(link->item);
      out.emplace_back(v->name.text, v->name.length);
    }
    return out;
  }
  static std::string name_of(const rsk_var* v) {
    return v != nullptr ? std::string(v->name.text, v->name.length) : "(null)";
  }
  // The designated fields in the order formats 2 to 4 read them, then the
  // variable format 4 leaves out.
  Names designated() const {
    return {name_of(c->designated_6e0), name_of(c->designated_6e8), name_of(c->designated_6f0),
            name_of(c->designated_708), name_of(c->designated_710), name_of(c->designated_718),
            name_of(c->designated_720), name_of(c->designated_728), name_of(c->excluded_var)};
  }

  rskcon* c = nullptr;
  Connection* conn = nullptr;
};

// A designated field holds the directory's variable its row names, when it
// has the row's kind; none is null.
TEST_F(KernelVariableQueries, DesignatedVariablesAreTheNamedVariablesOfTheirKind) {
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  const std::string none = "(null)";
  EXPECT_EQ(designated(), Names(9, none));
  define("amount", 3);
  define("MATDATE", 3);
  define("COUPON", 2);  // a risk factor is no designated transaction field
  define("BALANCE", 3);
  define("CFDATE", 3);
  define("CFAMOUNT", 3);
  define("CFCURRENCY", 3);
  define("NUMERAIRE", 2);
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(designated(), (Names{"amount", "MATDATE", none, "BALANCE", none, "CFDATE", "CFAMOUNT",
                                 "CFCURRENCY", "NUMERAIRE"}));
  // A deleted variable leaves its field; a new one of the name takes it.
  ASSERT_EQ(appa_var_delete(c, c->designated_6e0), 0);
  EXPECT_EQ(c->designated_6e0, nullptr);
  define("AMOUNT", 3);
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(name_of(c->designated_6e0), "AMOUNT");
}

// The instrument variables are those an instrument type carries, once, in
// the directory's order, without INSTID and INSTTYPE; the format-4 chain the
// risk factors and reference values. A delete takes a variable out of both
// at once, and a refresh makes no block it does not keep.
TEST_F(KernelVariableQueries, ChainsFollowTheDirectory) {
  for (const auto& [name, kind] : std::vector<std::pair<std::string, int32_t>>{
           {"X", 3}, {"Y", 3}, {"RF", 2}, {"Z", 3}, {"REF", 6}, {"W", 3}, {"OUT", 7}})
    define(name, kind);
  instype("T1", {"Z", "X", "INSTID", "RF"});
  instype("T2", {"X", "W", "INSTTYPE"});
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(names_of(c->instvar_rec->chain), (Names{"X", "RF", "Z", "W"}));
  EXPECT_EQ(names_of(c->format4_rec->chain), (Names{"RF", "REF"}));

  const uint64_t blocks = conn->allocator().live_blocks();
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(conn->allocator().live_blocks(), blocks);

  const counted_str x = counted("X"), rf = counted("RF");
  ASSERT_EQ(appa_var_delete(c, appa_var_find(c, &x)), 0);
  ASSERT_EQ(appa_var_delete(c, appa_var_find(c, &rf)), 0);
  EXPECT_EQ(names_of(c->instvar_rec->chain), (Names{"Z", "W"}));
  EXPECT_EQ(names_of(c->format4_rec->chain), (Names{"REF"}));
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(names_of(c->instvar_rec->chain), (Names{"Z", "W"}));
}

// A link that cannot be made leaves its chain empty and says so; the next
// refresh makes it whole.
TEST_F(KernelVariableQueries, AChainWithoutMemoryIsLeftEmpty) {
  define("X", 3);
  define("RF", 2);
  instype("T1", {"X"});
  conn->allocator().fail_nth(1);
  EXPECT_FALSE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(names_of(c->instvar_rec->chain), Names{});
  EXPECT_EQ(names_of(c->format4_rec->chain), (Names{"RF"}));
  ASSERT_TRUE(qel::kernel::refresh_pds_variables(*conn));
  EXPECT_EQ(names_of(c->instvar_rec->chain), (Names{"X"}));
}

// Counterparty type CORP uses RATING, data source SRC1 maps SECTOR;
// mitigation type COLL uses HAIRCUT.
class KernelRenameChecks : public KernelVariableQueries {
 protected:
  void SetUp() override {
    KernelVariableQueries::SetUp();
    auto vardef = [](const std::string& name) {
      return DefItem::make_list(name, {DefItem::make_number("MAPPABLE", 1)});
    };
    auto uses = [](const std::string& type, const std::string& var) {
      return DefItem::make_list(
          "TYPES",
          {DefItem::make_list(
              type, {DefItem::make_list("VARIABLES", {DefItem::make_text(std::nullopt, var)})})});
    };
    const Def cpty(
        {DefItem::make_list(
             "VARDEFS", {vardef("RATING"), vardef("SECTOR"), vardef("FREE"), vardef(long_name)}),
         uses("CORP", long_name),
         DefItem::make_list(
             "DATASOURCES",
             {DefItem::make_list(
                 "SRC1", {DefItem::make_text("LOCATION", "LIB.SRC1"),
                          DefItem::make_list("VARIABLES",
                                             {DefItem::make_text("SECTOR", "SECTOR_COL")})})})});
    ASSERT_EQ(conn->parts().load(PartKind::counterparty, cpty, c->temp_env), 0);
    const Def mitig({DefItem::make_list("VARDEFS", {vardef("HAIRCUT"), vardef("SPARE")}),
                     uses("COLL", "HAIRCUT")});
    ASSERT_EQ(conn->parts().load(PartKind::mitigation, mitig, c->temp_env), 0);
  }
  // The check with a message of `size` bytes, a guard after it: the result
  // and the message.
  std::pair<int32_t, std::string> check(unsigned slot, const std::string& name, int32_t kind,
                                        uint16_t size) {
    return qel::test::guarded_message(size, [&](counted_str* message) {
      return slot == 315 ? appa_cptyvar_rename_check(c, name.c_str(), message, kind)
                         : appa_mitvar_rename_check(c, name.c_str(), message, kind);
    });
  }

  const std::string long_name = std::string(64, 'R');
};

// A used variable cannot be renamed, for the reason the delete check gives;
// a kind that is not the slot's part is refused with its own.
TEST_F(KernelRenameChecks, ARenameCheckAnswersAsTheDeleteCheck) {
  struct Case {
    unsigned slot;
    std::string name;
    int32_t kind;
    bool refused;
    std::string message;
  };
  const Case cases[] = {
      {315, long_name, 11, true, "Variable " + long_name + " is used by counterparty type CORP."},
      {315, "sector ", 11, true, "Variable sector is used by counterparty data source SRC1."},
      {315, "FREE", 11, false, ""},
      {315, "HAIRCUT", 11, false, ""},
      {317, "HAIRCUT", 12, true, "Variable HAIRCUT is used by mitigation type COLL."},
      {317, "SPARE", 12, false, ""},
      {317, "SECTOR", 12, false, ""},
      {315, "FREE", 12, true, "Variable kind 12 is not a counterparty variable kind."},
      {317, "HAIRCUT", 11, true, "Variable kind 11 is not a mitigation variable kind."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.slot << " " << k.name << " " << k.kind);
    const auto [r, message] = check(k.slot, k.name, k.kind, 1024);
    EXPECT_EQ(r != 0, k.refused);
    EXPECT_EQ(message, k.message);
  }
  counted_str message{1024, 0, nullptr};
  EXPECT_NE(appa_cptyvar_rename_check(c, nullptr, &message, 11), 0);
}

// The reason is cut to the message's size, the last byte kept for the NUL.
TEST_F(KernelRenameChecks, ARenameReasonStaysWithinTheMessage) {
  const std::string full = "Variable " + long_name + " is used by counterparty type CORP.";
  for (const uint16_t size : {uint16_t{1024}, uint16_t(full.size() + 1), uint16_t(full.size()),
                              uint16_t{20}, uint16_t{1}}) {
    const auto [r, message] = check(315, long_name, 11, size);
    EXPECT_NE(r, 0) << size;
    EXPECT_EQ(message, full.substr(0, size - 1u)) << size;
  }
  const auto [r, message] = check(317, "HAIRCUT", 11, 10);
  EXPECT_NE(r, 0);
  EXPECT_EQ(message, "Variable ");
}

}  // namespace
