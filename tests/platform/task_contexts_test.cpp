// Task contexts through host_sys words 22 and 23 and the context's operations
// 10 and 11, as a component module's COM entry uses them: enter and leave
// with the caller's block, bind and unbind under a guard block, their
// refusals and fault points, and the host abandoning a bound call (at the
// engine's COM operations and again while the entry prints the message),
// which jumps back to the entry's frame with everything undone after it.
#include "platform/host/tasks/task_contexts.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <string>

#include "abi/host_statuses.h"
#include "abi/zyt_automation.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::TaskContexts;

class TaskContextsTest : public testing::Test {
 protected:
  void SetUp() override {
    host.status().record_calls(true);
    sys = host.object()->host_sys;
    enter = reinterpret_cast<host_task_enter_fn>(sys->words[host_sys_task_enter]);
    leave = reinterpret_cast<host_task_leave_fn>(sys->words[host_sys_task_leave]);
    status = host.status().object();
    std::memset(&guard, 0, sizeof guard);
    guard.capacity = zyt_com_guard_message_room;
    guard.buffer = message;
  }

  TaskContexts& contexts() { return host.part<TaskContexts>(); }
  uint64_t task_binding() { return host.part<ComponentEngine>().engine()->task->task_binding; }
  // The codes raised on the status object since the last call.
  std::vector<int64_t> raised() {
    std::vector<int64_t> codes;
    for (const auto& call : host.status().calls())
      if (call.op == 7) codes.push_back(call.code);
    host.status().clear_calls();
    return codes;
  }

  qel::platform::AssembledHost host;
  host_sys_obj* sys = nullptr;
  host_task_enter_fn enter = nullptr;
  host_task_leave_fn leave = nullptr;
  host_status_obj* status = nullptr;
  zyt_com_guard guard{};
  char message[zyt_com_guard_message_room] = {};
};

TEST_F(TaskContextsTest, EnterFillsTheBlockAndLeaveTakesItBack) {
  ASSERT_NE(enter, nullptr);
  ASSERT_NE(leave, nullptr);
  void* block[2] = {};
  host_task_context* context = enter(sys, block, status, zyt_com_task_name);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context, contexts().com_context());
  EXPECT_EQ(block[0], context);
  EXPECT_NE(block[1], nullptr);
  // A second entry gets a block of its own.
  void* second[2] = {};
  EXPECT_EQ(enter(sys, second, status, zyt_com_task_name), context);
  EXPECT_NE(second[1], block[1]);
  EXPECT_EQ(contexts().enters(), 2u);
  EXPECT_EQ(contexts().live_entries(), 2u);

  leave(sys, block);
  EXPECT_EQ(block[0], nullptr);
  // The same block again, a forged ticket, a null block: bad leaves that change nothing.
  void* forged[2] = {context, reinterpret_cast<void*>(uintptr_t{0x7777})};
  leave(sys, block);
  leave(sys, forged);
  leave(sys, nullptr);
  EXPECT_EQ(contexts().bad_leaves(), 3u);
  EXPECT_EQ(contexts().live_entries(), 1u);
  leave(sys, second);
  EXPECT_EQ(contexts().leaves(), 2u);
  EXPECT_EQ(contexts().live_entries(), 0u);
  EXPECT_TRUE(raised().empty());
}

TEST_F(TaskContextsTest, EnterRefusesUnknownNamesAndAnswersItsFaultPoint) {
  struct Case {
    const char* what;
    const char* name;
    bool with_block;
    int32_t planned;  // the fault planned at "task.enter"
    int64_t raised;
  };
  const Case cases[] = {
      {"another name", "COM STA", true, 0, registry_bad_request},
      {"a longer name", "COM MTA2", true, 0, registry_bad_request},
      {"an empty name", "", true, 0, registry_bad_request},
      {"a null name", nullptr, true, 0, registry_bad_request},
      {"a null block", zyt_com_task_name, false, 0, registry_bad_request},
      {"the fault point", zyt_com_task_name, true, 0x4e4e, 0x4e4e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raised();
    if (c.planned != 0) host.faults().fail("task.enter", c.planned);
    void* block[2] = {};
    EXPECT_EQ(enter(sys, c.with_block ? block : nullptr, status, c.name), nullptr);
    EXPECT_EQ(block[0], nullptr);
    EXPECT_EQ(raised(), std::vector<int64_t>{c.raised});
    // Without a status object the refusal is the same, told nowhere.
    EXPECT_EQ(enter(sys, c.with_block ? block : nullptr, nullptr, c.name == nullptr ? "x" : c.name),
              c.planned != 0 ? contexts().com_context() : nullptr);
    if (block[0] != nullptr) leave(sys, block);
  }
  EXPECT_EQ(contexts().enters(), 1u);  // the one after the fault was taken
  EXPECT_EQ(contexts().live_entries(), 0u);
}

TEST_F(TaskContextsTest, BindPushesOnTheThreadAndUnbindTakesTheNewestOff) {
  void* block[2] = {};
  host_task_context* context = enter(sys, block, status, zyt_com_task_name);
  ASSERT_NE(context, nullptr);
  ASSERT_NE(task_binding(), 0u);
  void* first = context->bind(context, task_binding(), &guard, status);
  ASSERT_NE(first, nullptr);
  zyt_com_guard inner{};
  char inner_message[zyt_com_guard_message_room];
  inner.capacity = zyt_com_guard_message_room;
  inner.buffer = inner_message;
  void* second = context->bind(context, task_binding(), &inner, status);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(contexts().binds(), 2u);
  EXPECT_EQ(contexts().bindings_on_this_thread(), 2u);

  // Not the newest, a null or unknown binding: nothing changes.
  int unknown = 0;
  context->unbind(context, first);
  context->unbind(context, nullptr);
  context->unbind(context, &unknown);
  EXPECT_EQ(contexts().bad_unbinds(), 3u);
  EXPECT_EQ(contexts().bindings_on_this_thread(), 2u);

  context->unbind(context, second);
  context->unbind(context, first);
  EXPECT_EQ(contexts().unbinds(), 2u);
  EXPECT_EQ(contexts().bindings_on_this_thread(), 0u);
  context->unbind(context, first);  // once only
  EXPECT_EQ(contexts().bad_unbinds(), 4u);
  leave(sys, block);
  EXPECT_TRUE(raised().empty());
}

TEST_F(TaskContextsTest, BindRefusesBadGuardsAndAnswersItsFaultPoint) {
  void* block[2] = {};
  host_task_context* context = enter(sys, block, status, zyt_com_task_name);
  ASSERT_NE(context, nullptr);
  struct Case {
    const char* what;
    void (*spoil)(zyt_com_guard&, uint64_t&, bool&);
    int32_t planned;
    int64_t raised;
  };
  const Case cases[] = {
      {"a null guard", [](zyt_com_guard&, uint64_t&, bool& null) { null = true; }, 0,
       registry_bad_request},
      {"capacity 4095", [](zyt_com_guard& g, uint64_t&, bool&) { g.capacity = 4095; }, 0,
       registry_bad_request},
      {"capacity 0", [](zyt_com_guard& g, uint64_t&, bool&) { g.capacity = 0; }, 0,
       registry_bad_request},
      {"a null buffer", [](zyt_com_guard& g, uint64_t&, bool&) { g.buffer = nullptr; }, 0,
       registry_bad_request},
      {"task binding 0", [](zyt_com_guard&, uint64_t& b, bool&) { b = 0; }, 0,
       registry_bad_request},
      {"the fault point", [](zyt_com_guard&, uint64_t&, bool&) {}, 0x4b4b, 0x4b4b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raised();
    zyt_com_guard g = guard;
    uint64_t binding_value = task_binding();
    bool null_guard = false;
    c.spoil(g, binding_value, null_guard);
    if (c.planned != 0) host.faults().fail("task.bind", c.planned);
    EXPECT_EQ(context->bind(context, binding_value, null_guard ? nullptr : &g, status), nullptr);
    EXPECT_EQ(raised(), std::vector<int64_t>{c.raised});
    EXPECT_EQ(contexts().bindings_on_this_thread(), 0u);
  }
  EXPECT_EQ(contexts().binds(), 0u);
  // The guard as the rules want it binds, with or without a status object.
  void* binding = context->bind(context, task_binding(), &guard, nullptr);
  ASSERT_NE(binding, nullptr);
  context->unbind(context, binding);
  leave(sys, block);
}

// --- Abandonment ---------------------------------------------------------------------------

// What one guarded call saw; plain data, so that a jump back skips nothing.
struct GuardedRun {
  host_sys_obj* sys;
  zyt_engine* engine;
  host_status_obj* status;
  int operation;  // 31 query_interface, 28 release_wrapper
  zyt_com_binding* binding;
  zyt_com_wrapper* wrapper;
  void* out;
  int32_t found;
  int32_t answer;      // what the operation answered, when it returned
  int32_t returned;    // 1 when the operation returned
  int32_t jumps;       // times the host jumped back
  int32_t first_code;  // the guard's code at the first jump
  char first_message[128];
  zyt_com_guard guard;
  char buffer[zyt_com_guard_message_room];
  void* block[2];
  alignas(16) unsigned char env[208];
};

int32_t print_status(host_status_obj* status, int64_t level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = status->print(status, level, format, -1, args);
  va_end(args);
  return result;
}

void raise_status(host_status_obj* status, int64_t level, int64_t code, ...) {
  va_list args;
  va_start(args, code);
  status->raise(status, level, code, args);
  va_end(args);
}

// A COM entry's guarded call, as the module does it: enter, bind, jump
// buffer, environment, the engine's operation; after a jump the message is
// printed at level 2, and a second jump (the printing abandoned) raises
// zyt_com_abandoned_twice with the code; then the environment ends, the call
// is unbound and the context left. Nothing here has a destructor.
void run_guarded(GuardedRun* r) {
  auto enter_fn = reinterpret_cast<host_task_enter_fn>(r->sys->words[host_sys_task_enter]);
  auto leave_fn = reinterpret_cast<host_task_leave_fn>(r->sys->words[host_sys_task_leave]);
  host_task_context* context = enter_fn(r->sys, r->block, r->status, zyt_com_task_name);
  if (context == nullptr) return;
  std::memset(&r->guard, 0, sizeof r->guard);
  r->guard.capacity = zyt_com_guard_message_room;
  r->guard.buffer = r->buffer;
  void* binding = context->bind(context, r->engine->task->task_binding, &r->guard, r->status);
  if (binding == nullptr) {
    leave_fn(r->sys, r->block);
    return;
  }
  auto* env = reinterpret_cast<zyt_ctx*>(r->env);
  volatile int made = 0;
  if (setjmp(r->guard.jump) != 0) {
    ++r->jumps;
    if (r->jumps == 1) {
      r->first_code = r->guard.code;
      std::strncpy(r->first_message, r->buffer, sizeof r->first_message - 1);
      print_status(r->status, zyt_com_abandon_level, u"%hs", r->buffer);
    } else {
      raise_status(r->status, 4, zyt_com_abandoned_twice, r->guard.code);
    }
  } else {
    if (r->engine->ops->env_init(r->engine, env, sizeof r->env, nullptr) == 0) {
      made = 1;
      r->answer = r->operation == 31
                      ? r->engine->ops->query_interface(r->engine, env, r->binding,
                                                        &zyt_iid_idispatch, &r->out, &r->found)
                      : r->engine->ops->release_wrapper(r->engine, env, r->wrapper);
      r->returned = 1;
    }
  }
  if (made != 0) env->env_ops->end(env);
  context->unbind(context, binding);
  leave_fn(r->sys, r->block);
}

// A class of the test's own with a COM description, one instance of it, its
// COM object.
const void* const com_table[4] = {};
const zyt_guid class_iid{0x7a5c0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const zyt_com_info com_info{&class_iid, com_table, nullptr, nullptr, {}};

TEST_F(TaskContextsTest, TheHostAbandonsABoundCallAndItsMessageOnRequest) {
  ComponentEngine& engine = host.part<ComponentEngine>();
  zyt_class_object klass{};
  klass.com_info = &com_info;
  zyt_comp_ref* ref = nullptr;
  ASSERT_EQ(engine.classes().new_ref(&klass, &ref), 0);
  zyt_com_object* object = engine.com_objects().make(ref);
  ASSERT_NE(object, nullptr);
  const int64_t environments = engine.live_environments();

  struct Case {
    const char* what;
    int operation;
    uint64_t planned_count;  // passes of "engine.com.abandon" that fire
    int32_t jumps;
  };
  const Case cases[] = {
      {"query, abandoned once", 31, 1, 1},
      {"release, abandoned once", 28, 1, 1},
      {"query, its message abandoned too", 31, 2, 2},
      {"release, its message abandoned too", 28, 2, 2},
      {"query, not abandoned", 31, 0, 0},
  };
  uint64_t abandons = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raised();
    host.status().clear_calls();
    if (c.planned_count != 0)
      host.faults().fail("engine.com.abandon", static_cast<int32_t>(engine_no_interface), 1,
                         c.planned_count);
    static GuardedRun run;
    std::memset(&run, 0, sizeof run);
    run.sys = sys;
    run.engine = engine.engine();
    run.status = status;
    run.operation = c.operation;
    run.binding = object->wrapper->binding;
    run.wrapper = object->wrapper;
    run.found = -7;
    run_guarded(&run);

    EXPECT_EQ(run.jumps, c.jumps);
    EXPECT_EQ(run.returned, c.jumps == 0 ? 1 : 0);
    abandons += static_cast<uint64_t>(c.jumps);
    EXPECT_EQ(contexts().abandons(), abandons);
    const auto calls = host.status().calls();
    if (c.jumps > 0) {
      EXPECT_EQ(run.first_code, engine_no_interface);
      EXPECT_STREQ(run.first_message, "The host abandoned the call (0x8000305F).");
      EXPECT_EQ(run.guard.code, engine_no_interface);
      // Not answered: nothing written, no reference added, the objects kept.
      EXPECT_EQ(run.found, -7);
      EXPECT_EQ(run.out, nullptr);
      EXPECT_EQ(object->wrapper->count, 1);
      EXPECT_EQ(engine.com_objects().live(), 1u);
      // One print at level 2 of the message, or a raise of the second abandonment.
      ASSERT_EQ(calls.size(), 1u);
      if (c.jumps == 1) {
        EXPECT_EQ(calls[0].op, 5);
        EXPECT_EQ(calls[0].level, zyt_com_abandon_level);
        EXPECT_EQ(calls[0].text, u"The host abandoned the call (0x8000305F).");
      } else {
        EXPECT_EQ(calls[0].op, 7);
        EXPECT_EQ(calls[0].code, zyt_com_abandoned_twice);
        EXPECT_NE(calls[0].text.find(u"abandoned a COM call"), std::u16string::npos);
      }
    } else {
      EXPECT_EQ(run.answer, 0);
      EXPECT_EQ(run.found, 1);
      EXPECT_EQ(run.out, object);
      EXPECT_TRUE(calls.empty());
      --object->wrapper->count;  // the reference the query added
    }
    // Everything after the jump was undone as the entry does it.
    EXPECT_EQ(contexts().bindings_on_this_thread(), 0u);
    EXPECT_EQ(contexts().live_entries(), 0u);
    EXPECT_EQ(contexts().binds(), contexts().unbinds());
    EXPECT_EQ(contexts().bad_unbinds(), 0u);
    EXPECT_EQ(contexts().bad_leaves(), 0u);
    EXPECT_EQ(engine.live_environments(), environments);
    EXPECT_EQ(host.faults().take("engine.com.abandon"), 0);  // every planned pass was used
  }
  EXPECT_EQ(contexts().enters(), std::size(cases));

  object->wrapper->count = 0;
  zyt_ctx env{};
  ASSERT_EQ(engine.init_environment(&env), 0);
  EXPECT_EQ(engine.engine()->ops->release_wrapper(engine.engine(), &env, object->wrapper), 0);
  env.env_ops->end(&env);
  EXPECT_EQ(ref->count, 1);
  EXPECT_EQ(engine.classes().release_ref(ref), 0);
}

// Without a binding on the thread the point is not passed: the operations
// answer, and the plan waits for a bound call.
TEST_F(TaskContextsTest, NothingIsAbandonedOutsideABoundCall) {
  host.faults().fail("engine.com.abandon", 0x5151);
  zyt_engine* engine = host.part<ComponentEngine>().engine();
  zyt_ctx env{};
  ASSERT_EQ(host.part<ComponentEngine>().init_environment(&env), 0);
  void* out = nullptr;
  int32_t found = 0;
  int bogus = 0;
  EXPECT_EQ(engine->ops->query_interface(engine, &env,
                                         reinterpret_cast<zyt_com_binding*>(&bogus),
                                         &zyt_iid_iunknown, &out, &found),
            engine_bad_request);
  EXPECT_EQ(print_status(status, 2, u"%hs", "printed"), 0);
  TaskContexts::abandon_if_planned();
  env.env_ops->end(&env);
  EXPECT_EQ(contexts().abandons(), 0u);
  EXPECT_EQ(host.faults().take("engine.com.abandon"), 0x5151);
}

}  // namespace
