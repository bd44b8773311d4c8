// Object properties in the kernel: the entry type word of every object type
// code (C47), properties loaded from a stored list and written back (C80,
// C82), and the catalog facts of a stored entry (C92 mode 4), read from T's
// catalog for an object of T and from the environment's own otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/kinds.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using I = DefItem;

class KernelProperties : public qel::test::KernelConnectionFixture {
 protected:
  KernelProperties() : KernelConnectionFixture("kernel-props") {}

  SLIST* new_list() {
    SLIST* list = nullptr;
    EXPECT_NE(host_slist_create(&list, c->list_ctx, 8), 0);
    return list;
  }
  SLIST* list_of(const Def& def) {
    SLIST* list = new_list();
    auto& lists = host.part<qel::platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    EXPECT_EQ(def.to_list(lists, list), 0);
    return list;
  }
  Def def_of(SLIST* list) {
    const auto def = Kernel::get().find(c)->definition_of(list);
    EXPECT_TRUE(def);
    return def.value_or(Def());
  }
  static Def project(const std::string& name, std::vector<DefItem> props) {
    return Def({I::make_text("NAME", name), I::make_text("DESC", "a project"),
                I::make_list("PROPERTIES", std::move(props))});
  }
};

// Every kind of kinds.def answers its entry type; the kinds without a row
// theirs; any other code nonzero and blanks.
TEST_F(KernelProperties, EntryTypeOfEveryCode) {
  std::vector<std::pair<int32_t, std::string>> cases = {
      {12, "VARIABLE"}, {11, "ENVIRONM"}, {26, "COUNTERP"}, {27, "MITIGATE"}, {8, "RISK1   "}};
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows()) {
    std::string word(row.entry_type);
    word.resize(8, ' ');
    cases.emplace_back(static_cast<int32_t>(row.kind), word);
  }
  for (const auto& [code, word] : cases) {
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(appc_objtype_entry_type(c, code, out), 0) << code;
    EXPECT_EQ(std::string(out, 8), word) << code;
  }
  for (const int32_t code : {0, 3, 99, -1}) {
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_NE(appc_objtype_entry_type(c, code, out), 0) << code;
    EXPECT_EQ(std::string(out, 8), "        ") << code;
  }
}

// C80 loads the PROPERTIES sublist (none: no properties) and sets load
// state 2; C82 writes one item per property. A define that replaces the
// object sets the load state back.
TEST_F(KernelProperties, PropertiesLoadedFromAListAndWritten) {
  rsk_entry* e = ko::define(c, ObjectKind::project, project("P1", {}), true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->props.load_state, 0);
  SLIST* out = new_list();
  EXPECT_EQ(appc_props_to_list(c, &e->props, out), 0);
  EXPECT_TRUE(def_of(out).items().empty()) << "nothing loaded, nothing written";

  const Def stored = project("P1", {I::make_text("COLOR", "red"), I::make_number("WEIGHT", 2)});
  appc_props_from_list(c, &e->props, list_of(stored));
  EXPECT_EQ(e->props.load_state, 2);
  EXPECT_EQ(appc_props_to_list(c, &e->props, out), 0);
  const Def written = def_of(out);
  ASSERT_EQ(written.items().size(), 2u);
  EXPECT_EQ(written.text("COLOR"), "red");
  EXPECT_EQ(written.number("WEIGHT"), 2);

  // A list without PROPERTIES: loaded, and empty.
  appc_props_from_list(c, &e->props, list_of(Def({I::make_text("NAME", "P1")})));
  EXPECT_EQ(e->props.load_state, 2);
  SLIST* none = new_list();
  EXPECT_EQ(appc_props_to_list(c, &e->props, none), 0);
  EXPECT_TRUE(def_of(none).items().empty());

  appc_props_from_list(c, &e->props, list_of(stored));
  ASSERT_EQ(ko::define(c, ObjectKind::project, project("P1", {}), true), e);
  EXPECT_EQ(e->props.load_state, 0) << "a replaced definition's properties are read again";
}

// Mode 4: CATALOG, ENTRY, ENTRYTYPE, CREATED, MODIFIED of the stored entry.
// An object of T is described from T's catalog, one of a saved environment
// from that environment's catalog; an entry no catalog holds has no dates.
TEST_F(KernelProperties, CatalogFactsOfStoredEntries) {
  ASSERT_EQ(create(c, "ENVS.E1", "first"), 0);
  rsk_entry* saved = ko::define(c, ObjectKind::project, project("SAVED", {}), true);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(appc_entry_save(c, saved, 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(open(c, "ENVS.E1"), 0);
  const counted_str saved_name = qel::test::counted("SAVED");
  saved = appa_project_find(c, &saved_name);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->env, c->cur_env);

  rsk_entry* staged =
      ko::define(c, ObjectKind::filter, ko::typical(ObjectKind::filter, "F1"), true);
  ASSERT_NE(staged, nullptr);
  ASSERT_EQ(appc_entry_save(c, staged, 0), 0);
  rsk_entry* unstored = ko::define(c, ObjectKind::prs, ko::typical(ObjectKind::prs, "R1"), true);
  ASSERT_NE(unstored, nullptr);

  const std::string temp(c->temp_env->qualified.text, c->temp_env->qualified.length);
  struct Case {
    rsk_entry* entry;
    std::string catalog, entry_type;
    bool dated;
  };
  const Case cases[] = {
      {saved, "ENVS.E1", "PROJECT", true},
      {staged, temp, "FILTER", true},
      {unstored, temp, "PRS", false},
  };
  for (const Case& k : cases) {
    const std::string name(k.entry->catalog_name.text, k.entry->catalog_name.length);
    SCOPED_TRACE(name);
    SLIST* out = new_list();
    EXPECT_EQ(appc_entry_props_get(c, &k.entry->props, k.entry->env, k.entry->catalog_name.text,
                                   static_cast<int16_t>(k.entry->catalog_name.length),
                                   k.entry->objtype, 4, out),
              0);
    const Def facts = def_of(out);
    ASSERT_EQ(facts.items().size(), 5u);
    EXPECT_EQ(facts.text("CATALOG"), k.catalog);
    EXPECT_EQ(facts.text("ENTRY"), name);
    EXPECT_EQ(facts.text("ENTRYTYPE"), k.entry_type);
    for (const char* date : {"CREATED", "MODIFIED"}) {
      ASSERT_TRUE(facts.number(date)) << date;
      EXPECT_EQ(std::isnan(*facts.number(date)), !k.dated) << date;
      if (k.dated) {
        EXPECT_GT(*facts.number(date), 0) << date;
      }
    }
  }
  // A code of no entry type, or another mode: nothing added.
  SLIST* out = new_list();
  EXPECT_NE(appc_entry_props_get(c, &saved->props, saved->env, "SAVED", 5, 99, 4, out), 0);
  EXPECT_NE(appc_entry_props_get(c, &saved->props, saved->env, "SAVED", 5, 30, 2, out), 0);
  EXPECT_TRUE(def_of(out).items().empty());
}

}  // namespace
