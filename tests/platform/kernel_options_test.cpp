// The kernel's option bags, trace lists and the slots that set and keep the
// search path: C59, C60, C62, C98, C99, C104, C105, A158, A159, C79 and the
// librefs C16 looks up again.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/files/librefs.h"
#include "platform/host/files/quser_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/def.h"
#include "platform/kernel/options.h"
#include "platform/store/catalog.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::store::CatalogMode;

class KernelOptions : public qel::test::KernelEnvFixture {
 protected:
  KernelOptions() : KernelEnvFixture("kernel-options") {}

  void SetUp() override {
    KernelEnvFixture::SetUp();
    ctx = lists().new_context("TEST");
  }
  void TearDown() override {
    qel::store::catalog_fail_next_rename(0);
    KernelEnvFixture::TearDown();
  }

  qel::platform::HostLists& lists() { return host.part<qel::platform::HostLists>(); }
  // A new host list holding `def`.
  SLIST* list_of(const Def& def) {
    SLIST* list = lists().create(ctx, 0);
    EXPECT_EQ(def.to_list(lists(), list), 0);
    return list;
  }
  // What a to-list slot writes into a new list.
  template <class Write>
  Def written(Write write, int32_t* status) {
    SLIST* list = lists().create(ctx, 0);
    *status = write(list);
    Def def;
    EXPECT_EQ(Def::from_list(lists(), list, &def), 0);
    lists().delete_list(list, 0);
    return def;
  }
  // The texts of the search path of a connection, with their librefs.
  static std::vector<std::string> search_path(rskcon* c) {
    std::vector<std::string> out;
    for (const rsk_searchlib* n = c->search_libs; n != nullptr; n = n->next) {
      std::string libref(n->libref, sizeof n->libref);
      libref.erase(libref.find_last_not_of(' ') + 1);
      out.push_back(libref + "=" + std::string(n->path.text, n->path.length));
    }
    return out;
  }
  static int32_t add(rskcon* c, const std::string& path) {
    return appa_searchpath_add(c, path.c_str(), static_cast<int32_t>(path.size()), 1, 0);
  }
  // The texts RISKPATH/ENVIRONM of QELUSER.PROFILE holds; none when the
  // catalog or the entry is not there.
  std::optional<std::vector<std::string>> kept_path() {
    const auto user = host.part<qel::platform::HostLibrefs>().find("QELUSER");
    if (!user) return std::nullopt;
    auto cat =
        qel::store::Catalog::open(qel::store::library_of(*user), "PROFILE", CatalogMode::read);
    if (cat.status != 0) return std::nullopt;
    std::vector<qel::store::CatalogItem> rows;
    if (cat.value->read_items("RISKPATH", "ENVIRONM", &rows) != 0) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row.text.value_or("?"));
    return texts;
  }
  // Log lines holding `text`.
  std::size_t log_lines_with(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : host.log().lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  slist_ctx* ctx = nullptr;
  const Def given{{DefItem::make_number("LEVEL", 3), DefItem::make_text("FILE", "trace.txt"),
                   DefItem::make_list("SUB", {DefItem::make_text(std::nullopt, "a")}),
                   DefItem::make_number(std::nullopt, 7)}};
  const Def numbers_and_texts{{DefItem::make_number("LEVEL", 3),
                               DefItem::make_text("FILE", "trace.txt"),
                               DefItem::make_number(std::nullopt, 7)}};
};

// C62 replaces a bag with a list's numbers and texts, C60 writes them back in
// order; the environment and run options are two bags, each record counting
// its items, and a pointer that is no bag of the connection is refused.
TEST_F(KernelOptions, OptionBagsKeepNumbersAndTextsInOrder) {
  rskcon* c = start();
  rsk_bag* env = &c->options->env_options;
  rsk_bag* run = &c->options->run_options;
  EXPECT_NE(env->def, nullptr);
  EXPECT_EQ(env->count, 0u);
  EXPECT_EQ(appc_options_from_list(c, list_of(given), env), 0);
  EXPECT_EQ(env->count, 3u);
  EXPECT_EQ(run->count, 0u);
  int32_t status = -1;
  EXPECT_EQ(written([&](SLIST* l) { return appc_options_to_list(c, l, env); }, &status),
            numbers_and_texts);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(written([&](SLIST* l) { return appc_options_to_list(c, l, run); }, &status).empty());
  EXPECT_EQ(status, 0);
  // A later list replaces the bag whole.
  const Def other({DefItem::make_text("MODE", "fast")});
  EXPECT_EQ(appc_options_from_list(c, list_of(other), run), 0);
  EXPECT_EQ(written([&](SLIST* l) { return appc_options_to_list(c, l, run); }, &status), other);
  EXPECT_EQ(appc_options_from_list(c, list_of(Def()), env), 0);
  EXPECT_EQ(env->count, 0u);

  // Refused: a record that is no bag, no list, another connection's bag.
  rsk_bag stray{};
  EXPECT_NE(appc_options_from_list(c, list_of(other), &stray), 0);
  EXPECT_NE(appc_options_to_list(c, lists().create(ctx, 0), &stray), 0);
  EXPECT_NE(appc_options_from_list(c, nullptr, env), 0);
  rskcon* d = start();
  EXPECT_NE(appc_options_from_list(c, list_of(other), &d->options->run_options), 0);
  EXPECT_EQ(written([&](SLIST* l) { return appc_options_to_list(d, l, &d->options->run_options); },
                    &status),
            Def());
}

// The trace lists are kept whole (sublists too), one apart from the other,
// and only by their connection.
TEST_F(KernelOptions, TraceListsAreTheConnectionsOwn) {
  rskcon* c = start();
  int32_t status = -1;
  EXPECT_EQ(appc_runtrace_from_list(c, list_of(given)), 0);
  EXPECT_EQ(written([&](SLIST* l) { return appc_runtrace_to_list(c, l); }, &status), given);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(written([&](SLIST* l) { return appc_statictrace_to_list(c, l); }, &status).empty());
  const Def fixed({DefItem::make_text("WHAT", "ALL")});
  EXPECT_EQ(appc_statictrace_from_list(c, list_of(fixed)), 0);
  EXPECT_EQ(written([&](SLIST* l) { return appc_statictrace_to_list(c, l); }, &status), fixed);
  EXPECT_EQ(written([&](SLIST* l) { return appc_runtrace_to_list(c, l); }, &status), given);
  EXPECT_NE(appc_runtrace_from_list(c, nullptr), 0);
  EXPECT_NE(appc_statictrace_to_list(c, nullptr), 0);
  rskcon* d = start();
  EXPECT_TRUE(written([&](SLIST* l) { return appc_runtrace_to_list(d, l); }, &status).empty());
}

// The environment options come from the header of the environment opened;
// C59 puts them into T's header, so the next save stores them.
TEST_F(KernelOptions, EnvironmentOptionsAreSavedInTheHeaderAndReadAtOpen) {
  rskcon* c = start();
  ASSERT_EQ(create(c, "ENVS.OPTS", "with options"), 0);
  rsk_bag* env = &c->options->env_options;
  ASSERT_EQ(appc_options_from_list(c, list_of(given), env), 0);
  c->env_changed = 0;
  EXPECT_EQ(appc_envopts_apply(c), 0);
  EXPECT_EQ(c->env_changed, 1);
  // Not stored before the save.
  {
    auto cat = qel::store::Catalog::open(envs, "OPTS", CatalogMode::read);
    ASSERT_EQ(cat.status, 0);
    std::vector<qel::store::CatalogItem> rows;
    ASSERT_EQ(cat.value->read_items("INHERIT", "ENVIRONM", &rows), 0);
    Def header;
    std::string why;
    ASSERT_TRUE(Def::from_items(rows, &header, &why)) << why;
    ASSERT_NE(header.list("OPTIONS"), nullptr);
    EXPECT_TRUE(header.list("OPTIONS")->empty());
  }
  ASSERT_EQ(appc_env_save(c, 0), 0);
  {
    auto cat = qel::store::Catalog::open(envs, "OPTS", CatalogMode::read);
    std::vector<qel::store::CatalogItem> rows;
    ASSERT_EQ(cat.value->read_items("INHERIT", "ENVIRONM", &rows), 0);
    Def header;
    std::string why;
    ASSERT_TRUE(Def::from_items(rows, &header, &why)) << why;
    ASSERT_NE(header.list("OPTIONS"), nullptr);
    EXPECT_EQ(Def(*header.list("OPTIONS")), numbers_and_texts);
    EXPECT_EQ(header.text("DESC"), "with options");
  }
  // A new connection reads them when it opens the environment, not before.
  rskcon* d = start();
  int32_t status = -1;
  const auto env_options = [&](rskcon* r) {
    return written([&](SLIST* l) { return appc_options_to_list(r, l, &r->options->env_options); },
                   &status);
  };
  EXPECT_TRUE(env_options(d).empty());
  ASSERT_EQ(open(d, "ENVS.OPTS"), 0);
  EXPECT_EQ(env_options(d), numbers_and_texts);
  EXPECT_EQ(d->options->env_options.count, 3u);
  // Options changed and applied but not saved go with the next open.
  ASSERT_EQ(appc_options_from_list(d, list_of(Def()), &d->options->env_options), 0);
  ASSERT_EQ(appc_envopts_apply(d), 0);
  ASSERT_EQ(open(d, "ENVS.OPTS"), 0);
  EXPECT_EQ(env_options(d), numbers_and_texts);
}

// A158 adds a library by its directory: the libref already assigned to it,
// else a new one; a directory that is not there is refused with the path as
// it was. A159 empties the path.
TEST_F(KernelOptions, SearchPathAddAndClear) {
  rskcon* c = start();
  EXPECT_EQ(search_path(c), (std::vector<std::string>{"ENVS=C:\\envs"}));
  std::filesystem::create_directories(root / "C" / "more");
  EXPECT_EQ(appa_searchpath_clear(c), 0);
  EXPECT_EQ(c->search_libs, nullptr);
  EXPECT_EQ(add(c, "C:\\more"), 0);
  EXPECT_EQ(add(c, "C:\\envs"), 0);
  EXPECT_NE(add(c, "C:\\nowhere"), 0);
  EXPECT_NE(appa_searchpath_add(c, nullptr, 4, 1, 0), 0);
  EXPECT_NE(appa_searchpath_add(c, "C:\\envs", 0, 1, 0), 0);
  const std::vector<std::string> path = search_path(c);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].substr(0, 4), "RSKP");
  EXPECT_EQ(path[0].substr(path[0].find('=')), "=C:\\more");
  EXPECT_EQ(path[1], "ENVS=C:\\envs");
  EXPECT_TRUE(host.part<qel::platform::HostLibrefs>().find(path[0].substr(0, path[0].find('='))));
  // The libraries' librefs stay assigned after a clear.
  EXPECT_EQ(appa_searchpath_clear(c), 0);
  EXPECT_TRUE(host.part<qel::platform::HostLibrefs>().find(path[0].substr(0, path[0].find('='))));
  EXPECT_TRUE(search_path(c).empty());
}

// C79 keeps the path in QELUSER.PROFILE, which a new connection reads; the
// catalog is made in the same step when it is missing.
TEST_F(KernelOptions, SearchPathKeptInTheUsersProfile) {
  ASSERT_EQ(host.part<qel::platform::QelUserLibrary>().assign(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root / "Q" / "QELUSER"));
  rskcon* c = start();
  std::filesystem::create_directories(root / "C" / "more");
  ASSERT_EQ(appa_searchpath_clear(c), 0);
  ASSERT_EQ(add(c, "C:\\more"), 0);
  ASSERT_EQ(add(c, "C:\\envs"), 0);
  EXPECT_EQ(appc_searchpaths_commit(c), 0);
  EXPECT_EQ(kept_path(), (std::vector<std::string>{"C:\\more", "C:\\envs"}));
  rskcon* d = start();
  EXPECT_EQ(search_path(d), search_path(c));
  // A second commit rewrites the entry in the catalog there.
  ASSERT_EQ(appa_searchpath_clear(c), 0);
  ASSERT_EQ(add(c, "C:\\envs"), 0);
  EXPECT_EQ(appc_searchpaths_commit(c), 0);
  EXPECT_EQ(kept_path(), (std::vector<std::string>{"C:\\envs"}));
}

// A commit that cannot be kept answers nonzero with one line naming
// QELUSER.PROFILE, and leaves what was kept (or no catalog) as it was.
TEST_F(KernelOptions, SearchPathNotKeptSaysSoOnce) {
  rskcon* c = start();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::vector<std::string>> kept;
  };
  const auto user = [&](int32_t flags) {
    std::filesystem::create_directories(root / "Q" / "QELUSER");
    auto& librefs = host.part<qel::platform::HostLibrefs>();
    librefs.clear("QELUSER");
    ASSERT_EQ(librefs.assign("QELUSER", "Q:\\QELUSER", {}, flags), 0);
  };
  const Case cases[] = {
      {"no QELUSER", [] {}, std::nullopt},
      {"QELUSER read-only", [&] { user(qel::platform::host_libref_read_only); }, std::nullopt},
      {"the new catalog cannot be put in place",
       [&] {
         user(0);
         qel::store::catalog_fail_next_rename(EIO);
       },
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.arrange();
    const std::size_t before = log_lines_with("QELUSER.PROFILE");
    EXPECT_NE(appc_searchpaths_commit(c), 0);
    EXPECT_EQ(log_lines_with("QELUSER.PROFILE"), before + 1);
    EXPECT_EQ(kept_path(), k.kept);
    qel::store::catalog_fail_next_rename(0);
  }
  // No catalog and no temporary of one was left behind.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root / "Q" / "QELUSER"))
    left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// C16 looks the search libraries' librefs up again: a libref that went, or
// that names another directory now, is replaced by one of the library's
// directory.
TEST_F(KernelOptions, RefreshLooksTheLibrefsUpAgain) {
  std::filesystem::create_directories(root / "C" / "other");
  rskcon* c = start();
  auto& librefs = host.part<qel::platform::HostLibrefs>();
  ASSERT_EQ(librefs.clear("ENVS"), 0);
  ASSERT_EQ(librefs.assign("ENVS", "C:\\other"), 0);
  ASSERT_EQ(librefs.assign("MINE", "C:\\envs"), 0);
  EXPECT_EQ(search_path(c), (std::vector<std::string>{"ENVS=C:\\envs"}));
  appc_env_refresh(c);
  EXPECT_EQ(search_path(c), (std::vector<std::string>{"MINE=C:\\envs"}));
  ASSERT_EQ(librefs.clear("MINE"), 0);
  appc_env_refresh(c);
  const std::vector<std::string> path = search_path(c);
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].substr(0, 4), "RSKP");
  EXPECT_TRUE(librefs.find(path[0].substr(0, path[0].find('='))));
}

}  // namespace
