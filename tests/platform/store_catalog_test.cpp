// Catalog members: made, removed and opened; entries of host-list items and
// of lines written, read, replaced and removed; names compared case-blind;
// the generation counting committed write transactions only; transactions
// over several entries that are all or nothing, under storage faults too;
// damaged and foreign catalogs refused at open; read-only libraries; a
// catalog as users see it in the sqlite3 shell.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "tests/support/store_fixture.h"

namespace {
namespace store_catalog_test {

using fixture::user_sql;

namespace fs = std::filesystem;
namespace store = qel::store;
using fixture::C;
using fixture::I;
using fixture::L;
using fixture::N;
using fixture::S;
using store::Catalog;
using store::CatalogEntry;
using store::CatalogItem;
using store::CatalogMode;

// A refused open is recorded as a failure with the store's own reason, and then, as there is no
// catalog to return, an exception ends the test. ASSERT_ macros cannot do this here, because they
// return without a value and so fit only void functions.
Catalog open_or_fail(const store::Library& lib, const std::string& name, CatalogMode mode,
                     const store::CatalogOptions& options = {}) {
  auto opened = Catalog::open(lib, name, mode, options);
  EXPECT_EQ(opened.status, 0) << store::store_last_failure().reason;
  if (!opened.value) throw std::runtime_error("catalog " + name + " does not open");
  return std::move(*opened.value);
}

// Gives one string per entry, such as "GENERAL.SLIST:L", in the order in which the catalog lists
// them. The tests compare the whole vector, so they check order, type and kind along with the
// names.
std::vector<std::string> entry_keys(Catalog& cat) {
  std::vector<CatalogEntry> entries;
  EXPECT_EQ(cat.entries(&entries), 0) << store::store_last_failure().reason;
  std::vector<std::string> keys;
  for (const CatalogEntry& e : entries) keys.push_back(e.name + "." + e.type + ":" + e.kind);
  return keys;
}

// The value starts at -1, which no test expects, so a failed read cannot pass for generation 0.
int64_t generation_of(Catalog& cat) {
  int64_t g = -1;
  EXPECT_EQ(cat.generation(&g), 0) << store::store_last_failure().reason;
  return g;
}

// A count by SQL on the file, as a user of sqlite3 would ask.
int64_t count_rows(const fs::path& file, const std::string& sql) {
  // The query runs on a connection of its own, so it sees only what is committed in the file, not
  // what an open Catalog holds in a transaction. A failure to open, prepare or step leaves the
  // result at -1, which differs from an honest count of 0.
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    // Finalizing a null statement does nothing, so this also serves the path where the prepare
    // failed.
    sqlite3_finalize(st);
  }
  // SQLite normally hands out a handle even when the open fails, so the close stands outside the
  // success branch.
  sqlite3_close(db);
  return n;
}


// Returns what the command wrote to standard output, and the wait status from pclose, which is 0
// only if the command exited with 0. A pipe that cannot be opened gives -1. Output is appended by
// length, so NUL bytes in it would be kept.
std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {out, -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {out, ::pclose(p)};
}

TEST(StoreCatalog, ANewCatalogIsOneFileWithNoEntriesAtGenerationZero) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "Propers"), 0) << store::store_last_failure().reason;
  // The member is made as "Propers" but the file name is lower case, and the opens below use upper
  // case. One member therefore answers to the three spellings.
  EXPECT_EQ(lib.files(), std::vector<std::string>{"propers.qel7bcat"});
  // Opening for writing is not a write: the generation is still 0 in the second round as well.
  for (CatalogMode mode : {CatalogMode::read, CatalogMode::write}) {
    Catalog cat = open_or_fail(lib.library(), "PROPERS", mode);
    EXPECT_TRUE(entry_keys(cat).empty());
    EXPECT_EQ(generation_of(cat), 0);
  }
  // The member row holds the name in upper case, whatever case the caller used to create it.
  EXPECT_EQ(
      count_rows(lib.catalog_file("PROPERS"),
                 "SELECT count(*) FROM qel_member WHERE kind = 'CATALOG' AND name = 'PROPERS'"),
      1);
}

// Item lists written and read back row for row.
TEST(StoreCatalog, ItemListsRoundTripRowForRow) {
  const double inf = std::numeric_limits<double>::infinity();
  // Built from the inside out: each round wraps the list so far in one more sublist, so the leaf
  // ends up inside max_list_depth - 1 of them. The refusal test below wraps once more, and that
  // list is turned down.
  std::vector<fixture::Item> deep{C("LEAF", "bottom")};
  for (int i = 0; i < store::max_list_depth - 1; ++i) deep = {L("D" + std::to_string(i), deep)};
  struct Case {
    const char* what;
    std::vector<CatalogItem> items;
  };
  // The fields of a bare row are id, parent, kind, name, number and text. An empty text and no
  // text are different values, as are a number and a missing one, and the comparison after reading
  // has to tell them apart. The string with a NUL inside is given its length, since a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"empty list", {}},
      {"flat list of every value kind",
       {{1, 0, 'N', "X", 1.5, {}},
        {2, 0, 'N', "MISS", {}, {}},
        {3, 0, 'N', "SPECIAL", {}, ".A"},
        {4, 0, '#', "HELD", -inf, {}},
        {5, 0, 'I', "INT", -2147483648.0, {}},
        {6, 0, 'S', "SHORT", 32767, {}},
        {7, 0, 'B', "BYTE", 255, {}},
        {8, 0, 'C', "CHAR", {}, "trailing blanks kept   "},
        {9, 0, 'P', {}, {}, ""},
        {10, 0, '$', "NUL", {}, std::string("a\0b", 3)},
        {11, 0, 'T', "LATIN1", {}, "caf\xe9"},
        {12, 0, 'L', "EMPTY", {}, {}},
        {13, 0, 'O', "OBJ", 17, {}}}},
      {"nested sublists: parents are the enclosing lists, siblings after a closed sublist",
       fixture::rows_of({L("PORTFOLIO", {C("NAME", "PORTFOLIO"), L("INNER", {I("K", 3)}),
                                         C("TYPE", "character")}),
                         N("AFTER", 2), L("SECOND", {S("S", -4)})})},
      {"nesting at the deepest allowed", fixture::rows_of(deep)},
  };
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "CAT"), 0);
  Catalog cat = open_or_fail(lib.library(), "CAT", CatalogMode::write);
  // The counter names the entries E1, E2 and so on in the order of the cases. The check after the
  // loop reads the nested case as E3, so a case put in before it means changing that name too.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "E" + std::to_string(++n);
    ASSERT_EQ(cat.write_items(name, "SLIST", "a list", c.items), 0)
        << store::store_last_failure().reason;
    std::vector<CatalogItem> back;
    ASSERT_EQ(cat.read_items(name, "SLIST", &back), 0) << store::store_last_failure().reason;
    EXPECT_EQ(back, c.items);
  }
  // The nested case's parent links, spelled out.
  std::vector<CatalogItem> back;
  ASSERT_EQ(cat.read_items("E3", "SLIST", &back), 0);
  std::vector<std::pair<int64_t, int64_t>> links;
  for (const CatalogItem& item : back) links.emplace_back(item.id, item.parent);
  // Ids run through the lists in reading order. PORTFOLIO is 1 and encloses NAME (2), INNER (3)
  // and TYPE (5); K (4) lies in INNER. TYPE goes back to parent 1 after INNER closes. AFTER (6)
  // and SECOND (7) are at the top, with parent 0, and S (8) lies in SECOND.
  const std::vector<std::pair<int64_t, int64_t>> want{{1, 0}, {2, 1}, {3, 1}, {4, 3},
                                                      {5, 1}, {6, 0}, {7, 0}, {8, 7}};
  EXPECT_EQ(links, want);
}

// The cases share one open catalog, and after each the entry list must be empty and the generation
// 0. A refused write that left a row or a half-open transaction behind would thus show at once.
TEST(StoreCatalog, ItemListsThatAreNoHostListAreRefusedAndWriteNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<fixture::Item> too_deep{C("LEAF", "bottom")};
  // One round more than in the round-trip test, so this is the smallest nesting that is refused.
  for (int i = 0; i < store::max_list_depth; ++i) too_deep = {L("D", too_deep)};
  struct Case {
    const char* what;
    std::vector<CatalogItem> items;
    const char* reason;
  };
  // Ids must run 1, 2, 3 without a gap, and a parent must be a list that is still open at that
  // point. In the closed sublist case item 2 is back at the top level, which ends list 1, so item
  // 3 can no longer belong to it. The numeric cases lie just outside their range: 256 for a byte,
  // and 2147483648 for an integer, whose lowest value -2147483648 is accepted above.
  const Case cases[] = {
      {"ids with a gap", {{1, 0, 'N', "A", 1, {}}, {3, 0, 'N', "B", 2, {}}}, "not numbered 2"},
      {"ids from 0", {{0, 0, 'N', "A", 1, {}}}, "not numbered 1"},
      {"parent after the item", {{1, 2, 'N', "A", 1, {}}, {2, 0, 'L', "B", {}, {}}}, "parent 2"},
      {"parent not a list", {{1, 0, 'N', "A", 1, {}}, {2, 1, 'N', "B", 2, {}}}, "parent 1"},
      {"parent a closed sublist",
       {{1, 0, 'L', "A", {}, {}}, {2, 0, 'L', "B", {}, {}}, {3, 1, 'C', "X", {}, "x"}},
       "parent 1"},
      {"unknown kind", {{1, 0, 'Z', "A", 1, {}}}, "not an item kind"},
      {"integer out of range", {{1, 0, 'I', "A", 2147483648.0, {}}}, "whole number"},
      {"short not whole", {{1, 0, 'S', "A", 1.5, {}}}, "whole number"},
      {"byte of 256", {{1, 0, 'B', "A", 256, {}}}, "whole number"},
      {"byte without a number", {{1, 0, 'B', "A", {}, {}}}, "whole number"},
      {"character without a text", {{1, 0, 'C', "A", {}, {}}}, "text alone"},
      {"character with a number too", {{1, 0, 'C', "A", 1, "x"}}, "text alone"},
      {"list holding a value", {{1, 0, 'L', "A", 1, {}}}, "no value"},
      {"number as NaN", {{1, 0, 'N', "A", nan, {}}}, "no number"},
      {"number with a text that is no missing value", {{1, 0, 'N', "A", {}, "12"}}, "\".k\""},
      {"number with a missing kind of a digit", {{1, 0, 'N', "A", {}, ".1"}}, "\".k\""},
      {"object without an id", {{1, 0, 'O', "A", {}, {}}}, "object"},
      {"nesting deeper than allowed", fixture::rows_of(too_deep), "deeper than 1000"},
  };
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "CAT"), 0);
  Catalog cat = open_or_fail(lib.library(), "CAT", CatalogMode::write);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // BAD and SLIST are a valid name and type, so the refusal can only come from the items.
    EXPECT_EQ(cat.write_items("BAD", "SLIST", "", c.items), host_request_invalid);
    EXPECT_NE(store::store_last_failure().reason.find(c.reason), std::string::npos)
        << store::store_last_failure().reason;
    // The failure names library, member, entry and type, even though the entry was never made.
    EXPECT_EQ(store::store_last_failure().object, "RES.CAT.BAD.SLIST");
    EXPECT_TRUE(entry_keys(cat).empty());
    EXPECT_EQ(generation_of(cat), 0);
  }
}

TEST(StoreCatalog, LinesEntriesAndReplacingAnEntryOfTheOtherKind) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "SRC"), 0);
  Catalog cat = open_or_fail(lib.library(), "SRC", CatalogMode::write);
  // Lines lose their trailing blanks on the way through the store, so "line one   " comes back as
  // "line one", while leading blanks, empty lines and a NUL inside a line stay. Character items
  // differ: the round-trip test above keeps their trailing blanks.
  const std::vector<std::string> lines{"line one   ", "", "  indented", std::string("n\0l", 3)};
  ASSERT_EQ(cat.write_lines("PGM1", "SOURCE", "the program", lines), 0);
  std::vector<std::string> back;
  ASSERT_EQ(cat.read_lines("PGM1", "SOURCE", &back), 0);
  EXPECT_EQ(back, (std::vector<std::string>{"line one", "", "  indented", std::string("n\0l", 3)}));
  std::vector<CatalogItem> items;
  // An entry that exists but holds lines answers with the status for another kind, not with the
  // one for an absent entry. Callers can tell the two apart.
  EXPECT_EQ(cat.read_items("PGM1", "SOURCE", &items), host_entry_kind_other);
  EXPECT_EQ(store::store_last_failure().object, "RES.SRC.PGM1.SOURCE");

  CatalogEntry first;
  ASSERT_EQ(cat.find("PGM1", "SOURCE", &first), 0);
  EXPECT_EQ(first.kind, 'T');
  EXPECT_EQ(first.description, "the program");
  // The same (name, type) as a list: the lines go, the creation date stays.
  const auto list = fixture::rows_of({C("A", "x"), L("B", {N("C", 1)})});
  // Lower-case names reach the same entry, so this replaces the lines entry instead of adding a
  // second one.
  ASSERT_EQ(cat.write_items("pgm1", "source", "now a list", list), 0);
  CatalogEntry second;
  ASSERT_EQ(cat.find("PGM1", "SOURCE", &second), 0);
  EXPECT_EQ(second.kind, 'L');
  EXPECT_EQ(second.description, "now a list");
  EXPECT_EQ(second.created, first.created);
  // Both writes may fall on the same clock reading, so an equal time must pass here; only a step
  // backwards is wrong.
  EXPECT_GE(second.modified, first.modified);
  EXPECT_EQ(cat.read_lines("PGM1", "SOURCE", &back), host_entry_kind_other);
  ASSERT_EQ(cat.read_items("PGM1", "SOURCE", &items), 0);
  EXPECT_EQ(items, list);
  // The catalog has this one entry only, so the whole line table must be empty once the entry has
  // become a list. Rows left over would not show through read_lines, which refuses the entry by
  // its kind.
  EXPECT_EQ(count_rows(lib.catalog_file("SRC"), "SELECT count(*) FROM line"), 0);
  // A shorter list replaces a longer one whole.
  const auto shorter = fixture::rows_of({N("ONLY", 9)});
  // The old list has three rows and the new one a single row. If the write merely overwrote rows
  // by id, rows 2 and 3 would survive and appear in the read below.
  ASSERT_EQ(cat.write_items("PGM1", "SOURCE", "", shorter), 0);
  ASSERT_EQ(cat.read_items("PGM1", "SOURCE", &items), 0);
  EXPECT_EQ(items, shorter);
  // Removing an entry removes its items.
  ASSERT_EQ(cat.remove("Pgm1 ", "Source  "), 0);
  EXPECT_EQ(count_rows(lib.catalog_file("SRC"), "SELECT count(*) FROM item"), 0);
  EXPECT_EQ(cat.remove("PGM1", "SOURCE"), host_entry_absent);
  EXPECT_EQ(cat.read_items("PGM1", "SOURCE", &items), host_entry_absent);
  EXPECT_TRUE(entry_keys(cat).empty());

  // A description may have 40 characters: 41 are refused, and substr(1) drops one to reach the
  // limit exactly.
  const std::string long_description(41, 'd');
  EXPECT_EQ(cat.write_lines("PGM2", "SOURCE", long_description, lines), host_request_invalid);
  EXPECT_EQ(cat.write_lines("PGM2", "SOURCE", long_description.substr(1), lines), 0);
}

TEST(StoreCatalog, NamesAndTypesAreUpperCaseAndFoundCaseBlind) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "CAT"), 0);
  Catalog cat = open_or_fail(lib.library(), "CAT", CatalogMode::write);
  const auto list = fixture::rows_of({C("CURRENCY", "EUR")});
  ASSERT_EQ(cat.write_items("General", "slist", "", list), 0);
  struct Lookup {
    const char* name;
    const char* type;
    int32_t status;
  };
  // Trailing blanks are dropped before a name is compared, while leading ones make it invalid. The
  // two rows on length have a name of 33 characters and a type of 9. GENERA and SLISTX show that a
  // lookup matches the whole name, not a prefix of it. The rows expected to be absent must come
  // before anything writes those entries.
  const Lookup lookups[] = {
      {"GENERAL", "SLIST", 0},
      {"general", "Slist", 0},
      {"GENERAL   ", "SLIST   ", 0},
      {"GENERAL", "SLISTX", host_entry_absent},
      {"GENERA", "SLIST", host_entry_absent},
      {" GENERAL", "SLIST", host_request_invalid},  // leading blanks are no name
      {"", "SLIST", host_request_invalid},
      {"GENERAL", "", host_request_invalid},
      {"1GENERAL", "SLIST", host_request_invalid},
      {"A23456789012345678901234567890123", "SLIST", host_request_invalid},
      {"GENERAL", "SLIST1234", host_request_invalid},
      {"GEN-ERAL", "SLIST", host_request_invalid},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(std::string(l.name) + "/" + l.type);
    std::vector<CatalogItem> items;
    // The read comes before the write, since the write below creates the entry that an absent
    // lookup has just failed to find.
    EXPECT_EQ(cat.read_items(l.name, l.type, &items), l.status);
    if (l.status == 0) {
      EXPECT_EQ(items, list);
    }
    // An absent entry is no obstacle to writing, so only an invalid name or type carries its
    // status over to the write.
    EXPECT_EQ(cat.write_items(l.name, l.type, "", list),
              l.status == host_request_invalid ? l.status : 0);
  }
  // Every valid lookup above wrote the entry again or added one.
  EXPECT_EQ(entry_keys(cat),
            (std::vector<std::string>{"GENERA.SLIST:L", "GENERAL.SLIST:L", "GENERAL.SLISTX:L"}));
}

// Each step and what it does to the generation and the entries.
TEST(StoreCatalog, TheGenerationCountsCommittedWriteTransactionsOnly) {
  // The steps run in order on one catalog, and each builds on the entries that the one before it
  // left. A step that is moved, added or dropped changes what the later ones must expect.
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "ENV"), 0);
  Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write);
  const auto list = fixture::rows_of({C("A", "a")});
  const std::vector<std::string> lines{"x"};
  // `added` is the rise in the generation that the step causes, either 0 or 1, and `entries` is
  // the full listing after it, not just the change.
  struct Step {
    const char* what;
    std::function<int32_t(Catalog&)> run;
    int32_t status;
    int64_t added;
    std::vector<std::string> entries;
  };
  const Step steps[] = {
      {"one write",
       [&](Catalog& c) { return c.write_items("A", "SLIST", "", list); },
       0,
       1,
       {"A.SLIST:L"}},
      {"a refused write",
       [&](Catalog& c) { return c.write_items("9", "SLIST", "", list); },
       host_request_invalid,
       0,
       {"A.SLIST:L"}},
      {"removing an absent entry",
       [&](Catalog& c) { return c.remove("NONE", "SLIST"); },
       host_entry_absent,
       0,
       {"A.SLIST:L"}},
      {"three writes in one transaction",
       [&](Catalog& c) {
         // The status passes from call to call, so the first failure skips the rest, commit
         // included, and is what the step returns. Three changes here count as one transaction and
         // raise the generation by 1, not 3.
         int32_t s = c.begin();
         if (s == 0) s = c.write_items("B", "SLIST", "", list);
         if (s == 0) s = c.write_lines("C", "SOURCE", "", lines);
         if (s == 0) s = c.remove("A", "SLIST");
         return s != 0 ? s : c.commit();
       },
       0,
       1,
       {"B.SLIST:L", "C.SOURCE:T"}},
      {"a transaction rolled back",
       [&](Catalog& c) {
         // The rollback has to undo three sorts of change: a new entry D, the removal of B, and C
         // turned from lines into a list. C must therefore be listed with kind T again.
         int32_t s = c.begin();
         if (s == 0) s = c.write_items("D", "SLIST", "", list);
         if (s == 0) s = c.remove("B", "SLIST");
         if (s == 0) s = c.write_items("C", "SOURCE", "", list);
         return s != 0 ? s : c.rollback();
       },
       0,
       0,
       {"B.SLIST:L", "C.SOURCE:T"}},
      {"an empty transaction",
       [&](Catalog& c) {
         // The commit succeeds although nothing was written, and the generation stays, so readers
         // that watch it are not told of a change that did not happen.
         int32_t s = c.begin();
         return s != 0 ? s : c.commit();
       },
       0,
       0,
       {"B.SLIST:L", "C.SOURCE:T"}},
      {"a transaction whose second write is refused",
       [&](Catalog& c) {
         // E is written without error, but the refusal of F ends the transaction and takes E with
         // it. The description of 41 characters is one over the limit, which makes F's write fail
         // after the transaction already has something to lose.
         int32_t s = c.begin();
         if (s == 0) s = c.write_items("E", "SLIST", "", list);
         if (s != 0) return s;
         if (c.write_items("F", "SLIST", std::string(41, 'x'), list) != host_request_invalid)
           return -1;
         // The transaction is over: a later write answers the refusal, and so
         // does commit.
         if (c.write_items("G", "SLIST", "", list) != host_request_invalid) return -2;
         return c.commit();
       },
       host_request_invalid,
       0,
       {"B.SLIST:L", "C.SOURCE:T"}},
      {"one removal", [&](Catalog& c) { return c.remove("C", "SOURCE"); }, 0, 1, {"B.SLIST:L"}},
  };
  int64_t expected = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.run(cat), step.status) << store::store_last_failure().reason;
    // Holds after failed steps as well: neither a refused write nor a refused commit may leave a
    // transaction open for the next step.
    EXPECT_FALSE(cat.in_transaction());
    expected += step.added;
    EXPECT_EQ(generation_of(cat), expected);
    EXPECT_EQ(entry_keys(cat), step.entries);
    // Another connection sees the same.
    Catalog other = open_or_fail(lib.library(), "ENV", CatalogMode::read);
    EXPECT_EQ(generation_of(other), expected);
    EXPECT_EQ(entry_keys(other), step.entries);
  }
}

// Uses a reader and a writer on the same member, so that it can check the refusals as well as what
// each connection sees around the commit.
TEST(StoreCatalog, TransactionsAreRefusedOutOfOrderAndOnCatalogsOpenForReading) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "ENV"), 0);
  Catalog reader = open_or_fail(lib.library(), "ENV", CatalogMode::read);
  const auto list = fixture::rows_of({C("A", "a")});
  EXPECT_EQ(reader.begin(), host_member_read_only);
  EXPECT_EQ(reader.write_items("A", "SLIST", "", list), host_member_read_only);
  EXPECT_EQ(reader.remove("A", "SLIST"), host_member_read_only);
  Catalog writer = open_or_fail(lib.library(), "ENV", CatalogMode::write);
  // With no transaction open there is nothing to end, so both calls are refused as invalid
  // requests rather than passing as a success that did nothing.
  EXPECT_EQ(writer.commit(), host_request_invalid);
  EXPECT_EQ(writer.rollback(), host_request_invalid);
  ASSERT_EQ(writer.begin(), 0);
  // Transactions do not nest. The refused second begin leaves the first transaction alive, as the
  // write below shows; a refused write, by contrast, ends its transaction.
  EXPECT_EQ(writer.begin(), host_request_invalid);
  ASSERT_EQ(writer.write_items("A", "SLIST", "", list), 0);
  // The writer reads what it wrote; others see it only after the commit.
  EXPECT_EQ(entry_keys(writer), std::vector<std::string>{"A.SLIST:L"});
  // This read happens while the writer's transaction is open. It must also let go of its lock on
  // the file when it is done: with a rollback journal, a reader still holding one would keep the
  // commit below from going through.
  EXPECT_TRUE(entry_keys(reader).empty());
  ASSERT_EQ(writer.commit(), 0);
  EXPECT_EQ(entry_keys(reader), std::vector<std::string>{"A.SLIST:L"});
}

TEST(StoreCatalog, ASecondWriterIsRefusedAsLockedWhileATransactionIsOpen) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "ENV"), 0);
  // The refusals below come only after the wait for the lock has run out, so a wait of 20
  // milliseconds keeps the test short.
  store::CatalogOptions short_wait;
  short_wait.busy_timeout_ms = 20;
  Catalog first = open_or_fail(lib.library(), "ENV", CatalogMode::write, short_wait);
  Catalog second = open_or_fail(lib.library(), "ENV", CatalogMode::write, short_wait);
  const auto list = fixture::rows_of({C("A", "a")});
  ASSERT_EQ(first.begin(), 0);
  ASSERT_EQ(first.write_items("A", "SLIST", "", list), 0);
  // The write opens a transaction of its own, and so meets the same lock as an explicit begin.
  EXPECT_EQ(second.write_items("B", "SLIST", "", list), host_member_locked);
  EXPECT_EQ(second.begin(), host_member_locked);
  // A begin that fails must leave the catalog outside a transaction; otherwise the later write on
  // it would join one that never started.
  EXPECT_FALSE(second.in_transaction());
  ASSERT_EQ(first.commit(), 0);
  // The same connection works again once the lock is gone, with no need to open it anew.
  EXPECT_EQ(second.write_items("B", "SLIST", "", list), 0);
  EXPECT_EQ(entry_keys(first), (std::vector<std::string>{"A.SLIST:L", "B.SLIST:L"}));
  // One for each of the two commits; the attempts refused for the lock do not count.
  EXPECT_EQ(generation_of(first), 2);
}

// The three edits give a lower-case name, a type with a trailing blank and a name with a blank
// inside. The catalog still opens, since the names are checked when the entries are listed.
TEST(StoreCatalog, AnEntryNamedByHandOutsideTheRulesMakesTheListingRefuse) {
  for (const char* sql : {"UPDATE entry SET name = 'general'", "UPDATE entry SET type = 'SLIST '",
                          "UPDATE entry SET name = 'NO NAME'"}) {
    SCOPED_TRACE(sql);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.catalog("ENV").list("GENERAL", "SLIST", {C("A", "a")}).commit(), 0);
    user_sql(lib.catalog_file("ENV"), sql);
    Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
    std::vector<CatalogEntry> entries;
    EXPECT_EQ(cat.entries(&entries), host_member_damaged);
    // A refused listing hands back no entries at all, so a caller cannot go on with part of one.
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(store::store_last_failure().reason.find("upper-case"), std::string::npos)
        << store::store_last_failure().reason;
  }
}

class StoreCatalogFaults : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store::fault_vfs_register(false), SQLITE_OK); }
  // Runs after a failed assertion too, so a fault armed in one test cannot strike in the next.
  void TearDown() override { store::fault_vfs_disarm(); }
};

// A save of several entries under a storage fault at every operation in turn:
// each failing run leaves the catalog as it was, entries and generation.
TEST_F(StoreCatalogFaults, AMultiEntryTransactionFailingAnywhereLeavesTheCatalogAsBefore) {
  // One way of failing: which kinds of storage operation count towards the fault, and the SQLite
  // result code that the chosen one returns.
  struct Sweep {
    const char* what;
    unsigned ops;
    int rc;
  };
  const Sweep sweeps[] = {
      {"I/O error on any operation", store::fault_any, SQLITE_IOERR},
      {"disk full on writes", store::fault_write, SQLITE_FULL},
      {"I/O error on syncs", store::fault_sync, SQLITE_IOERR},
  };
  // The save writes E0 to E5. This number is also used in failed_at as the mark for a failed
  // commit, since entry numbers end at 5.
  constexpr int entries = 6;
  // Entries of a few pages each, so that each touches pages of its own.
  auto big_list = [](const std::string& tag) {
    std::vector<fixture::Item> items;
    for (int i = 0; i < 60; ++i)
      items.push_back(C("ITEM" + std::to_string(i), tag + std::string(80, 'v')));
    return fixture::rows_of(items);
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    fixture::TempLibrary lib("RES");
    std::vector<CatalogEntry> before;
    int64_t old_generation = -1;
    // The catalog before the save: two old entries, one the save replaces.
    auto make_old = [&] {
      ASSERT_EQ(lib.catalog("ENV")
                    .list("E0", "SLIST", {C("OLD", "old")})
                    .list("E3", "SLIST", {C("OLD", "old")})
                    .commit(),
                0);
      Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
      ASSERT_EQ(cat.entries(&before), 0);
      old_generation = generation_of(cat);
    };
    make_old();
    store::CatalogOptions faulty;
    faulty.vfs = store::fault_vfs_name;
    std::set<int> failed_at;  // the entry whose write failed; `entries` for the commit
    bool done = false;
    // Run n makes the nth matching operation fail. The loop ends at the first save that finishes
    // without its fault firing, which means that n has passed the last operation, so none was
    // skipped. The bound of 5000 only keeps a save that never gets there from looping on, and
    // `done` then stays false and fails the test.
    for (int64_t n = 1; n < 5000 && !done; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      int32_t status = 0;
      // Stays at -1 if begin itself fails; otherwise it becomes the number of the entry, or
      // `entries` for the commit.
      int at = -1;
      bool fired = false;
      {
        Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write, faulty);
        // Armed after the open, so that operation 1 is the first one of the transaction and faults
        // do not hit the opening of the catalog.
        store::fault_vfs_arm(sweep.ops, n, sweep.rc);
        status = cat.begin();
        for (int k = 0; k < entries && status == 0; ++k) {
          status = cat.write_items("E" + std::to_string(k), "SLIST", "new", big_list("new"));
          if (status != 0) {
            at = k;
            // The failed transaction ends with its failure.
            EXPECT_EQ(cat.commit(), status);
          }
        }
        if (status == 0) {
          status = cat.commit();
          if (status != 0) at = entries;
        }
        EXPECT_FALSE(cat.in_transaction());
        fired = store::fault_vfs_fired();
        // Disarmed before the block ends, because the catalog closes there and its closing must
        // not run into the fault.
        store::fault_vfs_disarm();
      }
      // A new connection without the fault layer reads what is really in the file, not what the
      // failed one still had in its cache. If the failure left a journal to be rolled back, that
      // happens here, as it would for the next user.
      Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write);
      std::vector<CatalogEntry> now;
      ASSERT_EQ(cat.entries(&now), 0);
      if (status != 0) {
        // A failure must stem from the planned fault; a save that fails without it has another
        // cause.
        EXPECT_TRUE(fired);
        EXPECT_LT(status, 0);
        EXPECT_EQ(store::store_last_failure().code, status);
        failed_at.insert(at);
        EXPECT_EQ(now, before);
        EXPECT_EQ(generation_of(cat), old_generation);
        std::vector<CatalogItem> items;
        ASSERT_EQ(cat.read_items("E3", "SLIST", &items), 0);
        EXPECT_EQ(items, fixture::rows_of({C("OLD", "old")}));
        // The catalog is unchanged after a failed run, which the checks above have just shown, so
        // the next round can use it without a rebuild.
        continue;
      }
      // E0 and E3 were there before and are replaced, so the total is six and not eight, and the
      // six writes raise the generation by one.
      EXPECT_EQ(now.size(), static_cast<std::size_t>(entries));
      EXPECT_EQ(generation_of(cat), old_generation + 1);
      std::vector<CatalogItem> items;
      ASSERT_EQ(cat.read_items("E3", "SLIST", &items), 0);
      EXPECT_EQ(items, big_list("new"));
      done = !fired;
      // A save can succeed although its fault fired. The new entries are then in place, and the
      // old state has to be rebuilt before the next run. Moving the catalog into a variable of a
      // block closes it first, since a member that is open in this process cannot be replaced.
      if (fired) {
        // The fault hit what did not matter: the old catalog again.
        { Catalog closing = std::move(cat); }
        make_old();
      }
    }
    EXPECT_TRUE(done);
    // Faults met the transaction at more than one entry, and at its commit.
    if (sweep.ops != store::fault_sync) {
      EXPECT_GT(failed_at.size(), 2u);
    }
    EXPECT_TRUE(failed_at.count(entries)) << "no failing commit";
    // After the whole sweep only the member's file remains, with no journal left beside it.
    EXPECT_EQ(lib.files(), std::vector<std::string>{"env.qel7bcat"});
  }
}

TEST(StoreCatalog, CreateRefusesAnExistingMemberAndReplacesOnlyWhenAskedAndClosed) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "ENV"), 0);
  {
    Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write);
    ASSERT_EQ(cat.write_items("A", "SLIST", "", fixture::rows_of({C("A", "a")})), 0);
    ASSERT_EQ(cat.write_items("B", "SLIST", "", fixture::rows_of({C("B", "b")})), 0);
    // Without `replace`, an existing member is refused as such, whether or not it is open. With
    // it, the open catalog is the obstacle, so the status differs.
    EXPECT_EQ(Catalog::create(lib.library(), "env"), host_member_exists);
    store::CatalogOptions replace;
    replace.replace = true;
    EXPECT_EQ(Catalog::create(lib.library(), "ENV", replace), host_member_in_use);
    // The refused replacement has not touched the file that the open catalog uses.
    EXPECT_EQ(entry_keys(cat), (std::vector<std::string>{"A.SLIST:L", "B.SLIST:L"}));
  }
  store::CatalogOptions replace;
  replace.replace = true;
  ASSERT_EQ(Catalog::create(lib.library(), "ENV", replace), 0);
  Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
  EXPECT_TRUE(entry_keys(cat).empty());
  // The new catalog goes on from the old one's generation: a reader that saw
  // the old one sees a change.
  EXPECT_EQ(generation_of(cat), 3);
  EXPECT_EQ(lib.files(), std::vector<std::string>{"env.qel7bcat"});

  // A member's name becomes part of its file name, so the name rules also keep out a path such as
  // "../ENV", which would lead out of the library's directory.
  EXPECT_EQ(Catalog::create(lib.library(), "9ENV"), host_request_invalid);
  EXPECT_EQ(Catalog::create(lib.library(), "../ENV"), host_request_invalid);
}

TEST(StoreCatalog, RemovingAMemberIsRefusedWhileItIsOpenHere) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "ENV"), 0);
  {
    // Open for reading is enough to block the removal.
    Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
    EXPECT_EQ(Catalog::remove_member(lib.library(), "ENV"), host_member_in_use);
    EXPECT_EQ(store::store_last_failure().object, "RES.ENV");
    // The mark that the member is open must move along with the catalog: neither the move nor the
    // emptied source may clear it while `moved` still uses the file.
    Catalog moved = std::move(cat);  // still open
    EXPECT_EQ(Catalog::remove_member(lib.library(), "env"), host_member_in_use);
  }
  // The end of the block has closed the catalog, so the same call now succeeds.
  EXPECT_EQ(Catalog::remove_member(lib.library(), "ENV"), 0);
  EXPECT_TRUE(lib.files().empty());
  EXPECT_EQ(Catalog::remove_member(lib.library(), "ENV"), host_member_absent);
  EXPECT_EQ(Catalog::open(lib.library(), "ENV", CatalogMode::read).status, host_member_absent);
}

// On POSIX systems an open file lives on after its name is given to another file or deleted. The
// catalog must therefore compare what it holds with what the path leads to now, or it would go on
// reading and writing a file that nobody else can reach.
TEST(StoreCatalog, AnOpenCatalogFollowsAReplacementAndNoticesADeletion) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.catalog("ENV").list("OLD", "SLIST", {C("A", "a")}).commit(), 0);
  ASSERT_EQ(lib.catalog("NEXT").list("NEW", "SLIST", {C("B", "b")}).commit(), 0);
  Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::write);
  // Listing once before the rename makes the connection actually read the old file, so that the
  // next listing has something stale to get rid of.
  EXPECT_EQ(entry_keys(cat), std::vector<std::string>{"OLD.SLIST:L"});
  // Another process's replacement: a new file renamed over the member.
  fs::rename(lib.catalog_file("NEXT"), lib.catalog_file("ENV"));
  EXPECT_EQ(entry_keys(cat), std::vector<std::string>{"NEW.SLIST:L"});
  ASSERT_EQ(cat.write_items("MORE", "SLIST", "", fixture::rows_of({N("X", 1)})), 0);
  fs::remove(lib.catalog_file("ENV"));
  std::vector<CatalogEntry> entries;
  // With the file gone, both the read and the write must answer that the member is absent; the
  // write must not make a new, empty file in its place.
  EXPECT_EQ(cat.entries(&entries), host_member_absent);
  EXPECT_EQ(cat.write_items("MORE", "SLIST", "", fixture::rows_of({N("X", 1)})),
            host_member_absent);
}

// Files that are not catalogs, or catalogs a hand edit broke: refused at open
// with the reason.
TEST(StoreCatalog, DamagedOrForeignCatalogsAreRefusedAtOpenWithTheReason) {
  // `damage` gets the library as well as the file's path, because the first case builds a data set
  // in that library and renames it over the catalog.
  struct Case {
    const char* what;
    std::function<void(const fixture::TempLibrary&, const fs::path&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a data set under a catalog's name",
       [](const fixture::TempLibrary& lib, const fs::path& file) {
         ASSERT_EQ(lib.dataset("DS").num("X").rows({{1}}).commit(), 0);
         fs::rename(lib.data_file("DS"), file);
       },
       "is not a catalog member's"},
      {"not a database",
       [](const fixture::TempLibrary&, const fs::path& file) {
         std::ofstream(file, std::ios::trunc) << "just some text, long enough to be no header";
       },
       "not a database"},
      {"a newer schema",
       [](const fixture::TempLibrary&, const fs::path& file) {
         // The store's own catalogs have user_version 1, as the shell test below shows, so 2
         // stands for a schema later than this one.
         user_sql(file, "PRAGMA user_version = 2");
       },
       "newer"},
      {"a qel_member of another kind",
       [](const fixture::TempLibrary&, const fs::path& file) {
         user_sql(file, "UPDATE qel_member SET kind = 'DATA'");
       },
       "not CATALOG"},
      {"no item table",
       [](const fixture::TempLibrary&, const fs::path& file) {
         user_sql(file, "PRAGMA foreign_keys = OFF; DROP TABLE item");
       },
       "no item table"},
      {"a line table of other columns",
       [](const fixture::TempLibrary&, const fs::path& file) {
         user_sql(file, "DROP TABLE line; CREATE TABLE line(entry, text)");
       },
       "line does not have"},
      {"entries not unique by name and type",
       [](const fixture::TempLibrary&, const fs::path& file) {
         // CREATE TABLE AS copies columns and rows but no constraints, so the rebuilt table looks
         // right and lacks only its unique key. Foreign keys are off because dropping a table with
         // them on first deletes its rows, and items refer to these.
         user_sql(file,
                  "PRAGMA foreign_keys = OFF; CREATE TABLE e2 AS SELECT * FROM entry;"
                  " DROP TABLE entry; ALTER TABLE e2 RENAME TO entry");
       },
       "not unique"},
      {"no generation row",
       [](const fixture::TempLibrary&, const fs::path& file) {
         user_sql(file, "DELETE FROM cat_generation");
       },
       "exactly one row"},
      {"a generation that is no whole number",
       [](const fixture::TempLibrary&, const fs::path& file) {
         // The new table's columns have no type, so SQLite stores the text 'many' as it is.
         user_sql(file,
                  "DROP TABLE cat_generation; CREATE TABLE cat_generation(one, generation);"
                  " INSERT INTO cat_generation VALUES (1, 'many')");
       },
       "whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.catalog("ENV").list("A", "SLIST", {C("A", "a")}).commit(), 0);
    c.damage(lib, lib.catalog_file("ENV"));
    // Both modes must refuse with the same status, object and reason: a catalog open for reading
    // is checked as strictly as one open for writing.
    for (CatalogMode mode : {CatalogMode::read, CatalogMode::write}) {
      EXPECT_EQ(Catalog::open(lib.library(), "ENV", mode).status, host_member_damaged);
      EXPECT_EQ(store::store_last_failure().object, "RES.ENV");
      EXPECT_NE(store::store_last_failure().reason.find(c.reason), std::string::npos)
          << store::store_last_failure().reason;
    }
  }
}

// Entries a hand edit broke: the catalog opens, the entry reads as damaged.
TEST(StoreCatalog, DamagedEntriesAreRefusedWhenRead) {
  // Each edit is one statement on the item table. The entry starts with list L as row 1, C inside
  // it as row 2, and byte B with the value 7 as row 3 at the top level.
  struct Case {
    const char* what;
    const char* sql;
    const char* reason;
  };
  // These break the rules that write_items enforces, here on the way back in. Parent 3 for row 2
  // points forward, deleting row 2 leaves ids 1 and 3, and 300 is over the 255 of a byte. As the
  // fault now lies in the file and not in the request, the status is host_member_damaged.
  const Case cases[] = {
      {"a parent after its item", "UPDATE item SET parent = 3 WHERE id = 2", "parent 3"},
      {"a gap in the ids", "DELETE FROM item WHERE id = 2", "not numbered 2"},
      {"a text in a number", "UPDATE item SET num = 'abc' WHERE id = 3", "a text as its number"},
      {"a byte out of range", "UPDATE item SET num = 300 WHERE id = 3", "whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.catalog("ENV")
                  .list("A", "SLIST", {L("L", {C("C", "c")}), {'B', "B", 7, {}, {}}})
                  .commit(),
              0);
    user_sql(lib.catalog_file("ENV"), c.sql);
    Catalog cat = open_or_fail(lib.library(), "ENV", CatalogMode::read);
    std::vector<CatalogItem> items;
    EXPECT_EQ(cat.read_items("A", "SLIST", &items), host_member_damaged);
    // Row 1 is sound in all four cases, and still nothing is returned: an entry is read whole or
    // not at all.
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(store::store_last_failure().object, "RES.ENV.A.SLIST");
    EXPECT_NE(store::store_last_failure().reason.find(c.reason), std::string::npos)
        << store::store_last_failure().reason;
  }
}

TEST(StoreCatalog, ReadOnlyLibrariesAndFilesAreRefusedForWriting) {
  struct Case {
    const char* what;
    bool assigned_read_only;
    fs::perms file_perms;
    fs::perms dir_perms;
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms dir_all = fs::perms::owner_all;
  // The execute permission stays, since without it the files in the directory could not be reached
  // even for reading.
  const fs::perms dir_ro = fs::perms::owner_read | fs::perms::owner_exec;
  const Case cases[] = {
      {"library assigned read-only", true, rw, dir_all},
      {"file without write permission", false, fs::perms::owner_read, dir_all},
      {"directory without write permission", false, rw, dir_ro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::TempLibrary lib("RES");
    ASSERT_EQ(lib.catalog("ENV").list("A", "SLIST", {C("A", "a")}).commit(), 0);
    fs::permissions(lib.catalog_file("ENV"), c.file_perms);
    fs::permissions(lib.directory(), c.dir_perms);
    // The flag is set on a copy, so the fixture's own description of the library stays as it is.
    store::Library library = lib.library();
    library.read_only = c.assigned_read_only;
    // In the directory case the file itself may be written, but SQLite has to create its journal
    // beside it, so a directory without write permission rules out changes too.
    EXPECT_EQ(Catalog::open(library, "ENV", CatalogMode::write).status, host_member_read_only);
    EXPECT_EQ(Catalog::remove_member(library, "ENV"), host_member_read_only);
    store::CatalogOptions replace;
    replace.replace = true;
    EXPECT_EQ(Catalog::create(library, "ENV", replace), host_member_read_only);
    // Reading goes on.
    Catalog cat = open_or_fail(library, "ENV", CatalogMode::read);
    EXPECT_EQ(entry_keys(cat), std::vector<std::string>{"A.SLIST:L"});
    // Deleting files needs write permission on their directory, so the permissions are given back
    // before the temporary library goes away.
    fs::permissions(lib.directory(), dir_all);
    fs::permissions(lib.catalog_file("ENV"), rw);
  }
}

TEST(StoreCatalog, ACatalogOpensInTheSqlite3Shell) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.catalog("PROPERS")
                .list("GENERAL", "SLIST", {C("CURRENCY", "EUR"), L("BYVARS", {N("LEVEL", 2.5)})})
                .lines("PGM1", "SOURCE", {"line one", "line two"})
                .commit(),
            0);
  const std::string file = lib.catalog_file("PROPERS").string();
  // The last two values are the journal mode, "delete", and the generation. That is 1 although the
  // fixture wrote two entries, because they went in with one commit.
  auto [ids, rc1] = shell("sqlite3 '" + file +
                          "' 'PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"
                          " SELECT generation FROM cat_generation;'");
  EXPECT_EQ(rc1, 0);
  EXPECT_EQ(ids, "1363496003\n1\ndelete\n1\n");
  // Items keep number and text in separate columns, and coalesce shows whichever is filled: EUR
  // from the text, 2.5 from the number, nothing for the list BYVARS. LEVEL has parent 2, the id of
  // BYVARS. The closing "ok" is from integrity_check; foreign_key_check prints a row only for a
  // violation, so nothing follows.
  auto [rows, rc2] =
      shell("sqlite3 -separator ',' '" + file +
            "' 'SELECT e.name, i.id, i.parent, i.kind, i.name, coalesce(i.num, i.text)"
            " FROM entry e JOIN item i ON i.entry = e.id ORDER BY e.id, i.id;"
            " SELECT e.name, l.lineno, l.text FROM entry e JOIN line l ON l.entry = e.id"
            " ORDER BY l.lineno; PRAGMA integrity_check; PRAGMA foreign_key_check;'");
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(rows,
            "GENERAL,1,0,C,CURRENCY,EUR\nGENERAL,2,0,L,BYVARS,\nGENERAL,3,2,N,LEVEL,2.5\n"
            "PGM1,1,line one\nPGM1,2,line two\nok\n");
  // A user's edit in the shell is read by the store.
  auto [edit, rc3] =
      shell("sqlite3 '" + file + "' \"UPDATE item SET text = 'USD' WHERE name = 'CURRENCY'\"");
  EXPECT_EQ(rc3, 0);
  Catalog cat = open_or_fail(lib.library(), "PROPERS", CatalogMode::read);
  std::vector<CatalogItem> items;
  ASSERT_EQ(cat.read_items("GENERAL", "SLIST", &items), 0);
  // CURRENCY is the first item of the list, so the edit shows at index 0.
  EXPECT_EQ(items[0].text, "USD");
}

}  // namespace store_catalog_test
}  // namespace

namespace {
namespace store_catalog_test {

// A writer that died in the middle of a transaction leaves its journal hot.
// The next reader of the (writable) library rolls it back and reads the
// catalog as it was before.
TEST(StoreCatalog, AWriterThatDiedMidTransactionIsRolledBackByTheNextReader) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(Catalog::create(lib.library(), "CAT"), 0);
  {
    // The block closes this catalog before the fork, as an SQLite connection must not be carried
    // over into a child process.
    Catalog cat = open_or_fail(lib.library(), "CAT", CatalogMode::write);
    const std::vector<CatalogItem> items = {{1, 0, 'C', "A", {}, "before"}};
    ASSERT_EQ(cat.write_items("KEEP", "SLIST", "kept", items), 0);
  }
  const fs::path file = lib.catalog_file("CAT");
  // The child writes more than its one-page cache holds, so that pages of
  // the database file change before the commit, and dies.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit and without closing the database. A close would roll the transaction
  // back and delete the journal, and an ordinary exit would run cleanup that belongs to the
  // parent.
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ::_exit(2);
    // The filler is 20,000 rows of 200 random bytes, about 4 MB. That cannot stay in a cache of
    // one page, so SQLite has to write changed pages to the file before any commit, once their old
    // contents are in the journal.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN IMMEDIATE;"
                 "DELETE FROM item; DELETE FROM entry;"
                 "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO filler SELECT "
                 "randomblob(200) FROM n;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int wstatus = 0;
  // The parent waits until the child is gone, for its locks go with it. SQLite takes a journal as
  // left behind only when no live writer holds the lock.
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  // Without the journal there would be nothing to roll back, and the checks below would prove
  // nothing.
  ASSERT_TRUE(fs::exists(file.string() + "-journal")) << "the journal is left behind";

  Catalog cat = open_or_fail(lib.library(), "CAT", CatalogMode::read);
  EXPECT_EQ(entry_keys(cat), std::vector<std::string>{"KEEP.SLIST:L"});
  // The rollback ends by deleting the journal, so the next reader finds an ordinary catalog.
  EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  EXPECT_EQ(count_rows(file, "SELECT count(*) FROM sqlite_master WHERE name = 'filler'"), 0);
}

}  // namespace store_catalog_test
}  // namespace

namespace {
namespace store_catalog_test {

// Entries of bytes keep every byte (NULs, bytes that are not UTF-8, none at
// all, more than a page), are no list or lines, replace and are replaced by
// the other kinds keeping their creation date, and show in the sqlite3 shell
// as one BLOB each.
TEST(StoreCatalog, BytesEntriesKeepEveryByteAndReplaceTheOtherKinds) {
  fixture::TempLibrary lib("RES");
  std::string big(70000, '\0');
  // Gives 0, 7, 14, 21 and so on, the 00070E15 seen in the shell output below. The pattern repeats
  // after 251 bytes, which does not fit evenly into a page, so pages that were swapped or repeated
  // would show up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  // Strings with NULs are built with their length, 5 and 12 bytes, since they would otherwise end
  // at the first NUL.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"EMPTY", ""},
      {"TEXT", "plain text"},
      {"NULS", std::string("\0a\0\xff\x10", 5)},
      {"LENGTHS", std::string("\x03\x00one\x05\x00three", 12)},  // texts after 16-bit lengths
      {"BIG", big},
  };
  ASSERT_EQ(Catalog::create(lib.library(), "VALS"), 0);
  {
    Catalog cat = open_or_fail(lib.library(), "VALS", CatalogMode::write);
    for (const Case& c : cases) ASSERT_EQ(cat.write_bytes(c.name, "VALSET", "values", c.bytes), 0);
  }
  Catalog cat = open_or_fail(lib.library(), "VALS", CatalogMode::read);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, so that the empty entry passes only if the read really clears the string.
    std::string back = "not read";
    ASSERT_EQ(cat.read_bytes(c.name, "valset", &back), 0);
    EXPECT_EQ(back, c.bytes);
    CatalogEntry e;
    ASSERT_EQ(cat.find(c.name, "VALSET", &e), 0);
    EXPECT_EQ(e.kind, 'B');
    EXPECT_EQ(e.description, "values");
    std::vector<std::string> lines;
    std::vector<CatalogItem> items;
    EXPECT_EQ(cat.read_lines(c.name, "VALSET", &lines), host_entry_kind_other);
    EXPECT_EQ(cat.read_items(c.name, "VALSET", &items), host_entry_kind_other);
  }
  std::string none;
  EXPECT_EQ(cat.read_bytes("NOPE", "VALSET", &none), host_entry_absent);
  EXPECT_EQ(cat.write_bytes("X", "VALSET", "", "x"), host_member_read_only);

  // In the shell: one BLOB per entry, the empty one too.
  const std::string file = lib.catalog_file("VALS").string();
  // typeof tells an empty BLOB from NULL, which is what matters for EMPTY. On a BLOB, length
  // counts bytes, and 20 hex digits show the first ten of them.
  auto [rows, rc] = shell("sqlite3 -separator ',' '" + file +
                          "' \"SELECT name, kind, typeof(data), length(data),"
                          " substr(hex(data), 1, 20) FROM entry ORDER BY name\"");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rows,
            "BIG,B,blob,70000,00070E151C232A31383F\n"
            "EMPTY,B,blob,0,\n"
            "LENGTHS,B,blob,12,03006F6E650500746872\n"
            "NULS,B,blob,5,006100FF10\n"
            "TEXT,B,blob,10,706C61696E2074657874\n");

  // Replacing: bytes by lines (the data goes), lines by bytes (the lines go),
  // the creation date kept each time.
  Catalog writer = open_or_fail(lib.library(), "VALS", CatalogMode::write);
  CatalogEntry first, later;
  ASSERT_EQ(writer.find("NULS", "VALSET", &first), 0);
  ASSERT_EQ(writer.write_lines("NULS", "VALSET", "", std::vector<std::string>{"now lines"}), 0);
  // The reads go by the entry's kind and would not show old bytes left in the row, so the column
  // itself is checked for NULL.
  EXPECT_EQ(count_rows(lib.catalog_file("VALS"),
                       "SELECT count(*) FROM entry WHERE name = 'NULS' AND data IS NOT NULL"),
            0);
  ASSERT_EQ(writer.write_bytes("NULS", "VALSET", "again", "xyz"), 0);
  // Only NULS ever had lines in this catalog, so the whole table must be empty again.
  EXPECT_EQ(count_rows(lib.catalog_file("VALS"), "SELECT count(*) FROM line"), 0);
  ASSERT_EQ(writer.find("NULS", "VALSET", &later), 0);
  EXPECT_EQ(later.kind, 'B');
  // Compared with the date taken before both replacements, so neither of them may have set a new
  // one.
  EXPECT_EQ(later.created, first.created);
  std::string back;
  ASSERT_EQ(writer.read_bytes("NULS", "VALSET", &back), 0);
  EXPECT_EQ(back, "xyz");
  EXPECT_EQ(writer.write_bytes("NULS", "VALSET", std::string(41, 'd'), "x"), host_request_invalid);
  EXPECT_EQ(writer.write_bytes("1BAD", "VALSET", "", "x"), host_request_invalid);
}

// A hand-written data cell: NULL reads as no bytes, a text as its bytes, a
// number is no entry of bytes.
TEST(StoreCatalog, HandWrittenBytesEntriesReadByTheirCell) {
  fixture::TempLibrary lib("RES");
  ASSERT_EQ(lib.catalog("VALS").bytes("B", "VALSET", "b").commit(), 0);
  // The cells hold NULL, a text and a number, none of which write_bytes produces, as it stores a
  // BLOB. The rows follow the rules on names and kind, so the result depends on the data cell
  // alone.
  user_sql(lib.catalog_file("VALS"),
           "INSERT INTO entry(name, type, kind, created, modified, data) VALUES"
           " ('NULLED', 'VALSET', 'B', 2.0e9, 2.0e9, NULL),"
           " ('TEXTED', 'VALSET', 'B', 2.0e9, 2.0e9, 'by hand'),"
           " ('NUMBER', 'VALSET', 'B', 2.0e9, 2.0e9, 12)");
  Catalog cat = open_or_fail(lib.library(), "VALS", CatalogMode::read);
  struct Case {
    const char* name;
    store::Status status;
    std::string bytes;
  } cases[] = {
      {"B", 0, "b"}, {"NULLED", 0, ""}, {"TEXTED", 0, "by hand"}, {"NUMBER", host_member_damaged, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the NULL cell the read must replace this text with an empty string, not leave it as it
    // was.
    std::string back = "before";
    EXPECT_EQ(cat.read_bytes(c.name, "VALSET", &back), c.status);
    // On the damaged entry only the status is checked; what the string then holds is left open.
    if (c.status == 0) {
      EXPECT_EQ(back, c.bytes);
    }
  }
}

}  // namespace store_catalog_test
}  // namespace
