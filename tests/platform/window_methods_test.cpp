// Window methods called by the host: a table of methods registered through
// the host's routine tables, called on objects of their own as (call record,
// object, method identity), init and term with a fourth argument. The return
// code (code 3) and the message set through the routine setter (233/24) and
// through their slots (103/10, 103/7), code 4 read as an int32, code 9 passing
// an object or a host list, the inherited method (233/14) and the caller's
// context (63/107).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_routine.h"
#include "abi/host_window.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/host_fixture.h"

namespace {
namespace window_methods_test {

using qel::platform::CallContextQuery;
using qel::platform::FunctionTables;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::SendCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;

// The return code and message slots, addressed as the methods address them:
// the slot array + 80 and + 120.
wm_arg_slot* rc_slot(wm_call* call) {
  return reinterpret_cast<wm_arg_slot*>(reinterpret_cast<char*>(call->slots) + 80);
}
wm_arg_slot* msg_slot(wm_call* call) {
  return reinterpret_cast<wm_arg_slot*>(reinterpret_cast<char*>(call->slots) + 120);
}

// --- The fake module's methods -----------------------------------------------------

// What the frame methods saw.
struct FrameSeen {
  void* fourth = nullptr;
  slist_ctx* context = nullptr;
  slist_ctx* frame_lists = nullptr;
  int32_t send_status = -12345;
  int32_t unpack_status = -12345;
};
FrameSeen g_frame;

// Init as a window-method module does it: asks for the caller's context,
// copies the call and frame records when it differs from the frame's, and
// runs the inherited init with the flag word of the context's dispatch
// record. A failed inherited init marks the instance.
int32_t fake_init(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  g_frame = FrameSeen{};
  g_frame.fourth = fourth;
  g_frame.frame_lists = call->frame->lists;
  slist_ctx* lists = host_disp_call_context(call, object, method, fourth);
  g_frame.context = lists;
  wm_call copy = *call;
  wm_frame frame_copy = *call->frame;
  if (lists != call->frame->lists) {
    frame_copy.lists = lists;
    copy.frame = &frame_copy;
    call = &copy;
  }
  wm_dispatch* dispatch = lists->dispatch;
  void* target = dispatch != nullptr ? dispatch->inherited : nullptr;
  const int32_t kept = dispatch != nullptr ? (dispatch->flags & wm_dispatch_inherited_mask) : 0;
  const int32_t flags = kept | (target != nullptr ? wm_send_with_target : wm_send_without_target);
  wm_instance* instance = object->instance;
  void* link =
      ((object->flags & wm_object_no_link) != 0 || (instance->flags & wm_instance_no_link) != 0)
          ? nullptr
          : instance->link;
  g_frame.send_status =
      host_routine_send(object, 0, target, 0, method->name, method->length, call, link, flags);
  if (g_frame.send_status != 0) {
    instance->flags |= wm_instance_init_failed;
    return -496;
  }
  return 0;
}

// Term: the same context step, then unpacking no arguments on the record it
// uses (a copy when the context differs), then the inherited term.
int32_t fake_term(wm_call* call, wm_object* object, wm_method_id* method, void* fourth) {
  g_frame = FrameSeen{};
  g_frame.fourth = fourth;
  slist_ctx* lists = host_disp_call_context(call, object, method, fourth);
  g_frame.context = lists;
  wm_call copy = *call;
  wm_frame frame_copy = *call->frame;
  if (lists != call->frame->lists) {
    frame_copy.lists = lists;
    copy.frame = &frame_copy;
    call = &copy;
  }
  g_frame.unpack_status = host_routine_get_args(call, object, 0, 0, nullptr);
  if (g_frame.unpack_status != 0) return g_frame.unpack_status;
  g_frame.send_status = host_routine_send(object, 0, nullptr, 0, method->name, method->length, call,
                                          nullptr, wm_send_without_target);
  return g_frame.send_status;
}

// A query: one declared argument, the return code, unpacked into a cell and
// answered through 233/24; a service called after it must not take the
// cell's old value back.
double g_answer = 0;
int32_t g_answer_status = -12345;
int32_t fake_query(wm_call* call, wm_object* object, wm_method_id*) {
  int32_t cell = -1;
  const int32_t status = host_routine_get_args(call, object, 1, 1, nullptr, 3, &cell, nullptr);
  if (status != 0) return status;
  g_answer_status = host_routine_set_num(call, 2, g_answer, 0);
  host_routine_set_char(call, 2, "x", 1);  // refused, but it reads the cells
  return 0;
}

// Reports through the return-code and message slots; with a third argument
// (code 4) the return code is that number.
struct ReportSeen {
  int32_t count = -1;
  int32_t number = -12345;
  int32_t spare = -12345;
  int32_t rc_status = -12345;
  int32_t msg_status = -12345;
};
ReportSeen g_report;
int32_t fake_report(wm_call* call, wm_object* object, wm_method_id* method) {
  g_report = ReportSeen{};
  const int32_t status =
      host_routine_get_args(call, object, 2, 3, &g_report.count, 3, nullptr, nullptr, 1, nullptr,
                            nullptr, 4, &g_report.number, &g_report.spare);
  if (status != 0) return status;
  const int32_t rc = g_report.count == 3 ? g_report.number : 7;
  g_report.rc_status = host_ret_set_rc(rc_slot(call), rc);
  g_report.msg_status = host_ret_set_msg(msg_slot(call), method->name, -1);
  return 0;
}

// Takes an object or a host list (code 9) and looks at what the host gave it.
struct TakeSeen {
  void* taken = nullptr;
  WindowObject* running = nullptr;
  void* environment = nullptr;
  std::string name;
  std::size_t name_strlen = 0;
  int32_t name_length = 0;
  double object_id = 0;
  int32_t display = 0;  // 63/69 while the method runs
};
TakeSeen g_take;
int32_t fake_take(wm_call* call, wm_object* object, wm_method_id* method) {
  g_take = TakeSeen{};
  g_take.running = WindowMethods::running_object();
  g_take.environment = call->frame->environment;
  g_take.name.assign(method->name, static_cast<std::size_t>(method->length));
  g_take.name_strlen = std::strlen(method->name);
  g_take.name_length = method->length;
  g_take.object_id = *call->slots[0].value;
  g_take.display = host_disp_current(nullptr);
  return host_routine_get_args(call, object, 3, 3, nullptr, 3, nullptr, nullptr, 1, nullptr,
                               nullptr, 9, &g_take.taken);
}

// Calls the report method on another object from inside itself, then sets
// its own return code: each slot reaches its own call.
WindowObject* g_inner_object = nullptr;
RoutineCall* g_inner_call = nullptr;
const void* g_module = nullptr;
std::optional<int32_t> g_inner_result;
int32_t g_outer_rc_status = -12345;
int32_t fake_outer(wm_call* call, wm_object* object, wm_method_id*) {
  const int32_t status =
      host_routine_get_args(call, object, 2, 2, nullptr, 3, nullptr, nullptr, 1, nullptr, nullptr);
  if (status != 0) return status;
  g_inner_result = qel::platform::Host::running()->part<WindowMethods>().call(
      g_module, 3, *g_inner_object, "report", *g_inner_call);
  g_outer_rc_status = host_ret_set_rc(rc_slot(call), 99);
  return 0;
}

// Runs a table of settings through the three setters and keeps each status.
struct SetCase {
  const char* what;
  int service;  // 24: host_routine_set_num at `position`; 10, 7: through the slot at `offset`
  int32_t position;
  std::ptrdiff_t offset;  // bytes from the slot array
  double value;
  int32_t status;
};
std::vector<SetCase> g_cases;
std::vector<int32_t> g_statuses;
int32_t fake_setter(wm_call* call, wm_object*, wm_method_id*) {
  g_statuses.clear();
  for (const SetCase& c : g_cases) {
    auto* slot = reinterpret_cast<wm_arg_slot*>(reinterpret_cast<char*>(call->slots) + c.offset);
    switch (c.service) {
      case 24: g_statuses.push_back(host_routine_set_num(call, c.position, c.value, 0)); break;
      case 10: g_statuses.push_back(host_ret_set_rc(slot, static_cast<int32_t>(c.value))); break;
      default: g_statuses.push_back(host_ret_set_msg(slot, "text", 4)); break;
    }
  }
  return 0;
}

// Sets its return code to its third argument and its message to its name,
// keeping nothing of its own: threads may run it at once.
int32_t fake_echo(wm_call* call, wm_object* object, wm_method_id* method) {
  int32_t number = 0;
  const int32_t status = host_routine_get_args(call, object, 3, 3, nullptr, 3, nullptr, nullptr, 1,
                                               nullptr, nullptr, 4, &number, nullptr);
  if (status != 0) return status;
  if (WindowMethods::running_object() == nullptr ||
      &WindowMethods::running_object()->record != object)
    return 1;
  if (host_ret_set_rc(rc_slot(call), number) != 0) return 2;
  return host_ret_set_msg(msg_slot(call), method->name, method->length);
}

wm_arg_slot* g_kept_slot = nullptr;
int32_t fake_keep_slot(wm_call* call, wm_object*, wm_method_id*) {
  g_kept_slot = rc_slot(call);
  return 0;
}

class WindowMethodsTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Registered as a window-method module's entry registers its table
    // (rsofptr, through 0/77, for the module's data): init, term, then its
    // methods; slot 7 left empty.
    mcn_store_module_state(host.object(), &module);
    mcn_fn_list registered{};
    int32_t registered_rc = -1;
    mcn_entry_out out{&registered, &registered_rc};
    ASSERT_EQ(rsofptr(1, &out, 10, &fake_init, &fake_term, &fake_query, &fake_report, &fake_take,
                      &fake_outer, &fake_setter, static_cast<void*>(nullptr), &fake_keep_slot,
                      &fake_echo),
              mcn_fn_table_ok);
    ASSERT_EQ(registered_rc, 0);
    ASSERT_NE(host.part<FunctionTables>().entry(&module, 9), nullptr);
    g_module = &module;
    methods().sends().record(true);
    methods().context_queries().record(true);
    object = methods().make_object();
    lists = host.part<HostLists>().new_context("TESTAPP");
  }
  void TearDown() override {
    methods().set_call_context(nullptr);
    HostFixture::TearDown();
  }

  WindowMethods& methods() { return host.part<WindowMethods>(); }

  std::optional<int32_t> run(int32_t slot, RoutineCall& call, WindowObject* on = nullptr,
                             std::string_view name = "method", void* fourth = nullptr) {
    return methods().call(&module, slot, on != nullptr ? *on : *object, name, call, fourth);
  }

  int module = 0;
  std::unique_ptr<WindowObject> object;
  slist_ctx* lists = nullptr;
};

// --- Objects and calls ------------------------------------------------------------------

TEST_F(WindowMethodsTest, ObjectsHaveTheirOwnRecordsEnvironmentAndDisplay) {
  auto second = methods().make_object(41.0);
  EXPECT_EQ(object->record.instance, &object->instance);
  EXPECT_EQ(object->instance.link, &object->link);
  EXPECT_EQ(object->link.environment, &object->environment);
  EXPECT_EQ(object->instance.holder, nullptr);
  EXPECT_EQ(second->id, 41.0);
  EXPECT_GT(second->number, object->number);
  EXPECT_NE(second->display, object->display);
  EXPECT_NE(second->display, 0);
  EXPECT_EQ(object->id, static_cast<double>(object->number))
      << "an object's id defaults to its number";

  // Code 9 passes the second object's record; the method runs with the first
  // object's environment, under its NUL-terminated name, and is the thread's
  // running object only while it runs.
  RoutineCall call(lists);
  call.add_return_code();
  call.add_text_result();
  call.add_list(&second->record);
  EXPECT_EQ(run(4, call, nullptr, std::string_view("open_displayXYZ", 12)), 0);
  EXPECT_EQ(g_take.taken, &second->record);
  EXPECT_EQ(g_take.running, object.get());
  EXPECT_EQ(g_take.environment, &object->environment);
  EXPECT_EQ(g_take.name, "open_display");
  EXPECT_EQ(g_take.name_strlen, 12u) << "the name ends with a NUL";
  EXPECT_EQ(g_take.object_id, object->id);
  EXPECT_EQ(g_take.display, object->display) << "the calling display is the object's";
  EXPECT_EQ(WindowMethods::running_object(), nullptr);
  EXPECT_EQ(host_disp_current(nullptr), 1) << "outside a method, the first display";

  // Code 9 passes a host list as well; a call that brings its own frame
  // environment keeps it.
  SLIST* list = host.part<HostLists>().create(nullptr, 84);
  int environment = 0;
  RoutineCall with_list(lists, &environment);
  with_list.add_return_code();
  with_list.add_text_result();
  with_list.add_list(list);
  EXPECT_EQ(run(4, with_list, second.get()), 0);
  EXPECT_EQ(g_take.taken, list);
  EXPECT_EQ(g_take.running, second.get());
  EXPECT_EQ(g_take.environment, &environment);
  EXPECT_EQ(g_take.object_id, 41.0);
  EXPECT_EQ(g_take.display, second->display);

  // No method at a slot, or past the table: no call.
  RoutineCall none(lists);
  EXPECT_EQ(run(7, none), std::nullopt);
  EXPECT_EQ(run(10, none), std::nullopt);
  EXPECT_EQ(run(-1, none), std::nullopt);
}

// --- Results ------------------------------------------------------------------------------

TEST_F(WindowMethodsTest, TheRoutineSetterSetsACode3ReturnCodeAndACode4Result) {
  // A query answers into its code-3 return code.
  for (double answer : {57.0, 2147483647.0, 0.0}) {
    SCOPED_TRACE(answer);
    g_answer = answer;
    RoutineCall call(lists);
    const int32_t rc = call.add_return_code();
    ASSERT_EQ(run(2, call), 0);
    EXPECT_EQ(g_answer_status, 0);
    EXPECT_TRUE(call.is_set(rc));
    EXPECT_EQ(call.list_id(rc), static_cast<int32_t>(answer));
    EXPECT_EQ(call.missing(rc), answer == 0) << "0 is no list";
  }

  // The setters over (return code, message, int, numeric result, list id,
  // text): what each may set, and the refusals.
  g_cases = {
      {"233/24 return code", 24, 2, 0, 12, 0},
      {"233/24 message", 24, 3, 0, 1, wm_status_not_result},
      {"233/24 code 4 read as int", 24, 4, 0, 1, wm_status_not_result},
      {"233/24 code 4 result", 24, 5, 0, 2.5, 0},
      {"233/24 list id passed in", 24, 6, 0, 31, 0},
      {"233/24 past the arguments", 24, 8, 0, 1, wm_status_bad_position},
      {"103/10 numeric result", 10, 0, 5 * 40, 6, 0},
      {"103/10 text", 10, 0, 7 * 40, 6, wm_status_not_result},
      {"103/10 the object slot", 10, 0, 0, 6, wm_status_bad_position},
      {"103/10 inside a slot", 10, 0, 81, 6, wm_status_bad_position},
      {"103/7 return code", 7, 0, 80, 0, wm_status_not_result},
      {"103/7 text passed in", 7, 0, 7 * 40, 0, wm_status_not_result},
  };
  RoutineCall call(lists);
  const int32_t rc = call.add_return_code();
  const int32_t msg = call.add_text_result();
  const int32_t whole = call.add_int(3);
  const int32_t result = call.add_result();
  const int32_t id = call.add_list_id(5);
  call.add_text("in");
  ASSERT_EQ(run(6, call), 0);
  ASSERT_EQ(g_statuses.size(), g_cases.size());
  for (std::size_t i = 0; i < g_cases.size(); ++i)
    EXPECT_EQ(g_statuses[i], g_cases[i].status) << g_cases[i].what;
  EXPECT_EQ(call.list_id(rc), 12);
  EXPECT_FALSE(call.is_set(msg));
  EXPECT_EQ(call.number(whole), 3);
  EXPECT_FALSE(call.is_set(whole));
  EXPECT_EQ(call.number(result), 6) << "set by 233/24, then by 103/10";
  EXPECT_EQ(call.list_id(id), 31);
  EXPECT_TRUE(call.changed(id));
}

TEST_F(WindowMethodsTest, ReturnCodeAndMessageReachTheirCallFromTheSlot) {
  // Without a third argument the method reports 7; with one (code 4), that
  // number, read as an int32.
  for (std::optional<int32_t> number : std::initializer_list<std::optional<int32_t>>{
           std::nullopt, -7, 0, std::numeric_limits<int32_t>::max(),
           std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(number.value_or(-1));
    RoutineCall call(lists);
    const int32_t rc = call.add_return_code();
    const int32_t msg = call.add_text_result();
    if (number) call.add_int(*number);
    ASSERT_EQ(run(3, call, nullptr, "rskg_report"), 0);
    EXPECT_EQ(g_report.rc_status, 0);
    EXPECT_EQ(g_report.msg_status, 0);
    EXPECT_EQ(g_report.count, number ? 3 : 2);
    if (number) {
      EXPECT_EQ(g_report.number, *number);
      EXPECT_EQ(g_report.spare, -12345) << "the second cell of code 4 is not written";
    }
    EXPECT_EQ(call.list_id(rc), number.value_or(7));
    EXPECT_TRUE(call.is_set(rc));
    EXPECT_EQ(call.text(msg), "rskg_report");
  }

  // A method running inside another: each slot reaches its own call.
  auto inner = methods().make_object();
  RoutineCall inner_call(lists);
  const int32_t inner_rc = inner_call.add_return_code();
  const int32_t inner_msg = inner_call.add_text_result();
  inner_call.add_int(44);
  g_inner_object = inner.get();
  g_inner_call = &inner_call;
  RoutineCall outer(lists);
  const int32_t outer_rc = outer.add_return_code();
  outer.add_text_result();
  ASSERT_EQ(run(5, outer), 0);
  EXPECT_EQ(g_inner_result, 0);
  EXPECT_EQ(g_outer_rc_status, 0);
  EXPECT_EQ(inner_call.list_id(inner_rc), 44);
  EXPECT_EQ(inner_call.text(inner_msg), "report");
  EXPECT_EQ(outer.list_id(outer_rc), 99);

  // A slot of a call that has ended reaches no call.
  RoutineCall ended(lists);
  const int32_t ended_rc = ended.add_return_code();
  ASSERT_EQ(run(8, ended), 0);
  EXPECT_EQ(host_ret_set_rc(g_kept_slot, 5), wm_status_bad_call);
  EXPECT_EQ(host_ret_set_msg(g_kept_slot, "x", 1), wm_status_bad_call);
  EXPECT_EQ(host_ret_set_rc(nullptr, 5), wm_status_bad_call);
  EXPECT_FALSE(ended.is_set(ended_rc));
}

TEST_F(WindowMethodsTest, TooFewArgumentsAreTheMethodsResult) {
  RoutineCall call(lists);
  call.add_return_code();
  EXPECT_EQ(run(3, call), wm_status_too_few);
  RoutineCall other_kind(lists);
  other_kind.add_return_code();
  other_kind.add_text_result();
  other_kind.add_text("not an object");
  EXPECT_EQ(run(4, other_kind), wm_status_kind_mismatch);
  EXPECT_EQ(g_take.taken, nullptr);
}

// Two threads, each calling methods on an object of its own: each return code
// and message reaches its own call, and each method sees its own object.
TEST_F(WindowMethodsTest, ThreadsEachDriveTheirOwnObject) {
  constexpr int calls = 300;
  auto run_object = [&](WindowObject* on, int32_t base, int* good) {
    for (int i = 0; i < calls; ++i) {
      RoutineCall call(lists);
      const int32_t rc = call.add_return_code();
      const int32_t msg = call.add_text_result();
      call.add_int(base + i);
      const std::string name = "echo" + std::to_string(base + i);
      if (methods().call(&module, 9, *on, name, call) == 0 && call.list_id(rc) == base + i &&
          call.text(msg) == name)
        ++*good;
    }
  };
  auto second = methods().make_object();
  int good_first = 0, good_second = 0;
  std::thread a(run_object, object.get(), 1000, &good_first);
  std::thread b(run_object, second.get(), 5000, &good_second);
  a.join();
  b.join();
  EXPECT_EQ(good_first, calls);
  EXPECT_EQ(good_second, calls);
}

// --- Init, term, the inherited method and the caller's context -------------------------

TEST_F(WindowMethodsTest, InitAndTermPassTheirFourthArgumentToTheCallContext) {
  int fourth = 0;
  RoutineCall init(lists);
  ASSERT_EQ(run(0, init, nullptr, "_init", &fourth), 0);
  EXPECT_EQ(g_frame.fourth, &fourth);
  EXPECT_EQ(g_frame.context, lists) << "the frame's context";
  std::vector<CallContextQuery> queries = methods().context_queries().calls();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].context, &fourth);
  EXPECT_EQ(queries[0].object, &object->record);

  // Another context set: init copies its records and the inherited init gets
  // the copy, which the host still knows as the running call.
  slist_ctx* other = host.part<HostLists>().new_context("OTHERAPP");
  methods().set_call_context(other);
  int fourth_term = 0;
  RoutineCall term(lists);
  ASSERT_EQ(run(1, term, nullptr, "_term", &fourth_term), 0);
  EXPECT_EQ(g_frame.fourth, &fourth_term);
  EXPECT_EQ(g_frame.context, other);
  EXPECT_EQ(g_frame.unpack_status, 0) << "the copied record unpacks as the call";
  EXPECT_EQ(term.record()->frame->lists, lists) << "the caller's own records are unchanged";

  // Term with an argument answers the unpacking status and sends nothing.
  methods().sends().clear();
  RoutineCall extra(lists);
  extra.add_return_code();
  EXPECT_EQ(run(1, extra, nullptr, "_term"), wm_status_too_many);
  EXPECT_TRUE(methods().sends().calls().empty());

  // Outside a running call 63/107 answers the set context, then the host's.
  EXPECT_EQ(host_disp_call_context(nullptr, nullptr, nullptr, nullptr), other);
  methods().set_call_context(nullptr);
  EXPECT_EQ(host_disp_call_context(nullptr, nullptr, nullptr, nullptr),
            host.part<qel::platform::HostRoutines>().context());
}

TEST_F(WindowMethodsTest, TheInheritedInitIsRecordedAndAnswersItsFaultStatus) {
  // The calling application's dispatch record names an inherited target.
  wm_dispatch dispatch{};
  int target = 0;
  dispatch.flags = 0x7FFF;
  dispatch.inherited = &target;
  lists->dispatch = &dispatch;

  RoutineCall init(lists);
  ASSERT_EQ(run(0, init, nullptr, "_init"), 0);
  std::vector<SendCall> sends = methods().sends().calls();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].object, &object->record);
  EXPECT_EQ(sends[0].target, &target);
  EXPECT_EQ(sends[0].name, "_init");
  EXPECT_EQ(sends[0].call, init.record());
  EXPECT_EQ(sends[0].link, &object->link);
  EXPECT_EQ(sends[0].flags, (0x7FFF & 0x385E) | 0x403);
  EXPECT_EQ(object->instance.flags & wm_instance_init_failed, 0);

  // Without a target, and with the object's no-link bit.
  dispatch.inherited = nullptr;
  object->record.flags = wm_object_no_link;
  methods().sends().clear();
  ASSERT_EQ(run(0, init, nullptr, "_init"), 0);
  sends = methods().sends().calls();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].target, nullptr);
  EXPECT_EQ(sends[0].link, nullptr);
  EXPECT_EQ(sends[0].flags, (0x7FFF & 0x385E) | 0x401);

  // The fault point fails the inherited init with its status, once.
  host.faults().fail("routine.send", 1234);
  EXPECT_EQ(run(0, init, nullptr, "_init"), -496);
  EXPECT_EQ(g_frame.send_status, 1234);
  EXPECT_NE(object->instance.flags & wm_instance_init_failed, 0);
  EXPECT_EQ(run(0, init, nullptr, "_init"), 0);
  lists->dispatch = nullptr;
}

}  // namespace window_methods_test
}  // namespace
