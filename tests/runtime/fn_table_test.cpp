// Routine-table registration: nothing done without a flag or an out record;
// a table copied into host memory in argument order, registered with the
// current task and the module's data and written back to the out record; an
// allocation failure reported with message 667 '4'; a refusal by the host
// logged and stored as the entry's return code.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/modules/function_tables.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/recording_allocator.h"

namespace {

using qel::platform::FunctionTables;

// N is carried in the result, so a call shows which instantiation ran: routine<3>(5) returns 5 *
// 100 + 3 = 503.
template <int N>
int32_t routine(int32_t x) {
  return x * 100 + N;
}

// Host memory seen through a recording allocator put in front of the host's.
using qel::test::g_allocs;

// What slot 77 received, before the host's own registration runs.
struct Registration {
  void* const* source;
  void* const* destination;
  int32_t count;
  void* task;
  void* module_data;
};
// At file scope because recording_register is installed as a plain function and has nowhere else
// to keep what it saw. It outlives a test, so it is emptied before entries are counted.
std::vector<Registration> g_registrations;
host_fn g_real_register = nullptr;

int32_t recording_register(void* const* source, void** destination, int32_t count,
                           void* task, void* module_data) {
  // Recorded before the call is passed on, so a registration the host then refuses is still
  // counted. The saved pointer has the general type host_fn and must be cast back to be called.
  g_registrations.push_back({source, destination, count, task, module_data});
  return reinterpret_cast<decltype(&xyidv2g)>(g_real_register)(source, destination, count, task,
                                                               module_data);
}

// Values an untouched out record keeps.
constexpr int32_t untouched_code = 0x5a5a;
// Differs from each count the tests pass (12, 8, 3, 2, 0 and -3), so finding it again proves that
// the list was not written.
constexpr int32_t untouched_count = -77;

class FnTable : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    mcn_store_module_state(host.object(), &module_data);
    g_registrations.clear();
    qel::test::record_host_memory(host.object());
    // The host's own function must be fetched before the slot is overwritten; read afterwards, it
    // would be recording_register, which would then call itself without end.
    g_real_register = host.service(0, 77);
    host.set_service(0, 77, &recording_register);
    session = &host.new_session();
    // The host is given the address of a cell holding the session pointer, not the pointer itself,
    // so the cell is a member that lasts until TearDown has withdrawn it.
    cell = reinterpret_cast<uintptr_t>(session);
    host.set_thread_session(&cell);
    list = {untouched_count, nullptr};
    code = untouched_code;
    out = {&list, &code};
  }
  void TearDown() override {
    host.set_thread_session(nullptr);
    qel::test::stop_recording_host_memory(host.object());
    HostFixture::TearDown();
  }
  FunctionTables& tables() { return host.part<FunctionTables>(); }

  int module_data = 0;
  host_session_rec* session = nullptr;
  uintptr_t cell = 0;
  mcn_fn_list list{};
  int32_t code = 0;
  mcn_entry_out out{};
};

TEST_F(FnTable, NothingAskedNothingDone) {
  struct Case {
    const char* what;
    int32_t flag;
    bool with_out;
  };
  const Case cases[] = {
      {"flag 0", 0, true},
      {"no out record", 1, false},
      {"neither", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t attempts = host.faults().attempts();
    EXPECT_EQ(rsofptr(c.flag, c.with_out ? &out : nullptr, 2, &routine<0>, &routine<1>), 0);
    EXPECT_EQ(host.faults().attempts(), attempts);
    EXPECT_TRUE(g_allocs.empty());
    EXPECT_TRUE(g_registrations.empty());
    EXPECT_EQ(code, untouched_code);
    EXPECT_EQ(list.count, untouched_count);
    EXPECT_EQ(list.table, nullptr);
  }
}

TEST_F(FnTable, RegistersTheTableInArgumentOrder) {
  using routine_fn = int32_t (*)(int32_t);
  const routine_fn all[12] = {&routine<0>, &routine<1>, &routine<2>,  &routine<3>,
                              &routine<4>, &routine<5>, &routine<6>,  &routine<7>,
                              &routine<8>, &routine<9>, &routine<10>, &routine<11>};
  struct Case {
    int32_t count;
    // The number of arguments of a variadic call is fixed when it is compiled, so each count needs
    // its own call. The count given must equal the number of routines that follow it.
    int32_t (*call)(mcn_entry_out* out, const routine_fn* f);
  };
  // The counts the window-method and routine modules register.
  const Case cases[] = {
      {12, [](mcn_entry_out* o, const routine_fn* f) {
         return rsofptr(1, o, 12, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                        f[10], f[11]);
       }},
      {8, [](mcn_entry_out* o, const routine_fn* f) {
         return rsofptr(1, o, 8, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
       }},
      {3, [](mcn_entry_out* o, const routine_fn* f) { return rsofptr(7, o, 3, f[0], f[1], f[2]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    g_allocs.clear();
    g_registrations.clear();
    // list is not reset and still holds the previous case's result. The checks below still show a
    // new write, because the successive counts 12, 8 and 3 differ.
    out = {&list, &code};
    code = untouched_code;
    const uint64_t live = host.allocator().live_blocks();

    EXPECT_EQ(c.call(&out, all), 0);

    ASSERT_EQ(g_allocs.size(), 1u);
    // One pointer of 8 bytes per routine: 96 bytes for 12 routines, 64 for 8, 24 for 3.
    EXPECT_EQ(g_allocs[0].size, static_cast<uint64_t>(c.count) * 8);
    EXPECT_EQ(g_allocs[0].flags, 0x2004u);
    auto* const* block = static_cast<void* const*>(g_allocs[0].block);
    for (int32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(block[i], reinterpret_cast<void*>(all[i])) << "entry " << i;

    ASSERT_EQ(g_registrations.size(), 1u);
    EXPECT_EQ(g_registrations[0].source, block);
    // Source and destination are the same block: the table is registered in place, and list.table
    // later points to it as well.
    EXPECT_EQ(g_registrations[0].destination, block);
    EXPECT_EQ(g_registrations[0].count, c.count);
    EXPECT_EQ(g_registrations[0].task, session->task_handle);
    EXPECT_EQ(g_registrations[0].module_data, &module_data);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(list.count, c.count);
    EXPECT_EQ(list.table, block);
    EXPECT_EQ(host.allocator().live_blocks(), live + 1) << "the block stays with the host";

    // The host calls entry i as slot i.
    for (int32_t i = 0; i < c.count; ++i)
      EXPECT_EQ((tables().call<int32_t, int32_t>(&module_data, i, 5)), 500 + i);
  }
}

TEST_F(FnTable, AllocationFailureReportsMessage667AndLeavesTheOutRecord) {
  // Armed after SetUp so that the failure meets the first request rsofptr makes. The recorder
  // keeps the failed attempt as an entry with a null block.
  host.faults().fail_nth(1);
  EXPECT_EQ(rsofptr(1, &out, 2, &routine<0>, &routine<1>), 1);
  ASSERT_EQ(g_allocs.size(), 1u);
  EXPECT_EQ(g_allocs[0].block, nullptr);
  EXPECT_TRUE(g_registrations.empty());
  // Unlike a refusal by the host, a failed allocation stores no return code; the caller learns of
  // it from the result 1 and the log.
  EXPECT_EQ(code, untouched_code);
  EXPECT_EQ(list.count, untouched_count);
  EXPECT_EQ(list.table, nullptr);
  EXPECT_TRUE(
      host.log().contains("ERROR: There is not enough memory to register the routines of the module."));
}

TEST_F(FnTable, RefusalIsLoggedAndStoredAsTheReturnCode) {
  struct Case {
    const char* what;
    int32_t refuse_with;  // 0: the host refuses on its own
    int32_t count;
    int32_t code;
  };
  const Case cases[] = {
      {"refused with -5", -5, 2, -5},
      {"refused with a positive code", 17, 2, 17},
      {"count 0", 0, 0, qel::platform::function_table_bad_count},
      {"negative count", 0, -3, qel::platform::function_table_bad_count},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_registrations.clear();
    out = {&list, &code};
    code = untouched_code;
    const uint64_t live = host.allocator().live_blocks();
    // Armed again in each case that needs it. The two count cases leave it off, and their code
    // comes from the host's own check of the count.
    if (c.refuse_with != 0) tables().refuse_next(c.refuse_with);

    const int32_t result = c.count > 0 ? rsofptr(1, &out, c.count, &routine<0>, &routine<1>)
                                       : rsofptr(1, &out, c.count);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(g_registrations.size(), 1u);
    EXPECT_EQ(g_registrations[0].count, c.count);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(list.count, untouched_count);
    EXPECT_EQ(list.table, nullptr);
    EXPECT_TRUE(host.log().contains("rsofptr: bad return code " + std::to_string(c.code) +
                                    " from xyidv2g."));
    // Holds for the counts 0 and -3 too: the block is allocated before the host judges the count,
    // and the refusal does not release it.
    EXPECT_EQ(host.allocator().live_blocks(), live + 1) << "the block stays allocated";
    EXPECT_FALSE(tables().find(&module_data).has_value());
  }
}

}  // namespace
