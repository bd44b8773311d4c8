// The parts' variable definitions from the directory's variables: a
// counterparty or mitigation variable set into its part (one definition per
// name, mappable and default as the variable says, its label, role, type and
// default value kept with the stored part), the parts filled from every such
// variable when a connection's part is initialised (again and again to the
// same end), the definitions stored with a part still read, a variable
// winning over a stored one of its name; and the check that every variable's
// references name variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/htab.h"
#include "platform/kernel/def.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;
using qel::test::counted;

constexpr int32_t kCounterparty = 11, kMitigation = 12;

class KernelPartDefinitions : public qel::test::KernelConnectionFixture {
 protected:
  KernelPartDefinitions() : KernelConnectionFixture("kernel-partvars") {}

  // A variable of the directory as the define slot makes it from the items
  // of its definition list: LABEL gives the label, a DEFAULT item makes it a
  // default variable of its part and MAPPABLE 0 one no data source maps; the
  // whole list is the variable's definition. (The record's fields are set
  // here by hand, as the define slot sets them.)
  rsk_var* variable(const std::string& name, int32_t kind, std::vector<DefItem> items = {}) {
    rsk_var* var = Kernel::get().find(c)->objects().define_variable(name, kind);
    EXPECT_NE(var, nullptr) << name;
    if (var == nullptr) return nullptr;
    auto def = std::make_unique<Def>(std::move(items));
    if (const std::optional<std::string> label = def->text("LABEL"))
      var->props.head = Kernel::get().find(c)->text(*label);
    var->part_var_flags = 0;
    if (def->find("DEFAULT") != nullptr) var->part_var_flags |= 0x01;
    if (def->number("MAPPABLE") == 0.0) var->part_var_flags |= 0x02;
    if (kind == 3) var->kind_flags |= 0x08;
    var->props.def = def.get();
    defs.push_back(std::move(def));
    return var;
  }

  static htab* vardefs(rskcon* c, PartKind kind) {
    if (kind == PartKind::counterparty) return c->cpty_part ? c->cpty_part->vardefs : nullptr;
    return c->mitig_part ? c->mitig_part->vardefs : nullptr;
  }
  static htab* defaults(rskcon* c, PartKind kind) {
    if (kind == PartKind::counterparty) return c->cpty_part ? c->cpty_part->defaults : nullptr;
    return c->mitig_part ? c->mitig_part->defaults : nullptr;
  }
  static rsk_part_var* definition(rskcon* c, PartKind kind, const char* name) {
    htab* table = vardefs(c, kind);
    return table != nullptr ? static_cast<rsk_part_var*>(htab_find(table, name)) : nullptr;
  }
  static bool is_default(rskcon* c, PartKind kind, const char* name) {
    htab* table = defaults(c, kind);
    return table != nullptr && htab_find(table, name) != nullptr;
  }
  // The names a part defines, sorted.
  static std::vector<std::string> names(htab* table) {
    std::vector<std::string> out;
    if (table == nullptr) return out;
    htab_iter* it = htab_iter_new(table);
    for (void* v = htab_iter_first(it); v != nullptr; v = htab_iter_next(it)) {
      const counted_str& n = static_cast<rsk_part_var*>(v)->name;
      out.emplace_back(n.text, n.length);
    }
    htab_iter_free(it);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The row of a definition in the part as it is stored.
  std::optional<Def> stored_row(PartKind kind, const std::string& name) {
    const Def part = Kernel::get().find(c)->parts().to_def(kind);
    const std::vector<DefItem>* rows = part.list("VARDEFS");
    if (rows == nullptr) return std::nullopt;
    for (const DefItem& row : *rows)
      if (row.name && *row.name == name) return Def(row.items);
    return std::nullopt;
  }

  static int32_t set(rskcon* c, PartKind kind, const std::string& name, const std::string& label,
                     const std::string& role, int32_t type, rsk_var* var) {
    const counted_str n = counted(name), l = counted(label), r = counted(role);
    return kind == PartKind::counterparty ? appa_cptyvar_set(c, &n, &l, &r, type, var)
                                          : appa_mitvar_set(c, &n, &l, &r, type, var);
  }
  static int32_t init(rskcon* c, PartKind kind) {
    return kind == PartKind::counterparty ? appa_cpty_connection_init(c, 0)
                                          : appa_mit_connection_init(c, 0);
  }

  std::vector<std::unique_ptr<Def>> defs;  // the variables' definitions
};

struct Family {
  const char* label;
  PartKind kind;
  int32_t var_kind;
};
const Family families[] = {
    {"counterparty", PartKind::counterparty, kCounterparty},
    {"mitigation", PartKind::mitigation, kMitigation},
};

// One definition per name, replaced in its place; mappable and default as
// the variable's flags say; what the caller gave (label, role, type) and the
// default's value kept, and stored with the part.
TEST_F(KernelPartDefinitions, SettingAVariableAddsOrReplacesItsOneDefinition) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    const std::string name = std::string(f.label).substr(0, 4) + "RATING";
    rsk_var* var = variable(name, f.var_kind, {DefItem::make_text("LABEL", "Rating")});
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(vardefs(c, f.kind), nullptr) << "no part yet";

    ASSERT_EQ(set(c, f.kind, name, "Rating", "RATINGROLE", 2, var), 0);
    ASSERT_NE(vardefs(c, f.kind), nullptr) << "the part is made when missing";
    rsk_part_var* first = definition(c, f.kind, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mappable, 1);
    EXPECT_FALSE(is_default(c, f.kind, name.c_str()));
    std::optional<Def> row = stored_row(f.kind, name);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("LABEL"), "Rating");
    EXPECT_EQ(row->text("ROLE"), "RATINGROLE");
    EXPECT_EQ(row->number("TYPE"), 2);
    EXPECT_EQ(row->find("VALUE"), nullptr) << "no default, no value";

    // The variable is now a default one that no data source maps: set again,
    // the one definition changes in its place.
    var->part_var_flags = 0x01 | 0x02;
    defs.back()->items().push_back(DefItem::make_number("DEFAULT", 7));
    ASSERT_EQ(set(c, f.kind, name, "", "OTHERROLE", 3, var), 0);
    EXPECT_EQ(htab_count(vardefs(c, f.kind)), 1);
    EXPECT_EQ(definition(c, f.kind, name.c_str()), first) << "replaced in its place";
    EXPECT_EQ(first->mappable, 0);
    EXPECT_TRUE(is_default(c, f.kind, name.c_str()));
    row = stored_row(f.kind, name);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("LABEL"), "");
    EXPECT_EQ(row->text("ROLE"), "OTHERROLE");
    EXPECT_EQ(row->number("TYPE"), 3);
    EXPECT_EQ(row->number("VALUE"), 7) << "the default's value";

    // Back to an ordinary variable: no longer a default.
    var->part_var_flags = 0;
    ASSERT_EQ(set(c, f.kind, name, "Rating", "RATINGROLE", 2, var), 0);
    EXPECT_EQ(first->mappable, 1);
    EXPECT_FALSE(is_default(c, f.kind, name.c_str()));
    EXPECT_EQ(htab_count(vardefs(c, f.kind)), 1);
  }
}

TEST_F(KernelPartDefinitions, ASetIsRefusedForAVariableThatIsNotThePartsOwn) {
  rsk_var* cpty = variable("CPTYVAR", kCounterparty);
  rsk_var* field = variable("FIELD", 3);
  ASSERT_NE(cpty, nullptr);
  ASSERT_NE(field, nullptr);
  rsk_var stranger{};
  stranger.kind = kCounterparty;
  struct Case {
    const char* what;
    rskcon* conn;
    PartKind kind;
    std::string name;
    rsk_var* var;
  };
  const Case cases[] = {
      {"no connection", nullptr, PartKind::counterparty, "CPTYVAR", cpty},
      {"no variable", c, PartKind::counterparty, "CPTYVAR", nullptr},
      {"a record the directory does not hold", c, PartKind::counterparty, "CPTYVAR", &stranger},
      {"a transaction field", c, PartKind::counterparty, "FIELD", field},
      {"a counterparty variable into the mitigation part", c, PartKind::mitigation, "CPTYVAR",
       cpty},
      {"a blank name", c, PartKind::counterparty, "   ", cpty},
  };
  for (const Case& k : cases) EXPECT_NE(set(k.conn, k.kind, k.name, "", "", 1, k.var), 0) << k.what;
  EXPECT_TRUE(names(vardefs(c, PartKind::counterparty)).empty());
  EXPECT_TRUE(names(vardefs(c, PartKind::mitigation)).empty());
}

// The part's initialisation defines every variable of its kind (not those
// of the other part, nor other kinds), and does it again when called again:
// new variables come in, nothing is doubled.
TEST_F(KernelPartDefinitions, InitialisingAPartFillsItFromTheVariablesOfItsKind) {
  for (const Family& f : families) {
    const std::string p = std::string(f.label).substr(0, 1);
    ASSERT_NE(variable(p + "PLAIN", f.var_kind), nullptr);
    ASSERT_NE(variable(p + "DEF", f.var_kind, {DefItem::make_text("DEFAULT", "AAA")}), nullptr);
    ASSERT_NE(variable(p + "FIXED", f.var_kind, {DefItem::make_number("MAPPABLE", 0)}), nullptr);
  }
  ASSERT_NE(variable("FIELD", 3), nullptr);
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    const std::string p = std::string(f.label).substr(0, 1);
    ASSERT_EQ(init(c, f.kind), 0);
    const std::vector<std::string> want = {p + "DEF", p + "FIXED", p + "PLAIN"};
    EXPECT_EQ(names(vardefs(c, f.kind)), want);
    EXPECT_EQ(names(defaults(c, f.kind)), std::vector<std::string>{p + "DEF"});
    ASSERT_NE(definition(c, f.kind, (p + "PLAIN").c_str()), nullptr);
    ASSERT_NE(definition(c, f.kind, (p + "FIXED").c_str()), nullptr);
    EXPECT_EQ(definition(c, f.kind, (p + "PLAIN").c_str())->mappable, 1);
    EXPECT_EQ(definition(c, f.kind, (p + "FIXED").c_str())->mappable, 0);
    const std::optional<Def> row = stored_row(f.kind, p + "DEF");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("VALUE"), "AAA");

    rsk_part_var* plain = definition(c, f.kind, (p + "PLAIN").c_str());
    ASSERT_EQ(init(c, f.kind), 0);
    EXPECT_EQ(names(vardefs(c, f.kind)), want) << "the same again";
    EXPECT_EQ(definition(c, f.kind, (p + "PLAIN").c_str()), plain);

    ASSERT_NE(variable(p + "LATE", f.var_kind), nullptr);
    ASSERT_EQ(init(c, f.kind), 0);
    EXPECT_EQ(names(vardefs(c, f.kind)),
              (std::vector<std::string>{p + "DEF", p + "FIXED", p + "LATE", p + "PLAIN"}))
        << "a variable defined since, in a part already made";
  }
}

// An environment saved with definitions stored in its part opens with them;
// a variable of the part's kind wins over a stored definition of its name,
// whether it is there before the part is read or comes after.
TEST_F(KernelPartDefinitions, StoredDefinitionsAreStillReadAndAVariableWinsOverThem) {
  ASSERT_EQ(create(c, "PARTS1"), 0);
  auto& parts = Kernel::get().find(c)->parts();
  ASSERT_NE(parts.define_variable(PartKind::counterparty, "OLD", true, false), nullptr);
  ASSERT_NE(parts.define_variable(PartKind::counterparty, "RATING", true, false), nullptr);
  ASSERT_EQ(appc_entry_save(c, appa_cptypart_entry(c, c->allocator), 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);

  // Opened again: the stored rows are read; then the variable comes.
  ASSERT_EQ(open(c, "PARTS1"), 0);
  EXPECT_EQ(names(vardefs(c, PartKind::counterparty)), (std::vector<std::string>{"OLD", "RATING"}));
  ASSERT_NE(variable("RATING", kCounterparty,
                     {DefItem::make_number("MAPPABLE", 0), DefItem::make_number("DEFAULT", 1)}),
            nullptr);
  ASSERT_EQ(appa_cpty_connection_init(c, 0), 0);
  EXPECT_EQ(names(vardefs(c, PartKind::counterparty)), (std::vector<std::string>{"OLD", "RATING"}));
  EXPECT_EQ(definition(c, PartKind::counterparty, "OLD")->mappable, 1) << "the stored row";
  EXPECT_EQ(definition(c, PartKind::counterparty, "RATING")->mappable, 0) << "the variable's";
  EXPECT_TRUE(is_default(c, PartKind::counterparty, "RATING"));

  // The stored part read with the variable already there.
  const Def stored({DefItem::make_list(
      "VARDEFS", {DefItem::make_list("RATING", {DefItem::make_number("MAPPABLE", 1),
                                                DefItem::make_number("DEFAULT", 0)})})});
  ASSERT_EQ(parts.load(PartKind::counterparty, stored, c->temp_env), 0);
  EXPECT_EQ(definition(c, PartKind::counterparty, "RATING")->mappable, 0) << "the variable's";
  EXPECT_TRUE(is_default(c, PartKind::counterparty, "RATING"));
}

// Every reference a variable's definition makes (REFNAME1, REFNAME2) must
// name a variable of the directory or a system variable; an empty one names
// nothing.
TEST_F(KernelPartDefinitions, DependenciesResolveWhenEveryReferenceNamesAVariable) {
  ASSERT_NE(variable("KNOWN", 3), nullptr);
  rsk_var* var = variable("REFERRING", 2);
  ASSERT_NE(var, nullptr);
  Def& def = *defs.back();
  struct Case {
    const char* what;
    std::vector<DefItem> items;
    bool resolves;
  };
  const Case cases[] = {
      {"no references", {}, true},
      {"empty references",
       {DefItem::make_text("REFNAME1", ""), DefItem::make_text("REFNAME2", "   ")},
       true},
      {"a known variable", {DefItem::make_text("REFNAME1", "KNOWN")}, true},
      {"a known variable, as written", {DefItem::make_text("REFNAME2", "known  ")}, true},
      {"a system variable", {DefItem::make_text("REFNAME1", "INSTID")}, true},
      {"an unknown name in REFNAME1", {DefItem::make_text("REFNAME1", "NOSUCH")}, false},
      {"an unknown name in REFNAME2",
       {DefItem::make_text("REFNAME1", "KNOWN"), DefItem::make_text("REFNAME2", "NOSUCH")},
       false},
      {"a name longer than any variable's",
       {DefItem::make_text("REFNAME1", std::string(70, 'K'))},
       false},
  };
  for (const Case& k : cases) {
    def.items() = k.items;
    EXPECT_EQ(appa_var_dependencies_resolve(c) == 0, k.resolves) << k.what;
  }
  def.items().clear();
  EXPECT_NE(appa_var_dependencies_resolve(nullptr), 0) << "no connection";
}

}  // namespace
