// The engine call against a target of the test's own: results, clean-up on
// every path, the anchor while a task waits, per-thread contexts, option
// tracking, the engine-side hooks and the standalone engine context.
#include "src/runtime/engine_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/modules/extensions.h"
#include "platform/host/log/journals.h"
#include "platform/host/tasks/tasks.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::Host;
using qel::platform::HostExtension;
using qel::platform::HostExtensions;
using qel::platform::HostJournals;
using qel::platform::HostTasks;

// A releasable object that counts its releases.
struct Releasable {
  zyt_releasable abi{};
  int releases = 0;
  Releasable() {
    abi.release = [](zyt_releasable* self) { ++reinterpret_cast<Releasable*>(self)->releases; };
  }
};

struct WaitHandle {
  zyt_wait_handle abi{};
  int releases = 0;
  WaitHandle() {
    abi.release = [](zyt_wait_handle* self) { ++reinterpret_cast<WaitHandle*>(self)->releases; };
  }
};

// A one-shot gate a runner can wait on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The engine target of the tests: blocks from the host allocator (so the
// fault plan reaches them), a post that runs the request on a thread of its
// own and signals the event the journal carries; on request the post returns
// only once the request has run.
struct FakeTarget {
  zyt_engine_target abi{};
  zyt_engine_handle handle{&abi};
  Host* host = nullptr;
  int32_t post_status = 0;
  bool give_wait_handle = true;
  bool runs_before_post_returns = false;
  int32_t request_status = 0;
  std::function<void(zyt_engine_request&)> runner;
  WaitHandle wait;
  int live_blocks = 0;
  int posts = 0;
  host_sys_event* posted_event = nullptr;
  host_journal* posted_journal = nullptr;
  std::vector<std::thread> workers;

  struct Converter {
    zyt_ctx_converter abi{};
    FakeTarget* owner = nullptr;
    int32_t status = 0;
    bool hand_back_on_failure = false;
    void* seen_value = nullptr;
    host_status_obj* seen_status = nullptr;
    Releasable iface;
  } converter;

  explicit FakeTarget(Host& h) : host(&h) {
    abi.status = h.status().object();
    abi.converter = &converter.abi;
    converter.owner = this;
    converter.abi.convert = [](zyt_ctx_converter* self, void* value, zyt_releasable** out,
                               host_status_obj* status) -> int32_t {
      auto* c = reinterpret_cast<Converter*>(self);
      c->seen_value = value;
      c->seen_status = status;
      if (c->status == 0 || c->hand_back_on_failure) *out = &c->iface.abi;
      return c->status;
    };
    abi.alloc = [](zyt_engine_target* self, uint64_t size) -> void* {
      auto* t = reinterpret_cast<FakeTarget*>(self);
      host_allocator* a = t->host->object()->host_alloc;
      void* p = a->alloc(a, size, 0);
      if (p != nullptr) {
        ++t->live_blocks;
        std::memset(p, 0xA5, size);  // the caller must clear it
      }
      return p;
    };
    abi.free = [](zyt_engine_target* self, void* block) {
      auto* t = reinterpret_cast<FakeTarget*>(self);
      host_allocator* a = t->host->object()->host_alloc;
      a->free(a, block, 0, 4);
      --t->live_blocks;
    };
    abi.post = [](zyt_engine_target* self, zyt_engine_request* request, host_journal* journal,
                  zyt_wait_handle** wait) -> int32_t {
      auto* t = reinterpret_cast<FakeTarget*>(self);
      ++t->posts;
      if (t->give_wait_handle) *wait = &t->wait.abi;
      if (t->post_status != 0) return t->post_status;
      host_sys_event* event = t->host->part<HostJournals>().bound_event(journal);
      t->posted_event = event;
      t->posted_journal = journal;
      if (event == nullptr) return -99;
      t->workers.emplace_back([t, request, event] {
        if (t->runner) t->runner(*request);
        request->status = t->request_status;
        t->host->part<HostTasks>().signal(event);
      });
      if (t->runs_before_post_returns) t->join();
      return 0;
    };
  }
  ~FakeTarget() { join(); }
  void join() {
    for (std::thread& w : workers) w.join();
    workers.clear();
  }
};

class EngineCallTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    blocks_before = host.allocator().live_blocks();
  }
  void TearDown() override {
    target.join();
    tasks().end_task();  // frees the anchor cell
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before);
    EXPECT_EQ(host.allocator().bad_frees(), 0u);
    EXPECT_EQ(host.part<HostJournals>().live(), 0u);
    EXPECT_EQ(target.live_blocks, 0);
    HostFixture::TearDown();
  }
  HostTasks& tasks() { return host.part<HostTasks>(); }
  int32_t call() { return zyt_engine_call(&target.handle, &request); }

  FakeTarget target{host};
  zyt_engine_request request{};
  uint64_t blocks_before = 0;
};

TEST_F(EngineCallTest, ResultIsTheRequestStatusOrThePostStatus) {
  struct Case {
    const char* what;
    int32_t post_status;
    bool wait_handle;
    int32_t request_status;
    int32_t expected;
    int posted_runs;
  };
  const Case cases[] = {
      {"ran and reported 0", 0, true, 0, 0, 1},
      {"ran and reported 5", 0, true, 5, 5, 1},
      {"ran without a wait handle", 0, false, 7, 7, 1},
      {"post refused", 0x1234, true, 0, 0x1234, 0},
      {"post refused without a handle", -3, false, 0, -3, 0},
  };
  for (const Case& c : cases) {
    target.post_status = c.post_status;
    target.give_wait_handle = c.wait_handle;
    target.request_status = c.request_status;
    target.wait.releases = 0;
    request = {};
    const int32_t rc = call();
    target.join();
    EXPECT_EQ(rc, c.expected) << c.what;
    EXPECT_EQ(target.workers.size(), 0u);
    EXPECT_EQ(target.wait.releases, c.wait_handle ? 1 : 0) << c.what;
    EXPECT_FALSE(zyt_engine_waiting()) << c.what;
    EXPECT_EQ(target.live_blocks, 0) << c.what;
    EXPECT_EQ(host.part<HostJournals>().live(), 0u) << c.what;
  }
}

TEST_F(EngineCallTest, TheWaitingTaskHoldsItsAnchorUntilTheRequestHasRun) {
  bool waiting_seen = false;
  uint64_t anchor_value = 0;
  target.runner = [&](zyt_engine_request&) {
    // Entered on the waiting task (the engine runs it in the caller's session).
    waiting_seen = zyt_engine_waiting();
    anchor_value = *zyt_engine_anchor();
  };
  EXPECT_EQ(zyt_engine_anchor(), nullptr);
  ASSERT_EQ(call(), 0);
  EXPECT_TRUE(waiting_seen);
  EXPECT_EQ(anchor_value, reinterpret_cast<uintptr_t>(&target.wait.abi));
  ASSERT_NE(zyt_engine_anchor(), nullptr);
  EXPECT_EQ(*zyt_engine_anchor(), 0u);
  EXPECT_FALSE(zyt_engine_waiting());

  // The first call made the cell and registered the exit hook; the second
  // reuses both.
  uint64_t* cell = zyt_engine_anchor();
  EXPECT_EQ(tasks().exit_hooks(), 1u);
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(zyt_engine_anchor(), cell);
  EXPECT_EQ(tasks().exit_hooks(), 1u);

  // Ending the task frees the cell.
  tasks().end_task();
  EXPECT_EQ(zyt_engine_anchor(), nullptr);
}

TEST_F(EngineCallTest, ACallMadeWhileTheTaskWaitsLeavesTheFirstCallsAnchor) {
  int32_t nested = -1;
  bool still_waiting_after_nested = false;
  FakeTarget other(host);
  target.runner = [&](zyt_engine_request&) {
    zyt_engine_request second{};
    nested = zyt_engine_call(&other.handle, &second);
    still_waiting_after_nested = zyt_engine_waiting();
  };
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(nested, zyt_engine_call_failed);
  EXPECT_EQ(other.posts, 0);
  EXPECT_TRUE(still_waiting_after_nested) << "the refused call cleared the anchor it did not set";
  EXPECT_EQ(other.live_blocks, 0);
  EXPECT_FALSE(zyt_engine_waiting());
}

// The engine may run the request before its post returns. The task reads as
// waiting already then (when a wait handle comes back), and a call the
// request makes on the task is refused.
TEST_F(EngineCallTest, ARequestRunBeforeThePostReturnsFindsItsTaskWaiting) {
  target.runs_before_post_returns = true;
  for (const bool handed_back : {true, false}) {
    SCOPED_TRACE(handed_back ? "with a wait handle" : "without a wait handle");
    target.give_wait_handle = handed_back;
    target.wait.releases = 0;
    FakeTarget other(host);
    bool waiting_seen = !handed_back;
    uint64_t anchor_value = 1;
    int32_t nested = -1;
    target.runner = [&](zyt_engine_request&) {
      waiting_seen = zyt_engine_waiting();
      anchor_value = *zyt_engine_anchor();
      zyt_engine_request second{};
      nested = zyt_engine_call(&other.handle, &second);
    };
    request = {};
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(waiting_seen, handed_back);
    EXPECT_EQ(anchor_value, handed_back ? reinterpret_cast<uintptr_t>(&target.wait.abi) : 0u);
    if (handed_back) {
      EXPECT_EQ(nested, zyt_engine_call_failed);
      EXPECT_EQ(other.posts, 0);
    } else {
      EXPECT_EQ(nested, 0);  // nothing marks the task: the inner call goes through
      EXPECT_EQ(other.posts, 1);
    }
    EXPECT_EQ(target.wait.releases, handed_back ? 1 : 0);
    EXPECT_FALSE(zyt_engine_waiting());
    other.join();
    EXPECT_EQ(other.live_blocks, 0);
  }
}

TEST_F(EngineCallTest, EveryAllocationThatFailsIsReportedAndUndone) {
  // The first call of a task allocates the completion record, the anchor
  // cell, the event object and the journal, in that order.
  const int32_t expected[] = {zyt_engine_call_no_memory, zyt_engine_call_no_memory,
                              zyt_engine_call_no_memory, zyt_engine_call_failed};
  for (uint64_t n = 1; n <= 4; ++n) {
    const uint64_t before = host.allocator().live_blocks();
    host.faults().fail_nth(n);
    request = {};
    target.request_status = 9;
    EXPECT_EQ(call(), expected[n - 1]) << "allocation " << n;
    host.faults().clear();
    EXPECT_EQ(target.posts, 0) << "allocation " << n;
    EXPECT_EQ(target.live_blocks, 0) << "allocation " << n;
    EXPECT_EQ(host.part<HostJournals>().live(), 0u) << "allocation " << n;
    // Only the anchor cell may stay, once made.
    const uint64_t cell = zyt_engine_anchor() != nullptr ? 1 : 0;
    EXPECT_EQ(cell, n >= 3 ? 1u : 0u) << "allocation " << n;
    EXPECT_EQ(host.allocator().live_blocks(), before + cell) << "allocation " << n;
    if (cell != 0) {
      EXPECT_EQ(*zyt_engine_anchor(), 0u);
    }
    tasks().end_task();
  }
  host.faults().fail_nth(5);
  EXPECT_EQ(call(), 9);
  host.faults().clear();
}

TEST_F(EngineCallTest, FailuresOfTheHostsServicesEndWithOne) {
  // The exit hook cannot be registered: the new cell goes again.
  host.faults().fail("tasks.exit_hook", -7);
  EXPECT_EQ(call(), zyt_engine_call_failed);
  EXPECT_EQ(zyt_engine_anchor(), nullptr);
  EXPECT_EQ(tasks().exit_hooks(), 0u);

  // The event cannot be bound.
  host.faults().fail("tasks.event_create", -8);
  EXPECT_EQ(call(), zyt_engine_call_failed);
  EXPECT_EQ(target.posts, 0);
  EXPECT_EQ(*zyt_engine_anchor(), 0u);
}

TEST_F(EngineCallTest, InterruptedWaitsAreWaitedAgain) {
  Gate gate;
  target.runner = [&](zyt_engine_request&) { gate.pass(); };
  target.request_status = 4;
  host.faults().fail("tasks.wait", host_wait_interrupted, 1, 2);
  std::atomic<bool> returned{false};
  std::thread opener([&] {
    while (tasks().waits() < 3 && !returned) std::this_thread::yield();
    gate.open();
  });
  EXPECT_EQ(call(), 4);
  returned = true;
  opener.join();
  EXPECT_EQ(tasks().waits(), 3u);
}

TEST_F(EngineCallTest, AWaitThatFailsLeavesTheEnginesRecordsAlone) {
  Gate gate;
  target.runner = [&](zyt_engine_request&) { gate.pass(); };
  host.faults().fail("tasks.wait", host_wait_failed, 1, 1);
  const uint64_t before = host.allocator().live_blocks();
  EXPECT_EQ(call(), zyt_engine_call_failed);
  EXPECT_FALSE(zyt_engine_waiting());
  EXPECT_EQ(target.wait.releases, 1);
  // The engine still runs the request and signals the event: its records
  // must still be there (the sanitizer build would see a freed one).
  host_sys_event* event = target.posted_event;
  ASSERT_NE(event, nullptr);
  host_event* record = event->record;
  gate.open();
  target.join();
  EXPECT_EQ(record->signalled, 1u);
  // What the call left behind: the completion record, the event object, the
  // journal (and the anchor cell made on the way).
  EXPECT_EQ(target.live_blocks, 1);
  EXPECT_EQ(host.part<HostJournals>().live(), 1u);
  EXPECT_EQ(host.allocator().live_blocks(), before + 3);  // cell, event, completion
  auto* completion = reinterpret_cast<zyt_completion*>(reinterpret_cast<char*>(record) -
                                                       offsetof(zyt_completion, event));
  EXPECT_EQ(completion->list, record);
  // Give the records back by hand.
  target.posted_journal->close(target.posted_journal);
  host_allocator* a = host.object()->host_alloc;
  a->free(a, event, sizeof(host_sys_event), 0);
  target.abi.free(&target.abi, completion);
}

}  // namespace

namespace {

// A slot-349 service that answers a status of the test's choosing.
int32_t g_slot_status = 0;
int32_t slot_get_failing(int32_t, void** out) {
  *out = nullptr;
  return g_slot_status;
}

TEST_F(EngineCallTest, ThePerThreadContextTravelsWithTheRequest) {
  target.abi.flags = zyt_target_thread_context;
  zyt_releasable* carried = nullptr;
  target.runner = [&](zyt_engine_request& r) { carried = r.thread_iface; };

  // An empty slot: the request goes without an interface.
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(carried, nullptr);
  EXPECT_EQ(target.converter.seen_value, nullptr);

  // A filled slot: the converted interface travels; the engine did not take
  // it here, so the call releases it and clears the field.
  int per_task = 0;
  ASSERT_EQ(host_kernel_task_slot_set(1, &per_task), 0);
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(target.converter.seen_value, &per_task);
  EXPECT_EQ(target.converter.seen_status, host.status().object());
  EXPECT_EQ(carried, &target.converter.iface.abi);
  EXPECT_EQ(target.converter.iface.releases, 1);
  EXPECT_EQ(request.thread_iface, nullptr);

  // The engine took it: nothing left to release.
  target.converter.iface.releases = 0;
  target.runner = [&](zyt_engine_request& r) { r.thread_iface = nullptr; };
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(target.converter.iface.releases, 0);
  host_kernel_task_slot_set(1, nullptr);
}

TEST_F(EngineCallTest, AContextThatCannotBeHadEndsTheCallBeforeThePost) {
  target.abi.flags = zyt_target_thread_context;
  int per_task = 0;
  ASSERT_EQ(host_kernel_task_slot_set(1, &per_task), 0);

  // The conversion fails and still hands back an interface: it is released.
  target.converter.status = -1;
  target.converter.hand_back_on_failure = true;
  host.status().clear_calls();
  EXPECT_EQ(call(), zyt_engine_call_failed);
  EXPECT_EQ(target.converter.iface.releases, 1);
  EXPECT_EQ(request.thread_iface, nullptr);
  auto calls = host.status().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 7);
  EXPECT_EQ(calls[0].level, 4);
  EXPECT_EQ(static_cast<uint32_t>(calls[0].code), 0x803fe063u);
  host_kernel_task_slot_set(1, nullptr);

  // The slot cannot be read: the status is printed, then raised as above.
  host.status().clear_calls();
  g_slot_status = static_cast<int32_t>(0x80001234u);
  host.set_service(0, 349, &slot_get_failing);
  EXPECT_EQ(call(), zyt_engine_call_failed);
  calls = host.status().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(calls[0].code), 0x803fe063u);
  EXPECT_FALSE(host.log().lines().empty());

  // A status that means "empty" under the mask, with other bits set, is not
  // a failure.
  g_slot_status = static_cast<int32_t>(host_task_slot_empty | 0x00400000u);
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(target.posts, 1);
}

// An engine thread state of the test's own.
struct ThreadState {
  zyt_engine_thread_state abi{};
  uint64_t stored = 0;
  std::vector<uint64_t> writes;
  std::vector<uint64_t> completion_flags;
  void* token = nullptr;
  std::vector<void*> released;
  ThreadState() {
    abi.read_option = [](zyt_engine_thread_state* self, int32_t which, void*) -> uint64_t {
      return which == 1 ? reinterpret_cast<ThreadState*>(self)->stored : 0;
    };
    abi.write_option = [](zyt_engine_thread_state* self, int32_t which, uint64_t value, void*) {
      if (which == 1) reinterpret_cast<ThreadState*>(self)->writes.push_back(value);
    };
    abi.complete = [](zyt_engine_handle*, zyt_engine_request*, uint64_t flag, void* fourth) -> void* {
      ThreadState* s = static_cast<ThreadState*>(fourth);
      s->completion_flags.push_back(flag);
      return s->token;
    };
    abi.release = [](void* token) { static_cast<ThreadState*>(token)->released.push_back(token); };
  }
};

TEST_F(EngineCallTest, TheOptionValueIsCarriedWhenTracked) {
  ThreadState state;
  host.set_sys_word(host_sys_engine_thread_state, &state.abi);
  auto* options = static_cast<host_env_rec*>(host.main_session().env_record)->options;
  struct Case {
    const char* what;
    uint8_t track;
    uint32_t mode;
    uint64_t in_state, in_session, expected;
  };
  const Case cases[] = {
      {"not tracked", 0, 3, 11, 22, 0},
      {"kept with the state", 1, 3, 11, 22, 11},
      {"kept with the session", 1, 0, 11, 22, 22},
      {"zero leaves the request alone", 1, 3, 0, 22, 0},
  };
  for (const Case& c : cases) {
    state.abi.track_options = c.track;
    state.abi.mode = c.mode;
    state.stored = c.in_state;
    options->engine_option = c.in_session;
    request = {};
    ASSERT_EQ(call(), 0) << c.what;
    EXPECT_EQ(request.option, c.expected) << c.what;
  }
  host.set_sys_word(host_sys_engine_thread_state, nullptr);
  options->engine_option = 0;
}

struct RequestOps {
  zyt_request_ops abi{};
  int finishes = 0;
  void* finish_arg = &finishes;
  RequestOps() {
    abi.finish = [](zyt_request_ops* self, void* arg) -> int32_t {
      auto* o = reinterpret_cast<RequestOps*>(self);
      ++o->finishes;
      o->finish_arg = arg;
      return 31;
    };
  }
};

TEST_F(EngineCallTest, EngineSideHooksHandOverAndTakeBackTheContext) {
  ThreadState state;
  state.abi.track_options = 1;
  state.token = &state;
  host.set_sys_word(host_sys_engine_thread_state, &state.abi);
  auto* options = static_cast<host_env_rec*>(host.main_session().env_record)->options;
  target.abi.flags = zyt_target_thread_context;
  RequestOps ops;
  Releasable iface;

  for (uint32_t mode : {3u, 0u}) {
    state.abi.mode = mode;
    state.writes.clear();
    options->engine_option = 0;
    zyt_engine_request r{};
    r.option = 77;
    r.thread_iface = &iface.abi;
    r.ops = &ops.abi;
    zyt_engine_pre_call(&target.handle, &r);
    if (mode == 3) {
      EXPECT_EQ(state.writes, std::vector<uint64_t>{77});
      EXPECT_EQ(options->engine_option, 0u);
    } else {
      EXPECT_TRUE(state.writes.empty());
      EXPECT_EQ(options->engine_option, 77u);
    }
    EXPECT_EQ(r.thread_iface, nullptr);
    void* in_slot = nullptr;
    ASSERT_EQ(host_kernel_task_slot_get(1, &in_slot), 0);
    EXPECT_EQ(in_slot, &iface.abi);

    // The post hook completes the tracked option, finishes the request and
    // releases the slot's interface.
    iface.releases = 0;
    state.completion_flags.clear();
    state.released.clear();
    r.status = 0;
    EXPECT_EQ(zyt_engine_post_call(&target.handle, &r, nullptr, &state), 31);
    EXPECT_EQ(state.completion_flags, std::vector<uint64_t>{1});
    EXPECT_EQ(state.released, std::vector<void*>{&state});
    EXPECT_EQ(ops.finish_arg, nullptr);
    EXPECT_EQ(iface.releases, 1);
    EXPECT_EQ(static_cast<uint32_t>(host_kernel_task_slot_get(1, &in_slot)), host_task_slot_empty);
  }

  // A request that ended with status 2 leaves the slot as it is.
  zyt_engine_request r{};
  r.ops = &ops.abi;
  r.status = 2;
  host_kernel_task_slot_set(1, &iface.abi);
  iface.releases = 0;
  zyt_engine_post_call(&target.handle, &r, nullptr, &state);
  EXPECT_EQ(iface.releases, 0);
  void* in_slot = nullptr;
  EXPECT_EQ(host_kernel_task_slot_get(1, &in_slot), 0);
  host_kernel_task_slot_set(1, nullptr);
  host.set_sys_word(host_sys_engine_thread_state, nullptr);
}

TEST_F(EngineCallTest, EndingTheTaskReleasesAWaitHandleStillInTheAnchor) {
  ASSERT_EQ(call(), 0);
  uint64_t* cell = zyt_engine_anchor();
  ASSERT_NE(cell, nullptr);
  WaitHandle left;
  *cell = reinterpret_cast<uintptr_t>(&left.abi);
  zyt_engine_thread_exit(nullptr);
  EXPECT_EQ(left.releases, 1);
  EXPECT_EQ(zyt_engine_anchor(), nullptr);
  zyt_engine_thread_exit(nullptr);  // nothing left: no second free
}

// The engine module of these tests: records the start of a standalone context.
struct FakeVxen : HostExtension {
  struct Object {
    zyt_vxen_module abi;
    FakeVxen* owner;
  } object_{};
  static inline int32_t start_status = 0;
  static inline uint64_t seen_encoding = 0;
  static inline host_sys_event* seen_event = nullptr;
  static inline host_journal* seen_journals[3] = {};
  FakeVxen() {
    object_.owner = this;
    object_.abi.release = [](zyt_vxen_module* m) {
      reinterpret_cast<Object*>(m)->owner->release_self();
    };
    object_.abi.start = [](zyt_vxen_module*, uint64_t encoding, host_sys_event* event,
                           host_journal** journals) -> int32_t {
      seen_encoding = encoding;
      seen_event = event;
      for (int i = 0; i < 3; ++i) seen_journals[i] = journals[i];
      return start_status;
    };
  }
  host_extension* object() override { return reinterpret_cast<host_extension*>(&object_.abi); }
  static std::unique_ptr<HostExtension> make(Host&) { return std::make_unique<FakeVxen>(); }
};

TEST_F(EngineCallTest, StandaloneEngineContext) {
  HostExtensions& extensions = host.part<HostExtensions>();
  extensions.add(u"zytvxen", &FakeVxen::make);
  FakeVxen::start_status = 0;
  const uint64_t before = host.allocator().live_blocks();

  zyt_engine_ctx* ctx = zyt_engine_ctx_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(FakeVxen::seen_encoding, host.object()->host_locale->encoding_id);
  EXPECT_EQ(FakeVxen::seen_event, ctx->main_sys_event);
  EXPECT_EQ(ctx->main_sys_event->record, &ctx->main_event);
  EXPECT_EQ(ctx->main_event.flags & (host_event_manual_reset | host_event_shared), 0u);
  HostJournals& journals = host.part<HostJournals>();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FakeVxen::seen_journals[i], ctx->journals[i]);
    EXPECT_EQ(journals.bound_event(ctx->journals[i]), ctx->sys_events[i]);
    EXPECT_EQ(ctx->sys_events[i]->record, &ctx->events[i]);
  }
  EXPECT_EQ(extensions.live(), 1u);
  zyt_engine_ctx_free(ctx);
  EXPECT_EQ(extensions.live(), 0u);
  EXPECT_EQ(journals.live(), 0u);
  EXPECT_EQ(host.allocator().live_blocks(), before);

  // Every allocation, the module load and every journal may fail: nothing is
  // made and nothing stays behind. The context, the module, the main event,
  // then per slot its event object and its journal.
  for (uint64_t n = 1; n <= 9; ++n) {
    host.faults().fail_nth(n);
    EXPECT_EQ(zyt_engine_ctx_new(), nullptr) << "failure " << n;
    host.faults().clear();
    EXPECT_EQ(extensions.live(), 0u) << "failure " << n;
    EXPECT_EQ(journals.live(), 0u) << "failure " << n;
    EXPECT_EQ(host.allocator().live_blocks(), before) << "failure " << n;
  }
  host.faults().fail_nth(10);
  ctx = zyt_engine_ctx_new();
  host.faults().clear();
  ASSERT_NE(ctx, nullptr);
  zyt_engine_ctx_free(ctx);

  // The module refuses to start.
  FakeVxen::start_status = 5;
  EXPECT_EQ(zyt_engine_ctx_new(), nullptr);
  EXPECT_EQ(extensions.live(), 0u);
  EXPECT_EQ(journals.live(), 0u);
  EXPECT_EQ(host.allocator().live_blocks(), before);
}

}  // namespace
