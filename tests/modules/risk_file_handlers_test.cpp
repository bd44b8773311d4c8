// The file-check and catalog-entry handlers over the platform's kernel and
// store, called as their implementations call them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/host/lists/host_lists.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "src/riskreq/rskapi_files.h"
#include "src/riskreq/rskapi_handlers.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::test::HandlerReply;

class FileHandlers : public qel::test::RiskHandlerFixture {
 protected:
  FileHandlers() : RiskHandlerFixture("file-handlers") {}

  void touch(const std::string& relative) { std::ofstream(root / "C" / relative) << "x"; }
  uint8_t& auto_search() { return connection()->options->auto_search; }
};

// CheckFile by kind, direction and name, the auto-search byte set before
// the request to 0 or 1 and the same after it. ENVS (C:\envs) is the first
// search library and MORE (C:\more) the second; a bare member name is looked
// for in the first only unless auto-search is on, a bare file name in all.
TEST_F(FileHandlers, CheckFileStatusMatrix) {
  const qel::store::Library envs =
      qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
  const qel::store::Library more = library("MORE", "more");
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs;C:\\more"));
  reconnect();
  ASSERT_EQ(qel::store::Catalog::create(envs, "CAT1"), 0);
  ASSERT_EQ(qel::store::Catalog::create(more, "CAT2"), 0);
  touch("envs/ds1.qel7bdat");
  touch("envs/v1.qel7bvew");  // a view: a data set to the output check
  touch("envs/prog.qel");
  touch("more/other.qel");
  std::filesystem::create_directories(root / "C" / "elsewhere");
  touch("elsewhere/abs.txt");
  const std::string name33(33, 'N');
  const std::string huge(70000, 'N');

  constexpr const char* absent = "valid filename but the file doesn't exist";
  struct Case {
    const char* what;
    std::string file;
    const char* type;
    const char* io;
    const char* autosearch;
    uint8_t before;  // the auto-search byte before the request
    int status;
    std::string message;  // "" for status 0, or an empty message
  };
  const Case cases[] = {
      // Catalogs to read.
      {"catalog", "CAT1", "E", "", "", 0, 0, ""},
      {"type e, null flags", "cat1", "e", nullptr, nullptr, 0, 0, ""},
      {"empty type", "CAT1", "", "input", "", 1, 0, ""},
      {"null type", "CAT1", nullptr, "I", "x", 0, 0, ""},
      {"libref named", "MORE.CAT2", "E", "", "D", 0, 0, ""},
      {"absent catalog", "NOPE", "E", "", "", 0, 2, std::string(absent) + "."},
      {"invalid catalog", "1BAD", "E", "", "", 0, 1, "Invalid filename."},
      {"catalog of 33", name33, "E", "", "", 0, 1, "Invalid filename."},
      {"catalog of 70000", huge, "E", "", "", 0, 1, "Invalid filename."},
      {"second library, E", "CAT2", "E", "", "E", 0, 0, ""},
      {"second library, e", "CAT2", "E", "", "e", 0, 0, ""},
      {"second library, D", "CAT2", "E", "", "D", 1, 2, std::string(absent) + "."},
      {"second library, d", "CAT2", "E", "", "d", 1, 2, std::string(absent) + "."},
      {"second library, as set on", "CAT2", "E", "", "", 1, 0, ""},
      {"second library, as set off", "CAT2", "E", "", "", 0, 2, std::string(absent) + "."},
      {"second library, other flag", "CAT2", "E", "", "yes", 1, 0, ""},
      // Catalogs to write.
      {"catalog out, there", "CAT1", "E", "O", "", 0, 0, ""},
      {"catalog out, absent", "NEWCAT", "E", "output", "", 0, 2, absent},
      {"catalog out, invalid", "1BAD", "E", "o", "", 0, 1, "Invalid filename"},
      {"catalog out, 70000", huge, "E", "o", "E", 0, 1, "Invalid filename"},
      // Data sets to read: the kernel's code, no message.
      {"data set", "DS1", "D", "", "", 0, 0, ""},
      {"absent data set", "NODS", "D", "", "", 0, 2, ""},
      {"invalid data set", "1BAD", "d", "", "D", 1, 1, ""},
      {"data set of 70000", huge, "D", "", "", 0, 1, ""},
      // Data sets to write: a view of the name counts.
      {"data set out, there", "DS1", "D", "O", "", 0, 0, ""},
      {"data set out, a view", "V1", "D", "O", "", 0, 0, ""},
      {"data set out, absent", "NEWDS", "d", "out", "E", 0, 2, absent},
      {"data set out, invalid", "1BAD", "D", "O", "", 0, 1, "Invalid filename"},
      // External files, the same either way.
      {"file on the path", "prog.qel", "F", "", "", 0, 0, ""},
      {"file in the second library", "other.qel", "X", "O", "D", 0, 0, ""},
      {"file nowhere", "nope.qel", "F", "", "", 0, 1,
       "ERROR: cannot find file nope.qel. in search path"},
      {"file with a directory", "C:\\elsewhere\\abs.txt", "F", "", "", 0, 0, ""},
      {"file with a directory, out", "C:\\elsewhere\\abs.txt", "F", "O", "", 0, 0, ""},
      {"file not in its directory", "C:\\elsewhere\\other.qel", "F", "", "", 0, 1,
       "ERROR: cannot find file C:\\elsewhere\\other.qel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto_search() = c.before;
    const HandlerReply r = call(rskapi_check_file, c.file.c_str(), c.type, c.io, c.autosearch);
    EXPECT_EQ(auto_search(), c.before) << "the auto-search byte is put back";
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, c.status) << r.xml;
    EXPECT_EQ(r.message, c.message);
    // A nonzero status always carries its message item, empty or not.
    EXPECT_EQ(r.xml.find("<S n=\"message\"") != std::string::npos, c.status != 0) << r.xml;
    EXPECT_TRUE(r.outline().empty()) << "no result: " << r.xml;
  }
  // A file name too long for its message: status 1 and the message cut to
  // the frame's buffer.
  auto_search() = 1;
  const HandlerReply r = call(rskapi_check_file, huge.c_str(), "F", "", "D");
  EXPECT_EQ(auto_search(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message.rfind("ERROR: cannot find file NNN", 0), 0u);
  EXPECT_EQ(r.message.size(), 1023u);
}

// The type argument is the caller's: its first letter is read, never changed,
// and may be a read-only text.
TEST_F(FileHandlers, CheckFileLeavesItsArgumentsAlone) {
  const qel::store::Library envs =
      qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
  ASSERT_EQ(qel::store::Catalog::create(envs, "CAT1"), 0);
  char type[] = "environment";
  char io[] = "in";
  char flag[] = "enable";
  EXPECT_EQ(call(rskapi_check_file, "CAT1", type, io, flag).status, 0);
  EXPECT_STREQ(type, "environment");
  EXPECT_STREQ(io, "in");
  EXPECT_STREQ(flag, "enable");
  static const char read_only_type[] = "e";
  EXPECT_EQ(call(rskapi_check_file, "CAT1", read_only_type, "", "").status, 0);
}

// Catalog entries of ENVS.BOOK: SMALL and BIG host lists and NOTES, a text
// entry no list can be read from.
class CatalogEntries : public FileHandlers {
 protected:
  void SetUp() override {
    FileHandlers::SetUp();
    using qel::kernel::Def;
    using qel::kernel::DefItem;
    const qel::store::Library envs =
        qel::store::library_of(*host.part<qel::platform::HostLibrefs>().find("ENVS"));
    ASSERT_EQ(qel::store::Catalog::create(envs, "BOOK"), 0);
    auto cat = qel::store::Catalog::open(envs, "BOOK", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    const Def small({DefItem::make_text("NAME", "SMALL"), DefItem::make_number("N", 2)});
    ASSERT_EQ(cat.value->write_items("SMALL", "SLIST", "a small one", small.to_items()), 0);
    std::vector<DefItem> many;
    for (int i = 0; i < 2000; ++i) many.push_back(DefItem::make_text(std::nullopt, filler));
    const Def big({DefItem::make_text("NAME", "BIG"), DefItem::make_list("ITEMS", many)});
    ASSERT_EQ(cat.value->write_items("BIG", "SLIST", "", big.to_items()), 0);
    ASSERT_EQ(cat.value->write_lines("NOTES", "SLIST", "", std::vector<std::string>{"a line"}), 0);
    lists_before = host.part<qel::platform::HostLists>().list_count();
  }

  // Live catalog and entry handles, and host lists.
  struct Live {
    uint64_t catalogs, entries;
    std::size_t lists;
    bool operator==(const Live&) const = default;
  };
  Live live() {
    return {qel::platform::catalog_live_handles(), qel::platform::entry_live_handles(),
            host.part<qel::platform::HostLists>().list_count()};
  }

  const std::string filler = std::string(100, 'x');
  std::size_t lists_before = 0;
};

// What 39/132 was asked to open: the entry name and the 8 type bytes.
using EntryOpen = int32_t (*)(const host_entry_req*, void**);
EntryOpen real_entry_open = nullptr;
std::vector<std::pair<std::string, std::string>> entries_opened;
int32_t recording_entry_open(const host_entry_req* request, void** entry) {
  entries_opened.emplace_back(std::string(request->entry.name, request->entry.length),
                              std::string(request->type, sizeof request->type));
  return real_entry_open(request, entry);
}

// The entry name is matched upper-cased and the type handed on as given;
// the entry's list is answered as CATALOGENTRY.
TEST_F(CatalogEntries, ReadsTheEntryUnderItsUpperCasedName) {
  real_entry_open = reinterpret_cast<EntryOpen>(host.service(39, 132));
  host.set_service(39, 132, &recording_entry_open);
  entries_opened.clear();
  const HandlerReply r = call(rskapi_get_catalog_entry_info, "envs.book.Small", "slist");
  host.set_service(39, 132, real_entry_open);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (std::vector<std::string>{"L CATALOGENTRY", "  S NAME=SMALL", "  N N=2"}))
      << r.xml;
  ASSERT_EQ(entries_opened.size(), 1u);
  EXPECT_EQ(entries_opened[0].first, "SMALL");
  EXPECT_EQ(entries_opened[0].second, "slist   ");
  EXPECT_EQ(live().lists, lists_before) << "the reply's lists are gone with the request";
}

// An environment's stored header is an entry like any other.
TEST_F(CatalogEntries, ReadsAnEnvironmentsHeader) {
  const std::string doc = list_doc("<S n=\"NAME\">ENVS.E1</S><S n=\"DESC\">first</S>");
  ASSERT_EQ(call(rskapi_new_environment, doc.c_str()).status, 0);
  const HandlerReply r = call(rskapi_get_catalog_entry_info, "ENVS.E1.INHERIT", "ENVIRONM");
  ASSERT_EQ(r.status, 0) << r.message;
  const std::vector<std::string> outline = r.outline();
  ASSERT_FALSE(outline.empty());
  EXPECT_EQ(outline[0], "L CATALOGENTRY");
  EXPECT_TRUE(r.has('S', "DESC", "first")) << r.xml;
}

// Names the handler refuses before opening anything, each with its message,
// and names that fail at an open: status 1, no result, nothing left open.
TEST_F(CatalogEntries, RefusedNamesAndFailedOpensCloseWhatTheyOpened) {
  const std::string n33(33, 'C');
  const std::string huge(70000, 'C');
  struct Case {
    const char* what;
    const char* name;
    const char* type;
    std::string message;
  };
  const std::string two = "ENVS.BOOK";
  const std::string four = "ENVS.BOOK.SMALL.SLIST";
  const std::string catalog33 = "ENVS." + n33 + ".SMALL";
  const std::string entry33 = "ENVS.BOOK." + n33;
  const std::string catalog_huge = "ENVS." + huge + ".SMALL";
  // A libref of nine characters whose first eight name a library that holds
  // the entry: refused, never read from that library.
  {
    const qel::store::Library eight = library("BOOKLIB1", "booklib");
    ASSERT_EQ(qel::store::Catalog::create(eight, "BOOK"), 0);
    auto cat = qel::store::Catalog::open(eight, "BOOK", qel::store::CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    const qel::kernel::Def def({qel::kernel::DefItem::make_text("NAME", "SMALL")});
    ASSERT_EQ(cat.value->write_items("SMALL", "SLIST", "", def.to_items()), 0);
    ASSERT_EQ(call(rskapi_get_catalog_entry_info, "BOOKLIB1.BOOK.SMALL", "SLIST").status, 0);
  }
  const std::string libref9 = "BOOKLIB1X.BOOK.SMALL";
  const Case cases[] = {
      {"two levels", two.c_str(), "SLIST",
       "OpenCatalogEntry called with 'ENVS.BOOK', requires a 3-level qelname."},
      {"four levels", four.c_str(), "SLIST",
       "OpenCatalogEntry called with 'ENVS.BOOK.SMALL.SLIST', requires a 3-level qelname."},
      {"null name", nullptr, "SLIST",
       "OpenCatalogEntry called with '', requires a 3-level qelname."},
      {"empty name", "", "SLIST", "OpenCatalogEntry called with '', requires a 3-level qelname."},
      {"no host name", "ENVS.BO OK.SMALL", "SLIST",
       "OpenCatalogEntry called with 'ENVS.BO OK.SMALL', requires a 3-level qelname."},
      {"catalog of 33", catalog33.c_str(), "SLIST",
       "Unable to open catalog ENVS." + n33 + " for input."},
      {"entry of 33", entry33.c_str(), "SLIST",
       "Unable to open entry " + n33 + " in catalog ENVS.BOOK for input."},
      {"libref of 9", libref9.c_str(), "SLIST", "Unable to open catalog BOOKLIB1.BOOK for input."},
      {"no such catalog", "ENVS.NOBOOK.SMALL", "SLIST",
       "Unable to open catalog ENVS.NOBOOK for input."},
      {"no such libref", "NOLIB.BOOK.SMALL", "SLIST",
       "Unable to open catalog NOLIB.BOOK for input."},
      {"no such entry", "ENVS.BOOK.nope", "SLIST",
       "Unable to open entry NOPE in catalog ENVS.BOOK for input."},
      {"no such type", "ENVS.BOOK.SMALL", "OTHER",
       "Unable to open entry SMALL in catalog ENVS.BOOK for input."},
      {"null type", "ENVS.BOOK.SMALL", nullptr,
       "Unable to open entry SMALL in catalog ENVS.BOOK for input."},
      {"not a list", "ENVS.BOOK.NOTES", "SLIST",
       "Error loading entry NOTES in catalog ENVS.BOOK for input."},
  };
  const Live before = live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HandlerReply r = call(rskapi_get_catalog_entry_info, c.name, c.type);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.outline().empty()) << r.xml;
    EXPECT_EQ(live(), before);
  }
  // Names too long for the message: refused, the message cut to the buffer.
  for (const std::string* name : {&huge, &catalog_huge}) {
    const HandlerReply r = call(rskapi_get_catalog_entry_info, name->c_str(), "SLIST");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message.size(), 1023u);
    EXPECT_EQ(live(), before);
  }
  // The refusals left the next request working.
  EXPECT_EQ(call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST").status, 0);
}

// A pool's reallocation that refuses every block.
void* refusing_realloc(host_pool*, void*, uint64_t, uint64_t) { return nullptr; }

// The entry buffer grows to the largest entry read and is reused for a
// smaller one; a growth the pool refuses fails the request, keeps the buffer
// the handle had, and the next request grows it.

TEST_F(CatalogEntries, TheEntryBufferGrowsAndIsReused) {
  ASSERT_EQ(handle->entry_buf, nullptr);
  ASSERT_EQ(handle->entry_buf_size, 0u);
  ASSERT_EQ(call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST").status, 0);
  char* const small_buf = handle->entry_buf;
  const uint32_t small_size = handle->entry_buf_size;
  ASSERT_NE(small_buf, nullptr);
  ASSERT_GT(small_size, 0u);

  // The pool refuses to grow the buffer.
  const auto real_realloc = handle->pool->realloc;
  handle->pool->realloc = &refusing_realloc;
  const Live before = live();
  const HandlerReply refused = call(rskapi_get_catalog_entry_info, "ENVS.BOOK.BIG", "SLIST");
  handle->pool->realloc = real_realloc;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.message, "Not enough memory to load entry BIG in catalog ENVS.BOOK for input.");
  EXPECT_EQ(live(), before);
  EXPECT_EQ(handle->entry_buf, small_buf) << "the buffer the handle had";
  EXPECT_EQ(handle->entry_buf_size, small_size);

  // The next requests work: the large entry grows the buffer...
  const HandlerReply big = call(rskapi_get_catalog_entry_info, "ENVS.BOOK.BIG", "SLIST");
  ASSERT_EQ(big.status, 0) << big.message;
  EXPECT_EQ(big.outline().size(), 2u + 1u + 2000u);
  char* const big_buf = handle->entry_buf;
  const uint32_t big_size = handle->entry_buf_size;
  EXPECT_NE(big_buf, nullptr);
  EXPECT_GT(big_size, 2000u * filler.size());
  // ... and the small one after it reuses it as it is.
  const HandlerReply again = call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST");
  ASSERT_EQ(again.status, 0) << again.message;
  EXPECT_EQ(again.outline(),
            (std::vector<std::string>{"L CATALOGENTRY", "  S NAME=SMALL", "  N N=2"}));
  EXPECT_EQ(handle->entry_buf, big_buf);
  EXPECT_EQ(handle->entry_buf_size, big_size);
}

// Every allocation of a request fails once in turn: each run answers the
// clean reply, or status 1 with a message and no result, or no reply; the
// catalog, the entry and the host lists are back to what they were every
// time.
TEST_F(CatalogEntries, EveryFailedAllocationClosesTheCatalogAndTheEntry) {
  const HandlerReply clean = call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST");
  ASSERT_EQ(clean.status, 0) << clean.message;
  // A fresh buffer for every run, so that its growth is among the allocations.
  const auto run = [&] {
    handle->entry_buf = nullptr;
    handle->entry_buf_size = 0;
    return call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST");
  };
  const Live before = live();
  int refused = 0;
  const bool completed =
      qel::test::sweep_faults(host.faults(), 4000, [&](uint64_t n, bool& failed) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const uint64_t at = host.faults().attempts();
        const HandlerReply r = run();
        failed = host.faults().attempts() - at >= n;
        host.faults().clear();
        EXPECT_EQ(live(), before);
        if (r.replied && r.status != 0) {
          ++refused;
          EXPECT_EQ(r.status, 1);
          EXPECT_FALSE(r.message.empty());
          EXPECT_TRUE(r.outline().empty()) << r.xml;
        } else if (r.replied) {
          EXPECT_EQ(r.xml, clean.xml);
        }
      });
  EXPECT_TRUE(completed);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(run().xml, clean.xml);
}

// SetCatalogEntryInfo and DeleteCatalogEntry answer their message whatever
// they are given.
TEST_F(CatalogEntries, SetAndDeleteAreNotImplemented) {
  const std::string doc = list_doc("<S n=\"NAME\">X</S>");
  for (const char* name : {static_cast<const char*>(nullptr), "ENVS.BOOK.SMALL", "x"}) {
    for (const char* input : {static_cast<const char*>(nullptr), "", doc.c_str(), "<L"}) {
      const HandlerReply set = call(rskapi_set_catalog_entry_info, name, input);
      EXPECT_EQ(set.status, 1);
      EXPECT_EQ(set.message, "Error SetCatalogEntryInfo not implemented.");
    }
    const HandlerReply del = call(rskapi_delete_catalog_entry, name);
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.message, "Error DeleteCatalogEntry not implemented.");
  }
  // The entry is still there.
  EXPECT_EQ(call(rskapi_get_catalog_entry_info, "ENVS.BOOK.SMALL", "SLIST").status, 0);
}

}  // namespace
