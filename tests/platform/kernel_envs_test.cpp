// Environments through the kernel's slots (C22 open and create, C18 save,
// C24 find) and the working layer: what a create stores and a new connection
// opens; staged entries and tombstones reaching the environment only at a
// save; a save failing at every storage operation, or killed at every one,
// leaving the environment as it was or as saved and never between; the
// records C24 answers; names and libraries refused; nothing left live after
// A10.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/search_path.h"
#include "platform/store/catalog.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/file_ops.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/kill_vfs.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Environments;
using qel::kernel::Kernel;
using qel::store::CatalogItem;
using qel::store::CatalogMode;

// The three helpers fill DefItem by position: name, kind, number, text, child items. Each sets
// only the slot its kind uses and leaves the rest empty, so a change in the order of DefItem's
// fields would have to be followed in all three.
DefItem num(const char* name, double value) { return {name, DefItem::number, value, {}, {}}; }
DefItem txt(const char* name, const char* value) { return {name, DefItem::text, 0, value, {}}; }
DefItem lst(const char* name, std::vector<DefItem> items) {
  return {name, DefItem::list, 0, {}, std::move(items)};
}

// A counted text over bytes the caller keeps.
counted_str cs(std::string_view text) {
  // The size is cast to 16 bits, so a text of 65536 bytes would wrap to length 0. Only a pointer
  // is kept: passing a temporary string leaves it dangling once the full expression ends, which is
  // why callers pass literals or named strings.
  return {static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()), text.data()};
}

std::string text_of(const counted_str& c) {
  return c.text == nullptr ? std::string() : std::string(c.text, c.length);
}

// What a catalog holds, dates left out: (NAME, TYPE) -> (description, rows).
using Stored =
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::vector<CatalogItem>>>;

// Opens the catalog afresh on its own, so it reports what is in storage and not what a connection
// has staged. A failure to open, list or read gives nullopt rather than a partial map. Two failed
// reads compare equal, so tests assert that a snapshot has a value before they compare against it.
std::optional<Stored> stored(const qel::store::Library& lib, const std::string& name) {
  auto cat = qel::store::Catalog::open(lib, name, CatalogMode::read);
  if (cat.status != 0) return std::nullopt;
  std::vector<qel::store::CatalogEntry> entries;
  if (cat.value->entries(&entries) != 0) return std::nullopt;
  Stored out;
  for (const auto& e : entries) {
    std::vector<CatalogItem> rows;
    if (cat.value->read_items(e.name, e.type, &rows) != 0) return std::nullopt;
    // Leaving the dates out lets two saves of the same content compare equal. The fault and kill
    // sweeps depend on it, since they compare each run with a snapshot taken from an earlier one.
    out[{e.name, e.type}] = {e.description, rows};
  }
  return out;
}

class KernelEnvs : public qel::test::KernelEnvFixture {
 protected:
  KernelEnvs() : KernelEnvFixture("kernel-envs") {}

  // An environment written straight into a catalog, with these header rows.
  static void stored_environment(const qel::store::Library& lib, const std::string& name,
                                 const std::vector<CatalogItem>& header) {
    // A fatal assertion here returns from this helper only. The calling test carries on unless it
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(qel::store::Catalog::create(lib, name), 0);
    auto cat = qel::store::Catalog::open(lib, name, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    // The INHERIT.ENVIRONM entry is what makes a catalog an environment. The tests create PLAIN
    // without it and expect open and find to refuse that catalog.
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header), 0);
  }
};

// Tests reach into these by index. In kParty items()[0] is TYPES, whose items[0] is BANK and
// items[1] the score 3, and items()[1] is the description. The same first path in kMitig gives
// GUARANTEE, so one lookup tells which of the two was stored.
const Def kParty({lst("TYPES", {txt("NAME", "BANK"), num("SCORE", 3)}), txt("DESC", "parties")});
const Def kMitig({lst("TYPES", {txt("NAME", "GUARANTEE")})});

TEST_F(KernelEnvs, ACreatedEnvironmentOpensInANewConnectionWithItsHeader) {
  rskcon* c1 = start();
  ASSERT_EQ(create(c1, "e1", "First one", "C:\\out", 1), 0);
  ASSERT_NE(c1->cur_env, nullptr);
  EXPECT_TRUE(fs::exists(root / "C" / "envs" / "e1.qel7bcat"));
  end(c1);

  // Found along the search path by its bare name, and by "LIBREF.NAME".
  for (const char* name : {"E1", "envs.e1", "ENVS.E1  "}) {
    SCOPED_TRACE(name);
    // Each spelling gets a new connection, so the record has to be built from the stored header
    // and cannot be one left over from the create or from the previous spelling.
    rskcon* c = start();
    ASSERT_EQ(open(c, name), 0);
    const rsk_env* env = c->cur_env;
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(std::string(env->name, env->name_length), "E1");
    // The libref is a fixed field of 8 bytes padded with blanks, so it is compared over its whole
    // width, while the name and description go by their own lengths.
    EXPECT_EQ(std::string(env->libref, 8), "ENVS    ");
    EXPECT_EQ(text_of(env->qualified), "ENVS.E1");
    EXPECT_EQ(text_of(env->path), "C:\\envs");
    EXPECT_EQ(std::string(env->desc, env->desc_length), "First one");
    EXPECT_EQ(text_of(env->outpath), "C:\\out");
    EXPECT_EQ(env->updatewev, 1);
    EXPECT_EQ(env->kernel_id, Kernel::get().find(c)->id());
    // T carries the open environment's header.
    const rsk_env* t = c->temp_env;
    EXPECT_EQ(std::string(t->desc, t->desc_length), "First one");
    EXPECT_EQ(text_of(t->outpath), "C:\\out");
    EXPECT_EQ(t->updatewev, 1);
    EXPECT_EQ(t->inherited, nullptr);
    // A create with no save after it leaves the generation at 1. A later save raises it, as the
    // next test checks.
    EXPECT_EQ(layer(c).generation_seen(), 1);
    end(c);
  }

  // What the header holds; an UPDATEWEV other than 0 or 1 stores 0.
  rskcon* c = start();
  ASSERT_EQ(create(c, "ENVS.E2", "Second", "", 7), 0);
  EXPECT_EQ(c->cur_env->updatewev, 0);
  std::vector<CatalogItem> header;
  auto cat = qel::store::Catalog::open(envs, "E2", CatalogMode::read);
  ASSERT_EQ(cat.status, 0);
  ASSERT_EQ(cat.value->read_items("INHERIT", "ENVIRONM", &header), 0);
  std::vector<std::string> names;
  for (const CatalogItem& item : header) names.push_back(item.name.value_or("?"));
  // The order matters as well as the set: header[2] below is read as UPDATEWEV because it is the
  // third row.
  EXPECT_EQ(names, (std::vector<std::string>{"DESC", "OUTPATH", "UPDATEWEV", "INHERIT",
                                             "PROPERTIES", "OPTIONS"}));
  EXPECT_EQ(header[2].number, 0);
  // An existing environment is not made again.
  EXPECT_NE(create(c, "E1", "again"), 0);
  // The refused create must also leave the current environment alone, so E2, made just before, is
  // still the current one.
  EXPECT_EQ(text_of(c->cur_env->qualified), "ENVS.E2");
  end(c);
}

TEST_F(KernelEnvs, StagedEntriesAndTombstonesReachTheEnvironmentOnlyAtItsSave) {
  rskcon* c1 = start();
  ASSERT_EQ(create(c1, "E1"), 0);
  Environments& l1 = layer(c1);
  ASSERT_EQ(l1.stage("CPTYPART", "COUNTERP", "counterparty part", kParty), 0);
  ASSERT_EQ(l1.stage("MITPART", "MITIGATE", "", kMitig), 0);
  EXPECT_EQ(l1.staged(), 2);
  // The entry was staged in upper case and is looked up in lower case, so names and types match
  // without regard to case.
  ASSERT_TRUE(l1.read("cptypart", "counterp"));
  EXPECT_EQ(l1.read("CPTYPART", "COUNTERP")->items()[0].items[0].str, "BANK");

  // Not saved: another connection does not see it.
  rskcon* c2 = start();
  ASSERT_EQ(open(c2, "E1"), 0);
  EXPECT_FALSE(layer(c2).read("CPTYPART", "COUNTERP"));
  end(c2);

  // Taken before the save so that the rise can be checked without relying on how far one save
  // moves the number.
  const int64_t before = l1.generation_seen();
  // Three of the six change flags are raised by hand. The save has to clear all six, which the sum
  // below checks in one comparison.
  c1->env_changed = c1->cpty_changed = c1->actions_changed = 1;
  ASSERT_EQ(appc_env_save(c1, 0), 0);
  EXPECT_EQ(l1.staged(), 0);
  EXPECT_GT(l1.generation_seen(), before);
  EXPECT_EQ(c1->env_changed + c1->cpty_changed + c1->mitig_changed + c1->timegrids_changed +
                c1->instypes_changed + c1->actions_changed,
            0);
  EXPECT_TRUE(l1.read("CPTYPART", "COUNTERP"));  // now N's
  end(c1);

  rskcon* c3 = start();
  ASSERT_EQ(open(c3, "E1"), 0);
  Environments& l3 = layer(c3);
  const auto read = l3.read("CPTYPART", "COUNTERP");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->items()[0].items[1].num, 3);
  EXPECT_EQ(read->items()[1].str, "parties");
  // The description given to stage() is kept on the catalog entry, apart from the DESC item inside
  // the definition, which still reads "parties".
  EXPECT_EQ(stored(envs, "E1")->at({"CPTYPART", "COUNTERP"}).first, "counterparty part");

  // A tombstone hides N's entry from this connection at once, from others at the save.
  rskcon* c4 = start();
  // This connection opens the environment before the tombstone is made and stays open, so it can
  // show that another connection still reads the entry until the save.
  ASSERT_EQ(open(c4, "E1"), 0);
  ASSERT_EQ(l3.tombstone("CPTYPART", "COUNTERP"), 0);
  EXPECT_EQ(l3.tombstones(), 1u);
  EXPECT_FALSE(l3.read("CPTYPART", "COUNTERP"));
  EXPECT_TRUE(layer(c4).read("CPTYPART", "COUNTERP"));
  // Staging it again drops the tombstone; tombstoning the staged copy records it again.
  ASSERT_EQ(l3.stage("CPTYPART", "COUNTERP", "", kMitig), 0);
  EXPECT_EQ(l3.tombstones(), 0u);
  EXPECT_EQ(l3.read("CPTYPART", "COUNTERP")->items()[0].items[0].str, "GUARANTEE");
  ASSERT_EQ(l3.tombstone("CPTYPART", "COUNTERP"), 0);
  EXPECT_EQ(l3.staged(), 0);
  EXPECT_EQ(l3.tombstones(), 1u);
  // An entry neither staged nor stored: nothing to remove.
  EXPECT_NE(l3.tombstone("NOSUCH", "COUNTERP"), 0);
  // The header is no entry of the layer.
  EXPECT_NE(l3.stage("INHERIT", "ENVIRONM", "", kParty), 0);
  EXPECT_NE(l3.tombstone("INHERIT", "ENVIRONM"), 0);
  ASSERT_EQ(appc_env_save(c3, 0), 0);
  EXPECT_EQ(l3.tombstones(), 0u);
  end(c3);
  end(c4);

  rskcon* c5 = start();
  ASSERT_EQ(open(c5, "E1"), 0);
  EXPECT_FALSE(layer(c5).read("CPTYPART", "COUNTERP"));
  EXPECT_TRUE(layer(c5).read("MITPART", "MITIGATE"));
  const auto left = stored(envs, "E1");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 2u);  // the header and MITPART
  // An open drops what the layer held.
  ASSERT_EQ(layer(c5).stage("X", "COUNTERP", "", kParty), 0);
  ASSERT_EQ(layer(c5).tombstone("MITPART", "MITIGATE"), 0);
  ASSERT_EQ(open(c5, "E1"), 0);
  EXPECT_EQ(layer(c5).staged(), 0);
  EXPECT_EQ(layer(c5).tombstones(), 0u);
  EXPECT_TRUE(layer(c5).read("MITPART", "MITIGATE"));
  end(c5);
}

TEST_F(KernelEnvs, TheHeaderIsRewrittenFromTAndKeepsWhatTheKernelDoesNotEdit) {
  // 300 characters is more than the 256 the record can hold, so a save that simply wrote T's
  // description back would lose the last 44.
  const std::string long_desc(300, 'd');
  stored_environment(envs, "OLD",
                     {{1, 0, 'C', "DESC", {}, long_desc},
                      {2, 0, 'L', "PROPERTIES", {}, {}},
                      {3, 2, 'C', "OWNER", {}, "risk"},
                      {4, 0, 'C', "EXTRA", {}, "kept"}});
  rskcon* c = start();
  ASSERT_EQ(open(c, "OLD"), 0);
  EXPECT_EQ(c->temp_env->desc_length, 256);  // the record holds what fits
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const auto after = stored(envs, "OLD");
  ASSERT_TRUE(after);
  // The four rows that were there keep their order, levels and values, including OWNER and EXTRA.
  // Of the six standard header rows only DESC and PROPERTIES were present, so the other four are
  // appended as rows 5 to 8 with empty or zero values.
  const std::vector<CatalogItem> expected = {
      {1, 0, 'C', "DESC", {}, long_desc},  // unchanged in T: stored whole
      {2, 0, 'L', "PROPERTIES", {}, {}},  {3, 2, 'C', "OWNER", {}, "risk"},
      {4, 0, 'C', "EXTRA", {}, "kept"},   {5, 0, 'C', "OUTPATH", {}, ""},
      {6, 0, 'N', "UPDATEWEV", 0, {}},    {7, 0, 'L', "INHERIT", {}, {}},
      {8, 0, 'L', "OPTIONS", {}, {}}};
  EXPECT_EQ(after->at({"INHERIT", "ENVIRONM"}).second, expected);
  // A description changed in T is stored as it is now.
  c->temp_env->desc_length = 3;
  c->temp_env->updatewev = 1;
  ASSERT_EQ(appc_env_save(c, 0), 0);
  // The first save fixed the row order, so DESC is rows[0] and UPDATEWEV, the sixth row, is
  // rows[5]. Cutting T's length to 3 now counts as an edit: "ddd" replaces the stored 300
  // characters.
  const auto rows = stored(envs, "OLD")->at({"INHERIT", "ENVIRONM"}).second;
  EXPECT_EQ(rows[0].text, "ddd");
  EXPECT_EQ(rows[5].number, 1);
  end(c);
}

TEST_F(KernelEnvs, BadNamesAreRefusedAndChangeNothing) {
  rskcon* c = start();
  ASSERT_EQ(create(c, "E1"), 0);
  // Refusals are checked by pointer as well as by return code: a failed open or create must leave
  // this very record current, not an equal copy of it.
  rsk_env* before = c->cur_env;
  const std::string long_name(33, 'A');
  struct Case {
    const char* what;
    std::string name;
    // False for the names that only open must refuse. ENVS.MISSING, for one, is a well-formed name
    // that a create could accept.
    bool also_create;  // refused by create too
  };
  const Case cases[] = {
      {"empty", "", true},
      {"33 characters", long_name, true},
      {"33 characters after a libref", "ENVS." + long_name, true},
      {"a libref without a name", "ENVS.", true},
      {"a name without a libref", ".E1", true},
      {"a libref that is not assigned", "NOPE.E1", true},
      {"a libref of 9 characters", "ABCDEFGHI.E1", true},
      {"not a host name", "E-1", true},
      {"a name starting with a digit", "1E", true},
      {"an environment that is not there", "ENVS.MISSING", false},
      {"a catalog that is no environment", "ENVS.PLAIN", false},
  };
  ASSERT_EQ(qel::store::Catalog::create(envs, "PLAIN"), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NE(open(c, k.name), 0);
    EXPECT_EQ(c->cur_env, before);
    if (k.also_create) {
      EXPECT_NE(create(c, k.name), 0);
      EXPECT_EQ(c->cur_env, before);
    }
  }
  // A null name, and a create word other than 0 or 1.
  EXPECT_NE(appc_env_open(c, nullptr, nullptr, 0, 0, 0, 0, 0, 1, nullptr, 0), 0);
  const counted_str e2 = cs("E2");
  // The word after the five zeros is the create word: 1 in the call above, 2 here. The name is
  // valid this time, so the refusal can only come from that word, and no catalog file may appear.
  EXPECT_NE(appc_env_open(c, &e2, nullptr, 0, 0, 0, 0, 0, 2, nullptr, 0), 0);
  EXPECT_FALSE(fs::exists(root / "C" / "envs" / "e2.qel7bcat"));
  EXPECT_EQ(c->cur_env, before);
  // A description longer than the record holds is refused rather than cut.
  EXPECT_NE(create(c, "E4", std::string(257, 'd')), 0);
  EXPECT_FALSE(fs::exists(root / "C" / "envs" / "e4.qel7bcat"));
  EXPECT_EQ(c->cur_env, before);
  // 256 is the longest description accepted and is kept whole; 257, just above, is refused before
  // any catalog file is left behind.
  ASSERT_EQ(create(c, "E4", std::string(256, 'd')), 0);
  EXPECT_EQ(c->cur_env->desc_length, 256);
  end(c);
}

TEST_F(KernelEnvs, AReadOnlyLibraryIsNotSavedInto) {
  // RO is assigned as writable first so that an environment can be made and saved in it through
  // the kernel. The same directory is then assigned again as read-only for the rest of the test.
  library("RO", "ro");
  {
    rskcon* c = start();
    ASSERT_EQ(create(c, "RO.E1", "stored"), 0);
    ASSERT_EQ(layer(c).stage("CPTYPART", "COUNTERP", "", kParty), 0);
    ASSERT_EQ(appc_env_save(c, 0), 0);
    end(c);
  }
  const auto ro = library("RO", "ro", qel::platform::host_libref_read_only);
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\ro;C:\\envs"));
  const auto before = stored(ro, "E1");
  ASSERT_TRUE(before);

  rskcon* c = start();
  // No current environment: nothing to save into.
  EXPECT_NE(appc_env_save(c, 0), 0);
  ASSERT_EQ(open(c, "E1"), 0);  // along the path: the read-only library first
  EXPECT_EQ(text_of(c->cur_env->qualified), "RO.E1");
  ASSERT_EQ(layer(c).stage("MITPART", "MITIGATE", "", kMitig), 0);
  ASSERT_EQ(layer(c).tombstone("CPTYPART", "COUNTERP"), 0);
  EXPECT_NE(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored(ro, "E1"), before);
  // A refused save keeps the pending work: the staged entry and the tombstone are both still in
  // the layer, and the stored catalog compares equal to the snapshot.
  EXPECT_EQ(layer(c).staged(), 1);
  EXPECT_EQ(layer(c).tombstones(), 1u);
  // Nor is an environment made in it; a bare name goes to the first writable library.
  EXPECT_NE(create(c, "RO.E2"), 0);
  ASSERT_EQ(create(c, "E2"), 0);
  EXPECT_EQ(text_of(c->cur_env->qualified), "ENVS.E2");
  end(c);

  // With no writable library on the path a bare create has nowhere to go.
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\ro"));
  c = start();
  EXPECT_NE(create(c, "E3"), 0);
  EXPECT_EQ(c->cur_env, nullptr);
  end(c);
}

TEST_F(KernelEnvs, FindAnswersKnownRecordsAndHeadersOfOtherEnvironments) {
  // Written straight into the catalog, so the connection has no record of E3 until the find below
  // has to build one.
  stored_environment(envs, "E3",
                     {{1, 0, 'C', "DESC", {}, "third"}, {2, 0, 'C', "OUTPATH", {}, "C:\\o3"}});
  ASSERT_EQ(qel::store::Catalog::create(envs, "PLAIN"), 0);
  rskcon* c = start();
  ASSERT_EQ(create(c, "E2", "other"), 0);
  rsk_env* e2 = c->cur_env;
  ASSERT_EQ(create(c, "E1", "current"), 0);
  // T is found under the libref WORK by a name made of "_T" and the connection's kernel id, so an
  // id of 5 gives "_T5".
  const std::string temp_name = "_T" + std::to_string(Kernel::get().find(c)->id());

  // An environment this connection never opened: a record of its header.
  rsk_env* e3 = appc_env_find(c, "ENVS", "e3", 2);
  ASSERT_NE(e3, nullptr);
  EXPECT_NE(e3, c->cur_env);
  EXPECT_EQ(std::string(e3->name, e3->name_length), "E3");
  EXPECT_EQ(std::string(e3->libref, 8), "ENVS    ");
  EXPECT_EQ(text_of(e3->qualified), "ENVS.E3");
  EXPECT_EQ(text_of(e3->path), "C:\\envs");
  EXPECT_EQ(std::string(e3->desc, e3->desc_length), "third");
  EXPECT_EQ(text_of(e3->outpath), "C:\\o3");

  // Exactly 8 bytes with no terminator, so find must stop at the field's width; treating it as a C
  // string would read past the array.
  const char padded[8] = {'e', 'n', 'v', 's', ' ', ' ', ' ', ' '};  // no NUL after it
  // 33 characters that would trim to "E1". The expected null shows that the length is checked as
  // given, before trailing blanks are dropped.
  const std::string blanks33 = "E1" + std::string(31, ' ');
  struct Case {
    const char* what;
    const char* libref;
    const char* name;
    int32_t length;
    rsk_env* expected;
  };
  const Case cases[] = {
      {"T", "WORK", temp_name.c_str(), static_cast<int32_t>(temp_name.size()), c->temp_env},
      {"the current one", "ENVS", "E1", 2, c->cur_env},
      {"case-blind, trailing blanks", "envs  ", "e1  ", 4, c->cur_env},
      {"a blank-padded libref field", padded, "E1", 2, c->cur_env},
      {"the length counts", "ENVS", "E1XYZ", 2, c->cur_env},
      {"the one open before", "ENVS", "E2", 2, e2},
      {"one found before", "ENVS", "E3", 2, e3},
      {"a catalog that is no environment", "ENVS", "PLAIN", 5, nullptr},
      {"no such catalog", "ENVS", "NONE", 4, nullptr},
      {"a libref that is not assigned", "NOPE", "E1", 2, nullptr},
      {"null libref", nullptr, "E1", 2, nullptr},
      {"null name", "ENVS", nullptr, 2, nullptr},
      {"length 0", "ENVS", "E1", 0, nullptr},
      {"negative length", "ENVS", "E1", -1, nullptr},
      {"length 33", "ENVS", blanks33.c_str(), 33, nullptr},
      {"only blanks", "ENVS", "  ", 2, nullptr},
      {"not a host name", "ENVS", "E-", 2, nullptr},
      {"empty libref", "", "E1", 2, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The comparison is of pointers: asking again for an environment must return the record
    // already known, so a caller may hold on to the pointer while the connection lives.
    EXPECT_EQ(appc_env_find(c, k.libref, k.name, k.length), k.expected);
  }
  EXPECT_EQ(appc_env_find(nullptr, "ENVS", "E1", 2), nullptr);
  // Opening an environment again makes its known record the current one.
  ASSERT_EQ(open(c, "E3"), 0);
  EXPECT_EQ(c->cur_env, e3);
  ASSERT_EQ(open(c, "E2"), 0);
  EXPECT_EQ(c->cur_env, e2);
  EXPECT_EQ(std::string(e2->desc, e2->desc_length), "other");
  end(c);  // every record released
}

// The environment names: flag and text of each packed entry, in order.
std::vector<std::pair<int, std::string>> env_names(const rskcon* c) {
  std::vector<std::pair<int, std::string>> out;
  const uint8_t* at = c->env_names;
  // The walk is bounded by the count alone, with no end marker. Byte 0 is the flag, byte 1 the
  // text length, and the text starts at byte 2. Each step moves by the text length plus the fixed
  // overhead, so that constant has to match the packing exactly or every later entry is misread.
  for (int32_t i = 0; i < c->env_names_count; ++i) {
    const int flag = at[0];
    const std::size_t n = at[1];
    out.emplace_back(flag, std::string(reinterpret_cast<const char*>(at + 2), n));
    at += n + rsk_env_name_overhead;
  }
  return out;
}

TEST_F(KernelEnvs, EnvironmentNamesFollowTheSearchPathAndARefresh) {
  library("RO", "ro");
  // SAMPLE has to be stored while RO is still writable; the next line assigns the library again as
  // read-only.
  stored_environment(library("RO", "ro"), "SAMPLE", {{1, 0, 'C', "DESC", {}, "x"}});
  library("RO", "ro", qel::platform::host_libref_read_only);
  stored_environment(envs, "B", {{1, 0, 'C', "DESC", {}, "x"}});
  stored_environment(envs, "A", {{1, 0, 'C', "DESC", {}, "x"}});
  ASSERT_EQ(qel::store::Catalog::create(envs, "PLAIN"), 0);  // no environment
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\ro;C:\\envs"));
  rskcon* c = start();
  using Names = std::vector<std::pair<int, std::string>>;
  // The flag is 1 for the name from the read-only library and 0 for those from the writable one.
  // Libraries come in search path order, with names sorted inside each: B was stored before A but
  // is listed after it.
  EXPECT_EQ(env_names(c), (Names{{1, "SAMPLE"}, {0, "A"}, {0, "B"}}));
  // Another connection makes one and deletes one: seen at the refresh.
  rskcon* other = start();
  ASSERT_EQ(create(other, "C"), 0);
  const counted_str a = cs("A");
  ASSERT_EQ(appc_env_delete(other, &a, 0), 0);
  end(other);
  EXPECT_EQ(env_names(c).size(), 3u);
  appc_env_refresh(c);
  // After the refresh A is gone and C has taken its sorted place behind B, while SAMPLE stays
  // first because its library leads the path.
  EXPECT_EQ(env_names(c), (Names{{1, "SAMPLE"}, {0, "B"}, {0, "C"}}));
  end(c);
}

// The connection's own create, save-as and delete are in its list of names
// at once, with no refresh.
TEST_F(KernelEnvs, EnvironmentNamesFollowThisConnectionsCreateSaveAsAndDelete) {
  rskcon* c = start();
  using Names = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(env_names(c), Names{});
  // Made in descending order, so the ascending list below shows that names are sorted on insertion
  // and not appended.
  for (const char* name : {"E5", "E4", "E3", "E2", "E1"}) ASSERT_EQ(create(c, name), 0);
  EXPECT_EQ(env_names(c), (Names{{0, "E1"}, {0, "E2"}, {0, "E3"}, {0, "E4"}, {0, "E5"}}));
  const counted_str copy = cs("COPY");
  ASSERT_EQ(appc_env_save_as(c, &copy, 0, 0), 0);
  EXPECT_EQ(env_names(c),
            (Names{{0, "COPY"}, {0, "E1"}, {0, "E2"}, {0, "E3"}, {0, "E4"}, {0, "E5"}}));
  const counted_str e3 = cs("E3");
  ASSERT_EQ(appc_env_delete(c, &e3, 0), 0);
  EXPECT_EQ(env_names(c), (Names{{0, "COPY"}, {0, "E1"}, {0, "E2"}, {0, "E4"}, {0, "E5"}}));
  end(c);
}

TEST_F(KernelEnvs, PackageSymbolsAreStagedAndSavedWithTheirKind) {
  rskcon* c = start();
  ASSERT_EQ(create(c, "E1"), 0);
  struct Case {
    const char field[9];
    int32_t code;
    const char* type;  // null: refused
  };
  // The code picks the entry type: 32 gives RISK31, 33 gives RISK32 and 2 gives FUNDCL, while 7 is
  // refused. The other refusals are about the name: a leading digit, only blanks, or a hyphen.
  const Case cases[] = {
      {"risk    ", 32, "RISK31"}, {"FUND1   ", 2, "FUNDCL"}, {"OTHER   ", 33, "RISK32"},
      {"FULLNAME", 32, "RISK31"}, {"BADCODE ", 7, nullptr},  {"1BAD    ", 32, nullptr},
      {"        ", 32, nullptr},  {"A-B     ", 2, nullptr},
  };
  // 50 characters is longer than a catalog entry's description, which is cut to 40 on saving. The
  // DESC item inside the definition keeps all 50, so both places are checked.
  const std::string long_desc(50, 'd');
  const counted_str desc = cs(long_desc);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field);
    const int64_t before = layer(c).staged();
    // Cleared for each case, so that the 1 expected afterwards was set by this call and not by an
    // earlier one.
    c->env_changed = 0;
    char record[8];
    std::memcpy(record, k.field, 8);  // no NUL after the field
    // The entry must be named after the 8-byte field in the record. This text differs from every
    // field, so using it by mistake would make the read below fail.
    const counted_str name = cs("ignored");
    const int32_t rc = appc_package_symbol_add(c, record, &name, &desc, k.code);
    if (k.type == nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(layer(c).staged(), before);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(c->env_changed, 1);
    std::string entry(k.field, 8);
    // Trims the blank padding and folds to upper case: in "FUND1   " the last non-blank is at
    // index 4, so 5 characters are kept, and "risk    " becomes "RISK". The all-blank field never
    // gets here, since refused cases have already moved on.
    entry = qel::store::name_upper(entry.substr(0, entry.find_last_not_of(' ') + 1));
    const auto def = layer(c).read(entry, k.type);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->text("NAME"), entry);
    EXPECT_EQ(def->text("DESC"), long_desc);
    ASSERT_NE(def->list("FUNCS"), nullptr);
    EXPECT_TRUE(def->list("FUNCS")->empty());
  }
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const auto saved = stored(envs, "E1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->count({"RISK", "RISK31"}), 1u);
  EXPECT_EQ(saved->at({"FUND1", "FUNDCL"}).first, std::string(40, 'd'));
  EXPECT_EQ(saved->count({"OTHER", "RISK32"}), 1u);
  end(c);
}

TEST_F(KernelEnvs, PropertiesOfTheEnvironmentComeWithItsCatalogFacts) {
  stored_environment(envs, "PROPS",
                     {{1, 0, 'C', "DESC", {}, "x"},
                      {2, 0, 'L', "PROPERTIES", {}, {}},
                      {3, 2, 'C', "OWNER", {}, "risk"},
                      {4, 2, 'N', "LEVEL", 3, {}}});
  auto& lists = host.part<qel::platform::HostLists>();
  slist_ctx* ctx = lists.new_context("TEST");
  const auto props_of = [&](rskcon* c, int32_t mode, int32_t* failed) {
    SLIST* list = lists.create(ctx, 0);
    *failed =
        appc_entry_props_get(c, &c->temp_env->props, c->temp_env, "INHERIT", 7, 11, mode, list);
    // The list is turned into a Def before it is deleted, so the result can be examined after the
    // list is gone.
    Def def;
    EXPECT_EQ(Def::from_list(lists, list, &def), 0);
    lists.delete_list(list, 0);
    return def;
  };
  rskcon* c = start();
  int32_t failed = -1;
  // Nothing open: T's own name, no dates.
  Def none = props_of(c, 1, &failed);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(none.text("CATALOG"), text_of(c->temp_env->qualified));
  ASSERT_TRUE(none.number("CREATED"));
  // With no environment open the date item is still present, but its value is NaN. The check that
  // it exists comes first because the optional is dereferenced here.
  EXPECT_TRUE(std::isnan(*none.number("CREATED")));

  ASSERT_EQ(open(c, "PROPS"), 0);
  const Def props = props_of(c, 1, &failed);
  EXPECT_EQ(failed, 0);
  std::vector<std::string> names;
  for (const DefItem& item : props.items()) names.push_back(item.name.value_or("?"));
  // The stored properties come first in their own order, then the five catalog facts. The
  // PROPERTIES row itself is not listed, only the rows one level below it.
  EXPECT_EQ(names, (std::vector<std::string>{"OWNER", "LEVEL", "CATALOG", "ENTRY", "ENTRYTYPE",
                                             "CREATED", "MODIFIED"}));
  EXPECT_EQ(props.text("OWNER"), "risk");
  EXPECT_EQ(props.number("LEVEL"), 3);
  EXPECT_EQ(props.text("CATALOG"), "ENVS.PROPS");
  EXPECT_EQ(props.text("ENTRY"), "INHERIT");
  EXPECT_EQ(props.text("ENTRYTYPE"), "ENVIRONM");
  auto cat = qel::store::Catalog::open(envs, "PROPS", CatalogMode::read);
  qel::store::CatalogEntry header;
  ASSERT_EQ(cat.value->find("INHERIT", "ENVIRONM", &header), 0);
  EXPECT_EQ(props.number("CREATED"), header.created);
  EXPECT_EQ(props.number("MODIFIED"), header.modified);
  // A mode other than 1 and 4 (entries, kernel_properties_test.cpp): no
  // items, a failure.
  EXPECT_TRUE(props_of(c, 2, &failed).items().empty());
  EXPECT_NE(failed, 0);
  end(c);
}

// --- Faults and crashes during a save ------------------------------------------

// Makes ENVS.SAVE afresh with a saved entry A and B, then stages a changed A
// and a new C and tombstones B: what every run of the save starts from.
void prepare_save(rskcon* c, const qel::store::Library& lib) {
  // The result is not checked because on the first run there is no SAVE to remove.
  qel::store::Catalog::remove_member(lib, "SAVE");
  const counted_str name = cs("SAVE");
  ASSERT_EQ(appc_env_open(c, &name, nullptr, 0, 0, 0, 0, 0, 1, nullptr, 0), 0);
  Environments& l = Kernel::get().find(c)->environments();
  ASSERT_EQ(l.stage("A", "COUNTERP", "", kParty), 0);
  ASSERT_EQ(l.stage("B", "COUNTERP", "", kParty), 0);
  // This save puts A and B into the catalog as the old state. The changes staged after it then
  // make the next save replace an entry (A), add one (C) and delete one (B), leaving two staged
  // entries and one tombstone pending, the counts the sweeps check after a failure.
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(l.stage("A", "COUNTERP", "changed", kMitig), 0);
  ASSERT_EQ(l.stage("C", "MITIGATE", "", kParty), 0);
  ASSERT_EQ(l.tombstone("B", "COUNTERP"), 0);
}

TEST_F(KernelEnvs, ASaveFailingAtAnyStorageOperationLeavesTheEnvironmentAndTheLayer) {
  // Declared before start() so that the catalogs the connection opens already go through the fault
  // layer.
  const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  rskcon* c = start();
  ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
  const auto old_state = stored(envs, "SAVE");
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const auto new_state = stored(envs, "SAVE");
  ASSERT_TRUE(old_state && new_state);
  // Were the two states equal, every check below would pass whatever the save did.
  ASSERT_NE(old_state, new_state);

  struct Sweep {
    const char* what;
    unsigned ops;
    int rc;
  };
  const Sweep sweeps[] = {
      {"I/O error on any operation", qel::store::fault_any, SQLITE_IOERR},
      {"disk full on writes", qel::store::fault_write, SQLITE_FULL},
      {"I/O error on syncs", qel::store::fault_sync, SQLITE_IOERR},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    int failures = 0;
    bool done = false;
    // Each round moves the fault one operation further: n = 1 hits the first matching operation, n
    // = 2 the second, until a save finishes without reaching the fault. The bound of 1000 only
    // stops a runaway loop, and the check of done afterwards fails if it is hit.
    for (int64_t n = 1; n < 1000 && !done; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
      // Armed after the preparation and disarmed before any state is read, so n counts only
      // operations of the save itself and the checks run on working storage.
      qel::store::fault_vfs_arm(sweep.ops, n, sweep.rc);
      const int32_t rc = appc_env_save(c, 0);
      const bool fired = qel::store::fault_vfs_fired();
      qel::store::fault_vfs_disarm();
      if (rc != 0) {
        ++failures;
        EXPECT_TRUE(fired);
        EXPECT_EQ(stored(envs, "SAVE"), old_state);
        EXPECT_EQ(layer(c).staged(), 2);
        EXPECT_EQ(layer(c).tombstones(), 1u);
        // The failed save must not have spoiled the layer: with the fault gone the same pending
        // work is saved, so the check after this branch expects the new state on both paths.
        EXPECT_EQ(appc_env_save(c, 0), 0);  // the next save goes through
      } else {
        // A save can succeed although the fault fired, when the failing operation was not
        // essential. The sweep ends only when the fault was not reached at all.
        done = !fired;
      }
      EXPECT_EQ(stored(envs, "SAVE"), new_state);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
  }
  end(c);
}

TEST_F(KernelEnvs, ASaveAsFailingAtAnyStorageOperationLeavesTheTargetAsItWas) {
  const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  const fs::path dir = root / "C" / "envs";
  // Rebuilds the target with a known header and an entry OLD, so each round starts from the same
  // content and a half-replaced target would show.
  const auto target = [&] {
    qel::store::Catalog::remove_member(envs, "TGT");
    stored_environment(envs, "TGT", {{1, 0, 'C', "DESC", {}, "old target"}});
    auto cat = qel::store::Catalog::open(envs, "TGT", CatalogMode::write);
    ASSERT_EQ(cat.value->write_items("OLD", "COUNTERP", "", kParty.to_items()), 0);
  };
  const auto files = [&] { return qel::test::file_names(dir); };
  rskcon* c = start();
  const counted_str tgt = cs("TGT");
  ASSERT_NO_FATAL_FAILURE(target());
  ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
  const auto old_target = stored(envs, "TGT");
  // Taken with both SAVE and TGT in place, which is how each round begins, so an extra file left
  // by a failed save-as shows up as a difference.
  const auto listing = files();
  ASSERT_EQ(appc_env_save_as(c, &tgt, 0, 0), 0);
  const auto new_target = stored(envs, "TGT");
  ASSERT_TRUE(old_target && new_target);
  ASSERT_NE(old_target, new_target);

  int failures = 0;
  bool done = false;
  for (int64_t n = 1; n < 1000 && !done; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(target());
    ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
    const rsk_env* before = c->cur_env;
    qel::store::fault_vfs_arm(qel::store::fault_any, n, SQLITE_IOERR);
    const int32_t rc = appc_env_save_as(c, &tgt, 0, 0);
    const bool fired = qel::store::fault_vfs_fired();
    qel::store::fault_vfs_disarm();
    if (rc != 0) {
      ++failures;
      EXPECT_TRUE(fired);
      EXPECT_EQ(stored(envs, "TGT"), old_target);
      EXPECT_EQ(files(), listing);  // no temporary left
      EXPECT_EQ(text_of(c->cur_env->qualified), "ENVS.SAVE");
      // A failed save-as must not move the connection to the target: the same record stays
      // current, with the staged entries and the tombstone still pending.
      EXPECT_EQ(c->cur_env, before);
      EXPECT_EQ(layer(c).staged(), 2);
      EXPECT_EQ(layer(c).tombstones(), 1u);
    } else {
      done = !fired;
      EXPECT_EQ(stored(envs, "TGT"), new_target);
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 0);
  end(c);
}


TEST_F(KernelEnvs, ASaveKilledAtAnyStorageOperationLeavesTheEnvironmentBeforeOrAfter) {
  rskcon* c = start();
  ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
  const auto old_state = stored(envs, "SAVE");
  ASSERT_EQ(appc_env_save(c, 0), 0);
  const auto new_state = stored(envs, "SAVE");
  ASSERT_TRUE(old_state && new_state);
  const fs::path file = root / "C" / "envs" / "save.qel7bcat";

  int old_seen = 0, new_seen = 0;
  bool done = false;
  for (int64_t k = 1; k < 1000 && !done; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(prepare_save(c, envs));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Installed after the fork, so the kill applies to the child alone and the parent's storage
      // keeps working.
      qel::test::kill_vfs::install(k);
      // _exit ends the child without running the test framework's exit handlers or the fixture's
      // destructors, which belong to the parent. Status 3 reports a save that returned an error,
      // which the parent's assertion on the exit status then catches.
      _exit(appc_env_save(c, 0) == 0 ? 0 : 3);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    if (WIFEXITED(wstatus)) {
      ASSERT_EQ(WEXITSTATUS(wstatus), 0);
      done = true;  // the whole save ran before the k-th operation
    } else {
      ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
    }
    EXPECT_EQ(fixture::integrity(file, true), "ok");
    const auto now = stored(envs, "SAVE");
    ASSERT_TRUE(now);
    // A kill before the save takes effect must show the old state, and one after it the new. Both
    // counters must end above zero, which proves that the sweep reached both sides of that point.
    if (now == old_state) {
      ++old_seen;
    } else {
      EXPECT_EQ(now, new_state);
      ++new_seen;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  RecordProperty("old_seen", old_seen);
  RecordProperty("new_seen", new_seen);
  end(c);
}

// A large environment, saved in place or saved as another, by a child
// killed at a random moment of the save: each catalog reads whole, as it was
// before or as saved. The moments are random, so any of them must hold.
TEST_F(KernelEnvs, ALargeSaveKilledAtARandomMomentLeavesEachCatalogWhole) {
  constexpr int kEntries = 120;
  // Each entry carries 60 texts, so the 120 entries give a save 7200 of them to write. The value
  // ("old", "new" or "target") tells which version a catalog holds.
  const auto entry = [](int i, const char* value) {
    std::vector<DefItem> items;
    for (int k = 0; k < 60; ++k)
      items.push_back(txt(("ITEM" + std::to_string(k)).c_str(), value));
    return Def({txt("NAME", ("E" + std::to_string(i)).c_str()), lst("ITEMS", std::move(items))});
  };
  rskcon* c = start();
  ASSERT_EQ(create(c, "BIG"), 0);
  ASSERT_EQ(create(c, "TARGET"), 0);
  ASSERT_EQ(layer(c).stage("OLD", "TSOURCE", "", entry(0, "target")), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(open(c, "BIG"), 0);
  for (int i = 0; i < kEntries; ++i)
    ASSERT_EQ(layer(c).stage("E" + std::to_string(i), "TSOURCE", "", entry(i, "old")), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  // Staged and deliberately not saved: the catalog holds "old" while the layer holds "new", and it
  // is this pending save that every run repeats.
  for (int i = 0; i < kEntries; ++i)
    ASSERT_EQ(layer(c).stage("E" + std::to_string(i), "TSOURCE", "", entry(i, "new")), 0);
  const auto old_big = stored(envs, "BIG");
  const auto old_target = stored(envs, "TARGET");
  ASSERT_TRUE(old_big && old_target);

  // Snapshots to go back to after each run: the two catalogs and the layer.
  const fs::path dir = root / "C" / "envs";
  const auto work = qel::kernel::library_of_libref(host, "WORK");
  ASSERT_TRUE(work);
  // The layer is itself a catalog file in WORK, named after the connection. It has to be restored
  // along with the two environments, because a save that completes empties it and the next run
  // would have nothing to write.
  const fs::path layer_file =
      work->directory /
      (qel::store::lower(qel::kernel::temp_catalog_name(*Kernel::get().find(c))) + ".qel7bcat");
  const fs::path files[] = {dir / "big.qel7bcat", dir / "target.qel7bcat", layer_file};
  const fs::path snapshots = root / "snapshots";
  fs::create_directories(snapshots);
  for (const fs::path& f : files) fs::copy_file(f, snapshots / f.filename());
  const auto restore = [&] {
    for (const fs::path& f : files) {
      // A killed save can leave a rollback journal behind. SQLite would play it back into the
      // restored file at the next open, so it has to go before the snapshot is copied in.
      fs::remove(f.string() + "-journal");
      fs::copy_file(snapshots / f.filename(), f, fs::copy_options::overwrite_existing);
    }
  };

  // How long the two saves take when nothing stops them.
  std::chrono::microseconds took[2];
  std::optional<Stored> new_big, new_target;
  for (int as = 0; as < 2; ++as) {
    const counted_str target = cs("TARGET");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(as == 0 ? appc_env_save(c, 0) : appc_env_save_as(c, &target, 0, 0), 0);
    took[as] = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    (as == 0 ? new_big : new_target) = stored(envs, as == 0 ? "BIG" : "TARGET");
    // The open must come before restore(): opening BIG drops what the layer holds, so the other
    // order would throw away the staged entries just put back.
    ASSERT_EQ(open(c, "BIG"), 0);
    restore();
  }
  ASSERT_TRUE(new_big && new_target);

  std::random_device seed_source;
  const unsigned seed = seed_source();
  RecordProperty("seed", static_cast<int>(seed));
  std::mt19937 random(seed);
  int killed = 0;
  for (int run = 0; run < 12; ++run) {
    const int as = run % 2;
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    // The delay is drawn from 0 up to the measured time of that kind of save. If a save took 40000
    // microseconds, the kill comes anywhere from 0 to 40000 after the fork.
    const auto delay = std::uniform_int_distribution<int64_t>(0, took[as].count())(random);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const counted_str target = cs("TARGET");
      _exit((as == 0 ? appc_env_save(c, 0) : appc_env_save_as(c, &target, 0, 0)) == 0 ? 0 : 3);
    }
    usleep(static_cast<useconds_t>(delay));
    // The child may already have finished. It has not been waited for yet, so its process id is
    // still its own and the signal cannot reach another process.
    kill(pid, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // Either outcome is accepted, since the timing is random, but a child that finished must have
    // saved successfully. The number killed is recorded and not asserted.
    if (WIFSIGNALED(wstatus)) ++killed;
    else ASSERT_EQ(WEXITSTATUS(wstatus), 0);
    for (const char* name : {"BIG", "TARGET"}) {
      SCOPED_TRACE(name);
      const auto now = stored(envs, name);
      ASSERT_TRUE(now);  // readable
      EXPECT_EQ(fixture::integrity(dir / (qel::store::lower(name) + ".qel7bcat"), true), "ok");
      const auto& before = name == std::string("BIG") ? old_big : old_target;
      const auto& after = name == std::string("BIG") ? new_big : new_target;
      EXPECT_TRUE(now == before || now == after);
      // Only the catalog the run saved may have changed.
      if ((as == 0) != (name == std::string("BIG"))) {
        EXPECT_EQ(now, before);
      }
    }
    // Puts back both catalogs and the layer file, so the next child again starts with "old" stored
    // and "new" staged, whether this run was killed or completed.
    restore();
  }
  RecordProperty("killed", killed);
  end(c);
}

}  // namespace
