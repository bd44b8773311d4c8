// Engine connections: what a started connection holds (every pointer field
// the modules read, the selector, the allocator), that its end releases every
// block, that a connection that cannot be built at any step leaves nothing,
// and that the registry refuses records it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/store/catalog.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Kernel;

namespace fs = std::filesystem;

// A host with a root of the test's own, so that WORK and the libraries the
// cases make live there.
class KernelConnection : public qel::test::RootedHostFixture {
 protected:
  // The fixture gets the name "kernel"; the cases below take `host`, `root` and library() from the
  // base class.
  KernelConnection() : RootedHostFixture("kernel") {}
  // A catalog `name` in `lib`, an environment when `environment`.
  static void catalog(const qel::store::Library& lib, const std::string& name, bool environment) {
    // A failed ASSERT in this helper returns from the helper alone: the calling test is marked
    // failed but goes on with a catalog that may not be there.
    ASSERT_EQ(qel::store::Catalog::create(lib, name), 0);
    auto opened = qel::store::Catalog::open(lib, name, qel::store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    const std::vector<qel::store::CatalogItem> items = {{1, 0, 'C', "DESC", {}, "x"}};
    // Both kinds of catalog hold the same single row under the type ENVIRONM and differ in the
    // entry's name alone. An entry named INHERIT makes the catalog count as an environment; one
    // named OTHER must leave it out of the connection's environment names.
    ASSERT_EQ(opened.value->write_items(environment ? "INHERIT" : "OTHER", "ENVIRONM", "", items),
              0);
  }
};

TEST_F(KernelConnection, AStartedConnectionHoldsItsRecords) {
  std::string why;
  // open() answers null on failure and puts the reason in `why`, which is why the ASSERT below
  // prints it.
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  EXPECT_EQ(Kernel::get().find(c), conn);
  EXPECT_EQ(c->kernel, conn);
  EXPECT_EQ(c->allocator, conn->allocator().object());
  // The fields have different pointer types, so each is cast to const void* to fit one initializer
  // list.
  for (const void* field :
       {static_cast<const void*>(c->options), static_cast<const void*>(c->instfile),
        static_cast<const void*>(c->objects), static_cast<const void*>(c->kernel_rec),
        static_cast<const void*>(c->instvar_rec), static_cast<const void*>(c->format4_rec),
        static_cast<const void*>(c->list_ctx), static_cast<const void*>(c->table_pool)})
    EXPECT_NE(field, nullptr);
  // This has to be an ASSERT, since the next line reads through the pointer.
  ASSERT_NE(c->msg_selector, nullptr);
  EXPECT_EQ(*c->msg_selector, 1);
  // The name is compared over a fixed eight characters: seven letters and one padding blank.
  EXPECT_EQ(std::string(c->list_ctx->name, 8), "QELRISK ");
  EXPECT_EQ(Kernel::name_of(c), "conn#" + std::to_string(conn->id()));

  // After this close `c` serves as a key for find() and close() and is not read through again. The
  // kernel looks the pointer up among its connections, so the second close answers false.
  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
  EXPECT_EQ(Kernel::get().find(c), nullptr);
  EXPECT_FALSE(Kernel::get().close(c));  // a second end is refused, not a crash
  EXPECT_FALSE(Kernel::get().close(nullptr));
}

// Every pointer field of a started connection, by what it must hold: a block
// of the connection's own allocator, which its end releases; a record of the
// host or the kernel; or nothing yet (environments, views, parts and the
// designated variables come later). Every chain of its directory is empty and
// counted so.
TEST_F(KernelConnection, EveryPointerFieldOfAStartedConnectionHoldsWhatItShould) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  // own_block asks for a live block of the connection's allocator, not_yet for a null pointer.
  enum Holds { own_block, not_yet };
  // The two macros build a row from one token, so the name in the trace and the field that is read
  // cannot drift apart: OWN(options) becomes {"options", c->options, own_block}. A pointer field
  // added to the record needs a row here to be covered.
  const struct {
    const char* name;
    const void* value;
    Holds holds;
  } fields[] = {
#define OWN(f) {#f, c->f, own_block}
#define NOT_YET(f) \
  { #f, c->f, not_yet }
      OWN(instvar_rec),
      OWN(format4_rec),
      OWN(options),
      OWN(instfile),
      OWN(objects),
      OWN(list_ctx),
      OWN(object_types),
      OWN(method_types),
      OWN(special_vars),
      OWN(currencies),
      OWN(currency_pairs),
      OWN(temp_env),
      OWN(trans_var1),
      OWN(trans_var2),
      OWN(trans_var3),
      OWN(delta_gamma_var),
      OWN(cash_flow_var),
      OWN(varkinds),
      OWN(roles_system),
      OWN(roles_transfield),
      OWN(roles_counterparty),
      OWN(roles_mitigation),
      OWN(roles_riskfactor),
      OWN(roles_reference),
      OWN(roles_output),
      OWN(roles_projvar),
      OWN(roles_stvar),
      OWN(analysis_types),
      OWN(mktds_types),
      OWN(generators),
      OWN(error_models),
      OWN(kernel_rec),
      OWN(msg_selector),
      OWN(var_chain),
      NOT_YET(env_names),
      NOT_YET(scratch_save),
      NOT_YET(search_libs),
      NOT_YET(cur_env),
      NOT_YET(view_first),
      NOT_YET(view_last_link),
      NOT_YET(excluded_var),
      NOT_YET(designated_6e0),
      NOT_YET(designated_6e8),
      NOT_YET(designated_6f0),
      NOT_YET(designated_708),
      NOT_YET(designated_710),
      NOT_YET(designated_718),
      NOT_YET(designated_720),
      NOT_YET(designated_728),
      NOT_YET(cpty_part),
      NOT_YET(mitig_part),
#undef OWN
#undef NOT_YET
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    // A block the allocator no longer holds has size 0, so a size above 0 proves more than a
    // non-null pointer would: the block is live and belongs to this connection's allocator.
    if (f.holds == own_block)
      EXPECT_GT(conn->allocator().size_of(f.value), 0u) << "a live block of the connection";
    else
      EXPECT_EQ(f.value, nullptr);
  }
  // What the connection holds of others.
  EXPECT_EQ(c->allocator, conn->allocator().object());
  EXPECT_EQ(c->kernel, conn);
  EXPECT_NE(c->table_pool, nullptr);
  EXPECT_EQ(c->env_names_count, 0);
  EXPECT_EQ(c->cpty_kind, 0);
  EXPECT_EQ(c->mitig_kind, 0);

  // Every chain empty but the variables, which hold the system variables.
  for (const rsk_directory_chain_row& row : rsk_directory_chains) {
    SCOPED_TRACE(row.name);
    // row.head is a byte offset from the start of the directory, so the address is worked out on a
    // char pointer before it is cast to a chain.
    const auto* chain =
        reinterpret_cast<const rsk_chain*>(reinterpret_cast<const char*>(c->objects) + row.head);
    if (std::string_view(row.name) != "variables") {
      EXPECT_EQ(chain->first, nullptr);
      EXPECT_EQ(chain->count, 0);
      continue;
    }
    // The nodes are walked and their names collected in chain order, so the comparison below
    // checks order as well as content. The chain's own count is compared separately, which shows a
    // count that has come apart from the linked nodes.
    std::vector<std::string> names;
    for (const rsk_node* n = chain->first; n != nullptr; n = n->next) {
      EXPECT_EQ(n->var->system_mark, 1);
      names.emplace_back(n->var->name.text, n->var->name.length);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"INSTID", "INSTTYPE", "CURRENCY", "DGDATA", "CFDATA",
                                               "VALUE"}));
    EXPECT_EQ(chain->count, 6);
  }
  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

// Rows of the tables file, counted as the connection should lay them.
int code_count(std::string_view table) {
  // The tables file is included with KERNEL_CODE defined as a statement, so each of its code rows
  // adds 1 when its first argument, turned into a string, equals `table`, and 0 otherwise. A name
  // that no row carries gives 0.
  int n = 0;
#define KERNEL_CODE(t, id, s, l) n += table == #t ? 1 : 0;
#include "platform/kernel/kernel_tables.def"
  return n;
}
int role_count(std::string_view table) {
  int n = 0;
#define KERNEL_ROLE(t, code, name) n += table == #t ? 1 : 0;
#include "platform/boot/assembled_host.h"
#include "platform/kernel/kernel_tables.def"
  return n;
}

// The view points into the record's text and copies nothing, so it may be used only while the
// connection that holds the record is open.
std::string_view name_of(const counted_str& cs) { return {cs.text, cs.length}; }

TEST_F(KernelConnection, TheTablesAndSystemVariablesAreInPlace) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  // The `table` string is both the trace label and the key for code_count(), so it must be spelled
  // like the first argument of the rows in the tables file.
  const struct {
    const char* table;
    const rsk_code_rec* recs;
    int16_t count;
  } codes[] = {{"object_types", c->object_types, c->object_types_count},
               {"method_types", c->method_types, c->method_types_count},
               {"mktds_types", c->mktds_types, c->mktds_types_count},
               {"varkinds", c->varkinds, c->varkinds_count},
               {"analysis_types", c->analysis_types, c->analysis_types_count},
               {"error_models", c->error_models, c->error_models_count}};
  for (const auto& t : codes) {
    SCOPED_TRACE(t.table);
    ASSERT_NE(t.recs, nullptr);
    EXPECT_GT(t.count, 0);
    // The expected count comes from the tables file itself, so a row added there changes both
    // sides and needs no edit here.
    EXPECT_EQ(t.count, code_count(t.table));
    for (int i = 0; i < t.count; ++i) {
      // Both limits are inclusive: a short text of exactly 12 and a long text of exactly 80 pass.
      EXPECT_LE(t.recs[i].short_length, 12);
      EXPECT_LE(t.recs[i].long_length, 80);
    }
  }
  const struct {
    const char* table;
    const rsk_role* recs;
    int16_t count;
  } roles[] = {{"roles_system", c->roles_system, c->roles_system_count},
               {"roles_transfield", c->roles_transfield, c->roles_transfield_count},
               {"roles_counterparty", c->roles_counterparty, c->roles_counterparty_count},
               {"roles_mitigation", c->roles_mitigation, c->roles_mitigation_count},
               {"roles_riskfactor", c->roles_riskfactor, c->roles_riskfactor_count},
               {"roles_reference", c->roles_reference, c->roles_reference_count},
               {"roles_output", c->roles_output, c->roles_output_count},
               {"roles_projvar", c->roles_projvar, c->roles_projvar_count},
               {"roles_stvar", c->roles_stvar, c->roles_stvar_count}};
  for (const auto& t : roles) {
    SCOPED_TRACE(t.table);
    ASSERT_NE(t.recs, nullptr);
    EXPECT_EQ(t.count, role_count(t.table));
    EXPECT_EQ(t.recs[0].code, 0);  // record 0 is no role
  }
  ASSERT_NE(c->generators, nullptr);
  EXPECT_GT(c->generators_count, 1);
  ASSERT_NE(c->currencies, nullptr);
  // Currencies are numbered from 1 in table order, so the last index equals the count: with three
  // entries, entry 0 has index 1 and entry 2 has index 3. The conditional below keeps a count of 0
  // from reading entry -1.
  EXPECT_EQ(c->currencies[0].index, 1);
  EXPECT_EQ(c->currencies_count > 0 ? c->currencies[c->currencies_count - 1].index : 0,
            c->currencies_count);
  ASSERT_NE(c->currency_pairs, nullptr);
  // The arrow is expected at bytes 3 and 4 of the key, after the first three characters.
  EXPECT_EQ(std::string_view(c->currency_pairs[0].key, 5).substr(3, 2), "->");

  // The report types: entries of width + 1 bytes, a length byte first.
  const rsk_options* o = c->options;
  ASSERT_NE(o->report_types, nullptr);
  ASSERT_GT(o->report_type_count, 0);
  // Entry i starts at i * (width + 1), where its length byte stands. With a width of 8, entry 2
  // starts at byte 18 and its length may be at most 8.
  for (int i = 0; i < o->report_type_count; ++i)
    EXPECT_LE(o->report_types[i * (o->report_type_width + 1)], o->report_type_width);

  // The system variables, where their fields say, without environment.
  const struct {
    const rsk_var* var;
    const char* name;
  } system[] = {{c->trans_var1, "INSTID"},
                {c->trans_var2, "INSTTYPE"},
                {c->trans_var3, "CURRENCY"},
                {c->delta_gamma_var, "DGDATA"},
                {c->cash_flow_var, "CFDATA"}};
  for (const auto& v : system) {
    SCOPED_TRACE(v.name);
    ASSERT_NE(v.var, nullptr);
    EXPECT_EQ(name_of(v.var->name), v.name);
    EXPECT_EQ(v.var->system_mark, 1);
    EXPECT_EQ(v.var->env, nullptr);
    EXPECT_EQ(v.var->objtype, 12);
  }
  // The reserved names hold the system variables' names and end with a null text.
  const auto* special = static_cast<const counted_str*>(c->special_vars);
  // The array carries no count. The loop below stops at the entry whose text is null, so without
  // that end mark it would run past the array.
  ASSERT_NE(special, nullptr);
  std::vector<std::string_view> reserved;
  for (; special->text != nullptr; ++special) reserved.push_back(name_of(*special));
  // The reserved names may include others; the test asks just that these five are among them.
  for (const auto& v : system)
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), v.name), reserved.end()) << v.name;

  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

TEST_F(KernelConnection, TheTemporaryEnvironmentLivesInWorkWhileTheConnectionDoes) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  const rskcon* c = conn->record();
  ASSERT_NE(c->temp_env, nullptr);
  EXPECT_EQ(c->cur_env, nullptr);
  // The connection's id keeps the names of temporary environments apart. For id 7 the environment
  // is _T7, its qualified name WORK._T7 and its file _t7.qel7bcat, in lower case.
  const std::string name = "_T" + std::to_string(conn->id());
  EXPECT_EQ(std::string(c->temp_env->name, static_cast<std::size_t>(c->temp_env->name_length)),
            name);
  EXPECT_EQ(std::string(c->temp_env->libref, 8), "WORK    ");
  EXPECT_EQ(name_of(c->temp_env->qualified), "WORK." + name);
  const auto work = host.part<qel::platform::HostLibrefs>().find("WORK");
  ASSERT_TRUE(work.has_value());
  // The path is worked out while the connection is open, so that the same path can be tested again
  // after close() and found gone.
  const fs::path file = work->directory / ("_t" + std::to_string(conn->id()) + ".qel7bcat");
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(Kernel::get().close(c));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);

  // A root that cannot hold WORK: no connection, nothing left.
  const fs::path blocked = root / "blocked";
  fs::create_directories(blocked);
  // A regular file takes the name Q in this root, so no directory can be made under that name. The
  // stream is a temporary and is closed at the end of the statement, before the other host uses
  // the root.
  std::ofstream(blocked / "Q") << "x";
  // A second host gets the blocked root, so the fixture's own host and its WORK stay as they are.
  qel::platform::AssembledHost other;
  ASSERT_TRUE(other.part<qel::platform::HostPaths>().set_root(blocked));
  EXPECT_EQ(Kernel::get().open(other, &why), nullptr);
  EXPECT_NE(why.find("WORK"), std::string::npos) << why;
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

// The packed environment names: flag byte, length byte, name, closing byte.
std::vector<std::pair<std::string, int>> env_names(const rskcon* c) {
  std::vector<std::pair<std::string, int>> out;
  // A connection without environments has a null pointer and a count of 0; the loop then does not
  // run and nothing is read.
  const uint8_t* at = c->env_names;
  for (int i = 0; i < c->env_names_count; ++i) {
    const int flag = at[0];
    const std::size_t length = at[1];
    out.emplace_back(std::string(reinterpret_cast<const char*>(at + 2), length), flag);
    // The step covers the flag, the length, the name and the closing byte. For the entry E1, with
    // length 2, the next entry starts 5 bytes on.
    at += length + 3;
  }
  return out;
}

// Turns the linked search libraries into pairs of path and libref, in list order. The libref keeps
// its padding to eight characters, so expected values are written with the blanks.
std::vector<std::pair<std::string, std::string>> search_libs(const rskcon* c) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const rsk_searchlib* n = c->search_libs; n != nullptr; n = n->next)
    out.emplace_back(std::string(name_of(n->path)), std::string(n->libref, 8));
  return out;
}

TEST_F(KernelConnection, TheSearchPathComesFromTheProfileOrTheOption) {
  const auto envs1 = library("ENVS1", "envs1");
  catalog(envs1, "E1", true);
  // NOTENV lies in the same library as E1 but has no INHERIT entry, so it must be missing from the
  // names expected at the end of this test.
  catalog(envs1, "NOTENV", false);
  catalog(library("RO", "envs2"), "E2", true);
  // E2 has to be written before the libref is assigned again as read-only. Its name then carries
  // flag 1, while E1, in a writable library, carries 0.
  library("RO", "envs2", qel::platform::host_libref_read_only);  // assigned read-only now
  // This directory has no libref of its own, so the connection has to give it one. The expected
  // RSKP3 matches its third place in the option, although it is second in the resulting list
  // because the missing path is dropped.
  fs::create_directories(root / "C" / "fresh");

  // Without QELUSER: the option, its libraries in order; an unknown path is skipped.
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text(
      "RISKPATH", "C:\\envs2; C:\\missing ;C:\\fresh"));
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  EXPECT_EQ(search_libs(conn->record()),
            (std::vector<std::pair<std::string, std::string>>{{"C:\\envs2", "RO      "},
                                                              {"C:\\fresh", "RSKP3   "}}));
  EXPECT_EQ(env_names(conn->record()), (std::vector<std::pair<std::string, int>>{{"E2", 1}}));
  EXPECT_TRUE(Kernel::get().close(conn->record()));

  // QELUSER.PROFILE's RISKPATH wins over the option.
  const auto user = library("QELUSER", "user");
  ASSERT_EQ(qel::store::Catalog::create(user, "PROFILE"), 0);
  {
    // The inner block ends the life of the writing catalog before the next open reads the profile.
    auto profile = qel::store::Catalog::open(user, "PROFILE", qel::store::CatalogMode::write);
    ASSERT_EQ(profile.status, 0);
    // The paths are two unnamed text rows, and their order is the search order expected below.
    const std::vector<qel::store::CatalogItem> items = {{1, 0, 'C', {}, {}, "C:\\envs1"},
                                                        {2, 0, 'C', {}, {}, "C:\\envs2"}};
    ASSERT_EQ(profile.value->write_items("RISKPATH", "ENVIRONM", "", items), 0);
  }
  conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  // The option is still set, but C:\fresh is not in this list: the profile replaces the option and
  // is not merged with it.
  EXPECT_EQ(search_libs(conn->record()),
            (std::vector<std::pair<std::string, std::string>>{{"C:\\envs1", "ENVS1   "},
                                                              {"C:\\envs2", "RO      "}}));
  EXPECT_EQ(env_names(conn->record()),
            (std::vector<std::pair<std::string, int>>{{"E1", 0}, {"E2", 1}}));
  EXPECT_TRUE(Kernel::get().close(conn->record()));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

// A block of the connection goes back to the allocator once, in any order;
// a second release, and a block the connection did not make, are left alone
// (no bad free); the end releases what is left.
TEST_F(KernelConnection, ABlockIsReleasedOnceInAnyOrder) {
  std::string why;
  Connection* conn = Kernel::get().open(host, &why);
  ASSERT_NE(conn, nullptr) << why;
  qel::kernel::Allocator& alloc = conn->allocator();
  // A started connection already holds blocks, so the counts below are relative to this number.
  const uint64_t live = alloc.live_blocks();
  std::vector<void*> blocks;
  // The sizes run from 8 to 48 bytes, which makes blocks[1] the 16-byte block checked further
  // down.
  for (std::size_t size = 1; size <= 6; ++size) blocks.push_back(conn->make(size * 8));
  ASSERT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
  EXPECT_EQ(alloc.live_blocks(), live + 6);
  // The first, the last and a middle block go back, so three of the six are left: live + 3.
  for (std::size_t i : {0u, 5u, 2u}) conn->release(blocks[i]);
  EXPECT_EQ(alloc.live_blocks(), live + 3);
  // The repeated release comes before the next allocation, which might be given the same address
  // and so no longer be a second release.
  conn->release(blocks[5]);
  host_allocator* a = alloc.object();
  void* foreign = a->alloc(a, 16, 0);  // the allocator's, not made by the connection
  conn->release(foreign);
  conn->release(nullptr);
  EXPECT_EQ(alloc.live_blocks(), live + 4);
  EXPECT_EQ(alloc.size_of(foreign), 16u);
  EXPECT_EQ(alloc.size_of(blocks[1]), 16u);
  EXPECT_EQ(alloc.bad_frees(), 0u);
  // The connection refuses to release this block, so the test frees it itself, with its exact
  // length. Blocks 1, 3 and 4 are left on purpose for close() to release.
  a->free(a, foreign, 16, 0);
  EXPECT_TRUE(Kernel::get().close(conn->record()));
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
}

TEST_F(KernelConnection, EveryFailedAllocationAtStartLeavesNothing) {
  const std::size_t live_before = Kernel::get().live();
  // Each round makes the n-th allocation of the next open fail, so n = 1, 2, 3 and so on walks
  // through the steps of building a connection. The loop ends at the first n that open() does not
  // reach, when the connection comes out whole.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Kernel::get().fail_allocation(n);
    std::string why;
    Connection* conn = Kernel::get().open(host, &why);
    if (conn != nullptr) {
      // Past the last allocation: the connection was made whole.
      EXPECT_GT(n, 5u);
      EXPECT_TRUE(Kernel::get().close(conn->record()));
      break;
    }
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
    // An early failure may come before WORK is assigned, so the directory is looked at just when
    // the libref exists.
    if (const auto work = host.part<qel::platform::HostLibrefs>().find("WORK")) {
      EXPECT_TRUE(fs::is_empty(work->directory)) << "a temporary catalog was left";
    }
    EXPECT_EQ(Kernel::get().live(), live_before);
    // Without this bound the loop would not end if open() failed for every n.
    ASSERT_LT(n, 1000u);
  }
  // The kernel is reached through get() and shared with other tests, so the request to fail is
  // taken back with 0.
  Kernel::get().fail_allocation(0);
}

}  // namespace
