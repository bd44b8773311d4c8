// Appendage B: the module loaded by id through the host registers its vector
// (slot s at word 3 + s, every slot where its row says); a control is made
// with the kernel's connection and ended with nothing left, and each way its
// making can fail answers its code and leaves nothing; the call contexts are
// reused most recently released first; a status carries its journal
// rendered, or the out-of-memory text, which is never written into.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/files/paths.h"
#include "platform/host/log/journals.h"
#include "platform/host/memory/pools.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/riskapib/appb.h"
#include "src/runtime/host_services.h"
#include "src/runtime/zyt_forward.h"
#include "tests/support/risk_api_fixture.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace appb = qel::appb;
using qel::kernel::CallLog;
using qel::kernel::Kernel;
using qel::platform::Appendages;
using qel::platform::HostJournals;

// Kept unsigned because the values do not fit int32_t; the raises and the rc checks cast them.
constexpr uint32_t invalid_argument = 0x823fc001u;
constexpr uint32_t type_not_found = 0x823fc003u;
constexpr uint32_t no_memory = 0x803fc002u;

// A host with a root of the test's own (the kernel's WORK catalog lives
// there) and the build's modules.
class AppendageB : public qel::test::RootedHostFixture {
 protected:
  AppendageB() : RootedHostFixture("appb") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<Appendages>().set_module_dir(QEL_MODULE_DIR));
    // The baselines are taken before the test loads the module or makes a control. TearDown
    // compares against them, so a fixture built on this one must end its control before calling
    // this TearDown.
    journals_before = host.part<HostJournals>().live();
    connections_before = Kernel::get().live();
  }
  void TearDown() override {
    // The call log is shared by the whole program; left on or filled, it would spoil the counts of
    // a later test.
    CallLog::get().enable(false);
    CallLog::get().clear();
    EXPECT_EQ(host.part<HostJournals>().live(), journals_before);
    EXPECT_EQ(Kernel::get().live(), connections_before);
    RootedHostFixture::TearDown();
  }
  uint64_t pools_alive() { return host.pools().pools_alive(); }
  void load_appendage_b() { ASSERT_EQ(host_kernel_appendage_load(0xE017E, "QELRISKB", 1), 0); }

  uint64_t journals_before = 0;
  std::size_t connections_before = 0;
};

// Calls slot `Row` of the host's vector with every argument zero or null:
// whether it answered the row's failure value.
template <class Row, class F = typename Row::type>
struct ZeroCall;

// Splits the row's function type into its result and arguments so that A{}... builds a zero or
// null for each. A row of type int32_t(appb_control*, appb_status*) is called with two nulls.
template <class Row, class R, class... A>
struct ZeroCall<Row, R(A...)> {
  static bool answers_failure(qel::platform::Host& host) {
    // The host hands out an untyped pointer, so the cast is right only if the row's signature is
    // that of the function the module registered.
    auto fn = reinterpret_cast<R (*)(A...)>(host.service(Row::vector, Row::slot));
    // A void slot has no value to compare; coming back from the call is all that is asked of it.
    if constexpr (std::is_void_v<R>) {
      fn(A{}...);
      return true;
    } else {
      return fn(A{}...) == Row::failure();
    }
  }
};

// Hides the differing signatures behind one function pointer type, so that all rows fit in one
// vector.
struct SlotRow {
  unsigned slot;
  const char* name;
  bool (*answers_failure)(qel::platform::Host&);
};

const std::vector<SlotRow>& vector_rows() {
  // The table is the .def file itself: the untyped macro expands to nothing and each typed row
  // becomes one initializer, so a typed row added there is picked up here without an edit.
  static const std::vector<SlotRow> rows = {
#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail) \
  {s, #name, &ZeroCall<qel::svc::name>::answers_failure},
#include "abi/appendage_b.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
  };
  return rows;
}

TEST_F(AppendageB, TheModuleRegistersSlotSAtWordThreePlusS) {
  load_appendage_b();
  Appendages::Registration r;
  ASSERT_TRUE(host.part<Appendages>().registration(0xE017E, &r));
  EXPECT_EQ(r.vector, 382u);
  EXPECT_EQ(r.module, "qelriskb");
  // The registered block is read as plain words: three reserved ones, then the slots from 0. Slot
  // 42 is therefore word 45, and the terminating null is word 46.
  const auto* words = static_cast<void* const*>(r.block);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(words[w], nullptr) << "reserved word " << w;
  EXPECT_EQ(words[3 + 0], nullptr) << "slot 0";
  for (unsigned s = 1; s <= 42; ++s) {
    EXPECT_NE(words[3 + s], nullptr) << "slot " << s;
    // The words above are the module's own block; this asks the host whether it sees the same slot
    // as provided.
    EXPECT_TRUE(host.provides(382, s)) << "slot " << s;
  }
  EXPECT_EQ(words[3 + 43], nullptr) << "the terminating word";
  // Ties the .def file to the block: as many typed rows as there are slots from 1 to 42.
  ASSERT_EQ(vector_rows().size(), 42u);
}

// Every operation slot answers its row's failure value when given nothing
// (no control, no record, no connection).
TEST_F(AppendageB, EachSlotAnswersItsFailureForNothing) {
  load_appendage_b();
  for (const SlotRow& row : vector_rows()) {
    // Slots 1 to 5 detach the module, make and end a control, release a status and hand out the
    // connection. Calling slot 1 here would take the vector away from the rows after it.
    if (row.slot <= 5) continue;
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.answers_failure(host));
  }
}

// Every slot of the vector, reached through the module over a live control
// and the kernel, answers what it should; a kernel slot it needed and the
// kernel does not provide would trap and fail the test.
class AppendageBSlots : public qel::test::RiskApiFixture {
 protected:
  AppendageBSlots() : RiskApiFixture("appb-slots") {}
  // Hands the status back and keeps only its code, so that a row leaves no context active.
  int32_t rc(appb_status* s) { return finish(s).rc; }
};

TEST_F(AppendageBSlots, EverySlotRunsOverTheKernel) {
  auto envs = library("ENVS", "envs");
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
  const std::string env_name = "ENVS.E1";
  const counted_str env{7, 7, env_name.c_str()}, none{0, 0, ""};
  ASSERT_EQ(appc_env_open(c, &env, &none, 0, 0, 0, 0, 0, 1, &none, 0), 0);
  ASSERT_NE(conn->objects().define_variable("X", 1), nullptr);
  for (const qel::kernel::PartKind kind :
       {qel::kernel::PartKind::counterparty, qel::kernel::PartKind::mitigation}) {
    ASSERT_EQ(conn->parts().init(kind, 0), 0);
    ASSERT_NE(conn->parts().define_variable(kind, "X", true, false), nullptr);
  }

  // Names the rows use: what the sets make, the gets, deletes and adds find.
  const counted_str name{1, 1, "A"}, location{3, 3, "L.M"}, tsource_name{2, 2, "TS"};
  // These are writable arrays because the slots that add to a source take counted texts that are
  // not const. The message starts with room for 64 characters and a length of 0.
  char ts_text[] = "TS", ds_text[] = "A", message_text[64] = {};
  counted_str ts{2, 2, ts_text}, ds{1, 1, ds_text}, message{64, 0, message_text};
  int32_t n = -1;
  counted_str** names = nullptr;
  appb_instrument_type instype{};
  // The record's fields are pointers to non-const, while the same name also serves as a const key
  // for the gets and deletes.
  instype.name = const_cast<counted_str*>(&name);
  appb_counterparty_type cpty{};
  cpty.name = const_cast<counted_str*>(&name);
  appb_mitigation_type mitig{};
  mitig.name = const_cast<counted_str*>(&name);
  appb_data_source source{};
  source.name = const_cast<counted_str*>(&name);
  source.location = const_cast<counted_str*>(&location);
  appb_instrument_type* instype_out = nullptr;
  appb_counterparty_type* cpty_out = nullptr;
  appb_mitigation_type* mitig_out = nullptr;
  appb_data_source* source_out = nullptr;
  rsk_entry* ts_entry = nullptr;
  // Filled by the slot 2 row and ended by the slot 3 row, apart from the fixture's own control.
  appb_control* other = nullptr;

  // Where a row returns the code plus n, the count is checked along with it: code 0 and one name
  // found give 1.
  struct Row {
    unsigned slot;
    std::function<int32_t()> run;
    int32_t want;
  };
  // The rows run in this order and depend on it. A set comes before the count, names, get and
  // delete of the same kind, slots 41 and 42 add a data source before slots 30 and 36 delete it,
  // and the detach is last because it takes the vector away.
  const Row rows[] = {
      {2, [&] { return appb_stub_init(&other, 1, nullptr, nullptr) + (other == control); }, 0},
      {3, [&] { return appb_term(other); }, 0},
      {4, [&] { return appb_release_status(control, getInstrumentTypeCount(control, &n)); }, 0},
      {5, [&] { return appb_stub_get_connection(control) == c ? 0 : 1; }, 0},
      {10, [&] { return rc(appb_new_instrument_type_attributes(control, &instype_out)); }, 0},
      {11, [&] { return rc(setInstrumentTypeAttributes(control, &instype)); }, 0},
      {6, [&] { return rc(getInstrumentTypeCount(control, &n)) + n; }, 1},
      {7, [&] { return rc(getInstrumentTypeNames(control, 0, -1, &names, &n)) + n; }, 1},
      {8, [&] { return rc(getInstrumentTypeAttributes(control, &name, &instype_out)); }, 0},
      {9, [&] { return rc(deleteInstrumentType(control, &name)); }, 0},
      {12,
       [&] {
         appb_init_counterparty_type_attributes(&cpty);
         // Set again after the init, so that the slot 17 row has its name whatever the init did to
         // the record.
         cpty.name = const_cast<counted_str*>(&name);
         return 0;
       },
       0},
      {17, [&] { return rc(setCounterpartyTypeAttributes(control, &cpty)); }, 0},
      {13, [&] { return rc(getCounterpartyTypeCount(control, &n)) + n; }, 1},
      {14, [&] { return rc(getCounterpartyTypeNames(control, 0, -1, &names, &n)) + n; }, 1},
      {15, [&] { return rc(getCounterpartyTypeAttributes(control, &name, &cpty_out)); }, 0},
      {16, [&] { return rc(deleteCounterpartyType(control, &name)); }, 0},
      {18,
       [&] {
         appb_init_mitigation_type_attributes(&mitig);
         mitig.name = const_cast<counted_str*>(&name);
         return 0;
       },
       0},
      {23, [&] { return rc(setMitigationTypeAttributes(control, &mitig)); }, 0},
      {19, [&] { return rc(getMitigationTypeCount(control, &n)) + n; }, 1},
      {20, [&] { return rc(getMitigationTypeNames(control, 0, -1, &names, &n)) + n; }, 1},
      {21, [&] { return rc(getMitigationTypeAttributes(control, &name, &mitig_out)); }, 0},
      {22, [&] { return rc(deleteMitigationType(control, &name)); }, 0},
      {29,
       [&] {
         appb_init_cpty_data_attributes(&source);
         source.name = const_cast<counted_str*>(&name);
         source.location = const_cast<counted_str*>(&location);
         return 0;
       },
       0},
      {31, [&] { return rc(setCptyDataAttributes(control, &source)); }, 0},
      {26, [&] { return rc(getCptyDataCount(control, &n)) + n; }, 1},
      {27, [&] { return rc(getCptyDataNames(control, 0, -1, &names, &n)) + n; }, 1},
      {28, [&] { return rc(getCptyDataAttributes(control, &name, &source_out)); }, 0},
      {41, [&] { return appb_stub_tsource_add_cdata(c, &ts, nullptr, &ds, &message); }, 0},
      {30, [&] { return rc(deleteCptyData(control, &name)); }, 0},
      {35,
       [&] {
         // The counterparty rows have already used this record, so it is initialized anew and
         // given its name and location again for the mitigation rows.
         appb_init_mitigation_data_attributes(&source);
         source.name = const_cast<counted_str*>(&name);
         source.location = const_cast<counted_str*>(&location);
         return 0;
       },
       0},
      {37, [&] { return rc(setMitigationDataAttributes(control, &source)); }, 0},
      {32, [&] { return rc(getMitigationDataCount(control, &n)) + n; }, 1},
      {33, [&] { return rc(getMitigationDataNames(control, 0, -1, &names, &n)) + n; }, 1},
      {34, [&] { return rc(getMitigationDataAttributes(control, &name, &source_out)); }, 0},
      {42, [&] { return appb_stub_tsource_add_mdata(c, &ts, nullptr, &ds, &message); }, 0},
      {36, [&] { return rc(deleteMitigationData(control, &name)); }, 0},
      {40,
       [&] {
         // Slot 40 needs a data set and a source made by appendage A first. The two codes are
         // added, so 0 stands for both having worked.
         const int32_t made = appa_tdata_create(c, nullptr, &name, &none, 1, &none, &none, 0, 0) +
                              appa_tsource_define(c, &ts_entry, &tsource_name, &none, 0);
         // On failure the code is returned at once; ts_entry may still be null then and must not
         // be followed.
         return made != 0
                    ? made
                    : appb_stub_tsource_add_tdata(c, &ts, nullptr, &ds, ts_entry->object, &message);
       },
       0},
      {38, [&] { return rc(getInstrumentDataSourceCount(control, &n)) + n; }, 1},
      {39, [&] { return rc(getInstrumentDataNames(control, 0, -1, &names, &n)) + n; }, 1},
      {25, [&] { return rc(appb_stub_save_counterparty_environment(control)); }, 0},
      {24, [&] { return rc(appb_stub_save_mitigation_environment(control)); }, 0},
      {1, [&] { return appb_detach(); }, 0},
  };
  // Collects distinct slot numbers, so a row entered twice in place of another would leave fewer
  // than 42.
  std::set<unsigned> reached;
  for (const Row& row : rows) {
    SCOPED_TRACE("slot " + std::to_string(row.slot));
    EXPECT_EQ(row.run(), row.want) << message_text;
    reached.insert(row.slot);
  }
  EXPECT_EQ(reached.size(), 42u) << "every slot once";
  EXPECT_FALSE(host.provides(382, 6)) << "detached";
  // The control still has to be ended through the vector.
  ASSERT_EQ(host_kernel_appendage_load(0xE017E, "QELRISKB", 1), 0);
}

TEST_F(AppendageB, AControlHoldsTheConnectionAppendageAMadeAndEndsWithNothingLeft) {
  load_appendage_b();
  // Counted after the module is loaded, so that the differences below come from the control alone.
  const uint64_t pools = pools_alive();
  CallLog::get().enable(true);
  appb_control* control = nullptr;
  ASSERT_EQ(appb_stub_init(&control, 1, nullptr, nullptr), 0);
  ASSERT_NE(control, nullptr);
  const uint64_t started = pools_alive();  // the working pool, and the connection's
  EXPECT_GT(started, pools);
  rskcon* conn = appb_stub_get_connection(control);
  EXPECT_EQ(conn, control->conn);
  ASSERT_NE(Kernel::get().find(conn), nullptr) << "the connection is the kernel's";
  EXPECT_EQ(Kernel::get().live(), connections_before + 1);
  // Vector 381 is appendage A's. Its slot 2 makes the connection, and its slot 10, counted after
  // the control has ended, ends it.
  EXPECT_EQ(CallLog::get().count(381, 2), 1u);

  // Contexts made by the control go with it.
  ASSERT_NE(appb::call_acquire(control), nullptr);
  ASSERT_NE(appb::call_acquire(control), nullptr);
  EXPECT_EQ(pools_alive(), started + 2) << "a pool each";

  // Both contexts are still active, so ending the control has to free their pools as well: the
  // count falls from started + 2 to the value before the start.
  EXPECT_EQ(appb_term(control), 0);
  EXPECT_EQ(CallLog::get().count(381, 10), 1u);
  EXPECT_EQ(Kernel::get().live(), connections_before);
  EXPECT_EQ(Kernel::get().last_leak(), 0u);
  EXPECT_EQ(pools_alive(), pools);
}

// A kernel appendage that cannot be loaded is reported and the other is still
// tried; no engine is made through an unloaded appendage, and the control and
// its pool go.
TEST_F(AppendageB, AKernelAppendageThatCannotBeLoadedMeansNoControl) {
  load_appendage_b();
  struct Case {
    const char* point;
    const char* line;
    bool a_loaded, c_loaded;  // afterwards
  };
  const Case cases[] = {
      {"appendage.load.e017d", "RISK cannot load QELRISKA appendage.", false, true},
      {"appendage.load.e017f", "RISK cannot load QELRISKC appendage.", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // Neither appendage loaded yet in this host.
    for (uint32_t id : {0xE017Du, 0xE017Fu}) {
      // The first case leaves QELRISKC loaded. Without taking it out again, the second case would
      // not have to load it and its fault would never be met.
      if (host.part<Appendages>().registered(id)) {
        ASSERT_EQ(host.part<Appendages>().deregister(id), 0);
      }
    }
    host.log().clear();
    // Emptied for each case, so that the zero count of engine calls below speaks of this start
    // only.
    CallLog::get().clear();
    CallLog::get().enable(true);
    const uint64_t pools = pools_alive();
    host.faults().fail(c.point, host_status_module_not_found);
    appb_control* control = nullptr;
    EXPECT_EQ(appb_stub_init(&control, 1, nullptr, nullptr), 3);
    EXPECT_EQ(control, nullptr) << "nothing stored for the caller";
    EXPECT_TRUE(host.log().contains(c.line));
    // In this host the abort request is a line in the log and no more: the start still returns,
    // with 3.
    EXPECT_TRUE(host.log().contains("asked the host to abort (code 9999, flags 0)"));
    EXPECT_EQ(host.part<Appendages>().registered(0xE017D), c.a_loaded);
    EXPECT_EQ(host.part<Appendages>().registered(0xE017F), c.c_loaded);
    EXPECT_EQ(CallLog::get().count(381, 2), 0u) << "no engine through an unloaded appendage";
    EXPECT_EQ(pools_alive(), pools);
  }
}

// Every way the making of a control can fail, by failing each host allocation
// in turn: no pool (1), no control (2), no engine (3); each leaves nothing.
TEST_F(AppendageB, EachFailedAllocationOfTheStartAnswersItsCode) {
  load_appendage_b();
  // Both kernel appendages are loaded beforehand, so the allocations counted below are those of
  // the start itself and not those of loading modules.
  ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
  ASSERT_EQ(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);
  const uint64_t pools = pools_alive();
  std::vector<int32_t> answers;
  // Fails the first allocation, then the second, and so on. Once n is past the last allocation of
  // a start, nothing fails and the loop ends; 100 is only a bound against running on.
  for (uint64_t n = 1; n < 100; ++n) {
    host.log().clear();
    host.faults().fail_nth(n);
    appb_control* control = nullptr;
    const int32_t rc = appb_stub_init(&control, 1, nullptr, nullptr);
    // Cleared before anything else runs, or an unused fault could hit the end of the control.
    host.faults().clear();
    // The answer for n sits at index n - 1, so answers[0] belongs to the first allocation and
    // answers[1] to the second.
    answers.push_back(rc);
    if (rc == 0) {
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(appb_term(control), 0);
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(pools_alive(), pools);
    EXPECT_EQ(Kernel::get().live(), connections_before);
    if (rc == 2) {
      EXPECT_TRUE(host.log().contains(
          "There is not enough memory (request 8) to create the Risk control structure."));
    }
  }
  ASSERT_GE(answers.size(), 3u);
  EXPECT_EQ(answers[0], 1) << "the working pool";
  EXPECT_EQ(answers[1], 2) << "the control";
  EXPECT_EQ(answers.back(), 0);
  EXPECT_EQ(pools_alive(), pools);
}

TEST_F(AppendageB, AFailedEngineStartAnswersThreeAndLeavesNothing) {
  load_appendage_b();
  const uint64_t pools = pools_alive();
  // This fails an allocation inside the kernel and not one of the host's, so the pool and the
  // control already exist and must be undone. Passing 0 switches it off again.
  Kernel::get().fail_allocation(1);
  appb_control* control = nullptr;
  EXPECT_EQ(appb_stub_init(&control, 1, nullptr, nullptr), 3);
  Kernel::get().fail_allocation(0);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(pools_alive(), pools);
}

// The call contexts, on a control made in this program.
class CallContexts : public AppendageB {
 protected:
  void SetUp() override {
    // The base takes its baselines first; a control made before that would be counted in them and
    // hide a leak.
    AppendageB::SetUp();
    // Calls the code linked into this program directly, with no module loaded, so that the tests
    // can reach internals the vector does not offer.
    ASSERT_EQ(appb::init(&control, 1, nullptr, nullptr), 0);
  }
  void TearDown() override {
    // The control is null if SetUp failed. It has to end before the base checks its journal and
    // connection counts.
    if (control != nullptr) {
      EXPECT_EQ(appb::term(control), 0);
    }
    AppendageB::TearDown();
  }
  // Takes the counted length and does not look for a NUL; a status without text must have a length
  // of 0.
  static std::string message(const appb_status* s) {
    return std::string(s->message.text != nullptr ? s->message.text : "", s->message.length);
  }
  // The same journal under the host's type, which is what zyt_status_raise takes.
  static host_status_obj* journal(appb_call* call) {
    return reinterpret_cast<host_status_obj*>(call->journal);
  }
  appb_control* control = nullptr;
};

TEST_F(CallContexts, TheMostRecentlyReleasedContextIsTakenFirst) {
  // Both orders are tried, so that the result follows the order of release and not the order in
  // which the contexts were made.
  for (const bool first_released_first : {true, false}) {
    SCOPED_TRACE(first_released_first);
    appb_call* one = appb::call_acquire(control);
    appb_call* two = appb::call_acquire(control);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(one, two);
    appb_status* s1 = appb::status_set(one, 0);
    appb_status* s2 = appb::status_set(two, 0);
    EXPECT_EQ(s1->owner, one);
    EXPECT_EQ(s2->owner, two);
    // A newly acquired context goes to the front of the active list, so the second one is its
    // head.
    EXPECT_EQ(control->active, two);
    EXPECT_EQ(appb::release_status(control, first_released_first ? s1 : s2), 0);
    EXPECT_EQ(appb::release_status(control, first_released_first ? s2 : s1), 0);
    EXPECT_EQ(control->active, nullptr);
    appb_call* last = first_released_first ? two : one;
    appb_call* earlier = first_released_first ? one : two;
    // A release puts the context at the front of the free list. With one released first, the list
    // reads two, one, and the next two acquires take them in that order.
    EXPECT_EQ(control->free, last);
    EXPECT_EQ(last->next, earlier);
    EXPECT_EQ(earlier->prev, last);
    EXPECT_EQ(appb::call_acquire(control), last);
    EXPECT_EQ(appb::call_acquire(control), earlier);
    // Both go back, so that the second pass starts with an empty active list again.
    appb::call_release(control, earlier);
    appb::call_release(control, last);
  }
  EXPECT_EQ(control->oom_length, std::strlen("Out of memory."));
  EXPECT_STREQ(control->oom_text, "Out of memory.");
}

// A context released in the middle of the active list leaves the others
// linked.
TEST_F(CallContexts, ReleaseKeepsTheOtherActiveContextsLinked) {
  appb_call* calls[3];
  for (appb_call*& c : calls) ASSERT_NE(c = appb::call_acquire(control), nullptr);
  // Active list: calls[2], calls[1], calls[0].
  appb::call_release(control, calls[1]);
  EXPECT_EQ(control->active, calls[2]);
  // Taking out the middle one has to repair both directions: calls[2] forward to calls[0], and
  // calls[0] back to calls[2].
  EXPECT_EQ(calls[2]->next, calls[0]);
  EXPECT_EQ(calls[0]->prev, calls[2]);
  EXPECT_EQ(calls[0]->next, nullptr);
  // This releases the head, the other case: the list must now start at calls[0], with no
  // predecessor.
  appb::call_release(control, calls[2]);
  EXPECT_EQ(control->active, calls[0]);
  EXPECT_EQ(calls[0]->prev, nullptr);
  appb::call_release(control, calls[0]);
  EXPECT_EQ(control->active, nullptr);
}

TEST_F(CallContexts, AStatusCarriesEveryEntryOfItsJournal) {
  appb_call* call = appb::call_acquire(control);
  ASSERT_NE(call, nullptr);
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(invalid_argument), 2,
                   "getCounterpartyTypeNames");
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found), "CORP");
  appb_status* s = appb::status_set(call, 1);
  // The status lies inside its context and is not allocated apart, which is why it can still be
  // read after the release below.
  EXPECT_EQ(s, &call->status);
  EXPECT_EQ(s->rc, 1);
  const std::string text = message(s);
  const std::size_t first = text.find("Argument 2 of getCounterpartyTypeNames");
  const std::size_t second = text.find("CORP");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second) << "oldest entry first";
  // Two entries give one line feed, placed between them; none follows the last entry.
  const std::size_t feed = text.find('\n');
  EXPECT_TRUE(feed > first && feed < second) << "a line each: " << text;
  EXPECT_EQ(text.find('\n', feed + 1), std::string::npos) << "between them only: " << text;
  EXPECT_EQ(std::strlen(s->message.text), s->message.length) << "NUL-terminated at its length";
  // Only the low byte of the answer is looked at. Setting the status has moved the entries into
  // the message, so a second status would not repeat them.
  EXPECT_EQ(call->journal->has_entries(call->journal) & 0xFF, 0) << "the journal was emptied";

  // Released and taken again: nothing of the earlier status is left.
  appb::release_status(control, s);
  EXPECT_EQ(s->rc, 0);
  EXPECT_EQ(s->message.text, nullptr);
  EXPECT_EQ(s->message.length, 0);
  appb_call* again = appb::call_acquire(control);
  // The context just released is the first one taken, so this checks that the reused one starts
  // without the old message.
  EXPECT_EQ(again, call);
  EXPECT_EQ(message(appb::status_set(again, 0)), "");
  appb::call_release(control, again);
}

// A status released twice, here and through slot 4 of the loaded module: the
// second release changes nothing but a line in the host log, the next two
// operations get a context each, and the control ends cleanly.
TEST_F(CallContexts, ASecondReleaseOfAStatusChangesNothing) {
  load_appendage_b();
  using Release = int32_t (*)(appb_control*, appb_status*);
  // The same checks run on the function linked into this program and on slot 4 of the loaded
  // module, both working on the one control.
  const Release releases[] = {&appb::release_status, &appb_release_status};
  for (const Release release : releases) {
    appb_call* one = appb::call_acquire(control);
    appb_call* two = appb::call_acquire(control);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    appb_status* s1 = appb::status_set(one, 0);
    appb_status* s2 = appb::status_set(two, 0);
    EXPECT_EQ(release(control, s1), 0);
    host.log().clear();
    // If this put the context on the free list again, it would link to itself, and two later
    // operations would be given one and the same status.
    EXPECT_EQ(release(control, s1), 0);
    EXPECT_TRUE(host.log().contains("released twice"));
    EXPECT_EQ(control->active, two) << "the other status still held";
    EXPECT_EQ(control->free, one);
    std::set<appb_call*> free_list;
    // Inserting each context into the set also stops the walk at a repeated one, so the loop ends
    // even if the list has become a ring.
    for (appb_call* f = control->free; f != nullptr && free_list.insert(f).second; f = f->next) {
    }
    EXPECT_EQ(free_list.count(two), 0u);
    EXPECT_NE(one->next, one) << "on the free list once";
    appb_call* next = appb::call_acquire(control);
    appb_call* after = appb::call_acquire(control);
    EXPECT_EQ(next, one);
    EXPECT_NE(after, next) << "two operations, two statuses";
    appb::call_release(control, after);
    appb::call_release(control, next);
    // Releases the last active context, so that the pass for the other release function starts
    // clean.
    EXPECT_EQ(release(control, s2), 0);
    EXPECT_EQ(control->active, nullptr);
  }
}

TEST_F(CallContexts, TheLargerCodeWins) {
  struct Case {
    std::vector<uint32_t> codes;
    int32_t rc;
  };
  // The codes are compared as unsigned numbers. As int32_t, no_memory is negative and would lose
  // against 1 and against 0; here it wins in either order.
  const Case cases[] = {
      {{0}, 0},
      {{0, 1}, 1},
      {{1, 0}, 1},
      {{1, no_memory}, static_cast<int32_t>(no_memory)},
      {{no_memory, 1}, static_cast<int32_t>(no_memory)},
      {{no_memory, 0}, static_cast<int32_t>(no_memory)},
  };
  for (const Case& c : cases) {
    appb_call* call = appb::call_acquire(control);
    ASSERT_NE(call, nullptr);
    appb_status* s = nullptr;
    // Each call works on the same status, so the code builds up over the calls and s points at the
    // same record each time.
    for (uint32_t code : c.codes) s = appb::status_set(call, code);
    EXPECT_EQ(s->rc, c.rc);
    appb::release_status(control, s);
  }
}

// Out of memory: the message is the control's own text and the journal keeps
// its entries for the next status of the context. A later render never
// writes into that text.
TEST_F(CallContexts, OutOfMemoryShowsTheControlsTextAndNeverWritesIntoIt) {
  appb_call* call = appb::call_acquire(control);
  ASSERT_NE(call, nullptr);
  // Far longer than the out-of-memory text, so rendering it later cannot fit by chance into the
  // space of that text.
  const std::string long_name(200, 'N');
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found), long_name.c_str());
  appb_status* s = appb::status_set(call, no_memory);
  EXPECT_EQ(s->rc, static_cast<int32_t>(no_memory));
  EXPECT_EQ(message(s), "Out of memory.");
  // The pointer itself is compared: the text is shown in place and not copied, since a copy would
  // need the memory that is lacking. The size of 0 marks it as having no room to write in.
  EXPECT_EQ(s->message.text, control->oom_text);
  EXPECT_EQ(s->message.size, 0);
  EXPECT_NE(call->journal->has_entries(call->journal) & 0xFF, 0) << "entries kept";

  // A further outcome in the same context renders the kept entry after the
  // out-of-memory text, into a buffer of the context's own.
  s = appb::status_set(call, 1);
  // The earlier code is the larger one and stays, although this outcome is 1.
  EXPECT_EQ(s->rc, static_cast<int32_t>(no_memory));
  EXPECT_NE(s->message.text, control->oom_text);
  // rfind from position 0 tests only the start of the string: the old text has to come first.
  EXPECT_EQ(message(s).rfind("Out of memory.", 0), 0u) << message(s);
  EXPECT_NE(message(s).find(long_name), std::string::npos);
  EXPECT_STREQ(control->oom_text, "Out of memory.");
  EXPECT_EQ(control->oom_length, std::strlen("Out of memory."));
  appb::release_status(control, s);
}

// The kept entries of an out-of-memory outcome become the message of the next
// status of that context.
TEST_F(CallContexts, EntriesKeptByAnOutOfMemoryOutcomeReachTheNextStatus) {
  appb_call* call = appb::call_acquire(control);
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found), "BANK");
  // The context goes back to the free list with its journal still filled, because an out-of-memory
  // outcome renders nothing.
  appb::release_status(control, appb::status_set(call, no_memory));
  appb_call* again = appb::call_acquire(control);
  ASSERT_EQ(again, call);
  // Even a status of 0 renders what the journal holds, so BANK shows up in the message of an
  // operation that did not raise it.
  EXPECT_NE(message(appb::status_set(again, 0)).find("BANK"), std::string::npos);
  appb::call_release(control, again);
}

TEST_F(CallContexts, AppendedTextGrowsAndItsCountsStopAt65535) {
  appb_call* call = appb::call_acquire(control);
  const std::string part(70000, 'x');
  // n characters are appended in a step; length is the full count kept in the context, shown the
  // 16-bit count in the status.
  struct Step {
    int64_t n;
    uint64_t length;
    uint16_t shown;
  };
  // The totals run 5, 5, 65535, 65536, 68536. From the fourth step on, the text goes on growing
  // while the status still shows 65535; without the stop, 65536 would wrap to 0.
  const Step steps[] = {
      {5, 5, 5}, {0, 5, 5}, {65530, 65535, 65535}, {1, 65536, 65535}, {3000, 68536, 65535}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.n);
    ASSERT_EQ(appb::text_append(call, part.data(), step.n), 0);
    EXPECT_EQ(call->text_length, step.length);
    EXPECT_EQ(call->status.message.length, step.shown);
    EXPECT_EQ(call->status.message.size, std::min<uint64_t>(call->text_capacity, 65535));
    // The NUL stands at the full length and not at the shown one, so the buffer must hold one
    // character more than the text.
    EXPECT_EQ(call->text[call->text_length], '\0');
  }
  appb::call_release(control, call);
}

TEST_F(CallContexts, AnAppendWithoutMemoryAnswersOutOfMemoryAndKeepsTheText) {
  appb_call* call = appb::call_acquire(control);
  ASSERT_EQ(appb::text_append(call, "abc", 3), 0);
  // The next append has to ask for memory for the fault to be met: it brings the text to 3 + 13 =
  // 16 characters plus the NUL.
  host.faults().fail_nth(1);
  EXPECT_EQ(appb::text_append(call, "defghijklmnop", 13), static_cast<int32_t>(no_memory));
  host.faults().clear();
  // The old buffer must stay in place until the new one exists, or the text already there would be
  // lost with the failed append.
  EXPECT_EQ(message(&call->status), "abc");
  appb::call_release(control, call);
}

// What a journal render hands on: each entry whole into a sink buffer with
// room for it and its line feed, else to the callback cut to 999 characters.
TEST_F(CallContexts, ARenderFillsTheBufferWhenThereIsRoomForTheLineFeed) {
  appb_call* call = appb::call_acquire(control);
  std::vector<std::string> handed;
  // It captures nothing, so it converts to a plain function pointer, and the vector travels as the
  // cookie. The text is copied by its count, with no NUL assumed.
  auto collect = [](void* cookie, const char* text, int64_t n) -> int32_t {
    static_cast<std::vector<std::string>*>(cookie)->emplace_back(text, n);
    return 0;
  };
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found), "CORP");
  std::vector<std::string> entries;
  // Read straight from the host before the render, which empties the journal.
  for (const auto& e : host.part<HostJournals>().entries(call->journal)) entries.push_back(e.text);
  ASSERT_EQ(entries.size(), 1u);
  // The rendered line as the callback gets it.
  ASSERT_EQ(appb::journal_render(call->journal, nullptr, nullptr, collect, &handed), 0);
  ASSERT_EQ(handed.size(), 1u);
  const std::string line = handed[0];
  const int64_t n = static_cast<int64_t>(line.size());

  // Rooms around the limit: n - 1 is too small for the text, n holds the text but not its line
  // feed, and n + 1 is the smallest that takes both. The first two go to the callback.
  for (const int64_t room : {n - 1, n, n + 1, n + 5}) {
    SCOPED_TRACE(room);
    handed.clear();
    // Raised anew for each room, because the render before it took the entry out of the journal.
    zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found), "CORP");
    std::vector<char> buffer(static_cast<std::size_t>(room) + 1, '#');  // one guard byte
    // Goes in as the room and comes out as the characters written: n + 1 for a line that fitted, 0
    // when the callback got it.
    int64_t capacity = room;
    ASSERT_EQ(appb::journal_render(call->journal, buffer.data(), &capacity, collect, &handed), 0);
    if (room >= n + 1) {
      EXPECT_TRUE(handed.empty());
      EXPECT_EQ(capacity, n + 1);
      EXPECT_EQ(std::string(buffer.data(), n + 1), line + "\n");
    } else {
      EXPECT_EQ(handed, std::vector<std::string>{line});
      EXPECT_EQ(capacity, 0);
    }
    EXPECT_EQ(buffer[room], '#') << "nothing past the buffer";
  }
  appb::call_release(control, call);
}

TEST_F(CallContexts, APieceLongerThan999CharactersReachesTheMessageCut) {
  appb_call* call = appb::call_acquire(control);
  zyt_status_raise(journal(call), 4, static_cast<int32_t>(type_not_found),
                   std::string(1500, 'L').c_str());
  appb_status* s = appb::status_set(call, 1);
  // The line holds at least the 1500 letters of the name and is cut at 999. The last character is
  // still an L, so neither a line feed nor a mark of the cut is added.
  EXPECT_EQ(s->message.length, 999);
  EXPECT_EQ(message(s).back(), 'L');
  appb::release_status(control, s);
}

TEST_F(CallContexts, ContextsThatCannotBeMadeLeaveNothing) {
  const uint64_t pools = pools_alive();
  // Each later failure has more to undo: at 3, the record and its pool already exist and have to
  // go.
  for (uint64_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);  // the record, its pool, its journal
    host.faults().fail_nth(n);
    EXPECT_EQ(appb::call_acquire(control), nullptr);
    host.faults().clear();
    EXPECT_EQ(control->active, nullptr);
    EXPECT_EQ(control->free, nullptr);
    EXPECT_EQ(pools_alive(), pools);
  }
  // The failures have not harmed the control. This context stays active, and ending the control in
  // TearDown frees it.
  EXPECT_NE(appb::call_acquire(control), nullptr);
}

TEST_F(CallContexts, PointersComeZeroFilledFromTheCallPool) {
  appb_call* call = appb::call_acquire(control);
  void** p = appb::call_ptrs(call, 7);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i], nullptr);
  host.faults().fail_nth(1);
  EXPECT_EQ(appb::call_ptrs(call, 7), nullptr);
  host.faults().clear();
  appb::call_release(control, call);
}

TEST_F(CallContexts, NamesAreMadeNulTerminated) {
  appb_call* call = appb::call_acquire(control);
  const char terminated[] = "CORP";
  const char unterminated[] = "BANKX";
  // The fields are size, length and text. The byte after the name may be looked at only if it lies
  // within the size: with size 5 and length 4 that is index 4, with size 4 there is none.
  const counted_str cases_in[] = {
      {5, 4, terminated},    // NUL inside the size: kept
      {4, 4, terminated},    // NUL beyond the size: copied
      {5, 4, unterminated},  // no NUL after the name: copied
  };
  const bool kept[] = {true, false, false};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const counted_str* name = &cases_in[i];
    // The name is passed in and out: it is left alone if it already ends in a NUL, else pointed at
    // a copy from the call's memory. The answer 1 means that it worked.
    EXPECT_EQ(appb::cstr_terminate(call, &name), 1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name == &cases_in[i], kept[i]);
    EXPECT_EQ(name->length, 4);
    EXPECT_EQ(std::string(name->text), std::string(cases_in[i].text, 4));
    if (!kept[i]) {
      // Four characters and the NUL.
      EXPECT_EQ(name->size, 5);
    }
  }
  const counted_str empty{4, 0, terminated}, no_text{4, 4, nullptr};
  // The cast gives the list one element type, which a bare nullptr would prevent.
  for (const counted_str* given : {static_cast<const counted_str*>(nullptr), &empty, &no_text}) {
    const counted_str* name = given;
    EXPECT_EQ(appb::cstr_terminate(call, &name), 1);
    // No record, no length and no text all come out as null with the answer 1, so only the answer
    // tells an empty name from a failed copy.
    EXPECT_EQ(name, nullptr);
  }
  // The third name is used because it needs a copy, and so an allocation that can fail.
  const counted_str* name = &cases_in[2];
  host.faults().fail_nth(1);
  EXPECT_EQ(appb::cstr_terminate(call, &name), 0) << "no memory for the copy";
  host.faults().clear();
  EXPECT_EQ(name, nullptr);
  appb::call_release(control, call);
}

// A status made in this program goes back through slot 4 of the loaded
// module, as a type component hands back the statuses it was given; slot 4
// takes no status as well.
TEST_F(CallContexts, AStatusIsReleasedThroughSlotFour) {
  load_appendage_b();
  appb_call* call = appb::call_acquire(control);
  appb_status* s = appb::status_set(call, 1);
  EXPECT_EQ(appb_release_status(control, s), 0);
  EXPECT_EQ(control->active, nullptr);
  // The module works on the lists of a control made outside it, so both builds must agree on the
  // layout of the control and its contexts.
  EXPECT_EQ(control->free, call);
  EXPECT_EQ(appb_release_status(control, nullptr), 0);
}

}  // namespace
