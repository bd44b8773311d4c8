// One walk over a catalog hands every entry in name-then-type order with the
// lists asked for, as entries() and read_items() give them one by one,
// whether it reads the lists entry by entry (few wanted) or the item table
// whole (most wanted); a damaged list comes without items and the walk goes
// on. A catalog's kept statements follow the file when another writer
// replaces it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/store/catalog.h"
#include "platform/store/store_status.h"
#include "tests/support/store_fixture.h"

namespace {

using fixture::user_sql;

namespace store = qel::store;
using fixture::C;
using fixture::L;
using fixture::N;
using store::Catalog;
using store::CatalogEntry;
using store::CatalogItem;
using store::CatalogMode;


Catalog open_or_fail(const store::Library& lib, const std::string& name, CatalogMode mode) {
  auto opened = Catalog::open(lib, name, mode);
  EXPECT_EQ(opened.status, 0) << store::store_last_failure().reason;
  if (!opened.value) throw std::runtime_error("catalog " + name + " does not open");
  return std::move(*opened.value);
}

struct Visited {
  CatalogEntry entry;
  std::vector<CatalogItem> items;
  bool valid = true;
};

TEST(StoreCatalogWalk, EveryEntryInOrderWithTheListsAskedForAsReadOneByOne) {
  struct Case {
    const char* what;
    int sources;      // TSOURCE lists, written in reverse name order
    bool all_wanted;  // else only the VARIABLE lists are wanted
  };
  const Case cases[] = {
      {"a few entries, each list read by itself", 5, true},
      {"many entries, most lists wanted: the item table read whole", 300, true},
      {"many entries, few lists wanted", 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    auto built = lib.catalog("ENV");
    for (int i = c.sources; i-- > 0;) {
      char name[16];
      std::snprintf(name, sizeof name, "S%04d", i);
      built.list(name, "TSOURCE", {C("NAME", name), N("N", i), L("DATASETS", {C("", "T")})},
                 "source");
    }
    built.list("S0001", "VARIABLE", {C("NAME", "V")})
        .list("EMPTY", "TSOURCE", {})
        .lines("NOTES", "SOURCE", {"a line"})
        .list("BROKEN", "TSOURCE", {C("A", "a"), N("B", 1), N("C", 2)});
    ASSERT_EQ(built.commit(), 0);
    user_sql(lib.catalog_file("ENV"),
             "UPDATE item SET num = 'abc' WHERE id = 2 AND entry ="
             " (SELECT id FROM entry WHERE name = 'BROKEN')");

    Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
    const auto wanted = [&](const CatalogEntry& e) { return c.all_wanted || e.type == "VARIABLE"; };
    std::vector<Visited> walked;
    ASSERT_EQ(cat.walk(wanted,
                       [&](CatalogEntry& e, std::vector<CatalogItem>& items, bool valid) {
                         walked.push_back({e, std::move(items), valid});
                       }),
              0);

    std::vector<CatalogEntry> listed;
    ASSERT_EQ(cat.entries(&listed), 0);
    ASSERT_EQ(walked.size(), listed.size());
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(c.sources) + 4);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const Visited& v = walked[i];
      SCOPED_TRACE(listed[i].name + "." + listed[i].type);
      EXPECT_EQ(v.entry, listed[i]);
      std::vector<CatalogItem> one;
      const store::Status read =
          v.entry.kind == 'L' ? cat.read_items(v.entry.name, v.entry.type, &one) : 0;
      if (v.entry.kind != 'L' || !wanted(v.entry)) {
        EXPECT_TRUE(v.items.empty());
        EXPECT_TRUE(v.valid);
      } else if (v.entry.name == "BROKEN") {
        EXPECT_EQ(read, host_member_damaged);
        EXPECT_FALSE(v.valid);
        EXPECT_TRUE(v.items.empty());
      } else {
        ASSERT_EQ(read, 0);
        EXPECT_TRUE(v.valid);
        EXPECT_EQ(v.items, one);
      }
    }
    // By name, then type: S0001 as a source before S0001 as a variable.
    EXPECT_EQ(walked.front().entry.name, "BROKEN");
    const auto at = [&](const std::string& name, const std::string& type) {
      for (std::size_t i = 0; i < walked.size(); ++i)
        if (walked[i].entry.name == name && walked[i].entry.type == type) return i;
      return walked.size();
    };
    EXPECT_LT(at("S0001", "TSOURCE"), at("S0001", "VARIABLE"));
    EXPECT_LT(at("S0000", "TSOURCE"), at("S0001", "TSOURCE"));
  }
}

// Statements the catalog keeps belong to the file they were made on: after
// another writer renames a new catalog into place, reads and writes go to it.
TEST(StoreCatalogWalk, KeptStatementsFollowACatalogReplacedMeanwhile) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.catalog("ENV").list("A", "SLIST", {C("X", "old")}).commit(), 0);
  Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write);
  std::vector<CatalogItem> items;
  ASSERT_EQ(cat.read_items("A", "SLIST", &items), 0);
  ASSERT_EQ(cat.write_items("B", "SLIST", "", fixture::rows_of({C("Y", "before")})), 0);

  // Another writer's whole new catalog, built beside and renamed into place.
  ASSERT_EQ(Catalog::build(lib.library(), "ENV",
                           [](Catalog& fresh) {
                             return fresh.write_items("A", "SLIST", "",
                                                      fixture::rows_of({C("X", "new")}));
                           }),
            host_member_in_use);  // not while this process has it open
  // So the replacement comes from outside the store: a copy renamed over it.
  const std::filesystem::path file = lib.catalog_file("ENV");
  const std::filesystem::path copy = file.string() + ".new";
  std::filesystem::copy_file(file, copy);
  user_sql(copy,
           "PRAGMA foreign_keys = ON; UPDATE item SET text = 'renamed' WHERE text = 'old';"
           " DELETE FROM entry WHERE name = 'B'");
  std::filesystem::rename(copy, file);

  ASSERT_EQ(cat.read_items("A", "SLIST", &items), 0);
  EXPECT_EQ(items, fixture::rows_of({C("X", "renamed")}));
  CatalogEntry found;
  EXPECT_EQ(cat.find("B", "SLIST", &found), host_entry_absent);
  ASSERT_EQ(cat.write_items("B", "SLIST", "", fixture::rows_of({C("Y", "after")})), 0)
      << store::store_last_failure().reason;
  Catalog again = open_or_fail(lib.library(), "ENV", CatalogMode::read);
  ASSERT_EQ(again.read_items("B", "SLIST", &items), 0);
  EXPECT_EQ(items, fixture::rows_of({C("Y", "after")}));
  ASSERT_EQ(again.read_items("A", "SLIST", &items), 0);
  EXPECT_EQ(items, fixture::rows_of({C("X", "renamed")}));
}

}  // namespace
