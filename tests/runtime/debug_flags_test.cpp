// The session's debug context: a 320-byte host allocation hung in the main
// session's component options record, the host services called in their
// order with the session's task, the records they answer in their fields, and
// the SYN and SEM flags of the "DEBUG" setting (upper-cased through the host's
// table, or through the host in double-byte mode; long settings in a host
// allocation freed again). A second call fills the same record afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_files.h"
#include "abi/zyt_engine.h"
#include "platform/host/text/options.h"
#include "src/runtime/debug_flags.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/recording_allocator.h"

namespace {

using qel::platform::HostOptions;

// Host memory seen through a recording allocator put in front of the host's.
using qel::test::g_allocs;
using qel::test::g_frees;

// The services the routine calls, in order, with what they were given.
std::vector<std::string> g_calls;
// Filled by the 132 and 118 wrappers only, so one run of the routine adds two entries, both
// expected to be the main session's task.
std::vector<void*> g_tasks;
// Stays empty when the routine upper-cases through the table, so an entry here shows that the
// host's service did the work.
std::vector<int32_t> g_upcase_lengths;
// The services that stood in the slots before wrap() replaced them, indexed by the enum below. The
// array size and the eight enumerators have to grow together.
host_fn g_real[8] = {};
enum { kOp132, kMsgBuffer, kOp119, kOp116, kOp117, kMsgLevel, kValue, kUpcase };

// When set, 30/41 answers this instead of the host's value.
bool g_value_override = false;
// SetUp resets the override flag but not this text or its length, so a test that turns the
// override on sets both itself.
const char* g_value_text = nullptr;
int32_t g_value_length = 0;

// Gives a saved service its signature back. Callers pass the decltype of the matching host
// function, since a call through any other type would be undefined.
template <class F>
F real(int which) {
  return reinterpret_cast<F>(g_real[which]);
}

// Like the other wrappers, it records first and then forwards, so the log shows the order of entry
// while the host still does its part, such as noting the prepared task.
void rec_op132(void* task) {
  g_calls.push_back("132");
  g_tasks.push_back(task);
  real<decltype(&host_util_op132)>(kOp132)(task);
}
int32_t rec_msg_buffer(void* task, host_msg_buffer** buffer) {
  g_calls.push_back("118");
  g_tasks.push_back(task);
  return real<decltype(&host_util_msg_buffer)>(kMsgBuffer)(task, buffer);
}
// A non-null argument changes the logged text instead of failing here; the comparison with the
// expected call list then reports it.
void* rec_op119(void* reserved) {
  g_calls.push_back(reserved == nullptr ? "119" : "119 with an argument");
  return real<decltype(&host_util_op119)>(kOp119)(reserved);
}
void* rec_op116(void* reserved) {
  g_calls.push_back(reserved == nullptr ? "116" : "116 with an argument");
  return real<decltype(&host_util_op116)>(kOp116)(reserved);
}
void* rec_op117(void* reserved) {
  g_calls.push_back(reserved == nullptr ? "117" : "117 with an argument");
  return real<decltype(&host_util_op117)>(kOp117)(reserved);
}
void rec_msg_level(void* reserved, int32_t kind) {
  g_calls.push_back("108 " + std::to_string(kind));
  real<decltype(&host_util_msg_level)>(kMsgLevel)(reserved, kind);
}
// The override answers without reaching the host, which lets a test hand out a null text or a
// length that disagrees with the text.
const char* rec_value(const char* name, int32_t* length) {
  g_calls.push_back(std::string("41 ") + name);
  if (g_value_override) {
    if (length != nullptr) *length = g_value_length;
    return g_value_text;
  }
  return real<decltype(&host_util_option_value)>(kValue)(name, length);
}
// Keeps out of g_calls on purpose: the expected list is the same seven entries whether or not a
// setting gets upper-cased.
void rec_upcase(char* text, int32_t length) {
  g_upcase_lengths.push_back(length);
  real<decltype(&host_kernel_upcase)>(kUpcase)(text, length);
}

class DebugFlags : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_calls.clear();
    g_tasks.clear();
    g_upcase_lengths.clear();
    g_value_override = false;
    qel::test::record_host_memory(host.object());
    wrap(kOp132, 30, 132, &rec_op132);
    wrap(kMsgBuffer, 30, 118, &rec_msg_buffer);
    wrap(kOp119, 30, 119, &rec_op119);
    wrap(kOp116, 30, 116, &rec_op116);
    wrap(kOp117, 30, 117, &rec_op117);
    wrap(kMsgLevel, 30, 108, &rec_msg_level);
    wrap(kValue, 30, 41, &rec_value);
    wrap(kUpcase, 0, 331, &rec_upcase);
  }
  void TearDown() override {
    qel::test::stop_recording_host_memory(host.object());
    HostFixture::TearDown();
  }
  template <class F>
  void wrap(int which, unsigned vector, unsigned slot, F fn) {
    // The old service must be fetched before the slot is overwritten; the other way round the
    // wrapper would be saved as its own target and call itself without end.
    g_real[which] = host.service(vector, slot);
    host.set_service(vector, slot, fn);
  }
  // Starts from the main session and not from the thread's current one, so it names the same
  // record even while a test runs under another session.
  host_comp_options* options_record() {
    return static_cast<host_env_rec*>(host.main_session().env_record)->options;
  }
  // A plain cast with no check. The tests also hang foreign addresses in debug_ctx, and while one
  // is there the fields must not be read through this.
  host_debug_ctx* context() { return static_cast<host_debug_ctx*>(options_record()->debug_ctx); }
  HostOptions& options() { return host.part<HostOptions>(); }
};

TEST_F(DebugFlags, RecordHungAndFilledInOrder) {
  void* before = &g_allocs;  // anything but a record of the routine
  options_record()->debug_ctx = before;
  dbg_ctx_init();

  // One block, because the setting is still empty here and needs no work copy.
  ASSERT_EQ(g_allocs.size(), 1u);
  EXPECT_EQ(g_allocs[0].size, 320u);
  EXPECT_EQ(g_allocs[0].flags, 0x3006u);
  host_debug_ctx* ctx = context();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(static_cast<void*>(ctx), g_allocs[0].block);
  EXPECT_TRUE(g_frees.empty());

  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"132", "118", "119", "116", "117", "108 -2", "41 DEBUG"}));
  void* task = host.main_session().task_handle;
  EXPECT_EQ(g_tasks, (std::vector<void*>{task, task}));
  EXPECT_EQ(options().prepared_tasks(), (std::vector<void*>{task}));
  EXPECT_EQ(ctx->msg_state, options().msg_state());
  EXPECT_EQ(ctx->msg_route, options().msg_route());
  EXPECT_EQ(ctx->msg_sink, options().msg_sink());
  host_msg_buffer* buffer = nullptr;
  ASSERT_EQ(host_util_msg_buffer(task, &buffer), 0);
  EXPECT_EQ(ctx->msg_buffer, buffer);
  EXPECT_EQ(ctx->syntax, 0);
  EXPECT_EQ(ctx->semantic, 0);
  EXPECT_TRUE(g_upcase_lengths.empty());

  // A second call fills the same record afresh: a handle made again and
  // again does not leave a record behind each time.
  ASSERT_TRUE(options().set_text("DEBUG", "syn"));
  // The list is compared as a whole below, so entries left from before would make it fail.
  g_calls.clear();
  dbg_ctx_init();
  EXPECT_EQ(g_allocs.size(), 1u);
  EXPECT_EQ(context(), ctx);
  EXPECT_EQ(context()->syntax, 1);
  EXPECT_EQ(context()->semantic, 0);
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"132", "118", "119", "116", "117", "108 -2", "41 DEBUG"}));
  EXPECT_TRUE(g_frees.empty());
  // Once another record is in effect, the next call hangs a new one of its own.
  options_record()->debug_ctx = before;
  // The foreign address makes the routine allocate again. The record it made earlier is neither
  // found again nor freed, hence two allocations and an empty g_frees.
  dbg_ctx_init();
  ASSERT_EQ(g_allocs.size(), 2u);
  EXPECT_EQ(static_cast<void*>(context()), g_allocs[1].block);
  EXPECT_TRUE(g_frees.empty());
}

TEST_F(DebugFlags, FlagsOfTheSetting) {
  struct Case {
    const char* what;
    std::string setting;
    uint8_t syntax;
    uint8_t semantic;
    bool upcased;  // the copy reached the upper-casing
  };
  const Case cases[] = {
      {"empty", "", 0, 0, false},
      {"blanks only", "     ", 0, 0, false},
      {"both", "syn,sem", 1, 1, true},
      {"only SEM in a word", "Semantic", 0, 1, true},
      {"mixed case", "sYnTaX", 1, 0, true},
      {"upper case", "SEM SYN", 1, 1, true},
      {"neither", "trace", 0, 0, true},
      {"split by a blank", "sy n s em", 0, 0, true},
      {"at the end of 200", std::string(197, 'x') + "sem", 0, 1, true},
      {"leading blanks", "   syn", 1, 0, true},
  };
  // The cases share one record, so they also show that old flags are cleared: "upper case" leaves
  // 1 and 1, and "neither" right after it must read 0 and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_allocs.clear();
    host.set_dbcs(1);  // counts the upper-casings through the host
    ASSERT_TRUE(options().set_text("DEBUG", c.setting));
    dbg_ctx_init();
    // The record once, filled afresh by the later calls.
    ASSERT_EQ(g_allocs.size(), &c == cases ? 1u : 0u);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->syntax, c.syntax);
    EXPECT_EQ(context()->semantic, c.semantic);
    // The host is given the whole setting, leading blanks included: "   syn" is upper-cased with
    // length 6, not 3. Empty and blank settings do not get that far.
    const std::vector<int32_t> upcased =
        c.upcased ? std::vector<int32_t>{static_cast<int32_t>(c.setting.size())}
                  : std::vector<int32_t>{};
    EXPECT_EQ(g_upcase_lengths, upcased);
    g_upcase_lengths.clear();
  }
}

// The limit is 200 bytes: 197 + 3 stays on the stack, 198 + 3 = 201 takes a host block. The flag
// words sit at the very end, so a copy cut short would miss them.
TEST_F(DebugFlags, LongSettingInAHostAllocation) {
  struct Case {
    std::size_t filler;
    const char* tail;
    bool allocated;
  };
  const Case cases[] = {
      {197, "Syn", false},  // 200 bytes: on the stack
      {198, "Syn", true},   // 201 bytes
      {500, "sem", true},
      {1000, "sYn-SeM", true},
  };
  for (const Case& c : cases) {
    const std::string setting = std::string(c.filler, 'a') + c.tail;
    SCOPED_TRACE(setting.size());
    g_allocs.clear();
    g_frees.clear();
    ASSERT_TRUE(options().set_text("DEBUG", setting));
    // Counted after the setting is stored, so that whatever the host keeps for the text itself
    // does not show up as a leak of the routine.
    const uint64_t live = host.allocator().live_blocks();
    dbg_ctx_init();
    // Folding the tail is enough: the filler is a run of 'a' and cannot form either word. For
    // example 's' (115) becomes 'S' (83).
    const std::string upper = [&] {
      std::string u = c.tail;
      for (char& ch : u) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      return u;
    }();
    EXPECT_EQ(context()->syntax, upper.find("SYN") != std::string::npos ? 1 : 0);
    EXPECT_EQ(context()->semantic, upper.find("SEM") != std::string::npos ? 1 : 0);
    // The record is made by the first call only.
    const std::size_t record = &c == cases ? 1 : 0;
    if (c.allocated) {
      ASSERT_EQ(g_allocs.size(), record + 1);
      // The block has exactly the length of the setting, with no extra byte for a terminator: 201
      // characters ask for 201 bytes.
      EXPECT_EQ(g_allocs[record].size, setting.size());
      EXPECT_EQ(g_allocs[record].flags, 0x3006u);
      EXPECT_EQ(g_frees, (std::vector<void*>{g_allocs[record].block}));
    } else {
      EXPECT_EQ(g_allocs.size(), record);
      EXPECT_TRUE(g_frees.empty());
    }
    // Only the record stays.
    EXPECT_EQ(host.allocator().live_blocks(), live + record);
  }
}

TEST_F(DebugFlags, UpperCasingThroughTableOrHost) {
  // A table that leaves every byte as it is: the flags then see the bytes as given.
  uint8_t same[256];
  for (int i = 0; i < 256; ++i) same[i] = static_cast<uint8_t>(i);
  // Kept for the end of the test: the replacement table is a local array, and the host must not go
  // on pointing at it after the return. The loop uses EXPECT and not ASSERT, so a failed check
  // still reaches the restoring lines.
  const uint8_t* host_table = host.object()->host_upcase_table;

  struct Case {
    const char* what;
    uint64_t dbcs;
    bool identity_table;
    bool null_dbcs_record;
    uint8_t syntax;
    bool through_host;
  };
  // With the identity table "syn" stays in lower case and does not match, so the flag is 0. In
  // double-byte mode the same table is in place, yet the flag is 1, because the host does the
  // upper-casing. A missing double-byte record counts as single-byte.
  const Case cases[] = {
      {"single-byte, host table", 0, false, false, 1, false},
      {"single-byte, table unchanged", 0, true, false, 0, false},
      {"no double-byte record", 0, true, true, 0, false},
      {"double-byte", 1, true, false, 1, true},
  };
  ASSERT_TRUE(options().set_text("DEBUG", "syn"));
  host_dbcs_rec* dbcs_record = host.object()->host_dbcs_flag;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_upcase_lengths.clear();
    host.set_dbcs(c.dbcs);
    host.object()->host_upcase_table = c.identity_table ? same : host_table;
    host.object()->host_dbcs_flag = c.null_dbcs_record ? nullptr : dbcs_record;
    dbg_ctx_init();
    EXPECT_EQ(context()->syntax, c.syntax);
    EXPECT_EQ(g_upcase_lengths, c.through_host ? std::vector<int32_t>{3} : std::vector<int32_t>{});
  }
  host.object()->host_upcase_table = host_table;
  host.object()->host_dbcs_flag = dbcs_record;
}

// The length the service reports is not relied on. "sem", NUL, "syn" with length 7 yields SEM
// alone, and "xx syn" with length 2 still yields SYN. A null text clears both flags whatever its
// length.
TEST_F(DebugFlags, LengthRunsToTheNul) {
  struct Case {
    const char* what;
    const char* text;
    int32_t given_length;
    uint8_t syntax;
    uint8_t semantic;
  };
  static const char kEmbedded[] = "sem\0syn";
  const Case cases[] = {
      {"text past the NUL not read", kEmbedded, 7, 0, 1},
      {"given length too short", "xx syn", 2, 1, 0},
      {"no text", nullptr, 5, 0, 0},
  };
  g_value_override = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_value_text = c.text;
    g_value_length = c.given_length;
    dbg_ctx_init();
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->syntax, c.syntax);
    EXPECT_EQ(context()->semantic, c.semantic);
  }
}

TEST_F(DebugFlags, MainSessionEvenFromAnotherSession) {
  host_session_rec& other = host.new_session();
  uintptr_t cell = reinterpret_cast<uintptr_t>(&other);
  host.set_thread_session(&cell);
  ASSERT_TRUE(options().set_text("DEBUG", "sem"));
  dbg_ctx_init();
  // Taken back before the checks, as the host was given the address of a local variable.
  host.set_thread_session(nullptr);
  auto* other_options = static_cast<host_env_rec*>(other.env_record)->options;
  EXPECT_EQ(other_options->debug_ctx, nullptr);
  ASSERT_NE(context(), nullptr);
  EXPECT_EQ(context()->semantic, 1);
  EXPECT_EQ(g_tasks, (std::vector<void*>{host.main_session().task_handle,
                                         host.main_session().task_handle}));
}

TEST_F(DebugFlags, WithoutMemoryNothingChanges) {
  // 303 bytes are above the 200-byte limit, so the routine needs two allocations: first the
  // record, then the work copy.
  ASSERT_TRUE(options().set_text("DEBUG", std::string(300, 's') + "syn"));
  struct Case {
    const char* what;
    uint64_t failing;  // the allocation that fails
    bool new_record;
  };
  const Case cases[] = {
      {"no record", 1, false},
      {"no work copy", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* earlier = &g_calls;
    // Set anew for each case. With a record of its own already in place the routine would not
    // allocate one, and the work copy would become allocation 1 instead of 2.
    options_record()->debug_ctx = earlier;
    g_calls.clear();
    host.faults().fail_nth(c.failing);
    dbg_ctx_init();
    host.faults().clear();
    if (!c.new_record) {
      EXPECT_EQ(options_record()->debug_ctx, earlier);
      // The record is allocated before the first service call, so a failure there leaves no trace
      // in the log.
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_NE(options_record()->debug_ctx, earlier);
      // The setting does contain "syn", but without a work copy it is not searched. The seven
      // calls below show that the services had run by then.
      EXPECT_EQ(context()->syntax, 0);
      EXPECT_EQ(context()->semantic, 0);
      EXPECT_EQ(g_calls.size(), 7u);
    }
  }
  options_record()->debug_ctx = nullptr;
}

}  // namespace
