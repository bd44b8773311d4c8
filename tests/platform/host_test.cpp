// The host as the modules see it: traps in unprovided slots, the allocator's
// counting and fault injection, the records behind the host object, the
// module loader's checks, and its parts made once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "abi/zyt_component.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"
#include "platform/host/service_traps.h"
#include "platform/host/text/options.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/expect_traps.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::Host;
using qel::platform::ModuleLoader;

// A part that counts how often it is made, and asks for another part as it
// is made, as parts do.
std::atomic<int> g_parts_made{0};
struct CountedPart {
  explicit CountedPart(Host& host) : options(host.part<qel::platform::HostOptions>()) {
    ++g_parts_made;
  }
  qel::platform::HostOptions& options;
};

// Threads that ask for a part not made yet, all at once, get one and the
// same part.
TEST(HostParts, AreMadeOnceThoughThreadsAskAtOnce) {
  for (int round = 0; round < 50; ++round) {
    AssembledHost host;
    g_parts_made = 0;
    std::atomic<int> waiting{8};
    std::vector<CountedPart*> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        --waiting;
        while (waiting.load() > 0) {
        }
        got[t] = &host.part<CountedPart>();
      });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(g_parts_made.load(), 1) << "round " << round;
    for (CountedPart* p : got) EXPECT_EQ(p, got[0]);
  }
}

TEST(HostTraps, UnprovidedSlotLogsAndFailsTheCall) {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  qel::test::ExpectTraps expected;
  // Put the traps back in two slots the platform may serve.
  host.set_service(232, 77, nullptr);
  host.set_service(197, 6, nullptr);
  const uint64_t before = qel::platform::trap_count();
  // Typed by return: an int32 service fails with -1, a void one just returns.
  EXPECT_EQ(host_slist_insert_num(nullptr, 0.0, -1, "", 0), -1);
  host_diag_printf("%s", "lost");
  EXPECT_EQ(qel::platform::trap_count(), before + 2);
  EXPECT_TRUE(host.log().contains("host service 232/77 is not provided"));
  EXPECT_TRUE(host.log().contains("host service 197/6 is not provided"));
  EXPECT_FALSE(host.provides(232, 77));
  mcn_store_module_state(nullptr, nullptr);
}

// Implementations that let exceptions out, served through the guard.
int32_t throwing_insert(void*, double, int32_t, const char*, int32_t) {
  throw std::runtime_error("no room");
}
void* throwing_op(void*) { throw 7; }
double throwing_num(const slist_item*, int32_t) { throw std::bad_alloc(); }

// A served slot keeps every exception in: the call answers the row's failure
// value (by return type) and the host log names the service and the reason;
// the slot records the unit that serves it.
TEST(HostServe, TheGuardKeepsExceptionsInAndAnswersTheFailureValue) {
  AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  host.serve<qel::svc::host_slist_insert_num, &throwing_insert>("test/host_test");
  EXPECT_EQ(host_slist_insert_num(nullptr, 0.0, -1, "", 0), -1);
  EXPECT_TRUE(host.log().contains("host service 232/77 (host_slist_insert_num) failed: no room"));
  EXPECT_STREQ(host.served_by(232, 77), "test/host_test");

  using Op = qel::platform::Guarded<qel::svc::host_util_op116, &throwing_op>;
  EXPECT_EQ(Op::call(nullptr), nullptr);
  EXPECT_TRUE(
      host.log().contains("host service 30/116 (host_util_op116) failed: unknown exception"));
  using Num = qel::platform::Guarded<qel::svc::host_slist_item_num, &throwing_num>;
  EXPECT_TRUE(std::isnan(Num::call(nullptr, 0)));
  EXPECT_TRUE(host.log().contains("(host_slist_item_num) failed: std::bad_alloc"));

  host.set_service(232, 77, nullptr);  // the trap again: no unit serves it
  EXPECT_EQ(host.served_by(232, 77), nullptr);
  mcn_store_module_state(nullptr, nullptr);
}

// The trap of a typed row answers the row's own failure value, whatever the
// arguments; a void row's trap just returns.
template <class Row, class R, class... A>
void expect_trap_answers_failure(R (*)(A...)) {
  auto* trap = reinterpret_cast<R (*)(A...)>(qel::platform::trap_for(Row::vector, Row::slot));
  ASSERT_NE(trap, nullptr) << Row::label;
  if constexpr (std::is_void_v<R>) {
    trap(A{}...);
  } else {
    const R answer = trap(A{}...);
    const R failure = Row::failure();
    if constexpr (std::is_floating_point_v<R>)
      EXPECT_TRUE(std::isnan(answer) && std::isnan(failure)) << Row::label;
    else
      EXPECT_EQ(answer, failure) << Row::label;
  }
}
template <class Row, class R, class... A>
void expect_trap_answers_failure(R (*)(A..., ...)) {
  expect_trap_answers_failure<Row>(static_cast<R (*)(A...)>(nullptr));
}

TEST(HostTraps, TypedRowsAnswerTheirFailureValue) {
  AssembledHost host;
  qel::test::ExpectTraps expected;
  const uint64_t before = qel::platform::trap_count();
  unsigned rows = 0;
#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail)                                       \
  expect_trap_answers_failure<qel::svc::name>(static_cast<qel::svc::name::type*>(nullptr)); \
  ++rows;
#include "abi/service_table.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
  EXPECT_EQ(qel::platform::trap_count(), before + rows);
}

// Grep finds what serves a row: the unit recorded for every served slot holds
// a function named after the row, besides the line that serves it.
TEST(HostServe, EveryServedRowIsImplementedUnderItsOwnName) {
  AssembledHost host;
  unsigned served = 0;
  for (const qel::host_service_row& row : qel::host_service_table) {
    const char* unit = host.served_by(row.vector, row.slot);
    if (unit == nullptr) continue;
    ++served;
    std::ifstream file(std::string(QEL_SOURCE_DIR "/platform/") + unit + ".cpp");
    ASSERT_TRUE(file) << row.name << ": no unit platform/" << unit << ".cpp";
    const std::regex named("\\b" + std::string(row.name) + "\\(");
    bool found = false;
    for (std::string line; !found && std::getline(file, line);)
      found = line.find("serve<") == std::string::npos && std::regex_search(line, named);
    EXPECT_TRUE(found) << row.vector << "/" << row.slot << " " << row.name << " in " << unit;
  }
  EXPECT_GT(served, 100u);
}

// Every slot of every vector is either a service or a trap that names itself,

// The log keeps its newest lines up to its capacity and counts the rest;
// an echo stream sees every line, kept or not.
TEST(HostLogTest, KeepsTheNewestLinesAndEchoesEveryOne) {
  qel::platform::HostLog log;
  EXPECT_EQ(log.lines().size(), 0u);
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  log.echo_to(echo);
  log.set_capacity(3);
  for (int i = 1; i <= 5; ++i) log.write("line " + std::to_string(i));
  log.echo_to(nullptr);
  log.write("line 6");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"line 4", "line 5", "line 6"}));
  EXPECT_EQ(log.dropped(), 3u);
  EXPECT_FALSE(log.contains("line 3"));
  EXPECT_TRUE(log.contains("line 4"));

  std::rewind(echo);
  char buffer[128] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, echo);
  std::fclose(echo);
  EXPECT_EQ(std::string(buffer, n), "line 1\nline 2\nline 3\nline 4\nline 5\n");

  log.set_capacity(0);  // at least one line stays
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"line 6"}));
  EXPECT_EQ(log.dropped(), 5u);
}
// also slots that no module calls yet.
TEST(HostTraps, EverySlotOfEveryVectorHasItsOwnTrap) {
  AssembledHost host;
  qel::test::ExpectTraps expected;
  using generic_fn = intptr_t (*)();
  for (const qel::platform::VectorShape& shape : qel::platform::vector_shapes()) {
    for (unsigned slot : {0u, shape.slots / 2, shape.slots - 1}) {
      if (host.provides(shape.vector, slot)) continue;
      host.log().clear();
      const host_fn fn = host.service(shape.vector, slot);
      ASSERT_NE(fn, nullptr);
      reinterpret_cast<generic_fn>(fn)();
      const std::string line = "host service " + std::to_string(shape.vector) + "/" +
                               std::to_string(slot) + " is not provided";
      EXPECT_TRUE(host.log().contains(line)) << line;
    }
  }
  EXPECT_THROW(host.set_service(0, 100000, reinterpret_cast<host_fn>(+[] {})), std::out_of_range);
  EXPECT_THROW(host.set_service(2, 0, reinterpret_cast<host_fn>(+[] {})), std::out_of_range);
}

void reach_unprovided_slot() {
  AssembledHost host;
  host.set_service(232, 77, nullptr);
  mcn_store_module_state(host.object(), nullptr);
  host_slist_insert_num(nullptr, 0.0, -1, "", 0);
  mcn_store_module_state(nullptr, nullptr);
}

TEST(HostTraps, ReachingATrapFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(reach_unprovided_slot(), "host service 232/77 is not provided");
}

// The host alone serves no invoke service: the component engine puts it in.
TEST(HostTraps, SystemServiceOperationsTrap) {
  qel::platform::Host host;
  qel::test::ExpectTraps expected;
  host_sys_obj* sys = host.object()->host_sys;
  auto invoke = reinterpret_cast<host_sys_invoke_fn>(sys->words[host_sys_invoke]);
  ASSERT_NE(invoke, nullptr);
  int32_t hresult = 0;
  invoke(sys, 0, nullptr, &hresult, nullptr, nullptr);
  EXPECT_TRUE(host.log().contains("host system service 32 is not provided"));
}

// Named fault points: the nth pass from now fails, and count - 1 after it;
// points are independent; nth or count 0 removes a plan; a new plan replaces
// the old one.
TEST(FaultPoints, FailTheNthPassAndTheCountAfterIt) {
  qel::platform::FaultPlan plan;
  struct Step {
    const char* point;
    int32_t expected;
  };
  plan.fail("a", -5, 2, 3);  // passes 2, 3 and 4 of "a" fail
  plan.fail("b", -6);        // the next pass of "b" fails
  const Step steps[] = {{"a", 0},  {"b", -6}, {"a", -5}, {"b", 0}, {"a", -5},
                        {"a", -5}, {"a", 0},  {"c", 0},  {"a", 0}};
  for (const Step& step : steps) EXPECT_EQ(plan.take(step.point), step.expected) << step.point;

  plan.fail("a", -1);
  plan.fail("a", 0, 0);  // removed before it was reached
  EXPECT_EQ(plan.take("a"), 0);
  plan.fail("a", -1, 1, 5);
  plan.fail("a", -2);  // replaces the plan of five
  EXPECT_EQ(plan.take("a"), -2);
  EXPECT_EQ(plan.take("a"), 0);
}

TEST(HostAllocatorTest, CountsBlocksZeroFillsAndFailsOnRequest) {
  AssembledHost host;
  host_allocator* a = host.object()->host_alloc;
  void* plain = a->alloc(a, 64, 0x2004);
  auto* zeroed = static_cast<unsigned char*>(a->alloc(a, 4096, 0x3006));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(host.allocator().live_blocks(), 2u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0) << i;

  // Both forms of free that the modules use.
  a->free(a, plain, 0, 4);
  a->free(a, zeroed, 4096, 0);
  EXPECT_EQ(host.allocator().live_blocks(), 0u);

  // The third allocation from now fails, the others go through.
  host.faults().fail_nth(3);
  void* first = a->alloc(a, 8, 0);
  void* second = a->alloc(a, 8, 0);
  void* third = a->alloc(a, 8, 0);
  void* fourth = a->alloc(a, 8, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  EXPECT_EQ(host.allocator().live_blocks(), 3u);
  for (void* p : {first, second, fourth}) a->free(a, p, 0, 4);

  // A block the allocator never handed out is refused and reported.
  int local = 0;
  a->free(a, &local, 0, 4);
  EXPECT_EQ(host.allocator().bad_frees(), 1u);
  EXPECT_TRUE(host.log().contains("free of a block it did not hand out"));

  // A size given with the free must be the size allocated; the block still goes.
  void* sized = a->alloc(a, 24, 2);
  a->free(a, sized, 8, 0);
  EXPECT_EQ(host.allocator().bad_frees(), 2u);
  EXPECT_TRUE(host.log().contains("free of a 24-byte block as 8 bytes"));
  EXPECT_EQ(host.allocator().live_blocks(), 0u);
}

TEST(HostObject, RecordsBehindTheFields) {
  AssembledHost host;
  host_object* h = host.object();
  const double missing = h->host_missing_value->missing;
  EXPECT_TRUE(std::isnan(missing));
  EXPECT_EQ(std::bit_cast<uint64_t>(missing) >> 48, 0xFFFFu);
  EXPECT_EQ(h->host_upcase_table[int{'a'}], 'A');
  EXPECT_EQ(h->host_upcase_table[int{'z'}], 'Z');
  EXPECT_EQ(h->host_upcase_table[int{'A'}], 'A');
  EXPECT_EQ(h->host_upcase_table[int{'{'}], '{');
  EXPECT_EQ(h->host_upcase_table[0xE9], 0xE9);
  EXPECT_EQ(h->host_ctype_table[int{'7'}] & 4, 4);
  EXPECT_NE(h->host_ctype_table[int{'q'}] & 3, 0);
  EXPECT_NE(h->host_ctype_table[int{'Q'}] & 3, 0);
  EXPECT_EQ(h->host_ctype_table[int{'_'}], 0);
  ASSERT_NE(h->host_dbcs_flag, nullptr);
  EXPECT_EQ(h->host_dbcs_flag->dbcs, 0u);
  EXPECT_EQ(h->host_session->current, 1u);
  EXPECT_NE(h->host_session->task_handle, nullptr);
  EXPECT_EQ(h->host_thread_session, nullptr);
  EXPECT_NE(h->host_sys, nullptr);
  EXPECT_NE(h->host_locale->encoding_id, 0u);
}

TEST(ModuleLoaderTest, ReportsWhatStopsAModule) {
  AssembledHost host;
  ModuleLoader loader(host, QEL_MODULE_DIR);
  EXPECT_NE(loader.load("qelnone").problem.find("no module qelnone.so"), std::string::npos);
  EXPECT_NE(loader.load("../qelrsk").problem.find("no module"), std::string::npos);

  const qel::platform::LoadedModule& m = loader.load("qelacte");
  ASSERT_NE(m.image, nullptr) << m.problem;
  EXPECT_TRUE(m.entry_called);
  EXPECT_TRUE(m.entry_ran());
  EXPECT_EQ(m.problem, "");
  // Loading again gives the same record; the module is not started twice.
  EXPECT_EQ(&loader.load("qelacte"), &m);
}

TEST(ModuleLoaderTest, RefusesABrokenImageBlock) {
  AssembledHost host;
  ModuleLoader loader(host, QEL_TEST_MODULE_DIR);
  const qel::platform::LoadedModule& bad = loader.load("qelbadimg");
  EXPECT_EQ(bad.image, nullptr);
  EXPECT_EQ(bad.problem, "image block has a wrong magic number");
  EXPECT_FALSE(bad.entry_called);
}

}  // namespace
