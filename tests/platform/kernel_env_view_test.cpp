// The kernel's side of environment views and of the working environment's
// settings: scratch mode and its records (A237, A238, C31, C26, C21), the
// librefs an environment owns (A163), T's settings (C20, C93).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/env_view.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {
namespace kernel_env_view_test {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::test::counted;

std::string name_of(const rsk_env* env) {
  return env == nullptr ? "(null)" : std::string(env->name, env->name_length);
}
std::vector<std::string> chain_of(const rsk_env* env) {
  std::vector<std::string> names;
  for (const rsk_inherit_link* l = env->inherited; l != nullptr; l = l->next)
    names.push_back(name_of(l->env));
  return names;
}

class KernelEnvView : public qel::test::KernelConnectionFixture {
 protected:
  KernelEnvView() : KernelConnectionFixture("kernel-env-view") {}

  // A stored environment inheriting `parents`.
  void environment(const std::string& name, const std::vector<std::string>& parents) {
    qel::store::CatalogOptions replace;
    replace.replace = true;
    ASSERT_EQ(qel::store::Catalog::create(envs, name, replace), 0);
    auto cat = qel::store::Catalog::open(envs, name, qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    std::vector<DefItem> inherit;
    for (const std::string& p : parents) inherit.push_back(DefItem::make_text(std::nullopt, p));
    const Def header({DefItem::make_text("DESC", "the " + name),
                      DefItem::make_list("INHERIT", std::move(inherit))});
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
  }
  // A host list of these texts (and a PROPERTIES sublist when given); its id.
  int32_t list_of(const std::vector<std::string>& texts,
                  const std::optional<std::vector<DefItem>>& properties = std::nullopt) {
    std::vector<DefItem> items;
    for (const std::string& t : texts) items.push_back(DefItem::make_text(std::nullopt, t));
    if (properties) items.push_back(DefItem::make_list("PROPERTIES", *properties));
    auto& lists = host.part<qel::platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    SLIST* list = lists.create(c->list_ctx, 0);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(Def(items).to_list(lists, list), 0);
    return list->id;
  }
  SLIST* list_at(int32_t id) {
    auto& lists = host.part<qel::platform::HostLists>();
    std::lock_guard lock(lists.mutex());
    return lists.from_id(id);
  }
  // The header T would be saved with, as C34 reads it.
  Def header() {
    const counted_str inherit = counted("INHERIT");
    int32_t id = 0;
    EXPECT_EQ(appc_env_list_read(c, c->temp_env, &inherit, &id, 0), 0);
    auto& lists = host.part<qel::platform::HostLists>();
    Def def;
    EXPECT_EQ(Def::from_list(lists, lists.from_id(id), &def), 0);
    return def;
  }
  std::vector<std::string> header_parents() {
    std::vector<std::string> out;
    const Def h = header();
    if (const auto* items = h.list("INHERIT"))
      for (const DefItem& i : *items) out.push_back(i.str);
    return out;
  }
  // Opens a record of a view of ENVS.`name`, the way the view does.
  rsk_env* open_record(const std::string& name, const std::string& desc = " ") {
    const counted_str libref = counted("ENVS    ");
    const counted_str d = counted(desc), o = counted(" ");
    char field[32];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 32));
    rsk_env* where = nullptr;
    appc_env_record_open(c, &where, "C:\\envs", 7, &libref, field,
                         static_cast<int32_t>(name.size()), &d, &o, 0);
    return where;
  }
};

// C20 sets T's DESC, OUTPATH and parents, which T's header answers at once;
// a parent that is found nowhere, a cycle back to the open environment, or a
// DESC longer than a record holds is refused with nothing changed.
TEST_F(KernelEnvView, SetInfoChangesTheWorkingEnvironmentOrNothing) {
  ASSERT_NO_FATAL_FAILURE(environment("E1", {}));
  ASSERT_NO_FATAL_FAILURE(environment("E2", {"E1"}));
  ASSERT_NO_FATAL_FAILURE(environment("X", {}));
  ASSERT_NO_FATAL_FAILURE(environment("LOOP", {"E2"}));
  ASSERT_EQ(open(c, "E2"), 0);
  rsk_env* t = c->temp_env;
  const counted_str desc = counted("new"), out = counted("C:\\out");
  ASSERT_EQ(appc_env_set_info(c, &desc, &out, list_of({"ENVS.X", "E1"})), 0);
  EXPECT_EQ(chain_of(t), (std::vector<std::string>{"X", "E1"}));
  EXPECT_EQ(t->inherited_count, 2);
  EXPECT_EQ(std::string(t->desc, t->desc_length), "new");
  EXPECT_EQ(header_parents(), (std::vector<std::string>{"ENVS.X", "E1"}));
  EXPECT_EQ(header().text("OUTPATH"), "C:\\out");
  EXPECT_EQ(c->env_changed, 1);
  // The open environment's own record keeps its stored parents.
  EXPECT_EQ(chain_of(c->cur_env), (std::vector<std::string>{"E1"}));

  const std::string long_desc(257, 'd');
  const counted_str too_long = counted(long_desc), other = counted("C:\\other");
  for (const auto& [what, parents, d] :
       {std::tuple{"a cycle", std::vector<std::string>{"LOOP"}, &desc},
        std::tuple{"itself", std::vector<std::string>{"ENVS.E2"}, &desc},
        std::tuple{"found nowhere", std::vector<std::string>{"NONE"}, &desc},
        std::tuple{"a bad name", std::vector<std::string>{"A.B.C"}, &desc},
        std::tuple{"DESC too long", std::vector<std::string>{}, &too_long}}) {
    SCOPED_TRACE(what);
    const rsk_inherit_link* chain = t->inherited;
    EXPECT_NE(appc_env_set_info(c, d, &other, list_of(parents)), 0);
    EXPECT_EQ(t->inherited, chain);
    EXPECT_EQ(chain_of(t), (std::vector<std::string>{"X", "E1"}));
    EXPECT_EQ(header_parents(), (std::vector<std::string>{"ENVS.X", "E1"}));
    EXPECT_EQ(header().text("OUTPATH"), "C:\\out");
    EXPECT_EQ(std::string(t->desc, t->desc_length), "new");
  }
  // A refresh keeps the parents set since the open; an open drops them.
  ASSERT_EQ(appc_env_refresh(c), 0);
  EXPECT_EQ(chain_of(t), (std::vector<std::string>{"X", "E1"}));
  ASSERT_EQ(open(c, "E2"), 0);
  EXPECT_EQ(chain_of(t), (std::vector<std::string>{"E1"}));
  EXPECT_EQ(header_parents(), (std::vector<std::string>{"E1"}));
}

// C93 sets T's PROPERTIES from the list's PROPERTIES sublist; a list
// without one, or a block that is not T's, changes nothing.
TEST_F(KernelEnvView, PropertiesOfTheWorkingEnvironment) {
  rsk_env* t = c->temp_env;
  EXPECT_EQ(appc_entry_props_set(c, &t->props, t, "INHERIT ", 8, 11, 1, list_at(list_of({}))), 0);
  EXPECT_EQ(header().list("PROPERTIES")->size(), 0u);
  const int32_t with = list_of({}, std::vector<DefItem>{DefItem::make_text("OWNER", "me")});
  EXPECT_NE(appc_entry_props_set(c, &t->props, c->cur_env, "INHERIT ", 8, 11, 1, list_at(with)), 0);
  EXPECT_EQ(header().list("PROPERTIES")->size(), 0u);
  EXPECT_EQ(appc_entry_props_set(c, &t->props, t, "INHERIT ", 8, 11, 1, list_at(with)), 0);
  ASSERT_EQ(header().list("PROPERTIES")->size(), 1u);
  EXPECT_EQ(header().list("PROPERTIES")->front().str, "me");
}

// Scratch mode: C31 and C26 work only inside it; their records come from
// the free chain, are linked on the view chain, and stored through `where`
// only when made; A238 blanks them and gives back their texts and links.
TEST_F(KernelEnvView, ScratchRecordsComeFromAndGoBackToTheFreeChain) {
  ASSERT_NO_FATAL_FAILURE(environment("E1", {}));
  ASSERT_NO_FATAL_FAILURE(environment("E2", {"E1"}));
  rsk_scratch_area area{};
  // Outside scratch mode nothing is made.
  EXPECT_EQ(open_record("E2"), nullptr);
  EXPECT_NE(appc_env_inherit_set(c, 0), 0);
  EXPECT_NE(appa_env_scratch_end(c, &area), 0);
  EXPECT_NE(appa_env_scratch_begin(c, &area, 20, 0, c->allocator, nullptr, 0), 0);

  const uint64_t blocks_before = Kernel::get().find(c)->allocator().live_blocks();
  rsk_env* first = nullptr;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(appa_env_scratch_begin(c, &area, 20, 0, c->allocator, c->kernel_rec, 0), 0);
    EXPECT_NE(appa_env_scratch_begin(c, &area, 20, 0, c->allocator, c->kernel_rec, 0), 0);
    c->view_first = nullptr;
    c->view_last_link = nullptr;
    // A name over 32 characters makes nothing.
    EXPECT_EQ(open_record(std::string(33, 'E')), nullptr);
    rsk_env* view = open_record("e2");
    ASSERT_NE(view, nullptr);
    if (round == 0) first = view;
    EXPECT_EQ(view, first);  // the one the first round gave back
    EXPECT_EQ(name_of(view), "E2");
    EXPECT_EQ(std::string(view->desc, view->desc_length), "the E2");  // blank DESC: stored
    EXPECT_EQ(chain_of(view), (std::vector<std::string>{"E1"}));
    EXPECT_EQ(c->view_first, view);
    // C26 on the view record: a cycle refused with the chain as it was.
    rsk_env* const saved_temp = c->temp_env;
    c->temp_env = view;
    EXPECT_NE(appc_env_inherit_set(c, list_of({"E2"})), 0);
    EXPECT_EQ(chain_of(view), (std::vector<std::string>{"E1"}));
    EXPECT_EQ(appc_env_inherit_set(c, list_of({})), 0);
    EXPECT_TRUE(chain_of(view).empty());
    c->temp_env = saved_temp;
    EXPECT_EQ(appc_env_record_close(c, view), 0);
    EXPECT_EQ(view->closed, 1);
    // Back to the free chain, as the view does.
    ASSERT_NE(c->view_last_link, nullptr);
    *c->view_last_link = c->kernel_rec->env_free;
    c->kernel_rec->env_free = c->view_first;
    c->view_first = nullptr;
    c->view_last_link = nullptr;
    ASSERT_EQ(appa_env_scratch_end(c, &area), 0);
    EXPECT_EQ(view->path.text, nullptr);
    EXPECT_EQ(view->name_length, 0);
    EXPECT_EQ(c->kernel_rec->env_free, view);
  }
  // One record (E2's; E1's is known from nowhere, so it is one too) stays on
  // the free chain; nothing else is left.
  uint64_t free_records = 0;
  for (const rsk_env* e = c->kernel_rec->env_free; e != nullptr; e = e->link) ++free_records;
  EXPECT_EQ(Kernel::get().find(c)->allocator().live_blocks(), blocks_before + free_records);
}

// A163: a libref an environment owns is cleared when the connection ends.
TEST_F(KernelEnvView, RegisteredLibrefsAreClearedAtTheEnd) {
  auto& librefs = host.part<qel::platform::HostLibrefs>();
  ASSERT_EQ(librefs.assign("XVIEW", "C:\\envs"), 0);
  const counted_str libref = counted("XVIEW   ");
  EXPECT_NE(appa_env_libref_register(c, nullptr, &libref, 2), 0);
  EXPECT_EQ(appa_env_libref_register(c, c->temp_env, &libref, 2), 0);
  EXPECT_TRUE(librefs.find("XVIEW").has_value());
  end(c);
  EXPECT_FALSE(librefs.find("XVIEW").has_value());
  EXPECT_TRUE(librefs.find("ENVS").has_value());
}

}  // namespace kernel_env_view_test
}  // namespace
