// Environments that inherit, through the kernel's slots: the records and
// chains an open builds, whose definition of a name the directory holds and
// who owns it; cycles, missing parents and too deep a chain refused with
// nothing changed; save-as by a catalog renamed into place; delete refused
// for what is open; changes by us and by others; refresh keeping records.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/parts.h"
#include "platform/kernel/retired.h"
#include "platform/store/catalog.h"
#include "platform/store/file_ops.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {
namespace kernel_env_inherit_test {

namespace fs = std::filesystem;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::store::CatalogItem;
using qel::store::CatalogMode;
using qel::test::counted;

// Copies by the stored length, so the text needs no terminator. A null pointer gives an empty
// string whatever the length says, which lets a test compare a record that was never filled.
std::string text_of(const counted_str& c) {
  return c.text == nullptr ? std::string() : std::string(c.text, c.length);
}
// A missing record becomes the text "(null)", so a wrong owner shows up as a failed comparison
// with a readable value instead of a crash.
std::string name_of(const rsk_env* env) {
  return env == nullptr ? "(null)" : std::string(env->name, env->name_length);
}
// The names of an environment record's inherited chain, in order.
std::vector<std::string> chain_of(const rsk_env* env) {
  std::vector<std::string> names;
  // Follows the direct parents and goes no higher: if E1 inherits E2 and E2 inherits E3, the
  // answer for E1 is E2 alone, and E3 appears when the walk starts from E2's record.
  for (const rsk_inherit_link* l = env->inherited; l != nullptr; l = l->next)
    names.push_back(name_of(l->env));
  return names;
}
// Counts from zero, so 1 steps over one link and answers the second parent. Past the end the
// answer is null; the record passed in must not be null, as it is read at once.
const rsk_env* parent(const rsk_env* env, int n) {
  const rsk_inherit_link* l = env->inherited;
  while (l != nullptr && n-- > 0) l = l->next;
  return l != nullptr ? l->env : nullptr;
}

// What a catalog holds: (NAME, TYPE) -> rows, dates left out.
using Stored = std::map<std::pair<std::string, std::string>, std::vector<CatalogItem>>;
// Answers nothing when the catalog cannot be opened or a read fails. Two such answers compare
// equal, so a before and after comparison proves something once the first is known to hold a
// value.
std::optional<Stored> stored(const qel::store::Library& lib, const std::string& name) {
  auto cat = qel::store::Catalog::open(lib, name, CatalogMode::read);
  if (cat.status != 0) return std::nullopt;
  std::vector<qel::store::CatalogEntry> entries;
  if (cat.value->entries(&entries) != 0) return std::nullopt;
  Stored out;
  // The key is made before its rows are read, so an entry without rows still appears in the map,
  // with an empty vector.
  for (const auto& e : entries)
    if (cat.value->read_items(e.name, e.type, &out[{e.name, e.type}]) != 0) return std::nullopt;
  return out;
}

// The description doubles as a marker: it tells which definition of a name a test ended up with
// when several environments define it.
Def tsource(const std::string& name, const std::string& desc) {
  return Def({DefItem::make_text("NAME", name), DefItem::make_text("DESC", desc),
              DefItem::make_list("DATASETS")});
}

// Gives the tests a way to lay down environments directly in the store, past the kernel, and short
// lookups to inspect what the kernel then builds from them.
class KernelEnvInherit : public qel::test::KernelEnvFixture {
 protected:
  KernelEnvInherit() : KernelEnvFixture("kernel-env-inherit") {}

  // An environment stored straight into a catalog: a header inheriting
  // `parents`, and one transaction source per name of `sources`, whose
  // description names the environment.
  void environment(const std::string& name, const std::vector<std::string>& parents,
                   const std::vector<std::string>& sources = {},
                   const qel::store::Library* lib = nullptr) {
    const qel::store::Library& where = lib != nullptr ? *lib : envs;
    qel::store::CatalogOptions replace;
    replace.replace = true;
    // A failed assertion here returns from this helper and not from the test that called it. That
    // is why calls are wrapped in ASSERT_NO_FATAL_FAILURE; without it a test would go on with half
    // an environment.
    ASSERT_EQ(qel::store::Catalog::create(where, name, replace), 0);
    auto cat = qel::store::Catalog::open(where, name, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    std::vector<DefItem> inherit;
    // Parent names are stored as given, with no check that they exist or are well formed. The
    // refusal tests depend on this to store cycles, missing parents and names that are no names.
    for (const std::string& p : parents) inherit.push_back(DefItem::make_text(std::nullopt, p));
    const Def header({DefItem::make_text("DESC", "the " + name),
                      DefItem::make_list("INHERIT", std::move(inherit))});
    // This header entry is what makes a catalog an environment: a catalog created without it is
    // refused as a parent and cannot be deleted as an environment.
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
    for (const std::string& s : sources)
      ASSERT_EQ(cat.value->write_items(s, "TSOURCE", "", tsource(s, name).to_items()), 0);
  }

  // The result of the lookup is dereferenced unchecked, so the connection must still be live; do
  // not call this after end().
  static qel::kernel::Connection& conn(rskcon* c) { return *Kernel::get().find(c); }
  static rsk_entry* source(rskcon* c, const std::string& name) {
    const counted_str n = counted(name);
    return conn(c).objects().find(ObjectKind::tsource, &n);
  }
  // The cast holds for transaction source entries whose object is present. The entry must have
  // been checked for null before.
  static std::string desc_of(const rsk_entry* e) {
    return text_of(static_cast<const rsk_tsource*>(e->object)->desc);
  }

  struct Held {
    const char* name;
    const char* owner;  // whose definition, and the owning record's name
    int32_t inhtype;
  };
  // The directory holds each source with the owner and inheritance type given.
  void expect_sources(rskcon* c, const std::vector<Held>& held) {
    // A missing source ends the helper at once and the rest of the list goes unchecked, while a
    // wrong owner or type is reported and the loop goes on.
    for (const Held& h : held) {
      SCOPED_TRACE(h.name);
      const rsk_entry* e = source(c, h.name);
      ASSERT_NE(e, nullptr);
      // The description shows whose definition was loaded and the next check whose record owns it.
      // Both can be held against one name because environment() writes its own name into each
      // description; sources staged by hand do so only where the test says so.
      EXPECT_EQ(desc_of(e), h.owner);
      EXPECT_EQ(name_of(e->env), h.owner);
      EXPECT_EQ(e->inhtype, h.inhtype);
    }
  }
};

// X is defined in all three, Z in E2 and E3, Y in E3 alone and W in E1 alone. One open of E1 thus
// yields each inheritance type: overwritten for a name a parent has too, new for one no parent
// has, inherited for one E1 does not define.
TEST_F(KernelEnvInherit, AChainGivesEachEnvironmentItsParentsAndTheNearestDefinition) {
  ASSERT_NO_FATAL_FAILURE(environment("E3", {}, {"X", "Y", "Z"}));
  ASSERT_NO_FATAL_FAILURE(environment("E2", {"ENVS.E3"}, {"X", "Z"}));
  ASSERT_NO_FATAL_FAILURE(environment("E1", {"e2"}, {"X", "W"}));  // a bare name, any case
  rskcon* c = start();
  ASSERT_EQ(open(c, "E1"), 0);
  const rsk_env* e1 = c->cur_env;
  EXPECT_EQ(chain_of(e1), (std::vector<std::string>{"E2"}));
  EXPECT_EQ(e1->inherited_count, 1);
  const rsk_env* e2 = parent(e1, 0);
  EXPECT_EQ(chain_of(e2), (std::vector<std::string>{"E3"}));
  EXPECT_EQ(e2->inherited_count, 1);
  const rsk_env* e3 = parent(e2, 0);
  EXPECT_EQ(e3->inherited_count, 0);
  EXPECT_EQ(text_of(e3->qualified), "ENVS.E3");
  EXPECT_EQ(std::string(e3->desc, e3->desc_length), "the E3");
  // T carries N's parents: the same records.
  EXPECT_EQ(parent(c->temp_env, 0), e2);
  EXPECT_EQ(c->temp_env->inherited_count, 1);
  // The records are the ones C24 answers.
  EXPECT_EQ(appc_env_find(c, "ENVS", "E3", 2), e3);

  expect_sources(c, {{"X", "E1", rsk_inh_overwritten},
                     {"W", "E1", rsk_inh_new},
                     {"Z", "E2", rsk_inh_inherited},
                     {"Y", "E3", rsk_inh_inherited}});
  // An inherited object is not deleted from here.
  EXPECT_NE(conn(c).objects().remove(source(c, "Z")), 0);

  // The header T answers names its parents, as GetEnvInfo reads it.
  const counted_str inherit = counted("INHERIT");
  int32_t id = 0;
  ASSERT_EQ(appc_env_list_read(c, c->temp_env, &inherit, &id, 0), 0);
  ASSERT_NE(id, 0);
  auto& lists = host.part<qel::platform::HostLists>();
  Def header;
  ASSERT_EQ(Def::from_list(lists, lists.from_id(id), &header), 0);
  ASSERT_NE(header.list("INHERIT"), nullptr);
  ASSERT_EQ(header.list("INHERIT")->size(), 1u);
  // The header keeps the spelling that was stored, "e2", although the record it led to is named
  // E2.
  EXPECT_EQ(header.list("INHERIT")->front().str, "e2");
  EXPECT_EQ(header.text("DESC"), "the E1");
  // A list the environment does not hold: no list, and no failure.
  const counted_str none = counted("CURRENCY");
  // Set to a value that is no expected answer, so the zero checked below must have been written by
  // the call.
  id = -1;
  EXPECT_EQ(appc_env_list_read(c, c->temp_env, &none, &id, 0), 0);
  EXPECT_EQ(id, 0);
  end(c);
}

// P is defined in B, L and R, and L wins because D names it before R. Q is D's own over those of L
// and B. The source R exists in B alone, two steps up, and has nothing to do with the environment
// of that name.
TEST_F(KernelEnvInherit, ADiamondHasOneRecordForTheSharedParentAndTheFirstNamedWins) {
  ASSERT_NO_FATAL_FAILURE(environment("B", {}, {"P", "Q", "R"}));
  ASSERT_NO_FATAL_FAILURE(environment("L", {"B"}, {"P", "Q"}));
  ASSERT_NO_FATAL_FAILURE(environment("R", {"B"}, {"P"}));
  ASSERT_NO_FATAL_FAILURE(environment("D", {"L", "R"}, {"Q"}));
  rskcon* c = start();
  ASSERT_EQ(open(c, "D"), 0);
  const rsk_env* d = c->cur_env;
  EXPECT_EQ(chain_of(d), (std::vector<std::string>{"L", "R"}));
  const rsk_env* l = parent(d, 0);
  const rsk_env* r = parent(d, 1);
  // Checked first, because two null parents would also compare equal in the next expectation. That
  // one compares addresses, so two separate records both named B would fail it.
  ASSERT_NE(parent(l, 0), nullptr);
  EXPECT_EQ(parent(l, 0), parent(r, 0));  // B once
  std::vector<std::string> order;
  for (const auto& a : conn(c).environments().ancestors()) order.push_back(a.name);
  // Both direct parents come before the parent they share. A walk that finished L's branch first
  // would give L, B, R.
  EXPECT_EQ(order, (std::vector<std::string>{"L", "R", "B"}));
  expect_sources(c, {{"P", "L", rsk_inh_inherited},
                     {"Q", "D", rsk_inh_overwritten},
                     {"R", "B", rsk_inh_inherited}});
  end(c);
}

TEST_F(KernelEnvInherit, InheritanceThatCannotBeReadRefusesTheOpenAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(environment("OK", {}, {"S"}));
  ASSERT_NO_FATAL_FAILURE(environment("CA", {"CB"}));
  // The cycle runs through the second parent, after OK has been read successfully. The expected
  // log line for CA accordingly goes from CB to CC and leaves OK out.
  ASSERT_NO_FATAL_FAILURE(environment("CB", {"OK", "CC"}));
  ASSERT_NO_FATAL_FAILURE(environment("CC", {"CA"}));
  ASSERT_NO_FATAL_FAILURE(environment("SELF", {"SELF"}));
  ASSERT_NO_FATAL_FAILURE(environment("ORPHAN", {"OK", "GONE"}));
  ASSERT_NO_FATAL_FAILURE(environment("BADNAME", {"NOT-A-NAME"}));
  ASSERT_NO_FATAL_FAILURE(environment("NOLIB", {"NOPE.OK"}));
  // A catalog with nothing in it: it exists and can be opened but has no header, a different
  // failure from a parent that is missing.
  ASSERT_TRUE(qel::store::Catalog::create(envs, "PLAIN") == 0);
  ASSERT_NO_FATAL_FAILURE(environment("ONPLAIN", {"PLAIN"}));
  // D0 -> D1 -> ... -> D33: D1 has 32 environments above it, D0 33.
  for (int i = 33; i >= 0; --i)
    ASSERT_NO_FATAL_FAILURE(environment(
        "D" + std::to_string(i),
        i == 33 ? std::vector<std::string>{} : std::vector<std::string>{"D" + std::to_string(i + 1)}));

  rskcon* c = start();
  ASSERT_EQ(open(c, "OK"), 0);
  // An unsaved entry is put in the layer first, so that a refused open has something to lose. The
  // record and entry addresses taken next show whether anything was rebuilt.
  Def staged({DefItem::make_text("NAME", "T1")});
  ASSERT_EQ(layer(c).stage("T1", "TSOURCE", "", staged), 0);
  const rsk_env* before = c->cur_env;
  const rsk_entry* s = source(c, "S");
  ASSERT_NE(s, nullptr);

  struct Case {
    const char* name;
    const char* logged;
  };
  const Case refused[] = {
      {"CA", "cycle: ENVS.CA -> ENVS.CB -> ENVS.CC -> ENVS.CA"},
      {"CB", "cycle"},
      {"SELF", "cycle: ENVS.SELF -> ENVS.SELF"},
      {"ORPHAN", "ENVS.ORPHAN inherits GONE"},
      {"BADNAME", "inherits NOT-A-NAME"},
      {"NOLIB", "inherits NOPE.OK"},
      {"ONPLAIN", "ENVS.ONPLAIN inherits PLAIN, which is no environment"},
      {"D0", "deeper than 32"},
  };
  // The cases share one connection and one starting state, so damage done by an early refusal
  // would also show in the cases after it.
  for (const Case& k : refused) {
    SCOPED_TRACE(k.name);
    EXPECT_NE(open(c, k.name), 0);
    EXPECT_TRUE(host.log().contains(k.logged));
    EXPECT_EQ(c->cur_env, before);
    EXPECT_EQ(layer(c).staged(), 1);
    EXPECT_EQ(source(c, "S"), s);
    // OK has no parents, so its chain must still be empty. Links left here would be part of the
    // refused environment's chain.
    EXPECT_EQ(c->temp_env->inherited, nullptr);
  }
  // 32 above is allowed.
  ASSERT_EQ(open(c, "D1"), 0);
  int depth = 0;
  // Following the first link is enough, as each of these environments has at most one parent. From
  // D1 up to D33 that makes 32 steps, the deepest chain accepted; D0 would make 33.
  for (const rsk_env* e = c->cur_env; e->inherited != nullptr; e = e->inherited->env) ++depth;
  EXPECT_EQ(depth, 32);
  end(c);
}

TEST_F(KernelEnvInherit, ACreateInheritsTheListedEnvironmentsOrIsNotMade) {
  ASSERT_NO_FATAL_FAILURE(environment("BASE", {}, {"S"}));
  auto& lists = host.part<qel::platform::HostLists>();
  slist_ctx* ctx = lists.new_context("TEST");
  const auto list_of = [&](std::vector<std::string> names) {
    SLIST* list = lists.create(ctx, 0);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda has
    // to return the list.
    for (const std::string& n : names)
      EXPECT_EQ(lists.insert(list, -1, nullptr, 0, 'C',
                             {.text = n.c_str(), .text_length = static_cast<int32_t>(n.size())}),
                0);
    return list;
  };
  rskcon* c = start();
  SLIST* good = list_of({"BASE"});
  ASSERT_EQ(create(c, "KID", "a child", "", 0, good->id), 0);
  EXPECT_EQ(chain_of(c->cur_env), (std::vector<std::string>{"BASE"}));
  expect_sources(c, {{"S", "BASE", rsk_inh_inherited}});
  // Stored: a new connection opens it with its parent.
  rskcon* c2 = start();
  ASSERT_EQ(open(c2, "KID"), 0);
  EXPECT_EQ(chain_of(c2->temp_env), (std::vector<std::string>{"BASE"}));
  end(c2);

  // The record of KID, which was created above and is still current; each refused create must
  // leave it so.
  const rsk_env* before = c->cur_env;
  SLIST* missing = list_of({"BASE", "GONE"});
  SLIST* itself = list_of({"LOOP"});
  for (const auto& [name, list] :
       {std::pair{"ORPHAN", missing->id}, std::pair{"LOOP", itself->id}, std::pair{"BAD", 99999}}) {
    SCOPED_TRACE(name);
    EXPECT_NE(create(c, name, "", "", 0, list), 0);
    // Catalog files carry the lower-case name. Finding none shows that a refused create leaves no
    // half-made environment which a later open could pick up.
    EXPECT_FALSE(fs::exists(root / "C" / "envs" / (qel::store::lower(name) + ".qel7bcat")));
    EXPECT_EQ(c->cur_env, before);
  }
  end(c);
}

TEST_F(KernelEnvInherit, PartTypesAndDataSourcesAreOwnedAsTheDirectorysObjectsAre) {
  using qel::kernel::PartKind;
  // Builds a part whose types and data sources all carry the same description, used as the mark of
  // the environment that defines them. BANK and FEED will exist in BASE alone, FUND in both BASE
  // and KID.
  const auto part = [](std::vector<const char*> types, std::vector<const char*> sources,
                       const char* desc) {
    std::vector<DefItem> t, d;
    for (const char* n : types)
      t.push_back(DefItem::make_list(n, {DefItem::make_text("DESC", desc)}));
    for (const char* n : sources)
      d.push_back(DefItem::make_list(
          n, {DefItem::make_text("DESC", desc), DefItem::make_text("LOCATION", "WORK.FEED")}));
    return Def({DefItem::make_list("TYPES", std::move(t)),
                DefItem::make_list("DATASOURCES", std::move(d))});
  };
  ASSERT_NO_FATAL_FAILURE(environment("BASE", {}));
  ASSERT_NO_FATAL_FAILURE(environment("KID", {"BASE"}));
  for (const auto& [env, def] : {std::pair{"BASE", part({"BANK", "FUND"}, {"FEED"}, "BASE")},
                                 std::pair{"KID", part({"FUND"}, {}, "KID")}}) {
    // The catalog must exist already, with its header, so environment() runs before this loop.
    // Each catalog handle goes out of scope at the end of its turn, before the connection opens
    // KID.
    auto cat = qel::store::Catalog::open(envs, env, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.value->write_items("CPTYPART", "COUNTERP", "", def.to_items()), 0);
  }
  rskcon* c = start();
  ASSERT_EQ(open(c, "KID"), 0);
  qel::kernel::Parts& parts = conn(c).parts();
  const auto* bank =
      static_cast<const rsk_cpty_type*>(htab_find(parts.types(PartKind::counterparty), "BANK"));
  const auto* fund =
      static_cast<const rsk_cpty_type*>(htab_find(parts.types(PartKind::counterparty), "FUND"));
  const auto* feed = static_cast<const rsk_part_datasrc*>(
      htab_find(parts.datasrcs(PartKind::counterparty), "FEED"));
  // All three are checked together before their fields are read; a name missing from its table
  // would otherwise be dereferenced below.
  ASSERT_TRUE(bank && fund && feed);
  EXPECT_EQ(name_of(bank->env), "BASE");
  EXPECT_EQ(bank->inhtype, rsk_inh_inherited);
  EXPECT_EQ(name_of(feed->env), "BASE");
  EXPECT_EQ(feed->inhtype, rsk_inh_inherited);
  EXPECT_EQ(text_of(fund->desc), "KID");
  EXPECT_EQ(fund->env, c->cur_env);
  EXPECT_EQ(fund->inhtype, rsk_inh_overwritten);
  // What KID saves of its part is its own.
  ASSERT_EQ(layer(c).stage("CPTYPART", "COUNTERP", "", parts.to_def(PartKind::counterparty)), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  Def saved;
  std::string why;
  ASSERT_TRUE(Def::from_items(stored(envs, "KID")->at({"CPTYPART", "COUNTERP"}), &saved, &why));
  ASSERT_NE(saved.list("TYPES"), nullptr);
  // While KID is open its tables also hold BANK and FEED, but those belong to BASE. Writing them
  // out would turn them into KID's own definitions and cut them off from later changes in BASE.
  ASSERT_EQ(saved.list("TYPES")->size(), 1u);
  EXPECT_EQ(saved.list("TYPES")->front().name, "FUND");
  // The list must be present even when it has no members, since it is read here without a null
  // check.
  EXPECT_TRUE(saved.list("DATASOURCES")->empty());
  end(c);
}

// --- Save as ----------------------------------------------------------------------

TEST_F(KernelEnvInherit, SaveAsWritesTheWholeEnvironmentUnderTheNewNameAtOnce) {
  ASSERT_NO_FATAL_FAILURE(environment("BASE", {}, {"S"}));
  ASSERT_NO_FATAL_FAILURE(environment("N", {"BASE"}, {"A", "B"}));
  ASSERT_NO_FATAL_FAILURE(environment("OLDM", {}, {"STALE"}));
  // Snapshots of the source and of the target, read from the store and not through the connection,
  // so that later comparisons see what is really stored.
  const auto n_before = stored(envs, "N");
  const auto oldm_before = stored(envs, "OLDM");
  ASSERT_TRUE(n_before && oldm_before);
  const fs::path dir = root / "C" / "envs";
  // Reads the directory anew at each call, so a temporary catalog left by a failed or finished
  // save shows up as an extra name.
  const auto files = [&] { return qel::test::file_names(dir); };

  rskcon* c = start();
  // Opens N and changes it in the layer: A restaged, B deleted, C new.
  const auto prepare = [&] {
    // Saving under another name leaves the stored N alone, so opening it again gives each later
    // round the same starting point, whatever environment the last save made current.
    ASSERT_EQ(open(c, "N"), 0);
    ASSERT_EQ(layer(c).stage("A", "TSOURCE", "", tsource("A", "changed")), 0);
    ASSERT_EQ(layer(c).stage("C", "TSOURCE", "", tsource("C", "new")), 0);
    ASSERT_EQ(layer(c).tombstone("B", "TSOURCE"), 0);
  };
  const counted_str base = counted("BASE"), envs_base = counted("ENVS.BASE"),
                    n = counted("n"), oldm = counted("OLDM");

  // Refused: a name N inherits; the target and the layer stay.
  ASSERT_NO_FATAL_FAILURE(prepare());
  const rsk_env* n_record = c->cur_env;
  // Taken with OLDM already on disk. Replacing it must therefore give exactly this list again,
  // neither a file more nor one less.
  const auto listing = files();
  for (const counted_str* name : {&base, &envs_base}) {
    EXPECT_NE(appc_env_save_as(c, name, 0, 0), 0);
    // Two entries, the header and S: the inherited environment was not overwritten. The bare and
    // the qualified spelling must both be recognised as the same parent.
    EXPECT_EQ(stored(envs, "BASE")->size(), 2u);
    EXPECT_EQ(c->cur_env, n_record);
    EXPECT_EQ(layer(c).staged(), 2);
  }
  // A failed rename leaves the target as it was and no temporary behind.
  qel::store::catalog_fail_next_rename(EIO);
  // The failure applies to the next rename, so it is armed directly before this save, with no
  // other catalog write between.
  EXPECT_NE(appc_env_save_as(c, &oldm, 0, 0), 0);
  EXPECT_EQ(stored(envs, "OLDM"), oldm_before);
  EXPECT_EQ(files(), listing);
  EXPECT_EQ(c->cur_env, n_record);
  // Two staged entries, A and C; the deletion of B is counted apart as a tombstone. The layer has
  // to survive, because the successful save below writes these same changes without another
  // prepare().
  EXPECT_EQ(layer(c).staged(), 2);
  EXPECT_EQ(layer(c).tombstones(), 1u);
  // So does a name that is no host name.
  const counted_str bad = counted("NO-GOOD");
  EXPECT_NE(appc_env_save_as(c, &bad, 0, 0), 0);

  // Over an existing environment: replaced whole, N untouched.
  ASSERT_EQ(appc_env_save_as(c, &oldm, 0, 0), 0);
  EXPECT_EQ(stored(envs, "N"), n_before);
  const auto m = stored(envs, "OLDM");
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  // The map keeps its keys sorted, so the order is fixed. STALE is absent because the target is
  // replaced and not merged, and B because its tombstone was applied.
  for (const auto& [key, rows] : *m) names.push_back(key.first + "/" + key.second);
  EXPECT_EQ(names, (std::vector<std::string>{"A/TSOURCE", "C/TSOURCE", "INHERIT/ENVIRONM"}));
  Def a;
  std::string why;
  ASSERT_TRUE(Def::from_items(m->at({"A", "TSOURCE"}), &a, &why));
  EXPECT_EQ(a.text("DESC"), "changed");
  // M is current, in the record N had; the layer is empty.
  EXPECT_EQ(c->cur_env, n_record);
  // The record is renamed in place, so a pointer to the current environment taken before the save
  // now reads OLDM and no longer N.
  EXPECT_EQ(text_of(c->cur_env->qualified), "ENVS.OLDM");
  EXPECT_EQ(layer(c).staged(), 0);
  EXPECT_EQ(layer(c).tombstones(), 0u);
  // Neither kind of change is left: the layer has been written out, and the connection's own save
  // does not count as one made by others.
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 1), 0);
  expect_sources(c, {{"S", "BASE", rsk_inh_inherited}});
  EXPECT_EQ(source(c, "A")->env, c->cur_env);
  EXPECT_EQ(files(), listing);

  // A new name: made; another connection opens it with its inheritance.
  ASSERT_NO_FATAL_FAILURE(prepare());
  const counted_str fresh = counted("ENVS.FRESH");
  ASSERT_EQ(appc_env_save_as(c, &fresh, 0, 0), 0);
  // Three entries: the header, A and C. B exists in the stored N but was deleted in the layer.
  EXPECT_EQ(stored(envs, "FRESH")->size(), 3u);
  rskcon* c2 = start();
  ASSERT_EQ(open(c2, "FRESH"), 0);
  expect_sources(c2, {{"S", "BASE", rsk_inh_inherited}});
  for (const char* own : {"A", "C"}) {
    ASSERT_NE(source(c2, own), nullptr);
    EXPECT_EQ(name_of(source(c2, own)->env), "FRESH");
    EXPECT_EQ(source(c2, own)->inhtype, rsk_inh_new);
  }
  EXPECT_EQ(source(c2, "B"), nullptr);
  end(c2);

  // With nothing open, the layer alone goes into the first writable library.
  rskcon* fresh_conn = start();
  // Staged before any environment has been opened, so there is no stored entry to merge with and
  // no current library to save into.
  ASSERT_EQ(layer(fresh_conn).stage("L", "TSOURCE", "", tsource("L", "layer")), 0);
  const counted_str alone = counted("ALONE");
  ASSERT_EQ(appc_env_save_as(fresh_conn, &alone, 0, 0), 0);
  EXPECT_EQ(text_of(fresh_conn->cur_env->qualified), "ENVS.ALONE");
  ASSERT_TRUE(stored(envs, "ALONE"));
  EXPECT_EQ(stored(envs, "ALONE")->count({"L", "TSOURCE"}), 1u);
  EXPECT_EQ(layer(fresh_conn).staged(), 0);
  end(fresh_conn);

  // The current name: a save in place.
  ASSERT_NO_FATAL_FAILURE(prepare());
  // The lower-case name still matches the current N. Unlike the saves above, this one changes the
  // stored N, and the deletion of B finally reaches it.
  ASSERT_EQ(appc_env_save_as(c, &n, 0, 0), 0);
  EXPECT_EQ(stored(envs, "N")->count({"B", "TSOURCE"}), 0u);
  end(c);
}

// --- Delete -------------------------------------------------------------------------

TEST_F(KernelEnvInherit, DeleteIsRefusedForWhatIsOpenAndAllowedOtherwise) {
  ASSERT_NO_FATAL_FAILURE(environment("E3", {}));
  ASSERT_NO_FATAL_FAILURE(environment("E2", {"E3"}));
  ASSERT_NO_FATAL_FAILURE(environment("E1", {"E2"}));
  ASSERT_NO_FATAL_FAILURE(environment("OTHER", {"E3"}));
  ASSERT_NO_FATAL_FAILURE(environment("LAST", {}));
  ASSERT_EQ(qel::store::Catalog::create(envs, "PLAIN"), 0);
  // The library is first made writable so that KEPT can be stored, then declared again as
  // read-only. In the other order there would be no environment in it to refuse.
  const auto ro = library("RO", "ro");
  ASSERT_NO_FATAL_FAILURE(environment("KEPT", {}, {}, &ro));
  library("RO", "ro", qel::platform::host_libref_read_only);
  rskcon* c = start();
  ASSERT_EQ(open(c, "E1"), 0);
  // The file is null where no catalog exists to look for, as with an unknown environment or
  // library.
  struct Case {
    const char* name;
    bool deleted;
    const char* file;
  };
  // E1 is open, and E2 and E3 are open through it; they are named bare, qualified, and in lower
  // case with trailing blanks. OTHER inherits the open E3 but is not open itself, so it may go.
  const Case cases[] = {
      {"E1", false, "envs/e1.qel7bcat"},     {"ENVS.E2", false, "envs/e2.qel7bcat"},
      {"e3  ", false, "envs/e3.qel7bcat"},   {"PLAIN", false, "envs/plain.qel7bcat"},
      {"RO.KEPT", false, "ro/kept.qel7bcat"}, {"MISSING", false, nullptr},
      {"NOPE.E1", false, nullptr},           {"OTHER", true, "envs/other.qel7bcat"},
      {"ENVS.LAST", true, "envs/last.qel7bcat"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const counted_str name = counted(k.name);
    EXPECT_EQ(appc_env_delete(c, &name, 0), k.deleted ? 0 : 1);
    if (k.file != nullptr) {
      EXPECT_EQ(fs::exists(root / "C" / k.file), !k.deleted);
    }
  }
  // The names follow this connection's deletes at once: E1, E2 and E3 are left.
  ASSERT_NE(c->env_names, nullptr);
  EXPECT_EQ(c->env_names_count, 3);
  // With nothing open, what was inherited goes too.
  rskcon* c2 = start();
  const counted_str e3 = counted("E3");
  // The first connection still has E1 open, with E3 above it, yet the delete succeeds: a refusal
  // looks at what the deleting connection itself has open.
  EXPECT_EQ(appc_env_delete(c2, &e3, 0), 0);
  EXPECT_EQ(c2->env_names_count, 2);
  // Another connection's delete is seen at the refresh.
  EXPECT_EQ(c->env_names_count, 3);
  // E1's chain leads to the deleted E3 while this runs. What is checked is the effect on the list
  // of names, not the answer of the refresh.
  appc_env_refresh(c);
  EXPECT_EQ(c->env_names_count, 2);
  end(c2);
  end(c);
}

// --- Changed, refresh ---------------------------------------------------------------

TEST_F(KernelEnvInherit, ChangedByUsAndByOthersFollowTheLayerAndTheGenerations) {
  ASSERT_NO_FATAL_FAILURE(environment("BASE", {}, {"S"}));
  ASSERT_NO_FATAL_FAILURE(environment("N", {"BASE"}, {"A"}));
  rskcon* c = start();
  EXPECT_EQ(appc_env_changed(c, 1), 0);  // nothing open
  ASSERT_EQ(open(c, "N"), 0);
  // A second argument of 0 asks about this connection's own unsaved changes, 1 about saves made by
  // other connections.
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 1), 0);
  // By us: a staged entry, a tombstone, a change byte; none after a save.
  ASSERT_EQ(layer(c).stage("B", "TSOURCE", "", tsource("B", "N")), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 1);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 0);
  EXPECT_EQ(appc_env_changed(c, 1), 0);  // our own save
  ASSERT_EQ(layer(c).tombstone("A", "TSOURCE"), 0);
  EXPECT_EQ(appc_env_changed(c, 0), 1);
  // Opening N again drops the tombstone, so the answer below comes from the change byte alone.
  ASSERT_EQ(open(c, "N"), 0);
  c->timegrids_changed = 1;
  EXPECT_EQ(appc_env_changed(c, 0), 1);
  // Cleared by hand, since a byte left set would make the check for our own changes fail in the
  // loop below.
  c->timegrids_changed = 0;

  // By others: a second connection that saves N, or the environment N
  // inherits; a refresh catches up.
  for (const char* saved : {"N", "BASE"}) {
    SCOPED_TRACE(saved);
    rskcon* other = start();
    ASSERT_EQ(open(other, saved), 0);
    ASSERT_EQ(layer(other).stage("NEW", "TSOURCE", "", tsource("NEW", saved)), 0);
    // Staging touches the other connection's layer and not the stored catalog, so nothing can be
    // noticed until that connection saves.
    EXPECT_EQ(appc_env_changed(c, 1), 0);  // staged only
    ASSERT_EQ(appc_env_save(other, 0), 0);
    end(other);
    EXPECT_EQ(appc_env_changed(c, 1), 1);
    EXPECT_EQ(appc_env_changed(c, 0), 0);
    appc_env_refresh(c);
    EXPECT_EQ(appc_env_changed(c, 1), 0);
    EXPECT_NE(source(c, "NEW"), nullptr);
  }
  end(c);
}

TEST_F(KernelEnvInherit, RefreshKeepsTheRecordsOfObjectsThatAreStillThere) {
  // O is defined in both environments, so N's definition hides BASE's until N's own is deleted
  // further down.
  ASSERT_NO_FATAL_FAILURE(environment("BASE", {}, {"S", "GONE", "O"}));
  ASSERT_NO_FATAL_FAILURE(environment("N", {"BASE"}, {"A", "O"}));
  rskcon* c = start();
  ASSERT_EQ(open(c, "N"), 0);
  ASSERT_EQ(layer(c).stage("T", "TSOURCE", "", tsource("T", "staged")), 0);
  appc_env_refresh(c);  // the staged one joins, owned by T
  rsk_entry* a = source(c, "A");
  rsk_entry* s = source(c, "S");
  rsk_entry* o = source(c, "O");
  rsk_entry* t = source(c, "T");
  rsk_entry* gone = source(c, "GONE");
  ASSERT_TRUE(a && s && o && t && gone);
  // The address of the loaded object is kept apart from its entry, to show later that the refresh
  // refilled the object and did not swap in another.
  const void* s_object = s->object;
  EXPECT_EQ(t->env, c->temp_env);
  EXPECT_EQ(o->inhtype, rsk_inh_overwritten);

  // Another connection changes BASE: S redefined, GONE deleted, NEW added.
  rskcon* other = start();
  ASSERT_EQ(open(other, "BASE"), 0);
  ASSERT_EQ(layer(other).stage("S", "TSOURCE", "", tsource("S", "BASE again")), 0);
  ASSERT_EQ(layer(other).stage("NEW", "TSOURCE", "", tsource("NEW", "BASE")), 0);
  ASSERT_EQ(layer(other).tombstone("GONE", "TSOURCE"), 0);
  ASSERT_EQ(appc_env_save(other, 0), 0);
  end(other);
  // And this one deletes its own O, which falls back to BASE's.
  ASSERT_EQ(layer(c).tombstone("O", "TSOURCE"), 0);

  // The refresh runs with unsaved work in the layer, the staged T and the tombstone for O. It has
  // to combine these with what is stored now, not fall back to the stored state alone.
  EXPECT_EQ(appc_env_refresh(c), 0);
  EXPECT_EQ(source(c, "A"), a);
  EXPECT_EQ(source(c, "S"), s);
  EXPECT_EQ(source(c, "T"), t);
  EXPECT_EQ(source(c, "O"), o);
  EXPECT_EQ(s->object, s_object);  // the loaded object made again in place
  EXPECT_EQ(desc_of(s), "BASE again");
  EXPECT_EQ(desc_of(o), "BASE");
  // The same entry moves from N's definition to BASE's, so a caller that kept the pointer sees
  // another owner and another type, not a dead record.
  EXPECT_EQ(o->inhtype, rsk_inh_inherited);
  EXPECT_EQ(name_of(o->env), "BASE");
  EXPECT_EQ(source(c, "GONE"), nullptr);
  // Retired: a stale pointer reads a blank record, or is reported where
  // retired records are poisoned.
  if constexpr (qel::kernel::retired_records_poisoned) {
    // The read happens in a child process, so the expected abort does not end the test run. The
    // volatile pointer keeps the compiler from dropping a read whose value is not used.
    EXPECT_DEATH(
        {
          const void* volatile object = gone->object;
          (void)object;
        },
        "use-after-poison");
  } else {
    // Without poisoning, the retired entry stays readable with its object pointer cleared, so a
    // stale holder finds null and not a dangling object.
    EXPECT_EQ(gone->object, nullptr);
  }
  ASSERT_NE(source(c, "NEW"), nullptr);
  end(c);
}

}  // namespace kernel_env_inherit_test
}  // namespace
