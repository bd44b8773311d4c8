// The catalog, entry and member-list services as modules call them, through
// their stubs: catalogs opened in modes 1, 2 and 8 over writable and
// read-only libraries, entries checked, opened, measured and closed, host
// lists written into entries and read back by handle and by four-level name,
// lists that cannot be written refused with nothing written, a failed commit
// answered as a failure, handles used after close answering a status, and
// member lists of two libraries. Every test ends with no handle alive.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_list.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/help_library.h"
#include "platform/store/item_codec.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_shape.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace store = qel::store;
using fixture::add;
using fixture::shape;
using qel::platform::HostLibrefs;
using qel::platform::HostLists;
using qel::platform::HostPaths;

using fixture::blank_copy;
using fixture::catalog_request;
using fixture::entry_request;

// Fixture for the tests below. It counts live catalog handles, entry handles and member lists
// before a test and compares after it, so a test that loses one fails itself. One temporary
// directory stands behind two librefs, RES for writing and RO for reading, so a catalog made
// through one is seen through the other.
class CatalogServices : public qel::test::HostFixture {
 protected:
  // The base class goes first because the host must exist before its parts are asked for. The root
  // is set before the librefs are assigned, since C:\RES is found below it as C/RES. If an ASSERT
  // here fails, gtest skips the test body but still runs TearDown.
  void SetUp() override {
    HostFixture::SetUp();
    catalogs_before = qel::platform::catalog_live_handles();
    entries_before = qel::platform::entry_live_handles();
    member_lists_before = qel::platform::member_lists_live();
    lib = std::make_unique<fixture::TempLibrary>("RES", "C/RES");
    ASSERT_TRUE(host.part<HostPaths>().set_root(lib->root()));
    // The OTH directory is made by hand, because TempLibrary was given C/RES as its library and
    // OTH lies beside that under the same root.
    fs::create_directories(lib->root() / "C/OTH");
    HostLibrefs& librefs = host.part<HostLibrefs>();
    ASSERT_EQ(librefs.assign("RES", "C:\\RES"), 0);
    ASSERT_EQ(librefs.assign("OTH", "C:\\OTH"), 0);
    // The same directory, assigned read-only.
    ASSERT_EQ(librefs.assign("RO", "C:\\RES", {}, qel::platform::host_libref_read_only), 0);
    lists = &host.part<HostLists>();
  }
  // The counts are compared before the library and the host go away. They use EXPECT rather than
  // ASSERT so that a lost handle is reported and the library is still reset and the base class
  // still cleaned up.
  void TearDown() override {
    EXPECT_EQ(qel::platform::catalog_live_handles(), catalogs_before);
    EXPECT_EQ(qel::platform::entry_live_handles(), entries_before);
    EXPECT_EQ(qel::platform::member_lists_live(), member_lists_before);
    lib.reset();
    HostFixture::TearDown();
  }

  // For tests in which the open has to succeed: a nonzero status is recorded as a failure with the
  // store's own reason, and the handle comes back as the service left it. Tests that expect a
  // refusal call host_lib_catalog_open themselves.
  void* open_catalog(const char* libref, const char* name, int32_t mode) {
    const host_catalog_req r = catalog_request(libref, name, mode);
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), 0) << store::store_last_failure().reason;
    return cat;
  }

  // Writes the list into the entry through an entry opened for writing.
  int32_t write_list(void* cat, const char* name, const char* type, const SLIST* list,
                     const char* description = "") {
    // The description is passed with length -1, which leaves its measuring to the service. If the
    // entry cannot be opened, that status is returned and there is nothing to close.
    const host_entry_req r = entry_request(cat, name, type, host_entry_write);
    void* entry = nullptr;
    if (const int32_t s = host_lib_entry_open(&r, &entry)) return s;
    const int32_t status = host_slist_write_entry(description, -1, list->id, entry, 0);
    // The second argument is the abort flag: a write that failed is closed with 1, so that nothing
    // of it is committed. The close itself has to answer 0 either way, and the caller gets the
    // status of the write.
    EXPECT_EQ(host_lib_entry_close(entry, status != 0), 0);
    return status;
  }

  // The rows a catalog holds for an entry, read by the store directly.
  std::vector<store::CatalogItem> stored_rows(const char* catalog, const char* name,
                                              const char* type) {
    // This opens the catalog apart from the handle under test, so the rows show what reached the
    // file and not what a handle remembers. A catalog that cannot be opened gives an empty vector,
    // which is why callers check the size before they use a row.
    auto opened = store::Catalog::open(lib->library(), catalog, store::CatalogMode::read);
    std::vector<store::CatalogItem> rows;
    if (opened.status == 0) {
      EXPECT_EQ(opened.value->read_items(name, type, &rows), 0);
    }
    return rows;
  }

  // HostLists keeps the list and finds it again by its id. The services are given that id and not
  // the pointer, which is why the tests pass list->id around.
  SLIST* make() { return lists->create(nullptr, 84); }

  std::unique_ptr<fixture::TempLibrary> lib;
  HostLists* lists = nullptr;
  // The counts belong to the process and not to one host, so a test is held to the number it
  // started with and not to zero. EntryFaults also compares with entries_before in the middle of a
  // test.
  uint64_t catalogs_before = 0, entries_before = 0, member_lists_before = 0;
};

// CheckEnvWriteStatus opens with mode 8 and reads a negative status as "not
// writable"; OpenCatalogEntry opens with mode 1.
TEST_F(CatalogServices, CatalogsOpenByModeAndLibrary) {
  // ENV is committed through the store's builder before any handle is opened, so it is there for
  // RES and RO alike, while NEW is in neither.
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  struct Case {
    const char* libref;
    const char* name;
    int32_t mode;
    int32_t status;
  };
  // Modes 1 and 8 need the catalog to exist, and modes 2 and 8 need a library that can be written.
  // Where both are wanting, as with RO.NEW in mode 2, read-only is the answer and not absence.
  // Mode 3, mode 0 and a name that starts with a digit are refused as requests.
  const Case cases[] = {
      {"RES", "ENV", host_catalog_input, 0},
      {"RES", "NEW", host_catalog_input, host_member_absent},
      {"RO", "ENV", host_catalog_input, 0},
      {"RES", "ENV", host_catalog_update, 0},
      {"RES", "NEW", host_catalog_update, 0},  // made at the first write
      {"RO", "ENV", host_catalog_update, host_member_read_only},
      {"RO", "NEW", host_catalog_update, host_member_read_only},
      {"RES", "ENV", host_catalog_update_existing, 0},
      {"RES", "NEW", host_catalog_update_existing, host_member_absent},
      {"RO", "ENV", host_catalog_update_existing, host_member_read_only},
      {"NONE", "ENV", host_catalog_input, static_cast<int32_t>(host_status_libref_unassigned)},
      {"RES", "ENV", 3, host_request_invalid},
      {"RES", "ENV", 0, host_request_invalid},
      {"RES", "1ST", host_catalog_input, host_request_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.libref) + "." + c.name + " mode " + std::to_string(c.mode));
    const host_catalog_req r = catalog_request(c.libref, c.name, c.mode);
    // The handle starts as a value that is not null, so finding it null after a refusal proves
    // that the service cleared it.
    void* cat = reinterpret_cast<void*>(1);
    const int32_t status = host_lib_catalog_open(&r, &cat);
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      EXPECT_NE(cat, nullptr);
      EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
    } else {
      // Callers tell a refusal by its sign, so it is not enough that the status differs from 0.
      EXPECT_LT(status, 0);
      EXPECT_EQ(cat, nullptr);
    }
  }
  // Mode 2 alone made nothing.
  EXPECT_FALSE(fs::exists(lib->catalog_file("NEW")));
}

// Names copied into the fixed records are checked against their counts and
// fields; a bad one is an invalid request, never read past its field.
TEST_F(CatalogServices, RecordFieldsAreCheckedAgainstTheirLengths) {
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  // The name field holds 32 characters, so 33 is the first count past it and 32767 the largest an
  // int16_t can state. The bytes of the name stay those of ENV, so the count alone is what makes
  // each request invalid.
  for (int16_t length : {int16_t{0}, int16_t{-1}, int16_t{33}, int16_t{32767}}) {
    SCOPED_TRACE(length);
    host_catalog_req r = catalog_request("RES", "ENV", host_catalog_input);
    r.catalog_length = length;
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), host_request_invalid);
    EXPECT_EQ(cat, nullptr);
  }
  {
    host_catalog_req r = catalog_request("RES", "ENV", host_catalog_input);
    // The type field is eight characters padded with blanks and has no terminator, so exactly
    // eight bytes are copied.
    std::memcpy(r.type, "DATA    ", 8);
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), host_request_invalid);
    std::memcpy(r.type, "catalog ", 8);  // the type is compared case-blind
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), 0);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  }
  void* cat = open_catalog("RES", "ENV", host_catalog_input);
  struct Case {
    const char* what;
    int16_t length;
    const char* type;
  };
  // Each row spoils one thing in a request that would otherwise find X. Length 1 is the true
  // length of that name, so in the last two rows the type alone is wrong.
  const Case cases[] = {
      {"no name", 0, "SLIST   "},
      {"a negative count", -1, "SLIST   "},
      {"a count past the field", 33, "SLIST   "},
      {"a count far past the field", 32767, "SLIST   "},
      {"no type", 1, "        "},
      {"a type that is no name", 1, "SL-IST  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_entry_req r = entry_request(cat, "X", c.type, host_entry_read);
    // The count is overwritten after entry_request has filled the record, because the helper would
    // set the one that fits the name.
    r.entry.length = c.length;
    void* entry = reinterpret_cast<void*>(1);
    // The check and the open have to refuse the same requests, since callers ask the first to
    // learn whether the second will work.
    EXPECT_EQ(host_lib_entry_check(&r), host_request_invalid);
    EXPECT_EQ(host_lib_entry_open(&r, &entry), host_request_invalid);
    EXPECT_EQ(entry, nullptr);
  }
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

TEST_F(CatalogServices, EveryKindRoundTripsThroughTheEntryServices) {
  SLIST* object = make();
  SLIST* original = fixture::every_kind_list(*lists, object);
  ASSERT_NE(original, nullptr);
  void* cat = open_catalog("RES", "PROPERS", host_catalog_update);
  // The entry is written as All.Slist, opened below as ALL.slist and loaded as
  // res.propers.all.slist. Three spellings that reach one entry show that the services fold the
  // case of names.
  ASSERT_EQ(write_list(cat, "All", "Slist", original, "Every kind of item"), 0);
  ASSERT_EQ(host_lib_catalog_close(cat, 0), 0);

  // By handle, as OpenCatalogEntry and the action editor read: the size,
  // a buffer of that size, the list and the description.
  cat = open_catalog("RES", "PROPERS", host_catalog_input);
  const host_entry_req r = entry_request(cat, "ALL", "slist", host_entry_read);
  EXPECT_EQ(host_lib_entry_check(&r), 0);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  int64_t size = 0;
  ASSERT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_size, &size), 0);
  // Eight guard characters follow the space for the image. They are compared after the read, so a
  // service that wrote even one byte past the size it had answered would be seen.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '#');
  char description[41];
  // The capacity goes in as the size of the buffer, 41, and comes back as the length of the
  // description. "Every kind of item" has 18 characters, which is the value expected below.
  int32_t capacity = sizeof description;
  int32_t id = 0;
  slist_ctx* ctx = lists->new_context("RSKCON");
  ASSERT_EQ(host_slist_read_entry(description, &capacity, &id, entry, buffer.data(), 0, ctx), 0);
  EXPECT_EQ(std::string(description), "Every kind of item");
  EXPECT_EQ(capacity, 18);
  SLIST* read = lists->from_id(id);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(shape(*lists, read), shape(*lists, original));
  // The buffer got exactly the image: the list's stored form.
  EXPECT_EQ(std::string(buffer.end() - 8, buffer.end()), "########");
  SLIST* decoded = make();
  // Decoding the copied bytes shows that the buffer holds a usable list and not merely the right
  // number of bytes. The string_view carries the size because the image may contain NULs.
  ASSERT_EQ(lists->decode(std::string_view(buffer.data(), static_cast<std::size_t>(size)), decoded),
            slist_ok);
  EXPECT_EQ(decoded->count, original->count);
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);

  // By four-level name, as stored properties and package lists are read,
  // appended to the target.
  SLIST* target = make();
  // The target holds an item before the load, so a load that replaced the list instead of
  // appending to it would lose FIRST and fail the comparison.
  ASSERT_TRUE(add(*lists, target, "FIRST", 'N', {.num = 0}));
  char name[84];
  // The service takes the name as a field of 84 characters padded with blanks, not as a C string,
  // so a plain literal must not be handed to it.
  blank_copy(name, sizeof name, "res.propers.all.slist");
  ASSERT_EQ(host_slist_load_entry('R', name, target->id, "SLIST   ", 0), 0)
      << store::store_last_failure().reason;
  std::vector<std::string> want = shape(*lists, original);
  // The expected shape is the original's with the line for FIRST put in front, which fixes the
  // order too: loaded items come after those already there.
  want.insert(want.begin(), shape(*lists, target).front());
  EXPECT_EQ(shape(*lists, target), want);
}

TEST_F(CatalogServices, LoadEntryRefusesWhatItCannotRead) {
  // PROPERS gets an entry of a list and an entry of text, so the table can tell an entry that is
  // absent from one that exists but is of another kind.
  ASSERT_EQ(lib->catalog("PROPERS")
                .list("BYVARS", "SLIST", {fixture::C("NAME", "PORTFOLIO")})
                .lines("PGM1", "SOURCE", {"line"})
                .commit(),
            0);
  SLIST* target = make();
  struct Case {
    const char* what;
    int32_t mode;
    const char* name;
    const char* type;
    int32_t status;
  };
  // The first row proves that the name, the type and the mode 'R' work together, and the others
  // depart from it. The refusals by form share one status, while a missing entry, catalog or
  // libref each has a status of its own. RESOURCES1 has ten characters where a libref may have
  // eight.
  const Case cases[] = {
      {"read", 'R', "RES.PROPERS.BYVARS.SLIST", "SLIST   ", 0},
      {"another mode", 'W', "RES.PROPERS.BYVARS.SLIST", "SLIST   ", host_request_invalid},
      {"three levels", 'R', "RES.PROPERS.BYVARS", "SLIST   ", host_request_invalid},
      {"five levels", 'R', "RES.PROPERS.BYVARS.SLIST.X", "SLIST   ", host_request_invalid},
      {"a fourth level that is not the type", 'R', "RES.PROPERS.BYVARS.SLIST", "FORMULA ",
       host_request_invalid},
      {"an empty level", 'R', "RES..BYVARS.SLIST", "SLIST   ", host_request_invalid},
      {"a libref longer than 8", 'R', "RESOURCES1.PROPERS.BYVARS.SLIST", "SLIST   ",
       host_request_invalid},
      {"no such entry", 'R', "RES.PROPERS.GENERAL.SLIST", "SLIST   ", host_entry_absent},
      {"a text entry", 'R', "RES.PROPERS.PGM1.SOURCE", "SOURCE  ", host_entry_kind_other},
      {"no such catalog", 'R', "RES.NONE.BYVARS.SLIST", "SLIST   ", host_member_absent},
      {"no such libref", 'R', "NOPE.PROPERS.BYVARS.SLIST", "SLIST   ",
       static_cast<int32_t>(host_status_libref_unassigned)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char name[84];
    blank_copy(name, sizeof name, c.name);
    // The target is not emptied between rows, so the count is taken afresh each time: the row that
    // reads adds one item, and a refused load has to leave the list as long as it was.
    const int32_t before = target->count;
    EXPECT_EQ(host_slist_load_entry(c.mode, name, target->id, c.type, 0), c.status);
    EXPECT_EQ(target->count, before + (c.status == 0 ? 1 : 0));
  }
  char name[84];
  blank_copy(name, sizeof name, "RES.PROPERS.BYVARS.SLIST");
  // Only one list was made in this test, so an id 1000 above it belongs to none.
  EXPECT_EQ(host_slist_load_entry('R', name, target->id + 1000, "SLIST   ", 0),
            host_request_invalid);
  EXPECT_EQ(host_slist_load_entry('R', nullptr, target->id, "SLIST   ", 0), host_request_invalid);
}

TEST_F(CatalogServices, ACatalogOfModeTwoIsMadeAtTheFirstWrite) {
  void* cat = open_catalog("RES", "FRESH", host_catalog_update);
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "CURRENCY", 'C', {.text = "EUR", .text_length = -1}));
  const host_entry_req r = entry_request(cat, "GENERAL", "SLIST", host_entry_read);
  // Through a mode 2 handle a catalog not made yet looks like an empty one: the entry is absent,
  // not the member. The file is looked for right after, because asking must not create it.
  EXPECT_EQ(host_lib_entry_check(&r), host_entry_absent);
  EXPECT_FALSE(fs::exists(lib->catalog_file("FRESH")));
  ASSERT_EQ(write_list(cat, "GENERAL", "SLIST", list), 0);
  // The same request on the same handle now finds the entry, so the handle went over from the
  // missing catalog to the one its write made.
  EXPECT_EQ(host_lib_entry_check(&r), 0);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  const std::vector<store::CatalogItem> rows = stored_rows("FRESH", "GENERAL", "SLIST");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "EUR");
}

TEST_F(CatalogServices, ListsThatCannotBeWrittenWriteNothing) {
  // An aliased list holds one sublist twice and can be written out in full. A cyclic list contains
  // itself, here by way of inner, and would never come to an end, so it has to be refused before
  // anything is stored.
  SLIST* coords = make();
  ASSERT_TRUE(add(*lists, coords, "X", 'N', {.num = 1}));
  SLIST* aliased = make();
  ASSERT_TRUE(add(*lists, aliased, "A", 'L', {.whole = coords->id}));
  ASSERT_TRUE(add(*lists, aliased, "B", 'L', {.whole = coords->id}));
  SLIST* cyclic = make();
  SLIST* inner = make();
  ASSERT_TRUE(add(*lists, cyclic, "IN", 'L', {.whole = inner->id}));
  ASSERT_TRUE(add(*lists, inner, "OUT", 'L', {.whole = cyclic->id}));

  // A cyclic list into a catalog not made yet: the catalog stays unmade.
  void* cat = open_catalog("RES", "DISPLAY", host_catalog_update);
  // The list is refused by the write service itself. The close that follows in write_list carries
  // abort 1 and so must not make the catalog either.
  EXPECT_EQ(write_list(cat, "FRAME", "SLIST", cyclic), host_request_invalid);
  EXPECT_FALSE(fs::exists(lib->catalog_file("DISPLAY")));
  // An aliased list is written, its shared sublist twice.
  ASSERT_EQ(write_list(cat, "FRAME", "SLIST", aliased), 0);
  // Each item gets a row, nested ones included: A, the X below it, B, and the X below that make
  // four. Had the sublist been stored once there would be three.
  EXPECT_EQ(stored_rows("DISPLAY", "FRAME", "SLIST").size(), 4u);
  // A cyclic list over it leaves it as it was; so does a list id of none.
  EXPECT_EQ(write_list(cat, "FRAME", "SLIST", cyclic), host_request_invalid);
  const host_entry_req r = entry_request(cat, "FRAME", "SLIST", host_entry_write);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  // No list has the id 0, so the write is refused although the handle is good. The close with
  // abort 1 then leaves the four rows of the aliased list in place.
  EXPECT_EQ(host_slist_write_entry("", 0, 0, entry, 0), host_request_invalid);
  EXPECT_EQ(host_lib_entry_close(entry, 1), 0);
  EXPECT_EQ(stored_rows("DISPLAY", "FRAME", "SLIST").size(), 4u);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// The write commits by itself: a commit that fails is answered as a failure
// and the entry keeps what it held.
TEST_F(CatalogServices, AFailedCommitIsAnsweredAndTheEntryKept) {
  ASSERT_EQ(lib->catalog("ACTIONS").list("GENTRANS", "RAZE24", {fixture::N("OLD", 1)}).commit(), 0);
  // SQLite takes its VFS when a connection is opened, so this has to stand before open_catalog.
  // The entry above is committed earlier and therefore does not pass through the fault layer.
  const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  void* cat = open_catalog("RES", "ACTIONS", host_catalog_update_existing);
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "NEW", 'N', {.num = 2}));
  for (int rc : {SQLITE_FULL, SQLITE_IOERR}) {
    SCOPED_TRACE(rc);
    // The 1 asks for the first matching operation to fail, whether it is a write or a sync. Both
    // codes are tried because a full disk and an I/O error have to end in the same way for the
    // caller.
    store::fault_vfs_arm(store::fault_write | store::fault_sync, 1, rc);
    const int32_t status = write_list(cat, "GENTRANS", "RAZE24", list);
    EXPECT_TRUE(store::fault_vfs_fired());
    // Whether the fault fired is asked before it is disarmed, and it is disarmed before the rows
    // are read, so that the check of what was kept does not run into the fault itself.
    store::fault_vfs_disarm();
    EXPECT_LT(status, 0);
    const std::vector<store::CatalogItem> rows = stored_rows("ACTIONS", "GENTRANS", "RAZE24");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "OLD");
  }
  // The handle that saw two failed commits is used again without being reopened, so a failure must
  // not leave it stuck in a broken transaction.
  EXPECT_EQ(write_list(cat, "GENTRANS", "RAZE24", list), 0);
  EXPECT_EQ(stored_rows("ACTIONS", "GENTRANS", "RAZE24")[0].name, "NEW");
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

TEST_F(CatalogServices, EntryAttributesByCode) {
  // The description field of an entry holds 40 characters. Sixty are given here, and the table
  // below expects the first 40 back, so one that is too long is cut and not refused.
  const std::string sixty(60, 'd');
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "A", 'N', {.num = 1}));
  void* cat = open_catalog("RES", "ACTIONS", host_catalog_update);
  ASSERT_EQ(write_list(cat, "GENTRANS", "RAZE24", list, sixty.c_str()), 0);
  ASSERT_EQ(host_lib_catalog_close(cat, 0), 0);
  {
    // The entry of lines is written through the store directly. The block ends the writing
    // connection before the catalog is opened through the services.
    auto opened = store::Catalog::open(lib->library(), "ACTIONS", store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    const std::vector<std::string> lines = {"line one", "line two  ", ""};
    ASSERT_EQ(opened.value->write_lines("PGM1", "SOURCE", "Program", lines), 0);
  }
  // The expected size is worked out by encoding the stored rows, not written down as a number, so
  // the test holds the size service to the codec and survives a change of the format.
  std::string image;
  ASSERT_EQ(store::items_image(stored_rows("ACTIONS", "GENTRANS", "RAZE24"), &image, nullptr), 0);

  cat = open_catalog("RES", "ACTIONS", host_catalog_input);
  struct Case {
    const char* name;
    const char* type;
    int32_t code;
    int32_t status;
    int64_t whole;  // kind, size or lines
    std::string description;
  };
  // The size of PGM1 counts each line without its trailing blanks and with one newline: 8 + 1 for
  // "line one", 8 + 1 for "line two" and 0 + 1 for the empty line make 19. Codes 0 and 7 stand for
  // no attribute and are refused with a status of their own.
  const Case cases[] = {
      {"GENTRANS", "RAZE24", host_entry_attr_kind, 0, 'L', {}},
      {"GENTRANS", "RAZE24", host_entry_attr_size, 0, static_cast<int64_t>(image.size()), {}},
      {"GENTRANS", "RAZE24", host_entry_attr_description, 0, 0, std::string(40, 'd')},
      {"GENTRANS", "RAZE24", host_entry_attr_lines, host_entry_kind_other, 0, {}},
      {"PGM1", "SOURCE", host_entry_attr_kind, 0, 'T', {}},
      {"PGM1", "SOURCE", host_entry_attr_size, 0, 19, {}},  // "line one\nline two\n\n"
      {"PGM1", "SOURCE", host_entry_attr_lines, 0, 3, {}},
      {"PGM1", "SOURCE", host_entry_attr_description, 0, 0, "Program"},
      {"PGM1", "SOURCE", 0, host_ds_attr_unknown, 0, {}},
      {"PGM1", "SOURCE", 7, host_ds_attr_unknown, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.code));
    const host_entry_req r = entry_request(cat, c.name, c.type, host_entry_read);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
    // The code decides what type the service writes through the one output pointer: a 32-bit kind,
    // a 64-bit number or a description record. The union gives room for the largest, and reading
    // the wrong member would mix in the filler bytes.
    union {
      int32_t kind;
      int64_t whole;
      host_entry_description description;
    } out;
    // The filler makes bytes the service left alone visible. A description that was not padded
    // with blanks to its 40 characters would show 0x5a in the second comparison below.
    std::memset(&out, 0x5a, sizeof out);
    EXPECT_EQ(host_lib_entry_attr(&r, entry, c.code, &out), c.status);
    if (c.status == 0 && c.code == host_entry_attr_kind) {
      EXPECT_EQ(out.kind, c.whole);
    } else if (c.status == 0 && c.code == host_entry_attr_description) {
      EXPECT_EQ(std::string(out.description.text, static_cast<std::size_t>(out.description.length)),
                c.description);
      EXPECT_EQ(std::string(out.description.text, 40),
                c.description + std::string(40 - c.description.size(), ' '));
    } else if (c.status == 0) {
      EXPECT_EQ(out.whole, c.whole);
    }
    EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  }
  // The dates: created no later than modified, both host date-times now.
  const host_entry_req r = entry_request(cat, "GENTRANS", "RAZE24", host_entry_read);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  double created = 0, modified = 0;
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_created, &created), 0);
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_modified, &modified), 0);
  EXPECT_GT(created, 2.0e9);  // after 2023 in seconds since 1960
  EXPECT_LE(created, modified);
  // A text entry is no list to read.
  const host_entry_req text = entry_request(cat, "PGM1", "SOURCE", host_entry_read);
  void* text_entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&text, &text_entry), 0);
  int32_t id = 0;
  // The number of lists is taken first because a refused read must not leave an empty list behind,
  // which the id staying 0 would not reveal.
  const std::size_t lists_before = lists->list_count();
  EXPECT_EQ(host_slist_read_entry(nullptr, nullptr, &id, text_entry, nullptr, 0, nullptr),
            host_entry_kind_other);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(lists->list_count(), lists_before);
  EXPECT_EQ(host_lib_entry_close(text_entry, 0), 0);
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// A read handle answers from what it read at open; a later write does not
// change what it reads.
TEST_F(CatalogServices, AReadHandleKeepsTheEntryAsOpened) {
  SLIST* first = make();
  ASSERT_TRUE(add(*lists, first, "V", 'N', {.num = 1}));
  SLIST* second = make();
  ASSERT_TRUE(add(*lists, second, "V", 'N', {.num = 2}));
  ASSERT_TRUE(add(*lists, second, "W", 'N', {.num = 3}));
  void* writer = open_catalog("RES", "SNAP", host_catalog_update);
  ASSERT_EQ(write_list(writer, "E", "SLIST", first), 0);
  // Reader and writer are separate handles on one catalog, so the write below comes from outside
  // the reader, as it would from another session.
  void* reader = open_catalog("RES", "SNAP", host_catalog_input);
  const host_entry_req r = entry_request(reader, "E", "SLIST", host_entry_read);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  ASSERT_EQ(write_list(writer, "E", "SLIST", second), 0);
  // An id of 0 asks the read for a new list and receives its id. Further down the id of an
  // existing list is passed, and then that list gets the items and the id stays as it was.
  int32_t id = 0;
  ASSERT_EQ(host_slist_read_entry(nullptr, nullptr, &id, entry, nullptr, 0, nullptr), 0);
  EXPECT_EQ(shape(*lists, lists->from_id(id)), shape(*lists, first));
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  // An existing list receives the items.
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  SLIST* into = make();
  int32_t into_id = into->id;
  ASSERT_EQ(host_slist_read_entry(nullptr, nullptr, &into_id, entry, nullptr, 0, nullptr), 0);
  EXPECT_EQ(into_id, into->id);
  EXPECT_EQ(shape(*lists, into), shape(*lists, second));
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(reader, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(writer, 0), 0);
}

TEST_F(CatalogServices, AccessMustSuitTheCatalogAndTheService) {
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  SLIST* list = make();
  void* input = open_catalog("RES", "ENV", host_catalog_input);
  // The request is not const because the same record is used again below with another access.
  host_entry_req r = entry_request(input, "X", "SLIST", host_entry_write);
  void* entry = reinterpret_cast<void*>(1);
  // A write on a catalog opened for input is refused at the open of the entry, so the caller
  // learns of it before any data is built or sent.
  EXPECT_EQ(host_lib_entry_open(&r, &entry), host_member_read_only);
  EXPECT_EQ(entry, nullptr);
  r.access = 3;
  EXPECT_EQ(host_lib_entry_open(&r, &entry), host_request_invalid);
  r.access = host_entry_read;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  // A handle opened for reading is valid but not for this service, and the write is refused as a
  // bad request. The list id is a good one, so the access alone decides.
  EXPECT_EQ(host_slist_write_entry("", 0, list->id, entry, 0), host_request_invalid);
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  r = entry_request(input, "NOPE", "SLIST", host_entry_read);
  EXPECT_EQ(host_lib_entry_open(&r, &entry), host_entry_absent);
  EXPECT_EQ(host_lib_entry_check(&r), host_entry_absent);
  EXPECT_EQ(host_lib_catalog_close(input, 0), 0);

  void* update = open_catalog("RES", "ENV", host_catalog_update_existing);
  r = entry_request(update, "X", "SLIST", host_entry_write);
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  int32_t id = 0;
  // The rule holds the other way round too: a handle opened for writing cannot be read. Its
  // attributes can still be asked, and they describe the entry as it is stored.
  EXPECT_EQ(host_slist_read_entry(nullptr, nullptr, &id, entry, nullptr, 0, nullptr),
            host_request_invalid);
  int32_t kind = 0;
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_kind, &kind), 0);
  EXPECT_EQ(kind, 'L');
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(update, 0), 0);
}

// Closed, null and foreign handles answer the invalid-request status.
TEST_F(CatalogServices, HandlesUsedAfterCloseAnswerAStatus) {
  // Two entry handles are open on one entry. The first is closed by hand and tried again, the
  // second is left open on purpose so that closing the catalog has something to close.
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  void* cat = open_catalog("RES", "ENV", host_catalog_input);
  const host_entry_req r = entry_request(cat, "X", "SLIST", host_entry_read);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  void* kept = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &kept), 0);
  ASSERT_EQ(host_lib_entry_close(entry, 0), 0);

  int64_t size = 0;
  int32_t id = 0;
  EXPECT_EQ(host_lib_entry_close(entry, 0), host_request_invalid);
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_size, &size), host_request_invalid);
  EXPECT_EQ(host_slist_read_entry(nullptr, nullptr, &id, entry, nullptr, 0, nullptr),
            host_request_invalid);

  // The catalog closes the entry still open on it, with a line in the log.
  ASSERT_EQ(host_lib_catalog_close(cat, 0), 0);
  EXPECT_TRUE(host.log().contains("closed with entry X.SLIST still open"));
  // The handle that was open when its catalog closed is now refused like one closed by hand, so
  // its owner may still call the close and gets a status back.
  EXPECT_EQ(host_lib_entry_close(kept, 0), host_request_invalid);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), host_request_invalid);
  // The request still carries the closed catalog handle, so the check and the open have to find
  // that out from the handle and not from the names, which are good.
  EXPECT_EQ(host_lib_entry_check(&r), host_request_invalid);
  void* again = nullptr;
  EXPECT_EQ(host_lib_entry_open(&r, &again), host_request_invalid);

  int local = 0;
  // Null and the address of a local variable were never handed out. The second is a real address,
  // so a check against null alone would not be enough to refuse it.
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&local)}) {
    EXPECT_EQ(host_lib_catalog_close(bad, 0), host_request_invalid);
    EXPECT_EQ(host_lib_entry_close(bad, 0), host_request_invalid);
    const host_entry_req with_bad = entry_request(bad, "X", "SLIST", host_entry_read);
    EXPECT_EQ(host_lib_entry_check(&with_bad), host_request_invalid);
  }
  EXPECT_EQ(host_lib_entry_check(nullptr), host_request_invalid);
  EXPECT_EQ(host_lib_catalog_open(nullptr, &again), host_request_invalid);
  const host_catalog_req cr = catalog_request("RES", "ENV", host_catalog_input);
  EXPECT_EQ(host_lib_catalog_open(&cr, nullptr), host_request_invalid);
}

// GetFilesInSearch lists the data sets of each library of the search path.
TEST_F(CatalogServices, MemberListsOfTwoLibraries) {
  // The data sets are made in the order PRICES, BONDS, ZETA and expected below as BONDS, PRICES,
  // ZETA, so the list has to be sorted by name.
  for (const char* name : {"PRICES", "BONDS", "ZETA"})
    ASSERT_EQ(lib->dataset(name).num("X").rows({{1}}).commit(), 0);
  // A view member beside them: a file of the view extension.
  fs::copy_file(lib->data_file("ZETA"), lib->directory() / "allview.qel7bvew");
  ASSERT_EQ(lib->catalog("APPLE").commit(), 0);
  // A copy of the library description with another directory lets the builder put MATRIX into OTH,
  // without a second TempLibrary.
  store::Library other = lib->library();
  other.directory = lib->root() / "C/OTH";
  ASSERT_EQ(fixture::DataSetBuilder(other, "MATRIX").num("X").commit(), 0);

  struct Case {
    const char* libref;
    const char* type;
    std::vector<std::string> names;
  };
  // Librefs and types are fields of eight characters, and lower case is taken as well. DATASET
  // asks for the same members as DATA. A library without members of the type answers 0 with a list
  // of count 0, not a null pointer and not a failure.
  const Case cases[] = {
      {"RES     ", "DATA    ", {"BONDS", "PRICES", "ZETA"}},
      {"OTH     ", "DATA    ", {"MATRIX"}},
      {"RES     ", "VIEW    ", {"ALLVIEW"}},
      {"RES     ", "CATALOG ", {"APPLE"}},
      {"res     ", "dataset ", {"BONDS", "PRICES", "ZETA"}},
      {"OTH     ", "CATALOG ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.libref) + c.type);
    host_member_list* list = nullptr;
    ASSERT_EQ(host_ds_member_list(nullptr, c.libref, c.type, 0, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entry_size, 64);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list->count; ++i) {
      const host_member_entry& m = list->entries[i];
      names.emplace_back(m.name, static_cast<std::size_t>(m.name_length));
      // The name field is 32 characters, with blanks after the name. A caller that compares whole
      // fields relies on there being no stray bytes in the rest.
      EXPECT_EQ(std::string(m.name + m.name_length, 32 - m.name_length),
                std::string(32 - m.name_length, ' '));
      // The entry repeats the type as it was asked for, in upper case: a request for "dataset "
      // gets "DATASET " back and not "DATA    ".
      std::string type(c.type, 8);
      for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(std::string(m.type, 8), type);
      EXPECT_GT(m.bytes, 0);
      EXPECT_GT(m.modified, 2.0e9);
    }
    EXPECT_EQ(names, c.names);
    // A list belongs to the caller until it is handed back here, and TearDown counts those that
    // were not.
    EXPECT_EQ(host_lib_list_free(list), 0);
  }

  host_member_list* list = reinterpret_cast<host_member_list*>(1);
  EXPECT_EQ(host_ds_member_list(nullptr, "NONE    ", "DATA    ", 0, &list),
            static_cast<int32_t>(host_status_libref_unassigned));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(host_ds_member_list(nullptr, "RES     ", "XYZ     ", 0, &list),
            host_member_type_unknown);
  EXPECT_EQ(host_ds_member_list(nullptr, "RES     ", "DATA    ", 0, nullptr), host_request_invalid);

  // Freeing: null is ignored, a list freed twice or never handed out refused.
  EXPECT_EQ(host_lib_list_free(nullptr), 0);
  ASSERT_EQ(host_ds_member_list(nullptr, "RES     ", "DATA    ", 0, &list), 0);
  EXPECT_EQ(host_lib_list_free(list), 0);
  // The second free of the same pointer has to be answered with a status, so the pointer must be
  // recognised as no longer handed out before anything behind it is used.
  EXPECT_EQ(host_lib_list_free(list), host_request_invalid);
  host_member_list foreign{};
  EXPECT_EQ(host_lib_list_free(&foreign), host_request_invalid);
  EXPECT_TRUE(host.log().contains("member list the store did not hand out"));
}

// Readers on threads of their own while a writer replaces the entry: each
// read gives one whole version, its description with its items, and every
// handle and member list is given back.
TEST_F(CatalogServices, ThreadsReadWholeVersionsWhileOneWrites) {
  // The two versions differ in both description and number of items: "one" goes with 1 and "two"
  // with 2. A read that took the description from one commit and the items from another would pair
  // them wrongly and be reported.
  SLIST* one = make();
  ASSERT_TRUE(add(*lists, one, "V", 'N', {.num = 1}));
  SLIST* two = make();
  ASSERT_TRUE(add(*lists, two, "V", 'N', {.num = 2}));
  ASSERT_TRUE(add(*lists, two, "W", 'N', {.num = 2}));
  void* writer = open_catalog("RES", "SHARED", host_catalog_update);
  ASSERT_EQ(write_list(writer, "E", "SLIST", one, "one"), 0);
  constexpr int kRounds = 60;
  // Each thread writes to its own vector, chosen by its index, so no lock is needed. The vectors
  // are read only after the threads have been joined.
  std::vector<std::string> problems[4];
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      auto problem = [&](std::string what) { problems[t].push_back(std::move(what)); };
      for (int round = 0; round < kRounds; ++round) {
        const host_catalog_req cr = catalog_request("RES", "SHARED", host_catalog_input);
        void* cat = nullptr;
        if (host_lib_catalog_open(&cr, &cat) != 0) {
          problem("open " + store::store_last_failure().reason);
          continue;
        }
        const host_entry_req r = entry_request(cat, "E", "SLIST", host_entry_read);
        void* entry = nullptr;
        if (host_lib_entry_open(&r, &entry) == 0) {
          // Eight zeroed bytes are enough for "one" or "two" with a terminator, so the buffer can
          // be read as a C string.
          char description[8] = {};
          int32_t capacity = sizeof description;
          int32_t id = 0;
          if (host_slist_read_entry(description, &capacity, &id, entry, nullptr, 0, nullptr) != 0) {
            problem("read");
          } else {
            // The list was made by this thread's own read and its id is known to no other thread,
            // so its count can be taken without holding the lock over the lists.
            const int32_t count = lists->from_id(id)->count;
            const std::string d = description;
            if (!((d == "one" && count == 1) || (d == "two" && count == 2)))
              problem("mixed version: " + d + " with " + std::to_string(count) + " items");
            // Each reader deletes the list it made. Otherwise four threads with 60 rounds would
            // leave up to 240 lists in the host.
            host_slist_delete_id(id, 1, nullptr);
          }
          host_lib_entry_close(entry, 0);
        } else {
          problem("entry " + store::store_last_failure().reason);
        }
        host_lib_catalog_close(cat, 0);
        host_member_list* members = nullptr;
        // The tests run from left to right, so the list is looked at only if the call answered 0.
        // The count must be 1 while the writer is busy: SHARED is the one catalog, and no passing
        // state of a write may show as a member.
        if (host_ds_member_list(nullptr, "RES     ", "CATALOG ", 0, &members) != 0 ||
            members->count != 1 || host_lib_list_free(members) != 0)
          problem("member list");
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    // The catalog starts with version one, so round 0 writes two and each round after it really
    // changes the entry.
    const bool even = round % 2 == 0;
    EXPECT_EQ(write_list(writer, "E", "SLIST", even ? two : one, even ? "two" : "one"), 0);
  }
  // The joins come before the comparison of the collected problems, and before the writer is
  // closed, so no reader outlives the objects that it uses by reference.
  for (std::thread& t : readers) t.join();
  for (const auto& p : problems) EXPECT_EQ(p, std::vector<std::string>{});
  EXPECT_EQ(host_lib_catalog_close(writer, 0), 0);
}

// Each pair of numbers has to be answered by the store's module. If another module took one of
// them over, the tests above could pass against the wrong code. The first pair is spelled as
// std::pair because the plain braces after it give the compiler no type to deduce.
TEST_F(CatalogServices, AreServedByTheStore) {
  for (auto [v, s] : {std::pair{39u, 11u},
                      {39u, 14u},
                      {39u, 35u},
                      {39u, 37u},
                      {39u, 128u},
                      {39u, 129u},
                      {39u, 132u},
                      {39u, 142u},
                      {39u, 145u},
                      {231u, 52u},
                      {231u, 55u},
                      {203u, 98u},
                      {232u, 4u},
                      {232u, 5u},
                      {232u, 65u}})
    EXPECT_STREQ(host.served_by(v, s), "store/catalog_services") << v << "/" << s;
}

}  // namespace

namespace {

// A catalog this process holds open is neither deleted nor renamed through
// the host's file services; once closed it is.
TEST_F(CatalogServices, AnOpenCatalogIsNotDeletedOrRenamed) {
  // The catalog is made empty through the store, since a mode 1 handle needs an existing file and
  // an entry is not needed for it to be held open.
  ASSERT_EQ(store::Catalog::create(lib->library(), "HELD"), 0);
  void* cat = open_catalog("RES", "HELD", host_catalog_input);
  ASSERT_NE(cat, nullptr);
  char fileref[8];
  std::memset(fileref, ' ', sizeof fileref);
  ASSERT_EQ(host_util_fileref_assign(fileref, "C:\\RES\\held.qel7bcat", -1, 0, nullptr), 0);
  // The delete goes by fileref and the rename by path, so the open handle has to be noticed on
  // both ways to the file. The file check after them makes sure that the refusal also left it in
  // place.
  EXPECT_EQ(host_util_file_delete(fileref, nullptr), static_cast<int32_t>(host_member_in_use));
  EXPECT_EQ(
      host_util_file_rename("C:\\RES\\held.qel7bcat", -1, "C:\\RES\\moved.qel7bcat", -1, nullptr),
      static_cast<int32_t>(host_member_in_use));
  EXPECT_TRUE(fs::exists(lib->catalog_file("HELD")));
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  // This is the same rename as the one refused above. Only the close of the catalog lies between
  // them, so the handle was what stood in the way.
  EXPECT_EQ(
      host_util_file_rename("C:\\RES\\held.qel7bcat", -1, "C:\\RES\\moved.qel7bcat", -1, nullptr),
      0);
  // The fileref still stands for the old path, where there is no file any more. The delete below
  // therefore goes through a second one assigned to the new name.
  ASSERT_EQ(host_util_fileref_clear(fileref, nullptr), 0);
  char moved[8];
  std::memset(moved, ' ', sizeof moved);
  ASSERT_EQ(host_util_fileref_assign(moved, "C:\\RES\\moved.qel7bcat", -1, 0, nullptr), 0);
  EXPECT_EQ(host_util_file_delete(moved, nullptr), 0);
  EXPECT_FALSE(fs::exists(lib->catalog_file("MOVED")));
  host_util_fileref_clear(moved, nullptr);
}

}  // namespace

namespace {

// Bytes written through host_lib_write, read back by the store.
std::string stored_bytes(fixture::TempLibrary& lib, const char* catalog, const char* name,
                         const char* type, int32_t* status) {
  // The status is that of the open if the open failed, and otherwise that of the read. The caller
  // can so tell a catalog that was not made from an entry that was not made, and the bytes are
  // empty in both cases.
  auto opened = store::Catalog::open(lib.library(), catalog, store::CatalogMode::read);
  std::string bytes;
  *status = opened.status != 0 ? opened.status : opened.value->read_bytes(name, type, &bytes);
  return bytes;
}

// host_lib_write appends; the close commits what was appended (abort 0) or
// drops it (abort 1), into an entry made new, an entry of bytes replaced
// (its description kept) and a catalog of mode 2 made at that close.
TEST_F(CatalogServices, BytesWrittenAreCommittedAtCloseOrDropped) {
  ASSERT_EQ(lib->catalog("VALS").bytes("OLD", "VALSET", "old bytes", "kept description").commit(),
            0);
  struct Case {
    const char* what;
    const char* catalog;
    const char* entry;
    std::vector<std::string> writes;
    int32_t abort;
    int32_t status;  // of reading the entry back afterwards
    std::string bytes;
    std::string description;
  };
  // The rows build on one another: the aborted replacement expects "new bytes" because the row
  // before it committed that. The write of no bytes still makes an entry, an empty one. The two
  // leading bytes are given with their length because a NUL would end them otherwise.
  const Case cases[] = {
      {"new entry, two writes", "VALS", "NEW", {std::string("\x02\x00", 2) + "ab", "cd"}, 0, 0,
       std::string("\x02\x00", 2) + "abcd", ""},
      {"new entry, zero bytes", "VALS", "ZERO", {""}, 0, 0, "", ""},
      {"replaced entry", "VALS", "OLD", {"new ", "bytes"}, 0, 0, "new bytes", "kept description"},
      {"aborted replacement", "VALS", "OLD", {"dropped"}, 1, 0, "new bytes", "kept description"},
      {"aborted new entry", "VALS", "GONE", {"dropped"}, 1, host_entry_absent, "", ""},
      {"catalog made at close", "MADE", "FIRST", {"x"}, 0, 0, "x", ""},
      {"catalog not made after abort", "NEVER", "FIRST", {"x"}, 1, host_member_absent, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* cat = open_catalog("RES", c.catalog, host_catalog_update);
    const host_entry_req r = entry_request(cat, c.entry, "VALSET", host_entry_write);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
    for (const std::string& w : c.writes)
      ASSERT_EQ(host_lib_write(entry, w.data(), static_cast<int32_t>(w.size())), 0);
    // Nothing is stored before the close.
    int32_t status = 0;
    // OLD is left out since it can be read before the close anyway. The entry is turned into a
    // std::string for the comparison because two char pointers would be compared by address.
    if (c.entry != std::string("OLD")) {
      stored_bytes(*lib, c.catalog, c.entry, "VALSET", &status);
      EXPECT_NE(status, 0);
    }
    // An abort is a normal way to close and answers 0, so the status does not say whether anything
    // was stored. The read after it does.
    EXPECT_EQ(host_lib_entry_close(entry, c.abort), 0);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
    EXPECT_EQ(stored_bytes(*lib, c.catalog, c.entry, "VALSET", &status), c.bytes);
    EXPECT_EQ(status, c.status);
    if (c.status == 0) {
      auto opened = store::Catalog::open(lib->library(), c.catalog, store::CatalogMode::read);
      ASSERT_EQ(opened.status, 0);
      store::CatalogEntry e;
      // The entry is looked up once more for its kind and description, since reading the bytes
      // alone would not show that a replacement had lost the description.
      ASSERT_EQ(opened.value->find(c.entry, "VALSET", &e), 0);
      EXPECT_EQ(e.kind, 'B');
      EXPECT_EQ(e.description, c.description);
    }
  }
}

// Read back through the entry services: kind B, its size and its image are
// its bytes (NULs and all), a read handle keeps them as opened, and it is no
// host list to read.
TEST_F(CatalogServices, BytesEntriesAnswerTheirSizeAndAreNoList) {
  // The length is given because the text holds NULs: 2 + 5 + 2 = 9 bytes. The literal is split
  // after the first NUL since the 'a' of "alpha" is a hex digit and would be read into the escape
  // before it.
  const std::string bytes("\x05\x00" "alpha\x00\xff", 9);
  void* writer = open_catalog("RES", "VALS", host_catalog_update);
  const host_entry_req w = entry_request(writer, "EXPORT", "VALSET", host_entry_write);
  void* out = nullptr;
  ASSERT_EQ(host_lib_entry_open(&w, &out), 0);
  ASSERT_EQ(host_lib_write(out, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  ASSERT_EQ(host_lib_entry_close(out, 0), 0);

  void* cat = open_catalog("RES", "VALS", host_catalog_input);
  const host_entry_req r = entry_request(cat, "export", "valset", host_entry_read);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  // A later write does not change what the read handle answers.
  ASSERT_EQ(host_lib_entry_open(&w, &out), 0);
  ASSERT_EQ(host_lib_write(out, "longer than before", 18), 0);
  ASSERT_EQ(host_lib_entry_close(out, 0), 0);
  int32_t kind = 0;
  int64_t size = -1, lines = -1;
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_kind, &kind), 0);
  EXPECT_EQ(kind, 'B');
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_size, &size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_lines, &lines), host_entry_kind_other);
  std::vector<char> buffer(64, 'z');
  int32_t id = 0;
  const std::size_t lists_before = lists->list_count();
  EXPECT_EQ(host_slist_read_entry(nullptr, nullptr, &id, entry, buffer.data(), 0, nullptr),
            host_entry_kind_other);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(lists->list_count(), lists_before);
  // All 64 characters are compared, so a service that copied the bytes first and refused the kind
  // afterwards would be caught.
  EXPECT_EQ(buffer, std::vector<char>(64, 'z'));  // nothing copied
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  // A write handle answers for the entry as stored now.
  ASSERT_EQ(host_lib_entry_open(&w, &out), 0);
  EXPECT_EQ(host_lib_entry_attr(&w, out, host_entry_attr_size, &size), 0);
  EXPECT_EQ(size, 18);
  // This handle wrote nothing and was opened just to ask the size, so it is closed with abort 1
  // and cannot touch the entry.
  EXPECT_EQ(host_lib_entry_close(out, 1), 0);
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  EXPECT_EQ(host_lib_catalog_close(writer, 0), 0);
}

// host_lib_write is refused on a read handle, on an entry of a list or of
// lines, with a negative length or no bytes, and on a closed handle; a list
// is not written through a handle that wrote bytes. What was refused writes
// nothing.
TEST_F(CatalogServices, BytesAreWrittenOnlyThroughAWriteHandleOfABytesEntry) {
  // The three entries share the type VALSET and differ in kind alone. A refusal below therefore
  // comes from what an entry holds and not from how it is named.
  ASSERT_EQ(lib->catalog("MIX")
                .list("LIST", "VALSET", {fixture::N("A", 1)})
                .lines("TEXT", "VALSET", {"one line"})
                .bytes("BYTES", "VALSET", "abc")
                .commit(),
            0);
  void* cat = open_catalog("RES", "MIX", host_catalog_update_existing);
  struct Case {
    const char* what;
    const char* entry;
    int32_t access;
    const char* data;
    int32_t length;
  } cases[] = {
      {"read handle", "BYTES", host_entry_read, "x", 1},
      {"entry of a list", "LIST", host_entry_write, "x", 1},
      {"entry of lines", "TEXT", host_entry_write, "x", 1},
      {"negative length", "BYTES", host_entry_write, "x", -1},
      {"no bytes", "BYTES", host_entry_write, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const host_entry_req r = entry_request(cat, c.entry, "VALSET", c.access);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
    EXPECT_EQ(host_lib_write(entry, c.data, c.length), host_request_invalid);
    // The close carries abort 0, so it is free to commit. That the entries are found unchanged at
    // the end shows that a refused write left nothing pending on the handle.
    EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  }
  EXPECT_EQ(host_lib_write(nullptr, "x", 1), host_request_invalid);
  const host_entry_req r = entry_request(cat, "BYTES", "VALSET", host_entry_write);
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  ASSERT_EQ(host_lib_write(entry, "d", 1), 0);
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "B", 'N', {.num = 2}));
  // The handle has already taken the byte "d", and mixing a list into it is refused although both
  // the handle and the list are good. The abort then drops the "d", which is why the entry is
  // still "abc" below.
  EXPECT_EQ(host_slist_write_entry("", 0, list->id, entry, 0), host_request_invalid);
  EXPECT_EQ(host_lib_entry_close(entry, 1), 0);
  EXPECT_EQ(host_lib_write(entry, "x", 1), host_request_invalid);  // closed
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);

  auto opened = store::Catalog::open(lib->library(), "MIX", store::CatalogMode::read);
  ASSERT_EQ(opened.status, 0);
  std::vector<store::CatalogItem> items;
  std::vector<std::string> lines;
  std::string bytes;
  EXPECT_EQ(opened.value->read_items("LIST", "VALSET", &items), 0);
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(opened.value->read_lines("TEXT", "VALSET", &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"one line"});
  EXPECT_EQ(opened.value->read_bytes("BYTES", "VALSET", &bytes), 0);
  EXPECT_EQ(bytes, "abc");
}

// A storage fault at the commit of the close: the close answers the failure,
// the catalog holds what it held (its generation too), and a close without
// the fault commits.
TEST_F(CatalogServices, AFailedCommitOfBytesLeavesTheCatalogAsItWas) {
  ASSERT_EQ(lib->catalog("VALS").bytes("E", "VALSET", "old").commit(), 0);
  const fixture::FaultVfsAsDefault fault_vfs;
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  void* cat = open_catalog("RES", "VALS", host_catalog_update_existing);
  const host_entry_req r = entry_request(cat, "E", "VALSET", host_entry_write);
  // The generation is read in a block of its own, so that connection is gone before the faults
  // begin.
  int64_t generation_before = -1;
  {
    auto opened = store::Catalog::open(lib->library(), "VALS", store::CatalogMode::read);
    ASSERT_EQ(opened.status, 0);
    ASSERT_EQ(opened.value->generation(&generation_before), 0);
  }
  for (int rc : {SQLITE_FULL, SQLITE_IOERR}) {
    // Writes and syncs fail in separate rounds here, four in all with the two codes, so a fault at
    // the sync is really reached and not hidden by an earlier one at a write.
    for (unsigned points : {store::fault_write, store::fault_sync}) {
      SCOPED_TRACE(std::to_string(rc) + " at " + std::to_string(points));
      void* entry = nullptr;
      ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
      ASSERT_EQ(host_lib_write(entry, "new", 3), 0);
      // The fault is armed after the entry was opened and the bytes were handed over, so the close
      // is the one step that can meet it.
      store::fault_vfs_arm(points, 1, rc);
      EXPECT_LT(host_lib_entry_close(entry, 0), 0);
      EXPECT_TRUE(store::fault_vfs_fired());
      store::fault_vfs_disarm();
      int32_t status = -1;
      EXPECT_EQ(stored_bytes(*lib, "VALS", "E", "VALSET", &status), "old");
      EXPECT_EQ(status, 0);
      auto opened = store::Catalog::open(lib->library(), "VALS", store::CatalogMode::read);
      ASSERT_EQ(opened.status, 0);
      int64_t generation = -1;
      ASSERT_EQ(opened.value->generation(&generation), 0);
      // An unchanged generation says more than the old bytes do: the commit was undone as a whole,
      // and nobody who watches the number is told of a change that did not happen.
      EXPECT_EQ(generation, generation_before);
    }
  }
  void* entry = nullptr;
  ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
  ASSERT_EQ(host_lib_write(entry, "new", 3), 0);
  EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
  int32_t status = -1;
  EXPECT_EQ(stored_bytes(*lib, "VALS", "E", "VALSET", &status), "new");
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

}  // namespace

namespace {

// How far one pass over an entry went, as the action editor reads one
// (check, open, size, read, close) and writes one (open, write, close with
// abort after a failed write): the step it stopped at ("" when it went
// through), that step's status, and the status of an open that warned.
struct Pass {
  // An empty name means that the pass went through. A name together with status 0 is possible as
  // well: the size step stops so when the service succeeds but answers a size below 1.
  std::string stopped;
  int32_t status = 0;
  int32_t warning = 0;
  // Passes are compared whole in the tests, so a warning that was not planned makes a pass unequal
  // even if it reached its end.
  bool operator==(const Pass&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pass& p) {
  return out << "{" << p.stopped << ", " << p.status << ", warning " << p.warning << "}";
}

// Adds to the fixture the two passes and a summary of what is stored, all for the entry
// GENTRANS.RAZE24. The tests plan a failure in the host, run a pass and compare how far it came,
// and then look at the catalog from outside.
class EntryFaults : public CatalogServices {
 protected:
  // The action entry as it is read, and what was read into a new list
  // (its id in `read`, 0 when nothing was).
  Pass read_pass(void* cat, int32_t* read) {
    *read = 0;
    const host_entry_req r = entry_request(cat, "GENTRANS", "RAZE24", host_entry_read);
    if (const int32_t s = host_lib_entry_check(&r)) return {"check", s};
    void* entry = reinterpret_cast<void*>(1);
    // A negative status is a refusal and must leave a null handle. A positive one is a warning:
    // the handle is good, the status is kept in the pass, and the reading goes on.
    const int32_t opened = host_lib_entry_open(&r, &entry);
    if (opened < 0) {
      EXPECT_EQ(entry, nullptr);
      return {"open", opened};
    }
    Pass pass{"", 0, opened};
    int64_t size = -1;
    if (const int32_t s = host_lib_entry_attr(&r, entry, host_entry_attr_size, &size)) {
      pass.stopped = "size";
      pass.status = s;
    } else if (size < 1) {
      pass.stopped = "size";
    } else {
      std::vector<char> buffer(static_cast<std::size_t>(size));
      char description[200];
      // The filler lets a refused read be seen to have left the caller's description alone, as the
      // first character has to be '#' still.
      std::memset(description, '#', sizeof description);
      int32_t capacity = sizeof description;
      const std::size_t lists_before = lists->list_count();
      if (const int32_t s =
              host_slist_read_entry(description, &capacity, read, entry, buffer.data(), 0, nullptr)) {
        pass.stopped = "read";
        pass.status = s;
        EXPECT_EQ(*read, 0);
        EXPECT_EQ(lists->list_count(), lists_before);
        EXPECT_EQ(description[0], '#');
      } else {
        // A read that succeeds is expected to give the description "old" with a terminator, so
        // this pass suits an entry that has not been rewritten by write_pass, which stores "new".
        EXPECT_STREQ(description, "old");
      }
    }
    // This is reached from each step after the open, also from one that stopped early, so a pass
    // leaves no entry handle behind.
    EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
    return pass;
  }
  Pass write_pass(void* cat, const SLIST* list) {
    const host_entry_req r = entry_request(cat, "GENTRANS", "RAZE24", host_entry_write);
    void* entry = reinterpret_cast<void*>(1);
    const int32_t opened = host_lib_entry_open(&r, &entry);
    if (opened < 0) {
      EXPECT_EQ(entry, nullptr);
      return {"open", opened};
    }
    const int32_t s = host_slist_write_entry("new", 3, list->id, entry, 0);
    EXPECT_EQ(host_lib_entry_close(entry, s != 0), 0);
    // The write service commits by itself, so a failure of the commit is reported as a stop at
    // "write" too. The close after it has only to drop what is left and answers 0.
    return s != 0 ? Pass{"write", s, opened} : Pass{"", 0, opened};
  }
  // The catalog's generation and the entry's description and rows.
  std::string stored(const char* catalog) {
    // The result is one line to compare, the generation, the description and the item names, for
    // instance "0 new NEW" after a first write. A missing catalog or entry gives words instead, so
    // a test sees which of them it was.
    auto opened = store::Catalog::open(lib->library(), catalog, store::CatalogMode::read);
    if (opened.status != 0) return "no catalog";
    int64_t generation = -1;
    store::CatalogEntry e;
    std::vector<store::CatalogItem> rows;
    EXPECT_EQ(opened.value->generation(&generation), 0);
    if (opened.value->find("GENTRANS", "RAZE24", &e) != 0) return "no entry";
    EXPECT_EQ(opened.value->read_items("GENTRANS", "RAZE24", &rows), 0);
    std::string text = std::to_string(generation) + " " + e.description;
    for (const store::CatalogItem& row : rows) text += " " + row.name.value_or("?");
    return text;
  }
};

// Each entry fault point makes its service answer as the store answers that
// failure: the pass stops there with the planned status (an open's positive
// status is a warning and the pass goes on), no handle stays open, the
// entry and the catalog's generation are as before, and the point fails
// once: the next pass goes through.
TEST_F(EntryFaults, EachPointAnswersAsTheStoreWould) {
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "NEW", 'N', {.num = 2}));
  SLIST* old = make();
  ASSERT_TRUE(add(*lists, old, "OLD", 'N', {.num = 1}));
  struct Case {
    const char* operation;
    int32_t planned;
    bool writes;
    Pass want;
  };
  // The status 160 is positive, so the open warns and the pass goes through with it. A planned 1
  // for the size does not come back as a status: the service answers 0 with a size below 1.
  // Failures planned for "commit" are expected at the step "write".
  const Case cases[] = {
      {"check", host_entry_absent, false, {"check", host_entry_absent}},
      {"check", host_store_io_failed, false, {"check", host_store_io_failed}},
      {"open", host_store_io_failed, false, {"open", host_store_io_failed}},
      {"open", 160, false, {"", 0, 160}},
      {"open", host_member_locked, true, {"open", host_member_locked}},
      {"open", 160, true, {"", 0, 160}},
      {"size", 1, false, {"size", 0}},
      {"size", host_store_io_failed, false, {"size", host_store_io_failed}},
      {"read", host_member_damaged, false, {"read", host_member_damaged}},
      {"write", host_store_io_failed, true, {"write", host_store_io_failed}},
      {"commit", host_store_io_failed, true, {"write", host_store_io_failed}},
      {"commit", host_member_locked, true, {"write", host_member_locked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.planned) +
                 (c.writes ? " writing" : " reading"));
    // The entry is put back before each case because the writing cases leave "new NEW" in it. The
    // summary is taken after that, so it holds the generation this case starts from.
    ASSERT_EQ(
        lib->catalog("ACTIONS").list("GENTRANS", "RAZE24", {fixture::N("OLD", 1)}, "old").commit(),
        0);
    const std::string before = stored("ACTIONS");
    void* cat = open_catalog("RES", "ACTIONS", host_catalog_update);
    // The name of a point is the operation followed by catalog, entry and type in upper case,
    // joined by dots. The plan is kept by the host, so it must be made before the pass that is to
    // meet it.
    host.faults().fail(std::string("store.entry.") + c.operation + ".ACTIONS.GENTRANS.RAZE24",
                       c.planned);
    int32_t read = 0;
    const Pass pass = c.writes ? write_pass(cat, list) : read_pass(cat, &read);
    EXPECT_EQ(pass, c.want);
    EXPECT_EQ(qel::platform::entry_live_handles(), entries_before);
    if (pass.status < 0) {
      // The store's record of the last failure has to carry the planned code as well, since
      // callers take the reason for a message from there and not from the status.
      EXPECT_EQ(store::store_last_failure().code, pass.status);
      EXPECT_EQ(stored("ACTIONS"), before);
    }
    if (!c.writes && pass.stopped.empty()) {
      ASSERT_NE(read, 0);
      EXPECT_EQ(shape(*lists, lists->from_id(read)), shape(*lists, old));
    }
    // Planned once: the next pass goes through.
    EXPECT_EQ(c.writes ? write_pass(cat, list) : read_pass(cat, &read), Pass{});
    // Each commit raises the generation by one. A writing case commits twice if its first pass
    // went through with a warning and once if it failed, so "5 old OLD" would become "7 new NEW"
    // or "6 new NEW". Reading cases leave the summary as it was.
    const int64_t commits = c.writes ? (pass.stopped.empty() ? 2 : 1) : 0;
    EXPECT_EQ(stored("ACTIONS"), commits == 0 ? before
                                              : std::to_string(std::stoll(before) + commits) +
                                                    " new NEW");
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  }
}

// The points are keyed by catalog, entry and type: another entry's pass
// goes through, and the planned point stays for its own entry.
TEST_F(EntryFaults, APointFailsOnlyItsOwnEntry) {
  ASSERT_EQ(lib->catalog("ACTIONS")
                .list("GENTRANS", "RAZE24", {fixture::N("OLD", 1)}, "old")
                .list("OTHER", "RAZE24", {fixture::N("X", 1)})
                .commit(),
            0);
  void* cat = open_catalog("RES", "ACTIONS", host_catalog_input);
  host.faults().fail("store.entry.check.ACTIONS.GENTRANS.RAZE24", host_store_io_failed);
  const host_entry_req other = entry_request(cat, "other", "raze24", host_entry_read);
  // The check of the other entry comes first. If the plan were matched by operation alone it would
  // be used up here, and the pass below would go through.
  EXPECT_EQ(host_lib_entry_check(&other), 0);
  int32_t read = 0;
  EXPECT_EQ(read_pass(cat, &read), (Pass{"check", host_store_io_failed}));
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
}

// A mode-2 catalog that does not exist yet is made with its first entry in
// one step: a first write that fails at its write, at its commit or at any
// storage operation leaves no catalog and no temporary behind, and the
// write that goes through makes the catalog with the entry. Bytes committed
// at the close follow the same rule.
TEST_F(EntryFaults, AFailedFirstWriteLeavesNoCatalog) {
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "NEW", 'N', {.num = 2}));
  // The file names are noted before the first attempt, so the comparisons find any file left over,
  // whatever its name, and not just a catalog.
  const std::vector<std::string> nothing = lib->files();
  struct Case {
    const char* operation;
    int32_t planned;
  };
  for (const Case& c : {Case{"write", host_store_io_failed}, Case{"commit", host_store_io_failed},
                        Case{"commit", host_member_locked}}) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.planned));
    void* cat = open_catalog("RES", "FRESH", host_catalog_update);
    host.faults().fail(std::string("store.entry.") + c.operation + ".FRESH.GENTRANS.RAZE24",
                       c.planned);
    EXPECT_EQ(write_pass(cat, list), (Pass{"write", c.planned}));
    EXPECT_EQ(lib->files(), nothing);
    const host_entry_req r = entry_request(cat, "GENTRANS", "RAZE24", host_entry_read);
    EXPECT_EQ(host_lib_entry_check(&r), host_entry_absent);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
    // Bytes at the close.
    cat = open_catalog("RES", "FRESH", host_catalog_update);
    // A planned point fails once and the list write above has used it, so it is planned again for
    // the bytes.
    host.faults().fail(std::string("store.entry.") + c.operation + ".FRESH.GENTRANS.RAZE24",
                       c.planned);
    const host_entry_req w = entry_request(cat, "GENTRANS", "RAZE24", host_entry_write);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&w, &entry), 0);
    const int32_t wrote = host_lib_write(entry, "bytes", 5);
    const int32_t closed = host_lib_entry_close(entry, 0);
    // Bytes meet the "write" point in host_lib_write and the "commit" point in the close, so the
    // planned status is looked for in the call that it belongs to. The close has abort 0 in both
    // cases and still may not make a catalog.
    EXPECT_EQ(std::string(c.operation) == "write" ? wrote : closed, c.planned);
    EXPECT_EQ(lib->files(), nothing);
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  }

  // Storage faults, n = 1, 2, ... until the first write goes through.
  const fixture::FaultVfsAsDefault fault_vfs;
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  int failed = 0;
  // Each round lets one more storage operation succeed before the fault. The first round in which
  // it does not fire has walked past the whole write, which must then have gone through. The bound
  // of 200 only keeps a write that never succeeds from looping for ever.
  for (int64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    void* cat = open_catalog("RES", "FRESH", host_catalog_update);
    store::fault_vfs_arm(store::fault_write | store::fault_sync | store::fault_truncate, n,
                         SQLITE_IOERR);
    const Pass pass = write_pass(cat, list);
    const bool fired = store::fault_vfs_fired();
    store::fault_vfs_disarm();
    // The handle is closed before the files are listed, so nothing it held open is taken for
    // something left behind.
    EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
    if (!fired) {
      EXPECT_EQ(pass, Pass{});
      break;
    }
    ++failed;
    EXPECT_LT(pass.status, 0);
    EXPECT_EQ(lib->files(), nothing);
  }
  // Without this the loop could end in its first round and the test would pass without having met
  // a single fault.
  EXPECT_GT(failed, 0);
  EXPECT_EQ(stored("FRESH"), "0 new NEW");
}

// A catalog another writer makes after a mode-2 handle was opened on its
// absence: the handle sees its entries, and the handle's first write goes
// into it, the other writer's entry kept.
TEST_F(EntryFaults, AModeTwoHandleTakesUpACatalogMadeMeanwhile) {
  void* cat = open_catalog("RES", "LATE", host_catalog_update);
  const host_entry_req theirs = entry_request(cat, "THEIRS", "RAZE24", host_entry_read);
  EXPECT_EQ(host_lib_entry_check(&theirs), host_entry_absent);
  // The builder plays the other writer. It makes the catalog while the handle is open, so the
  // handle must look again at each call and not trust the absence it saw when it was opened.
  ASSERT_EQ(lib->catalog("LATE").list("THEIRS", "RAZE24", {fixture::N("T", 1)}).commit(), 0);
  EXPECT_EQ(host_lib_entry_check(&theirs), 0);
  SLIST* list = make();
  ASSERT_TRUE(add(*lists, list, "NEW", 'N', {.num = 2}));
  EXPECT_EQ(write_pass(cat, list), Pass{});
  EXPECT_EQ(host_lib_catalog_close(cat, 0), 0);
  EXPECT_EQ(stored_rows("LATE", "THEIRS", "RAZE24").size(), 1u);
  const std::string late = stored("LATE");
  // The generation depends on how the other writer made the catalog, so it is cut off at the first
  // blank and only the description and the item are compared.
  EXPECT_EQ(late.substr(late.find(' ')), " new NEW");
}

}  // namespace

namespace {
namespace store_catalog_services_test {

using fixture::name_of;

// One entry of bytes written through the handle and committed at its close.
int32_t write_through(void* cat, const char* entry) {
  // For a catalog opened for input the open of the entry is already refused, and that status is
  // what the caller gets. Past the open, the status of the write goes before that of the close.
  const host_entry_req r = entry_request(cat, entry, "SOURCE", host_entry_write);
  void* e = nullptr;
  if (const int32_t s = host_lib_entry_open(&r, &e)) return s;
  const int32_t written = host_lib_write(e, "x", 1);
  const int32_t closed = host_lib_entry_close(e, written != 0);
  return written != 0 ? written : closed;
}

// 231/52 over a writable and a read-only library, with read-only asked or
// not, on a catalog present or missing: input (a write refused, bit 0x800
// set, the context's other bits kept) or update (a write lands; a missing
// catalog is made by it and only then); a catalog that cannot be opened is
// none, with the bit left and nothing made. 39/35 closes the handle.
TEST_F(CatalogServices, CatOpenTakesTheModeFromTheAskAndTheLibrary) {
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  enum class Opens { input, update, none };
  struct Case {
    const char* libref;
    const char* catalog;
    int32_t read_only;
    Opens opens;
  };
  // Input results if it was asked for or if the library is read-only, and input needs the catalog
  // to exist. That leaves update for RES with 0 alone, and none for a missing catalog in the other
  // three combinations.
  const Case cases[] = {
      {"RES", "ENV", 0, Opens::update}, {"RES", "ENV", 1, Opens::input},
      {"RES", "NEW", 0, Opens::update}, {"RES", "NEW", 1, Opens::none},
      {"RO", "ENV", 0, Opens::input},   {"RO", "ENV", 1, Opens::input},
      {"RO", "NEW", 0, Opens::none},    {"RO", "NEW", 1, Opens::none},
      {"RES", "ENV", 7, Opens::input},  // any nonzero asks for input
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.libref) + "." + c.catalog + " read-only " +
                 std::to_string(c.read_only));
    char libref[8];
    blank_copy(libref, sizeof libref, c.libref);
    const name32 name = name_of(c.catalog);
    slist_ctx ctx{};
    // Two bits are set beforehand so that a service which assigns the flags instead of adding to
    // them is found out: 0x11 with 0x800 added is 0x811.
    ctx.flags = 0x11;
    const uint64_t before = qel::platform::catalog_live_handles();
    void* cat = host_cat_open(libref, &name, c.read_only, &ctx);
    // Each case writes an entry with a name of its own, E1 for the first and so on. ENV is used by
    // several rows, and what is found there afterwards can only come from this one.
    const std::string entry = "E" + std::to_string(++n);
    if (c.opens == Opens::none) {
      EXPECT_EQ(cat, nullptr);
      EXPECT_EQ(ctx.flags, 0x11);
    } else {
      ASSERT_NE(cat, nullptr);
      EXPECT_EQ(ctx.flags, c.opens == Opens::input ? 0x811 : 0x11);
      EXPECT_EQ(write_through(cat, entry.c_str()),
                c.opens == Opens::input ? static_cast<int32_t>(host_member_read_only) : 0);
      EXPECT_EQ(qel::platform::catalog_live_handles(), before + 1);
      EXPECT_EQ(host_lib_catalog_close(cat, 8), 0);
      EXPECT_EQ(host_lib_catalog_close(cat, 8), host_request_invalid) << "closed already";
    }
    EXPECT_EQ(qel::platform::catalog_live_handles(), before);
    // What was written, and whether the missing catalog was made by it.
    const bool wrote = c.opens == Opens::update;
    // RES and RO lie over the same directory, so one look through the writable library description
    // serves for both.
    auto stored = store::Catalog::open(lib->library(), c.catalog, store::CatalogMode::read);
    ASSERT_EQ(stored.status, wrote || std::string(c.catalog) == "ENV"
                                 ? 0
                                 : static_cast<int32_t>(host_member_absent));
    if (stored.status == 0) {
      store::CatalogEntry found;
      EXPECT_EQ(stored.value->find(entry, "SOURCE", &found),
                wrote ? 0 : static_cast<int32_t>(host_entry_absent));
      // The reader is let go here so that it does not hold the file when the catalog is removed
      // below.
      stored.value.reset();
    }
    if (std::string(c.catalog) == "NEW" && wrote) {
      // The row that made NEW takes it away again, since the rows after it need it to be missing.
      ASSERT_EQ(store::Catalog::remove_member(lib->library(), "NEW"), 0);
    }
  }
  // The bit is the caller's to clear: an update open leaves it set.
  slist_ctx ctx{};
  ctx.flags = slist_ctx_catalog_read_only;
  char res[8];
  blank_copy(res, sizeof res, "RES");
  const name32 env = name_of("ENV");
  void* cat = host_cat_open(res, &env, 0, &ctx);
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(ctx.flags, slist_ctx_catalog_read_only);
  EXPECT_EQ(write_through(cat, "AGAIN"), 0);
  EXPECT_EQ(host_lib_catalog_close(cat, 8), 0);
}

// A catalog file without write permission in a writable library opens for
// input, as a read-only library's does, instead of failing the open.
TEST_F(CatalogServices, CatOpenReadsACatalogThatCannotBeWritten) {
  ASSERT_EQ(lib->catalog("LOCKED").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  // The rights are replaced, not added to, so the file can be read by owner and group and written
  // by nobody according to its mode. The library around it stays writable, which sets this apart
  // from the RO cases.
  fs::permissions(lib->catalog_file("LOCKED"), fs::perms::owner_read | fs::perms::group_read);
  char res[8];
  blank_copy(res, sizeof res, "RES");
  const name32 locked = name_of("LOCKED");
  slist_ctx ctx{};
  void* cat = host_cat_open(res, &locked, 0, &ctx);
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(ctx.flags, slist_ctx_catalog_read_only);
  EXPECT_EQ(write_through(cat, "NEW"), static_cast<int32_t>(host_member_read_only));
  EXPECT_EQ(host_lib_catalog_close(cat, 8), 0);
  fs::permissions(lib->catalog_file("LOCKED"), fs::perms::owner_all);
}

// What 231/52 refuses: no handle, the context's flags untouched, and the
// reason in the host's log.
TEST_F(CatalogServices, CatOpenRefusalsAreLogged) {
  ASSERT_EQ(lib->catalog("ENV").list("X", "SLIST", {fixture::N("A", 1)}).commit(), 0);
  struct Case {
    const char* what;
    const char* libref;  // null: none given
    name32 catalog;
    bool ctx;
    const char* logged;
  };
  // Read-only is asked for in each row, so GONE is refused and not left to be made by a first
  // write. The lengths 0 and 33 lie just outside the range of 1 to 32, and the text of the name is
  // empty in both, so the count is what is refused.
  const Case cases[] = {
      {"no context", "RES", name_of("ENV"), false, "a list context"},
      {"no libref", nullptr, name_of("ENV"), true, "a list context"},
      {"libref not assigned", "NONE", name_of("ENV"), true, "The libref is not assigned."},
      {"libref not a name", "1A", name_of("ENV"), true, "Invalid library request."},
      {"catalog not a name", "RES", name_of("1ST"), true, "host name of 1-32"},
      {"catalog of no characters", "RES", name32{0, {}}, true, "host name of 1-32"},
      {"catalog longer than its field", "RES", name32{33, {}}, true, "host name of 1-32"},
      {"catalog missing, input asked", "RES", name_of("GONE"), true,
       "RES.GONE was not opened: The member does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is emptied for each row, because the test wants exactly one line for a refusal and
    // has to know that the line belongs to this one.
    host.log().clear();
    char libref[8];
    if (c.libref != nullptr) blank_copy(libref, sizeof libref, c.libref);
    slist_ctx ctx{};
    ctx.flags = 0x3;
    const uint64_t before = qel::platform::catalog_live_handles();
    EXPECT_EQ(host_cat_open(c.libref != nullptr ? libref : nullptr, &c.catalog, 1,
                            c.ctx ? &ctx : nullptr),
              nullptr);
    EXPECT_EQ(ctx.flags, 0x3);
    EXPECT_EQ(qel::platform::catalog_live_handles(), before);
    const std::vector<std::string> lines = host.log().lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 looks at the start of the line only, so this is a test for the prefix
    // and not a search.
    EXPECT_EQ(lines[0].rfind("NOTE: The catalog ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(fs::exists(lib->catalog_file("GONE")));
}

// 231/55 changes nothing and answers 0; a recording host keeps its
// arguments, names and message line without their trailing blanks.
TEST_F(CatalogServices, CatalogCommandsAreRecorded) {
  // Recording is switched on and old calls are dropped first, so that the count of two below
  // refers to the calls of this test.
  auto& commands = host.part<qel::platform::CatalogCommands>().calls();
  commands.record(true);
  commands.clear();
  char libref[8];
  blank_copy(libref, sizeof libref, "RES");
  const name32 env = name_of("ENV");
  slist_ctx ctx{};
  char message[200];
  blank_copy(message, sizeof message, "Saved.");
  auto* window = reinterpret_cast<host_win_rec*>(&ctx);  // only its address is kept
  EXPECT_EQ(host_cat_op55(libref, &env, 6014, window, &ctx, message), 0);
  // A call with no arguments but the code is still answered with 0, and it is recorded with empty
  // names and an empty message in place of the null pointers.
  EXPECT_EQ(host_cat_op55(nullptr, nullptr, 6037, nullptr, nullptr, nullptr), 0);
  const auto calls = commands.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].libref, "RES");
  EXPECT_EQ(calls[0].catalog, "ENV");
  EXPECT_EQ(calls[0].code, 6014);
  EXPECT_EQ(calls[0].window, window);
  EXPECT_EQ(calls[0].ctx, &ctx);
  EXPECT_EQ(calls[0].message, "Saved.");
  EXPECT_EQ(calls[1].code, 6037);
  EXPECT_EQ(calls[1].libref, "");
  EXPECT_EQ(calls[1].message, "");
  // ENV was never made in this test, so the absence of its file shows that a command naming a
  // catalog does not create it.
  EXPECT_FALSE(fs::exists(lib->catalog_file("ENV")));
  commands.record(false);
}

// 39/145: an 8-character entry-type word, trailing blanks dropped; mode 1 only.
TEST_F(CatalogServices, NameCheckTakesEntryTypeWords) {
  struct Case {
    const char* type;  // 8 characters
    int32_t mode;
    int32_t status;
  };
  // A word starts with a letter or an underscore and goes on with letters, digits and underscores.
  // Blanks may only follow it, so " ABC" and "AB CD" are refused. The two bytes above ASCII show
  // that an accented letter does not count as a letter.
  const Case cases[] = {
      {"RAZE24  ", 1, 0},
      {"SOURCE  ", 1, 0},
      {"source  ", 1, 0},
      {"CBT     ", 1, 0},
      {"_X      ", 1, 0},
      {"A       ", 1, 0},
      {"ABCDEFGH", 1, 0},
      {"A_1_2_3_", 1, 0},
      {"        ", 1, host_request_invalid},
      {"1ABC    ", 1, host_request_invalid},
      {" ABC    ", 1, host_request_invalid},
      {"AB CD   ", 1, host_request_invalid},
      {"AB-CD   ", 1, host_request_invalid},
      {"AB.C    ", 1, host_request_invalid},
      {"\xc3\xa9T     ", 1, host_request_invalid},
      {"RAZE24  ", 2, host_request_invalid},
      {"RAZE24  ", 0, host_request_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << std::string(c.type, 8) << "\" mode " << c.mode);
    EXPECT_EQ(host_lib_name_check(c.type, c.mode, 0), c.status);
  }
  // Exactly 8 characters are read: a word that fills them needs no end.
  char word[9] = "ABCDEFGH";
  // The terminator is overwritten with a character that no word may hold, so a check that read a
  // ninth character would refuse this one.
  word[8] = '!';
  EXPECT_EQ(host_lib_name_check(word, 1, 0), 0);
  EXPECT_EQ(host_lib_name_check(nullptr, 1, 0), host_request_invalid);
}

// QELHELP after start: RSKACT's frames and RISKUI's help program, kind L,
// opened by 231/52 for input as a read-only library's catalogs are.
TEST_F(CatalogServices, HelpLibraryHoldsTheActionEditorsCatalogs) {
  ASSERT_EQ(qel::store::assign_help_library(host), 0);
  char help[8];
  blank_copy(help, sizeof help, "QELHELP");
  struct Expected {
    const char* catalog;
    const char* entry;
    const char* type;
    const char* modal;  // null: no MODAL item
  };
  const Expected expected[] = {
      {"RSKACT", "ACTOPEN", "FRAME", "Y"}, {"RSKACT", "ACTSAVE", "FRAME", "Y"},
      {"RSKACT", "ACTVARS", "FRAME", "N"}, {"RSKACT", "BLDACT", "FRAME", "N"},
      {"RSKACT", "MSGDLG", "FRAME", "Y"},  {"RISKUI", "RISKHELP", "YUL", nullptr},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.catalog) + "." + e.entry + "." + e.type);
    const name32 name = name_of(e.catalog);
    slist_ctx ctx{};
    // Writing is not refused to this caller by its own request, as it asks with 0. The read-only
    // bit that is expected below must therefore come from how QELHELP is assigned.
    void* cat = host_cat_open(help, &name, 0, &ctx);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(ctx.flags, slist_ctx_catalog_read_only);
    const host_entry_req r = entry_request(cat, e.entry, e.type, host_entry_read);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
    int32_t kind = 0;
    EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_kind, &kind), 0);
    EXPECT_EQ(kind, 'L');
    int32_t list_id = 0;
    ASSERT_EQ(host_slist_read_entry(nullptr, nullptr, &list_id, entry, nullptr, 0, nullptr), 0);
    EXPECT_EQ(host_lib_entry_close(entry, 0), 0);
    std::vector<std::string> items;
    {
      // The lock is held while the items are walked, because the pointers to names and texts lead
      // into the list itself. They are copied to strings, and the block gives the lock back before
      // the list is deleted.
      std::lock_guard lock(lists->mutex());
      const SLIST* list = lists->from_id(list_id);
      ASSERT_NE(list, nullptr);
      // Positions in a list start at 1, so the loop runs up to and including the count.
      for (int32_t p = 1; p <= list->count; ++p) {
        const slist_item* item = lists->item_at(list, p);
        ASSERT_EQ(item->kind, 'C');
        ASSERT_NE(item->name, nullptr);
        items.push_back(
            std::string(item->name->text, static_cast<std::size_t>(item->name->length)) + "=" +
            std::string(item->value.text.text, static_cast<uint16_t>(item->value.text.length)));
      }
    }
    lists->delete_id(list_id, 0);
    ASSERT_GE(items.size(), 1u);
    // The first item has to be a title that is not empty. Frames carry MODAL as their second and
    // last item, and the help program has the title alone, so the number of items is checked in
    // both cases.
    EXPECT_EQ(items[0].rfind("TITLE=", 0), 0u);
    EXPECT_GT(items[0].size(), std::string("TITLE=").size());
    if (e.modal != nullptr) {
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[1], std::string("MODAL=") + e.modal);
    } else {
      EXPECT_EQ(items.size(), 1u);
    }
    EXPECT_EQ(host_lib_catalog_close(cat, 8), 0);
  }
}

// A QELHELP as the previous generation left it (RSKGRAF of its generation,
// an entry of it lost, no action editor catalogs) is built again whole by
// the next start.
TEST_F(CatalogServices, HelpLibraryOfAnOlderGenerationIsBuiltAgain) {
  // The library is built as it should be now and then set back by hand, which gives an old one
  // without keeping old files with the tests.
  ASSERT_EQ(qel::store::assign_help_library(host), 0);
  const auto assigned = host.part<HostLibrefs>().find("QELHELP");
  ASSERT_TRUE(assigned.has_value());
  store::Library help = store::library_of(*assigned);
  // The flag is cleared in this copy of the description only, so the store lets the test write.
  // The libref in the host stays as it was assigned.
  help.read_only = false;
  {
    auto old = store::Catalog::open(help, "RSKGRAF", store::CatalogMode::write);
    ASSERT_EQ(old.status, 0);
    // The mark of the generation is an ordinary entry of lines in the catalog. Overwriting it is
    // what makes the next start see the library as out of date.
    ASSERT_EQ(old.value->write_lines("GENERATION", "VERSION", "",
                                     std::vector<std::string>{"QELHELP generation 1"}),
              0);
    ASSERT_EQ(old.value->remove("YLDCURVE", "FRAME"), 0);
  }
  ASSERT_EQ(store::Catalog::remove_member(help, "RSKACT"), 0);
  ASSERT_EQ(store::Catalog::remove_member(help, "RISKUI"), 0);

  // A second host over the same root stands for the next start of the program: it shares the files
  // with the first one but none of its assignments.
  qel::platform::AssembledHost next;
  ASSERT_TRUE(next.part<HostPaths>().set_root(lib->root()));
  ASSERT_EQ(qel::store::assign_help_library(next), 0);
  struct Probe {
    const char* catalog;
    const char* entry;
    const char* type;
  };
  // YLDCURVE was removed and the other two catalogs were deleted whole, so finding all three shows
  // that the contents were built again. A start that merely renewed the mark in RSKGRAF would fail
  // here.
  for (const Probe& p : {Probe{"RSKGRAF", "YLDCURVE", "FRAME"}, Probe{"RSKACT", "MSGDLG", "FRAME"},
                         Probe{"RISKUI", "RISKHELP", "YUL"}}) {
    SCOPED_TRACE(p.catalog);
    auto cat = store::Catalog::open(help, p.catalog, store::CatalogMode::read);
    ASSERT_EQ(cat.status, 0);
    store::CatalogEntry found;
    EXPECT_EQ(cat.value->find(p.entry, p.type, &found), 0);
    std::vector<std::string> lines;
    ASSERT_EQ(cat.value->read_lines("GENERATION", "VERSION", &lines), 0);
    // Each of the catalogs carries its own mark, and each has to name the current version. A mark
    // left at the old text would make every later start build the library again.
    EXPECT_EQ(lines, std::vector<std::string>{std::string(qel::store::help_library_version)});
  }
}

}  // namespace store_catalog_services_test
}  // namespace
