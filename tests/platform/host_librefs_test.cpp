// The host's libref table and member tests (vector 39) and its options and
// debug-context services, as the modules call them through their stubs:
// assigning librefs to directories under the root (names, engines, refused
// texts, replacement), querying, clearing and walking them, member files by
// member type, the test knobs, option switches and texts, the message records
// and upper-casing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_files.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/host.h"
#include "platform/host/text/options.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::HostLibrefs;
using qel::platform::HostOptions;
using qel::platform::HostPaths;

// Only the bits under the mask are compared, so a status may carry anything in its other bits and
// still count as unassigned. The cast to unsigned keeps the comparison on bit patterns, since
// these statuses can be negative as int32_t.
bool unassigned(int32_t status) {
  return (static_cast<uint32_t>(status) & host_libref_status_mask) == host_libref_unassigned;
}

// Libref and engine fields are counted bytes with no NUL to rely on, so the result keeps the
// trailing blanks and the expected texts in the tests are padded to eight.
std::string field(const char* bytes, std::size_t n) { return std::string(bytes, n); }

// A query of one libref; the status, and the record it filled.
struct Queried {
  int32_t status;
  host_libref_info info;
};
// Exactly eight bytes are copied, so the literal passed must supply at least eight, blank-padded
// or with bytes after an inner NUL. The record starts zeroed, which lets a test check that a
// failed query leaves a null path. The path in the result is the host's own pointer, not a copy.
Queried query(const char* libref, void* task = nullptr) {
  Queried q{};
  std::memcpy(q.info.libref, libref, 8);
  q.status = host_lib_libref_query(task, &q.info);
  return q;
}

// Like query, this needs eight readable bytes at libref. The rest of the record stays zero, so the
// service has nothing but the name to go by.
int32_t clear(const char* libref) {
  host_libref_info info{};
  std::memcpy(info.libref, libref, 8);
  return host_lib_libref_clear(nullptr, &info);
}

// The length -2 belongs to this helper alone and means "measure the text here". A length of -1
// goes through unchanged, which is how the NUL-terminated form of the service is reached, and a
// positive length may stop short of the end of the text.
int32_t assign(const char* libref, const char* engine, const char* directory,
               int32_t length = -2) {
  if (length == -2) length = static_cast<int32_t>(std::strlen(directory));
  return host_lib_libref_assign(nullptr, libref, engine, directory, length, nullptr, nullptr);
}

// The librefs a walk gives, in order, until the walk ends with its status.
std::vector<std::string> walk(int32_t* end_status) {
  // The service moves the position itself, so the loop only hands the same variable back. If the
  // limit of 1000 steps is reached, end_status is not written, and a caller that preset it to 0
  // then also fails its check for the end status.
  std::vector<std::string> names;
  int32_t position = 0;
  for (int i = 0; i < 1000; ++i) {
    host_libref_info info{};
    const int32_t status = host_lib_libref_next(nullptr, &position, &info);
    if (status != 0) {
      *end_status = status;
      return names;
    }
    names.push_back(field(info.libref, 8));
  }
  ADD_FAILURE() << "the walk does not end";
  return names;
}

class HostLibrefsTest : public qel::test::HostFixture {
 protected:
  // The base fixture is set up first because the last step needs its host. The directory "C" under
  // the root stands for the drive C:, plain.txt is there to be refused as not a directory, and
  // "outside" lies beside the root so that a path climbing out of it would find a real directory.
  void SetUp() override {
    HostFixture::SetUp();
    base = qel::test::test_directory("qel-librefs");
    root = base / "root";
    fs::create_directories(root / "C" / "data" / "trades");
    fs::create_directories(root / "C" / "data" / "portfolio");
    fs::create_directories(base / "outside");
    std::ofstream(root / "C" / "data" / "plain.txt") << "x";
    ASSERT_TRUE(host.part<HostPaths>().set_root(root));
  }
  void TearDown() override {
    fs::remove_all(base);
    HostFixture::TearDown();
  }
  HostLibrefs& table() { return host.part<HostLibrefs>(); }
  HostOptions& options() { return host.part<HostOptions>(); }
  fs::path trades() const { return root / "C" / "data" / "trades"; }

  fs::path base, root;
};

TEST_F(HostLibrefsTest, AssignTakesNamesEnginesAndDirectories) {
  struct Case {
    const char* what;
    const char* libref;
    const char* engine;  // null: none passed
    const char* directory;
    int32_t length;  // -2: the text's length
    int32_t status;
    const char* stored_libref;
    const char* stored_engine;
    const char* stored_text;
  };
  // The "up and out" text would resolve from root/C through the root to base, where "outside"
  // exists, so its refusal comes from leaving the root and not from a missing directory. "ends at
  // NUL" has bytes after the NUL to show that they are dropped and replaced by blanks. "counted
  // text" gives 14, which cuts the XYZ from its text.
  const Case cases[] = {
      {"plain", "WORK    ", nullptr, "C:\\data\\trades", -2, 0, "WORK    ", "V9      ",
       "C:\\data\\trades"},
      {"lower case, full eight", "abcdefgh", "base    ", "C:\\data\\trades", -2, 0, "ABCDEFGH",
       "BASE    ", "C:\\data\\trades"},
      {"ends at NUL", "x_1\0zzzz", "V9      ", "C:\\data\\trades", -2, 0, "X_1     ", "V9      ",
       "C:\\data\\trades"},
      {"blank engine", "_A      ", "        ", "C:\\data\\trades", -2, 0, "_A      ", "V9      ",
       "C:\\data\\trades"},
      {"engine starting with NUL", "B       ", "\0BASE   ", "C:\\data\\trades", -2, 0,
       "B       ", "V9      ", "C:\\data\\trades"},
      {"text kept as written", "C       ", nullptr, "c:/data//trades\\", -2, 0, "C       ",
       "V9      ", "c:/data//trades\\"},
      {"NUL-terminated text", "D       ", nullptr, "C:\\data\\portfolio", -1, 0, "D       ",
       "V9      ", "C:\\data\\portfolio"},
      {"counted text", "E       ", nullptr, "C:\\data\\tradesXYZ", 14, 0, "E       ", "V9      ",
       "C:\\data\\trades"},
      {"starts with a digit", "1ABC    ", nullptr, "C:\\data\\trades", -2, host_name_invalid, nullptr, nullptr, nullptr},
      {"blank inside", "AB C    ", nullptr, "C:\\data\\trades", -2, host_name_invalid, nullptr, nullptr, nullptr},
      {"all blank", "        ", nullptr, "C:\\data\\trades", -2, host_name_invalid, nullptr, nullptr, nullptr},
      {"bad character", "AB-C    ", nullptr, "C:\\data\\trades", -2, host_name_invalid, nullptr, nullptr, nullptr},
      {"bad engine", "F       ", "V 9     ", "C:\\data\\trades", -2, host_name_invalid, nullptr, nullptr, nullptr},
      {"no such directory", "G       ", nullptr, "C:\\data\\none", -2, host_path_missing, nullptr, nullptr, nullptr},
      {"a file", "H       ", nullptr, "C:\\data\\plain.txt", -2, host_path_missing, nullptr, nullptr, nullptr},
      {"up and out", "I       ", nullptr, "C:\\..\\..\\outside", -2, host_path_missing, nullptr, nullptr, nullptr},
      {"local absolute", "J       ", nullptr, "/etc", -2, host_path_missing, nullptr, nullptr, nullptr},
      {"network name", "K       ", nullptr, "\\\\server\\x", -2, host_path_missing, nullptr, nullptr, nullptr},
      {"empty text", "L       ", nullptr, "", -2, host_path_missing, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one table and none clears its libref, because the walk after the loop checks
    // what all of them together left behind.
    EXPECT_EQ(assign(c.libref, c.engine, c.directory, c.length), c.status);
    if (c.status != 0) continue;
    // The query uses the spelling of the assignment, so a lower-case libref is folded on both
    // paths: "abcdefgh" finds the entry and comes back as "ABCDEFGH".
    const Queried q = query(c.libref);
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(field(q.info.libref, 8), c.stored_libref);
    EXPECT_EQ(field(q.info.engine, 8), c.stored_engine);
    ASSERT_NE(q.info.path, nullptr);
    // The text is read by its stated length, which catches a counted text that was stored too
    // long: for "C:\data\tradesXYZ" with length 14 only "C:\data\trades" may come back.
    EXPECT_EQ(std::string(q.info.path, static_cast<std::size_t>(q.info.path_length)),
              c.stored_text);
    EXPECT_EQ(q.info.flags, 0);
  }
  // The eight accepted librefs come in the order they were assigned, which is not alphabetical.
  // The eleven refused ones must have left no entry.
  int32_t end = 0;
  EXPECT_EQ(walk(&end), (std::vector<std::string>{"WORK    ", "ABCDEFGH", "X_1     ", "_A      ",
                                                   "B       ", "C       ", "D       ",
                                                   "E       "}));
  EXPECT_EQ(end, host_end_of_data);
}

TEST_F(HostLibrefsTest, QueryAndClearAnswerForTheTable) {
  // This goes to the table directly, since the stub helper has no argument for the read-only flag.
  // The flag must then come back through the query service.
  ASSERT_EQ(table().assign("trades", "C:\\data\\trades", "", qel::platform::host_libref_read_only),
            0);
  // The address of any local serves as a task here, because the test only checks that the table
  // remembers the pointer of the latest query.
  int task = 0;
  Queried q = query("trades  ", &task);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.info.flags, qel::platform::host_libref_read_only);
  EXPECT_EQ(table().last_task(), &task);

  struct Case {
    const char* what;
    const char* libref;
    bool is_unassigned;
    int32_t status;  // when not unassigned
  };
  const Case cases[] = {
      {"never assigned", "OTHER   ", true, 0},
      {"bad name", "9LIVES  ", false, host_name_invalid},
      {"blank", "        ", false, host_name_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Queried r = query(c.libref);
    // The clear follows the query on the same absent or malformed name, so both services are held
    // to the same answer: unassigned for a good name that is not in the table, invalid for a name
    // that could never be in it.
    const int32_t cleared = clear(c.libref);
    if (c.is_unassigned) {
      EXPECT_TRUE(unassigned(r.status)) << std::hex << r.status;
      EXPECT_TRUE(unassigned(cleared)) << std::hex << cleared;
    } else {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(cleared, c.status);
    }
    EXPECT_EQ(r.info.path, nullptr);
  }
  EXPECT_EQ(host_lib_libref_query(nullptr, nullptr), host_request_invalid);
  EXPECT_EQ(host_lib_libref_clear(nullptr, nullptr), host_request_invalid);

  EXPECT_EQ(clear("TRADES  "), 0);
  EXPECT_TRUE(unassigned(query("TRADES  ").status));
  // Clearing is not idempotent in its status: the first clear gives 0 and the second reports the
  // libref as unassigned.
  EXPECT_TRUE(unassigned(clear("TRADES  ")));
  EXPECT_FALSE(table().find("TRADES").has_value());
}

TEST_F(HostLibrefsTest, ReassigningReplacesInPlace) {
  ASSERT_EQ(assign("FIRST   ", nullptr, "C:\\data\\trades"), 0);
  ASSERT_EQ(assign("SECOND  ", nullptr, "C:\\data\\trades"), 0);
  // The record is taken before FIRST is reassigned and kept, so that the pointer comparison
  // further down can tell whether the change to one entry moved the text of another.
  const Queried second = query("SECOND  ");
  ASSERT_EQ(assign("FIRST   ", "BASE    ", "C:\\data\\portfolio"), 0);
  const Queried q = query("FIRST   ");
  ASSERT_EQ(q.status, 0);
  EXPECT_EQ(field(q.info.engine, 8), "BASE    ");
  EXPECT_EQ(std::string(q.info.path, static_cast<std::size_t>(q.info.path_length)),
            "C:\\data\\portfolio");
  // A refused reassignment leaves the libref as it was.
  EXPECT_EQ(assign("FIRST   ", nullptr, "C:\\data\\none"), host_path_missing);
  EXPECT_EQ(table().find("FIRST")->text, "C:\\data\\portfolio");
  // The other libref's text is still the one handed out.
  EXPECT_EQ(query("SECOND  ").info.path, second.info.path);
  // The old pointer is read through as well as compared. The count 14 is the length of
  // "C:\data\trades".
  EXPECT_EQ(std::string(second.info.path, 14), "C:\\data\\trades");
  int32_t end = 0;
  // FIRST stays ahead of SECOND, so a reassignment keeps the entry's place and does not append it
  // again.
  EXPECT_EQ(walk(&end), (std::vector<std::string>{"FIRST   ", "SECOND  "}));
}

TEST_F(HostLibrefsTest, WalkKeepsItsPlaceWhileTheTableChanges) {
  // The names are out of alphabetical order, so a walk that sorted them would give ALPHA first and
  // fail.
  for (const char* name : {"ZED", "ALPHA", "MID"})
    ASSERT_EQ(table().assign(name, "C:\\data\\trades"), 0);
  int32_t position = 0;
  host_libref_info info{};
  ASSERT_EQ(host_lib_libref_next(nullptr, &position, &info), 0);
  EXPECT_EQ(field(info.libref, 8), "ZED     ");
  EXPECT_EQ(std::string(info.path, static_cast<std::size_t>(info.path_length)), "C:\\data\\trades");
  EXPECT_EQ(field(info.engine, 8), "V9      ");
  // The next one is cleared and a new one added while the walk stands at ZED.
  ASSERT_EQ(table().clear("ALPHA"), 0);
  ASSERT_EQ(table().assign("NEW", "C:\\data\\portfolio"), 0);
  std::vector<std::string> rest;
  int32_t status = 0;
  // The limit of 10 keeps a walk that never ends from hanging the test. MID must not be skipped
  // although the entry between ZED and it has gone, and NEW must be seen although it was added
  // after the walk began.
  for (int i = 0; i < 10 && (status = host_lib_libref_next(nullptr, &position, &info)) == 0; ++i)
    rest.push_back(field(info.libref, 8));
  EXPECT_EQ(rest, (std::vector<std::string>{"MID     ", "NEW     "}));
  EXPECT_EQ(status, host_end_of_data);
  // A position that has reached the end stays there, so a further call gives the end again and
  // does not start over.
  EXPECT_EQ(host_lib_libref_next(nullptr, &position, &info), host_end_of_data);

  int32_t negative = -1;
  EXPECT_EQ(host_lib_libref_next(nullptr, &negative, &info), host_request_invalid);
  EXPECT_EQ(host_lib_libref_next(nullptr, nullptr, &info), host_request_invalid);
  EXPECT_EQ(table().librefs(), (std::vector<std::string>{"ZED     ", "MID     ", "NEW     "}));

  // Once every entry is cleared, a walk from position 0 must end on its first call, with the end
  // status and not an error.
  ASSERT_EQ(table().clear("ZED"), 0);
  ASSERT_EQ(table().clear("MID"), 0);
  ASSERT_EQ(table().clear("NEW"), 0);
  int32_t end = 0;
  EXPECT_TRUE(walk(&end).empty());
  EXPECT_EQ(end, host_end_of_data);
}

TEST_F(HostLibrefsTest, MemberFilesByType) {
  std::ofstream(trades() / "deals.qel7bdat") << "d";
  std::ofstream(trades() / "quotes.qel7bvew") << "v";
  std::ofstream(trades() / "env1.qel7bcat") << "c";
  std::ofstream(trades() / "cube.qel7bmdb") << "m";
  // This file sits one directory above the libref's own, so the member name "..\OUTER" points at
  // something that exists and can only be refused for its form.
  std::ofstream(root / "C" / "data" / "outer.qel7bdat") << "o";
  // The link leads to a regular member file in the same directory. Its case therefore fails only
  // because it is a link, as the directory named like a member fails only because it is not a
  // file.
  fs::create_symlink(trades() / "deals.qel7bdat", trades() / "linked.qel7bdat");
  fs::create_directory(trades() / "folder.qel7bdat");
  ASSERT_EQ(table().assign("TRADES", "C:\\data\\trades"), 0);

  struct Case {
    const char* what;
    const char* libref;
    const char* name;
    int length;  // -1: the name's length
    const char* type;
    int32_t status;
  };
  const Case cases[] = {
      {"data set", "TRADES  ", "DEALS", -1, "DATA    ", 0},
      {"any case", "trades  ", "Deals", -1, "dataset ", 0},
      {"blank-padded name", "TRADES  ", "DEALS   ", -1, "DATA    ", 0},
      {"view as data", "TRADES  ", "QUOTES", -1, "DATA    ", host_member_absent},
      {"view", "TRADES  ", "QUOTES", -1, "VIEW    ", 0},
      {"data view", "TRADES  ", "QUOTES", -1, "DATAVIEW", 0},
      {"catalog", "TRADES  ", "ENV1", -1, "CATALOG ", 0},
      {"catalog as data", "TRADES  ", "ENV1", -1, "DATA    ", host_member_absent},
      {"mddb", "TRADES  ", "CUBE", -1, "MDDB    ", 0},
      {"no such member", "TRADES  ", "NONE", -1, "DATA    ", host_member_absent},
      {"a link", "TRADES  ", "LINKED", -1, "DATA    ", host_member_absent},
      {"a directory", "TRADES  ", "FOLDER", -1, "DATA    ", host_member_absent},
      {"counted name", "TRADES  ", "DEALSXYZ", 5, "DATA    ", 0},
      {"unknown type", "TRADES  ", "DEALS", -1, "TABLE   ", host_member_type_unknown},
      {"blank type", "TRADES  ", "DEALS", -1, "        ", host_member_type_unknown},
      {"unassigned libref", "OTHER   ", "DEALS", -1, "DATA    ",
       static_cast<int32_t>(host_libref_unassigned)},
      {"bad libref", "1OTHER  ", "DEALS", -1, "DATA    ", host_request_invalid},
      {"empty name", "TRADES  ", "", -1, "DATA    ", host_request_invalid},
      {"name of 33", "TRADES  ", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", -1, "DATA    ",
       host_request_invalid},
      {"negative length", "TRADES  ", "DEALS", -5, "DATA    ", host_request_invalid},
      {"leading digit", "TRADES  ", "1DEALS", -1, "DATA    ", host_request_invalid},
      {"a path", "TRADES  ", "..\\OUTER", -1, "DATA    ", host_request_invalid},
      {"a dot", "TRADES  ", "DEALS.X", -1, "DATA    ", host_request_invalid},
      {"blank inside", "TRADES  ", "DE ALS", -1, "DATA    ", host_request_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_member_req request{};
    std::memcpy(request.libref, c.libref, 8);
    const int length = c.length == -1 ? static_cast<int>(std::strlen(c.name)) : c.length;
    request.name_length = static_cast<int16_t>(length);
    // At most 32 bytes are copied, while name_length keeps the length the case asks for. The
    // 33-character name thus arrives as 32 bytes with a length of 33, and "DEALSXYZ" with length 5
    // arrives whole but counts only as DEALS.
    std::memcpy(request.name, c.name, std::min<std::size_t>(std::strlen(c.name), 32));
    std::memcpy(request.type, c.type, 8);
    EXPECT_EQ(host_lib_member_exists(nullptr, &request), c.status);
  }
  EXPECT_EQ(host_lib_member_exists(nullptr, nullptr), host_request_invalid);
}

TEST_F(HostLibrefsTest, KnobsFailTheChosenCall) {
  constexpr int32_t refused = static_cast<int32_t>(0x80001234u);
  // Without a third argument the fault strikes the next call and is then spent: the first
  // assignment of ONE is refused and leaves no entry, and the same call right after it succeeds.
  host.faults().fail("librefs.assign", refused);
  EXPECT_EQ(assign("ONE     ", nullptr, "C:\\data\\trades"), refused);
  EXPECT_FALSE(table().find("ONE").has_value());
  EXPECT_EQ(assign("ONE     ", nullptr, "C:\\data\\trades"), 0);

  // The third argument counts calls from now on. With 2, TWO is assigned, THREE is refused and its
  // repeat succeeds. These calls go to the table directly, so the fault point lies below the stub.
  host.faults().fail("librefs.assign", refused, 2);
  EXPECT_EQ(table().assign("TWO", "C:\\data\\trades"), 0);
  EXPECT_EQ(table().assign("THREE", "C:\\data\\trades"), refused);
  EXPECT_EQ(table().assign("THREE", "C:\\data\\trades"), 0);

  host.faults().fail("librefs.query", refused, 2);
  EXPECT_EQ(query("ONE     ").status, 0);
  const Queried failed = query("ONE     ");
  EXPECT_EQ(failed.status, refused);
  EXPECT_EQ(failed.info.path, nullptr);
  EXPECT_EQ(query("ONE     ").status, 0);

  host.faults().fail("librefs.query", refused);
  // A count of 0 takes back the fault set on the line before, so the query that follows must
  // succeed.
  host.faults().fail("librefs.query", refused, 0);
  EXPECT_EQ(query("ONE     ").status, 0);
}

TEST_F(HostLibrefsTest, OptionsBySwitchAndText) {
  // Names fold to upper case when set, which is why TRACE answers 1 below. Each option is either a
  // switch or a text: GENERIC refuses a text and DEBUG refuses a switch, and the table below shows
  // both unchanged by the refused calls.
  ASSERT_TRUE(options().set_switch("trace", true));
  ASSERT_TRUE(options().set_text("Engine", "V9"));
  EXPECT_FALSE(options().set_text("GENERIC", "x"));
  EXPECT_FALSE(options().set_switch("DEBUG", true));
  EXPECT_FALSE(options().set_switch("", true));

  struct Case {
    const char* name;
    int32_t test;         // 30/39
    const char* value;    // 30/41; null when none
  };
  const Case cases[] = {
      {"GENERIC", 0, nullptr}, {"generic", 0, nullptr}, {"TRACE", 1, nullptr},
      {"DEBUG", qel::platform::host_option_unknown, ""},
      {"engine", qel::platform::host_option_unknown, "V9"},
      {"NOPE", qel::platform::host_option_unknown, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_util_option_get(c.name), c.test);
    // The odd starting value shows that the length is written on every path: it must become 0
    // where there is no text, not stay at -7.
    int32_t length = -7;
    const char* value = host_util_option_value(c.name, &length);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
      EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.value)));
    }
  }
  EXPECT_EQ(host_util_option_get(nullptr), qel::platform::host_option_unknown);
  EXPECT_EQ(host_util_option_value(nullptr, nullptr), nullptr);

  // A text handed out stays as it was when the option is set again.
  const std::string first(40, 'a'), second(40, 'b');
  ASSERT_TRUE(options().set_text("ENGINE", first));
  const char* before = host_util_option_value("ENGINE", nullptr);
  ASSERT_TRUE(options().set_text("ENGINE", second));
  // One side is a std::string, so this compares characters and not addresses: the old pointer must
  // still read forty times 'a' after the second set.
  EXPECT_EQ(before, first);
  EXPECT_EQ(host_util_option_value("ENGINE", nullptr), second);
}

TEST_F(HostLibrefsTest, SwitchesAreRecorded) {
  EXPECT_EQ(host_util_option_set("GENERIC", 1), 0);
  EXPECT_EQ(host_util_option_get("GENERIC"), 1);
  EXPECT_EQ(host_util_option_set("generic", 0), 0);
  EXPECT_EQ(host_util_option_get("GENERIC"), 0);
  EXPECT_EQ(host_util_option_set("DEBUG", 1), qel::platform::host_option_unknown);
  EXPECT_EQ(host_util_option_set("NOPE", 1), qel::platform::host_option_unknown);
  // A value other than 0 or 1 counts as on, so 7 is recorded as true in the history checked below.
  EXPECT_EQ(host_util_option_set("GENERIC", 7), 0);
  EXPECT_EQ(options().switch_state("GENERIC"), true);

  EXPECT_EQ(options().switches_of("Generic"), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(options().switches_of("DEBUG").empty());  // refused: not a switch
  // Refused calls are recorded too: three calls for GENERIC, one for DEBUG and one for NOPE give
  // the five expected. The names are kept folded, so the second record reads GENERIC although the
  // call said "generic".
  const auto calls = options().switch_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].name, "GENERIC");
  EXPECT_EQ(calls[2].name, "DEBUG");
  EXPECT_EQ(calls[2].status, qel::platform::host_option_unknown);
  EXPECT_EQ(options().text("DEBUG"), "");
}

TEST_F(HostLibrefsTest, MessageRecordsAndUpcasing) {
  // The three services each give a record of their own, and the second round of calls must return
  // the same pointers, so a caller may keep one or ask again.
  void* state = host_util_op116(nullptr);
  void* route = host_util_op119(nullptr);
  void* sink = host_util_op117(nullptr);
  EXPECT_NE(state, nullptr);
  EXPECT_NE(route, nullptr);
  EXPECT_NE(sink, nullptr);
  EXPECT_NE(state, route);
  EXPECT_NE(state, sink);
  EXPECT_NE(route, sink);
  EXPECT_EQ(host_util_op116(nullptr), state);
  EXPECT_EQ(host_util_op119(nullptr), route);
  EXPECT_EQ(host_util_op117(nullptr), sink);

  int a = 0, b = 0;
  host_util_op132(&a);
  host_util_op132(&b);
  EXPECT_EQ(options().prepared_tasks(), (std::vector<void*>{&a, &b}));

  struct Case {
    const char* text;
    int32_t length;
    const char* result;
  };
  // The length bounds the change: 3 turns "abcdef" into "ABCdef", and 0 or -1 changes nothing, so
  // a negative length is not taken as a request to measure here. The byte \xe9 stays as it is
  // while the "t" between two of them is raised.
  const Case cases[] = {
      {"syn,Sem_9", 9, "SYN,SEM_9"},
      {"abcdef", 3, "ABCdef"},
      {"abc", 0, "abc"},
      {"abc", -1, "abc"},
      {"\xe9t\xe9", 3, "\xe9T\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The service writes into the buffer it is given, so the literal is copied into a string
    // first.
    std::string text = c.text;
    host_kernel_upcase(text.data(), c.length);
    EXPECT_EQ(text, c.result);
  }
}

}  // namespace

namespace {

// WORK lives at Q:\WORK\<pid> under the root while its host does: made empty
// at start, with the directories of dead processes removed and everything
// else under Q:\WORK left alone; gone with the host.
TEST_F(HostLibrefsTest, WorkLibraryLivesUnderTheRootWhileItsHostDoes) {
  const fs::path work = root / "Q" / "WORK";
  // The child exits at once and waitpid reaps it, so its number no longer names a process when it
  // is returned. The child leaves through _exit so that it does not run the exit handlers or flush
  // the buffers it inherited from the test process.
  const auto dead_pid = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
  };
  const std::string dead = dead_pid(), dead_link = dead_pid();
  const std::string mine = std::to_string(::getpid());
  fs::create_directories(work / dead / "old");
  fs::create_directories(work / std::to_string(::getppid()));  // alive
  fs::create_directories(work / "notes");
  // A leading zero is not how a process number is written, so this directory must be left alone
  // even though it consists of digits.
  fs::create_directories(work / "0123");
  fs::create_directories(work / mine);
  std::ofstream(work / mine / "left.txt") << "x";  // a dead process of this pid
  std::ofstream(base / "outside" / "kept.txt") << "x";
  // The link has the name of a dead process but leads out of the root. The cleanup must neither
  // remove it nor follow it, which the checks on the link itself and on kept.txt confirm.
  fs::create_directory_symlink(base / "outside", work / dead_link);
  {
    qel::platform::AssembledHost other;
    ASSERT_TRUE(other.part<HostPaths>().set_root(root));
    ASSERT_EQ(other.part<qel::platform::WorkLibrary>().assign(), 0);
    const auto entry = other.part<HostLibrefs>().find("WORK");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->text, "Q:\\WORK\\" + mine);
    // Both sides are made canonical, so a link somewhere in the path of the test directory cannot
    // make equal directories look different.
    EXPECT_EQ(fs::canonical(entry->directory), fs::canonical(work / mine));
    EXPECT_TRUE(fs::is_empty(work / mine));
    EXPECT_FALSE(fs::exists(work / dead));
    for (const char* kept : {"notes", "0123"}) EXPECT_TRUE(fs::is_directory(work / kept)) << kept;
    EXPECT_TRUE(fs::is_directory(work / std::to_string(::getppid())));
    EXPECT_TRUE(fs::is_symlink(work / dead_link));
    EXPECT_TRUE(fs::exists(base / "outside" / "kept.txt"));
    // This file stays in WORK when the host goes out of scope, so the check that follows proves
    // that the directory is removed with its contents and not only when empty.
    std::ofstream(work / mine / "made.qel7bdat") << "x";
  }
  EXPECT_FALSE(fs::exists(work / mine));
  EXPECT_TRUE(fs::is_directory(work / "notes"));

  // Alone under a fresh root, WORK takes its parents with it.
  const fs::path fresh = base / "fresh";
  fs::create_directories(fresh);
  {
    qel::platform::AssembledHost other;
    ASSERT_TRUE(other.part<HostPaths>().set_root(fresh));
    ASSERT_EQ(other.part<qel::platform::WorkLibrary>().assign(), 0);
    EXPECT_TRUE(fs::is_directory(fresh / "Q" / "WORK" / mine));
  }
  // Here nothing else lives under Q\WORK, so both parents go as well. Under the first root "notes"
  // and the other kept entries held them in place.
  EXPECT_TRUE(fs::is_empty(fresh));

  // A root where Q is a file cannot hold WORK.
  std::ofstream(base / "outside" / "Q") << "x";
  {
    qel::platform::AssembledHost other;
    ASSERT_TRUE(other.part<HostPaths>().set_root(base / "outside"));
    // The failed assignment must leave no WORK entry behind, and the file named Q must still be a
    // regular file afterwards.
    EXPECT_EQ(other.part<qel::platform::WorkLibrary>().assign(), host_path_missing);
    EXPECT_FALSE(other.part<HostLibrefs>().find("WORK").has_value());
  }
  EXPECT_TRUE(fs::is_regular_file(base / "outside" / "Q"));
}

// Threads of one host that need WORK at once get one directory, made and
// assigned once: what any of them put there stays.
TEST_F(HostLibrefsTest, WorkIsAssignedOnceWhenThreadsNeedItAtOnce) {
  // Each round uses a new host, so the first need of WORK is contested twenty times and not just
  // once.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    qel::platform::AssembledHost other;
    ASSERT_TRUE(other.part<HostPaths>().set_root(root));
    auto& work = other.part<qel::platform::WorkLibrary>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&work, t] {
        // Each thread writes a file named by its own number. If a second thread made or emptied
        // the directory again, a file written before that would be missing in the final check.
        if (work.ensure_assigned() == 0) std::ofstream(work.directory() / std::to_string(t)) << t;
      });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(other.part<HostLibrefs>().find("WORK").has_value());
    for (int t = 0; t < 6; ++t) EXPECT_TRUE(fs::exists(work.directory() / std::to_string(t))) << t;
  }
}

// Processes that start and end under one root at the same time each get
// their WORK, though another one removes the empty parents as it ends; the
// root is empty once all have ended.
TEST_F(HostLibrefsTest, WorkLibrariesOfProcessesUnderOneRoot) {
  const fs::path shared = base / "shared";
  fs::create_directories(shared);
  std::vector<pid_t> children;
  for (int c = 0; c < 6; ++c) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Failures are counted by hand because a gtest failure recorded in the child would stay in
      // the child's memory. The exit status is what carries the result to the parent.
      int failures = 0;
      for (int round = 0; round < 40; ++round) {
        // This host lives for one round only. Its end removes this child's WORK, and the parents
        // if they are empty, possibly just while a sibling is creating its own, and forty rounds
        // in six processes make such meetings likely.
        qel::platform::AssembledHost host;
        if (!host.part<HostPaths>().set_root(shared) ||
            host.part<qel::platform::WorkLibrary>().assign() != 0 ||
            !fs::is_directory(host.part<qel::platform::WorkLibrary>().directory()))
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    // All children are waited for before the shared root is checked, since it may only be expected
    // to be empty once the last host has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process lost its WORK";
  }
  EXPECT_TRUE(fs::is_empty(shared));
}

}  // namespace
