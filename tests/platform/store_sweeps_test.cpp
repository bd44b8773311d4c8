// Storage faults swept over the write paths a module reaches through the
// host's services: a list written by 232/5 into an existing catalog and as
// the first write of a mode-2 catalog, bytes committed at 39/37, a line
// stream's finish (64/7), the host's delete and rename of a member
// (30/221, 30/245), and an environment saved with methods edited in place.
// Each path runs with the n-th storage operation failing, n = 1, 2, ...
// until a run meets no fault: every failing run answers a failure and
// leaves the member as it was, read back whole, and no file behind. A
// child killed at a random storage operation of an entry's write leaves
// the catalog whole, with the old entry or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_list.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/file_ops.h"
#include "platform/store/store_status.h"
#include "tests/support/host_fixture.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kill_vfs.h"
#include "tests/support/method_edits.h"
#include "tests/support/slist_shape.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {
namespace store_sweeps_test {

namespace fs = std::filesystem;
namespace store = qel::store;
using qel::platform::HostLibrefs;
using qel::platform::HostLists;
using qel::platform::HostPaths;
using Lines = std::vector<std::string>;

using fixture::name_of;

// Catalogs of RES, entries opened for writing.
host_catalog_req catalog_request(const char* name, int32_t mode) {
  return fixture::catalog_request("RES", name, mode);
}

host_entry_req entry_request(void* catalog, const char* name, const char* type) {
  return fixture::entry_request(catalog, name, type, host_entry_write);
}

std::string number_text(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// What a catalog holds: every entry with its kind, description and
// contents; `stamp` is its generation and the entries' dates, which a
// failed write leaves as they were too.
struct Held {
  bool present = false;
  std::string content;
  std::string stamp;
  bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Held& h) {
  return out << (h.present ? "{" + h.content + " @ " + h.stamp + "}" : std::string("no catalog"));
}

Held held(const store::Library& lib, const std::string& name) {
  Held h;
  auto opened = store::Catalog::open(lib, name, store::CatalogMode::read);
  if (opened.status == host_member_absent) return h;
  h.present = true;
  if (opened.status != 0) {
    h.content = "unreadable: " + store::store_last_failure().reason;
    return h;
  }
  store::Catalog& cat = *opened.value;
  int64_t generation = -1;
  std::vector<store::CatalogEntry> entries;
  if (cat.generation(&generation) != 0 || cat.entries(&entries) != 0) {
    h.content = "unreadable: " + store::store_last_failure().reason;
    return h;
  }
  h.stamp = std::to_string(generation);
  for (const store::CatalogEntry& e : entries) {
    h.content += e.name + "." + e.type + " " + e.kind + " '" + e.description + "':";
    h.stamp += " " + number_text(e.created) + "/" + number_text(e.modified);
    store::Status s = 0;
    if (e.kind == 'L') {
      std::vector<store::CatalogItem> rows;
      s = cat.read_items(e.name, e.type, &rows);
      for (const store::CatalogItem& r : rows)
        h.content += " " + std::to_string(r.parent) + r.kind + r.name.value_or("_") + "=" +
                     (r.number ? number_text(*r.number) : r.text.value_or(""));
    } else if (e.kind == 'T') {
      Lines lines;
      s = cat.read_lines(e.name, e.type, &lines);
      for (const std::string& l : lines) h.content += " [" + l + "]";
    } else {
      std::string bytes;
      s = cat.read_bytes(e.name, e.type, &bytes);
      h.content += " " + fixture::hex_bytes(bytes);
    }
    if (s != 0) h.content += " unreadable " + std::to_string(s);
    h.content += ";";
  }
  return h;
}

// The faults each path is swept with.
struct Fault {
  const char* what;
  unsigned ops;
  int rc;
};
constexpr Fault kFaults[] = {
    {"I/O error on any operation", store::fault_any, SQLITE_IOERR},
    {"disk full on writes", store::fault_write, SQLITE_FULL},
    {"I/O error on syncs and truncates", store::fault_sync | store::fault_truncate, SQLITE_IOERR},
};

class StoreSweeps : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    catalogs_before = qel::platform::catalog_live_handles();
    entries_before = qel::platform::entry_live_handles();
    streams_before = qel::platform::stream_live_count();
    lib = std::make_unique<fixture::TempLibrary>("RES", "C/RES");
    ASSERT_TRUE(host.part<HostPaths>().set_root(lib->root()));
    ASSERT_EQ(host.part<HostLibrefs>().assign("RES", "C:\\RES"), 0);
    lists = &host.part<HostLists>();
  }
  void TearDown() override {
    EXPECT_EQ(qel::platform::catalog_live_handles(), catalogs_before);
    EXPECT_EQ(qel::platform::entry_live_handles(), entries_before);
    EXPECT_EQ(qel::platform::stream_live_count(), streams_before);
    lib.reset();
    HostFixture::TearDown();
  }

  // PROGS with an entry of each kind, the ones the writes replace among
  // others they must leave alone.
  store::Status write_progs() const {
    return lib->catalog("PROGS")
        .lines("PGM1", "SOURCE", {"old 1", "old 2"}, "the program")
        .list("OPTS", "SLIST",
              {fixture::N("A", 1), fixture::L("SUB", {fixture::C("CUR", "EUR")})}, "options")
        .bytes("BLOB", "DATA", std::string("x\0y", 3), "bytes")
        .lines("KEEP", "SOURCE", {"kept"})
        .commit();
  }

  // PROGS before and after the child's write of OPTS when nothing stops
  // it, and the storage operations that write makes; PROGS as before again.
  void measure_opts_write(Held* old, Held* written, int64_t* operations);

  void* open_catalog(const char* name, int32_t mode = host_catalog_update) {
    const host_catalog_req r = catalog_request(name, mode);
    void* cat = nullptr;
    EXPECT_EQ(host_lib_catalog_open(&r, &cat), 0) << store::store_last_failure().reason;
    return cat;
  }

  std::unique_ptr<fixture::TempLibrary> lib;
  HostLists* lists = nullptr;
  uint64_t catalogs_before = 0, entries_before = 0, streams_before = 0;
};

// One write path: `arrange` opens what the write needs (no fault armed),
// `write` is the service the fault is armed around, `after` closes what
// `arrange` opened and checks what the path answers after the write.
struct Handles {
  void* cat = nullptr;
  void* entry = nullptr;
  void* stream = nullptr;
};
struct Path {
  const char* what;
  const char* catalog;  // PROGS (there before) or FRESH (made by the write)
  std::function<void(Handles&)> arrange;
  std::function<int32_t(Handles&)> write;
  std::function<void(Handles&, int32_t status)> after;
};

// Every path that writes a catalog entry through the services, each swept
// with each fault: a failing run answers a negative status and leaves the
// catalog as it was (its generation and dates too), or no catalog at all for
// a mode-2 catalog not made yet, and no file beside it; a run that answers 0
// wrote the new version. The sweep ends at the first run the fault missed.
TEST_F(StoreSweeps, AFailedEntryWriteLeavesTheCatalogAsItWas) {
  SLIST* list = lists->create(nullptr, 84);
  ASSERT_TRUE(fixture::add(*lists, list, "NEW", 'N', {.num = 2}));
  ASSERT_TRUE(fixture::add(*lists, list, "TEXT", 'C', {.text = "new text", .text_length = -1}));

  // 232/5 through an entry opened for writing, closed with abort when the
  // write failed.
  const auto list_write = [&](const char* entry) {
    return Path{nullptr, nullptr,
                [entry](Handles& h) {
                  const host_entry_req r = entry_request(h.cat, entry, "SLIST");
                  ASSERT_EQ(host_lib_entry_open(&r, &h.entry), 0);
                },
                [list](Handles& h) {
                  return host_slist_write_entry("written", -1, list->id, h.entry, 0);
                },
                [](Handles& h, int32_t status) {
                  EXPECT_EQ(host_lib_entry_close(h.entry, status != 0), 0);
                }};
  };
  // 39/11 gathers the bytes; 39/37 with abort 0 commits them.
  const auto bytes_write = [&](const char* entry) {
    return Path{nullptr, nullptr,
                [entry](Handles& h) {
                  const host_entry_req r = entry_request(h.cat, entry, "DATA");
                  ASSERT_EQ(host_lib_entry_open(&r, &h.entry), 0);
                  ASSERT_EQ(host_lib_write(h.entry, "new ", 4), 0);
                  ASSERT_EQ(host_lib_write(h.entry, "bytes", 5), 0);
                },
                [](Handles& h) { return host_lib_entry_close(h.entry, 0); },
                [](Handles&, int32_t) {}};
  };
  // 64/7 commits the stream's accepted unit; a failed finish fails the
  // stream for good (64/3 answers 1).
  const auto stream_finish = [&](const char* entry, const char* mode) {
    return Path{nullptr, nullptr,
                [entry, mode](Handles& h) {
                  const name32 e = name_of(entry);
                  ASSERT_EQ(host_catio_open(h.cat, 0, "        ", nullptr, &e, &h.stream,
                                            "SOURCE  ", mode, nullptr),
                            0);
                  ASSERT_EQ(host_catio_op8(h.stream), 0);
                  for (const char* l : {"new 1", "new 2", "new 3"})
                    ASSERT_EQ(qel::platform::stream_write_line(h.stream, l), 0);
                  ASSERT_EQ(host_catio_op9(h.stream, -1), 0);
                },
                [](Handles& h) { return host_catio_op7(h.stream); },
                [](Handles& h, int32_t status) {
                  EXPECT_EQ(host_catio_op3(h.stream, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr),
                            status != 0 ? 1 : 0);
                  const int32_t closed = host_catio_close(h.stream);
                  if (status == 0) {
                    EXPECT_EQ(closed, 0);
                  }
                }};
  };
  const auto named = [](Path p, const char* what, const char* catalog) {
    p.what = what;
    p.catalog = catalog;
    return p;
  };
  const Path paths[] = {
      named(list_write("OPTS"), "232/5 replacing a list", "PROGS"),
      named(list_write("ADDED"), "232/5 adding a list", "PROGS"),
      named(list_write("FIRST"), "232/5 making a mode-2 catalog", "FRESH"),
      named(bytes_write("BLOB"), "39/37 replacing bytes", "PROGS"),
      named(bytes_write("FIRST"), "39/37 making a mode-2 catalog", "FRESH"),
      named(stream_finish("PGM1", "O"), "64/7 replacing lines", "PROGS"),
      named(stream_finish("PGM1", "A"), "64/7 appending lines", "PROGS"),
      named(stream_finish("FIRST", "O"), "64/7 making a mode-2 catalog", "FRESH"),
  };

  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    const bool fresh = std::string(path.catalog) == "FRESH";
    // The catalog as each run finds it.
    const auto reset = [&] {
      if (fresh) {
        fs::remove(lib->catalog_file("FRESH"));
      } else {
        ASSERT_EQ(write_progs(), 0);
      }
    };
    // One run of the path, its status and whether the armed fault fired.
    const auto run = [&](const Fault* fault, int64_t n, bool* fired) {
      Handles h;
      h.cat = open_catalog(path.catalog);
      int32_t status = -1;
      path.arrange(h);
      if (!testing::Test::HasFatalFailure()) {
        if (fault != nullptr) store::fault_vfs_arm(fault->ops, n, fault->rc);
        status = path.write(h);
        *fired = store::fault_vfs_fired();
        store::fault_vfs_disarm();
        path.after(h, status);
      }
      EXPECT_EQ(host_lib_catalog_close(h.cat, 0), 0);
      return status;
    };

    // What the write makes when nothing fails.
    ASSERT_NO_FATAL_FAILURE(reset());
    const Held before_any = held(lib->library(), path.catalog);
    bool fired = false;
    ASSERT_EQ(run(nullptr, 0, &fired), 0);
    const Held written = held(lib->library(), path.catalog);
    const std::vector<std::string> written_files = lib->files();
    ASSERT_TRUE(written.present);
    ASSERT_NE(written.content, before_any.content);

    const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
    ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(fault.what);
      ASSERT_NO_FATAL_FAILURE(reset());
      Held old = held(lib->library(), path.catalog);
      const std::vector<std::string> old_files = lib->files();
      int failures = 0;
      bool done = false;
      for (int64_t n = 1; n < 2000 && !done; ++n) {
        SCOPED_TRACE("fault at operation " + std::to_string(n));
        const int32_t status = run(&fault, n, &fired);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const Held now = held(lib->library(), path.catalog);
        if (status != 0) {
          ++failures;
          EXPECT_TRUE(fired);
          EXPECT_LT(status, 0);
          EXPECT_EQ(now, old) << store::store_last_failure().reason;
          EXPECT_EQ(lib->files(), old_files) << "a file left behind";
          if (now.present) {
            EXPECT_EQ(fixture::integrity(lib->catalog_file(path.catalog)), "ok");
          }
        } else {
          EXPECT_EQ(now.content, written.content);
          EXPECT_EQ(lib->files(), written_files);
          done = !fired;
          // The write went through: the old catalog again for the next run.
          ASSERT_NO_FATAL_FAILURE(reset());
          old = held(lib->library(), path.catalog);
        }
      }
      EXPECT_TRUE(done);
      // A new catalog's temporary is synced by the store, not through
      // SQLite: syncs and truncates alone may meet none of its operations.
      const bool syncs_only = (fault.ops & (store::fault_read | store::fault_write)) == 0;
      if (!(fresh && syncs_only)) {
        EXPECT_GT(failures, 0);
      }
    }
  }
}

// A read inside a catalog's transaction meets an I/O error, after which
// SQLite has rolled the transaction back by itself: each later write and the
// commit answer a failure, and nothing lands on its own: not the write
// before the error, not a write after it, not the commit's raise of the
// generation.
TEST_F(StoreSweeps, AWriteAfterSQLiteRolledTheTransactionBackIsRefused) {
  Lines many;
  for (int i = 0; i < 4000; ++i) many.push_back("line " + std::to_string(i) + std::string(60, 'x'));
  struct Case {
    const char* what;
    std::function<store::Status(store::Catalog&)> write;
  };
  const Case cases[] = {
      {"a list", [](store::Catalog& cat) {
         return cat.write_items("OPTS", "SLIST", "", fixture::rows_of({fixture::N("B", 2)}));
       }},
      {"lines", [](store::Catalog& cat) { return cat.write_lines("NEW", "SOURCE", "", Lines{"n"}); }},
      {"bytes", [](store::Catalog& cat) { return cat.write_bytes("BLOB", "DATA", "", "new"); }},
      {"a removal", [](store::Catalog& cat) { return cat.remove("KEEP", "SOURCE"); }},
      {"nothing: the commit alone", nullptr},
  };
  const fixture::FaultVfsAsDefault fault_vfs;
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write_progs(), 0);
    {
      auto opened = store::Catalog::open(lib->library(), "PROGS", store::CatalogMode::write);
      ASSERT_EQ(opened.status, 0);
      ASSERT_EQ(opened.value->write_lines("BIG", "SOURCE", "", many), 0);
    }
    const Held before = held(lib->library(), "PROGS");
    auto opened = store::Catalog::open(lib->library(), "PROGS", store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    store::Catalog& cat = *opened.value;
    ASSERT_EQ(cat.begin(), 0);
    ASSERT_EQ(cat.write_lines("EARLY", "SOURCE", "", Lines{"rolled back"}), 0);
    Lines read;
    store::fault_vfs_arm(store::fault_read, 1, SQLITE_IOERR);
    EXPECT_LT(cat.read_lines("BIG", "SOURCE", &read), 0);
    ASSERT_TRUE(store::fault_vfs_fired());
    store::fault_vfs_disarm();
    if (c.write) {
      EXPECT_LT(c.write(cat), 0);
    }
    EXPECT_LT(cat.commit(), 0);
    EXPECT_FALSE(cat.in_transaction());
    EXPECT_TRUE(held(lib->library(), "PROGS") == before) << "the catalog changed";
    // The catalog takes writes again.
    if (c.write) {
      EXPECT_EQ(c.write(cat), 0);
    }
  }
}

// --- The host's delete and rename of a member --------------------------------

// 30/221 and 30/245 of a data set and a catalog, refused at their fault
// point, for a catalog this process holds open and for a target that
// exists, then under storage faults: a refusal answers a failure and leaves
// the member and the target as they were, byte for byte, and no other
// file; the delete and the rename make no storage operation of their own, so
// the fault armed for the first one is not met and the call goes through.
TEST_F(StoreSweeps, ADeleteOrRenameRefusedLeavesBothNamesAsTheyWere) {
  const auto bytes_of = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto member = [](bool catalog, const char* name) {
    return std::string(name) + (catalog ? ".qel7bcat" : ".qel7bdat");
  };
  const auto make = [&](bool catalog, const char* name, double value) {
    if (catalog) {
      ASSERT_EQ(lib->catalog(name).list("E", "SLIST", {fixture::N("V", value)}).commit(), 0);
    } else {
      ASSERT_EQ(lib->dataset(name).num("V").rows({{value}}).commit(), 0);
    }
  };
  enum class Cause { fault_point, held_open, target_exists, storage_fault };
  struct Case {
    const char* what;
    bool catalog;
    bool rename;
    Cause cause;
    int32_t status;  // 0: the call goes through
  };
  const Case cases[] = {
      {"delete of a data set at its fault point", false, false, Cause::fault_point,
       host_file_failed},
      {"rename of a data set at its fault point", false, true, Cause::fault_point,
       host_file_failed},
      {"delete of a catalog at its fault point", true, false, Cause::fault_point, host_file_failed},
      {"rename of a catalog at its fault point", true, true, Cause::fault_point, host_file_failed},
      {"delete of a catalog held open", true, false, Cause::held_open, host_member_in_use},
      {"rename of a catalog held open", true, true, Cause::held_open, host_member_in_use},
      {"rename of a data set onto one that exists", false, true, Cause::target_exists,
       host_file_failed},
      {"rename of a catalog onto one that exists", true, true, Cause::target_exists,
       host_file_failed},
      {"delete of a data set under storage faults", false, false, Cause::storage_fault, 0},
      {"rename of a data set under storage faults", false, true, Cause::storage_fault, 0},
      {"delete of a catalog under storage faults", true, false, Cause::storage_fault, 0},
      {"rename of a catalog under storage faults", true, true, Cause::storage_fault, 0},
  };
  const fixture::FaultVfsAsDefault fault_vfs;
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& f : fs::directory_iterator(lib->directory())) fs::remove(f);
    ASSERT_NO_FATAL_FAILURE(make(c.catalog, "old", 1));
    if (c.cause == Cause::target_exists) {
      ASSERT_NO_FATAL_FAILURE(make(c.catalog, "new", 2));
    }
    const fs::path from = lib->directory() / member(c.catalog, "old");
    const fs::path to = lib->directory() / member(c.catalog, "new");
    const std::string old_bytes = bytes_of(from);
    const std::string target_bytes = bytes_of(to);
    const std::vector<std::string> files = lib->files();
    void* held_cat = c.cause == Cause::held_open ? open_catalog("OLD", host_catalog_input) : nullptr;
    if (c.cause == Cause::fault_point)
      host.faults().fail(c.rename ? "files.rename" : "files.delete", host_file_failed);
    if (c.cause == Cause::storage_fault) store::fault_vfs_arm(store::fault_any, 1, SQLITE_IOERR);
    const std::string from_text = "C:\\RES\\" + member(c.catalog, "old");
    const std::string to_text = "C:\\RES\\" + member(c.catalog, "new");
    int32_t status = 0;
    if (c.rename) {
      status = host_util_file_rename(from_text.c_str(), -1, to_text.c_str(), -1, nullptr);
    } else {
      char fileref[8];
      std::memset(fileref, ' ', sizeof fileref);
      ASSERT_EQ(host_util_fileref_assign(fileref, from_text.c_str(), -1, 0, nullptr), 0);
      status = host_util_file_delete(fileref, nullptr);
      EXPECT_EQ(host_util_fileref_clear(fileref, nullptr), 0);
    }
    const bool fired = c.cause == Cause::storage_fault && store::fault_vfs_fired();
    store::fault_vfs_disarm();
    if (held_cat != nullptr) {
      EXPECT_EQ(host_lib_catalog_close(held_cat, 0), 0);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(fired) << "a storage operation of its own";
    if (c.status != 0) {
      EXPECT_EQ(lib->files(), files);
      EXPECT_EQ(bytes_of(from), old_bytes);
      EXPECT_EQ(bytes_of(to), target_bytes);
    } else if (c.rename) {
      EXPECT_EQ(lib->files(), std::vector<std::string>{member(c.catalog, "new")});
      EXPECT_EQ(bytes_of(to), old_bytes);
    } else {
      EXPECT_EQ(lib->files(), std::vector<std::string>{});
    }
  }
}

// --- A writer killed in the middle of an entry's write ------------------------

// In the child: 232/5 replaces OPTS.SLIST of PROGS with a list of 400 items.
int32_t write_opts_in_child(HostLists& lists) {
  SLIST* list = lists.create(nullptr, 84);
  for (int i = 0; i < 400; ++i)
    if (!fixture::add(lists, list, ("N" + std::to_string(i)).c_str(), 'N', {.num = i * 0.5}))
      return 1;
  const host_catalog_req cr = catalog_request("PROGS", host_catalog_update_existing);
  void* cat = nullptr;
  if (const int32_t s = host_lib_catalog_open(&cr, &cat)) return s;
  const host_entry_req r = entry_request(cat, "OPTS", "SLIST");
  void* entry = nullptr;
  int32_t status = host_lib_entry_open(&r, &entry);
  if (status == 0) {
    status = host_slist_write_entry("replaced", -1, list->id, entry, 0);
    host_lib_entry_close(entry, status != 0);
  }
  host_lib_catalog_close(cat, 0);
  return status;
}

void StoreSweeps::measure_opts_write(Held* old, Held* written, int64_t* operations) {
  ASSERT_EQ(write_progs(), 0);
  *old = held(lib->library(), "PROGS");
  const int wstatus = qel::test::kill_vfs::run_killed_at(
      0, [&] { return write_opts_in_child(*lists); }, operations);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  ASSERT_GT(*operations, 2);
  *written = held(lib->library(), "PROGS");
  ASSERT_NE(written->content, old->content);
  ASSERT_EQ(write_progs(), 0);
}

// A child killed with SIGKILL, or one that finished its write (exit 0).
bool killed_or_finished(int wstatus) {
  return (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) ||
         (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

// A child killed at a random storage operation of the write: the catalog
// passes SQLite's integrity check and holds the old entry or the new one,
// whole, and every other entry as it was.
TEST_F(StoreSweeps, AnEntryWriteKilledAtARandomStorageOperationLeavesOldOrNew) {
  Held old, written;
  int64_t operations = 0;
  ASSERT_NO_FATAL_FAILURE(measure_opts_write(&old, &written, &operations));
  int wstatus = 0;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> at(1, operations);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 10; ++run) {
    const int64_t k = at(random);
    SCOPED_TRACE("killed at operation " + std::to_string(k) + " of " + std::to_string(operations));
    wstatus = qel::test::kill_vfs::run_killed_at(k, [&] { return write_opts_in_child(*lists); });
    // The count measured can differ by an operation from run to run: a
    // child drawn near the end may finish; either way the entry is whole.
    ASSERT_TRUE(killed_or_finished(wstatus));
    EXPECT_EQ(fixture::integrity(lib->catalog_file("PROGS"), true), "ok");
    const Held now = held(lib->library(), "PROGS");
    if (now.content == old.content) {
      ++old_seen;
    } else {
      ++new_seen;
      EXPECT_EQ(now.content, written.content) << "the old entry or the new one, whole";
      ASSERT_EQ(write_progs(), 0);
    }
  }
  RecordProperty("old_seen", old_seen);
  RecordProperty("new_seen", new_seen);
}

// A catalog whose writer was killed at each storage operation of an entry's
// write in turn, deleted or renamed through 30/221 or 30/245 before anyone
// opened it: a delete takes the journal the writer left with the member; a
// rename leaves no journal apart from its member, and the catalog reads
// whole afterwards, old or new, under whichever name holds it.
TEST_F(StoreSweeps, ACatalogLeftByAKilledWriterIsDeletedOrRenamedWithItsJournal) {
  Held old, written;
  int64_t operations = 0;
  ASSERT_NO_FATAL_FAILURE(measure_opts_write(&old, &written, &operations));
  int wstatus = 0;
  int journals = 0;
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "rename" : "delete");
    for (int64_t k = 1; k <= operations; ++k) {
      SCOPED_TRACE("killed at operation " + std::to_string(k));
      for (const fs::path& f : fs::directory_iterator(lib->directory())) fs::remove(f);
      ASSERT_EQ(write_progs(), 0);
      wstatus = qel::test::kill_vfs::run_killed_at(k, [&] { return write_opts_in_child(*lists); });
      ASSERT_TRUE(killed_or_finished(wstatus));
      if (fs::exists(lib->catalog_file("PROGS").string() + "-journal")) ++journals;
      int32_t status = 0;
      if (rename) {
        status = host_util_file_rename("C:\\RES\\progs.qel7bcat", -1,
                                       "C:\\RES\\moved.qel7bcat", -1, nullptr);
      } else {
        char fileref[8];
        std::memset(fileref, ' ', sizeof fileref);
        ASSERT_EQ(host_util_fileref_assign(fileref, "C:\\RES\\progs.qel7bcat", -1, 0, nullptr), 0);
        status = host_util_file_delete(fileref, nullptr);
        EXPECT_EQ(host_util_fileref_clear(fileref, nullptr), 0);
      }
      if (!rename && status == 0) {
        EXPECT_EQ(lib->files(), std::vector<std::string>{});
        continue;
      }
      const char* where = status == 0 ? "MOVED" : "PROGS";
      EXPECT_EQ(fixture::integrity(lib->catalog_file(where), true), "ok");
      const Held now = held(lib->library(), where);
      EXPECT_TRUE(now.content == old.content || now.content == written.content) << now;
      EXPECT_EQ(lib->files(), std::vector<std::string>{store::lower(where) + ".qel7bcat"});
    }
  }
  EXPECT_GT(journals, 0);
  RecordProperty("journals", journals);
}

// --- An environment saved with methods edited in place ------------------------

class EditedMethodsSave : public qel::test::KernelFreesFixture {
 protected:
  EditedMethodsSave() : KernelFreesFixture("store-sweeps-methods") {}

  rsk_method* method(const char* name) {
    const counted_str n = qel::test::counted(name);
    rsk_entry* e = appa_action_find(c, &n);
    return e != nullptr ? static_cast<rsk_method*>(appc_entry_object(c, e, 4)) : nullptr;
  }

  // Two methods in MENV, saved with the "old" edit before each run and then
  // edited to "new" and saved with the n-th storage operation failing, n =
  // 1, 2, ... A failing save answers a failure and leaves the environment's
  // catalog as it was, no file beside it, and the edit still to be saved;
  // with `save_again`, the save after it stores the edit.
  void sweep_save(bool save_again) {
    ASSERT_EQ(create(c, "MENV"), 0);
    const char* const names[] = {"PRICEIT", "INPUTS"};
    for (const char* name : names) {
      const counted_str n = qel::test::counted(name), d = qel::test::counted("");
      rsk_entry* e = nullptr;
      ASSERT_EQ(appa_action_create(c, &e, &n, &d, 'P', 0), 0);
    }
    qel::test::MethodEdits edits(c->allocator);
    const auto edit = [&](const std::string& tag) {
      for (const char* name : names) {
        rsk_method* m = method(name);
        ASSERT_NE(m, nullptr);
        edits.edit(m, tag == "old" ? 'P' : 'I', tag + " " + name,
                   {"arg R num;", "price = (R * 2);", "* " + tag});
      }
    };
    // The editor's blocks are given back once the kernel holds its copies.
    const auto save = [&](const std::string& tag) {
      ASSERT_NO_FATAL_FAILURE(edit(tag));
      ASSERT_EQ(appc_env_save(c, 0), 0);
      edits.give_back();
    };
    const fs::path dir = root / "C" / "envs";
    ASSERT_NO_FATAL_FAILURE(save("new"));
    const Held written = held(envs, "MENV");
    ASSERT_NO_FATAL_FAILURE(save("old"));
    ASSERT_NE(held(envs, "MENV").content, written.content);

    const fixture::FaultVfsAsDefault fault_vfs;  // every catalog through it
    ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(fault.what);
      int failures = 0;
      bool done = false;
      for (int64_t n = 1; n < 2000 && !done; ++n) {
        SCOPED_TRACE("fault at operation " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(save("old"));
        const Held old = held(envs, "MENV");
        const std::vector<std::string> files = qel::test::file_names(dir);
        ASSERT_NO_FATAL_FAILURE(edit("new"));
        store::fault_vfs_arm(fault.ops, n, fault.rc);
        const int32_t rc = appc_env_save(c, 0);
        const bool fired = store::fault_vfs_fired();
        store::fault_vfs_disarm();
        if (rc != 0) {
          ++failures;
          EXPECT_TRUE(fired);
          EXPECT_EQ(held(envs, "MENV"), old);
          EXPECT_EQ(qel::test::file_names(dir), files) << "a file left behind";
          EXPECT_EQ(appc_env_changed(c, 0), 1) << "the edit is still to be saved";
          if (!save_again) {
            // The next run's save gives the kernel its own copies again.
            continue;
          }
          ASSERT_EQ(appc_env_save(c, 0), 0);
        } else {
          done = !fired;
        }
        edits.give_back();
        EXPECT_EQ(held(envs, "MENV").content, written.content);
      }
      EXPECT_TRUE(done);
      EXPECT_GT(failures, 0);
    }
    ASSERT_NO_FATAL_FAILURE(save("old"));
  }
};

// The save (C18) first gives each edited method's definition to the working
// layer, then writes the layer into the environment.
TEST_F(EditedMethodsSave, ASaveFailingAtAnyStorageOperationLeavesTheEnvironmentAsItWas) {
  sweep_save(false);
}

// A method whose definition the sync took but could not stage into the
// working layer is still to be saved: the save after the failed one stores
// it (the kernel gives the method its definition back when the stage fails).
TEST_F(EditedMethodsSave, TheSaveAfterAFailedOneStoresTheEdit) { sweep_save(true); }

}  // namespace store_sweeps_test
}  // namespace
