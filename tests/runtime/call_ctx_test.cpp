// Component control and call context: a request handler built the way the
// real ones are (enter, parse the request into the result pool, reply, leave)
// run on a handle made in one session and used from another. Covers the
// control made once and only when complete, the reply's lifetime, the task
// roots re-pointed and put back, every failure of enter leaving nothing behind,
// a leave that finds no root to restore, and two threads sharing one control.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/tasks/registry.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/parr.h"
#include "src/runtime/status_reply.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::HostRegistry;

constexpr uintptr_t unrelated_root = 0x5150;

std::string request_xml(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n"
         "  <S n=\"echo\"><![CDATA[" + text + "]]></S>\n</L>";
}

std::string echoed(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

// A request handler as the request frame runs one: it answers the request's
// "echo" text back. A reply leaves the control's lock held for the caller; a
// path without a reply gives it back itself.
struct Handler {
  std::function<void(call_ctx&)> before_leave;  // runs inside the request
  call_ctx seen{};                              // the context, once entered
  bool entered = false;

  const char* operator()(RSKAPIZYT_HANDLE* handle, const std::string& input, int32_t* length) {
    entered = false;
    comp_control* control = comp_control_get(handle);
    if (control == nullptr) return nullptr;
    call_ctx ctx;
    if (call_ctx_enter(control, &ctx) != 0) return nullptr;
    entered = true;
    seen = ctx;
    plist* request = plist_new(ctx.result_pool);
    plist* result = plist_new(ctx.result_pool);
    if (request == nullptr || result == nullptr) {
      call_ctx_done(control, &ctx);
      return nullptr;
    }
    int32_t status = 0;
    const char* message = "";
    if (plist_from_xml(input.c_str(), -1, request) == nullptr) {
      status = 1;
      message = "Invalid inputXML";
      result = nullptr;
    } else {
      plist_add_str(result, "echo",
                    static_cast<const char*>(plist_item_value(plist_find(request, "echo"))));
    }
    const char* reply = plist_status_xml(result, status, message, &ctx, length);
    if (before_leave) before_leave(ctx);
    if (call_ctx_leave(control, &ctx) != 0) {
      call_ctx_done(control, &ctx);
      return nullptr;
    }
    return reply;
  }
};

// What the caller of a handler does: copy the reply, then let the control go.
struct Answer {
  bool replied = false;
  std::string text;
};

Answer ask(RSKAPIZYT_HANDLE* handle, const std::string& text, Handler& handler) {
  int32_t length = -1;
  const char* reply = handler(handle, request_xml(text), &length);
  Answer answer;
  if (reply != nullptr) {
    answer = {true, std::string(reply, length)};
    call_ctx_done(handle->control, nullptr);
  }
  return answer;
}

Answer ask(RSKAPIZYT_HANDLE* handle, const std::string& text) {
  Handler handler;
  return ask(handle, text, handler);
}

// Everything a request could leave behind.
struct State {
  std::vector<uintptr_t> running_roots;
  std::vector<uintptr_t> creating_roots;
  uintptr_t task_root = 0;
  uintptr_t previous_task_root = 0;
  int32_t swap_depth = 0;
  int32_t in_use = 0;
  int32_t busy = 0;
  bool operator==(const State&) const = default;
};

std::string describe(const State& s) {
  std::ostringstream out;
  out << std::hex << "running {";
  for (uintptr_t v : s.running_roots) out << " " << v;
  out << " } creating {";
  for (uintptr_t v : s.creating_roots) out << " " << v;
  out << " } pair (" << s.task_root << ", " << s.previous_task_root << ") depth "
      << s.swap_depth << " in use " << s.in_use << " busy " << s.busy;
  return out.str();
}

class CallCtx : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qel::platform::install_host_registry(host);
    creating = &host.new_session();
    running = &host.new_session();
  }
  void TearDown() override {
    for (RSKAPIZYT_HANDLE* handle : handles) destroy(handle);
    host.set_thread_session(nullptr);
    HostFixture::TearDown();
  }

  HostRegistry& registry() { return host.part<HostRegistry>(); }
  static uintptr_t root_of(host_session_rec* session) { return reinterpret_cast<uintptr_t>(session); }

  // The thread runs in `session`; null: in the main session, without a cell.
  void run_in(host_session_rec* session) {
    cell = root_of(session);
    host.set_thread_session(session != nullptr ? &cell : nullptr);
  }

  // A handle made the way the instance makes one, in the creating session;
  // the thread then runs in the running session.
  RSKAPIZYT_HANDLE* make_handle(host_session_rec* maker, host_session_rec* user) {
    run_in(maker);
    host_pool* own = host_sys_pool_new(host_pool_params_zeroed, nullptr, "RSKZYT");
    EXPECT_NE(own, nullptr);
    auto* handle = static_cast<RSKAPIZYT_HANDLE*>(
        own->alloc(own, sizeof(RSKAPIZYT_HANDLE), host_pool_zero_flag));
    EXPECT_NE(handle, nullptr);
    handle->pool = own;
    handle->appb_control = &appb_control;
    handle->methods_err = handle->methods_err_text;
    handle->methods_err_capacity = rskapi_error_text_size;
    handle->task_root = host_current_session();
    handle->previous_task_root = 0;
    handles.push_back(handle);
    run_in(user);
    return handle;
  }
  RSKAPIZYT_HANDLE* make_handle() { return make_handle(creating, running); }

  void destroy(RSKAPIZYT_HANDLE* handle) {
    if (handle->control != nullptr) {
      EXPECT_EQ(comp_control_busy(handle->control), 0);
      EXPECT_EQ(poolmgr_free(handle->control->manager), nullptr) << "resources left in use";
    }
    handle->pool->destroy(handle->pool);
  }

  State state(RSKAPIZYT_HANDLE* handle) {
    State s;
    s.running_roots = registry().task_roots(*running);
    s.creating_roots = registry().task_roots(*creating);
    s.task_root = handle->task_root;
    s.previous_task_root = handle->previous_task_root;
    s.swap_depth = handle->root_swap.depth;
    if (comp_control* control = handle->control) {
      s.in_use = parr_count(control->manager->in_use);
      s.busy = comp_control_busy(control);
    }
    return s;
  }

  // Resources of a kind the manager holds on any of its lists.
  static int32_t held(const poolmgr* m, int32_t kind) {
    int32_t n = 0;
    for (parr* list : {m->free_list, m->in_use, m->retired})
      for (int32_t i = 0; i < parr_count(list); ++i) n += parr_get(list, i)->type == kind;
    return n;
  }

  host_session_rec* creating = nullptr;
  host_session_rec* running = nullptr;
  uintptr_t cell = 0;
  int appb_control = 0;
  std::vector<RSKAPIZYT_HANDLE*> handles;
};

bool is_zero(const call_ctx& ctx) {
  return ctx.appb_control == nullptr && ctx.manager == nullptr && ctx.handle == nullptr &&
         ctx.result_pool == nullptr && ctx.output == nullptr;
}

// --- The control ----------------------------------------------------------

TEST_F(CallCtx, ControlIsMadeOnceAndFilledFromTheHandle) {
  RSKAPIZYT_HANDLE* handle = make_handle();
  EXPECT_EQ(handle->control, nullptr);
  comp_control* control = comp_control_get(handle);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(handle->control, control);
  EXPECT_EQ(control->appb_control, &appb_control);
  EXPECT_NE(control->manager, nullptr);
  EXPECT_EQ(control->handle, handle);
  EXPECT_EQ(control->result_pool, nullptr);
  EXPECT_EQ(control->output, nullptr);
  EXPECT_EQ(comp_control_busy(control), 0);
  EXPECT_EQ(comp_control_get(handle), control);
  EXPECT_FALSE(host.log().contains("Unable to create control structure"));
  EXPECT_EQ(comp_control_get(nullptr), nullptr);
}

// Every allocation of the control's creation fails in turn: nothing hangs on
// the handle, nothing is left in the host's pools, one message per attempt,
// and the next call makes a complete control.
TEST_F(CallCtx, FailedControlCreationHangsNothingAndIsTriedAgain) {
  registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  const uint64_t pools_before = host.pools().pools_alive();
  const uint64_t blocks_before = host.pools().live_blocks();
  int failures = 0;
  for (uint64_t n = 1; n < 100; ++n) {
    const std::size_t lines_before = host.log().lines().size();
    host.faults().fail_nth(n);
    comp_control* control = comp_control_get(handle);
    host.faults().clear();
    if (control != nullptr) break;
    ++failures;
    EXPECT_EQ(handle->control, nullptr) << n;
    EXPECT_EQ(host.pools().pools_alive(), pools_before) << n;
    EXPECT_EQ(host.pools().live_blocks(), blocks_before) << n;
    const std::vector<std::string> lines = host.log().lines();
    ASSERT_EQ(lines.size(), lines_before + 1) << n;
    EXPECT_NE(lines.back().find("Unable to create control structure for ZYT."), std::string::npos)
        << lines.back();
  }
  EXPECT_GE(failures, 2);  // the record and the pool manager
  ASSERT_NE(handle->control, nullptr);
  EXPECT_NE(handle->control->manager, nullptr);
  EXPECT_EQ(ask(handle, "after").replied, true);
}

TEST_F(CallCtx, HandleWithoutPoolGetsNoControl) {
  RSKAPIZYT_HANDLE* handle = make_handle();
  host_pool* own = handle->pool;
  handle->pool = nullptr;
  EXPECT_EQ(comp_control_get(handle), nullptr);
  EXPECT_TRUE(host.log().contains("Unable to create control structure for ZYT."));
  handle->pool = own;
}

// A control whose manager is gone is not handed out until it has one again.
TEST_F(CallCtx, ControlWithoutManagerIsNotHandedOut) {
  RSKAPIZYT_HANDLE* handle = make_handle();
  comp_control* control = comp_control_get(handle);
  ASSERT_NE(control, nullptr);
  poolmgr* original = control->manager;
  control->manager = nullptr;
  host.faults().fail_nth(1);
  EXPECT_EQ(comp_control_get(handle), nullptr);
  host.faults().clear();
  EXPECT_EQ(control->manager, nullptr);
  EXPECT_TRUE(host.log().contains("Unable to create control structure for ZYT."));
  EXPECT_EQ(comp_control_get(handle), control);
  EXPECT_NE(control->manager, nullptr);
  EXPECT_EQ(poolmgr_free(original), nullptr);
}

// --- Requests --------------------------------------------------------------

TEST_F(CallCtx, RequestAnswersAndTheReplyLivesUntilTheNextEnter) {
  RSKAPIZYT_HANDLE* handle = make_handle();
  registry().add_task_root(*running, root_of(creating));

  Handler first;
  int32_t length = 0;
  const char* reply = first(handle, request_xml("first request"), &length);
  ASSERT_NE(reply, nullptr);
  const std::string copy(reply, length);
  EXPECT_NE(copy.find(echoed("first request")), std::string::npos) << copy;
  EXPECT_NE(copy.find("\"status\""), std::string::npos) << copy;
  call_ctx_done(handle->control, nullptr);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  // Left and done: the text is still there.
  EXPECT_EQ(std::string(reply, length), copy);
  EXPECT_EQ(sbuf_len(first.seen.output), static_cast<uint32_t>(length));

  // The next request gets the same pool, emptied, and the same buffer, empty.
  call_ctx ctx;
  ASSERT_EQ(call_ctx_enter(handle->control, &ctx), 0);
  EXPECT_EQ(ctx.result_pool, first.seen.result_pool);
  EXPECT_EQ(ctx.output, first.seen.output);
  EXPECT_EQ(sbuf_len(ctx.output), 0u);
  EXPECT_EQ(qel::platform::HostPool::from(ctx.result_pool)->live_blocks(), 0u);
  EXPECT_EQ(ctx.appb_control, &appb_control);
  EXPECT_EQ(ctx.manager, handle->control->manager);
  EXPECT_EQ(ctx.handle, handle);
  EXPECT_EQ(call_ctx_leave(handle->control, &ctx), 0);
  EXPECT_EQ(ctx.result_pool, nullptr);
  EXPECT_EQ(ctx.output, nullptr);
  call_ctx_done(handle->control, &ctx);

  const Answer second = ask(handle, "second request");
  ASSERT_TRUE(second.replied);
  EXPECT_NE(second.text.find(echoed("second request")), std::string::npos);
  EXPECT_EQ(second.text.find("first request"), std::string::npos);
}

TEST_F(CallCtx, MalformedRequestIsAnsweredWithStatusOne) {
  RSKAPIZYT_HANDLE* handle = make_handle();
  registry().add_task_root(*running, root_of(creating));
  Handler handler;
  int32_t length = 0;
  const char* reply = handler(handle, "<L><S n=\"echo\">", &length);
  ASSERT_NE(reply, nullptr);
  const std::string text(reply, length);
  call_ctx_done(handle->control, nullptr);
  EXPECT_NE(text.find("Invalid inputXML"), std::string::npos) << text;
}

// The task roots around one request, for lists that hold no, one or several
// entries of the handle's root among others.
TEST_F(CallCtx, TaskRootsArePointedAtTheRunningSessionAndBack) {
  enum Root { A, B, X };  // creating, running, unrelated
  struct Case {
    const char* what;
    bool in_main;  // the running session is the main one
    bool list;     // the running task has a root list
    std::vector<Root> entries;
    int32_t enter;
    std::vector<Root> during;
  };
  const Case cases[] = {
      {"no list", false, false, {}, 1, {}},
      {"empty list", false, true, {}, 1, {}},
      {"no matching entry", false, true, {X, B}, 1, {X, B}},
      {"one matching entry", false, true, {A}, 0, {B}},
      {"two matching among others", false, true, {X, A, X, A}, 0, {X, B, X, B}},
      {"one already holds the running root", false, true, {B, A}, 0, {B, B}},
      {"more than the inline room", false, true, {A, A, A, A, A, A}, 0, {B, B, B, B, B, B}},
      {"running in the main session", true, true, {X, A}, 0, {X, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_session_rec* user = c.in_main ? nullptr : running;
    host_session_rec& task_session = c.in_main ? host.main_session() : *running;
    const uintptr_t running_root = c.in_main ? 1 : root_of(running);
    auto value = [&](Root r) {
      return r == A ? root_of(creating) : r == B ? running_root : unrelated_root;
    };
    auto values = [&](const std::vector<Root>& roots) {
      std::vector<uintptr_t> out;
      for (Root r : roots) out.push_back(value(r));
      return out;
    };
    registry().drop_task_roots(task_session.task_handle);
    if (c.list) registry().make_task_roots(task_session.task_handle);
    for (Root r : c.entries) registry().add_task_root(task_session, value(r));

    RSKAPIZYT_HANDLE* handle = make_handle(creating, user);
    ASSERT_NE(comp_control_get(handle), nullptr);
    const State before = state(handle);
    EXPECT_EQ(before.task_root, root_of(creating));

    call_ctx ctx;
    const int32_t entered = call_ctx_enter(handle->control, &ctx);
    EXPECT_EQ(entered, c.enter);
    if (entered == 0) {
      EXPECT_EQ(registry().task_roots(task_session), values(c.during));
      EXPECT_EQ(handle->task_root, running_root);
      EXPECT_EQ(handle->previous_task_root, root_of(creating));
      EXPECT_EQ(comp_control_busy(handle->control), 1);
      EXPECT_EQ(call_ctx_leave(handle->control, &ctx), 0);
      call_ctx_done(handle->control, &ctx);
    } else {
      EXPECT_TRUE(is_zero(ctx));
    }
    EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
    EXPECT_EQ(registry().task_roots(task_session), values(c.entries));

    // The whole request: a reply exactly when enter succeeds.
    const Answer answer = ask(handle, c.what);
    EXPECT_EQ(answer.replied, c.enter == 0);
    if (answer.replied) {
      EXPECT_NE(answer.text.find(echoed(c.what)), std::string::npos);
    }
    EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
  }
}

// Enter fails at each of its steps in turn: no root entry, no pool, no
// buffer (the allocations of a first request, failed one after another). No
// reply, nothing left behind, and the next request runs as on a fresh control.
TEST_F(CallCtx, EveryEnterFailureLeavesNoState) {
  registry().add_task_root(*running, unrelated_root);
  registry().add_task_root(*running, root_of(creating));
  gix_root_entry* other = registry().add_task_root(*creating, root_of(creating));

  // No root entry: the creating root is in no entry of the running task.
  {
    SCOPED_TRACE("no root entry");
    RSKAPIZYT_HANDLE* handle = make_handle();
    ASSERT_NE(comp_control_get(handle), nullptr);
    handle->task_root = 0x7777;  // a root no entry holds
    const State before = state(handle);
    call_ctx ctx;
    EXPECT_EQ(call_ctx_enter(handle->control, &ctx), 1);
    EXPECT_TRUE(is_zero(ctx));
    EXPECT_TRUE(state(handle) == before) << describe(state(handle));
    EXPECT_FALSE(ask(handle, "nothing").replied);
    EXPECT_TRUE(state(handle) == before) << describe(state(handle));
    handle->task_root = root_of(creating);
    const State good = state(handle);
    EXPECT_TRUE(ask(handle, "then good").replied);
    EXPECT_TRUE(state(handle) == good) << describe(state(handle));
  }

  const uint64_t pools_before = host.pools().pools_alive();
  bool saw_no_pool = false, saw_no_buffer = false, saw_later_failure = false;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 400u) << "the request never got through";
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    RSKAPIZYT_HANDLE* handle = make_handle();
    ASSERT_NE(comp_control_get(handle), nullptr);
    const State before = state(handle);
    const std::string text = "fault " + std::to_string(n);

    Handler handler;
    host.faults().fail_nth(n);
    int32_t length = 0;
    const char* reply = handler(handle, request_xml(text), &length);
    const std::string got = reply != nullptr ? std::string(reply, length) : std::string();
    if (reply != nullptr) call_ctx_done(handle->control, nullptr);
    host.faults().clear();

    EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
    EXPECT_EQ(registry().task_roots(*running),
              (std::vector<uintptr_t>{unrelated_root, root_of(creating)}));
    EXPECT_EQ(other->value, root_of(creating));
    if (!handler.entered) {
      EXPECT_EQ(reply, nullptr);
      const poolmgr* m = handle->control->manager;
      const int32_t pools = held(m, plist_type_pool), buffers = held(m, plist_type_sbuf);
      EXPECT_LE(pools, 1);
      EXPECT_LE(buffers, 1);
      saw_no_pool |= pools == 0;
      saw_no_buffer |= pools == 1 && buffers == 0;
    } else if (got.find(echoed(text)) == std::string::npos) {
      saw_later_failure = true;  // the fault met the parse or the reply
    }

    // Whatever failed, the next request on the control works and changes nothing.
    const Answer next = ask(handle, "next");
    EXPECT_TRUE(next.replied);
    EXPECT_NE(next.text.find(echoed("next")), std::string::npos);
    EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
    const poolmgr* m = handle->control->manager;
    EXPECT_EQ(held(m, plist_type_pool), 1);
    EXPECT_EQ(held(m, plist_type_sbuf), 1);

    handles.pop_back();
    destroy(handle);
    EXPECT_EQ(host.pools().pools_alive(), pools_before);
    if (handler.entered && got.find(echoed(text)) != std::string::npos) break;
  }
  EXPECT_TRUE(saw_no_pool);
  EXPECT_TRUE(saw_no_buffer);
  EXPECT_TRUE(saw_later_failure);
}

// The entry a request re-pointed is gone or changed when it leaves: leave
// reports it, the handler drops its reply, and the handle's pair is as before.
TEST_F(CallCtx, LeaveThatRestoresNoRootDropsTheReply) {
  struct Case {
    const char* what;
    std::function<void(HostRegistry&, host_session_rec&, gix_root_entry*)> disturb;
  };
  const Case cases[] = {
      {"entry unlinked",
       [](HostRegistry& r, host_session_rec& s, gix_root_entry* e) {
         r.remove_task_root(s.task_handle, e);
       }},
      {"entry rewritten", [](HostRegistry&, host_session_rec&, gix_root_entry* e) { e->value = unrelated_root; }},
      {"list dropped",
       [](HostRegistry& r, host_session_rec& s, gix_root_entry*) { r.drop_task_roots(s.task_handle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registry().drop_task_roots(running->task_handle);
    gix_root_entry* entry = registry().add_task_root(*running, root_of(creating));
    RSKAPIZYT_HANDLE* handle = make_handle();
    ASSERT_NE(comp_control_get(handle), nullptr);
    const State before = state(handle);

    Handler handler;
    handler.before_leave = [&](call_ctx&) { c.disturb(registry(), *running, entry); };
    const Answer answer = ask(handle, c.what, handler);
    EXPECT_TRUE(handler.entered);
    EXPECT_FALSE(answer.replied);
    EXPECT_EQ(handle->task_root, before.task_root);
    EXPECT_EQ(handle->previous_task_root, before.previous_task_root);
    EXPECT_EQ(handle->root_swap.depth, 0);
    EXPECT_EQ(comp_control_busy(handle->control), 0);
    EXPECT_EQ(parr_count(handle->control->manager->in_use), 0);

    // With an entry again, requests go through.
    registry().add_task_root(*running, root_of(creating));
    EXPECT_TRUE(ask(handle, "again").replied);
  }
}

// Leave and done outside a request, the way a type component's adapter calls
// leave after a failed enter, touch nothing.
TEST_F(CallCtx, LeaveAndDoneOutsideARequestChangeNothing) {
  registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  comp_control* control = comp_control_get(handle);
  ASSERT_NE(control, nullptr);
  const State before = state(handle);

  call_ctx ctx{};
  EXPECT_EQ(call_ctx_leave(control, &ctx), 1);
  call_ctx_done(control, &ctx);
  call_ctx_done(control, nullptr);
  EXPECT_EQ(call_ctx_leave(control, nullptr), 1);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  handle->task_root = 0x7777;
  EXPECT_EQ(call_ctx_enter(control, &ctx), 1);
  EXPECT_EQ(call_ctx_leave(control, &ctx), 1);
  call_ctx_done(control, &ctx);
  handle->task_root = before.task_root;
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  // A context left twice restores once.
  ASSERT_EQ(call_ctx_enter(control, &ctx), 0);
  const call_ctx copy = ctx;
  EXPECT_EQ(call_ctx_leave(control, &ctx), 0);
  EXPECT_EQ(call_ctx_leave(control, &ctx), 1);
  EXPECT_EQ(comp_control_busy(control), 1);
  call_ctx_done(control, &ctx);
  EXPECT_TRUE(is_zero(ctx));
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));
  // A stale copy of a context that was left does nothing either.
  call_ctx stale = copy;
  stale.result_pool = nullptr;
  stale.output = nullptr;
  EXPECT_EQ(call_ctx_leave(control, &stale), 1);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  // A context given up without leave is left by done.
  ASSERT_EQ(call_ctx_enter(control, &ctx), 0);
  call_ctx_done(control, &ctx);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  // While this thread's request runs, another thread that leaves a context it
  // never entered, or says it is done, neither restores the roots nor takes
  // the lock away.
  ASSERT_EQ(call_ctx_enter(control, &ctx), 0);
  const State during = state(handle);
  int32_t stray_leave = 0;
  std::thread stray([&] {
    call_ctx never{};
    stray_leave = call_ctx_leave(control, &never);
    call_ctx_done(control, &never);
    call_ctx_done(control, nullptr);
  });
  stray.join();
  EXPECT_EQ(stray_leave, 1);
  EXPECT_TRUE(state(handle) == during) << describe(state(handle)) << "\nwas " << describe(during);
  EXPECT_EQ(call_ctx_leave(control, &ctx), 0);
  call_ctx_done(control, &ctx);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));
}

TEST_F(CallCtx, NullArguments) {
  call_ctx ctx;
  ctx.handle = &ctx;
  EXPECT_EQ(call_ctx_enter(nullptr, &ctx), 3);
  EXPECT_TRUE(is_zero(ctx));
  registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  comp_control* control = comp_control_get(handle);
  const State before = state(handle);
  EXPECT_EQ(call_ctx_enter(control, nullptr), 3);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));
  EXPECT_EQ(gix_root_swap(nullptr), 1);
  EXPECT_EQ(gix_root_restore(nullptr), 1);
  call_ctx_done(nullptr, nullptr);
  EXPECT_EQ(comp_control_busy(nullptr), 0);
}

// Swap and restore called directly, as the Methods operations do.
TEST_F(CallCtx, DirectSwapAndRestore) {
  gix_root_entry* entry = registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  ASSERT_NE(comp_control_get(handle), nullptr);
  const State before = state(handle);

  EXPECT_EQ(gix_root_restore(handle), 1);  // nothing in effect
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));
  // A swap that finds no entry holding the handle's root keeps nothing, the
  // lock included.
  handle->task_root = unrelated_root;
  EXPECT_EQ(gix_root_swap(handle), 1);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  EXPECT_EQ(gix_root_restore(handle), 1);
  handle->task_root = before.task_root;
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  ASSERT_EQ(gix_root_swap(handle), 0);
  EXPECT_EQ(entry->value, root_of(running));
  EXPECT_EQ(handle->task_root, root_of(running));
  EXPECT_EQ(handle->previous_task_root, root_of(creating));
  EXPECT_EQ(comp_control_busy(handle->control), 1);

  // Nested in the same session: counted, and only the outer restore restores.
  EXPECT_EQ(gix_root_swap(handle), 0);
  EXPECT_EQ(handle->previous_task_root, root_of(creating));
  EXPECT_EQ(gix_root_restore(handle), 0);
  EXPECT_EQ(entry->value, root_of(running));
  // Nested from another session: refused, but still matched by its restore.
  run_in(nullptr);
  EXPECT_EQ(gix_root_swap(handle), 1);
  EXPECT_EQ(gix_root_restore(handle), 0);
  run_in(running);
  EXPECT_EQ(entry->value, root_of(running));

  // A request does not start inside a swap left in effect; the lock stays
  // with the swap, and the failed enter keeps no hold of its own (the last
  // restore leaves the control free).
  call_ctx ctx;
  EXPECT_EQ(call_ctx_enter(handle->control, &ctx), 1);
  EXPECT_TRUE(is_zero(ctx));
  EXPECT_EQ(comp_control_busy(handle->control), 1);

  EXPECT_EQ(gix_root_restore(handle), 0);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
  EXPECT_EQ(gix_root_restore(handle), 1);
  EXPECT_TRUE(ask(handle, "after").replied);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  // Inside a request of this thread a direct swap nests: its restore gives
  // back its own hold only, and the request still restores the roots.
  Handler inner;
  int32_t nested_swap = -1, nested_restore = -1, busy_inside = -1;
  uintptr_t root_inside = 0;
  inner.before_leave = [&](call_ctx&) {
    nested_swap = gix_root_swap(handle);
    nested_restore = gix_root_restore(handle);
    busy_inside = comp_control_busy(handle->control);
    root_inside = entry->value;
  };
  EXPECT_TRUE(ask(handle, "nested", inner).replied);
  EXPECT_EQ(nested_swap, 0);
  EXPECT_EQ(nested_restore, 0);
  EXPECT_EQ(busy_inside, 1);
  EXPECT_EQ(root_inside, root_of(running));
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));

  // A restore inside a request without a swap of its own undoes the request's
  // re-pointing (so the request drops its reply) but cannot give the
  // request's lock away.
  Handler unmatched;
  int32_t stray_restore = -1;
  busy_inside = -1;
  unmatched.before_leave = [&](call_ctx&) {
    stray_restore = gix_root_restore(handle);
    busy_inside = comp_control_busy(handle->control);
  };
  EXPECT_FALSE(ask(handle, "unmatched", unmatched).replied);
  EXPECT_TRUE(unmatched.entered);
  EXPECT_EQ(stray_restore, 0);
  EXPECT_EQ(busy_inside, 1);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle));
}

// The caller of a handler that got a reply may run a further request in the
// same thread before it is done with the first: the lock lets it in.
TEST_F(CallCtx, HolderMayEnterAgain) {
  registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  Handler outer;
  int32_t length = 0;
  ASSERT_NE(outer(handle, request_xml("outer"), &length), nullptr);
  EXPECT_EQ(comp_control_busy(handle->control), 1);
  EXPECT_TRUE(ask(handle, "inner").replied);
  EXPECT_EQ(comp_control_busy(handle->control), 1);  // still the outer's hold
  call_ctx_done(handle->control, nullptr);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
}

// Two threads send requests over one control. Each checks that the reply it
// is copying is its own and stays so while it reads it, and that inside its
// request the task roots point at the running session.
TEST_F(CallCtx, RequestsSharingAControlDoNotOverlap) {
  gix_root_entry* entry = registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  ASSERT_NE(comp_control_get(handle), nullptr);
  const State before = state(handle);
  constexpr int rounds = 400;
  std::atomic<int> wrong{0}, missing{0}, roots_wrong{0};

  auto client = [&](int id) {
    for (int i = 0; i < rounds; ++i) {
      const std::string text = "client " + std::to_string(id) + " round " + std::to_string(i);
      Handler handler;
      handler.before_leave = [&](call_ctx&) {
        for (int k = 0; k < 20; ++k) std::this_thread::yield();
        if (entry->value != root_of(running) || handle->task_root != root_of(running) ||
            handle->previous_task_root != root_of(creating))
          ++roots_wrong;
      };
      int32_t length = 0;
      const char* reply = handler(handle, request_xml(text), &length);
      if (reply == nullptr) {
        ++missing;
        continue;
      }
      const std::string first(reply, length);
      for (int k = 0; k < 20; ++k) std::this_thread::yield();
      const std::string again(reply, sbuf_len(handler.seen.output));
      call_ctx_done(handle->control, nullptr);
      if (first.find(echoed(text)) == std::string::npos || again != first) ++wrong;
    }
  };
  std::thread one(client, 1), two(client, 2);
  one.join();
  two.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(roots_wrong.load(), 0);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
}

// One thread swaps and restores directly, as the Methods operations do, while
// another sends requests over the same handle. The two take turns: every
// swap, restore and request succeeds, and inside each the roots are its own.
TEST_F(CallCtx, DirectSwapsAndRequestsOnOneHandleTakeTurns) {
  gix_root_entry* entry = registry().add_task_root(*running, root_of(creating));
  RSKAPIZYT_HANDLE* handle = make_handle();
  ASSERT_NE(comp_control_get(handle), nullptr);
  const State before = state(handle);
  constexpr int rounds = 400;
  std::atomic<int> begun{0};  // requests the client has set out on
  std::atomic<int> refused{0}, swaps_refused{0}, restores_refused{0}, roots_wrong{0};
  auto roots_swapped = [&] {
    return entry->value == root_of(running) && handle->task_root == root_of(running) &&
           handle->previous_task_root == root_of(creating);
  };

  std::thread swapper([&] {
    for (int i = 0; i < rounds; ++i) {
      // Keep in step with the client: swap while its request i is on its way.
      for (int seen = begun.load(); seen <= i; seen = begun.load()) begun.wait(seen);
      if (gix_root_swap(handle) != 0) ++swaps_refused;
      for (int k = 0; k < 2; ++k) std::this_thread::yield();
      if (!roots_swapped()) ++roots_wrong;
      if (gix_root_restore(handle) != 0) ++restores_refused;
    }
  });
  std::thread client([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::string text = "request " + std::to_string(i);
      Handler handler;
      handler.before_leave = [&](call_ctx&) {
        if (!roots_swapped()) ++roots_wrong;
      };
      begun.fetch_add(1);
      begun.notify_all();
      const Answer answer = ask(handle, text, handler);
      if (!answer.replied || answer.text.find(echoed(text)) == std::string::npos) ++refused;
    }
  });
  swapper.join();
  client.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(swaps_refused.load(), 0);
  EXPECT_EQ(restores_refused.load(), 0);
  EXPECT_EQ(roots_wrong.load(), 0);
  EXPECT_TRUE(state(handle) == before) << describe(state(handle)) << "\nwas " << describe(before);
}

}  // namespace
