// Outputs and report entries in the kernel: an output's definition always
// lists DATASET and MDDB (C63), its directory is found only when its path
// names one (A134), a libref for that directory is written into the record
// and kept while it still names it (C64), report macros need a directory
// (C85); report entries an environment's catalog stores are found once it
// is open (C88), with the entry type word and the catalog entry name their
// location is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/text.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::ObjectKind;
using qel::kernel::text_of;
using qel::kernel::trim_blanks;
using qel::test::counted;

class KernelOutputs : public qel::test::KernelConnectionFixture {
 protected:
  KernelOutputs() : KernelConnectionFixture("kernel-outputs") {}

  // An output named `name` over the path `path`, its object loaded.
  rsk_output* output(const std::string& name, const std::string& path,
                     std::vector<DefItem> more = {}) {
    more.insert(more.begin(), DefItem::make_text("PATH", path));
    more.insert(more.begin(), DefItem::make_text("NAME", name));
    rsk_entry* e = ko::define(c, ObjectKind::output, Def(std::move(more)), true);
    EXPECT_NE(e, nullptr) << name;
    return e != nullptr ? static_cast<rsk_output*>(e->object) : nullptr;
  }
  rsk_entry* entry(const std::string& name) {
    const counted_str n = counted(name);
    return appa_output_find(c, &n);
  }
  // The items of a host list as "NAME" or "NAME(L)" for sublists, in order.
  std::vector<std::string> item_names(SLIST* list) {
    std::vector<std::string> out;
    for (const slist_item* i = list->first; i != nullptr; i = i->next) {
      const std::string name(
          i->name != nullptr && i->name->text != nullptr
              ? std::string(i->name->text, static_cast<std::size_t>(i->name->length))
              : std::string());
      out.push_back(i->kind == 'L' ? name + "(L)" : name);
    }
    return out;
  }
  static std::string libref(const rsk_output* o) {
    return std::string(trim_blanks({o->libref, sizeof o->libref}));
  }
};

TEST_F(KernelOutputs, DefinitionListsDatasetAndMddbAlways) {
  rsk_output* bare = output("BARE", "C:\\res");
  rsk_output* full = output("FULL", "C:\\res",
                            {DefItem::make_list("DATASET", {DefItem::make_text("SUMMARY", "x")}),
                             DefItem::make_list("MDDB")});
  ASSERT_NE(bare, nullptr);
  ASSERT_NE(full, nullptr);
  for (rsk_output* o : {bare, full}) {
    SLIST* list = nullptr;
    ASSERT_NE(host_slist_create(&list, c->list_ctx, 84), 0);
    ASSERT_EQ(appc_output_to_list(c, o, list, c->list_ctx, 0, 0), 0);
    const std::vector<std::string> names = item_names(list);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DATASET(L)"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "MDDB(L)"), 1);
    host_slist_delete(list, slist_with_sublists, c->list_ctx);
  }
  // Not an output object: refused.
  SLIST* list = nullptr;
  ASSERT_NE(host_slist_create(&list, c->list_ctx, 84), 0);
  rsk_entry* prs = ko::define(c, ObjectKind::prs, ko::typical(ObjectKind::prs, "P1"), true);
  ASSERT_NE(prs, nullptr);
  EXPECT_NE(appc_output_to_list(c, prs->object, list, c->list_ctx, 0, 0), 0);
  EXPECT_NE(appc_output_to_list(c, nullptr, list, c->list_ctx, 0, 0), 0);
  host_slist_delete(list, slist_with_sublists, c->list_ctx);
}

TEST_F(KernelOutputs, DirectoryLibrefAndMacrosNeedAnExistingDirectory) {
  library("RES", "res");
  rsk_output* here = output("HERE", "C:\\res");
  rsk_output* gone = output("GONE", "C:\\nowhere");
  ASSERT_NE(here, nullptr);
  ASSERT_NE(gone, nullptr);

  counted_str field{};
  EXPECT_EQ(appa_output_dir_find(c, here, entry("HERE")->env, &field), 0);
  EXPECT_EQ(text_of(field), "C:\\res");
  counted_str untouched{};
  EXPECT_NE(appa_output_dir_find(c, gone, entry("GONE")->env, &untouched), 0);
  EXPECT_EQ(untouched.text, nullptr);

  // The libref already assigned to the directory.
  EXPECT_EQ(appc_output_libname_assign(c, entry("HERE")), 0);
  EXPECT_EQ(libref(here), "RES");
  EXPECT_NE(appc_output_libname_assign(c, entry("GONE")), 0);
  EXPECT_NE(appc_output_libname_assign(c, nullptr), 0);

  EXPECT_EQ(appc_report_macros_create(c, here), 0);
  EXPECT_NE(appc_report_macros_create(c, gone), 0);
  EXPECT_NE(appc_report_macros_create(c, nullptr), 0);
}

TEST_F(KernelOutputs, LibrefKeptWhileItNamesTheDirectory) {
  library("RES", "res");
  library("OTHER", "other");
  ASSERT_EQ(host.part<qel::platform::HostLibrefs>().assign("MINE", "C:\\res", {}, 0), 0);
  // The libref the definition recorded names the directory: kept, though
  // another is assigned to it as well.
  rsk_output* kept = output("KEPT", "C:\\res", {DefItem::make_text("LIBREF", "MINE")});
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(appc_output_libname_assign(c, entry("KEPT")), 0);
  EXPECT_EQ(libref(kept), "MINE");
  // One that names another directory, or none, is replaced.
  rsk_output* moved = output("MOVED", "C:\\other", {DefItem::make_text("LIBREF", "MINE")});
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(appc_output_libname_assign(c, entry("MOVED")), 0);
  EXPECT_EQ(libref(moved), "OTHER");
  // A directory without a libref gets a new one, assigned to it.
  std::filesystem::create_directories(root / "C" / "fresh");
  rsk_output* fresh = output("FRESH", "C:\\fresh", {DefItem::make_text("LIBREF", "NOSUCH")});
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(appc_output_libname_assign(c, entry("FRESH")), 0);
  const auto assigned = host.part<qel::platform::HostLibrefs>().find(libref(fresh));
  ASSERT_TRUE(assigned) << libref(fresh);
  EXPECT_TRUE(std::filesystem::equivalent(assigned->directory, root / "C" / "fresh"));
}

TEST_F(KernelOutputs, StoredReportEntriesAreFoundOnceTheirEnvironmentIsOpen) {
  ASSERT_EQ(create(c, "ENVS.REP"), 0);
  {
    auto cat = qel::store::Catalog::open(envs, "REP", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    // One with NAME, one a user wrote with its catalog entry name alone.
    const Def named({DefItem::make_text("NAME", "Summary"), DefItem::make_text("TYPE", "x")});
    ASSERT_EQ(cat.value->write_items("SUMMARY", "REPORT", "", named.to_items()), 0);
    const Def bare({DefItem::make_text("TYPE", "x")});
    ASSERT_EQ(cat.value->write_items("BYHAND", "REPORT", "", bare.to_items()), 0);
  }
  ASSERT_EQ(open(c, "ENVS.REP"), 0);
  struct Case {
    const char* sought;
    const char* name;
    const char* catalog;
  };
  for (const Case& k :
       {Case{"summary", "Summary", "SUMMARY"}, Case{"BYHAND", "BYHAND", "BYHAND"}}) {
    SCOPED_TRACE(k.sought);
    const counted_str n = counted(k.sought);
    const rsk_entry* e = appc_report_find(c, &n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_of(e->name), k.name);
    EXPECT_EQ(text_of(e->catalog_name), k.catalog);
    EXPECT_EQ(std::string(e->member, sizeof e->member), "REPORT  ");
    ASSERT_NE(e->env, nullptr);
    EXPECT_EQ(text_of(e->env->qualified), "ENVS.REP");
  }
  const counted_str none = counted("NOSUCH");
  EXPECT_EQ(appc_report_find(c, &none), nullptr);
}

}  // namespace
