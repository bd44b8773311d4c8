// The headless display manager as modules reach it through vectors 63 and
// 107: the event log and the window table, who owns a frame's argument list,
// modal frames answered from a queue, a user closing a window, the fault
// points, the frame view's text, the help library QELHELP with its RSKGRAF
// catalog (made at start, read-only, whole for processes starting at once),
// threads opening windows side by side, the action editor's variable frame
// with its frame objects, its help program and its editor windows in the
// window table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_display.h"
#include "abi/host_editor.h"
#include "abi/host_list.h"
#include "abi/host_window.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "platform/host/editor/editor.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/catalog.h"
#include "platform/store/help_library.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;
using qel::platform::HostLists;
using qel::platform::SlistValue;

name32 counted(const char* text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n.name, text, static_cast<std::size_t>(n.length));
  return n;
}

// The display services as a module calls them: through the host's slots.
template <class Row>
auto slot(qel::platform::Host& host) {
  return reinterpret_cast<typename Row::type*>(host.service(Row::vector, Row::slot));
}

class DisplayManagerTest : public qel::test::RootedHostFixture {
 protected:
  DisplayManagerTest() : RootedHostFixture("display") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    lists = &host.part<HostLists>();
    manager = &host.part<DisplayManager>();
    lists_before = lists->list_count();
  }

  int32_t new_list() {
    SLIST* l = lists->create(nullptr, 71);
    EXPECT_NE(l, nullptr);
    return l != nullptr ? l->id : 0;
  }
  void add_int(int32_t list, const char* name, int64_t v) {
    SlistValue value;
    value.whole = v;
    ASSERT_EQ(lists->insert(lists->from_id(list), -1, name, -1, 'I', value), 0);
  }
  void add_num(int32_t list, const char* name, double v) {
    SlistValue value;
    value.num = v;
    ASSERT_EQ(lists->insert(lists->from_id(list), -1, name, -1, 'N', value), 0);
  }
  void add_text(int32_t list, const char* name, const char* text) {
    SlistValue value;
    value.text = text;
    value.text_length = -1;
    ASSERT_EQ(lists->insert(lists->from_id(list), -1, name, -1, 'C', value), 0);
  }
  void add_list(int32_t list, const char* name, int32_t sub) {
    SlistValue value;
    value.whole = sub;
    ASSERT_EQ(lists->insert(lists->from_id(list), -1, name, -1, 'L', value), 0);
  }
  // A display frame's argument list as the launcher makes it.
  int32_t display_arguments(int32_t object, int32_t root) {
    const int32_t l = new_list();
    add_int(l, "RSKGOBJ", object);
    add_int(l, "BYNAV", root);
    add_int(l, "TABNO", 1);
    add_text(l, "LIBNAME", "QELHELP");
    add_text(l, "CATALOG", "RSKGRAF");
    return l;
  }

  // Opens a frame from the current display as the launchers do; the window id.
  int32_t open(const char* entry, int32_t list, void* env = nullptr, bool work = true,
               const char* catalog = "RSKGRAF") {
    auto& h = host;
    const int32_t display = slot<qel::svc::host_disp_current>(h)(nullptr);
    host_disp_rec* rec = slot<qel::svc::host_disp_record>(h)(display);
    if (rec == nullptr) return -1;
    rec->flags |= host_disp_flag_frame_open;
    const name32 cat = counted(catalog);
    const name32 ent = counted(entry);
    host_frame_work area{};
    const int32_t s = slot<qel::svc::host_disp_frame_run>(h)(
        env, "QELHELP ", &cat, &ent, "FRAME   ", 'A', 0, 'C', 32, work ? &area : nullptr, list);
    if (s != 0) return -1000;
    return slot<qel::svc::host_disp_window_id>(h)(rec->frame);
  }
  int16_t run_modal(const char* entry, int32_t list, void* env = nullptr) {
    const name32 cat = counted("RSKGRAF");
    const name32 ent = counted(entry);
    host_frame_params params{};
    params.list = list;
    return slot<qel::svc::host_call_frame>(host)("QELHELP ", &cat, &ent, "FRAME   ", env, 0, 0,
                                                  &params, 0, 0);
  }
  // The help program as the action editor runs it: 0 or the status.
  int32_t run_program(int32_t list, void* window = nullptr) {
    const name32 cat = counted("RISKUI");
    const name32 ent = counted("RISKHELP");
    host_frame_params params{};
    params.list = list;
    return slot<qel::svc::host_call_program>(host)("QELHELP ", &cat, &ent, "YUL     ", window, 0,
                                                    &params, 0, nullptr);
  }
  // The action editor's frames and program exist besides what the store holds.
  void accept_action_entries() {
    manager->set_frame_check([](qel::platform::Host& h, std::string_view library,
                                std::string_view catalog, std::string_view entry,
                                std::string_view type) {
      if (catalog == "RSKACT" || catalog == "RISKUI") return 0;
      return qel::store::frame_entry_check(h, library, catalog, entry, type);
    });
  }
  // An integer item's value, -1 when the list has no such integer.
  int64_t int_item(int32_t list, const char* name) {
    int32_t status = 0;
    const slist_item* item = lists->find_item(lists->from_id(list), name,
                                              static_cast<int32_t>(std::strlen(name)), 1, 1, status);
    return item != nullptr && item->kind == 'I' ? item->value.whole : -1;
  }
  std::string view(int32_t list) { return qel::platform::frame_view_of(*lists, list).text(); }
  bool logged(const std::string& part) {
    for (const std::string& line : host.log().lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  HostLists* lists = nullptr;
  DisplayManager* manager = nullptr;
  std::size_t lists_before = 0;
};

// Every call is logged in order with all its arguments; windows get ids from
// 1 upwards that are never used again; the front-most window follows opens,
// activations and closes.
TEST_F(DisplayManagerTest, EventLogAndWindowTable) {
  int env_a = 0, env_b = 0;
  manager->name_env(&env_a, "frameA");
  manager->name_env(&env_b, "frameB");
  manager->clear_events();
  const int32_t first = open("BYDSPPDF", display_arguments(7, 0), &env_a);
  const int32_t second = open("BYTABCC", display_arguments(7, 0), &env_b, false);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  auto& h = host;
  EXPECT_EQ(slot<qel::svc::host_disp_activate>(h)(first, 0, &env_b), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_close>(h)(second, 0), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_exists>(h)(second), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_exists>(h)(first), 1);
  EXPECT_EQ(slot<qel::svc::host_disp_close>(h)(second, 0), static_cast<int32_t>(host_window_unknown));
  const int32_t third = open("BYDSPPLC", display_arguments(7, 0), &env_a);
  EXPECT_EQ(third, 3) << "a closed window's id is not used again";

  const std::string text = manager->events_text();
  // The list ids depend on what the fixture made before; take them from the table.
  const auto rows = manager->windows();
  ASSERT_EQ(rows.size(), 3u);
  const std::string l1 = std::to_string(rows[0].list), l2 = std::to_string(rows[1].list),
                    l3 = std::to_string(rows[2].list);
  const std::string run =
      " library=\"QELHELP \" catalog=RSKGRAF(7) entry=";
  EXPECT_EQ(text,
            "1 current task=null -> 1\n"
            "2 record display=1 -> record\n"
            "3 frame_run env=frameA" + run + "BYDSPPDF(8) type=\"FRAME   \" mode='A' 0 style='C' "
            "option=32 work=2368 list=" + l1 + " display=1 flags=0x40000 -> 0 window=1\n"
            "4 window_id frame=1 -> 1\n"
            "5 current task=null -> 1\n"
            "6 record display=1 -> record\n"
            "7 frame_run env=frameB" + run + "BYTABCC(7) type=\"FRAME   \" mode='A' 0 style='C' "
            "option=32 work=null list=" + l2 + " display=1 flags=0x40000 -> 0 window=2\n"
            "8 window_id frame=2 -> 2\n"
            "9 activate window=1 0 env=frameB -> 0\n"
            "10 close window=2 0 -> 0\n"
            "11 exists window=2 -> 0\n"
            "12 exists window=1 -> 1\n"
            "13 close window=2 0 -> " + std::to_string(static_cast<int32_t>(host_window_unknown)) + "\n"
            "14 current task=null -> 1\n"
            "15 record display=1 -> record\n"
            "16 frame_run env=frameA" + run + "BYDSPPLC(8) type=\"FRAME   \" mode='A' 0 style='C' "
            "option=32 work=2368 list=" + l3 + " display=1 flags=0x40000 -> 0 window=3\n"
            "17 window_id frame=3 -> 3\n");
  EXPECT_EQ(rows[0].entry, "BYDSPPDF");
  EXPECT_EQ(rows[0].frame, "QELHELP.RSKGRAF.BYDSPPDF.FRAME");
  EXPECT_TRUE(rows[0].open);
  EXPECT_FALSE(rows[1].open);
  EXPECT_FALSE(rows[1].user_closed);
  EXPECT_TRUE(rows[2].front);
  EXPECT_FALSE(rows[0].front);
  EXPECT_EQ(manager->newest_open("bydsppdf"), 1);
  EXPECT_EQ(manager->newest_open("BYTABCC"), 0);
  // Bringing the first one back puts it in front of the newer one.
  EXPECT_EQ(slot<qel::svc::host_disp_activate>(h)(first, 0, nullptr), 0);
  EXPECT_TRUE(manager->window(first)->front);
  EXPECT_FALSE(manager->window(third)->front);
}

// The frame owns its argument list: it goes when the window closes, by the
// module or by the user, and when the manager ends with windows still open.
TEST_F(DisplayManagerTest, ArgumentListsGoWithTheirWindows) {
  const int32_t a = display_arguments(1, 0), b = display_arguments(1, 0);
  const int32_t wa = open("BYDSPPLC", a), wb = open("BYDSPPLS", b);
  EXPECT_EQ(manager->held_lists(), 2u);
  EXPECT_EQ(slot<qel::svc::host_disp_close>(host)(wa, 0), 0);
  EXPECT_EQ(lists->from_id(a), nullptr);
  EXPECT_EQ(manager->close_by_user(wb), 0);
  EXPECT_EQ(lists->from_id(b), nullptr);
  EXPECT_EQ(manager->held_lists(), 0u);
  EXPECT_EQ(lists->list_count(), lists_before);

  // A manager that ends with windows open deletes their lists, and no other.
  const int32_t kept = new_list();
  {
    DisplayManager own(host);
    const name32 cat = counted("RSKGRAF"), ent = counted("BYDSPSIM");
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(own.frame_run(nullptr, "QELHELP ", &cat, &ent, "FRAME   ", 'A', 0, 'C',
                              i == 0 ? 'R' : 32, nullptr, display_arguments(2, 0)),
                0);
    EXPECT_EQ(own.held_lists(), 3u);
    // The ninth argument as both callers pass it: a letter and a number.
    const std::string events = own.events_text();
    EXPECT_NE(events.find("option='R' work=null"), std::string::npos) << events;
    EXPECT_NE(events.find("option=32 work=null"), std::string::npos) << events;
    EXPECT_EQ(lists->list_count(), lists_before + 4);
  }
  EXPECT_EQ(lists->list_count(), lists_before + 1);
  EXPECT_NE(lists->from_id(kept), nullptr);
  lists->delete_id(kept, 0);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// A modal frame takes the next answer queued for its entry: the items by path
// (an integer item leading into the list it names), then RC and RC_MSG; its
// event keeps the view at the run and after the answer. With nothing queued
// it sets RC 0 only and says so in the log.
TEST_F(DisplayManagerTest, ModalFramesAnswerFromTheQueue) {
  const int32_t attr = new_list();
  add_text(attr, "COLOR", "RED");
  add_text(attr, "EDITED", "N");
  const int32_t curve = new_list();
  add_list(curve, "ATTR", attr);
  const int32_t bonds = new_list();
  add_list(bonds, "YLD2", curve);
  const int32_t yld = new_list();
  add_list(yld, "BONDS", bonds);
  add_num(yld, "SHIFT", 0.5);
  const int32_t args = new_list();
  add_int(args, "RSKGOBJ", 12);
  add_int(args, "RSKGYLD", yld);
  add_text(args, "LIBNAME", "QELHELP");

  FrameAnswer answer;
  answer.settings = {{"RSKGYLD/BONDS/YLD2/ATTR/EDITED", FrameValue::of_text("Y")},
                     {"RSKGYLD/SHIFT", FrameValue::of_number(2)},
                     {"RSKGYLD/NOSUCH/X", FrameValue::of_number(1)},
                     {"COUNT", FrameValue::of_number(3)}};
  answer.rc = 4;
  answer.rc_msg = "done";
  manager->queue_answer("yldcurve", answer);
  EXPECT_EQ(manager->queued_answers("YLDCURVE"), 1u);
  manager->clear_events();
  EXPECT_EQ(run_modal("YLDCURVE", args), 0);
  EXPECT_EQ(manager->queued_answers("YLDCURVE"), 0u);

  const std::string before =
      "0 I RSKGOBJ 12\n"
      "0 I RSKGYLD -> list\n"
      "  1 L BONDS list\n"
      "    2 L YLD2 list\n"
      "      3 L ATTR list\n"
      "        4 C COLOR \"RED\"\n"
      "        4 C EDITED \"N\"\n"
      "  1 N SHIFT 0.5\n"
      "0 C LIBNAME \"QELHELP\"\n";
  const std::string after =
      "0 I RSKGOBJ 12\n"
      "0 I RSKGYLD -> list\n"
      "  1 L BONDS list\n"
      "    2 L YLD2 list\n"
      "      3 L ATTR list\n"
      "        4 C COLOR \"RED\"\n"
      "        4 C EDITED \"Y\"\n"
      "  1 N SHIFT 2\n"
      "0 C LIBNAME \"QELHELP\"\n"
      "0 I COUNT 3\n"
      "0 I RC 4\n"
      "0 C RC_MSG \"done\"\n";
  auto events = manager->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].call, "call_frame");
  EXPECT_EQ(events[0].view_at_run, before);
  EXPECT_EQ(events[0].view_after, after);
  EXPECT_EQ(view(args), after);
  EXPECT_TRUE(logged("could not set RSKGYLD/NOSUCH/X"));

  // Nothing queued: RC 0, RC_MSG and the rest as they were.
  EXPECT_EQ(run_modal("YLDCURVE", args), 0);
  std::string expected = after;
  expected.replace(expected.find("RC 4"), 4, "RC 0");
  EXPECT_EQ(view(args), expected);
  EXPECT_TRUE(logged("QELHELP.RSKGRAF.YLDCURVE.FRAME ran with no answer queued"));
  // The modal frame left its list to its caller.
  EXPECT_NE(lists->from_id(args), nullptr);
  lists->delete_id(args, 0);
  lists->delete_id(yld, slist_with_sublists);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// A user edits an open non-modal window's lists by the same paths: a list
// value replaces a sublist's items by copies of another list's; a path that
// leads nowhere is refused and the settings before it stay.
TEST_F(DisplayManagerTest, UserSetsItemsOfAnOpenWindow) {
  const int32_t old_items = new_list();
  add_text(old_items, "OLD", "x");
  const int32_t share = new_list();
  add_list(share, "VARS", old_items);
  const int32_t args = new_list();
  add_int(args, "SHARE", share);
  const int32_t w = open("BYTABCC", args);
  const int32_t replacement = new_list();
  add_num(replacement, "A", 1.5);
  add_text(replacement, "B", "two");

  EXPECT_EQ(manager->user_set(w, {{"SHARE/VARS", FrameValue::of_items(replacement)},
                                  {"SHARE/KIND", FrameValue::of_text("T")},
                                  {"SHARE/NOSUCH/X", FrameValue::of_number(1)},
                                  {"SHARE/LATE", FrameValue::of_number(1)}}),
            static_cast<int32_t>(host_frame_bad_request));
  EXPECT_EQ(manager->window_view(w).text(),
            "0 I SHARE -> list\n"
            "  1 L VARS list\n"
            "    2 N A 1.5\n"
            "    2 C B \"two\"\n"
            "  1 C KIND \"T\"\n");
  // The copies are the target's own: the source can go.
  lists->delete_id(replacement, 0);
  EXPECT_EQ(manager->window_view(w).text().find("gone"), std::string::npos);
  EXPECT_EQ(manager->user_set(w + 1, {{"SHARE/KIND", FrameValue::of_text("I")}}),
            static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(manager->close_by_user(w), 0);
  lists->delete_id(share, slist_with_sublists);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// A window the user closed no longer exists for the module: exists answers
// 0, activating or closing it is refused, and its list is gone.
TEST_F(DisplayManagerTest, UserClose) {
  const int32_t list = display_arguments(3, 0);
  const int32_t w = open("BYDSPPDF", list);
  ASSERT_EQ(slot<qel::svc::host_disp_exists>(host)(w), 1);
  EXPECT_EQ(manager->close_by_user(w), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_exists>(host)(w), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_activate>(host)(w, 0, nullptr),
            static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(slot<qel::svc::host_disp_close>(host)(w, 0), static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(manager->close_by_user(w), static_cast<int32_t>(host_window_unknown));
  EXPECT_TRUE(manager->window(w)->user_closed);
  EXPECT_EQ(lists->from_id(list), nullptr);
  EXPECT_EQ(manager->window_view(w).text(), "gone\n");
}

// display.window_id makes 63/89 answer 0 for a frame that opened;
// display.frame_run makes 63/133 open nothing and 107/4 run nothing.
TEST_F(DisplayManagerTest, FaultPoints) {
  host.faults().fail("display.window_id", 1);
  const int32_t list = display_arguments(1, 0);
  EXPECT_EQ(open("BYDSPPLC", list), 0);
  ASSERT_EQ(manager->windows().size(), 1u);
  EXPECT_TRUE(manager->windows()[0].open) << "the frame opened; only its id was not answered";
  EXPECT_EQ(slot<qel::svc::host_disp_window_id>(host)(manager->windows()[0].id), 1)
      << "one failure only";

  const int32_t other = display_arguments(1, 0);
  host.faults().fail("display.frame_run", static_cast<int32_t>(host_frame_bad_request));
  EXPECT_EQ(open("BYDSPPLC", other), -1000);
  EXPECT_EQ(manager->windows().size(), 1u);
  EXPECT_EQ(host.part<DisplayManager>().display_record(1)->frame, 0);

  host.faults().fail("display.frame_run", static_cast<int32_t>(host_frame_bad_request));
  EXPECT_NE(run_modal("YLDCURVE", other), 0);
  EXPECT_EQ(view(other).find("I RC "), std::string::npos) << "a frame that did not run sets no RC";
  lists->delete_id(other, 0);
}

// The event log keeps the newest events, numbered on, and counts the rest.
TEST_F(DisplayManagerTest, TheEventLogKeepsTheNewest) {
  manager->clear_events();
  const std::size_t calls = DisplayManager::max_events + 5;
  for (std::size_t i = 0; i < calls; ++i) manager->exists(static_cast<int32_t>(i));
  const auto events = manager->events();
  ASSERT_EQ(events.size(), DisplayManager::max_events);
  EXPECT_EQ(manager->dropped_events(), 5u);
  EXPECT_EQ(events.front().number, 6u);
  EXPECT_EQ(events.front().arguments, "window=5");
  EXPECT_EQ(events.back().number, calls);
}

// The view of a tree: every kind, a sublist reached twice printed once and
// then as a reference to where it was printed, a cycle, a list that is gone,
// an integer that is no link and unnamed items.
TEST_F(DisplayManagerTest, FrameViewText) {
  const int32_t coords = new_list();
  add_num(coords, "X", 1.25);
  add_num(coords, "Y", std::nan(""));
  const int32_t data = new_list();
  add_list(data, "DATA", coords);
  const int32_t display = new_list();
  add_text(display, "TITLE1", "a \"b\"\tc");
  add_list(display, "COORDS", coords);
  add_list(display, "BACK", display);
  const int32_t dead = new_list();
  add_list(display, "OLD", dead);
  SlistValue shortv;
  shortv.whole = -3;
  ASSERT_EQ(lists->insert(lists->from_id(display), -1, "NLNG", -1, 'S', shortv), 0);
  SlistValue nil;
  ASSERT_EQ(lists->insert(lists->from_id(display), -1, nullptr, 0, 'C', nil), 0);
  const int32_t root = new_list();
  add_list(root, "DATALIST", data);
  add_list(root, "DISPLAY", display);
  add_int(root, "NROWS", coords);  // a number, not a link
  const int32_t args = new_list();
  add_int(args, "RSKGOBJ", 5);
  add_int(args, "BYNAV", root);
  add_int(args, "TABNO", 2);
  ASSERT_EQ(lists->delete_id(dead, 0), 0);

  const std::string expected =
      "0 I RSKGOBJ 5\n"
      "0 I BYNAV -> list\n"
      "  1 L DATALIST list\n"
      "    2 L DATA list\n"
      "      3 N X 1.25\n"
      "      3 N Y .\n"
      "  1 L DISPLAY list\n"
      "    2 C TITLE1 \"a \\\"b\\\"\\x09c\"\n"
      "    2 L COORDS = BYNAV/DATALIST/DATA\n"
      "    2 L BACK = BYNAV/DISPLAY\n"
      "    2 L OLD gone\n"
      "    2 S NLNG -3\n"
      "    2 C - nil\n"
      "  1 I NROWS " + std::to_string(coords) + "\n"
      "0 I TABNO 2\n";
  EXPECT_EQ(view(args), expected);

  // The same lists through a window; the tree's shape as the view's items.
  const int32_t w = open("BYDSPPDF", args);
  const auto tree = manager->window_view(w);
  EXPECT_EQ(tree.text(), expected);
  ASSERT_EQ(tree.items.size(), 3u);
  EXPECT_EQ(tree.items[1].shape, qel::platform::FrameViewItem::Shape::list);
  EXPECT_EQ(tree.items[1].items[1].items[1].shape, qel::platform::FrameViewItem::Shape::alias);
  EXPECT_EQ(tree.items[1].items[1].items[1].value, "BYNAV/DATALIST/DATA");
  // The root goes: the rest of the tree is the caller's.
  EXPECT_EQ(slot<qel::svc::host_disp_close>(host)(w, 0), 0);
  EXPECT_EQ(view(args), "gone\n");
  // Deleting the root that holds COORDS twice frees it once.
  EXPECT_EQ(lists->delete_id(root, slist_with_sublists), 0);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// QELHELP: made at the first start under the root, read-only, with the six
// FRAME entries of RSKGRAF; a frame whose entry is not there is refused with
// its four-level name in the log; a catalog another version wrote is built
// again by the next host.
TEST_F(DisplayManagerTest, HelpLibrary) {
  const auto entry = host.part<qel::platform::HostLibrefs>().find("QELHELP");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->text, "Q:\\QELHELP");
  EXPECT_NE(entry->flags & qel::platform::host_libref_read_only, 0);
  const qel::store::Library lib = qel::store::library_of(*entry);
  EXPECT_TRUE(fs::exists(root / "Q" / "QELHELP" / "rskgraf.qel7bcat"));

  auto opened = qel::store::Catalog::open(lib, "RSKGRAF", qel::store::CatalogMode::read);
  ASSERT_EQ(opened.status, 0);
  std::vector<qel::store::CatalogEntry> entries;
  ASSERT_EQ(opened.value->entries(&entries), 0);
  std::vector<std::string> frames;
  for (const auto& e : entries)
    if (e.type == "FRAME") {
      frames.push_back(e.name + ":" + e.kind);
      std::vector<qel::store::CatalogItem> items;
      ASSERT_EQ(opened.value->read_items(e.name, e.type, &items), 0);
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0].name, "TITLE");
      EXPECT_EQ(items[1].text, e.name == "YLDCURVE" ? "Y" : "N");
    }
  EXPECT_EQ(frames, (std::vector<std::string>{"BYDSPPDF:L", "BYDSPPLC:L", "BYDSPPLS:L",
                                              "BYDSPSIM:L", "BYTABCC:L", "YLDCURVE:L"}));
  opened.value.reset();
  EXPECT_EQ(qel::store::Catalog::open(lib, "RSKGRAF", qel::store::CatalogMode::write).status,
            static_cast<int32_t>(host_member_read_only));

  // A missing FRAME entry, a missing catalog.
  const int32_t list = display_arguments(1, 0);
  EXPECT_EQ(open("NOSUCH", list), -1000);
  EXPECT_TRUE(logged("QELHELP.RSKGRAF.NOSUCH.FRAME"));
  EXPECT_NE(run_modal("BYTABCC2", list), 0);
  EXPECT_TRUE(logged("QELHELP.RSKGRAF.BYTABCC2.FRAME"));
  EXPECT_EQ(manager->windows().size(), 0u);
  lists->delete_id(list, 0);

  // Another version's catalog is rebuilt by the next start.
  {
    qel::store::Library writable = lib;
    writable.read_only = false;
    auto w = qel::store::Catalog::open(writable, "RSKGRAF", qel::store::CatalogMode::write);
    ASSERT_EQ(w.status, 0);
    const std::vector<std::string> old{"QELHELP generation 0"};
    ASSERT_EQ(w.value->write_lines("GENERATION", "VERSION", "", old), 0);
    ASSERT_EQ(w.value->remove("BYTABCC", "FRAME"), 0);
  }
  qel::platform::AssembledHost next;
  ASSERT_TRUE(next.part<qel::platform::HostPaths>().set_root(root));
  ASSERT_EQ(qel::store::assign_help_library(next), 0);
  auto again = qel::store::Catalog::open(lib, "RSKGRAF", qel::store::CatalogMode::read);
  ASSERT_EQ(again.status, 0);
  qel::store::CatalogEntry found;
  EXPECT_EQ(again.value->find("BYTABCC", "FRAME", &found), 0);
  std::vector<std::string> lines;
  ASSERT_EQ(again.value->read_lines("GENERATION", "VERSION", &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{std::string(qel::store::help_library_version)});
}

// Four processes starting at once on a fresh root each find every help
// catalog whole: a catalog is renamed into place complete, never seen
// half-built.
TEST_F(DisplayManagerTest, FourProcessesStartingAtOnce) {
  const fs::path shared = root / "fresh";
  fs::create_directories(shared);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      // Every child waits here until the parent closes the gate.
      if (::read(gate[0], &byte, 1) != 0) ::_exit(3);
      qel::platform::AssembledHost h;
      if (!h.part<qel::platform::HostPaths>().set_root(shared)) ::_exit(4);
      if (qel::store::assign_help_library(h) != 0) ::_exit(5);
      const auto e = h.part<qel::platform::HostLibrefs>().find("QELHELP");
      if (!e) ::_exit(6);
      for (const qel::store::HelpCatalog& help : qel::store::help_catalogs()) {
        auto cat = qel::store::Catalog::open(qel::store::library_of(*e), help.name,
                                             qel::store::CatalogMode::read);
        if (cat.status != 0) ::_exit(7);
        std::vector<qel::store::CatalogEntry> entries;
        if (cat.value->entries(&entries) != 0) ::_exit(8);
        if (entries.size() != help.entries.size() + 1) ::_exit(9);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "a process died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a process found a help catalog missing or partial";
  }
  std::set<std::string> left;
  for (const auto& f : fs::directory_iterator(shared / "Q" / "QELHELP"))
    left.insert(f.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"riskui.qel7bcat", "rskact.qel7bcat", "rskgraf.qel7bcat"}))
      << "no temporary left behind";
}

// Two threads, each from a display of its own, open and close windows at
// once: every window gets an id of its own, each thread's windows come from
// its display, and no list is left behind.
TEST_F(DisplayManagerTest, ThreadsOpenAndCloseWindows) {
  constexpr int rounds = 200;
  auto work = [this](std::vector<int32_t>* ids, int32_t* display) {
    *display = manager->new_display();
    manager->set_current_display(*display);
    for (int i = 0; i < rounds; ++i) {
      const int32_t w = open(i % 2 == 0 ? "BYDSPPLC" : "BYTABCC", display_arguments(i, 0));
      ids->push_back(w);
      if (i % 3 != 0) slot<qel::svc::host_disp_close>(host)(w, 0);
    }
    for (int32_t w : *ids)
      if (slot<qel::svc::host_disp_exists>(host)(w) != 0) manager->close_by_user(w);
  };
  std::vector<int32_t> a, b;
  int32_t da = 0, db = 0;
  std::thread ta(work, &a, &da), tb(work, &b, &db);
  ta.join();
  tb.join();
  std::set<int32_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2u * rounds);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(*all.rbegin(), 2 * rounds);
  for (const auto& row : manager->windows()) {
    EXPECT_FALSE(row.open);
    const bool from_a = std::find(a.begin(), a.end(), row.id) != a.end();
    EXPECT_EQ(row.display, from_a ? da : db);
  }
  EXPECT_EQ(manager->held_lists(), 0u);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// --- The action editor's frames -------------------------------------------------

// An ACTVARS window gets three frame objects of its own whose ids go into the
// list its SHARE names (an item already there replaced); 233/40 finds each
// by id; messages sent to them by 233/14 are kept on each object, besides
// what 233/14 records of every call; another frame gets no objects.
TEST_F(DisplayManagerTest, ActvarsWindowsPublishTheirFrameObjects) {
  accept_action_entries();
  auto arguments = [this](int32_t share) {
    const int32_t l = new_list();
    add_text(l, "MODE", "E");
    add_int(l, "SHARE", share);
    add_text(l, "LIBNAME", "QELHELP");
    return l;
  };
  const int32_t share1 = new_list(), share2 = new_list();
  add_int(share1, "MODEL", 0);
  add_text(share1, "KIND", "T");
  const int32_t w1 = open("ACTVARS", arguments(share1), nullptr, true, "RSKACT");
  const int32_t w2 = open("ACTVARS", arguments(share2), nullptr, true, "RSKACT");
  ASSERT_GT(w1, 0);
  ASSERT_GT(w2, 0);
  EXPECT_EQ(manager->live_frame_objects(), 6u);

  auto object_of = slot<qel::svc::host_routine_object>(host);
  const char* const roles[] = {"SELF", "MODEL", "FRAME"};
  std::set<int64_t> ids;
  for (const int32_t share : {share1, share2})
    for (const char* role : roles) {
      SCOPED_TRACE(std::string(role) + (share == share1 ? " of window 1" : " of window 2"));
      const int64_t id = int_item(share, role);
      ASSERT_GT(id, 0);
      ids.insert(id);
      EXPECT_EQ(lists->find(lists->from_id(share), role, -1, 2, 1), 0) << "one item each";
      const auto row = manager->frame_object(static_cast<int32_t>(id));
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->role, role);
      EXPECT_EQ(row->window, share == share1 ? w1 : w2);
      wm_object* record = object_of(static_cast<int32_t>(id));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record, row->record);
      // An object as the window methods make one: instance and link records.
      ASSERT_NE(record->instance, nullptr);
      ASSERT_NE(record->instance->link, nullptr);
      EXPECT_NE(record->instance->link->environment, nullptr);
    }
  EXPECT_EQ(ids.size(), 6u) << "every frame object has an id of its own";
  EXPECT_NE(view(share1).find("0 C KIND \"T\"\n"), std::string::npos) << "the editor's items stay";
  for (const int32_t no : {0, -1, static_cast<int32_t>(*ids.rbegin()) + 1000})
    EXPECT_EQ(object_of(no), nullptr) << no;

  // The refresh: _UPDATE_ to MODEL, then _REFRESH_ to FRAME, with SELF's link.
  auto& methods = host.part<qel::platform::WindowMethods>();
  methods.sends().record(true);
  manager->clear_events();
  const auto id_of = [this](int32_t share, const char* role) {
    return static_cast<int32_t>(int_item(share, role));
  };
  wm_instance_link* link = object_of(id_of(share1, "SELF"))->instance->link;
  auto send = slot<qel::svc::host_routine_send>(host);
  for (const auto& [role, message] : {std::pair{"MODEL", "_UPDATE_"}, {"FRAME", "_REFRESH_"}}) {
    const int32_t id = id_of(share1, role);
    EXPECT_EQ(send(object_of(id), id, nullptr, 0, message,
                   static_cast<int32_t>(std::strlen(message)), link->message_block, link, 0),
              0);
  }
  // A send to an object that is no frame object is only recorded.
  const auto plain = methods.make_object();
  EXPECT_EQ(send(&plain->record, 1, nullptr, 0, "_UPDATE_", 8, nullptr, nullptr, 0), 0);
  using Messages = std::vector<std::string>;
  EXPECT_EQ(manager->frame_object(id_of(share1, "MODEL"))->messages, Messages{"_UPDATE_"});
  EXPECT_EQ(manager->frame_object(id_of(share1, "FRAME"))->messages, Messages{"_REFRESH_"});
  EXPECT_EQ(manager->frame_object(id_of(share1, "SELF"))->messages, Messages{});
  EXPECT_EQ(manager->frame_object(id_of(share2, "MODEL"))->messages, Messages{});
  EXPECT_EQ(methods.sends().calls().size(), 3u);
  const auto events = manager->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].call, "send");
  EXPECT_EQ(events[0].arguments, "object=" + std::to_string(id_of(share1, "MODEL")) +
                                     " MODEL window=" + std::to_string(w1) + " message=_UPDATE_");
  EXPECT_EQ(events[1].arguments, "object=" + std::to_string(id_of(share1, "FRAME")) +
                                     " FRAME window=" + std::to_string(w1) + " message=_REFRESH_");

  // Another frame with a SHARE gets no objects.
  const int32_t share3 = new_list();
  const int32_t w3 = open("BYTABCC", arguments(share3));
  ASSERT_GT(w3, 0);
  EXPECT_EQ(view(share3), "");
  EXPECT_EQ(manager->live_frame_objects(), 6u);

  for (const int32_t w : {w1, w2, w3}) EXPECT_EQ(manager->close_by_user(w), 0);
  for (const int32_t share : {share1, share2, share3}) lists->delete_id(share, 0);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// The frame objects go when their window closes, however it closes, and
// their ids answer nothing afterwards; a window whose SHARE names no list
// still opens, and the log says its objects could not be published.
TEST_F(DisplayManagerTest, FrameObjectsGoWithTheirWindow) {
  accept_action_entries();
  auto object_of = slot<qel::svc::host_routine_object>(host);
  for (const bool by_user : {false, true}) {
    SCOPED_TRACE(by_user ? "closed by the user" : "closed by 63/64");
    const int32_t share = new_list();
    const int32_t args = new_list();
    add_int(args, "SHARE", share);
    const int32_t w = open("ACTVARS", args, nullptr, true, "RSKACT");
    ASSERT_GT(w, 0);
    std::vector<int32_t> ids;
    for (const char* role : {"SELF", "MODEL", "FRAME"}) {
      ids.push_back(static_cast<int32_t>(int_item(share, role)));
      EXPECT_NE(object_of(ids.back()), nullptr) << role;
    }
    ASSERT_EQ(by_user ? manager->close_by_user(w) : slot<qel::svc::host_disp_close>(host)(w, 0), 0);
    for (const int32_t id : ids) {
      EXPECT_EQ(object_of(id), nullptr);
      EXPECT_FALSE(manager->frame_object(id).has_value());
    }
    EXPECT_EQ(manager->live_frame_objects(), 0u);
    lists->delete_id(share, 0);
  }

  // SHARE missing, or naming a list that is gone.
  const int32_t gone = new_list();
  lists->delete_id(gone, 0);
  for (const int32_t share : {0, gone}) {
    const int32_t args = new_list();
    add_text(args, "MODE", "E");
    if (share != 0) add_int(args, "SHARE", share);
    host.log().clear();
    manager->clear_events();
    const int32_t w = open("ACTVARS", args, nullptr, true, "RSKACT");
    EXPECT_GT(w, 0) << "the window opens";
    EXPECT_TRUE(logged("frame objects of window " + std::to_string(w) +
                       " could not be published"));
    std::string published;
    for (const auto& e : manager->events())
      if (e.call == "frame_objects") published = e.result;
    EXPECT_NE(published.find("not published"), std::string::npos) << published;
    EXPECT_EQ(slot<qel::svc::host_disp_close>(host)(w, 0), 0);
    EXPECT_EQ(manager->live_frame_objects(), 0u);
  }
  EXPECT_EQ(lists->list_count(), lists_before);
}

// The help program runs modally like a modal frame: the answer queued for
// its entry sets its items and RC; nothing queued sets RC 0 with a log line;
// a program entry the store lacks is refused and its list left as it was.
TEST_F(DisplayManagerTest, HelpProgramRunsLikeAModalFrame) {
  auto arguments = [this] {
    const int32_t l = new_list();
    add_text(l, "TOPIC", "METHOD2");
    add_int(l, "RC", 0);
    return l;
  };
  const std::string asked = "0 C TOPIC \"METHOD2\"\n0 I RC 0\n";
  FrameAnswer answer;
  answer.rc = 5;
  manager->queue_answer("RISKHELP", answer);

  // A store without the help program (the host's help library has it).
  manager->set_frame_check([](qel::platform::Host&, std::string_view, std::string_view catalog,
                              std::string_view, std::string_view) {
    return catalog == "RISKUI" ? static_cast<int32_t>(host_path_missing) : 0;
  });
  const int32_t refused = arguments();
  EXPECT_NE(run_program(refused), 0);
  EXPECT_TRUE(logged("Program entry QELHELP.RISKUI.RISKHELP.YUL does not exist"));
  EXPECT_EQ(view(refused), asked);
  EXPECT_EQ(manager->queued_answers("RISKHELP"), 1u) << "a refused run takes no answer";

  accept_action_entries();
  manager->clear_events();
  const int32_t l = arguments();
  int editor_window = 0;
  manager->name_env(&editor_window, "editwin");
  EXPECT_EQ(run_program(l, &editor_window), 0);
  EXPECT_EQ(view(l), "0 C TOPIC \"METHOD2\"\n0 I RC 5\n");
  EXPECT_EQ(run_program(l), 0);
  EXPECT_EQ(view(l), asked);
  EXPECT_TRUE(logged("Program QELHELP.RISKUI.RISKHELP.YUL ran with no answer queued"));

  const auto events = manager->events();
  ASSERT_EQ(events.size(), 2u);
  const std::string args = "library=\"QELHELP \" catalog=RISKUI(6) entry=RISKHELP(8) "
                           "type=\"YUL     \" window=editwin list=" + std::to_string(l) + " ctx=null";
  EXPECT_EQ(events[0].call, "call_program");
  EXPECT_EQ(events[0].arguments, args);
  EXPECT_EQ(events[0].result, "0");
  EXPECT_EQ(events[0].view_at_run, asked);
  EXPECT_EQ(events[0].view_after, "0 C TOPIC \"METHOD2\"\n0 I RC 5\n");
  EXPECT_EQ(events[0].entry, "RISKHELP");
  EXPECT_EQ(events[1].result, "0 no answer");
  for (const int32_t id : {refused, l}) lists->delete_id(id, 0);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// The view leads into the lists VARLIST and ALLVARS name, as into SHARE's: a
// list reached again is a reference, a cycle too, a dead id is gone.
TEST_F(DisplayManagerTest, FrameViewFollowsTheVariableLists) {
  const int32_t variable = new_list(), group = new_list(), allvars = new_list(),
                varlist = new_list(), dead = new_list(), args = new_list();
  add_text(variable, "NAME", "RATE");
  add_text(varlist, "NAME", "RATE");
  struct Link {
    int32_t from;
    const char* name;
    char kind;  // 'L' a sublist, 'I' an integer holding the id
    int32_t to;
  };
  const Link links[] = {
      {group, "1", 'L', variable},       {allvars, "P", 'L', group},
      {allvars, "BACK", 'L', allvars},   {allvars, "VARLIST", 'I', dead},
      {args, "VARLIST", 'I', varlist},   {args, "ALLVARS", 'I', allvars},
      {args, "SHARE", 'I', varlist},     {args, "NROW", 'I', varlist},  // a number, not a link
  };
  for (const Link& k : links) {
    if (k.kind == 'L')
      add_list(k.from, k.name, k.to);
    else
      add_int(k.from, k.name, k.to);
  }
  ASSERT_EQ(lists->delete_id(dead, 0), 0);
  EXPECT_EQ(view(args),
            "0 I VARLIST -> list\n"
            "  1 C NAME \"RATE\"\n"
            "0 I ALLVARS -> list\n"
            "  1 L P list\n"
            "    2 L 1 list\n"
            "      3 C NAME \"RATE\"\n"
            "  1 L BACK = ALLVARS\n"
            "  1 I VARLIST gone\n"
            "0 I SHARE = VARLIST\n"
            "0 I NROW " + std::to_string(varlist) + "\n");
  lists->delete_id(args, 0);
  lists->delete_id(varlist, 0);
  lists->delete_id(allvars, slist_with_sublists);
  EXPECT_EQ(lists->list_count(), lists_before);
}

// An editor window has a row in the window table from 32/73 to 32/4, its
// frame the window's class once the caller set it, and its making and
// freeing are events; only frame windows answer 63/64, 63/65, 63/73, 63/89
// and the user's close, and an editor window never takes the front.
TEST_F(DisplayManagerTest, EditorWindowsJoinTheWindowTable) {
  manager->clear_events();
  host_win_rec* w = nullptr;
  ASSERT_EQ(slot<qel::svc::host_win_new>(host)(nullptr, &w, 8, "Action editor", 7), 0);
  ASSERT_EQ(manager->windows().size(), 1u);
  const qel::platform::WindowRow row = manager->windows()[0];
  EXPECT_TRUE(row.editor);
  EXPECT_TRUE(row.open);
  EXPECT_EQ(row.frame, "") << "no class yet";
  EXPECT_EQ(row.list, 0);

  w->class_catalog = counted("TDV");
  w->class_entry = counted("TEXTEDIT");
  std::memcpy(w->class_type, "CBT     ", 8);
  ASSERT_EQ(slot<qel::svc::host_win_resize>(host)(w, 1, 1, 20, 70), 0);
  EXPECT_EQ(manager->window(row.id)->frame, "TDV.TEXTEDIT.CBT");
  EXPECT_EQ(manager->window(row.id)->entry, "TEXTEDIT");

  auto& h = host;
  EXPECT_EQ(slot<qel::svc::host_disp_exists>(h)(row.id), 0);
  EXPECT_EQ(slot<qel::svc::host_disp_close>(h)(row.id, 0), static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(slot<qel::svc::host_disp_activate>(h)(row.id, 0, nullptr),
            static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(slot<qel::svc::host_disp_window_id>(h)(row.id), 0);
  EXPECT_EQ(manager->close_by_user(row.id), static_cast<int32_t>(host_window_unknown));
  EXPECT_EQ(manager->newest_open("TEXTEDIT"), 0);
  EXPECT_EQ(manager->window_view(row.id).text(), "gone\n");
  EXPECT_TRUE(manager->window(row.id)->open) << "refused calls leave it open";

  // The step recorder draws frame windows only: an editor window has no view.
  qel::platform::SvgRecorder recorder(*manager);
  std::string why;
  ASSERT_TRUE(recorder.open(root / "pictures", "editor", why)) << why;
  const int32_t frame = open("BYTABCC", display_arguments(1, 0));
  ASSERT_TRUE(recorder.step(1, "open", why)) << why;
  EXPECT_EQ(recorder.steps().back().pictures,
            std::vector<std::string>{"001-BYTABCC-w" + std::to_string(frame) + ".svg"});
  EXPECT_EQ(frame, row.id + 1);
  EXPECT_TRUE(manager->window(frame)->front);
  EXPECT_FALSE(manager->window(row.id)->front);
  EXPECT_EQ(slot<qel::svc::host_disp_close>(h)(frame, 0), 0);
  EXPECT_FALSE(manager->window(row.id)->front) << "a closed frame hands the front to no editor";

  ASSERT_EQ(slot<qel::svc::host_win_free>(h)(w), 0);
  EXPECT_FALSE(manager->window(row.id)->open);
  EXPECT_EQ(slot<qel::svc::host_win_free>(h)(w), static_cast<int32_t>(host_window_unknown));
  std::vector<std::string> editor_events;
  for (const auto& e : manager->events())
    if (e.call.rfind("editor_", 0) == 0)
      editor_events.push_back(e.call + " " + e.arguments + " -> " + e.result);
  const std::string id = std::to_string(row.id);
  EXPECT_EQ(editor_events,
            (std::vector<std::string>{
                "editor_window title=\"Action editor\" display=1 -> 0 window=" + id,
                "editor_free window=" + id + " -> 0"}));
  EXPECT_EQ(lists->list_count(), lists_before);
}

// One thread makes and frees editor windows (each naming its class) while
// another opens ACTVARS windows, sends to their objects and closes them:
// every window has an id of its own and nothing stays open or alive.
TEST_F(DisplayManagerTest, ThreadsMakeEditorAndFrameWindows) {
  accept_action_entries();
  constexpr int rounds = 100;
  std::vector<int32_t> frame_ids;
  std::thread editors([&] {
    for (int i = 0; i < rounds; ++i) {
      host_win_rec* w = nullptr;
      if (slot<qel::svc::host_win_new>(host)(nullptr, &w, 8, "E", 7) != 0) return;
      w->class_catalog = counted("TDV");
      w->class_entry = counted("TEXTEDIT");
      std::memcpy(w->class_type, "CBT     ", 8);
      slot<qel::svc::host_win_resize>(host)(w, 1, 1, 10, 10);
      slot<qel::svc::host_win_free>(host)(w);
    }
  });
  std::thread frames([&] {
    for (int i = 0; i < rounds; ++i) {
      const int32_t share = new_list();
      const int32_t args = new_list();
      add_int(args, "SHARE", share);
      const int32_t w = open("ACTVARS", args, nullptr, true, "RSKACT");
      frame_ids.push_back(w);
      const auto id = static_cast<int32_t>(int_item(share, "MODEL"));
      wm_object* model = slot<qel::svc::host_routine_object>(host)(id);
      if (model != nullptr)
        slot<qel::svc::host_routine_send>(host)(model, id, nullptr, 0, "_UPDATE_", 8, nullptr,
                                                nullptr, 0);
      if (i % 2 == 0)
        slot<qel::svc::host_disp_close>(host)(w, 0);
      else
        manager->close_by_user(w);
      lists->delete_id(share, 0);
    }
  });
  editors.join();
  frames.join();
  ASSERT_EQ(frame_ids.size(), static_cast<std::size_t>(rounds));
  std::set<int32_t> frames_seen(frame_ids.begin(), frame_ids.end());
  EXPECT_EQ(frames_seen.size(), static_cast<std::size_t>(rounds));
  EXPECT_EQ(frames_seen.count(-1000), 0u) << "every frame opened";
  std::size_t editor_rows = 0;
  for (const auto& row : manager->windows()) {
    EXPECT_FALSE(row.open) << row.id;
    if (row.editor) {
      ++editor_rows;
      EXPECT_EQ(row.frame, "TDV.TEXTEDIT.CBT");
      EXPECT_EQ(frames_seen.count(row.id), 0u);
    }
  }
  EXPECT_EQ(editor_rows, static_cast<std::size_t>(rounds));
  EXPECT_EQ(manager->live_frame_objects(), 0u);
  EXPECT_EQ(host.part<qel::platform::Editor>().live_windows(), 0u);
  EXPECT_EQ(lists->list_count(), lists_before);
}

}  // namespace
