// Routines called with arguments: routines of a table registered through the
// host's routine tables, unpacking their arguments and setting their results
// through the service stubs (vector 233) — every type code, the minimum and
// maximum counts, the optional last argument, kind mismatches, the result
// setters and their refusals, list identifiers stored back by the routine.
// Also the allocation-failure note (30/30), item kinds by position (232/84),
// named look-ups in long host lists (the name index) checked against a plain
// scan, the messages of table 421 and qelhost's example matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_routine.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/routines.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_xml.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_items.h"

namespace {
namespace host_routines_test {

using qel::platform::FunctionTables;
using qel::platform::HostLists;
using qel::platform::HostRoutines;
using qel::platform::RoutineCall;
using qel::platform::SlistValue;
using qel::test::exponent_all_set;

// register_table takes its entries as void*, so function pointers are converted here. C++ leaves
// this conversion to the platform, and it needs code and data pointers of the same size.
void* address(auto* fn) { return reinterpret_cast<void*>(fn); }

// --- The unpacking routine ------------------------------------------------------
// Declares six arguments whose type codes the test chooses (the first always a
// list: its single cell keeps the others in step), with cells that start as
// markers, so that a cell the host did not write shows.

const char marker_text[] = "untouched";
// The cast only gives the marker the type of the list and object cells. It is compared as an
// address and not written through.
void* const marker = const_cast<char*>(marker_text);

// What the unpacking routine received, copied out for the test to check after the call. Zero and
// null are real answers here (an unset numeric result reads as 0, an unset text result as null),
// so the cells start at -7, 'u' or the marker text instead.
struct Seen {
  int32_t status = 12345;
  int32_t count = -7;
  void* list = marker;
  double number = -7.5;
  char number_missing = 'u';
  const char* text = marker_text;
  int32_t text_length = -7;
  int32_t id = -7;
  char id_missing = 'u';
  int32_t result = -7;
  int32_t result_spare = -7;
  const char* result_text = marker_text;
  int32_t result_text_length = -7;
  void* object = marker;
  uint64_t serial = 0;
  slist_ctx* lists = nullptr;
  void* environment = nullptr;
};

Seen g_seen;
int32_t g_min = 0;
int32_t g_max = 6;
// One code per declared argument: 9 a list, 2 a number, 1 a text, 3 a list identifier, 4 a numeric
// result. The text result in last place uses code 1 again, the same as a text argument.
int32_t g_codes[6] = {9, 2, 1, 3, 4, 1};
const int32_t standard_codes[6] = {9, 2, 1, 3, 4, 1};

// The codes vary at run time but the cells that follow them are fixed, so a changed code can meet
// a cell of the wrong type: code 3 in second place is handed a double. The tests that change codes
// therefore expect the host to refuse before it writes. The status is returned as well, so run()
// yields the result of the unpacking.
int32_t unpack_routine(wm_call* call, void* object) {
  g_seen = Seen{};
  g_seen.object = object;
  g_seen.serial = call->serial;
  g_seen.lists = call->frame->lists;
  g_seen.environment = call->frame->environment;
  g_seen.status = host_routine_get_args(
      call, object, g_min, g_max, &g_seen.count, g_codes[0], &g_seen.list, g_codes[1],
      &g_seen.number, &g_seen.number_missing, g_codes[2], &g_seen.text, &g_seen.text_length,
      g_codes[3], &g_seen.id, &g_seen.id_missing, g_codes[4], &g_seen.result,
      &g_seen.result_spare, g_codes[5], &g_seen.result_text, &g_seen.result_text_length);
  return g_seen.status;
}

// True when the routine wrote none of its cells.
bool nothing_written(const Seen& s) {
  // The count is part of the check, so a refused unpacking must leave even that alone. The status,
  // object, serial, lists and environment are left out because the routine fills them itself.
  return s.count == -7 && s.list == marker && s.number == -7.5 && s.number_missing == 'u' &&
         s.text == marker_text && s.text_length == -7 && s.id == -7 && s.id_missing == 'u' &&
         s.result == -7 && s.result_spare == -7 && s.result_text == marker_text &&
         s.result_text_length == -7;
}

// --- The reporting routine -------------------------------------------------------
// (list id, numeric result, optional text result): fills the list of that id,
// or a new one when the id is missing or names no list, with one VALUE item,
// and reports the list's item count and, when asked, a text.

double g_report_value = 0;
// When false, the routine returns after storing its identifier but before setting a result, which
// shows when the host reads the cell.
bool g_report_sets_result = true;

// Takes two or three arguments. The cell of the identifier is this function's own id variable:
// host_slist_create stores the new identifier there, and the host picks it up while the routine
// still runs, when a result is set. The order of filling the list first and setting results
// afterwards is therefore what carries a new identifier back to the caller.
int32_t report_routine(wm_call* call, void* object) {
  int32_t count = 0;
  int32_t id = 0;
  char id_missing = 0;
  // The result arguments are declared with null cells, since their values go out through the
  // setters below and nothing needs to be read in.
  const int32_t status = host_routine_get_args(call, object, 2, 3, &count, 3, &id, &id_missing,
                                               4, nullptr, nullptr, 1, nullptr, nullptr);
  if (status != 0) return status;
  slist_ctx* lists = call->frame->lists;
  // A missing identifier and one that names no list both end up as a null list, so the two cases
  // share the creation below. An existing list is emptied but kept, so its identifier stays valid
  // for the caller.
  SLIST* list = id_missing != 0 ? nullptr : host_slist_from_id(id, lists);
  if (list == nullptr)
    id = host_slist_create(&list, lists, 84);
  else
    host_slist_delete(list, slist_keep_list, lists);
  if (list == nullptr) return 1;
  host_slist_insert_num(list, g_report_value, -1, "VALUE", 5);
  if (!g_report_sets_result) return 0;
  // Results go to the declared position + 1.
  host_routine_set_num(call, 3, list->count, 0);
  // With two arguments the last slot is 3, so slot 4 exists only when the text result was passed.
  if (count == 3) host_routine_set_char(call, 4, "filled", -1);
  return 0;
}

// --- The setter routine ----------------------------------------------------------
// Runs a table of result settings on (number, text, list id, numeric result,
// text result) and keeps each status.

struct SetCase {
  // Slot 0 is the object and slot 1 the routine, so argument k sits in slot k + 1. A number case
  // uses value, a text case uses text and length; the status is the one expected from the setter.
  const char* what;
  bool number;  // host_routine_set_num, else host_routine_set_char
  int32_t slot;  // the declared position + 1
  double value;
  const char* text;
  int32_t length;
  int32_t status;
  bool own = false;  // the text: the slot's own text from its second byte on
};

std::vector<SetCase> g_set_cases;
std::vector<int32_t> g_set_statuses;

// Carries out the settings in table order and returns 0 whatever the setters say. The test
// compares the statuses after the call, so one refusal does not stop the cases behind it.
int32_t setter_routine(wm_call* call, void*) {
  g_set_statuses.clear();
  for (const SetCase& c : g_set_cases) {
    // The slot's text is looked up when its turn comes, because earlier cases replace it. The
    // pointer then leads into the very text the setter is about to replace.
    const char* text = c.own ? call->slots[c.slot].text + 1 : c.text;
    g_set_statuses.push_back(c.number ? host_routine_set_num(call, c.slot, c.value, 0)
                                      : host_routine_set_char(call, c.slot, text, c.length));
  }
  return 0;
}

int32_t first_routine(wm_call*, void*) { return 101; }
int32_t second_routine(wm_call*, void*) { return 102; }

// Set by the test before the call, because a routine receives only its record and object and has
// no way to reach the fixture.
RoutineCall* g_reentered = nullptr;
const void* g_reentered_module = nullptr;
bool g_reentry_refused = false;
int32_t reentering_routine(wm_call*, void*) {
  // Asks for entry 4, which would return 101, with the call object that is already running. An
  // empty optional means the host did not start it, so the negation records a refusal.
  g_reentry_refused = !qel::platform::Host::running()->part<HostRoutines>().call(
      g_reentered_module, 4, *g_reentered);
  return 0;
}

class HostRoutinesTest : public qel::test::HostFixture {
 protected:
  // A table entry's index plus one is its routine number: unpack is 1, report 2, setter 3, first
  // 4, second 5, and reentering 7. Number 6 is left null on purpose, for the test of an empty
  // entry. Inserting an entry in the middle would shift the numbers that the tests call.
  void SetUp() override {
    HostFixture::SetUp();
    void* table[] = {address(&unpack_routine), address(&report_routine), address(&setter_routine),
                     address(&first_routine),  address(&second_routine), nullptr,
                     address(&reentering_routine)};
    // The table is filed under the address of module, and run() passes the same address to find it
    // again.
    ASSERT_EQ(host.part<FunctionTables>().register_table(table, table, 7, nullptr, &module), 0);
    // These settings are globals, so what one test changes would still be there for the next one
    // in the same process.
    g_min = 0;
    g_max = 6;
    std::copy(std::begin(standard_codes), std::end(standard_codes), g_codes);
    g_report_sets_result = true;
  }

  HostRoutines& routines() { return host.part<HostRoutines>(); }
  HostLists& lists() { return host.part<HostLists>(); }
  SLIST* make() { return lists().create(nullptr, 84); }

  // The optional is empty when no routine was run, so comparing the result with 0 checks both that
  // the routine was reached and that it returned 0.
  std::optional<int32_t> run(int32_t number, RoutineCall& call) {
    return routines().call(&module, number, call);
  }

  // The six arguments the unpacking routine declares, all passed.
  void add_standard(RoutineCall& call, SLIST* list) {
    // The order must follow standard_codes position by position, or the unpacking reports a kind
    // mismatch. The same list is passed twice, as a list and by its identifier.
    call.add_list(list);
    call.add_number(2.5);
    call.add_text("abc");
    call.add_list_id(list->id);
    call.add_result();
    call.add_text_result();
  }

  int module = 0;  // the module data the table is registered for
};

// --- Unpacking -----------------------------------------------------------------------

TEST_F(HostRoutinesTest, EveryTypeCodeUnpacksItsCells) {
  SLIST* list = make();
  slist_ctx* ctx = lists().new_context("TESTAPP");
  int environment = 0, object = 0;
  RoutineCall call(ctx, &environment);
  // The number given with the object ends up in slot 0, beside the count of passed arguments, as
  // checked on the record below.
  call.set_object(&object, 17);
  add_standard(call, list);
  g_min = 5;

  ASSERT_EQ(run(1, call), 0);
  const uint64_t first_serial = g_seen.serial;
  EXPECT_EQ(g_seen.status, 0);
  EXPECT_EQ(g_seen.count, 6);
  EXPECT_EQ(g_seen.object, &object) << "the routine's second argument";
  EXPECT_EQ(g_seen.lists, ctx);
  EXPECT_EQ(g_seen.environment, &environment);
  EXPECT_EQ(g_seen.list, list);
  EXPECT_EQ(g_seen.number, 2.5);
  EXPECT_EQ(g_seen.number_missing, 0);
  ASSERT_NE(g_seen.text, nullptr);
  EXPECT_EQ(std::string(g_seen.text, static_cast<std::size_t>(g_seen.text_length)), "abc");
  EXPECT_EQ(g_seen.id, list->id);
  EXPECT_EQ(g_seen.id_missing, 0);
  EXPECT_EQ(g_seen.result, 0) << "a result not set yet reads as 0";
  EXPECT_EQ(g_seen.result_spare, -7) << "the second cell of a numeric result is not written";
  EXPECT_EQ(g_seen.result_text, nullptr);
  EXPECT_EQ(g_seen.result_text_length, 0);

  // The records as the routine got them: the object, the routine, then
  // declared argument k in slot k + 1.
  wm_call* record = call.record();
  EXPECT_EQ(record->slots[0].count, 6);
  EXPECT_EQ(*record->slots[0].value, 17);
  EXPECT_EQ(*record->slots[1].value, 1) << "the routine's number";
  // A slot's value pointer leads to the number inside the same slot. A slot copied elsewhere would
  // still point at the original, so the record cannot be moved about member by member without
  // setting these pointers again.
  for (int32_t k = 0; k <= 7; ++k) EXPECT_EQ(record->slots[k].value, &record->slots[k].number);
  EXPECT_EQ(record->slots[2].kind, wm_code_list);
  EXPECT_EQ(record->slots[6].kind, wm_code_num_result);
  EXPECT_EQ(record->slots[7].flags & wm_slot_result, wm_slot_result);
  // The call object counts arguments from 1 and the record puts two slots before them, so argument
  // 5 is slot 6.
  EXPECT_EQ(&call.slot(5), &record->slots[6]);

  // Each call has a number of its own; a call without a context gets the host's.
  ASSERT_EQ(run(1, call), 0);
  // The same call object is run a second time here: it may be used again once its routine has
  // returned, and it gets a higher serial.
  EXPECT_GT(g_seen.serial, first_serial);
  RoutineCall plain;
  add_standard(plain, list);
  ASSERT_EQ(run(1, plain), 0);
  EXPECT_EQ(g_seen.lists, routines().context());
  EXPECT_NE(g_seen.lists, nullptr);
  EXPECT_EQ(g_seen.environment, nullptr);
  EXPECT_EQ(g_seen.object, nullptr);
}

TEST_F(HostRoutinesTest, MissingNumbersAndListIdsCarryTheirFlag) {
  const double host_missing = host.missing_value();
  struct Case {
    const char* what;
    std::function<void(RoutineCall&)> add_number;
    std::function<void(RoutineCall&)> add_id;
    double number;  // NaN: the host's missing value
    char number_missing;
    int32_t id;
    char id_missing;
  };
  // Only the flag tells a missing identifier from a given one: a missing identifier reads as 0,
  // yet 0 and -4 can be passed and arrive with the flag clear. Numbers differ in that the value
  // itself matters: an infinity or a NaN counts as missing, however it was passed.
  const Case cases[] = {
      {"both given", [](RoutineCall& c) { c.add_number(-3); }, [](RoutineCall& c) { c.add_list_id(9); },
       -3, 0, 9, 0},
      {"both missing", [](RoutineCall& c) { c.add_missing_number(); },
       [](RoutineCall& c) { c.add_missing_list_id(); }, NAN, 1, 0, 1},
      {"infinity is a missing number",
       [](RoutineCall& c) { c.add_number(std::numeric_limits<double>::infinity()); },
       [](RoutineCall& c) { c.add_list_id(0); }, NAN, 1, 0, 0},
      {"a NaN is a missing number",
       [](RoutineCall& c) { c.add_number(std::numeric_limits<double>::quiet_NaN()); },
       [](RoutineCall& c) { c.add_list_id(1); }, NAN, 1, 1, 0},
      {"the host's missing value",
       [&](RoutineCall& c) { c.add_number(host_missing); },
       [](RoutineCall& c) { c.add_list_id(-4); }, NAN, 1, -4, 0},
  };
  SLIST* list = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    call.add_list(list);
    c.add_number(call);
    call.add_text("");
    c.add_id(call);
    // Four arguments are passed and the maximum stays 6, so the two results are optional here and
    // their cells must not be touched.
    g_min = 4;
    ASSERT_EQ(run(1, call), 0);
    ASSERT_EQ(g_seen.count, 4);
    if (std::isnan(c.number)) {
      // A NaN is unequal to itself, so the bit patterns are compared. This also shows that an
      // infinity or another NaN was replaced by the host's own missing value.
      EXPECT_EQ(std::bit_cast<uint64_t>(g_seen.number), std::bit_cast<uint64_t>(host_missing));
    } else {
      EXPECT_EQ(g_seen.number, c.number);
    }
    EXPECT_EQ(g_seen.number_missing, c.number_missing);
    EXPECT_EQ(g_seen.id, c.id);
    EXPECT_EQ(g_seen.id_missing, c.id_missing);
    EXPECT_EQ(g_seen.text_length, 0);
    EXPECT_NE(g_seen.text, nullptr) << "an empty text is a text";
    EXPECT_EQ(g_seen.result, -7) << "not passed: untouched";
  }
}

TEST_F(HostRoutinesTest, CountsAgainstMinimumAndMaximum) {
  struct Case {
    const char* what;
    int32_t passed;
    int32_t min, max;
    int32_t status;
  };
  // The limits themselves are checked as well as the count. Three arguments would fit
  // 0..wm_max_args + 1, but the maximum is out of range and gives wm_status_bad_counts. With 5..6,
  // six and five arguments pass and four are too few; with 4..5, six are too many.
  const Case cases[] = {
      {"all six of 5..6", 6, 5, 6, 0},
      {"optional last left out", 5, 5, 6, 0},
      {"one below the minimum", 4, 5, 6, wm_status_too_few},
      {"none of 0..6", 0, 0, 6, 0},
      {"none of 1..6", 0, 1, 6, wm_status_too_few},
      {"one above the maximum", 6, 4, 5, wm_status_too_many},
      {"exactly 3..3", 3, 3, 3, 0},
      {"negative minimum", 3, -1, 6, wm_status_bad_counts},
      {"maximum below minimum", 3, 4, 3, wm_status_bad_counts},
      {"maximum above the limit", 3, 0, wm_max_args + 1, wm_status_bad_counts},
  };
  SLIST* list = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    add_standard(call, list);
    RoutineCall shorter;
    // The first `passed` of the standard arguments.
    const std::function<void()> adders[] = {
        [&] { shorter.add_list(list); },         [&] { shorter.add_number(2.5); },
        [&] { shorter.add_text("abc"); },        [&] { shorter.add_list_id(list->id); },
        [&] { shorter.add_result(); },           [&] { shorter.add_text_result(); }};
    // Arguments are added from the front, so those passed still agree with the standard codes and
    // the count is the only thing that can be refused.
    for (int32_t k = 0; k < c.passed; ++k) adders[k]();
    g_min = c.min;
    g_max = c.max;
    ASSERT_EQ(run(1, shorter), c.status);
    EXPECT_EQ(g_seen.status, c.status);
    if (c.status != 0) {
      EXPECT_TRUE(nothing_written(g_seen));
      continue;
    }
    EXPECT_EQ(g_seen.count, c.passed);
    // Passed arguments are written, the others keep their markers.
    EXPECT_EQ(g_seen.list == marker, c.passed < 1);
    EXPECT_EQ(g_seen.number == -7.5, c.passed < 2);
    EXPECT_EQ(g_seen.text == marker_text, c.passed < 3);
    EXPECT_EQ(g_seen.id == -7, c.passed < 4);
    EXPECT_EQ(g_seen.result == -7, c.passed < 5);
    EXPECT_EQ(g_seen.result_text == marker_text, c.passed < 6);
  }
}

TEST_F(HostRoutinesTest, KindMismatchesAndUnknownCodesWriteNothing) {
  struct Case {
    const char* what;
    int32_t passed;           // of the standard arguments
    int32_t position;         // 1..6: the declaration changed
    int32_t code;             // ... to this code
    bool number_first;        // a number passed where the list is declared
    int32_t status;
  };
  // The whole declaration is checked before a cell is written: with the sixth argument wrong, the
  // five good ones in front of it stay untouched too. An argument that was not passed has no kind
  // to compare, so a wrong but known code there gives 0, whereas an unknown code is refused even
  // there.
  const Case cases[] = {
      {"number declared as a list identifier", 6, 2, 3, false, wm_status_kind_mismatch},
      {"text declared as a number", 6, 3, 2, false, wm_status_kind_mismatch},
      {"list identifier declared as a number", 6, 4, 2, false, wm_status_kind_mismatch},
      {"numeric result declared as a number", 6, 5, 2, false, wm_status_kind_mismatch},
      {"text result declared as a numeric result", 6, 6, 4, false, wm_status_kind_mismatch},
      {"number passed for a declared list", 6, 1, 9, true, wm_status_kind_mismatch},
      {"mismatch at an argument not passed", 5, 6, 2, false, 0},
      {"unknown code", 6, 3, 5, false, wm_status_unknown_code},
      {"unknown code 0", 6, 5, 0, false, wm_status_unknown_code},
      {"unknown code at an argument not passed", 5, 6, 8, false, wm_status_unknown_code},
  };
  SLIST* list = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    if (c.number_first)
      call.add_number(1);
    else
      call.add_list(list);
    call.add_number(2.5);
    call.add_text("abc");
    call.add_list_id(list->id);
    call.add_result();
    if (c.passed == 6) call.add_text_result();
    // Undoes the code changed by the case before; SetUp runs once per test, not once per case.
    std::copy(std::begin(standard_codes), std::end(standard_codes), g_codes);
    g_codes[c.position - 1] = c.code;
    ASSERT_EQ(run(1, call), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(nothing_written(g_seen));
    } else {
      EXPECT_EQ(g_seen.count, c.passed);
    }
  }
}

// --- Results ------------------------------------------------------------------------

TEST_F(HostRoutinesTest, ResultsAndListIdsStoredByTheRoutineReachTheCaller) {
  // The list holds an item already, so a count of 1 after the call shows that the routine emptied
  // it before inserting its own.
  SLIST* existing = make();
  host_slist_insert_num(existing, 1, -1, "OLD", 3);
  struct Case {
    const char* what;
    int32_t id;  // 0: passed as missing; -1: the existing list
    bool with_text;
    bool new_list;
  };
  const Case cases[] = {
      {"missing id: a new list", 0, true, true},
      {"missing id, no text argument", 0, false, true},
      {"existing list refilled", -1, true, false},
      {"id of no list: a new list", 99999, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    if (c.id == 0)
      call.add_missing_list_id();
    else
      call.add_list_id(c.id == -1 ? existing->id : c.id);
    call.add_result();
    if (c.with_text) call.add_text_result();
    g_report_value = 3.25;
    // Counted just before the call, so one list more afterwards must come from the routine, and an
    // existing list must add none.
    const std::size_t lists_before = lists().list_count();
    ASSERT_EQ(run(2, call), 0);

    EXPECT_EQ(lists().list_count(), lists_before + (c.new_list ? 1 : 0));
    // The argument counts as changed when the routine's cell came back with another identifier.
    // Refilling the existing list leaves the identifier as it was, so nothing is reported although
    // the list's contents are new.
    EXPECT_EQ(call.changed(1), c.new_list);
    EXPECT_FALSE(call.missing(1));
    const SLIST* filled = lists().from_id(call.list_id(1));
    ASSERT_NE(filled, nullptr);
    if (!c.new_list) {
      EXPECT_EQ(filled, existing);
    }
    ASSERT_EQ(filled->count, 1) << "emptied and refilled";
    double value = 0;
    // The routine stored the item as VALUE and it is read back as value, since names are matched
    // without regard to case.
    EXPECT_EQ(host_slist_get_num(const_cast<SLIST*>(filled), "value", 5, 1, 1, &value, 0), 0);
    EXPECT_EQ(value, 3.25);

    EXPECT_TRUE(call.is_set(2));
    EXPECT_EQ(call.number(2), 1);
    if (c.with_text) {
      EXPECT_TRUE(call.is_set(3));
      EXPECT_EQ(call.text(3), "filled");
    }
    // The routine's cell is forgotten once it returned.
    EXPECT_EQ(call.slot(1).id_cell, nullptr);
  }

  // An identifier stored without a result set afterwards does not reach the
  // caller: the host reads the cells only while the routine runs.
  g_report_sets_result = false;
  RoutineCall silent;
  silent.add_missing_list_id();
  silent.add_result();
  ASSERT_EQ(run(2, silent), 0);
  EXPECT_FALSE(silent.changed(1));
  EXPECT_TRUE(silent.missing(1));
  EXPECT_FALSE(silent.is_set(2));
  // Missing values are recognised by their exponent bits all being set, the IEEE pattern of
  // infinities and NaNs. An ordinary comparison would not do, because a NaN is equal to nothing.
  EXPECT_TRUE(exponent_all_set(silent.number(2))) << "an unset result stays missing";
}

TEST_F(HostRoutinesTest, ResultSettersTakeOnlyResultsOfTheirKind) {
  RoutineCall call;
  call.add_number(4);         // 1
  call.add_text("in");        // 2
  call.add_list_id(3);        // 3
  call.add_result();          // 4
  call.add_text_result();     // 5
  // The length 32768 is refused both when it is given and when the setter has to find it from the
  // NUL, so -1 is no way round the limit.
  const std::string long_text(32768, 'x');
  // The last three settings build on each other: the whole text gives abcdef, three characters
  // from the second give bcd, and two from the second character of that give cd. The last source
  // lies inside the text being replaced, so the setter has to take its copy before it lets the old
  // text go.
  const char self[] = "abcdef";
  // Slots: the argument's position + 1.
  g_set_cases = {
      {"number result", true, 5, 2.5, nullptr, 0, 0},
      {"number result again: the last value counts", true, 5, -1.5, nullptr, 0, 0},
      {"number into a number argument", true, 2, 1, nullptr, 0, wm_status_not_result},
      {"number into a list id: another id", true, 4, 8, nullptr, 0, 0},
      {"number into a text result", true, 6, 1, nullptr, 0, wm_status_not_result},
      {"number into the object slot", true, 0, 1, nullptr, 0, wm_status_bad_position},
      {"number into the routine slot", true, 1, 1, nullptr, 0, wm_status_bad_position},
      {"number after the last", true, 7, 1, nullptr, 0, wm_status_bad_position},
      {"text into a text argument", false, 3, 0, "x", 1, wm_status_not_result},
      {"text into a numeric result", false, 5, 0, "x", 1, wm_status_not_result},
      {"text into a negative slot", false, -1, 0, "x", 1, wm_status_bad_position},
      {"text after the last", false, 7, 0, "x", 1, wm_status_bad_position},
      {"text without a pointer", false, 6, 0, nullptr, 3, wm_status_bad_text},
      {"text too long", false, 6, 0, long_text.c_str(), 32768, wm_status_bad_text},
      {"text too long, NUL-terminated", false, 6, 0, long_text.c_str(), -1, wm_status_bad_text},
      {"empty text without a pointer", false, 6, 0, nullptr, 0, 0},
      {"NUL-terminated text", false, 6, 0, self, -1, 0},
      {"part of a text", false, 6, 0, self + 1, 3, 0},
      {"part of the text set before", false, 6, 0, nullptr, 2, 0, true},
  };
  ASSERT_EQ(run(3, call), 0);
  ASSERT_EQ(g_set_statuses.size(), g_set_cases.size());
  for (std::size_t i = 0; i < g_set_cases.size(); ++i)
    EXPECT_EQ(g_set_statuses[i], g_set_cases[i].status) << g_set_cases[i].what;
  // The earlier 2.5 was overwritten by the second setting, and the refused ones after it left no
  // trace.
  EXPECT_EQ(call.number(4), -1.5);
  EXPECT_EQ(call.text(5), "cd") << "the last text set, copied";
  // Arguments that are not results keep what the caller passed. The identifier is the exception:
  // it can be set like a result, and then reads 8 and counts as changed.
  EXPECT_EQ(call.number(1), 4);
  EXPECT_EQ(call.text(2), "in");
  EXPECT_FALSE(call.is_set(1));
  EXPECT_EQ(call.list_id(3), 8);
  EXPECT_TRUE(call.changed(3));
}

// The record is complete but no routine is running on it. The counts, codes and slots used here
// would suit its two result arguments, so the refusals can only come from the call not being
// active.
TEST_F(HostRoutinesTest, ServicesRefuseCallsThatAreNotRunning) {
  RoutineCall call;
  call.add_result();
  call.add_text_result();
  wm_call* record = call.record();
  int32_t count = -1;
  EXPECT_EQ(host_routine_get_args(record, nullptr, 0, 2, &count, 4, nullptr, nullptr, 1, nullptr,
                                  nullptr),
            wm_status_bad_call);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(host_routine_get_args(nullptr, nullptr, 0, 0, &count), wm_status_bad_call);
  EXPECT_EQ(host_routine_set_num(record, 2, 1.0, 0), wm_status_bad_call);
  EXPECT_EQ(host_routine_set_char(record, 3, "x", 1), wm_status_bad_call);
  EXPECT_FALSE(call.is_set(1));
  EXPECT_FALSE(call.is_set(2));
}

TEST_F(HostRoutinesTest, RoutinesAreCalledByNumberFromOne) {
  struct Case {
    const void* data;
    int32_t number;
    std::optional<int32_t> result;
  };
  int other = 0;
  // Number 4 is the table's fourth entry. Number 6 exists but is empty, 0 and -1 lie before the
  // first entry and 8 after the seventh, and the address of other has no table registered. In
  // these cases the result is empty, which differs from a routine that returned 0.
  const Case cases[] = {
      {&module, 4, 101}, {&module, 5, 102}, {&module, 6, std::nullopt},  // an empty entry
      {&module, 0, std::nullopt}, {&module, 8, std::nullopt}, {&module, -1, std::nullopt},
      {&other, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    RoutineCall call;
    EXPECT_EQ(routines().call(c.data, c.number, call), c.result) << "routine " << c.number;
  }

  // A call that is running already cannot be made again from inside it.
  RoutineCall call;
  g_reentered = &call;
  g_reentered_module = &module;
  // The outer routine returns 0 after the refused inner call, so the refusal does not disturb the
  // call in progress.
  ASSERT_EQ(run(7, call), 0);
  EXPECT_TRUE(g_reentry_refused);
}

// --- Allocation failures ---------------------------------------------------------------

TEST_F(HostRoutinesTest, MemFailedTellsOfFailedHostAllocationsOnThisThread) {
  host_allocator* alloc = host.object()->host_alloc;
  struct Case {
    const char* what;
    std::function<void()> action;
    // Reading the note clears it, so a failure shows as 1 and then 0. Code that needs the answer
    // twice has to keep it.
    int32_t first, second;  // two calls of host_util_mem_failed after it
  };
  const Case cases[] = {
      {"nothing failed", [] {}, 0, 0},
      {"host allocator succeeded",
       [&] { alloc->free(alloc, alloc->alloc(alloc, 8, 0), 0, 4); }, 0, 0},
      {"host allocator failed",
       [&] {
         // Makes the next allocation fail. It is armed right before the one under test so that no
         // other allocation uses it up.
         host.faults().fail_nth(1);
         EXPECT_EQ(alloc->alloc(alloc, 8, 0), nullptr);
       },
       1, 0},
      {"pool allocation failed",
       [&] {
         host.faults().fail_nth(1);
         EXPECT_EQ(pool->alloc(pool, 16, 0), nullptr);
       },
       1, 0},
      {"pool reallocation failed",
       [&] {
         // The block is allocated before the fault is armed, so that the growth to 4096 bytes is
         // what fails. The failed reallocation leaves the old block in place, and it still has to
         // be freed.
         void* block = pool->alloc(pool, 16, 0);
         ASSERT_NE(block, nullptr);
         host.faults().fail_nth(1);
         EXPECT_EQ(pool->realloc(pool, block, 4096, 0), nullptr);
         pool->free(pool, block);
       },
       1, 0},
      {"pool creation failed",
       [&] {
         host.faults().fail_nth(1);
         EXPECT_EQ(host_sys_pool_new(host_pool_params_zeroed, nullptr, "FAILS"), nullptr);
       },
       1, 0},
      {"failed on another thread",
       [&] {
         // The fault, the failure and the first reading all happen on the other thread. The join
         // comes before the check, so that there has been written by then, and this thread must
         // afterwards read 0 for a failure that was not its own.
         int32_t there = -1;
         std::thread other([&] {
           host.faults().fail_nth(1);
           alloc->alloc(alloc, 8, 0);
           there = host_util_mem_failed();
         });
         other.join();
         EXPECT_EQ(there, 1) << "the failing thread sees it";
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_util_mem_failed();  // a clean start
    c.action();
    // Disarms a fault that was not used up, so that it cannot hit an allocation of a later case.
    host.faults().clear();
    EXPECT_EQ(host_util_mem_failed(), c.first);
    EXPECT_EQ(host_util_mem_failed(), c.second) << "each call clears the note";
  }
}

// Starts at -1, which shows whether the probe ran at all: its own answer would be 0 or 1.
int32_t g_failed_inside = -1;
int32_t mem_probe_routine(wm_call*, void*) {
  g_failed_inside = host_util_mem_failed();
  return 0;
}

TEST_F(HostRoutinesTest, ARoutineCallStartsWithNoAllocationFailureNoted) {
  // A table of its own under another data address, so routine 1 here is the probe and the
  // fixture's numbering stays as it is.
  void* table[] = {address(&mem_probe_routine)};
  int data = 0;
  ASSERT_EQ(host.part<FunctionTables>().register_table(table, table, 1, nullptr, &data), 0);
  host.faults().fail_nth(1);
  host_allocator* alloc = host.object()->host_alloc;
  ASSERT_EQ(alloc->alloc(alloc, 8, 0), nullptr);
  RoutineCall call;
  // The failure above was noted on this thread and has not been read. The host must clear the note
  // before it enters the routine, which would otherwise take an old failure for one of its own.
  ASSERT_EQ(routines().call(&data, 1, call), 0);
  EXPECT_EQ(g_failed_inside, 0);
}

// --- One character (code 7) ----------------------------------------------------------------

char g_letter = 0;
// Handed over as an int because it is a variable argument, where a char would be widened to int
// anyway.
int g_letter_word = 'U';

// The character code takes two items, the cell and then a descriptor letter. The cell is set to
// '?' first, so a refused unpacking can be told from one that stored a byte.
int32_t one_char_routine(wm_call* call, void* object) {
  g_letter = '?';
  int32_t count = 0;
  return host_routine_get_args(call, object, 1, 1, &count, wm_code_one_char, &g_letter, g_letter_word);
}

TEST_F(HostRoutinesTest, OneCharacterArgumentsGiveTheirByte) {
  void* table[] = {address(&one_char_routine)};
  int data = 0;
  ASSERT_EQ(host.part<FunctionTables>().register_table(table, table, 1, nullptr, &data), 0);
  struct Case {
    const char* what;
    bool as_text;  // passed as a character argument instead
    int letter_word;
    int32_t status;
    char byte;
  };
  // All three cases pass the letter E. A wrong descriptor letter is reported as an unknown code,
  // and a text is a kind mismatch even when it is one character long, so the two sorts of argument
  // do not stand in for each other.
  const Case cases[] = {
      {"the mode letter", false, 'U', 0, 'E'},
      {"another descriptor letter", false, 'L', wm_status_unknown_code, '?'},
      {"a text where one character is declared", true, 'U', wm_status_kind_mismatch, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineCall call;
    if (c.as_text)
      call.add_text("E");
    else
      call.add_char('E');
    g_letter_word = c.letter_word;
    ASSERT_EQ(routines().call(&data, 1, call), c.status);
    EXPECT_EQ(g_letter, c.byte);
    EXPECT_EQ(call.text(1), "E") << "the caller still reads its argument";
  }
  // SetUp does not reset this global, so the test puts it back itself.
  g_letter_word = 'U';
}

// --- The caller's list context (63/107) ---------------------------------------------------
// A routine passes 63/107 records that are not call records (the action editor
// its own state). While it runs, neither a look-alike of its record (same
// number and slots, another frame) nor plain bytes are read as a call: both
// give the host's routine context, whose record at +1472 is null.

slist_ctx* g_other_context = nullptr;
std::vector<slist_ctx*> g_contexts;

// The look-alike shares the serial and slots of the running call and differs in its frame, whose
// lists name another context. A host that went by the serial would follow that frame and return
// g_other_context. The state buffer holds 0xA5 in each byte, so any pointer read from it would
// lead nowhere useful.
int32_t context_routine(wm_call* call, void*) {
  wm_frame other_frame = *call->frame;
  other_frame.lists = g_other_context;
  wm_call look_alike = *call;
  look_alike.frame = &other_frame;
  unsigned char state[sizeof(wm_call)];
  std::memset(state, 0xA5, sizeof state);
  g_contexts = {host_disp_call_context(&look_alike, nullptr, nullptr, nullptr),
                host_disp_call_context(reinterpret_cast<wm_call*>(state), nullptr, nullptr,
                                       nullptr)};
  return 0;
}

TEST_F(HostRoutinesTest, CallContextNeverReadsARecordThatIsNoRunningCall) {
  void* table[] = {address(&context_routine)};
  int data = 0;
  ASSERT_EQ(host.part<FunctionTables>().register_table(table, table, 1, nullptr, &data), 0);
  // Must be made before the call, since the routine puts it into the copied frame. It also has to
  // differ from the host's routine context, or a wrong answer would look right.
  g_other_context = lists().new_context("OTHER");
  RoutineCall call;
  ASSERT_EQ(routines().call(&data, 1, call), 0);
  slist_ctx* const routine_context = routines().context();
  ASSERT_EQ(g_contexts.size(), 2u);
  for (slist_ctx* ctx : g_contexts) {
    // Asserted before the raw read, because the offset is meant for this context and the test ends
    // here if another one came back.
    ASSERT_EQ(ctx, routine_context);
    void* record_1472 = &g_seen;  // anything but null
    std::memcpy(&record_1472, reinterpret_cast<const char*>(ctx) + 1472, sizeof record_1472);
    EXPECT_EQ(record_1472, nullptr);
  }
}

// --- Item kinds by position ---------------------------------------------------------------

TEST_F(HostRoutinesTest, KindAtGivesTheItemsKindLetter) {
  SLIST* list = make();
  SLIST* sub = make();
  // Item p gets kinds[p - 1], so the order matters: 'O' is last and is what position -1 must
  // report, and position 12 lies just past the eleven items.
  const char kinds[] = {'N', '#', 'I', 'S', 'B', 'C', 'P', '$', 'T', 'L', 'O'};
  for (char k : kinds) {
    SlistValue v;
    // The two list kinds carry the identifier of a real list and the text kinds a one-character
    // text; the remaining kinds keep the default value.
    if (k == 'L' || k == 'O') v.whole = sub->id;
    if (k == 'C' || k == 'P' || k == '$' || k == 'T') v.text = "t", v.text_length = 1;
    ASSERT_EQ(lists().insert(list, -1, "X", 1, k, v), 0) << k;
  }
  for (int32_t p = 1; p <= list->count; ++p)
    EXPECT_EQ(host_slist_kind_at(list, p), kinds[p - 1]) << p;
  struct Case {
    const char* what;
    void* list;
    int32_t position;
    int32_t kind;
  };
  int not_a_list = 0;
  // Positions out of range, an empty list, a null pointer and an object that is no list all answer
  // 0, which is none of the kind letters.
  const Case cases[] = {
      {"last", list, -1, 'O'},        {"position 0", list, 0, 0},
      {"after the last", list, 12, 0}, {"empty list", sub, 1, 0},
      {"null list", nullptr, 1, 0},    {"not a list", &not_a_list, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(host_slist_kind_at(c.list, c.position), c.kind) << c.what;
}

// --- Named look-ups in long lists ----------------------------------------------------------

// The answer of a look-up by a plain scan: case-blind (ASCII, as the host's
// upper-case table), trailing blanks ignored, the occurrence-th match from
// the start position in the occurrence's direction.
std::string folded(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Only trailing blanks were dropped above, so " A" and "A" remain different names.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An item without a name is not the same as one named "": the flag keeps the first from matching a
// look-up of the empty name.
struct RefItem {
  bool named;
  std::string name;
  double value;
};

// The independent answer the index is held against. For items A, B, A, the second A from 1 is at
// 3, and occurrence -1 from -1 starts at the end and also gives 3. A start of 4 gives 0 going
// forwards, as the loop has nothing to visit, but falls back to the last item going backwards. An
// occurrence of 0 counts as 1.
int32_t reference_find(const std::vector<RefItem>& items, const std::string& name,
                       int32_t occurrence, int32_t start) {
  const int32_t count = static_cast<int32_t>(items.size());
  if (count == 0) return 0;
  if (occurrence == 0) occurrence = 1;
  const std::string want = folded(name);
  auto match = [&](int32_t p) {
    return items[p - 1].named && folded(items[p - 1].name) == want;
  };
  if (occurrence > 0) {
    // The occurrence is counted down on matches alone, because && skips the decrement for other
    // items.
    for (int32_t p = std::max(start, 1); p <= count; ++p)
      if (match(p) && --occurrence == 0) return p;
  } else {
    for (int32_t p = (start < 1 || start > count) ? count : start; p >= 1; --p)
      if (match(p) && ++occurrence == 0) return p;
  }
  return 0;
}

TEST_F(HostRoutinesTest, NamedLookUpsAgreeWithAScanThroughEveryChange) {
  // A fixed seed gives the same sequence of changes on each run, so the round named in a failure
  // can be reached again.
  std::mt19937 random(20240611);
  // Several spellings fold to one name: "A", "a" and "A  " are equal, as are "B" and "b ", and the
  // two long ones. " A" is distinct because of its leading blank, and "" is a name like the
  // others.
  const std::vector<std::string> names = {"A", "a", "A  ", "B", "b ", "ROW_0123456789ABCDEF",
                                          "row_0123456789abcdef", "x y", "", " A", "C"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  SLIST* list = make();
  std::vector<RefItem> ref;
  bool indexed_seen = false;
  for (int round = 0; round < 4000; ++round) {
    const std::size_t op = pick(10);
    const std::string& name = names[pick(names.size())];
    // The round serves as the value, so a look-up that lands on the wrong item of the same name
    // shows by its number.
    const double value = round;
    if (op < 4) {  // insert somewhere, named or not
      // Appends with -1 about one time in three, and otherwise picks a position from 1 to one past
      // the end, so items also go in before indexed ones and shift their positions.
      const int32_t position = ref.empty() || pick(3) == 0
                                   ? -1
                                   : static_cast<int32_t>(1 + pick(ref.size() + 1));
      const bool named = pick(8) != 0;
      ASSERT_EQ(host_slist_insert_num(list, value, position, named ? name.c_str() : nullptr,
                                      static_cast<int32_t>(name.size())),
                0);
      const std::size_t at = position == -1 ? ref.size() : static_cast<std::size_t>(position - 1);
      ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(at), RefItem{named, name, value});
    } else if (op < 6 && !ref.empty()) {  // remove one
      const std::size_t at = pick(ref.size());
      ASSERT_EQ(host_slist_delete_item(list, static_cast<int32_t>(at + 1)), 0);
      ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 6) {  // set by name: the first match, or appended
      ASSERT_EQ(host_slist_set_num(list, value, name.c_str(), static_cast<int32_t>(name.size()),
                                   1, 1),
                0);
      // The position is worked out on the model before the model changes. Setting touches the
      // first match only, so later items of the same name keep their values.
      const int32_t p = reference_find(ref, name, 1, 1);
      if (p == 0)
        ref.push_back({true, name, value});
      else
        ref[static_cast<std::size_t>(p - 1)].value = value;
    } else if (op == 7 && ref.size() < 200 && pick(20) == 0) {  // copy onto its own end
      // Source and target are the same list, so the copy must stop at the items that were there at
      // the start instead of running after its own additions. The model is doubled from a separate
      // copy, since a vector may not insert a range of its own elements.
      ASSERT_NE(host_slist_copy(list, 0, list, nullptr), 0);
      const std::vector<RefItem> again = ref;
      ref.insert(ref.end(), again.begin(), again.end());
    } else if (op == 8 && pick(200) == 0) {  // emptied
      ASSERT_EQ(host_slist_delete(list, slist_keep_list, nullptr), 0);
      ref.clear();
      // Emptying also discards the index, so none of its old positions can answer for items added
      // later.
      EXPECT_FALSE(lists().name_indexed(list));
    }
    // Look-ups from every kind of start and occurrence.
    const int32_t count = static_cast<int32_t>(ref.size());
    for (int probe = 0; probe < 4; ++probe) {
      const std::string& wanted = names[pick(names.size())];
      // Gives -3 to 3, so forward, backward and zero occurrences are all tried.
      const int32_t occurrence = static_cast<int32_t>(pick(7)) - 3;
      const int32_t starts[] = {-1, 0, 1, count / 2, count, count + 1};
      const int32_t start = starts[pick(6)];
      const int32_t expected = reference_find(ref, wanted, occurrence, start);
      ASSERT_EQ(host_slist_find(list, wanted.c_str(), static_cast<int32_t>(wanted.size()),
                                occurrence, start),
                expected)
          << "round " << round << ": '" << wanted << "' occurrence " << occurrence << " from "
          << start << " in " << count;
      // No item has the value -1, as the rounds start at 0, so an untouched cell cannot pass for a
      // found value.
      double got = -1;
      const int32_t first = reference_find(ref, wanted, 1, 1);
      const int32_t status = host_slist_get_num(list, wanted.c_str(),
                                                static_cast<int32_t>(wanted.size()), 1, 1, &got, -1);
      ASSERT_EQ(status, first == 0 ? slist_not_found : slist_ok);
      if (first != 0) {
        ASSERT_EQ(got, ref[static_cast<std::size_t>(first - 1)].value);
      }
    }
    // Checked after the probes, so the list has had look-ups at its present length. From the
    // minimum length on it must be indexed, or the comparisons above would be testing the host's
    // scan and not its index.
    if (ref.size() >= HostLists::name_index_min_items) {
      ASSERT_TRUE(lists().name_indexed(list)) << "round " << round;
      indexed_seen = true;
    }
    // Compares the index with the list itself, which can reveal a bad entry that no probe has
    // asked for yet. The last round checked here is 3977, and the check after the loop covers the
    // 22 that follow.
    if (round % 97 == 0) {
      ASSERT_TRUE(lists().index_consistent(list)) << "round " << round;
    }
  }
  EXPECT_TRUE(lists().index_consistent(list));
  // Guards against a test that passes without having reached the index.
  EXPECT_TRUE(indexed_seen);
}

TEST_F(HostRoutinesTest, ItemsAppendedByCopyAndStoredFormAreFoundByName) {
  // The host appends items to an indexed list by copying and by reading a
  // stored list, too; the index takes them in like items inserted one by one.
  SLIST* source = make();
  for (int i = 0; i < 50; ++i) {
    // Names V0 to V24 come round twice, so item i and item i + 25 share a name.
    const std::string name = "V" + std::to_string(i % 25);  // each name twice
    ASSERT_EQ(host_slist_insert_num(source, i, -1, name.c_str(), -1), 0);
  }
  constexpr int32_t before = 10;
  auto indexed_target = [&] {
    SLIST* l = make();
    for (int i = 0; i < before; ++i)
      host_slist_insert_num(l, -i, -1, ("W" + std::to_string(i)).c_str(), -1);
    // The look-up finds W9 at position 10 and the list must be indexed afterwards. The index
    // therefore exists before anything is appended, and the appending itself has to keep it up.
    EXPECT_EQ(host_slist_find(l, "w9", 2, 1, 1), before);
    EXPECT_TRUE(lists().name_indexed(l));
    return l;
  };
  SLIST* copied = indexed_target();
  // The call returns the identifier of the target, here the existing list, which shows that no new
  // one was made.
  ASSERT_EQ(host_slist_copy(source, 0, copied, nullptr), copied->id);
  SLIST* decoded = indexed_target();
  ASSERT_EQ(lists().decode(lists().encode(source), decoded), 0);
  for (SLIST* l : {copied, decoded}) {
    ASSERT_TRUE(lists().name_indexed(l));
    ASSERT_EQ(l->count, before + 50);
    for (int i = 0; i < 25; ++i) {
      // Lower case with two trailing blanks, so a match depends on the appended names having been
      // folded when the index took them in.
      const std::string name = "v" + std::to_string(i) + "  ";
      // The ten old items come first: v3 is found at 14, its second occurrence at 39, and the
      // first one counted from the end is also 39. A third occurrence does not exist and gives 0.
      EXPECT_EQ(host_slist_find(l, name.c_str(), -1, 1, 1), before + i + 1);
      EXPECT_EQ(host_slist_find(l, name.c_str(), -1, 2, 1), before + i + 26);
      EXPECT_EQ(host_slist_find(l, name.c_str(), -1, -1, -1), before + i + 26);
      EXPECT_EQ(host_slist_find(l, name.c_str(), -1, 3, 1), 0);
    }
    // The items present before the append must keep their positions.
    EXPECT_EQ(host_slist_find(l, "W0", 2, 1, 1), 1);
    EXPECT_TRUE(lists().index_consistent(l));
  }
}

// --- Messages of table 421 -------------------------------------------------------------------

TEST_F(HostRoutinesTest, MatrixMessagesFitTheRoutinesBuffer) {
  // The buffer is larger than the 80 characters allowed, so a message that is too long shows in
  // its length.
  for (int32_t number : {141, 2000, 2001, 2002, 2003, 2004, 2005, 2008, 2009, 2010, 2011, 2012, 2013}) {
    char buffer[200];
    const int32_t n = msg_format(nullptr, buffer, sizeof buffer, 421, number);
    EXPECT_GT(n, 0) << number;
    EXPECT_LE(n, 80) << number;
    // A length below zero would become a huge size in the conversion; as the expectation above
    // does not stop the test, it is held at 0 here.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))).find('%'),
              std::string::npos)
        << number << ": takes no insertion";
  }
  char buffer[200];
  // This message takes a length and a name: with 5 and IDENTITY it must show IDENT and not the
  // letter after it.
  const int32_t n = msg_format(nullptr, buffer, sizeof buffer, 421, 112, 5, "IDENTITY");
  ASSERT_GT(n, 0);
  const std::string text(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(text.find("IDENT"), std::string::npos) << text;
  EXPECT_EQ(text.find("IDENTI"), std::string::npos) << "the length bounds the name: " << text;
}

// --- qelhost's example matrix ----------------------------------------------------------------

TEST_F(HostRoutinesTest, ExampleMatrixIsASymmetricListOfNamedRows) {
  std::ifstream in(QEL_SOURCE_DIR "/examples/matrix.xml");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  SLIST* matrix = make();
  slxml_owner owner{};
  // The parser is given an existing list as its target, so the document's items land in matrix and
  // can be read from there.
  owner.pool = pool;
  owner.target = matrix;
  owner.target_id = matrix->id;
  ASSERT_EQ(xml2sl_parse(&owner, text.str().c_str()), 0);

  const int32_t n = matrix->count;
  ASSERT_EQ(n, 3);
  std::vector<std::string> variables;
  for (int32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(host_slist_kind_at(matrix, i), 'L');
    const char* name = nullptr;
    int16_t length = 0;
    ASSERT_EQ(host_slist_name_at(matrix, i, &name, &length), 0);
    // Built from the pointer and the length the host returned, without relying on a NUL at the end
    // of the name.
    variables.emplace_back(name, static_cast<std::size_t>(length));
  }
  // Follows a row name to the identifier of its list and reads the column's number there. The
  // value starts as NaN, so a failed look-up also fails the finiteness check. EXPECT is used
  // because ASSERT returns without a value and cannot stand in a function that returns one.
  auto element = [&](const std::string& row, const std::string& column) {
    int32_t id = 0;
    EXPECT_EQ(host_slist_get_list(matrix, row.c_str(), -1, 1, 1, &id, 0), 0) << row;
    double v = std::nan("");
    EXPECT_EQ(host_slist_get_num(lists().from_id(id), column.c_str(), -1, 1, 1, &v, 0), 0)
        << row << "/" << column;
    return v;
  };
  for (const std::string& a : variables)
    for (const std::string& b : variables) {
      // Symmetry alone would not be enough, since two equal infinities would pass it.
      EXPECT_TRUE(std::isfinite(element(a, b))) << a << "/" << b;
      EXPECT_EQ(element(a, b), element(b, a)) << a << "/" << b;
    }
}

}  // namespace host_routines_test
}  // namespace
