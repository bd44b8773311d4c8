// Engine target: the handle's records, allocation under the fault plan, the
// context converter and its interfaces, post refusals, requests run on the
// engine's worker with and without call hooks, completion signalled through
// the journal's event, wait handles released before, during and after a run;
// and the engine thread state of host_sys word 25.
#include "platform/engine/engine_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/host/log/journals.h"
#include "platform/host/tasks/tasks.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::EngineRun;
using qel::platform::EngineTarget;
using qel::platform::EngineThreadState;
using qel::platform::HostJournals;
namespace engine_status = qel::platform;

// What a caller of post holds: the completion event bound to its system event
// object and the journal that carries it.
struct Completion {
  // The record is what a test waits on and reads; the object is what the journal carries, and
  // binding ties the two together.
  host_event record{};
  host_sys_event object{};
  host_journal* journal = nullptr;
};

// TearDown checks that nothing is left over, so each test has to release its wait handles and
// interfaces, free its blocks and close its journals.
class Target : public qel::test::HostFixture {
 protected:
  void TearDown() override {
    // The worker may still be busy after a test has its result, so the counts are read only when
    // it is idle.
    target().wait_idle();
    EXPECT_EQ(target().live_wait_handles(), 0u);
    EXPECT_EQ(target().live_interfaces(), 0u);
    EXPECT_EQ(target().live_blocks(), 0u);
    EXPECT_EQ(host.part<HostJournals>().live(), 0u);
    HostFixture::TearDown();
  }

  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  EngineTarget& target() { return engine().target(); }
  zyt_engine_target* abi() { return target().handle()->target; }

  // Binds the event and opens its journal as module code does.
  void open(Completion& c) {
    // Initialise, bind, then open: the journal is opened on an object that is already bound,
    // because post refuses a journal whose event has no record.
    host_kernel_event_init(&c.record);
    ASSERT_EQ(host_kernel_event_create(&c.object, &c.record), 0);
    auto open_event = reinterpret_cast<host_journal_open_event_fn>(
        host.object()->host_sys->words[host_sys_journal_open_event]);
    const host_journal_event_block block{nullptr, &c.object, nullptr, nullptr};
    c.journal = open_event(host.object()->host_sys, &block, nullptr, "ZYTENCall");
    ASSERT_NE(c.journal, nullptr);
  }
  void close(Completion& c) {
    if (c.journal != nullptr) c.journal->close(c.journal);
    // Clearing the pointer makes a second close harmless. A test that wants the closed journal as
    // bad input has to copy the pointer first.
    c.journal = nullptr;
  }
  void wait_for(Completion& c) {
    // The wait has no time limit, so a request that never signals would hang the test here.
    // Waiting also comes before reading what the worker wrote.
    host_event* list[1] = {&c.record};
    int32_t index = -1;
    ASSERT_EQ(host_kernel_event_wait(&index, 1, host_wait_any, list), 0);
  }

  int32_t post(zyt_engine_request* request, Completion& c, zyt_wait_handle** wait) {
    return abi()->post(abi(), request, c.journal, wait);
  }
};

zyt_engine_request make_request(uint16_t mode, uint16_t entry, uint16_t operation) {
  // The braces zero every field not set here, so a request starts with status 0 and no interface.
  zyt_engine_request r{};
  r.mode = mode;
  r.entry = entry;
  r.operation = operation;
  return r;
}

// A gate the runner waits at until the test opens it.
struct Gate {
  // Each promise can be set once only, so a runner that may be entered again has to guard its
  // set_value. The future is declared after the promise it is taken from, because members are
  // initialised in that order.
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
};

// --- Handle records, allocation, converter -------------------------------------------------

TEST_F(Target, HandleLeadsToTheTargetRecords) {
  zyt_engine_handle* handle = target().handle();
  ASSERT_NE(handle->target, nullptr);
  // The way back from the handle matters to the call hooks, which are given the handle and not the
  // target.
  EXPECT_EQ(EngineTarget::from_handle(handle), &target());
  EXPECT_EQ(handle->target->status, host.status().object());
  ASSERT_NE(handle->target->converter, nullptr);
  EXPECT_NE(handle->target->converter->convert, nullptr);
  for (auto op : {reinterpret_cast<void*>(handle->target->alloc),
                  reinterpret_cast<void*>(handle->target->free),
                  reinterpret_cast<void*>(handle->target->post)})
    EXPECT_NE(op, nullptr);
  EXPECT_EQ(handle->target->flags, 0u);
  target().set_flags(zyt_target_thread_context);
  // The knob changes the record itself, so code that holds the handle sees the new flags without
  // fetching anything again.
  EXPECT_EQ(handle->target->flags, zyt_target_thread_context);
  target().set_flags(0);
  EXPECT_EQ(handle->target->flags, 0u);
}

TEST_F(Target, AllocationComesFromTheHostAllocatorAndObeysTheFaultPlan) {
  // The checks go by the difference from this count, since the host has blocks of its own.
  const uint64_t host_blocks = host.allocator().live_blocks();
  void* a = abi()->alloc(abi(), 40);
  void* b = abi()->alloc(abi(), 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(target().live_blocks(), 2u);
  EXPECT_EQ(host.allocator().live_blocks(), host_blocks + 2);

  // Makes the next allocation fail. The null result must not be counted as a live block.
  host.faults().fail_nth(1);
  EXPECT_EQ(abi()->alloc(abi(), 40), nullptr);
  EXPECT_EQ(target().live_blocks(), 2u);

  int foreign = 0;
  abi()->free(abi(), &foreign);
  abi()->free(abi(), nullptr);
  // One, not two: the foreign pointer counts as a stray free, the null one does not.
  EXPECT_EQ(target().stray_frees(), 1u);
  abi()->free(abi(), a);
  abi()->free(abi(), b);
  abi()->free(abi(), a);  // twice: not ours any more
  EXPECT_EQ(target().stray_frees(), 2u);
  EXPECT_EQ(target().live_blocks(), 0u);
  EXPECT_EQ(host.allocator().live_blocks(), host_blocks);
  // Neither the foreign pointer nor the second free of the same block was passed on to the host's
  // allocator, which would have counted it.
  EXPECT_EQ(host.allocator().bad_frees(), 0u);
}

TEST_F(Target, ConverterMakesReleasableInterfaces) {
  zyt_ctx_converter* conv = abi()->converter;
  int value = 0;
  struct Case {
    const char* what;
    int32_t failure;
    bool give_anyway;
    int32_t result;
    bool interface;
  };
  // The last row answers a failure and still hands out an interface. A caller must go by the
  // pointer and not by the status when deciding whether there is something to release.
  const Case cases[] = {
      {"converts", 0, false, 0, true},
      {"fails", engine_status::engine_convert_failed, false, engine_status::engine_convert_failed,
       false},
      {"fails and still gives one", 0x777, true, 0x777, true},
  };
  for (const Case& c : cases) {
    if (c.failure != 0) host.faults().fail("engine.convert", c.failure);
    // Set for each row, so the last row's setting does not affect the others.
    target().still_give_interface(c.give_anyway);
    zyt_releasable* out = nullptr;
    EXPECT_EQ(conv->convert(conv, &value, &out, host.status().object()), c.result) << c.what;
    ASSERT_EQ(out != nullptr, c.interface) << c.what;
    if (out == nullptr) continue;
    EXPECT_EQ(target().live_interfaces(), 1u) << c.what;
    EXPECT_EQ(target().interface_value(out), &value) << c.what;
    out->release(out);
    EXPECT_EQ(target().live_interfaces(), 0u) << c.what;
  }
  EXPECT_EQ(conv->convert(conv, &value, nullptr, nullptr), engine_status::engine_bad_request);
  const auto calls = target().conversions();
  // Three rows and the refused call without an output make four: a conversion that fails is
  // recorded too.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].value, &value);
  EXPECT_EQ(calls[0].status, host.status().object());
}

// Module code may hand an operation a null record: it answers its failure and
// changes nothing.
TEST_F(Target, OperationsOnANullRecordAnswerTheirFailure) {
  zyt_engine_target* t = abi();
  zyt_engine_request request = make_request(1, 1, 1);
  // Starts as a pointer that is not null, so the null found afterwards must have been written by
  // the call.
  zyt_wait_handle* wait = reinterpret_cast<zyt_wait_handle*>(&request);
  EXPECT_EQ(t->post(nullptr, &request, nullptr, &wait), engine_status::engine_bad_request);
  EXPECT_EQ(wait, nullptr) << "no wait handle without a target either";
  EXPECT_EQ(t->post(nullptr, &request, nullptr, nullptr), engine_status::engine_bad_request);
  EXPECT_EQ(t->alloc(nullptr, 8), nullptr);
  void* block = t->alloc(t, 8);
  t->free(nullptr, block);
  // The null target frees nothing, so the block is still live and is freed properly on the next
  // line.
  EXPECT_EQ(target().live_blocks(), 1u);
  t->free(t, block);

  int value = 0;
  zyt_releasable* iface = nullptr;
  EXPECT_EQ(t->converter->convert(nullptr, &value, &iface, nullptr),
            engine_status::engine_bad_request);
  EXPECT_EQ(iface, nullptr);
  ASSERT_EQ(t->converter->convert(t->converter, &value, &iface, nullptr), 0);
  iface->release(nullptr);
  // Releasing null leaves the interface alone; it goes with the release that names it.
  EXPECT_EQ(target().live_interfaces(), 1u);
  iface->release(iface);

  zyt_engine_thread_state* s = engine().thread_state().object();
  // A value other than 0 makes a read that ignored the null record show, as it would give 7.
  engine().thread_state().set_option(7);
  EXPECT_EQ(s->read_option(nullptr, 1, nullptr), 0u);
  s->write_option(nullptr, 1, 9, nullptr);
  EXPECT_EQ(engine().thread_state().option(), 7u);
  EXPECT_EQ(engine().thread_state().option_reads() + engine().thread_state().option_writes(), 0u);

  // Calls on a null record reach no counter. The single conversion below is the good one made in
  // between.
  EXPECT_EQ(target().posts(), 0u);
  EXPECT_EQ(target().conversions().size(), 1u);
  EXPECT_EQ(target().stray_frees(), 0u);
}

// --- Post ---------------------------------------------------------------------------------------

TEST_F(Target, PostRefusesJournalsWithoutABoundEventAndQueuesNothing) {
  HostJournals& journals = host.part<HostJournals>();
  host_sys_event unbound{};  // never bound to a record
  Completion closed;
  open(closed);
  // Copied before close, which clears the pointer in the struct.
  host_journal* closed_journal = closed.journal;
  close(closed);
  host_journal* plain = journals.create("plain");
  host_journal* unbound_journal = journals.create_bound("unbound", &unbound);
  // A zeroed array passed as a journal: the engine has to recognise that it never opened such a
  // journal, not rely on what it finds in the memory.
  int not_a_journal[8] = {};

  zyt_engine_request request = make_request(1, 2, 3);
  struct Case {
    const char* what;
    host_journal* journal;
    zyt_engine_request* request;
    int32_t failure;
    int32_t result;
  };
  // The last two rows also fix the order of the checks. Both use the plain journal, which would be
  // refused on its own, yet they answer the null request and the planned fault, so both are looked
  // at before the journal.
  const Case cases[] = {
      {"null journal", nullptr, &request, 0, engine_status::engine_bad_journal},
      {"journal without event", plain, &request, 0, engine_status::engine_bad_journal},
      {"closed journal", closed_journal, &request, 0, engine_status::engine_bad_journal},
      {"event not bound", unbound_journal, &request, 0, engine_status::engine_bad_journal},
      {"not a journal", reinterpret_cast<host_journal*>(not_a_journal), &request, 0,
       engine_status::engine_bad_journal},
      {"null request", plain, nullptr, 0, engine_status::engine_bad_request},
      {"planned fault", plain, &request, 0x5151, 0x5151},
  };
  for (const Case& c : cases) {
    if (c.failure != 0) host.faults().fail("engine.post", c.failure);
    zyt_wait_handle* wait = reinterpret_cast<zyt_wait_handle*>(&request);  // overwritten
    EXPECT_EQ(abi()->post(abi(), c.request, c.journal, &wait), c.result) << c.what;
    EXPECT_EQ(wait, nullptr) << c.what;
  }
  // Each refused post is counted, all seven of them, although none reached the queue.
  EXPECT_EQ(target().posts(), std::size(cases));
  EXPECT_EQ(target().queued(), 0u);
  EXPECT_FALSE(target().worker_started()) << "no thread for refused posts";
  // A refused request is not written to; the caller learns the reason from the result of post
  // alone.
  EXPECT_EQ(request.status, 0);
  plain->close(plain);
  unbound_journal->close(unbound_journal);
}

TEST_F(Target, APlannedFaultFailsAGoodPostTooAndNothingRuns) {
  Completion c;
  open(c);
  zyt_engine_request request = make_request(1, 1, 1);
  host.faults().fail("engine.post", 0x2222);
  zyt_wait_handle* wait = nullptr;
  EXPECT_EQ(post(&request, c, &wait), 0x2222);
  EXPECT_EQ(wait, nullptr);
  EXPECT_EQ(target().queued(), 0u);
  target().wait_idle();
  EXPECT_TRUE(target().runs().empty());
  // Nothing will signal this event, so a caller must not wait on it after post has failed.
  EXPECT_EQ(c.record.signalled, 0u);
  close(c);
}

TEST_F(Target, RequestRunsOnTheWorkerAndItsEventIsSignalled) {
  std::thread::id ran_on;
  target().set_request_runner([&](zyt_engine_request& r) {
    ran_on = std::this_thread::get_id();
    // The status is worked out from the request, 3 + 2 = 5, so it shows that the runner was given
    // this request.
    return static_cast<int32_t>(r.operation) + 2;
  });
  Completion c;
  open(c);
  zyt_engine_request request = make_request(4, 5, 3);
  zyt_wait_handle* wait = nullptr;
  ASSERT_EQ(post(&request, c, &wait), 0);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(target().live_wait_handles(), 1u);
  // The event is what makes the worker's writes ready to read: the status, and the thread id
  // stored by the runner.
  wait_for(c);
  EXPECT_EQ(c.record.signalled, 1u) << "the event is manual-reset after init";
  EXPECT_EQ(request.status, 5);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ran_on, target().worker_id());

  // Read right after the wait, without waiting for the worker to go idle, so the run has to be on
  // record by the time a woken caller asks for it.
  const std::vector<EngineRun> runs = target().runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].mode, 4);
  EXPECT_EQ(runs[0].entry, 5);
  EXPECT_EQ(runs[0].operation, 3);
  EXPECT_EQ(runs[0].status, 5);
  EXPECT_TRUE(runs[0].signalled);
  EXPECT_FALSE(runs[0].hooked);
  EXPECT_EQ(runs[0].thread, ran_on);

  // With the run over, the release has nothing to cancel or wait for and only gives the handle
  // back.
  wait->release(wait);  // after completion
  EXPECT_EQ(target().live_wait_handles(), 0u);
  close(c);
}

TEST_F(Target, ARequestWithoutAWorkingRunnerFailsAlone) {
  struct Case {
    const char* what;
    EngineTarget::Runner runner;
    int32_t status;
  };
  // The second runner throws an int, which a handler for std::exception would not catch. The
  // failure must become the request's status, and the event must still be signalled, or the wait
  // below would never end.
  const Case cases[] = {
      {"no runner", nullptr, engine_status::engine_request_not_supported},
      {"runner throws", [](zyt_engine_request&) -> int32_t { throw 1; },
       engine_status::engine_request_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target().set_request_runner(c.runner);
    Completion comp;
    open(comp);
    zyt_engine_request request = make_request(0, 0, 0);
    zyt_wait_handle* wait = nullptr;
    ASSERT_EQ(post(&request, comp, &wait), 0);
    wait_for(comp);
    EXPECT_EQ(request.status, c.status);
    wait->release(wait);
    close(comp);
  }
}

TEST_F(Target, WithoutHooksTheEngineReleasesThePerThreadInterface) {
  target().set_request_runner([](zyt_engine_request&) { return 0; });
  zyt_ctx_converter* conv = abi()->converter;
  int value = 0;
  zyt_releasable* iface = nullptr;
  ASSERT_EQ(conv->convert(conv, &value, &iface, nullptr), 0);
  Completion c;
  open(c);
  zyt_engine_request request = make_request(0, 0, 0);
  // From here on the interface belongs to the request: without hooks the engine releases it after
  // the run, so the test must not do so itself.
  request.thread_iface = iface;
  zyt_wait_handle* wait = nullptr;
  ASSERT_EQ(post(&request, c, &wait), 0);
  wait_for(c);
  // The released pointer is also cleared in the request, so the caller cannot release it a second
  // time.
  EXPECT_EQ(request.thread_iface, nullptr);
  EXPECT_EQ(target().live_interfaces(), 0u);
  EXPECT_TRUE(target().runs().at(0).released_interface);
  wait->release(wait);
  close(c);
}

// What the hooks saw, in order.
struct HookLog {
  // The lock covers the list of steps. The other fields are written by the post-call hook and read
  // by the test only after the wait.
  std::mutex mutex;
  std::vector<std::string> steps;
  void* third = nullptr;
  void* fourth = nullptr;
  int32_t status_seen_by_post = 0;
  zyt_releasable* iface_seen_by_post = nullptr;
  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
};
// The hooks are plain function pointers and cannot carry a log with them, so it is reached through
// this pointer, which must be set before a hook can run.
HookLog* g_hooks = nullptr;

void pre_hook(zyt_engine_handle* handle, zyt_engine_request* request) {
  // The different text for a handle that leads nowhere makes the comparison of the steps fail.
  g_hooks->add(EngineTarget::from_handle(handle) != nullptr ? "pre" : "pre without target");
}

int32_t post_hook(zyt_engine_handle* handle, zyt_engine_request* request, void* third,
                  void* fourth) {
  g_hooks->add("post");
  g_hooks->third = third;
  g_hooks->fourth = fourth;
  g_hooks->status_seen_by_post = request->status;
  g_hooks->iface_seen_by_post = request->thread_iface;
  // A value used nowhere else in the test, to be found again as the run's post_result.
  return 99;
}

TEST_F(Target, HooksRunAroundTheRunnerAndKeepTheInterface) {
  HookLog log;
  g_hooks = &log;
  int fourth = 0;
  // Hooks, argument and runner are all in place before the post, since the worker may pick the
  // request up at once.
  target().set_call_hooks(&pre_hook, &post_hook);
  target().set_post_call_argument(&fourth);
  target().set_request_runner([&](zyt_engine_request&) {
    log.add("run");
    return 6;
  });
  zyt_ctx_converter* conv = abi()->converter;
  int value = 0;
  zyt_releasable* iface = nullptr;
  ASSERT_EQ(conv->convert(conv, &value, &iface, nullptr), 0);
  Completion c;
  open(c);
  zyt_engine_request request = make_request(0, 0, 0);
  request.thread_iface = iface;
  zyt_wait_handle* wait = nullptr;
  ASSERT_EQ(post(&request, c, &wait), 0);
  wait_for(c);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"pre", "run", "post"}));
  EXPECT_EQ(log.status_seen_by_post, 6) << "status written before the post-call hook";
  // The third argument is the journal the request was posted with, and the fourth is the one set
  // through the knob above.
  EXPECT_EQ(log.third, c.journal);
  EXPECT_EQ(log.fourth, &fourth);
  // The hook still finds the interface in the request, which it needs in order to release it.
  EXPECT_EQ(log.iface_seen_by_post, iface);
  const EngineRun run = target().runs().at(0);
  EXPECT_TRUE(run.hooked);
  EXPECT_EQ(run.post_result, 99);
  EXPECT_FALSE(run.released_interface);
  EXPECT_EQ(target().live_interfaces(), 1u) << "with hooks the interface is the hooks' to release";
  iface->release(iface);
  wait->release(wait);
  close(c);
  // The hooks are removed before the log pointer is cleared, because they go through it without
  // checking.
  target().set_call_hooks(nullptr, nullptr);
  g_hooks = nullptr;
}

TEST_F(Target, PostWithoutWaitHandleStillRuns) {
  target().set_request_runner([](zyt_engine_request&) { return 0; });
  target().omit_wait_handle(true);
  Completion c;
  open(c);
  zyt_engine_request request = make_request(0, 0, 0);
  // Starts at -1 because the runner answers 0, which could not be told from a status that was
  // never written.
  request.status = -1;
  zyt_wait_handle* wait = reinterpret_cast<zyt_wait_handle*>(&request);
  ASSERT_EQ(post(&request, c, &wait), 0);
  EXPECT_EQ(wait, nullptr);
  // Without a wait handle the event still tells when the request is over.
  wait_for(c);
  EXPECT_EQ(request.status, 0);
  EXPECT_EQ(target().live_wait_handles(), 0u);
  close(c);
}

// --- Wait handles released early ----------------------------------------------------------------

TEST_F(Target, HandleReleasedBeforeTheRunCancelsTheRequest) {
  Gate gate;
  int runs = 0;
  target().set_request_runner([&](zyt_engine_request& r) {
    // Only the first run stops at the gate. A second pass would set the promise again and throw,
    // and the runs counter is touched by the worker alone.
    if (runs++ == 0) {
      gate.entered.set_value();
      gate.opened.wait();
    }
    return 1;
  });
  Completion first, second;
  open(first);
  open(second);
  // A runner reached by b would write 1 over its initial 0, which is how the check below can tell
  // that b was left alone.
  zyt_engine_request a = make_request(1, 0, 0), b = make_request(2, 0, 0);
  zyt_wait_handle* wait_a = nullptr;
  zyt_wait_handle* wait_b = nullptr;
  ASSERT_EQ(post(&a, first, &wait_a), 0);
  ASSERT_EQ(post(&b, second, &wait_b), 0);
  gate.entered.get_future().wait();  // the worker holds the first; the second waits behind it
  // The release returns while the worker is still held by the first request: cancelling something
  // that only sits in the queue does not wait.
  wait_b->release(wait_b);
  EXPECT_EQ(target().live_wait_handles(), 1u);
  gate.open.set_value();
  wait_for(first);
  // The first event says nothing about the second request. The worker must have gone past it
  // before the dropped count can be read.
  target().wait_idle();
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(b.status, 0) << "the cancelled request is never touched";
  EXPECT_EQ(second.record.signalled, 0u);
  EXPECT_EQ(target().runs().size(), 1u);
  EXPECT_EQ(target().dropped(), 1u);
  wait_a->release(wait_a);
  close(first);
  close(second);
}

TEST_F(Target, HandleReleasedDuringTheRunWaitsForItAndNothingIsSignalled) {
  Gate gate;
  target().set_request_runner([&](zyt_engine_request&) {
    gate.entered.set_value();
    gate.opened.wait();
    return 4;
  });
  Completion c;
  open(c);
  zyt_engine_request request = make_request(0, 0, 0);
  zyt_wait_handle* wait = nullptr;
  ASSERT_EQ(post(&request, c, &wait), 0);
  gate.entered.get_future().wait();
  std::atomic<bool> released{false};
  // The release blocks, so it needs a thread of its own; on the test's thread it would wait for a
  // gate that nobody opens.
  std::thread releaser([&] {
    wait->release(wait);
    released = true;
  });
  // The limit only keeps a broken release from hanging the test.
  EXPECT_TRUE(target().wait_for_waiting_releases(1, std::chrono::seconds(30)));
  // Once a waiting release has been seen, this cannot be true merely because the thread has not
  // started yet.
  EXPECT_FALSE(released.load()) << "the release waits while the request runs";
  gate.open.set_value();
  releaser.join();
  EXPECT_TRUE(released.load());
  // The request has its status, yet the event stays unsignalled: whoever gives up the handle
  // during the run learns of the end from the release returning.
  EXPECT_EQ(c.record.signalled, 0u);
  EXPECT_EQ(request.status, 4);
  ASSERT_EQ(target().runs().size(), 1u);
  EXPECT_FALSE(target().runs()[0].signalled);
  EXPECT_EQ(target().releases_waiting(), 0u);
  close(c);
}

TEST_F(Target, ManyCallersEachGetTheirOwnResult) {
  target().set_request_runner([](zyt_engine_request& r) { return static_cast<int32_t>(r.entry); });
  constexpr int callers = 4;
  constexpr int each = 25;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        Completion c;
        open(c);
        // Each caller has its own range, 1 to 25, 101 to 125 and so on up to 325, so no two
        // requests share a value. The + 1 avoids 0, which an untouched status would also show.
        zyt_engine_request request = make_request(0, static_cast<uint16_t>(t * 100 + i + 1), 0);
        zyt_wait_handle* wait = nullptr;
        if (post(&request, c, &wait) != 0 || wait == nullptr) {
          // Expectations about single requests are gathered in one atomic count and checked once
          // after the threads are joined.
          ++wrong;
          close(c);
          continue;
        }
        wait_for(c);
        if (request.status != t * 100 + i + 1) ++wrong;
        wait->release(wait);
        close(c);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto runs = target().runs();
  // 4 callers with 25 requests each make 100 runs, all on the one worker.
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(callers * each));
  for (const EngineRun& run : runs) EXPECT_EQ(run.thread, target().worker_id());
}

// --- Engine thread state --------------------------------------------------------------------------

TEST_F(Target, ThreadStateKnobsShowInItsRecord) {
  EngineThreadState& state = engine().thread_state();
  auto* abi_state = static_cast<zyt_engine_thread_state*>(
      host.object()->host_sys->words[host_sys_engine_thread_state]);
  // Module code and the test must hold the same record, or the settings below would not reach the
  // word module code reads.
  ASSERT_EQ(abi_state, state.object());
  EXPECT_EQ(abi_state->track_options, 0);
  EXPECT_EQ(abi_state->mode, 0u);
  state.set_track_options(true);
  state.set_mode(zyt_engine_mode_state_options);
  EXPECT_EQ(abi_state->track_options, 1);
  EXPECT_EQ(abi_state->mode, zyt_engine_mode_state_options);
}

TEST_F(Target, ThreadStateOptionOperationsKeepOptionOne) {
  zyt_engine_thread_state* s = engine().thread_state().object();
  struct Step {
    bool write;
    int32_t which;
    uint64_t value;  // written, or expected when read
  };
  // Only option 1 is stored. Writing 7 to option 2 is lost, so reading it gives 0, and option 1
  // still holds its 42 afterwards.
  const Step steps[] = {
      {false, 1, 0}, {true, 1, 42}, {false, 1, 42}, {true, 2, 7},
      {false, 2, 0}, {false, 1, 42}, {true, 1, 0},  {false, 1, 0},
  };
  for (const Step& step : steps) {
    if (step.write)
      s->write_option(s, step.which, step.value, nullptr);
    else
      EXPECT_EQ(s->read_option(s, step.which, nullptr), step.value) << step.which;
  }
  // The steps hold five reads and three writes, so those for option 2 count although they change
  // nothing.
  EXPECT_EQ(engine().thread_state().option_reads(), 5u);
  EXPECT_EQ(engine().thread_state().option_writes(), 3u);
  engine().thread_state().set_option(9);
  // The knob and the write operation set the same value, so module code reads what the test has
  // set.
  EXPECT_EQ(s->read_option(s, 1, nullptr), 9u);
}

TEST_F(Target, ThreadStateCompletionsAnswerTokensThatAreReleased) {
  EngineThreadState& state = engine().thread_state();
  zyt_engine_thread_state* s = state.object();
  zyt_engine_request request{};
  int fourth = 0;
  void* token = s->complete(target().handle(), &request, 1, &fourth);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(state.live_tokens(), 1u);
  // With tokens switched off a completion answers null but is still recorded, as the second entry
  // below shows.
  state.answer_tokens(false);
  EXPECT_EQ(s->complete(target().handle(), &request, 1, nullptr), nullptr);
  EXPECT_EQ(s->complete(nullptr, &request, 1, nullptr), nullptr) << "no handle: no state";
  s->release(token);
  s->release(nullptr);
  // Releasing null changes nothing: the count comes to 0 through the one real token.
  EXPECT_EQ(state.live_tokens(), 0u);

  const auto calls = state.completions();
  // Three later-checked calls could be expected, yet the one without a handle leaves no record.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].handle, target().handle());
  EXPECT_EQ(calls[0].request, &request);
  EXPECT_EQ(calls[0].flag, 1u);
  EXPECT_EQ(calls[0].fourth, &fourth);
  EXPECT_EQ(calls[0].token, token);
  EXPECT_EQ(calls[1].token, nullptr);
}

// --- Lifetime -----------------------------------------------------------------------------------------

TEST(TargetLifetime, HostWithAWorkerGoesCleanly) {
  std::thread::id worker;
  {
    // The inner block makes the host go away while the test is still running, which is where its
    // worker thread has to be stopped.
    qel::platform::AssembledHost host;
    EngineTarget& target = host.part<ComponentEngine>().target();
    EXPECT_FALSE(target.worker_started());
    target.set_request_runner([](zyt_engine_request&) { return 0; });
    // Declared after the host and therefore destroyed before it, like the request below. The
    // request must be over by then, which the wait_idle further down makes sure of.
    host_event record{};
    host_sys_event object{};
    ASSERT_EQ(host.part<qel::platform::HostTasks>().create_event(&object, &record), 0);
    host_journal* journal = host.part<HostJournals>().create_bound("j", &object);
    zyt_engine_request request{};
    zyt_wait_handle* wait = nullptr;
    ASSERT_EQ(target.handle()->target->post(target.handle()->target, &request, journal, &wait), 0);
    // Waits for the worker and not for the event, so the run is completely finished when the
    // signal is checked.
    target.wait_idle();
    EXPECT_EQ(record.signalled, 1u);
    EXPECT_TRUE(target.worker_started());
    // The wait handle and the journal are left for the host to take away.
  }
}

}  // namespace
