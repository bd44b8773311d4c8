// Tests of the distinct-value sets: numbers equal within the tolerance, the
// ranks of missing values, character values of a fixed width, the arrays in
// insertion and in sorted order, look-ups (a wide value's probe from the
// pool), refusals, out of memory at every allocation with nothing left in the
// pool, and the export into a kind-B catalog entry read back by the store,
// the entry services and the sqlite3 shell. Each test has a private pool of
// its own that holds no block once its sets are freed.
#include "src/displays/riskg/valset.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/memory/pools.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "platform/store/fault_vfs.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

namespace store = qel::store;
using qel::host_special_missing;
using qel::platform::HostPool;

// A number as the array and the export hold it: right-aligned in 16.
std::string text16(const std::string& shown) { return std::string(16 - shown.size(), ' ') + shown; }

class ValsetTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    own = host_util_pool_new(0, 0, nullptr, 0);
    ASSERT_NE(own, nullptr);
  }
  void TearDown() override {
    host.faults().clear();
    if (own != nullptr) {
      EXPECT_EQ(live(), 0u) << "blocks left in the set's pool";
      own->destroy(own);
    }
    HostFixture::TearDown();
  }
  uint64_t live() const { return HostPool::from(own)->live_blocks(); }

  valset* make(int32_t kind, int32_t width, int32_t format_code = 0) {
    valset* set = nullptr;
    EXPECT_EQ(valset_new(&set, own, kind, width, format_code), valset_ok);
    return set;
  }
  static int32_t put(valset* set, double x) { return valset_insert(set, &x); }
  static int32_t put(valset* set, const std::string& text) {
    std::string padded = text;
    padded.resize(static_cast<size_t>(valset_width(set)), ' ');
    return valset_insert(set, padded.data());
  }
  static std::string array(valset* set, int32_t mode) {
    char* out = reinterpret_cast<char*>(1);
    const int32_t rc = valset_to_array(set, mode, &out);
    EXPECT_EQ(rc, valset_ok);
    if (out == nullptr) return "(null)";
    return std::string(out, static_cast<size_t>(valset_width(set)) * valset_count(set));
  }
  static int32_t index_of(valset* set, double x) { return valset_index(set, &x); }

  host_pool* own = nullptr;
};

// ------------------------------------------------------------ numbers

TEST_F(ValsetTest, NumbersWithinTheToleranceAreOneValue) {
  struct Case {
    double first, second;
    int32_t answer;  // of inserting the second
    int32_t count;
  };
  const Case cases[] = {
      {1.0, 1.0 + 1e-14, valset_present, 1},
      {1.0, 1.0 + 2e-13, valset_ok, 2},  // beyond 2 x 500 x 2^-53
      {-1.0, -1.0 - 1e-14, valset_present, 1},
      {1e6, 1e6 * (1 + 5e-14), valset_present, 1},
      {0.0, 1e-300, valset_ok, 2},
      {0.0, -0.0, valset_present, 1},
      {1.0, -1.0, valset_ok, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    valset* set = make(valset_numeric, 0);
    ASSERT_EQ(put(set, c.first), valset_ok);
    EXPECT_EQ(put(set, c.second), c.answer);
    EXPECT_EQ(valset_count(set), c.count);
    EXPECT_EQ(index_of(set, c.first), 0);
    EXPECT_EQ(index_of(set, c.second), c.count - 1);
    EXPECT_EQ(valset_free(set), valset_ok);
  }
  EXPECT_EQ(live(), 0u);
}

// Missing values come before every number: "_", then kind 45 ("-"), then
// ".", then the letters; two missing values of one kind are one value.
TEST_F(ValsetTest, MissingValuesRankBeforeNumbers) {
  const double underscore = host_special_missing('_');
  const double dash = host_special_missing('-');
  const double dot = host_special_missing('.');
  const double a = host_special_missing('A');
  const double z = host_special_missing('Z');
  ASSERT_NE(std::memcmp(&dash, &dot, sizeof dot), 0) << "kind 45 is a special missing value";
  // The same orders whatever the insertion order.
  const std::vector<std::vector<double>> orders = {
      {5, dot, a, underscore, dash, z, -1e300},
      {z, a, dot, dash, underscore, 5, -1e300},
      {-1e300, dash, 5, underscore, a, z, dot},
  };
  for (const auto& order : orders) {
    valset* set = make(valset_numeric, 0);
    for (double x : order) ASSERT_EQ(put(set, x), valset_ok);
    EXPECT_EQ(put(set, host_special_missing('A')), valset_present);
    EXPECT_EQ(put(set, std::bit_cast<double>(std::bit_cast<uint64_t>(dot) | 1)), valset_present)
        << "any other NaN is the missing value";
    EXPECT_EQ(put(set, std::bit_cast<double>(std::bit_cast<uint64_t>(dot) | 0xD1ull << 40)),
              valset_present)
        << "kind 46 written into byte 5 is the missing value";
    EXPECT_EQ(put(set, -std::numeric_limits<double>::infinity()), valset_present)
        << "an infinity is a missing value and shown as one";
    EXPECT_EQ(array(set, 1), text16("_") + text16(".") + text16(".") + text16("A") +
                                 text16("Z") + text16("-1E300") + text16("5"));
    int32_t rank = 0;
    for (double x : {underscore, dash, dot, a, z, -1e300, 5.0})
      EXPECT_EQ(index_of(set, x), rank++) << "rank " << rank;
    EXPECT_EQ(valset_free(set), valset_ok);
  }
}

// The numbers' texts in the array come from the number-to-text service with
// the set's format code: the best fit (89) unless the creator gave one.
TEST_F(ValsetTest, NumbersBecomeTextsOfSixteen) {
  valset* set = make(valset_numeric, 99);
  EXPECT_EQ(valset_width(set), valset_number_width) << "the width argument is not used";
  EXPECT_EQ(set->format_code, valset_default_format);
  for (double x : {10000000000.0, 5.0, 0.001, -2.5}) ASSERT_EQ(put(set, x), valset_ok);
  EXPECT_EQ(array(set, 0), text16("10000000000") + text16("5") + text16("0.001") + text16("-2.5"));
  EXPECT_EQ(array(set, 1), text16("-2.5") + text16("0.001") + text16("5") + text16("10000000000"));
  EXPECT_EQ(valset_free(set), valset_ok);

  host_format_handle date = 0;
  ASSERT_EQ(host_util_format_find(nullptr, "DATE", 4, host_format_kind_format, &date), 0);
  set = make(valset_numeric, 0, date);
  EXPECT_EQ(set->format_code, date);
  ASSERT_EQ(put(set, 0.0), valset_ok);
  EXPECT_EQ(array(set, 1), text16("01JAN1960"));
  EXPECT_EQ(valset_free(set), valset_ok);
}

// ------------------------------------------------------------ characters

TEST_F(ValsetTest, CharacterValuesOfAFixedWidth) {
  valset* set = make(valset_character, 4);
  EXPECT_EQ(valset_width(set), 4);
  EXPECT_EQ(put(set, "B"), valset_ok);
  EXPECT_EQ(put(set, "A"), valset_ok);
  EXPECT_EQ(put(set, "B"), valset_present);
  EXPECT_EQ(valset_count(set), 2);
  EXPECT_EQ(array(set, 0), "B   A   ") << "mode 0 keeps the insertion order";
  const uint64_t blocks = live();
  EXPECT_EQ(array(set, 1), "A   B   ");
  EXPECT_EQ(live(), blocks) << "the earlier array was given back";
  EXPECT_EQ(valset_index(set, "A   "), 0);
  EXPECT_EQ(valset_index(set, "B   "), 1);
  EXPECT_EQ(array(set, 0), "A   B   ") << "mode 0 after mode 1: the sorted positions";

  // Bytes compare unsigned; blanks are part of the value.
  EXPECT_EQ(put(set, "\xe9t\xe9"), valset_ok);
  EXPECT_EQ(put(set, " A"), valset_ok);
  EXPECT_EQ(put(set, "a"), valset_ok);
  EXPECT_EQ(array(set, 1), " A  A   B   a   \xe9t\xe9 ");
  EXPECT_EQ(valset_free(set), valset_ok);
}

// The probe of a look-up lies on the stack while the node fits in 2048
// bytes, and comes from the set's pool when the width needs more: a pool
// that fails then finds nothing.
TEST_F(ValsetTest, LookUpsAndTheirProbe) {
  struct Case {
    int32_t width;
    bool probe_from_pool;
  };
  for (const Case c : {Case{4, false}, Case{2048 - valset_char_offset, false},
                       Case{2048 - valset_char_offset + 1, true}, Case{5000, true}}) {
    SCOPED_TRACE(c.width);
    valset* set = make(valset_character, c.width);
    std::string here(static_cast<size_t>(c.width), ' '), last = here, absent = here;
    here[0] = 'H';
    last[static_cast<size_t>(c.width) - 1] = 'L';
    absent[0] = 'X';
    ASSERT_EQ(valset_insert(set, here.data()), valset_ok);
    ASSERT_EQ(valset_insert(set, last.data()), valset_ok);
    const valset_node* node = valset_find(set, last.data());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(node) + valset_char_offset, last.data(),
                          last.size()),
              0);
    EXPECT_EQ(valset_index(set, here.data()), 0);
    EXPECT_EQ(valset_index(set, last.data()), 1);
    EXPECT_EQ(valset_find(set, absent.data()), nullptr);
    EXPECT_EQ(valset_index(set, absent.data()), -1);
    const uint64_t blocks = live();
    host.faults().fail_nth(1);
    EXPECT_EQ(valset_find(set, here.data()) == nullptr, c.probe_from_pool);
    host.faults().clear();
    EXPECT_EQ(live(), blocks) << "the probe was given back";
    EXPECT_EQ(valset_free(set), valset_ok);
  }
  valset* numbers = make(valset_numeric, 0);
  ASSERT_EQ(put(numbers, 2.0), valset_ok);
  const double near = 2.0 + 1e-14, far = 2.1;
  EXPECT_NE(valset_find(numbers, &near), nullptr);
  EXPECT_EQ(valset_find(numbers, &far), nullptr);
  EXPECT_EQ(valset_free(numbers), valset_ok);
}

// ------------------------------------------------------------ refusals

TEST_F(ValsetTest, CreationRefusals) {
  struct Case {
    const char* what;
    bool pool, out;
    int32_t kind, width, status;
  };
  const Case cases[] = {
      {"character width 0", true, true, valset_character, 0, valset_bad_width},
      {"character width -1", true, true, valset_character, -1, valset_bad_width},
      {"kind 3", true, true, 3, 8, valset_bad_kind},
      {"kind 0", true, true, 0, 8, valset_bad_kind},
      {"no pool", false, true, valset_character, 8, valset_no_set},
      {"no out", true, false, valset_character, 8, valset_no_set},
      {"numeric, width 0", true, true, valset_numeric, 0, valset_ok},
      {"character width 1", true, true, valset_character, 1, valset_ok},
      {"character width 32,767", true, true, valset_character, 32767, valset_ok},
      {"character width 32,768: its length would not fit the export's 16 bits", true, true,
       valset_character, 32768, valset_bad_width},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    valset* set = reinterpret_cast<valset*>(1);
    EXPECT_EQ(valset_new(c.out ? &set : nullptr, c.pool ? own : nullptr, c.kind, c.width, 0),
              c.status);
    if (!c.out) continue;
    if (c.status == valset_ok) {
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(valset_count(set), 0);
      EXPECT_EQ(valset_free(set), valset_ok);
    } else if (c.pool) {
      EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(live(), 0u) << "the header was given back";
  }
}

TEST_F(ValsetTest, NoSetNoValueNoOutput) {
  valset* set = make(valset_character, 3);
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(valset_to_array(set, 1, &out), valset_ok);
  EXPECT_EQ(out, nullptr) << "an empty set has no array";
  EXPECT_EQ(valset_to_array(set, 1, nullptr), valset_no_output);
  EXPECT_EQ(valset_to_array(nullptr, 1, &out), valset_no_set);
  EXPECT_EQ(valset_insert(nullptr, "abc"), valset_no_set);
  EXPECT_EQ(valset_insert(set, nullptr), valset_no_set);
  EXPECT_EQ(valset_count(set), 0);
  EXPECT_EQ(valset_width(nullptr), 0);
  EXPECT_EQ(valset_count(nullptr), 0);
  EXPECT_EQ(valset_find(nullptr, "abc"), nullptr);
  EXPECT_EQ(valset_find(set, nullptr), nullptr);
  EXPECT_EQ(valset_index(nullptr, "abc"), -1);
  EXPECT_EQ(valset_index(set, "abc"), -1);
  int stream = 0;
  EXPECT_EQ(valset_export(nullptr, &stream), valset_no_set);
  EXPECT_EQ(valset_export(set, nullptr), valset_no_output);
  EXPECT_EQ(valset_free(nullptr), valset_no_set);
  EXPECT_EQ(valset_free(set), valset_ok);
}

// A compare that contradicts itself makes the tree refuse the node (8604);
// the tree then holds a node the set does not count, and a walk that meets
// another number of nodes than the set counts answers 8606. The set is still
// freed whole.
TEST_F(ValsetTest, ARefusingTreeAndAMiscountedWalk) {
  valset* set = make(valset_character, 2);
  ASSERT_EQ(put(set, "M"), valset_ok);
  static int calls;
  calls = 0;
  set->cmp = [](const ztre_node*, const ztre_node*, int32_t, int32_t) -> int32_t {
    return ++calls % 2;  // "larger", then "equal"
  };
  host.log().clear();
  EXPECT_EQ(put(set, "Q"), valset_tree_refused);
  EXPECT_TRUE(host.log().contains("ztrebld: invalid compare"));
  EXPECT_EQ(valset_count(set), 1);
  // The refused node stays linked as a leaf: the walk meets two nodes.
  set->cmp = valset_cmp_char;
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(valset_to_array(set, 1, &out), valset_walk_mismatch);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(valset_free(set), valset_ok);
}

// ------------------------------------------------------------ out of memory

// Every allocation of a whole life of a set fails in turn: the call that
// met it answers 8601 (a look-up: nothing found), the set stays usable, and
// the pool holds no block once the set is freed.
TEST_F(ValsetTest, OutOfMemoryAtEveryAllocation) {
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    host.faults().fail_nth(n);
    int failures = 0;
    const auto step = [&](int32_t rc) {
      if (rc == valset_no_memory) {
        ++failures;
        return false;
      }
      EXPECT_TRUE(rc == valset_ok || rc == valset_present) << rc;
      return true;
    };
    valset* set = reinterpret_cast<valset*>(1);
    if (!step(valset_new(&set, own, valset_character, 3000, 0))) {
      EXPECT_EQ(set, nullptr);
      EXPECT_EQ(live(), 0u);
      continue;
    }
    std::vector<std::string> values;
    for (const char* v : {"K", "C", "X", "C", "A"}) {
      values.emplace_back(3000, ' ');
      values.back()[0] = *v;
    }
    const std::string* present = nullptr;
    std::set<std::string> distinct;
    for (const std::string& v : values) {
      if (step(valset_insert(set, v.data()))) {
        present = &v;
        distinct.insert(v);
      }
    }
    EXPECT_EQ(valset_count(set), static_cast<int32_t>(distinct.size()));
    char* out = reinterpret_cast<char*>(1);
    if (!step(valset_to_array(set, 1, &out))) {
      EXPECT_EQ(out, nullptr);
    }
    ASSERT_NE(present, nullptr);
    if (valset_find(set, present->data()) == nullptr) ++failures;  // its probe is allocated
    EXPECT_EQ(valset_free(set), valset_ok);
    EXPECT_EQ(live(), 0u);
    if (failures == 0) {
      // The header, five nodes (a repeated value's too), the array, the probe.
      EXPECT_EQ(n, 9u);
      break;
    }
    EXPECT_EQ(failures, 1);
  }
}

// ------------------------------------------------------------ export


// Values exported into kind-B entries of the catalog RES.VALS through the
// host's entry services.
class ValsetExport : public ValsetTest {
 protected:
  void SetUp() override {
    ValsetTest::SetUp();
    entries_before = qel::platform::entry_live_handles();
    lib = std::make_unique<fixture::TempLibrary>("RES", "C/RES");
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(lib->root()));
    ASSERT_EQ(host.part<qel::platform::HostLibrefs>().assign("RES", "C:\\RES"), 0);
    open(host_catalog_update);
  }
  // Opens RES.VALS, closing the handle held: the new connection goes
  // through the VFS that is the default now.
  void open(int32_t mode) {
    if (catalog != nullptr) {
      ASSERT_EQ(host_lib_catalog_close(catalog, 0), 0);
    }
    catalog = nullptr;
    const host_catalog_req r = fixture::catalog_request("RES", "VALS", mode);
    ASSERT_EQ(host_lib_catalog_open(&r, &catalog), 0);
  }
  void TearDown() override {
    if (catalog != nullptr) {
      EXPECT_EQ(host_lib_catalog_close(catalog, 0), 0);
    }
    EXPECT_EQ(qel::platform::entry_live_handles(), entries_before);
    lib.reset();
    ValsetTest::TearDown();
  }
  host_entry_req request(const char* name, int32_t access) const {
    return fixture::entry_request(catalog, name, "VALSET", access);
  }
  // Exports the set into the entry; the export's status, then the close's.
  std::pair<int32_t, int32_t> export_to(valset* set, const char* name,
                                        int32_t access = host_entry_write) {
    const host_entry_req r = request(name, access);
    void* entry = nullptr;
    EXPECT_EQ(host_lib_entry_open(&r, &entry), 0);
    const int32_t status = valset_export(set, entry);
    return {status, host_lib_entry_close(entry, 0)};
  }
  std::string stored(const char* name, int32_t* status) const {
    auto opened = store::Catalog::open(lib->library(), "VALS", store::CatalogMode::read);
    std::string bytes;
    *status = opened.status != 0 ? opened.status : opened.value->read_bytes(name, "VALSET", &bytes);
    return bytes;
  }

  std::unique_ptr<fixture::TempLibrary> lib;
  void* catalog = nullptr;
  uint64_t entries_before = 0;
};

// A 16-bit length in native order, then the bytes.
std::string item(const std::string& bytes) {
  const auto length = static_cast<int16_t>(bytes.size());
  std::string out(reinterpret_cast<const char*>(&length), sizeof length);
  return out + bytes;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out;
}

TEST_F(ValsetExport, ValuesInAscendingOrderReadBackThreeWays) {
  valset* chars = make(valset_character, 6);
  for (const char* v : {"GAMMA", "A", "", "BETA", "A", " LEAD"}) put(chars, v);
  valset* numbers = make(valset_numeric, 0);
  for (double x : {5.0, -2.5, host_special_missing('.'), 5.0 + 1e-14}) put(numbers, x);
  valset* empty = make(valset_numeric, 0);
  struct Case {
    const char* entry;
    valset* set;
    std::string bytes;
  };
  const Case cases[] = {
      {"CHARS", chars,
       item("") + item(" LEAD") + item("A") + item("BETA") + item("GAMMA")},
      {"NUMBERS", numbers, item(text16(".")) + item(text16("-2.5")) + item(text16("5"))},
      {"EMPTY", empty, ""},  // held values before: see below
  };
  // An entry that held values holds none once an empty set is exported into
  // it (not the values it held, and not no entry).
  ASSERT_EQ(export_to(numbers, "EMPTY"), std::make_pair(0, 0));
  const std::filesystem::path file = lib->catalog_file("VALS");
  const bool shell = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(export_to(c.set, c.entry), std::make_pair(0, 0));
    int32_t status = -1;
    EXPECT_EQ(stored(c.entry, &status), c.bytes);
    EXPECT_EQ(status, 0);

    const host_entry_req r = request(c.entry, host_entry_read);
    void* entry = nullptr;
    ASSERT_EQ(host_lib_entry_open(&r, &entry), 0);
    int64_t size = -1;
    int32_t kind = 0;
    EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_size, &size), 0);
    EXPECT_EQ(size, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(host_lib_entry_attr(&r, entry, host_entry_attr_kind, &kind), 0);
    EXPECT_EQ(kind, 'B');
    EXPECT_EQ(host_lib_entry_close(entry, 0), 0);

    if (!shell) continue;
    const std::string command = "sqlite3 -readonly '" + file.string() +
                                "' \"select kind, hex(data) from entry where name = '" +
                                c.entry + "' and type = 'VALSET'\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(answer, "B|" + hex(c.bytes) + "\n");
  }
  // The export numbers the nodes in the order written.
  EXPECT_EQ(valset_index(chars, "      "), 0);
  EXPECT_EQ(valset_index(chars, "GAMMA "), 4);
  EXPECT_EQ(index_of(numbers, 5.0), 2);
  for (valset* set : {chars, numbers, empty}) EXPECT_EQ(valset_free(set), valset_ok);
  if (!shell) GTEST_SKIP() << "no sqlite3 program on the path: the shell's reading was not checked";
}

// A storage fault at the commit of the close: the catalog holds what it held
// before the export. A write the entry refuses (a read handle) is the
// export's answer.
TEST_F(ValsetExport, FailuresLeaveTheEntryAsItWas) {
  valset* set = make(valset_character, 4);
  for (const char* v : {"OLD", "ONE"}) put(set, v);
  ASSERT_EQ(export_to(set, "E"), std::make_pair(0, 0));
  const std::string old = item("OLD") + item("ONE");
  ASSERT_EQ(put(set, "NEW"), valset_ok);
  {
    const fixture::FaultVfsAsDefault fault_vfs;
    ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
    open(host_catalog_update_existing);  // through the fault VFS
    for (const int rc : {SQLITE_FULL, SQLITE_IOERR}) {
      SCOPED_TRACE(rc);
      store::fault_vfs_arm(store::fault_write | store::fault_sync, 1, rc);
      const auto [exported, closed] = export_to(set, "E");
      EXPECT_TRUE(store::fault_vfs_fired());
      store::fault_vfs_disarm();
      EXPECT_EQ(exported, 0);
      EXPECT_LT(closed, 0);
      int32_t status = -1;
      EXPECT_EQ(stored("E", &status), old);
      EXPECT_EQ(status, 0);
    }
    open(host_catalog_update_existing);  // through the default VFS again
  }
  EXPECT_EQ(export_to(set, "E", host_entry_read), std::make_pair(host_request_invalid, 0));
  int32_t status = -1;
  EXPECT_EQ(stored("E", &status), old);
  EXPECT_EQ(export_to(set, "E"), std::make_pair(0, 0));
  EXPECT_EQ(stored("E", &status), item("NEW") + item("OLD") + item("ONE"));
  EXPECT_EQ(valset_free(set), valset_ok);
}

}  // namespace
