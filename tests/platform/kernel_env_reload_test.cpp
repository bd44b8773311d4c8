// What an open, a refresh and a save-as of an environment make of what its
// catalogs store, whatever way they read or copy them: the directory's chains
// and the layer's names in catalog order (by name, then type) whatever order
// the entries were written in, entries that do not convert left out; after a
// refresh, each object's owner, inheritance type and definition, in the
// records it had; a save-as that stores exactly the environment with its
// layer, afresh, under M's name and a newer generation; and an open that sees
// one version whole while another process saves other versions as it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/directory.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/variables.h"
#include "platform/store/catalog.h"
#include "platform/store/dataset_writer.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {
namespace kernel_env_reload_test {

namespace fs = std::filesystem;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Directory;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::store::CatalogItem;
using qel::store::CatalogMode;
using qel::test::counted;
using I = DefItem;

std::string text_of(const counted_str& c) {
  return c.text == nullptr ? std::string() : std::string(c.text, c.length);
}
std::string name_of(const rsk_env* env) {
  return env == nullptr ? "(null)" : std::string(env->name, env->name_length);
}

// An object definition of a kind built from NAME and DESC.
Def object_def(ObjectKind kind, const std::string& name, const std::string& desc) {
  std::vector<DefItem> items{I::make_text("NAME", name), I::make_text("DESC", desc)};
  if (kind == ObjectKind::tsource) items.push_back(I::make_list("DATASETS"));
  if (kind == ObjectKind::tdata) items.push_back(I::make_number("FORMAT", 3));
  return Def(std::move(items));
}

// A variable's definition as a client fills the template in.
Def variable_def(const std::string& name, const std::string& label) {
  const double missing = std::bit_cast<double>(qel::host_missing_value_bits);
  return Def({I::make_text("OBJTYPE", "VARIABLE"), I::make_text("KIND", "TRANSACTION"),
              I::make_text("NAME", name),          I::make_text("LABEL", label),
              I::make_text("TYPE", "NUM"),         I::make_text("ROLE", "POSITION"),
              I::make_text("FORMAT", ""),          I::make_number("LENGTH", 8),
              I::make_number("DIMENSION", 0),      I::make_number("DROP", 0),
              I::make_text("CURRENCY", ""),        I::make_text("FROMCUR", ""),
              I::make_number("MATURITY", missing), I::make_text("MUNIT", ""),
              I::make_text("MLEVEL", ""),          I::make_text("REFNAME1", ""),
              I::make_text("REFNAME2", ""),        I::make_text("CATEGORY", ""),
              I::make_number("SCALE", 0),          I::make_text("QELNAME", "")});
}

// One stored entry, dates apart.
struct Entry {
  std::string description;
  char kind = 'L';
  std::vector<CatalogItem> rows;
  std::vector<std::string> lines;
  bool operator==(const Entry&) const = default;
};
// Rows and lines as text in a failure's message.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{'" << e.description << "' " << e.kind;
  for (const CatalogItem& r : e.rows) {
    *os << " [" << r.id << "<" << r.parent << " " << r.kind << " " << r.name.value_or("-");
    if (r.number) *os << "=" << *r.number;
    if (r.text) *os << "='" << *r.text << "'";
    *os << "]";
  }
  for (const std::string& line : e.lines) *os << " '" << line << "'";
  *os << "}";
}
using Key = std::pair<std::string, std::string>;  // (NAME, TYPE)
using Stored = std::map<Key, Entry>;
struct Dates {
  double created = 0, modified = 0;
  bool operator==(const Dates&) const = default;
};

// What a catalog holds, read straight from the store; with the dates when asked.
std::optional<Stored> stored(const qel::store::Library& lib, const std::string& name,
                             std::map<Key, Dates>* dates = nullptr) {
  auto cat = qel::store::Catalog::open(lib, name, CatalogMode::read);
  if (cat.status != 0) return std::nullopt;
  std::vector<qel::store::CatalogEntry> entries;
  if (cat.value->entries(&entries) != 0) return std::nullopt;
  Stored out;
  for (const auto& e : entries) {
    Entry one{e.description, e.kind, {}, {}};
    const int32_t s = e.kind == 'L' ? cat.value->read_items(e.name, e.type, &one.rows)
                                    : cat.value->read_lines(e.name, e.type, &one.lines);
    if (s != 0) return std::nullopt;
    out[{e.name, e.type}] = std::move(one);
    if (dates != nullptr) (*dates)[{e.name, e.type}] = {e.created, e.modified};
  }
  return out;
}

// One row of a catalog file's own tables, read with SQLite itself.
std::string sql_text(const fs::path& file, const char* query) {
  sqlite3* db = nullptr;
  std::string out = "(unread)";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}
void sql_run(const fs::path& file, const char* statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t generation_of(const qel::store::Library& lib, const std::string& name) {
  auto cat = qel::store::Catalog::open(lib, name, CatalogMode::read);
  int64_t g = -1;
  if (cat.status != 0 || cat.value->generation(&g) != 0) return -1;
  return g;
}

class KernelEnvReload : public qel::test::KernelEnvFixture {
 protected:
  KernelEnvReload() : KernelEnvFixture("kernel-env-reload") {}

  static qel::kernel::Connection& conn(rskcon* c) { return *Kernel::get().find(c); }

  // An environment written straight into its catalog (replacing one): a
  // header with that DESC inheriting `parents`, then the entries in the
  // order given.
  struct Write {
    std::string name, type;
    std::optional<Def> def;          // a kind-L entry
    std::vector<std::string> lines;  // else a kind-T one
    std::string description;
  };
  void environment(const std::string& name, const std::vector<std::string>& parents,
                   const std::vector<Write>& writes = {}, const std::string& desc = "") {
    qel::store::CatalogOptions replace;
    replace.replace = true;
    ASSERT_EQ(qel::store::Catalog::create(envs, name, replace), 0);
    auto cat = qel::store::Catalog::open(envs, name, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    std::vector<DefItem> inherit;
    for (const std::string& p : parents) inherit.push_back(I::make_text(std::nullopt, p));
    const Def header({I::make_text("DESC", desc.empty() ? "the " + name : desc),
                      I::make_list("INHERIT", std::move(inherit))});
    ASSERT_EQ(cat.value->begin(), 0);
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
    for (const Write& w : writes) {
      SCOPED_TRACE(w.name + "/" + w.type);
      if (w.def) {
        ASSERT_EQ(cat.value->write_items(w.name, w.type, w.description, w.def->to_items()), 0);
      } else {
        ASSERT_EQ(cat.value->write_lines(w.name, w.type, w.description, w.lines), 0);
      }
    }
    ASSERT_EQ(cat.value->commit(), 0);
  }
  static Write object(ObjectKind kind, const std::string& name, const std::string& desc) {
    return {name, qel::kernel::Objects::entry_type(kind), object_def(kind, name, desc), {}, ""};
  }

  // The entries of a directory chain, in chain order.
  static std::vector<rsk_entry*> chain(rskcon* c, const char* chain_name) {
    const std::optional<std::size_t> row = Directory::chain_named(chain_name);
    EXPECT_TRUE(row) << chain_name;
    std::vector<rsk_entry*> out;
    if (!row) return out;
    const auto* head = reinterpret_cast<const rsk_chain*>(
        reinterpret_cast<const char*>(c->objects) + rsk_directory_chains[*row].head);
    for (const rsk_node* n = head->first; n != nullptr; n = n->next) out.push_back(n->entry);
    return out;
  }
  static std::vector<std::string> chain_names(rskcon* c, const char* chain_name) {
    std::vector<std::string> names;
    for (const rsk_entry* e : chain(c, chain_name)) names.push_back(text_of(e->name));
    return names;
  }
  // The user variables of the directory, in chain order.
  static std::vector<std::string> user_variables(rskcon* c) {
    std::vector<std::string> names;
    for (const rsk_link* l = c->var_chain; l != nullptr; l = l->next) {
      const auto* v = static_cast<const rsk_var*>(l->item);
      if (v->system_mark != 1) names.push_back(text_of(v->name));
    }
    return names;
  }
  // The DESC of an object's definition as the directory holds it.
  static std::string desc_of(rskcon* c, const rsk_entry* e) {
    const std::optional<Def> def = conn(c).objects().definition(e);
    return def ? def->text("DESC").value_or("(no DESC)") : "(no definition)";
  }
  // Each transaction source as (name, DESC, owner, inheritance type), in chain order.
  using Held = std::tuple<std::string, std::string, std::string, int32_t>;
  static std::vector<Held> sources(rskcon* c) {
    std::vector<Held> out;
    for (const rsk_entry* e : chain(c, "tsources"))
      out.emplace_back(text_of(e->name), desc_of(c, e), name_of(e->env), e->inhtype);
    return out;
  }
};

// --- Open: catalog order -----------------------------------------------------------

// Entries written in an order other than their names': the open lists them
// by name, then type, as the catalog does; a parent's objects come first and
// a name the environment overwrites keeps its parent's place. An empty list,
// a text entry and a list without NAME are left out with a line in the log,
// the others kept.
TEST_F(KernelEnvReload, AnOpenListsTheStoredEntriesInCatalogOrder) {
  const auto src = [](const char* name) { return object(ObjectKind::tsource, name, "MIX"); };
  ASSERT_NO_FATAL_FAILURE(environment(
      "PAR", {},
      {object(ObjectKind::tsource, "PZ", "PAR"), object(ObjectKind::tsource, "SA", "PAR"),
       object(ObjectKind::tsource, "PA", "PAR")}));
  const std::vector<Write> writes = {
      src("S_1"),
      object(ObjectKind::tdata, "D2", "MIX"),
      {"VB", "VARIABLE", variable_def("VB", "MIX"), {}, ""},
      src("S2"),
      object(ObjectKind::instype, "T_B", "MIX"),
      {"LINES", "TSOURCE", std::nullopt, {"a text entry"}, ""},
      src("SA"),
      object(ObjectKind::tsource, "SAME", "MIX"),
      object(ObjectKind::instype, "TB", "MIX"),
      {"VA", "VARIABLE", variable_def("VA", "MIX"), {}, ""},
      object(ObjectKind::tdata, "D10", "MIX"),
      {"EMPTY", "TSOURCE", Def(), {}, ""},
      src("S10"),
      object(ObjectKind::tdata, "SAME", "MIX"),
      {"NONAME", "TSOURCE", Def({I::make_text("DESC", "no name")}), {}, ""},
      object(ObjectKind::instype, "SAME", "MIX"),
      object(ObjectKind::instype, "TA", "MIX"),
      {"V10", "VARIABLE", variable_def("V10", "MIX"), {}, ""},
      object(ObjectKind::tdata, "D1", "MIX"),
      src("S"),
  };
  ASSERT_NO_FATAL_FAILURE(environment("MIX", {"PAR"}, writes));

  // The catalog's own order, which the kernel's lists follow.
  std::vector<std::string> keys;
  {
    auto cat = qel::store::Catalog::open(envs, "MIX", CatalogMode::read);
    ASSERT_EQ(cat.status, 0);
    std::vector<qel::store::CatalogEntry> entries;
    ASSERT_EQ(cat.value->entries(&entries), 0);
    for (const auto& e : entries) keys.push_back(e.name + "/" + e.type);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"D1/TRANSDS",     "D10/TRANSDS",      "D2/TRANSDS",
                                            "EMPTY/TSOURCE",  "INHERIT/ENVIRONM", "LINES/TSOURCE",
                                            "NONAME/TSOURCE", "S/TSOURCE",        "S10/TSOURCE",
                                            "S2/TSOURCE",     "SA/TSOURCE",       "SAME/RISK1",
                                            "SAME/TRANSDS",   "SAME/TSOURCE",     "S_1/TSOURCE",
                                            "TA/RISK1",       "TB/RISK1",         "T_B/RISK1",
                                            "V10/VARIABLE",   "VA/VARIABLE",      "VB/VARIABLE"}));

  rskcon* c = start();
  host.log().clear();
  ASSERT_EQ(open(c, "MIX"), 0);
  using Names = std::vector<std::string>;
  struct Case {
    const char* chain;
    Names names;
  };
  const Case cases[] = {
      {"tsources", {"PA", "PZ", "SA", "S", "S10", "S2", "SAME", "S_1"}},
      {"tdata", {"D1", "D10", "D2", "SAME"}},
      {"instypes", {"SAME", "TA", "TB", "T_B"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chain);
    EXPECT_EQ(chain_names(c, k.chain), k.names);
  }
  EXPECT_EQ(user_variables(c), (Names{"V10", "VA", "VB"}));
  // The overwritten name keeps its parent's place and takes this one's definition.
  const rsk_entry* sa = chain(c, "tsources")[2];
  EXPECT_EQ(desc_of(c, sa), "MIX");
  EXPECT_EQ(sa->inhtype, rsk_inh_overwritten);
  EXPECT_EQ(name_of(sa->env), "MIX");
  for (const char* left_out : {"EMPTY", "LINES", "NONAME"}) {
    SCOPED_TRACE(left_out);
    EXPECT_EQ(conn(c).objects().find(ObjectKind::tsource, left_out), nullptr);
    EXPECT_TRUE(host.log().contains(std::string("TSOURCE entry ") + left_out +
                                    " could not be loaded; left out"));
  }
  // The layer names every entry of the type it stores, converted or not.
  Names names;
  ASSERT_EQ(conn(c).environments().entry_names("TSOURCE", &names), 0);
  EXPECT_EQ(names, (Names{"EMPTY", "LINES", "NONAME", "S", "S10", "S2", "SA", "SAME", "S_1"}));
  ASSERT_EQ(conn(c).environments().entry_names("RISK1", &names), 0);
  EXPECT_EQ(names, (Names{"SAME", "TA", "TB", "T_B"}));
  // Staged names follow the stored ones, in their own catalog order.
  ASSERT_EQ(layer(c).stage("R2", "RISK1", "", object_def(ObjectKind::instype, "R2", "T")), 0);
  ASSERT_EQ(layer(c).stage("R1", "RISK1", "", object_def(ObjectKind::instype, "R1", "T")), 0);
  ASSERT_EQ(layer(c).stage("TA", "RISK1", "", object_def(ObjectKind::instype, "TA", "T")), 0);
  ASSERT_EQ(conn(c).environments().entry_names("RISK1", &names), 0);
  EXPECT_EQ(names, (Names{"SAME", "TA", "TB", "T_B", "R1", "R2"}));
  end(c);
}

// --- Refresh ------------------------------------------------------------------------

// A inherits B; B stores X, Y, Z and V, A its own Y and V. Another
// connection saves B with Y and Z changed, X and V deleted and W added. The
// refresh keeps the records of what is still there: Y stays A's
// (overwritten), Z takes B's new definition, V is A's alone now (new), X
// goes and W comes, owned by B. Each kind the open builds or defines.
TEST_F(KernelEnvReload, ARefreshFollowsTheParentsSaveInTheRecordsItHad) {
  const ObjectKind kinds[] = {ObjectKind::tsource, ObjectKind::tdata, ObjectKind::instype,
                              ObjectKind::timegrid};
  std::vector<Write> in_b, in_a;
  for (const ObjectKind k : kinds) {
    for (const char* n : {"X", "Y", "Z", "V"}) in_b.push_back(object(k, n, "B"));
    for (const char* n : {"Y", "V"}) in_a.push_back(object(k, n, "A"));
  }
  ASSERT_NO_FATAL_FAILURE(environment("B", {}, in_b));
  ASSERT_NO_FATAL_FAILURE(environment("A", {"B"}, in_a));

  rskcon* c = start();
  ASSERT_EQ(open(c, "A"), 0);
  qel::kernel::Objects& objects = conn(c).objects();
  struct Before {
    rsk_entry* entry;
    void* object;
  };
  std::map<std::pair<int, std::string>, Before> before;
  for (const ObjectKind k : kinds)
    for (const char* n : {"X", "Y", "Z", "V"}) {
      rsk_entry* e = objects.find(k, n);
      ASSERT_NE(e, nullptr) << n;
      before[{static_cast<int>(k), n}] = {e, e->object};
    }
  EXPECT_EQ(objects.find(ObjectKind::tsource, "Y")->inhtype, rsk_inh_overwritten);
  EXPECT_EQ(objects.find(ObjectKind::tsource, "Z")->inhtype, rsk_inh_inherited);

  rskcon* other = start();
  ASSERT_EQ(open(other, "B"), 0);
  for (const ObjectKind k : kinds) {
    const std::string type = qel::kernel::Objects::entry_type(k);
    for (const char* n : {"Y", "Z", "W"})
      ASSERT_EQ(layer(other).stage(n, type, "", object_def(k, n, "B again")), 0);
    for (const char* n : {"X", "V"}) ASSERT_EQ(layer(other).tombstone(n, type), 0);
  }
  ASSERT_EQ(appc_env_save(other, 0), 0);
  end(other);

  ASSERT_EQ(appc_env_refresh(c), 0);
  struct After {
    const char* name;
    const char* desc;  // null: gone
    const char* owner;
    int32_t inhtype;
    bool same_record;  // the entry and object it had before
  };
  const After after[] = {
      {"X", nullptr, nullptr, 0, false},
      {"Y", "A", "A", rsk_inh_overwritten, true},
      {"Z", "B again", "B", rsk_inh_inherited, true},
      {"V", "A", "A", rsk_inh_new, true},
      {"W", "B again", "B", rsk_inh_inherited, false},
  };
  for (const ObjectKind k : kinds) {
    for (const After& a : after) {
      SCOPED_TRACE(std::string(qel::kernel::Objects::entry_type(k)) + " " + a.name);
      rsk_entry* e = objects.find(k, a.name);
      if (a.desc == nullptr) {
        EXPECT_EQ(e, nullptr);
        continue;
      }
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(desc_of(c, e), a.desc);
      EXPECT_EQ(name_of(e->env), a.owner);
      EXPECT_EQ(e->inhtype, a.inhtype);
      if (a.same_record) {
        const Before& b = before.at({static_cast<int>(k), a.name});
        EXPECT_EQ(e, b.entry);
        if (b.object != nullptr) {
          EXPECT_EQ(e->object, b.object);
        }
      }
    }
  }
  // Nothing changed this connection's own environment or its layer.
  EXPECT_EQ(layer(c).staged(), 0);
  EXPECT_EQ(appc_env_changed(c, 1), 0);
  end(c);
}

// --- Save as ------------------------------------------------------------------------

// E inherits P. Opened, with entries restaged, tombstoned and added in the
// layer, E is saved as M, new or replacing one: M stores exactly E's entries
// less the deleted ones, the staged versions, E's header and nothing of P,
// each written afresh; M's name in the file is M's, its generation goes on
// from a replaced M's; a new connection opens the same objects; E is as it
// was.
TEST_F(KernelEnvReload, SaveAsStoresTheEnvironmentWithItsLayerAndNothingElse) {
  const auto src = [](const char* name, const char* desc) {
    return object(ObjectKind::tsource, name, desc);
  };
  ASSERT_NO_FATAL_FAILURE(environment("P", {}, {src("PS", "P"), src("KEEP", "P")}));
  Write keep = src("KEEP", "E");
  keep.description = "kept as it is";
  const Def header(
      {I::make_text("DESC", "the E"), I::make_text("OUTPATH", "C:\\out"),
       I::make_number("UPDATEWEV", 1), I::make_list("INHERIT", {I::make_text(std::nullopt, "P")}),
       I::make_list("PROPERTIES", {I::make_text("OWNER", "risk")}), I::make_list("OPTIONS")});
  ASSERT_NO_FATAL_FAILURE(
      environment("E", {"P"},
                  {src("GONE", "E"),
                   keep,
                   object(ObjectKind::tdata, "TD", "E"),
                   {"NOTES", "SOURCE", std::nullopt, {"line one", "", "line three"}, "text"},
                   {"CURRENCY", "ENVIRONM", Def({I::make_text("BASE", "EUR")}), {}, ""},
                   src("CHANGE", "E")}));
  {
    auto cat = qel::store::Catalog::open(envs, "E", CatalogMode::write);
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
  }
  // E's entries dated long ago, so that a copy keeping dates shows.
  const fs::path dir = root / "C" / "envs";
  ASSERT_NO_FATAL_FAILURE(
      sql_run(dir / "e.qel7bcat", "UPDATE entry SET created = 1000, modified = 2000"));
  std::map<Key, Dates> e_dates;
  const std::optional<Stored> e_before = stored(envs, "E", &e_dates);
  ASSERT_TRUE(e_before);
  const int64_t e_generation = generation_of(envs, "E");

  // What M must hold.
  Stored expected = *e_before;
  expected.erase({"GONE", "TSOURCE"});
  const Def changed = object_def(ObjectKind::tsource, "CHANGE", "staged");
  const Def added = object_def(ObjectKind::tsource, "NEW", "new");
  expected[{"CHANGE", "TSOURCE"}] = {"", 'L', changed.to_items(), {}};
  expected[{"NEW", "TSOURCE"}] = {"staged as new", 'L', added.to_items(), {}};

  struct Case {
    const char* what;
    int replaced_writes;  // writes into a stored M before; 0: no M
  };
  const Case cases[] = {{"a new M", 0}, {"over a stored M", 40}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qel::store::Catalog::remove_member(envs, "M");
    int64_t replaced_generation = -1;
    if (k.replaced_writes > 0) {
      ASSERT_NO_FATAL_FAILURE(environment("M", {}, {src("STALE", "M")}));
      auto cat = qel::store::Catalog::open(envs, "M", CatalogMode::write);
      for (int i = 0; i < k.replaced_writes; ++i)
        ASSERT_EQ(cat.value->write_items("STALE", "TSOURCE", "", changed.to_items()), 0);
      replaced_generation = generation_of(envs, "M");
      ASSERT_GT(replaced_generation, e_generation);
    }

    rskcon* c = start();
    ASSERT_EQ(open(c, "E"), 0);
    ASSERT_EQ(layer(c).stage("CHANGE", "TSOURCE", "", changed), 0);
    ASSERT_EQ(layer(c).stage("NEW", "TSOURCE", "staged as new", added), 0);
    ASSERT_EQ(layer(c).tombstone("GONE", "TSOURCE"), 0);
    const double before_save = qel::store::host_datetime_now();
    const counted_str m = counted("M");
    ASSERT_EQ(appc_env_save_as(c, &m, 0, 0), 0);

    std::map<Key, Dates> m_dates;
    const std::optional<Stored> m_stored = stored(envs, "M", &m_dates);
    ASSERT_TRUE(m_stored);
    EXPECT_EQ(*m_stored, expected);
    EXPECT_EQ(m_stored->count({"PS", "TSOURCE"}), 0u);
    EXPECT_EQ(m_stored->count({"STALE", "TSOURCE"}), 0u);
    // Each entry is written afresh: dated by the save-as, not copied with E's dates.
    for (const auto& [key, d] : m_dates) {
      SCOPED_TRACE(key.first + "/" + key.second);
      EXPECT_GE(d.created, before_save);
      EXPECT_GE(d.modified, before_save);
    }
    // The file is M's: its member name, and a generation past the one it replaced.
    EXPECT_EQ(sql_text(dir / "m.qel7bcat", "SELECT name FROM qel_member"), "M");
    const int64_t m_generation = generation_of(envs, "M");
    EXPECT_GT(m_generation, replaced_generation);
    EXPECT_EQ(layer(c).generation_seen(), m_generation);
    // M is current, as saved: nothing changed by others, and a save in place goes through.
    EXPECT_EQ(text_of(c->cur_env->qualified), "ENVS.M");
    EXPECT_EQ(appc_env_changed(c, 1), 0);

    // A new connection opens E's objects with the layer's changes, now M's.
    rskcon* c2 = start();
    ASSERT_EQ(open(c2, "M"), 0);
    EXPECT_EQ(sources(c2), (std::vector<Held>{{"KEEP", "E", "M", rsk_inh_overwritten},
                                              {"PS", "P", "P", rsk_inh_inherited},
                                              {"CHANGE", "staged", "M", rsk_inh_new},
                                              {"NEW", "new", "M", rsk_inh_new}}));
    EXPECT_EQ(chain_names(c2, "tdata"), std::vector<std::string>{"TD"});
    end(c2);

    ASSERT_EQ(layer(c).stage("AFTER", "TSOURCE", "", object_def(ObjectKind::tsource, "AFTER", "")),
              0);
    EXPECT_EQ(appc_env_save(c, 0), 0);
    EXPECT_EQ(stored(envs, "M")->count({"AFTER", "TSOURCE"}), 1u);
    end(c);

    // E is as it was, dates and generation too.
    std::map<Key, Dates> e_dates_now;
    EXPECT_EQ(stored(envs, "E", &e_dates_now), e_before);
    EXPECT_EQ(e_dates_now, e_dates);
    EXPECT_EQ(generation_of(envs, "E"), e_generation);
  }
}

// --- An open while another process saves as -----------------------------------------

// Another process saves SRCA and SRCB in turn as M, each of kEntries sources
// whose DESC names the version, while this one opens M again and again:
// every open succeeds and sees one version whole, its header and all its
// sources, never a mixture.
TEST_F(KernelEnvReload, AnOpenDuringAnotherProcesssSaveAsSeesOneVersionWhole) {
  constexpr int kEntries = 2000;
  constexpr int kOpens = 12;
  constexpr int kMaxRounds = 200;
  for (const char* v : {"A", "B"}) {
    std::vector<Write> writes;
    for (int i = 0; i < kEntries; ++i)
      writes.push_back(object(ObjectKind::tsource, "S" + std::to_string(i), v));
    ASSERT_NO_FATAL_FAILURE(
        environment(std::string("SRC") + v, {}, writes, std::string("version ") + v));
  }
  rskcon* c = start();  // before the fork: the other process's connection is the next one
  ASSERT_EQ(open(c, "SRCA"), 0);
  const counted_str m = counted("M");
  ASSERT_EQ(appc_env_save_as(c, &m, 0, 0), 0);
  const fs::path stop = root / "stop";

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rskcon* r = nullptr;
    if (appa_engine_init(&r, 1, nullptr, nullptr) != 0 || r == nullptr) _exit(2);
    for (int round = 0; round < kMaxRounds && !fs::exists(stop); ++round)
      for (const char* source : {"SRCB", "SRCA"})
        if (open(r, source) != 0 || appc_env_save_as(r, &m, 0, 0) != 0) _exit(3);
    _exit(0);
  }
  int seen[2] = {0, 0};
  for (int i = 0; i < kOpens && !HasFailure(); ++i) {
    SCOPED_TRACE("open " + std::to_string(i));
    ASSERT_EQ(open(c, "M"), 0);
    const std::string desc(c->cur_env->desc, c->cur_env->desc_length);
    ASSERT_TRUE(desc == "version A" || desc == "version B") << desc;
    const std::string mine = desc.substr(8);
    ++seen[mine == "A" ? 0 : 1];
    const std::vector<rsk_entry*> all = chain(c, "tsources");
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kEntries));
    int of_mine = 0;
    for (const rsk_entry* e : all)
      of_mine += text_of(static_cast<const rsk_tsource*>(e->object)->desc) == mine ? 1 : 0;
    EXPECT_EQ(of_mine, kEntries) << "version " << mine;
    EXPECT_EQ(conn(c).objects().size(), static_cast<std::size_t>(kEntries));
  }
  std::ofstream(stop) << "stop";
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  RecordProperty("opens_of_a", seen[0]);
  RecordProperty("opens_of_b", seen[1]);
  end(c);
}

}  // namespace kernel_env_reload_test
}  // namespace
