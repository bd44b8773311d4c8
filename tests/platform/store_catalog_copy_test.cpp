// Catalogs built from a copy of another: every entry of the source carried
// as stored, the fill's removals and writes applied to the copy, the new
// member's name, label, dates and generation as a build gives them; a
// failure at any storage operation leaving the target as it was and no
// temporary; a source renamed over meanwhile still copied as one version.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/store_status.h"
#include "tests/support/store_fixture.h"

namespace {

using fixture::user_sql;

namespace fs = std::filesystem;
namespace store = qel::store;
using fixture::C;
using fixture::I;
using fixture::L;
using fixture::N;
using store::Catalog;
using store::CatalogEntry;
using store::CatalogItem;
using store::CatalogMode;

// What a catalog holds, entry by entry: the listing (dates included) and
// each entry's items or lines; for a kind-B entry, its stored bytes.
struct Contents {
  std::vector<CatalogEntry> entries;
  std::map<std::string, std::vector<CatalogItem>> items;
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::string> bytes;
  int64_t generation = -1;
  bool operator==(const Contents&) const = default;
};

// A row of the file by SQL, as a user of sqlite3 would read it: the
// columns as text, NULL as "<null>".
std::vector<std::string> sql_row(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> row;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(st, i));
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                          ? "<null>"
                          : std::string(text == nullptr ? "" : text,
                                        static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return row;
}


std::optional<Contents> contents(const fixture::TempLibrary& lib, const std::string& name) {
  auto cat = Catalog::open(lib.library(), name, CatalogMode::read);
  if (cat.status != 0) return std::nullopt;
  Contents out;
  if (cat.value->entries(&out.entries) != 0 || cat.value->generation(&out.generation) != 0)
    return std::nullopt;
  for (const CatalogEntry& e : out.entries) {
    const std::string key = e.name + "." + e.type;
    if (e.kind == 'L' && cat.value->read_items(e.name, e.type, &out.items[key]) != 0)
      return std::nullopt;
    if (e.kind == 'T' && cat.value->read_lines(e.name, e.type, &out.lines[key]) != 0)
      return std::nullopt;
    if (e.kind == 'B')
      out.bytes[key] = sql_row(lib.catalog_file(name), "SELECT data FROM entry WHERE name = '" +
                                                           e.name + "' AND type = '" + e.type + "'")
                           .at(0);
  }
  return out;
}

const CatalogEntry* entry_in(const Contents& c, const std::string& name) {
  for (const CatalogEntry& e : c.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A source of every kind of entry: lists with nested lists, numbers, special
// missing values and unnamed items; text lines; a bytes entry another tool
// wrote; and some writes after it was made, so its generation is not 0.
void make_source(const fixture::TempLibrary& lib) {
  ASSERT_EQ(lib.catalog("SRC")
                .list("GENERAL", "SLIST",
                      {C("CURRENCY", "EUR"), L("RATES", {N("A", 1.5), N("B", -2.25), I("COUNT", 7),
                                                         L("DEEP", {C("X", "x")})})},
                      "the general list")
                .list("KEEP", "SLIST", {N("ONE", 1)})
                .list("GONE", "SLIST", {N("TWO", 2)})
                .list("CHANGED", "SLIST", {C("OLD", "old")}, "before")
                .lines("PGM", "SOURCE", {"line one", "", "  line three"}, "a program")
                .commit(),
            0);
  user_sql(lib.catalog_file("SRC"),
           "INSERT INTO entry(name, type, desc, kind, created, modified, data)"
           " VALUES ('BLOB', 'BYTES', 'raw', 'B', 1.0e9, 1.5e9, x'00FF10');"
           "UPDATE qel_member SET label = 'the source';");
  auto cat = Catalog::open(lib.library(), "SRC", CatalogMode::write);
  ASSERT_EQ(cat.status, 0);
  ASSERT_EQ(cat.value->write_lines("MORE", "SOURCE", "", std::vector<std::string>{"x"}), 0);
  ASSERT_EQ(cat.value->write_lines("MORE", "SOURCE", "", std::vector<std::string>{"y"}), 0);
}

// The edits a save applies to the copy: one entry removed, one replaced by
// one of another kind, one added.
store::Status edit(Catalog& cat) {
  if (const store::Status s = cat.remove("GONE", "SLIST")) return s;
  if (const store::Status s =
          cat.write_lines("CHANGED", "SLIST", "after", std::vector<std::string>{"now lines"}))
    return s;
  return cat.write_items("ADDED", "SLIST", "new", fixture::rows_of({C("NEW", "new")}));
}

class StoreCatalogCopy : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_source(lib)); }
  Catalog source() {
    auto opened = Catalog::open(lib.library(), "SRC", CatalogMode::read);
    EXPECT_EQ(opened.status, 0);
    return std::move(*opened.value);
  }
  fixture::TempLibrary lib{"RES"};
};

// The copy holds what the source holds, entry for entry, with the fill's
// edits, every entry dated by the making as a build dates what it writes; it
// is what a build that writes every entry of the source one by one and then
// the same edits gives, the bytes entry (which no writer writes) aside.
TEST_F(StoreCatalogCopy, TheCopyCarriesEveryEntryAsStoredAndTheFillsEdits) {
  const auto before = contents(lib, "SRC");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->entries.size(), 7u);
  Catalog src = source();
  store::CatalogVersion made;
  const double t0 = store::host_datetime_now();
  ASSERT_EQ(Catalog::build_from(lib.library(), "COPY", src, edit, {}, &made), 0)
      << store::store_last_failure().reason;
  const double t1 = store::host_datetime_now();
  const auto copy = contents(lib, "COPY");
  ASSERT_TRUE(copy);
  EXPECT_EQ(contents(lib, "SRC"), before) << "the source is not changed";

  // Entry by entry: those the fill left as they were stored.
  for (const char* name : {"GENERAL", "KEEP", "PGM", "MORE", "BLOB"}) {
    SCOPED_TRACE(name);
    const CatalogEntry* was = entry_in(*before, name);
    const CatalogEntry* now = entry_in(*copy, name);
    ASSERT_TRUE(was && now);
    CatalogEntry undated_was = *was, undated_now = *now;
    undated_was.created = undated_was.modified = undated_now.created = undated_now.modified = 0;
    EXPECT_EQ(undated_now, undated_was);
    for (const double date : {now->created, now->modified}) {
      EXPECT_GE(date, t0 - 1);
      EXPECT_LE(date, t1 + 1);
    }
    const std::string key = was->name + "." + was->type;
    EXPECT_EQ(copy->items.count(key), before->items.count(key));
    EXPECT_EQ(copy->lines.count(key), before->lines.count(key));
    if (before->items.count(key)) {
      EXPECT_EQ(copy->items.at(key), before->items.at(key));
    }
    if (before->lines.count(key)) {
      EXPECT_EQ(copy->lines.at(key), before->lines.at(key));
    }
    if (before->bytes.count(key)) {
      EXPECT_EQ(copy->bytes.at(key), std::string("\0\xff\x10", 3));
    }
  }
  // The fill's edits.
  EXPECT_EQ(entry_in(*copy, "GONE"), nullptr);
  ASSERT_TRUE(entry_in(*copy, "CHANGED") && entry_in(*copy, "ADDED"));
  EXPECT_EQ(entry_in(*copy, "CHANGED")->kind, 'T');
  EXPECT_EQ(entry_in(*copy, "CHANGED")->description, "after");
  EXPECT_EQ(copy->lines.at("CHANGED.SLIST"), std::vector<std::string>{"now lines"});
  EXPECT_EQ(copy->items.at("ADDED.SLIST"), fixture::rows_of({C("NEW", "new")}));
  EXPECT_EQ(copy->entries.size(), 7u);

  // The same as a build that writes each entry of the source and then the edits.
  const auto rewrite = [&](Catalog& cat) -> store::Status {
    for (const CatalogEntry& e : before->entries) {
      const std::string key = e.name + "." + e.type;
      if (e.kind == 'B') continue;
      const store::Status s =
          e.kind == 'L' ? cat.write_items(e.name, e.type, e.description, before->items.at(key))
                        : cat.write_lines(e.name, e.type, e.description, before->lines.at(key));
      if (s != 0) return s;
    }
    return edit(cat);
  };
  ASSERT_EQ(Catalog::build(lib.library(), "REWRITE", rewrite), 0);
  auto rewritten = contents(lib, "REWRITE");
  ASSERT_TRUE(rewritten);
  Contents copied = *copy;
  const auto undated = [](Contents* c) {
    std::erase_if(c->entries, [](const CatalogEntry& e) { return e.kind == 'B'; });
    c->bytes.clear();
    for (CatalogEntry& e : c->entries) e.created = e.modified = 0;
  };
  undated(&copied);
  undated(&*rewritten);
  EXPECT_EQ(copied, *rewritten);
  EXPECT_EQ(made.generation, 0);
  EXPECT_EQ(copy->generation, 0);
}

// The member row and the generation are the new member's as a build sets
// them: its name, the label asked for, created and modified now; generation
// 0 for a new member, the replaced member's plus 1 for one that existed. A
// source that is the member being built, or in a write transaction, is refused.
TEST_F(StoreCatalogCopy, NameLabelDatesAndGenerationAreTheNewMembersAsABuildSetsThem) {
  ASSERT_GT(contents(lib, "SRC")->generation, 0);
  ASSERT_EQ(lib.catalog("OLD").list("A", "SLIST", {N("A", 1)}).commit(), 0);
  {
    auto old = Catalog::open(lib.library(), "OLD", CatalogMode::write);
    ASSERT_EQ(old.status, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(old.value->write_items("B", "SLIST", "", {}), 0);
  }
  const int64_t old_generation = contents(lib, "OLD")->generation;
  ASSERT_EQ(old_generation, 5);

  struct Case {
    const char* target;
    const char* label;
    int64_t generation;
  };
  const Case cases[] = {{"FRESH", "", 0}, {"OLD", "a label", old_generation + 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    for (const bool with_fill : {false, true}) {
      SCOPED_TRACE(with_fill ? "with a fill" : "without one");
      Catalog src = source();
      store::CatalogOptions options;
      options.label = k.label;
      const double t0 = store::host_datetime_now();
      store::CatalogVersion made;
      const std::function<store::Status(Catalog&)> fill =
          with_fill ? std::function<store::Status(Catalog&)>(edit) : nullptr;
      ASSERT_EQ(Catalog::build_from(lib.library(), k.target, src, fill, options, &made), 0)
          << store::store_last_failure().reason;
      const double t1 = store::host_datetime_now();
      // The second build replaces the first's member: its generation plus 1.
      const int64_t want = k.generation + (with_fill ? 1 : 0);
      const auto row = sql_row(lib.catalog_file(k.target),
                               "SELECT kind, name, label, created, modified FROM qel_member");
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row[0], "CATALOG");
      EXPECT_EQ(row[1], k.target);
      EXPECT_EQ(row[2], k.label);
      for (const std::string& date : {row[3], row[4]}) {
        EXPECT_GE(std::stod(date), t0 - 1);
        EXPECT_LE(std::stod(date), t1 + 1);
      }
      EXPECT_EQ(contents(lib, k.target)->generation, want);
      EXPECT_EQ(made.generation, want);
      auto opened = Catalog::open(lib.library(), k.target, CatalogMode::read);
      ASSERT_EQ(opened.status, 0);
      store::CatalogVersion version;
      ASSERT_EQ(opened.value->version(&version), 0);
      EXPECT_EQ(version, made);
    }
  }
  Catalog src = source();
  EXPECT_EQ(Catalog::build_from(lib.library(), "SRC", src, edit), host_member_in_use);
  Catalog writing = std::move(*Catalog::open(lib.library(), "SRC", CatalogMode::write).value);
  ASSERT_EQ(writing.begin(), 0);
  EXPECT_NE(Catalog::build_from(lib.library(), "OTHER", writing, edit), 0);
  ASSERT_EQ(writing.rollback(), 0);
  EXPECT_FALSE(fs::exists(lib.catalog_file("OTHER")));
}

// A storage fault at every operation in turn, of the copy's writes, the
// source's reads and the fill's: each run that fails leaves the target as
// it was and no temporary; the sweep ends with a run the fault never reached.
TEST_F(StoreCatalogCopy, AFailureAtAnyStorageOperationLeavesTheTargetAsItWas) {
  const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  // The target as it was, file for file, before each run.
  ASSERT_EQ(lib.catalog("TGT").list("OLD", "SLIST", {C("A", "old target")}).commit(), 0);
  const fs::path snapshot = lib.root() / "tgt.snapshot";
  fs::copy_file(lib.catalog_file("TGT"), snapshot);
  const auto target = [&] {
    fs::copy_file(snapshot, lib.catalog_file("TGT"), fs::copy_options::overwrite_existing);
  };
  const auto old_target = contents(lib, "TGT");
  const auto listing = lib.files();
  ASSERT_TRUE(old_target);

  struct Sweep {
    const char* what;
    unsigned ops;
    int rc;
  };
  const Sweep sweeps[] = {
      {"I/O error on any operation", store::fault_any, SQLITE_IOERR},
      {"disk full on writes", store::fault_write, SQLITE_FULL},
      // No sync: the temporary has none through SQLite, the file is synced before its rename.
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    int failures = 0;
    bool done = false;
    for (int64_t n = 1; n < 2000 && !done; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      target();
      ASSERT_EQ(contents(lib, "TGT"), old_target);
      Catalog src = source();
      store::fault_vfs_arm(sweep.ops, n, sweep.rc);
      const store::Status rc = Catalog::build_from(lib.library(), "TGT", src, edit);
      const bool fired = store::fault_vfs_fired();
      store::fault_vfs_disarm();
      const auto now = contents(lib, "TGT");
      ASSERT_TRUE(now);
      if (rc != 0) {
        ++failures;
        EXPECT_TRUE(fired);
        EXPECT_EQ(now, old_target);
        EXPECT_EQ(lib.files(), listing);  // no temporary left
      } else {
        done = !fired;
        EXPECT_EQ(entry_in(*now, "OLD"), nullptr);
        EXPECT_NE(entry_in(*now, "ADDED"), nullptr);
        EXPECT_EQ(now->entries.size(), 7u);
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
  }
}

// A VFS over "unix" that, at the k-th read of any file after it is armed,
// renames a prepared catalog over the source's name, as another process
// replacing the source would, in the middle of whatever is reading.
namespace rename_vfs {
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
const sqlite3_io_methods* real_methods = nullptr;
sqlite3_io_methods methods;
int64_t left = 0;
fs::path from, to;
bool renamed = false;

int read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  if (left > 0 && --left == 0) renamed = ::rename(from.c_str(), to.c_str()) == 0;
  return real_methods->xRead(f, b, n, o);
}
int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  const int rc = real->xOpen(real, name, f, flags, out);
  if (f->pMethods != nullptr && real_methods == nullptr) {
    real_methods = f->pMethods;
    methods = *real_methods;
    methods.xRead = read;
  }
  if (f->pMethods == real_methods) f->pMethods = &methods;
  return rc;
}
void install() {
  if (real == nullptr) {
    real = sqlite3_vfs_find("unix");
    vfs = *real;
    vfs.zName = "qelrename";
    vfs.pNext = nullptr;
    vfs.xOpen = open;
  }
  sqlite3_vfs_register(&vfs, 1);
}
void uninstall() {
  left = 0;
  sqlite3_vfs_register(real, 1);
}
}  // namespace rename_vfs

// The source renamed over at every read in turn while the copy is made: the
// copy is one whole version, never a mix. A source the caller holds is the
// version it held, wherever the rename falls; one not held is the version
// in place when the build reads it, old or new.
TEST_F(StoreCatalogCopy, ASourceReplacedDuringTheCopyIsCopiedAsOneVersion) {
  // Versions of many pages, so that the copy reads each in many steps.
  const auto version = [&](const std::string& name, const std::string& value) {
    fixture::CatalogBuilder b = lib.catalog(name);
    std::vector<fixture::Item> items;
    for (int k = 0; k < 40; ++k) items.push_back(C("ITEM" + std::to_string(k), value));
    for (int i = 0; i < 60; ++i) b.list("E" + std::to_string(i), "SLIST", items);
    EXPECT_EQ(b.commit(), 0);
    return contents(lib, name);
  };
  const auto old_version = version("SRC", "old");
  const auto new_version = version("NEXT", "new");
  ASSERT_TRUE(old_version && new_version);
  const auto snapshot = lib.root() / "src.snapshot";
  fs::copy_file(lib.catalog_file("SRC"), snapshot);
  const auto undated = [](std::optional<Contents> c) {
    if (c) {
      for (CatalogEntry& e : c->entries) e.created = e.modified = 0;
      c->generation = 0;
    }
    return c;
  };

  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by the caller" : "not held");
    int renamed_during = 0, saw_old = 0, saw_new = 0;
    bool done = false;
    for (int64_t k = 1; k < 5000 && !done; ++k) {
      SCOPED_TRACE("renamed at read " + std::to_string(k));
      fs::copy_file(snapshot, lib.catalog_file("SRC"), fs::copy_options::overwrite_existing);
      ASSERT_TRUE(version("NEXT", "new"));
      rename_vfs::install();
      Catalog src = source();
      if (held) {
        ASSERT_EQ(src.hold(), 0);
      }
      // From here on: only the build's reads are counted.
      rename_vfs::from = lib.catalog_file("NEXT");
      rename_vfs::to = lib.catalog_file("SRC");
      rename_vfs::renamed = false;
      rename_vfs::left = k;
      const store::Status rc =
          Catalog::build_from(lib.library(), "COPY", src, [](Catalog&) { return 0; });
      const bool renamed = rename_vfs::renamed;
      done = !renamed;
      rename_vfs::uninstall();
      ASSERT_EQ(rc, 0) << store::store_last_failure().reason;
      if (held) {
        // Still the held version for the caller's own reads.
        std::vector<CatalogEntry> entries;
        ASSERT_EQ(src.entries(&entries), 0);
        EXPECT_EQ(entries, old_version->entries);
        src.release();
      }
      const auto copy = undated(contents(lib, "COPY"));
      ASSERT_TRUE(copy);
      renamed_during += renamed;
      if (copy == undated(old_version)) {
        ++saw_old;
      } else {
        EXPECT_EQ(copy, undated(new_version));
        EXPECT_FALSE(held) << "a held source is copied as held";
        ++saw_new;
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(renamed_during, 10);
    EXPECT_GT(saw_old, 0);
    if (!held) {
      EXPECT_GT(saw_new, 0);
    }
  }
}

}  // namespace
