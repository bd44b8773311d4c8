// Instrument types, transaction data and transaction sources through the
// kernel's slots: finders that compare names case-blind and refuse unusable
// ones; a create that replaces in place; defaults kept under the kind words
// a reader files as numeric and character; validation; transaction sources
// chaining transaction data once; objects stored, saved and loaded again by a
// new connection that opens the environment; a stored object deleted and
// tombstoned until the save; deleted records reading blank (reported in the
// sanitizer build) and reused.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/retired.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::kernel::Objects;
using qel::store::CatalogMode;

counted_str cs(std::string_view text) {
  return {static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()), text.data()};
}

std::string text_of(const counted_str& c) {
  return c.text == nullptr ? std::string() : std::string(c.text, c.length);
}

class KernelObjects : public qel::test::KernelConnectionFixture {
 protected:
  KernelObjects() : KernelConnectionFixture("kernel-objects") {}

  // A connection with the variables X, Y and Z (fixtures define them until
  // variables have slots of their own).
  rskcon* start() override {
    rskcon* r = KernelEnvFixture::start();
    if (r == nullptr) return nullptr;
    for (const char* v : {"X", "Y", "Z"}) EXPECT_NE(objects(r).define_variable(v, 1), nullptr);
    return r;
  }
  static Objects& objects(rskcon* r) { return Kernel::get().find(r)->objects(); }
  uint64_t live_blocks() { return Kernel::get().find(c)->allocator().live_blocks(); }

  static rsk_instype* instype(rskcon* r, const std::string& name, const std::string& super = "") {
    const counted_str n = cs(name), s = cs(super), d = cs("a type");
    void* out = nullptr;
    EXPECT_EQ(appa_instype_create(r, &out, &n, &s, &d, 0, 0, r->temp_env, 0, 0), 0);
    return static_cast<rsk_instype*>(out);
  }
  static rsk_entry* tdata(rskcon* r, const std::string& name) {
    const counted_str n = cs(name), d = cs("positions"), k = cs("CLASS1"), m = cs("WORK.POS");
    rsk_entry* out = nullptr;
    EXPECT_EQ(appa_tdata_create(r, &out, &n, &d, 5, &k, &m, 0, 0), 0);
    return out;
  }
  static rsk_entry* tsource(rskcon* r, const std::string& name) {
    const counted_str n = cs(name), d = cs("a source");
    rsk_entry* out = nullptr;
    EXPECT_EQ(appa_tsource_define(r, &out, &n, &d, 0), 0);
    return out;
  }
};

// One finder per kind, the same rule for each: case-blind, trailing blanks
// ignored; nothing for a null, empty or over-long name.
TEST_F(KernelObjects, FindersCompareCaseBlindAndRefuseUnusableNames) {
  rsk_instype* bond = instype(c, "Bond");
  rsk_entry* td = tdata(c, "Td1");
  rsk_entry* ts = tsource(c, "Ts1");
  ASSERT_NE(bond, nullptr);
  ASSERT_NE(td, nullptr);
  ASSERT_NE(ts, nullptr);
  ASSERT_NE(td->object, nullptr);
  EXPECT_EQ(static_cast<rsk_tdata*>(td->object)->entry, td);

  // Each spelling is made from the name as defined.
  struct Case {
    const char* what;
    std::optional<std::string> (*spell)(const std::string&);  // none: a null record
    bool found;
  };
  const Case cases[] = {
      {"as defined", [](const std::string& n) -> std::optional<std::string> { return n; }, true},
      {"upper case",
       [](const std::string& n) -> std::optional<std::string> {
         std::string u = n;
         for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return u;
       },
       true},
      {"trailing blanks",
       [](const std::string& n) -> std::optional<std::string> { return n + "   "; }, true},
      {"a prefix",
       [](const std::string& n) -> std::optional<std::string> { return n.substr(0, n.size() - 1); },
       false},
      {"longer", [](const std::string& n) -> std::optional<std::string> { return n + "X"; }, false},
      {"empty", [](const std::string&) -> std::optional<std::string> { return ""; }, false},
      {"33 characters",
       [](const std::string& n) -> std::optional<std::string> {
         return n + std::string(33 - n.size(), 'Q');
       },
       false},
      {"null", [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
       false},
  };
  struct Kind {
    std::string name;
    const void* want;
    const void* (*find)(rskcon*, const counted_str*);
  };
  const Kind kinds[] = {
      {"Bond", bond,
       [](rskcon* r, const counted_str* n) -> const void* { return appa_instype_find(r, n); }},
      {"Td1", td,
       [](rskcon* r, const counted_str* n) -> const void* { return appa_tdata_find(r, n); }},
      {"Ts1", ts,
       [](rskcon* r, const counted_str* n) -> const void* { return appa_tsource_find(r, n); }},
  };
  for (const Case& k : cases) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(k.what) + " over " + kind.name);
      const std::optional<std::string> name = k.spell(kind.name);
      const counted_str n = name ? cs(*name) : counted_str{};
      EXPECT_EQ(kind.find(c, name ? &n : nullptr), k.found ? kind.want : nullptr);
    }
  }
}

// Kind 1 is kept under the kind word 2 and kind 2 under 3: a reader that
// files word 2 as numeric never sees a text as a number. A default of the
// same variable is replaced where it stands.
TEST_F(KernelObjects, DefaultsAreKeptUnderTheKindWordsTheirReaderFiles) {
  rsk_instype* t = instype(c, "BOND");
  ASSERT_NE(t, nullptr);
  const counted_str x = cs("X"), y = cs("Y"), lower_x = cs("x");
  struct Case {
    const counted_str* var;
    double number;
    const char* text;
    int32_t length, kind;
    int32_t result;
    int32_t word;  // of the variable's default afterwards (0: none)
  };
  const Case cases[] = {
      {&x, 1.5, nullptr, 0, 1, 0, 2},        // numeric
      {&y, 0, "AAA", 3, 2, 0, 3},            // character
      {&lower_x, 2.5, nullptr, 0, 1, 0, 2},  // replaces X's, in its place
      {&y, 0, "ABCDEF", 2, 2, 0, 3},         // only the counted length
      {&y, 0, nullptr, 4, 2, 1, 3},          // a length and no text
      {&x, 0, nullptr, 0, 3, 1, 2},          // no such kind
      {&x, 0, nullptr, 0, 0, 1, 2},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(appa_instype_set_default(c, t, k.var, k.number, k.text, k.length, k.kind), k.result);
  }
  ASSERT_EQ(t->default_count, 2);
  const rsk_default* first = t->defaults;
  const rsk_default* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(text_of(first->var), "x") << "replaced in its place, under the new spelling";
  EXPECT_EQ(first->kind, 2);
  EXPECT_EQ(first->number, 2.5);
  EXPECT_EQ(text_of(second->var), "Y");
  EXPECT_EQ(second->kind, 3);
  EXPECT_EQ(text_of(second->text), "AB");
  EXPECT_TRUE(std::isnan(second->number)) << "a character default has the missing number";
}

// A create of a known name keeps the entry and the record and empties them;
// over an inherited type it makes an overwritten one.
TEST_F(KernelObjects, ACreateReplacesInPlace) {
  rsk_instype* t = instype(c, "BOND");
  ASSERT_NE(t, nullptr);
  const counted_str x = cs("X"), p = cs("PRICER"), i1 = cs("IN1");
  ASSERT_EQ(appa_instype_add_var(c, t, &x), 0);
  ASSERT_EQ(appa_instype_add_action(c, t, 3, &p), 0);
  ASSERT_EQ(appa_instype_add_action(c, t, 2, &i1), 0);
  ASSERT_EQ(appa_instype_set_default(c, t, &x, 1, nullptr, 0, 1), 0);
  rsk_entry* entry = objects(c).entry_of(t);
  ASSERT_NE(entry, nullptr);
  const uint64_t blocks = live_blocks();

  entry->inhtype = rsk_inh_inherited;
  rsk_instype* again = instype(c, "bond");
  EXPECT_EQ(again, t);
  EXPECT_EQ(objects(c).entry_of(t), entry);
  EXPECT_EQ(c->objects->instypes.chain.count, 1);
  EXPECT_EQ(t->var_count, 0);
  EXPECT_EQ(t->vars, nullptr);
  EXPECT_EQ(t->price, nullptr);
  EXPECT_EQ(t->input_count, 0);
  EXPECT_EQ(t->default_count, 0);
  EXPECT_EQ(text_of(t->name), "bond");
  EXPECT_EQ(text_of(entry->name), "bond") << "the entry in the new spelling";
  EXPECT_EQ(text_of(entry->catalog_name), "BOND");
  EXPECT_EQ(entry->inhtype, rsk_inh_overwritten);
  EXPECT_EQ(t->inhtype, rsk_inh_overwritten);
  EXPECT_LT(live_blocks(), blocks) << "what the type held went back";

  void* none = nullptr;
  const std::string too_long(33, 'L');
  const counted_str empty = cs(""), long_name = cs(too_long);
  EXPECT_NE(appa_instype_create(c, &none, &empty, nullptr, nullptr, 0, 0, c->temp_env, 0, 0), 0);
  EXPECT_NE(appa_instype_create(c, &none, &long_name, nullptr, nullptr, 0, 0, c->temp_env, 0, 0),
            0);
  EXPECT_NE(appa_instype_create(c, nullptr, &x, nullptr, nullptr, 0, 0, c->temp_env, 0, 0), 0);
  EXPECT_EQ(none, nullptr);
}

// Variables must be in the directory and are added once; validation wants a
// known parent type when one is named.
TEST_F(KernelObjects, VariablesAndParentsAreChecked) {
  rsk_instype* t = instype(c, "BOND");
  rsk_instype* child = instype(c, "CALLABLE", "bond");
  rsk_instype* orphan = instype(c, "ORPHAN", "NOSUCH");
  const counted_str x = cs("X"), y = cs("y"), w = cs("W");
  EXPECT_EQ(appa_instype_add_var(c, t, &x), 0);
  EXPECT_EQ(appa_instype_add_var(c, t, &y), 0);
  EXPECT_EQ(appa_instype_add_var(c, t, &x), 0) << "already there";
  EXPECT_NE(appa_instype_add_var(c, t, &w), 0) << "no such variable";
  EXPECT_EQ(t->var_count, 2);
  EXPECT_EQ(text_of(static_cast<rsk_var*>(t->vars->next->item)->name), "Y");

  EXPECT_EQ(appa_instype_validate(c, t, 0), 0);
  EXPECT_EQ(appa_instype_validate(c, child, 0), 0);
  EXPECT_NE(appa_instype_validate(c, orphan, 0), 0);
  EXPECT_NE(appa_instype_validate(c, nullptr, 0), 0);
  EXPECT_NE(appa_instype_add_action(c, t, 1, &x), 0) << "kinds 2 and 3 only";
}

// A source chains each transaction data once and is written into the
// working layer; data sets that are no transaction data are refused.
TEST_F(KernelObjects, TransactionSourcesChainTransactionDataOnce) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  rsk_entry* td = tdata(c, "TD1");
  rsk_entry* ts = tsource(c, "TS1");
  auto* source = static_cast<rsk_tsource*>(ts->object);
  const counted_str td1 = cs("td1"), td2 = cs("TD2");
  EXPECT_NE(appa_tsource_add_tdata(c, source, &td2), 0);
  EXPECT_EQ(appa_tsource_add_tdata(c, source, &td1), 0);
  EXPECT_EQ(appa_tsource_add_tdata(c, source, &td1), 0);
  EXPECT_EQ(source->tdata_count, 1);
  ASSERT_NE(source->tdata, nullptr);
  EXPECT_EQ(source->tdata->item, td);
  EXPECT_NE(appa_tsource_add_tdata(c, nullptr, &td1), 0);
  EXPECT_NE(appa_tsource_add_tdata(c, td->object, &td1), 0) << "not a source";

  const std::optional<Def> def = layer(c).read("TS1", "TSOURCE");
  ASSERT_TRUE(def.has_value()) << "staged";
  const std::vector<DefItem>* sets = def->list("DATASETS");
  ASSERT_NE(sets, nullptr);
  ASSERT_EQ(sets->size(), 1u);
  EXPECT_EQ((*sets)[0].str, "TD1");

  const counted_str col = cs("AMOUNT"), x = cs("X"), w = cs("W");
  auto* t = static_cast<rsk_tdata*>(td->object);
  EXPECT_EQ(appa_tdata_var_map(c, t, &col, &x), 0);
  EXPECT_NE(appa_tdata_var_map(c, t, &col, &w), 0) << "no such variable";
  EXPECT_EQ(t->map_count, 1);
  EXPECT_EQ(text_of(t->maps->column), "AMOUNT");
  EXPECT_EQ(text_of(t->maps->var), "X");
}

// What is stored and saved comes back, with the same definitions, in a new
// connection that opens the environment; the open environment owns it.
TEST_F(KernelObjects, StoredObjectsAreLoadedByTheNextOpen) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  rsk_instype* t = instype(c, "BOND");
  const counted_str x = cs("X"), y = cs("Y"), p = cs("PRICER"), i1 = cs("IN1"), i2 = cs("IN2");
  ASSERT_EQ(appa_instype_add_var(c, t, &x), 0);
  ASSERT_EQ(appa_instype_add_var(c, t, &y), 0);
  ASSERT_EQ(appa_instype_add_action(c, t, 3, &p), 0);
  ASSERT_EQ(appa_instype_add_action(c, t, 2, &i1), 0);
  ASSERT_EQ(appa_instype_add_action(c, t, 2, &i2), 0);
  ASSERT_EQ(appa_instype_set_default(c, t, &x, 1.5, nullptr, 0, 1), 0);
  ASSERT_EQ(appa_instype_set_default(c, t, &y, 0, "AAA", 3, 2), 0);
  t->cashflows = 1;
  ASSERT_EQ(appc_instype_store(c, t, 0, 7), 0);
  rsk_entry* td = tdata(c, "TD1");
  const counted_str col = cs("AMOUNT");
  ASSERT_EQ(appa_tdata_var_map(c, td->object, &col, &x), 0);
  ASSERT_EQ(appc_entry_save(c, td, 0), 0);
  rsk_entry* ts = tsource(c, "TS1");
  ASSERT_EQ(appa_tsource_add_tdata(c, ts->object, &col), 1) << "AMOUNT is no transaction data";
  const counted_str td1 = cs("TD1");
  ASSERT_EQ(appa_tsource_add_tdata(c, ts->object, &td1), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored_names("E1", "RISK1"), std::vector<std::string>{"BOND"});
  EXPECT_EQ(stored_names("E1", "TRANSDS"), std::vector<std::string>{"TD1"});
  EXPECT_EQ(stored_names("E1", "TSOURCE"), std::vector<std::string>{"TS1"});
  EXPECT_EQ(objects(c).entry_of(t)->env, c->cur_env) << "saved: the environment owns it";

  rskcon* other = start();
  ASSERT_EQ(open(other, "E1"), 0);
  ASSERT_EQ(objects(other).size(), 3u);
  for (const auto& [kind, name] :
       std::vector<std::pair<ObjectKind, std::string>>{{ObjectKind::instype, "BOND"},
                                                       {ObjectKind::tdata, "TD1"},
                                                       {ObjectKind::tsource, "TS1"}}) {
    SCOPED_TRACE(name);
    const counted_str n = cs(name);
    rsk_entry* mine = objects(c).find(kind, &n);
    rsk_entry* theirs = objects(other).find(kind, &n);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(objects(other).definition(theirs), objects(c).definition(mine));
    EXPECT_EQ(theirs->env, other->cur_env);
    EXPECT_EQ(theirs->inhtype, rsk_inh_new);
  }
  const counted_str bond = cs("BOND"), ts1 = cs("TS1");
  const auto* loaded = static_cast<const rsk_instype*>(appa_instype_find(other, &bond));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->alias, 7);
  EXPECT_EQ(loaded->cashflows, 1);
  EXPECT_EQ(loaded->defaults->kind, 2);
  EXPECT_EQ(loaded->defaults->next->kind, 3);
  EXPECT_EQ(loaded->env, other->cur_env);
  const auto* source =
      static_cast<const rsk_tsource*>(objects(other).find(ObjectKind::tsource, &ts1)->object);
  ASSERT_EQ(source->tdata_count, 1);
  EXPECT_EQ(source->tdata->item, objects(other).find(ObjectKind::tdata, &td1));

  // Opening another environment drops them.
  ASSERT_EQ(create(other, "ENVS.E2"), 0);
  EXPECT_EQ(objects(other).size(), 0u);
  EXPECT_EQ(other->objects->instypes.chain.count, 0);
  EXPECT_EQ(other->objects->tdata.chain.count, 0);
  EXPECT_EQ(other->objects->tsources.chain.count, 0);
}

// A stored type deleted (C49, then A79) is gone at once and from the
// environment at its save; C49 works on the open environment and the
// working layer only; an inherited type is not deleted.
TEST_F(KernelObjects, ADeletedStoredTypeLeavesTheCatalogAtTheSave) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  for (const char* name : {"BOND", "SWAP"})
    ASSERT_EQ(appc_instype_store(c, instype(c, name), 0, 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(stored_names("E1", "RISK1"), (std::vector<std::string>{"BOND", "SWAP"}));

  const counted_str bond = cs("bond"), swap = cs("SWAP");
  auto* t = static_cast<rsk_instype*>(appa_instype_find(c, &bond));
  ASSERT_NE(t, nullptr);
  const rsk_env* env = t->env;
  ASSERT_EQ(env, c->cur_env);
  EXPECT_NE(
      appc_catalog_entry_delete(c, "OTHER   ", env->name, env->name_length, "bond", 4, "RISK1   "),
      0)
      << "another library";
  EXPECT_NE(appc_catalog_entry_delete(c, env->libref, "E9", 2, "bond", 4, "RISK1   "), 0);
  EXPECT_EQ(
      appc_catalog_entry_delete(c, env->libref, env->name, env->name_length, "bond", 4, "RISK1   "),
      0);
  EXPECT_EQ(appa_instype_delete(c, t), 0);
  EXPECT_EQ(appa_instype_find(c, &bond), nullptr);
  EXPECT_EQ(c->objects->instypes.chain.count, 1);
  EXPECT_EQ(stored_names("E1", "RISK1"), (std::vector<std::string>{"BOND", "SWAP"}))
      << "not before the save";

  auto* inherited = static_cast<rsk_instype*>(appa_instype_find(c, &swap));
  objects(c).entry_of(inherited)->inhtype = rsk_inh_inherited;
  EXPECT_NE(appa_instype_delete(c, inherited), 0);
  EXPECT_EQ(appa_instype_find(c, &swap), inherited);
  EXPECT_NE(appa_instype_delete(c, nullptr), 0);

  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored_names("E1", "RISK1"), std::vector<std::string>{"SWAP"});
  rskcon* other = start();
  ASSERT_EQ(open(other, "E1"), 0);
  EXPECT_EQ(appa_instype_find(other, &bond), nullptr);
  EXPECT_NE(appa_instype_find(other, &swap), nullptr);
}

// A deleted object's entry and record are blank to whoever still holds them,
// and the next object of the kind takes them again.
TEST_F(KernelObjects, ADeletedObjectsRecordsReadBlankAndAreReused) {
  rsk_instype* t = instype(c, "BOND");
  const counted_str x = cs("X");
  ASSERT_EQ(appa_instype_add_var(c, t, &x), 0);
  rsk_entry* entry = objects(c).entry_of(t);
  const uint64_t blocks = live_blocks();
  ASSERT_EQ(appa_instype_delete(c, t), 0);
  if constexpr (qel::kernel::retired_records_poisoned) {
    // The sanitizer build reports the stale read.
    EXPECT_DEATH(
        {
          const void* volatile vars = t->vars;
          (void)vars;
        },
        "use-after-poison");
  } else {
    EXPECT_EQ(t->name.text, nullptr);
    EXPECT_EQ(t->name.length, 0);
    EXPECT_EQ(t->vars, nullptr);
    EXPECT_EQ(entry->name.length, 0);
    EXPECT_EQ(entry->object, nullptr);
  }
  EXPECT_EQ(objects(c).entry_of(t), nullptr);
  EXPECT_LT(live_blocks(), blocks) << "the type's texts and links went back";

  rsk_instype* next = instype(c, "SWAP");
  EXPECT_EQ(next, t) << "the record is reused";
  EXPECT_EQ(objects(c).entry_of(next), entry);
  EXPECT_EQ(text_of(entry->name), "SWAP");
}

// What an environment stores and the kernel cannot take is left out at the
// open, with a line in the log; a variable that is not defined is left out
// of the object that names it.
TEST_F(KernelObjects, StoredEntriesThatDoNotConvertAreLeftOut) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  using I = DefItem;
  struct Case {
    const char* entry;
    const char* type;
    Def def;
    bool loaded;
  };
  const Case cases[] = {
      {"NONAME", "RISK1", Def({I::make_text("DESC", "no name")}), false},
      {"ODD", "RISK1",
       Def({I::make_text("NAME", "ODD"),
            I::make_list("DEFAULTS", {I::make_list(std::nullopt, {I::make_text("NAME", "X"),
                                                                  I::make_number("KIND", 7),
                                                                  I::make_number("VALUE", 1)})})}),
       false},
      {"UNKNOWNVAR", "RISK1",
       Def({I::make_text("NAME", "UNKNOWNVAR"),
            I::make_list("VARIABLES",
                         {I::make_text(std::nullopt, "X"), I::make_text(std::nullopt, "W")})}),
       true},
      {"TD1", "TRANSDS",
       Def({I::make_text("NAME", "TD1"), I::make_number("FORMAT", 3),
            I::make_list("VARIABLES",
                         {I::make_list(std::nullopt, {I::make_text("NAME", "C1"),
                                                      I::make_text("VARNAME", "W")})})}),
       true},
  };
  {
    auto cat = qel::store::Catalog::open(envs, "E1", CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    for (const Case& k : cases)
      ASSERT_EQ(cat.value->write_items(k.entry, k.type, "", k.def.to_items()), 0) << k.entry;
  }
  rskcon* other = start();
  host.log().clear();
  ASSERT_EQ(open(other, "E1"), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry);
    const counted_str n = cs(k.entry);
    const ObjectKind kind =
        std::string(k.type) == "RISK1" ? ObjectKind::instype : ObjectKind::tdata;
    EXPECT_EQ(objects(other).find(kind, &n) != nullptr, k.loaded);
    EXPECT_EQ(host.log().contains(std::string("entry ") + k.entry + " could not be loaded"),
              !k.loaded);
  }
  const counted_str unknown = cs("UNKNOWNVAR"), td1 = cs("TD1");
  const rsk_instype* t = objects(other).find_instype(&unknown);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->var_count, 1) << "W left out";
  EXPECT_TRUE(host.log().contains("names the variable W, which is not defined"));
  EXPECT_EQ(
      static_cast<rsk_tdata*>(objects(other).find(ObjectKind::tdata, &td1)->object)->map_count, 0);
  EXPECT_EQ(objects(other).size(), 2u) << "nothing left of what was refused";
}

}  // namespace
