// Temporary librefs and member tests against the platform's libref table:
// generated names, zlibnam (new, reused, refused, exhausted, path capacity),
// zlibnm2 (candidates from the directory's name, a candidate already on the
// directory taken as it is), the host option "GENERIC" as it was on every
// return, the libref look-ups and the DATA-to-VIEW member fallback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_statuses.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/text/options.h"
#include "src/runtime/host_services.h"
#include "src/runtime/librefs.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_directory.h"

namespace {
namespace librefs_test {

namespace fs = std::filesystem;
using qel::platform::HostLibrefs;
using qel::platform::HostOptions;
using qel::platform::HostPaths;

// The literal lies above INT32_MAX, so the cast makes the status negative. The tests hand it to
// the host's fault injection and expect its text, from host_status_text, in the log.
constexpr int32_t kRefused = static_cast<int32_t>(0x80001234u);

// Librefs, engines and member types travel as eight blank-padded bytes with no NUL, so the length
// is given here. A three-letter libref therefore compares as its letters plus five blanks.
std::string text8(const char* bytes) { return std::string(bytes, 8); }

// The name zlibnam forms at the given bias: 'X', then seven letters or digits. For C:\TEMP, bias 0
// gives XKFTS4BA and bias 1 gives XRMU6CCU. It calls the routine under test, so the literal names
// in GeneratedNames are what anchor its results.
std::string generated(const char* directory, int32_t bias) {
  char name[8];
  rsk_libname_gen(name, 8, 'X', directory, -1, 0, bias);
  return text8(name);
}

// What the module asked the host, through recording services in front of the
// platform's.
std::vector<std::string> g_queried;
std::vector<std::string> g_assigned;
std::vector<std::string> g_cleared;
std::vector<std::string> g_member_types;
std::vector<void*> g_tasks;
// The platform's own services, saved by SetUp so that the recorders can pass each call on.
host_fn g_query = nullptr, g_assign = nullptr, g_clear = nullptr, g_member = nullptr;

// Recording comes before forwarding, so a call the platform refuses is still on the lists. The
// saved pointer is cast back to the service's real signature, because calling it through the
// generic host_fn type would be undefined.
int32_t rec_query(void* task, host_libref_info* info) {
  g_tasks.push_back(task);
  g_queried.push_back(text8(info->libref));
  return reinterpret_cast<decltype(&host_lib_libref_query)>(g_query)(task, info);
}
int32_t rec_assign(void* task, const char* libref, const char* engine, const char* directory,
                   int32_t length, void* r1, void* r2) {
  g_tasks.push_back(task);
  g_assigned.push_back(text8(libref));
  return reinterpret_cast<decltype(&host_lib_libref_assign)>(g_assign)(task, libref, engine,
                                                                     directory, length, r1, r2);
}
int32_t rec_clear(void* task, host_libref_info* info) {
  g_tasks.push_back(task);
  g_cleared.push_back(text8(info->libref));
  return reinterpret_cast<decltype(&host_lib_libref_clear)>(g_clear)(task, info);
}
int32_t rec_member(void* task, const host_member_req* request) {
  g_tasks.push_back(task);
  g_member_types.push_back(text8(request->type));
  return reinterpret_cast<decltype(&host_lib_member_exists)>(g_member)(task, request);
}

// One call of zlibnam or zlibnm2 and everything it gave back.
struct Result {
  // The -1 values mark outputs the call left alone. After a refused call path_length is still
  // expected to be -1, while new_assignment is expected to be 0, which shows that the call writes
  // that one even when it fails.
  int32_t rc = -1;
  std::string libref;
  std::string path;
  int32_t path_length = -1;
  int32_t new_assignment = -1;
  bool guard_intact = true;
};

using LibrefFn = decltype(&zlibnam);

// Runs fn with a NUL-terminated directory and outputs filled beforehand: '?' in the libref, '#' in
// the path buffer. A test can then tell a value written from one left untouched. The buffer has 80
// bytes, so capacity must not exceed that.
Result call(LibrefFn fn, const char* directory, const char* engine = nullptr,
            int32_t capacity = 64) {
  char libref[8];
  std::memset(libref, '?', 8);
  char buffer[80];
  std::memset(buffer, '#', sizeof buffer);
  Result r;
  r.rc = fn(directory, -1, libref, buffer, capacity, &r.path_length, &r.new_assignment, engine);
  r.libref = text8(libref);
  // The path comes back without a NUL, so its length is needed to cut it out. A length still at
  // -1, or one past the capacity, leaves path empty instead of reading beyond the buffer.
  if (r.path_length >= 0 && r.path_length <= capacity)
    r.path.assign(buffer, static_cast<std::size_t>(r.path_length));
  // Bytes from capacity to the end of the buffer must still be '#'. With capacity 7, a terminating
  // NUL written at byte 7 would show here.
  for (std::size_t i = static_cast<std::size_t>(capacity); i < sizeof buffer; ++i)
    if (buffer[i] != '#') r.guard_intact = false;
  return r;
}

class Librefs : public qel::test::HostFixture {
 protected:
  // Builds a small C: drive below a temporary root and puts the recorders in front of four host
  // services. The base SetUp runs first because the steps after it use host. C:\none is
  // deliberately not among the directories: one test needs it missing.
  void SetUp() override {
    HostFixture::SetUp();
    base = qel::test::test_directory("qel-rsk-librefs");
    root = base / "root";
    for (const char* dir : {"TEMP", "data/trades", "data/portfolio", "data/ab", "data/abcdefg",
                            "data/2024", "other"})
      fs::create_directories(root / "C" / dir);
    ASSERT_TRUE(host.part<HostPaths>().set_root(root));
    g_queried.clear();
    g_assigned.clear();
    g_cleared.clear();
    g_member_types.clear();
    g_tasks.clear();
    // The four originals must be fetched before the recorders are installed. Fetched afterwards,
    // each pointer would be the recorder itself and the first call would recurse without end.
    g_query = host.service(39, 71);
    g_assign = host.service(39, 103);
    g_clear = host.service(39, 74);
    g_member = host.service(39, 85);
    host.set_service(39, 71, &rec_query);
    host.set_service(39, 103, &rec_assign);
    host.set_service(39, 74, &rec_clear);
    host.set_service(39, 85, &rec_member);
    host.log().clear();
  }
  void TearDown() override {
    fs::remove_all(base);
    HostFixture::TearDown();
  }
  // Calls through table() go straight to the platform's table and bypass the recorders. Tests can
  // thus prepare and clean up librefs without adding to g_assigned or g_cleared.
  HostLibrefs& table() { return host.part<HostLibrefs>(); }
  HostOptions& options() { return host.part<HostOptions>(); }
  bool assigned(const std::string& libref) { return table().find(libref).has_value(); }
  // Leaves g_tasks alone, so expect_session_task at the end of a test covers the calls of all its
  // cases. g_member_types stays as well and is cleared by the one test that reads it.
  void forget_calls() {
    g_queried.clear();
    g_assigned.clear();
    g_cleared.clear();
  }
  // Every task the module handed to the host was the session's.
  void expect_session_task() {
    for (void* task : g_tasks) EXPECT_EQ(task, host.main_session().task_handle);
  }

  fs::path base, root;
};

TEST_F(Librefs, GeneratedNames) {
  struct Case {
    const char* directory;
    int32_t length;  // -1: NUL-terminated
    int32_t n;
    char first;
    int32_t digits;
    int32_t bias;
    const char* name;  // the n characters written
  };
  // The second and third cases show that a length stops the reading: seven characters of
  // C:\TEMPLATES are C:\TEMP and give the same name. Letter case counts, as c:\temp gives another
  // one. A null directory behaves as an empty one even with length 5. A larger n only extends the
  // name: 12 characters begin with the same XKFTS4BA.
  const Case cases[] = {
      {"C:\\TEMP", -1, 8, 'X', 0, 0, "XKFTS4BA"},
      {"C:\\TEMP", 7, 8, 'X', 0, 0, "XKFTS4BA"},
      {"C:\\TEMPLATES", 7, 8, 'X', 0, 0, "XKFTS4BA"},
      {"C:\\TEMP", -1, 8, 'X', 0, 1, "XRMU6CCU"},
      {"c:\\temp", -1, 8, 'X', 0, 0, "X6XTEJ6K"},
      {"", -1, 8, 'X', 0, 0, "XAAAAAAA"},
      {nullptr, 5, 8, 'X', 0, 0, "XAAAAAAA"},
      // Worked out apart from the routine, by hand over the same recurrence.
      {"C:\\TEMP", -1, 8, 'X', 1, 0, "X4130232"},
      {"C:\\TEMP", -1, 12, 'X', 0, 0, "XKFTS4BAL0N8"},
      {"C:\\TEMP", -1, 8, 'X', 0, -1, "X83SJW5L"},
      {"C:\\TEMP", -1, 3, 'Q', 0, 0, "QKF"},
      {"C:\\TEMP", -1, 1, 'Q', 0, 0, "Q"},
      {"C:\\TEMP", -1, 0, 'Q', 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory ? c.directory : "(null)") + " n=" + std::to_string(c.n) +
                 " digits=" + std::to_string(c.digits) + " bias=" + std::to_string(c.bias));
    char out[16];
    std::memset(out, '#', sizeof out);
    rsk_libname_gen(out, c.n, c.first, c.directory, c.length, c.digits, c.bias);
    // The expected text gives the number of bytes written, and everything behind it must still be
    // '#'. This also shows that no NUL is added, and that n = 0 writes nothing, not even the first
    // character.
    const std::size_t n = std::strlen(c.name);
    EXPECT_EQ(std::string(out, n), c.name);
    for (std::size_t i = n; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "byte " << i;
  }
  // With digits every generated character is a digit, whatever the directory.
  for (int32_t bias = 0; bias < 50; ++bias) {
    char out[8];
    rsk_libname_gen(out, 8, 'X', "C:\\data\\trades", -1, 1, bias);
    // Starts at 1 because out[0] is the given first character, 'X', and not a generated one.
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(out[i] >= '0' && out[i] <= '9') << bias;
  }
}

TEST_F(Librefs, ZlibnamAssignsANewLibref) {
  struct Case {
    const char* what;
    const char* engine;
    const char* engine_stored;
  };
  // A null pointer, eight blanks and a field that begins with NUL all mean that no engine was
  // named, and the table then stores V9. A named engine is passed as a full eight-byte field.
  const Case cases[] = {
      {"no engine", nullptr, "V9      "},
      {"blank engine", "        ", "V9      "},
      {"NUL engine", "\0       ", "V9      "},
      {"named engine", "BASE    ", "BASE    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_calls();
    const Result r = call(&zlibnam, "C:\\TEMP", c.engine);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.libref, "XKFTS4BA");
    EXPECT_EQ(r.new_assignment, 1);
    EXPECT_EQ(r.path, "C:\\TEMP");
    EXPECT_EQ(r.path_length, 7);
    EXPECT_TRUE(r.guard_intact);
    const auto entry = table().find("XKFTS4BA");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->engine, c.engine_stored);
    EXPECT_EQ(entry->text, "C:\\TEMP");
    EXPECT_EQ(g_assigned, std::vector<std::string>{"XKFTS4BA"});
    EXPECT_TRUE(g_cleared.empty());
    // Frees the name for the next case, which expects the same XKFTS4BA. Left assigned, it would
    // be skipped or found again as a libref on this directory.
    ASSERT_EQ(table().clear("XKFTS4BA"), 0);
  }
  expect_session_task();
  EXPECT_TRUE(host.log().lines().empty());
}

TEST_F(Librefs, ZlibnamSkipsAssignedNames) {
  ASSERT_EQ(table().assign("XKFTS4BA", "C:\\other"), 0);
  const Result r = call(&zlibnam, "C:\\TEMP");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.libref, "XRMU6CCU");
  EXPECT_EQ(r.new_assignment, 1);
  // The first generated name is asked and found taken, the second is asked and found free. The
  // second then appears again because zlibnam queries a libref once it is assigned, to read back
  // its properties.
  EXPECT_EQ(g_queried, (std::vector<std::string>{"XKFTS4BA", "XRMU6CCU", "XRMU6CCU"}));
  EXPECT_EQ(table().find("XKFTS4BA")->text, "C:\\other");
}

// zlibnam assigns its own libref first, then looks for another one with the same directory and
// engine. If there is one, its own is cleared and the other returned with new_assignment 0. That
// is why g_assigned holds XKFTS4BA in every case, reused or not.
TEST_F(Librefs, ZlibnamReusesALibrefOnTheDirectory) {
  struct Case {
    const char* what;
    const char* existing_directory;
    const char* existing_engine;
    const char* engine;
    bool reused;
  };
  const Case cases[] = {
      {"same text", "C:\\TEMP", "", nullptr, true},
      {"other case, trailing separator", "c:\\TEMP\\", "V9", nullptr, true},
      {"same named engine", "C:\\TEMP", "BASE", "BASE    ", true},
      {"other engine", "C:\\TEMP", "BASE", nullptr, false},
      {"other directory", "C:\\other", "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_calls();
    ASSERT_EQ(table().assign("MINE", c.existing_directory, c.existing_engine), 0);
    const Result r = call(&zlibnam, "C:\\TEMP", c.engine);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.path, "C:\\TEMP");
    EXPECT_TRUE(assigned("MINE"));
    EXPECT_EQ(g_assigned, std::vector<std::string>{"XKFTS4BA"});
    if (c.reused) {
      EXPECT_EQ(r.libref, "MINE    ");
      EXPECT_EQ(r.new_assignment, 0);
      EXPECT_EQ(g_cleared, std::vector<std::string>{"XKFTS4BA"});
      EXPECT_FALSE(assigned("XKFTS4BA"));
    } else {
      EXPECT_EQ(r.libref, "XKFTS4BA");
      EXPECT_EQ(r.new_assignment, 1);
      EXPECT_TRUE(g_cleared.empty());
      EXPECT_TRUE(assigned("XKFTS4BA"));
      ASSERT_EQ(table().clear("XKFTS4BA"), 0);
    }
    ASSERT_EQ(table().clear("MINE"), 0);
  }
  expect_session_task();
}

TEST_F(Librefs, PathCopyKeepsToTheBuffer) {
  struct Case {
    const char* what;
    LibrefFn fn;
    const char* directory;
    const char* pre_assigned;  // a candidate already on the directory, or null
    int32_t capacity;
    int32_t rc;
  };
  // No byte is needed for a NUL: C:\TEMP has 7 characters and fits a capacity of 7, while 6 is
  // refused. Likewise C:\data\trades needs exactly 14.
  const Case cases[] = {
      {"zlibnam, exact fit", &zlibnam, "C:\\TEMP", nullptr, 7, 0},
      {"zlibnam, one short", &zlibnam, "C:\\TEMP", nullptr, 6, 1},
      {"zlibnam, no room", &zlibnam, "C:\\TEMP", nullptr, 0, 1},
      {"zlibnam, negative room", &zlibnam, "C:\\TEMP", nullptr, -1, 1},
      {"zlibnm2, exact fit", &zlibnm2, "C:\\data\\trades", nullptr, 14, 0},
      {"zlibnm2, one short", &zlibnm2, "C:\\data\\trades", nullptr, 13, 1},
      {"zlibnm2 taken as assigned, one short", &zlibnm2, "C:\\data\\trades", "TRADES", 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_calls();
    host.log().clear();
    if (c.pre_assigned != nullptr) {
      ASSERT_EQ(table().assign(c.pre_assigned, c.directory), 0);
    }
    // Taken after the pre-assignment, so the comparison below covers both duties of a failing
    // call: it removes what it assigned itself and leaves TRADES where it was found.
    const std::vector<std::string> before = table().librefs();
    const Result r = call(c.fn, c.directory, nullptr, c.capacity);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.guard_intact);
    if (c.rc == 0) {
      EXPECT_EQ(r.path, c.directory);
      EXPECT_EQ(r.new_assignment, 1);
      ASSERT_EQ(table().clear(r.libref), 0);
    } else {
      EXPECT_EQ(r.new_assignment, 0);
      EXPECT_EQ(r.path_length, -1);
      EXPECT_EQ(r.libref, "????????");
      // A libref assigned for the call is gone again; one found assigned stays.
      EXPECT_EQ(table().librefs(), before);
      // Each assignment made by the failing call was matched by a clear. Where TRADES was taken as
      // found, both counts are 0.
      EXPECT_EQ(g_cleared.size(), g_assigned.size());
      EXPECT_EQ(host.log().lines().size(), 1u);
    }
    if (c.pre_assigned != nullptr) {
      ASSERT_EQ(table().clear(c.pre_assigned), 0);
    }
  }

  // Without a path buffer or length nothing is copied and any path will do.
  char libref[8];
  int32_t flag = -1;
  int32_t length = -1;
  char one = '#';
  EXPECT_EQ(zlibnam("C:\\TEMP", -1, libref, nullptr, 0, &length, &flag, nullptr), 0);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(table().clear(text8(libref)), 0);
  // A capacity of 1 is far too small for the 7 characters, yet the call succeeds, because with a
  // null length pointer the path is not copied and so its size is not checked.
  EXPECT_EQ(zlibnam("C:\\TEMP", -1, libref, &one, 1, nullptr, &flag, nullptr), 0);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(flag, 1);
}

// Every way zlibnam and zlibnm2 end, with the host option "GENERIC" on and
// off before the call: it is the same after it, and when it was on it was off
// during the call and switched on once at the end.
TEST_F(Librefs, GenericAsItWasOnEveryReturn) {
  enum class Setup { none, refuse_assign, refuse_second_query, missing_directory, all_taken,
                     path_too_long };
  struct Case {
    const char* what;
    LibrefFn fn;
    const char* directory;
    Setup setup;
    int32_t rc;
    std::vector<std::string> log;  // lines the call writes
  };
  const std::string refused_text = qel::host_status_text(kRefused);
  const Case cases[] = {
      {"zlibnam done", &zlibnam, "C:\\TEMP", Setup::none, 0, {}},
      {"zlibnam assign refused", &zlibnam, "C:\\TEMP", Setup::refuse_assign, 1,
       {refused_text, "ERROR: Cannot assign libname to C:\\TEMP."}},
      {"zlibnam query refused", &zlibnam, "C:\\TEMP", Setup::refuse_second_query, 1,
       {refused_text, "ERROR: Cannot get library properties for C:\\TEMP."}},
      {"zlibnam no directory", &zlibnam, "C:\\none", Setup::missing_directory, 1,
       {qel::host_status_text(host_path_missing), "ERROR: Cannot assign libname to C:\\none."}},
      {"zlibnam all taken", &zlibnam, "C:\\TEMP", Setup::all_taken, 1,
       {"zlibnam: bias=100 directory=C:\\TEMP"}},
      {"zlibnam path too long", &zlibnam, "C:\\TEMP", Setup::path_too_long, 1, {}},
      {"zlibnm2 done", &zlibnm2, "C:\\data\\trades", Setup::none, 0, {}},
      {"zlibnm2 assign refused", &zlibnm2, "C:\\data\\trades", Setup::refuse_assign, 1,
       {refused_text, "ERROR: Cannot assign libname to C:\\data\\trades."}},
      {"zlibnm2 query refused", &zlibnm2, "C:\\data\\trades", Setup::refuse_second_query, 1,
       {refused_text, "ERROR: Cannot get library properties for C:\\data\\trades."}},
      {"zlibnm2 all taken", &zlibnm2, "C:\\data\\trades", Setup::all_taken, 1,
       {"zlibnm2: bias=100 directory=C:\\data\\trades"}},
      {"zlibnm2 path too long", &zlibnm2, "C:\\data\\trades", Setup::path_too_long, 1, {}},
  };
  for (const bool generic_on : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (generic_on ? ", GENERIC on" : ", GENERIC off"));
      // Starts each case from an empty table. The all_taken cases leave a hundred or more librefs
      // behind, which would otherwise exhaust the names for the cases after them.
      for (const std::string& libref : table().librefs()) ASSERT_EQ(table().clear(libref), 0);
      int32_t capacity = 64;
      switch (c.setup) {
        case Setup::none:
        case Setup::missing_directory:
          break;
        case Setup::refuse_assign:
          host.faults().fail("librefs.assign", kRefused);
          break;
        case Setup::refuse_second_query:
          // zlibnam queries a generated name, then the assigned one; zlibnm2
          // finds its first candidate free, then queries it once assigned.
          host.faults().fail("librefs.query", kRefused, 2);
          break;
        // Takes every name the call could try. For zlibnm2 these are TRADES, then TRADES0 to
        // TRADES99, the last of which fill all eight characters. Both functions then try the
        // generated names for bias 0 to 99, and the logged bias=100 shows that the loop ran to its
        // end.
        case Setup::all_taken:
          if (c.fn == &zlibnm2) {
            ASSERT_EQ(table().assign("TRADES", "C:\\other"), 0);
            for (int d = 0; d < 100; ++d)
              ASSERT_EQ(table().assign("TRADES" + std::to_string(d), "C:\\other"), 0);
          }
          for (int32_t bias = 0; bias < 100; ++bias)
            ASSERT_EQ(table().assign(generated(c.directory, bias), "C:\\other"), 0);
          break;
        case Setup::path_too_long:
          capacity = 3;
          break;
      }
      ASSERT_TRUE(options().set_switch("GENERIC", generic_on));
      // Setting the switch just above may itself be part of the recorded history. Counting after
      // it, and dropping that many entries later, leaves the changes made by the call alone.
      const std::size_t switches_before = options().switches_of("GENERIC").size();
      host.log().clear();
      const Result r = call(c.fn, c.directory, nullptr, capacity);
      // Withdraws a refusal the call may not have used up, so that it cannot strike in the next
      // case.
      host.faults().fail("librefs.assign", 0, 0);
      host.faults().fail("librefs.query", 0, 0);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.new_assignment, c.rc == 0 ? 1 : 0);
      EXPECT_EQ(options().switch_state("GENERIC"), generic_on);
      std::vector<bool> switches = options().switches_of("GENERIC");
      switches.erase(switches.begin(), switches.begin() + static_cast<long>(switches_before));
      // With GENERIC on, the call must turn it off once and on once. With it off, the call must
      // not touch it at all, so the expected list is empty.
      const std::vector<bool> expected_switches =
          generic_on ? std::vector<bool>{false, true} : std::vector<bool>{};
      EXPECT_EQ(switches, expected_switches);
      // These cases leave their log list empty in the table because the text of the message is not
      // checked, just that there is exactly one line.
      if (c.setup == Setup::path_too_long) {
        EXPECT_EQ(host.log().lines().size(), 1u);
      } else {
        EXPECT_EQ(host.log().lines(), c.log);
      }
    }
  }
}

// The librefs zlibnm2 tries for a directory before generated names.
std::vector<std::string> candidates(const std::string& base8, int used) {
  // The list has 101 names: the base itself at index 0, then the number d at index d + 1. With
  // TRADES, index 8 is TRADES7 and index 43 is TRADES42.
  std::vector<std::string> names{base8};
  for (int d = 0; d < 100; ++d) {
    std::string name = base8;
    if (d < 10) {
      // One digit goes right behind the name, or over the eighth character when the name fills the
      // field: AB becomes AB0, PORTFOLI becomes PORTFOL0.
      name[used < 8 ? used : 7] = static_cast<char>('0' + d);
    } else {
      // Two digits must start at index 6 at the latest to stay within eight characters. ABCDEFG,
      // with 7 used, thus loses its G and becomes ABCDEF10, and PORTFOLI becomes PORTFO10.
      const int at = used < 7 ? used : 6;
      name[at] = static_cast<char>('0' + d / 10);
      name[at + 1] = static_cast<char>('0' + d % 10);
    }
    names.push_back(name);
  }
  return names;
}

TEST_F(Librefs, Zlibnm2TriesNamesFromTheDirectory) {
  struct Case {
    const char* directory;
    const char* base;
    // The directory's last component in upper case, cut to eight characters or padded with blanks.
    // The field after it counts the characters before the padding, which decides where candidates
    // puts its digits.
    int used;
    std::vector<std::string> first_names;  // spot checks of the list
  };
  const Case cases[] = {
      {"C:\\data\\trades", "TRADES  ", 6, {"TRADES  ", "TRADES0 ", "TRADES9 ", "TRADES10", "TRADES99"}},
      {"C:\\data\\trades\\", "TRADES  ", 6, {"TRADES  ", "TRADES0 "}},
      {"C:\\data\\portfolio", "PORTFOLI", 8, {"PORTFOLI", "PORTFOL0", "PORTFOL9", "PORTFO10", "PORTFO99"}},
      {"C:\\data\\abcdefg", "ABCDEFG ", 7, {"ABCDEFG ", "ABCDEFG0", "ABCDEF10"}},
      {"C:\\data\\ab", "AB      ", 2, {"AB      ", "AB0     ", "AB10    "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::vector<std::string> names = candidates(c.base, c.used);
    for (const std::string& spot : c.first_names)
      EXPECT_NE(std::find(names.begin(), names.end(), spot), names.end()) << spot;
    // Every candidate taken elsewhere: all 101 are asked, in order, then generated names.
    for (const std::string& name : names) ASSERT_EQ(table().assign(name, "C:\\other"), 0);
    forget_calls();
    const Result r = call(&zlibnm2, c.directory);
    ASSERT_EQ(r.rc, 0);
    // Must stop the test when it fails, since the lines below take 101 elements and then index
    // 101, the first generated name.
    ASSERT_GE(g_queried.size(), names.size() + 1);
    EXPECT_EQ(std::vector<std::string>(g_queried.begin(), g_queried.begin() + 101), names);
    EXPECT_EQ(g_queried[101], generated(c.directory, 0));
    EXPECT_EQ(r.libref, generated(c.directory, 0));
    EXPECT_EQ(r.new_assignment, 1);
    // The first free candidate is the one taken.
    ASSERT_EQ(table().clear(r.libref), 0);
    // Index 12 is the number 11, so TRADES11 for the first case, and index 40 is 39. Both are
    // free, and the earlier must win. The generated libref is cleared first because it lies on
    // this very directory and would be reused in place of a new assignment.
    ASSERT_EQ(table().clear(names[12]), 0);
    ASSERT_EQ(table().clear(names[40]), 0);
    forget_calls();
    const Result second = call(&zlibnm2, c.directory);
    EXPECT_EQ(second.rc, 0);
    EXPECT_EQ(second.libref, names[12]);
    EXPECT_EQ(second.new_assignment, 1);
    // Thirteen queries for indexes 0 to 12, the last of which finds a free name, and one more for
    // that name once it is assigned.
    EXPECT_EQ(g_queried.size(), 14u);
    for (const std::string& libref : table().librefs()) ASSERT_EQ(table().clear(libref), 0);
  }
  expect_session_task();
}

TEST_F(Librefs, Zlibnm2TakesOrAssigns) {
  struct Pre {
    const char* libref;
    const char* directory;
    const char* engine;
  };
  struct Case {
    const char* what;
    const char* directory;
    std::vector<Pre> pre;
    // Null when the directory's name cannot serve as a libref. The expected name is then the
    // generated one at bias 0.
    const char* libref;
    int32_t new_assignment;
    std::vector<std::string> assigned;
    std::vector<std::string> cleared;
  };
  // A candidate whose path text equals the directory and whose engine is V9 or V8 is taken at
  // once, with no assignment. If the text differs, as in c:\data\trades\, the candidate is passed
  // over: TRADES0 is assigned, the search for the same directory finds TRADES, and TRADES0 is
  // cleared again. With BASE neither step matches, so TRADES0 stays. The name 2024 starts with a
  // digit and cannot be a libref.
  const Case cases[] = {
      {"nothing there", "C:\\data\\trades", {}, "TRADES  ", 1, {"TRADES  "}, {}},
      {"candidate on this directory", "C:\\data\\trades",
       {{"TRADES", "C:\\data\\trades", ""}}, "TRADES  ", 0, {}, {}},
      {"candidate on this directory, another libref too", "C:\\data\\trades",
       {{"AAA", "C:\\data\\trades", ""}, {"TRADES", "C:\\data\\trades", ""}}, "TRADES  ", 0, {},
       {}},
      {"another libref there first, candidate on it later", "C:\\data\\trades",
       {{"TRADES", "C:\\data\\trades", ""}, {"AAA", "C:\\data\\trades", ""}}, "TRADES  ", 0, {},
       {}},
      {"candidate with a V engine", "C:\\data\\trades",
       {{"TRADES", "C:\\data\\trades", "V8"}}, "TRADES  ", 0, {}, {}},
      {"candidate on the directory written otherwise", "C:\\data\\trades",
       {{"TRADES", "c:\\data\\trades\\", ""}}, "TRADES  ", 0, {"TRADES0 "}, {"TRADES0 "}},
      {"candidate with another engine", "C:\\data\\trades",
       {{"TRADES", "C:\\data\\trades", "BASE"}}, "TRADES0 ", 1, {"TRADES0 "}, {}},
      {"candidate elsewhere, another libref here", "C:\\data\\trades",
       {{"TRADES", "C:\\other", ""}, {"MINE", "C:\\data\\trades", ""}}, "MINE    ", 0,
       {"TRADES0 "}, {"TRADES0 "}},
      {"no name usable as a libref", "C:\\data\\2024", {}, nullptr, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& libref : table().librefs()) ASSERT_EQ(table().clear(libref), 0);
    for (const Pre& p : c.pre) ASSERT_EQ(table().assign(p.libref, p.directory, p.engine), 0);
    forget_calls();
    const Result r = call(&zlibnm2, c.directory);
    ASSERT_EQ(r.rc, 0);
    const std::string expected = c.libref != nullptr ? c.libref : generated(c.directory, 0);
    EXPECT_EQ(r.libref, expected);
    EXPECT_EQ(r.new_assignment, c.new_assignment);
    EXPECT_EQ(r.path, c.directory);
    EXPECT_EQ(g_assigned, c.libref != nullptr ? c.assigned : std::vector<std::string>{expected});
    EXPECT_EQ(g_cleared, c.cleared);
    EXPECT_TRUE(assigned(expected));
    // Whatever the outcome, librefs that were there before the call must survive it. The call may
    // clear just what it assigned itself.
    for (const Pre& p : c.pre) EXPECT_TRUE(assigned(p.libref)) << p.libref;
  }
}

// GAMMA and DELTA are both on the directory with the default engine. GAMMA is found first because
// it was assigned first, although DELTA sorts before it. Asking on behalf of GAMMA skips GAMMA
// itself and gives DELTA.
TEST_F(Librefs, LibrefFindWalksForTheSameDirectoryAndEngine) {
  ASSERT_EQ(table().assign("ALPHA", "C:\\data\\portfolio"), 0);
  ASSERT_EQ(table().assign("BETA", "C:\\data\\trades", "BASE"), 0);
  ASSERT_EQ(table().assign("GAMMA", "c:\\data\\trades\\"), 0);
  ASSERT_EQ(table().assign("DELTA", "C:\\data\\trades"), 0);
  struct Case {
    const char* what;
    const char* libref;
    const char* engine;
    const char* path;
    int32_t found;
    const char* other;
  };
  const Case cases[] = {
      {"first of two", "NEW     ", "V9      ", "C:\\data\\trades", 1, "GAMMA   "},
      {"itself left out", "GAMMA   ", "V9      ", "C:\\data\\trades", 1, "DELTA   "},
      {"engine decides", "NEW     ", "BASE    ", "C:\\data\\trades", 1, "BETA    "},
      {"no such engine", "NEW     ", "V8      ", "C:\\data\\trades", 0, nullptr},
      {"no such directory", "NEW     ", "V9      ", "C:\\TEMP", 0, nullptr},
      {"no path", "NEW     ", "V9      ", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_libref_info info{};
    std::memcpy(info.libref, c.libref, 8);
    std::memcpy(info.engine, c.engine, 8);
    info.path = c.path;
    info.path_length = c.path != nullptr ? static_cast<int32_t>(std::strlen(c.path)) : 0;
    char other[8];
    // When nothing is found the output must stay as it was, so these marks are also the expected
    // value for the cases without a match.
    std::memset(other, '?', 8);
    EXPECT_EQ(rsk_libref_find(&info, other), c.found);
    EXPECT_EQ(text8(other), c.other != nullptr ? c.other : "????????");
  }
}

TEST_F(Librefs, LibrefPathAndEngine) {
  ASSERT_EQ(table().assign("TRADES", "C:\\data\\trades", "BASE"), 0);
  host_libref_info info{};
  std::memcpy(info.libref, "TRADES  ", 8);
  ASSERT_EQ(host_lib_libref_query(nullptr, &info), 0);
  // The query above was made with a null task. Clearing here keeps it out of the check at the end
  // of the test, which accepts just the session's handle.
  g_tasks.clear();
  const char* path = nullptr;
  int32_t length = -1;
  ASSERT_EQ(rsk_libref_path("TRADES  ", &path, &length), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path, static_cast<std::size_t>(length)), "C:\\data\\trades");
  EXPECT_EQ(path, info.path);  // the host's own text
  char engine[8];
  ASSERT_EQ(rsk_libref_engine("trades  ", engine), 0);
  EXPECT_EQ(text8(engine), "BASE    ");

  struct Case {
    const char* what;
    const char* libref;
    bool refuse_query;
  };
  const Case cases[] = {
      {"not assigned", "OTHER   ", false},
      {"not a name", "1TRADES ", false},
      {"query refused", "TRADES  ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Marks for the three outputs: a failed look-up must return 1 and leave path, length and
    // engine exactly as they were.
    const char* p = "untouched";
    int32_t n = -7;
    char e[8];
    std::memset(e, '?', 8);
    if (c.refuse_query) host.faults().fail("librefs.query", kRefused);
    EXPECT_EQ(rsk_libref_path(c.libref, &p, &n), 1);
    // The refusal is set again before the second look-up, so that path and engine each meet a
    // refused query of their own.
    if (c.refuse_query) host.faults().fail("librefs.query", kRefused);
    EXPECT_EQ(rsk_libref_engine(c.libref, e), 1);
    EXPECT_STREQ(p, "untouched");
    EXPECT_EQ(n, -7);
    EXPECT_EQ(text8(e), "????????");
  }
  expect_session_task();
}

TEST_F(Librefs, MemberExistsFallsBackFromDataToView) {
  const fs::path trades = root / "C" / "data" / "trades";
  // Each unnamed stream is destroyed at the end of its statement, which closes the file, so all
  // the members are on disk before the first look-up. The extension tells the member type: bdat
  // for DATA, bvew for VIEW, bcat for CATALOG.
  std::ofstream(trades / "deals.qel7bdat") << "d";
  std::ofstream(trades / "quotes.qel7bvew") << "v";
  std::ofstream(trades / "env1.qel7bcat") << "c";
  const std::string name32(32, 'n');
  std::ofstream(trades / (name32 + ".qel7bdat")) << "d";
  ASSERT_EQ(table().assign("TRADES", "C:\\data\\trades"), 0);

  const std::vector<std::string> data_then_view{"DATA    ", "VIEW    "};
  struct Case {
    const char* what;
    const char* libref;
    std::string name;
    int32_t length;  // -2: the name's length
    const char* type;
    int32_t status;
    std::vector<std::string> asked;
  };
  // The spellings dataset, Data and dataview are all asked as DATA first and as VIEW if that
  // fails. VIEW and CATALOG are asked once, with no fallback. A name of 33 characters whose first
  // 32 match an existing file must be refused as invalid, which shows that it is not cut down to a
  // name that would be found.
  const Case cases[] = {
      {"data set", "TRADES  ", "deals", -2, "DATA    ", 0, {"DATA    "}},
      {"view found for dataset", "TRADES  ", "QUOTES", -2, "dataset ", 0, data_then_view},
      {"view found for Data", "TRADES  ", "quotes", -2, "Data    ", 0, data_then_view},
      {"view found for dataview", "TRADES  ", "quotes", -2, "dataview", 0, data_then_view},
      {"neither", "TRADES  ", "nothing", -2, "DATA    ", host_member_absent, data_then_view},
      {"view asked as view", "TRADES  ", "quotes", -2, "VIEW    ", 0, {"VIEW    "}},
      {"catalog absent", "TRADES  ", "deals", -2, "CATALOG ", host_member_absent, {"CATALOG "}},
      {"catalog", "TRADES  ", "env1", -2, "CATALOG ", 0, {"CATALOG "}},
      {"NUL-terminated name", "TRADES  ", "deals", -1, "DATA    ", 0, {"DATA    "}},
      {"name of 32", "TRADES  ", name32, -2, "DATA    ", 0, {"DATA    "}},
      {"longer than 32, same start", "TRADES  ", name32 + "x", -2, "DATA    ",
       host_request_invalid, data_then_view},
      {"libref not assigned", "OTHER   ", "deals", -2, "CATALOG ",
       static_cast<int32_t>(host_libref_unassigned), {"CATALOG "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, since the expected list holds the types asked by a single call, in
    // order.
    g_member_types.clear();
    const int32_t length = c.length == -2 ? static_cast<int32_t>(c.name.size()) : c.length;
    EXPECT_EQ(rsk_member_exists(c.libref, c.name.c_str(), length, c.type), c.status);
    EXPECT_EQ(g_member_types, c.asked);
  }
  expect_session_task();
}

}  // namespace librefs_test
}  // namespace
