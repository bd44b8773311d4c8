// Objects defined from host lists through the kernel's from-list slots, the
// working environment's environment-level lists, and the save of an entry
// the open environment inherits: each from-list slot defines in the working
// layer and replaces in place, a refused list keeps the previous
// definition; a CURRENCY list staged in T is in the environment's catalog
// after the save and read back by a new connection; an inherited entry
// saved again is the working layer's, and the save writes it into the
// environment, never into its parent; a TDATA saved with a request's list
// takes its FORMAT by the object type's name.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::store::CatalogItem;
using qel::store::CatalogMode;
using qel::test::counted;

using FromList = int32_t (*)(rskcon*, SLIST*, slist_ctx*, int32_t, int32_t, rsk_entry**, void*);

class KernelFromList : public qel::test::KernelConnectionFixture {
 protected:
  KernelFromList() : KernelConnectionFixture("kernel-from-list") {}
  void TearDown() override {
    qel::kernel::SlotFaults::get().clear();
    for (rskcon* r : live)
      for (SLIST* l : lists_) host_slist_delete(l, slist_with_sublists, r->list_ctx);
    lists_.clear();
    KernelConnectionFixture::TearDown();
  }

  // A host list of the connection with the text items given, in order; an
  // empty name makes an unnamed item.
  SLIST* list(rskcon* r, const std::vector<std::pair<std::string, std::string>>& items) {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, r->list_ctx, 84), 0);
    for (const auto& [name, text] : items)
      EXPECT_EQ(host_slist_insert_char(l, text.data(), static_cast<int32_t>(text.size()), -1,
                                       name.empty() ? nullptr : name.data(),
                                       static_cast<int32_t>(name.size())),
                0);
    lists_.push_back(l);
    return l;
  }
  static qel::kernel::Objects& objects(rskcon* r) { return Kernel::get().find(r)->objects(); }
  static std::string desc_of(rskcon* r, const rsk_entry* e) {
    const std::optional<Def> def = objects(r).definition(e);
    return def ? def->text("DESC").value_or("(none)") : "(no definition)";
  }

  // An environment stored straight into a catalog: its header, inheriting
  // `parents`, and one price rate set PRS1 described by `prs_desc`, when
  // given.
  void environment(const std::string& name, const std::vector<std::string>& parents,
                   const std::string& prs_desc) {
    qel::store::CatalogOptions replace;
    replace.replace = true;
    ASSERT_EQ(qel::store::Catalog::create(envs, name, replace), 0);
    auto cat = qel::store::Catalog::open(envs, name, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    std::vector<DefItem> inherit;
    for (const std::string& p : parents) inherit.push_back(DefItem::make_text(std::nullopt, p));
    const Def header({DefItem::make_list("INHERIT", std::move(inherit))});
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
    if (!prs_desc.empty()) {
      const Def prs({DefItem::make_text("NAME", "PRS1"), DefItem::make_text("DESC", prs_desc)});
      ASSERT_EQ(cat.value->write_items("PRS1", "PRS", "", prs.to_items()), 0);
    }
  }
  // What a catalog stores under (name, type); none when it has no such entry.
  std::optional<std::vector<CatalogItem>> stored(const std::string& env, const std::string& name,
                                                 const std::string& type) {
    auto cat = qel::store::Catalog::open(envs, env, CatalogMode::read);
    if (cat.status != 0) return std::nullopt;
    std::vector<CatalogItem> rows;
    if (cat.value->read_items(name, type, &rows) != 0) return std::nullopt;
    return rows;
  }
  int64_t generation(const std::string& env) {
    auto cat = qel::store::Catalog::open(envs, env, CatalogMode::read);
    int64_t g = -1;
    EXPECT_EQ(cat.status, 0);
    if (cat.status == 0) {
      EXPECT_EQ(cat.value->generation(&g), 0);
    }
    return g;
  }

 private:
  std::vector<SLIST*> lists_;
};

// Every from-list slot: defines the object of its kind in the working layer,
// replaces it in place, and keeps the previous definition when the list is
// refused (no NAME, a NAME of 33 characters) or the slot fails.
TEST_F(KernelFromList, EachSlotDefinesReplacesAndKeepsWhatARefusedListDoesNotReplace) {
  struct Case {
    const char* label;
    unsigned slot;
    FromList from_list;
    ObjectKind kind;
  };
  const Case cases[] = {
      {"analysis", 3, appc_analysis_from_list, ObjectKind::analysis},
      {"crossclass", 6, appc_crossclass_from_list, ObjectKind::crossclass},
      {"inputds", 38, appc_inputds_from_list, ObjectKind::inputds},
      {"pmx", 70, appc_pmx_from_list, ObjectKind::pmx},
      {"tsource", 72, appc_tsource_from_list, ObjectKind::tsource},
      {"prs", 74, appc_prs_from_list, ObjectKind::prs},
      {"riskreport", 86, appc_riskreport_from_list, ObjectKind::riskreport},
      {"timegrid", 97, appc_timegrid_from_list, ObjectKind::timegrid},
      {"transstats", 107, appc_transstats_from_list, ObjectKind::transstats},
      {"filter", 113, appc_filter_from_list, ObjectKind::filter},
      {"tmx", 120, appc_tmx_from_list, ObjectKind::tmx},
  };
  ASSERT_EQ(create(c, "ENVS.F1"), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    rsk_entry* first = nullptr;
    ASSERT_EQ(k.from_list(c, list(c, {{"NAME", "obj1"}, {"DESC", "first"}}), c->list_ctx, 0, 0,
                          &first, nullptr),
              0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(objects(c).kind_of(first), k.kind);
    EXPECT_EQ(first->env, c->temp_env);
    EXPECT_EQ(first->inhtype, rsk_inh_new);
    const counted_str upper = counted("OBJ1");
    EXPECT_EQ(objects(c).find(k.kind, &upper), first) << "found case-blind";
    EXPECT_EQ(desc_of(c, first), "first");

    rsk_entry* again = nullptr;
    ASSERT_EQ(k.from_list(c, list(c, {{"NAME", "OBJ1"}, {"DESC", "second"}}), c->list_ctx, 0, 0,
                          &again, nullptr),
              0);
    EXPECT_EQ(again, first) << "replaced in place";
    EXPECT_EQ(desc_of(c, first), "second");

    // Refused: the entry through `out` is not written and the definition
    // stays.
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {{"DESC", "no name"}},
        {{"NAME", ""}, {"DESC", "empty name"}},
        {{"NAME", std::string(33, 'O')}, {"DESC", "too long"}},
    };
    for (const auto& items : refused) {
      rsk_entry* out = nullptr;
      EXPECT_NE(k.from_list(c, list(c, items), c->list_ctx, 0, 0, &out, nullptr), 0);
      EXPECT_EQ(out, nullptr);
    }
    rsk_entry* out = nullptr;
    EXPECT_NE(k.from_list(c, nullptr, c->list_ctx, 0, 0, &out, nullptr), 0);
    qel::kernel::SlotFaults::get().on(383, k.slot, qel::kernel::FaultValue::failure());
    EXPECT_NE(k.from_list(c, list(c, {{"NAME", "OBJ1"}, {"DESC", "faulted"}}), c->list_ctx, 0, 0,
                          &out, nullptr),
              0);
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(desc_of(c, first), "second");
    EXPECT_EQ(objects(c).find(k.kind, &upper), first);
  }
}

// C35 stages an environment-level list in T (C34 reads it there at once);
// the save writes it into the environment's catalog, where a new connection
// reads it. Only T takes such lists, never under the header's name.
TEST_F(KernelFromList, ACurrencyListStagedInTheWorkingLayerIsSavedWithTheEnvironment) {
  ASSERT_EQ(create(c, "ENVS.CUR1"), 0);
  const counted_str currency = counted("CURRENCY"), inherit = counted("INHERIT");
  SLIST* codes = list(c, {{"", "USD"}, {"", "EUR"}, {"BASE", "CHF"}});
  EXPECT_NE(appc_env_list_persist(c, c->cur_env, codes->id, &currency, 0), 0) << "not T";
  EXPECT_NE(appc_env_list_persist(c, nullptr, codes->id, &currency, 0), 0);
  EXPECT_NE(appc_env_list_persist(c, c->temp_env, codes->id, &inherit, 0), 0) << "the header";
  EXPECT_NE(appc_env_list_persist(c, c->temp_env, 0, &currency, 0), 0) << "no list";
  const counted_str empty = counted("");
  EXPECT_NE(appc_env_list_persist(c, c->temp_env, codes->id, &empty, 0), 0);
  ASSERT_EQ(stored("CUR1", "CURRENCY", "ENVIRONM"), std::nullopt);

  c->env_changed = 0;
  ASSERT_EQ(appc_env_list_persist(c, c->temp_env, codes->id, &currency, 0), 0);
  EXPECT_EQ(c->env_changed, 1);
  EXPECT_EQ(stored("CUR1", "CURRENCY", "ENVIRONM"), std::nullopt) << "not before the save";
  int32_t id = 0;
  ASSERT_EQ(appc_env_list_read(c, c->temp_env, &currency, &id, 0), 0);
  ASSERT_NE(id, 0);
  const Def expected({DefItem::make_text(std::nullopt, "USD"),
                      DefItem::make_text(std::nullopt, "EUR"), DefItem::make_text("BASE", "CHF")});
  const auto read_back = [&](rskcon* r, int32_t list_id) {
    Def def;
    auto& lists = Kernel::get().find(r)->host().part<qel::platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    EXPECT_EQ(Def::from_list(lists, lists.from_id(list_id), &def), 0);
    return def;
  };
  EXPECT_EQ(read_back(c, id), expected);

  ASSERT_EQ(appc_env_save(c, 0), 0);
  const std::optional<std::vector<CatalogItem>> rows = stored("CUR1", "CURRENCY", "ENVIRONM");
  ASSERT_TRUE(rows.has_value());
  Def saved;
  std::string why;
  ASSERT_TRUE(Def::from_items(*rows, &saved, &why)) << why;
  EXPECT_EQ(saved, expected);

  rskcon* other = start();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(open(other, "CUR1"), 0);
  int32_t other_id = 0;
  ASSERT_EQ(appc_env_list_read(other, other->cur_env, &currency, &other_id, 0), 0);
  ASSERT_NE(other_id, 0);
  EXPECT_EQ(read_back(other, other_id), expected);
}

// A price rate set the open environment inherits, saved again as it is
// (C53 with list 0) or from a list: the working layer owns it, overwriting
// the parent's; the save writes it into the environment, which then owns
// it, and leaves the parent's catalog and its generation as they were.
TEST_F(KernelFromList, AnInheritedEntrySavedAgainIsTheEnvironmentsAfterTheSave) {
  for (const bool from_list : {false, true}) {
    SCOPED_TRACE(from_list ? "saved from a list" : "saved as it is");
    const std::string parent = from_list ? "PARENT1" : "PARENT0";
    const std::string child = from_list ? "CHILD1" : "CHILD0";
    ASSERT_NO_FATAL_FAILURE(environment(parent, {}, "the parent's"));
    ASSERT_NO_FATAL_FAILURE(environment(child, {"ENVS." + parent}, ""));
    const std::optional<std::vector<CatalogItem>> parent_rows = stored(parent, "PRS1", "PRS");
    ASSERT_TRUE(parent_rows.has_value());
    const int64_t parent_generation = generation(parent);
    ASSERT_EQ(open(c, child), 0);
    const counted_str prs1 = counted("PRS1");
    rsk_entry* e = appa_prs_find(c, &prs1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->inhtype, rsk_inh_inherited);
    ASSERT_NE(e->env, c->cur_env);

    int32_t list_id = 0;
    if (from_list) list_id = list(c, {{"NAME", "PRS1"}, {"DESC", "the child's"}})->id;
    ASSERT_EQ(appc_entry_save(c, e, list_id), 0);
    EXPECT_EQ(e->env, c->temp_env) << "the working layer owns it";
    EXPECT_EQ(e->inhtype, rsk_inh_overwritten);
    ASSERT_EQ(appc_env_save(c, 0), 0);

    EXPECT_EQ(e->env, c->cur_env) << "the environment owns it once saved";
    EXPECT_EQ(e->inhtype, rsk_inh_overwritten);
    const std::optional<std::vector<CatalogItem>> child_rows = stored(child, "PRS1", "PRS");
    ASSERT_TRUE(child_rows.has_value()) << "the save wrote it into the environment";
    Def child_def;
    std::string why;
    ASSERT_TRUE(Def::from_items(*child_rows, &child_def, &why)) << why;
    EXPECT_EQ(child_def.text("DESC"), from_list ? "the child's" : "the parent's");
    EXPECT_EQ(stored(parent, "PRS1", "PRS"), parent_rows);
    EXPECT_EQ(generation(parent), parent_generation);

    // A new connection finds the environment's own definition over its
    // parent's.
    rskcon* other = start();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(open(other, child), 0);
    rsk_entry* theirs = appa_prs_find(other, &prs1);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->env, other->cur_env);
    EXPECT_EQ(theirs->inhtype, rsk_inh_overwritten);
    EXPECT_EQ(desc_of(other, theirs), from_list ? "the child's" : "the parent's");
    end(other);
  }
}

// A TDATA saved with a request's list, whose FORMAT is the object type's
// name, keeps that type's code; the code itself, as the kernel stores it,
// is taken as well; an unknown name gives 1.
TEST_F(KernelFromList, ATdataSavedFromAListTakesItsFormatByName) {
  ASSERT_EQ(create(c, "ENVS.TD1"), 0);
  const counted_str name = counted("TD1"), desc = counted("positions"), cls = counted("SWAP"),
                    member = counted("WORK.POS");
  rsk_entry* e = nullptr;
  ASSERT_EQ(appa_tdata_create(c, &e, &name, &desc, 1, &cls, &member, 0, 0), 0);
  ASSERT_NE(e, nullptr);
  const auto format = [&] { return static_cast<const rsk_tdata*>(e->object)->format; };
  const auto save_with = [&](const std::string& value) {
    return appc_entry_save(c, e,
                           list(c, {{"NAME", "TD1"},
                                    {"FORMAT", value},
                                    {"CLASSNAME", "SWAP"},
                                    {"MEMNAME", "WORK.POS"}})
                               ->id);
  };
  ASSERT_EQ(save_with("VIEW"), 0);
  EXPECT_EQ(format(), 2);
  ASSERT_EQ(save_with("DATASET "), 0);
  EXPECT_EQ(format(), 1);
  ASSERT_EQ(save_with("VIEW"), 0);
  ASSERT_EQ(save_with("NO SUCH TYPE"), 0);
  EXPECT_EQ(format(), 1);
  // The staged definition holds the code, which a save of it keeps.
  ASSERT_EQ(save_with("VIEW"), 0);
  ASSERT_EQ(appc_entry_save(c, e, 0), 0);
  EXPECT_EQ(format(), 2);
  const std::optional<Def> def = objects(c).definition(e);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->number("FORMAT"), 2);
}

}  // namespace
