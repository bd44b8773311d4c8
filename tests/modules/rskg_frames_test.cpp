// The result display's frame methods of qelriskg through the real module and
// the headless display manager: the display frame per display state and the
// selector, their argument items in order, the window ids in the context and
// the root list, the close order, a window id the host does not answer, a
// second open, a window the user closed, the selection copy, the yield-curve
// launcher, release then the other methods; the window table and the frame
// views against golden texts; init/term and open/close/release cycles that
// leave no list, block, window or data set behind. Each case sets the
// context's display state, lists and navigators itself, as a plot would
// leave them, so that the frames are tested apart from the plot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/host_window.h"
#include "abi/mcn_image.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/ds_reader.h"
#include "platform/store/help_library.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/frames.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/golden_file.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"
#include "tests/support/navigator_sets.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FunctionTables;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowEnvironment;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;
using qel::platform::WindowRow;

// The host catalog's texts of the codes these tests print.
constexpr const char* kLog7019 = "The display cannot be built.";
constexpr const char* kLog7060 = "The display's lists have been released.";

// The golden texts of this file, under tests/modules/golden/rskg_frames/.
void expect_golden(const std::string& name, const std::string& text) {
  qel::test::expect_golden_file("rskg_frames/" + name, text);
}

// A list's items as "NAME kind value", a line each (sublists by their id).
std::string items_of(const SLIST* list) {
  if (list == nullptr) return "gone\n";
  std::string out;
  for (const slist_item* item = list->first; item != nullptr; item = item->next) {
    out += item->name != nullptr ? item->name->text : "-";
    out += ' ';
    out += item->kind;
    out += ' ';
    switch (item->kind) {
      case 'I': out += std::to_string(item->value.whole); break;
      case 'C':
        out +=
            std::string(item->value.text.text, static_cast<std::size_t>(item->value.text.length));
        break;
      case 'L':
      case 'O': out += "list"; break;
      default: out += "?";
    }
    out += '\n';
  }
  return out;
}

// A return code, a message and the method's result.
struct Answer {
  std::optional<int32_t> result;
  int32_t rc = -12345;
  std::string msg;
};

class RskgFrames : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    root_ = qel::test::test_directory("rskgframes");
    fs::create_directories(root_);
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root_));
    ASSERT_EQ(host.part<qel::platform::WorkLibrary>().assign(), 0);
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    module = &loader.load("qelriskg");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    lists = host.part<HostLists>().new_context("TESTAPP");
    object = methods().make_object(41);
    manager().name_env(&object->environment, "OBJECT1");
    lists_before = list_count();
    blocks_before = host.allocator().live_blocks();
    const auto entry = host.part<qel::platform::HostLibrefs>().find("WORK");
    ASSERT_TRUE(entry.has_value());
    work = qel::store::library_of(*entry);
    ASSERT_EQ(init(*object), 0);
  }
  void TearDown() override {
    if (object != nullptr && object->instance.holder != nullptr) {
      EXPECT_EQ(term(*object), 0);
    }
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a data set was left open";
    HostFixture::TearDown();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  WindowMethods& methods() { return host.part<WindowMethods>(); }
  DisplayManager& manager() { return host.part<DisplayManager>(); }
  std::size_t list_count() { return host.part<HostLists>().list_count(); }
  static rskg_context* context(const WindowObject& on) {
    return on.instance.holder != nullptr ? static_cast<rskg_context*>(on.instance.holder->context)
                                         : nullptr;
  }
  rskg_context* context() { return context(*object); }

  std::optional<int32_t> plain(WindowObject& on, int32_t slot, const char* name) {
    RoutineCall call(lists);
    return methods().call(module, slot, on, name, call);
  }
  std::optional<int32_t> init(WindowObject& on) { return plain(on, 0, "_init"); }
  std::optional<int32_t> term(WindowObject& on) { return plain(on, 1, "_term"); }
  std::optional<int32_t> close_selector(WindowObject& on) { return plain(on, 7, "close_selector"); }
  std::optional<int32_t> close_display(WindowObject& on) { return plain(on, 9, "close_display"); }
  std::optional<int32_t> release(WindowObject& on) { return plain(on, 10, "release"); }

  // Open display (slot 8), with a third object argument when given; from a
  // calling frame of its own environment when given.
  Answer open_display(WindowObject& on, WindowObject* third = nullptr, void* env = nullptr) {
    RoutineCall call(lists, env);
    const int32_t rc = call.add_return_code();
    const int32_t msg = call.add_text_result();
    if (third != nullptr) call.add_list(&third->record);
    Answer a;
    a.result = methods().call(module, 8, on, "open_display", call);
    a.rc = call.list_id(rc);
    a.msg = std::string(call.text(msg));
    return a;
  }
  // Open selector (slot 5) with SHARE.
  Answer open_selector(WindowObject& on, int32_t share, void* env = nullptr) {
    RoutineCall call(lists, env);
    const int32_t rc = call.add_return_code();
    const int32_t msg = call.add_text_result();
    call.add_list_id(share);
    Answer a;
    a.result = methods().call(module, 5, on, "open_selector", call);
    a.rc = call.list_id(rc);
    a.msg = std::string(call.text(msg));
    return a;
  }
  // Query (slot 11): the result and the id it answers.
  std::pair<std::optional<int32_t>, int32_t> query(WindowObject& on) {
    RoutineCall call(lists);
    const int32_t id = call.add_return_code();
    auto result = methods().call(module, 11, on, "query", call);
    return {result, call.list_id(id)};
  }

  // --- Lists as a plot leaves them --------------------------------------------------

  SLIST* sublist(SLIST* parent, const char* name) {
    SLIST* list = nullptr;
    EXPECT_NE(host_slist_create(&list, lists, rskg_list_kind), 0);
    EXPECT_EQ(
        host_slist_insert_list(parent, list->id, -1, name, static_cast<int32_t>(std::strlen(name))),
        0);
    return list;
  }
  static void put_int(SLIST* list, const char* name, int32_t v) {
    ASSERT_EQ(host_slist_insert_int(list, v, -1, name, static_cast<int32_t>(std::strlen(name))), 0);
  }
  static void put_char(SLIST* list, const char* name, const char* text) {
    ASSERT_EQ(host_slist_insert_char(list, text, static_cast<int32_t>(std::strlen(text)), -1, name,
                                     static_cast<int32_t>(std::strlen(name))),
              0);
  }

  // The context of `on` as a plot of display state `state` leaves it: the
  // object that plotted, the primary navigator, BYGROUP with the current
  // values of a BY variable G and a CC variable CC, BYSELECT and CCSELECT with
  // stale copies of them (or empty).
  void plot(WindowObject& on, int32_t state, int32_t primary, int32_t rskgobj,
            bool selections = true) {
    rskg_context* c = context(on);
    ASSERT_NE(c, nullptr);
    c->display_state = state;
    c->primary = primary;
    c->rskgobj = rskgobj;
    SLIST* g = sublist(c->bygroup, "G");
    put_int(g, "VALNO", 2);
    put_char(g, "VALUE", "B");
    SLIST* cc = sublist(c->bygroup, "CC");
    put_int(cc, "VALNO", 1);
    put_char(cc, "VALUE", "+");
    if (selections) {
      put_int(sublist(c->byselect, "G"), "VALNO", 9);
      sublist(c->ccselect, "CC");
    }
    c->nby = 2;
    c->nby_select = 1;
    c->ncc = 1;
  }

  // A list the window program shares with the selector.
  int32_t share_list() {
    SLIST* list = nullptr;
    EXPECT_NE(host_slist_create(&list, lists, 84), 0);
    put_char(list, "OWNER", "TESTAPP");
    return list->id;
  }

  // The window table without list ids, a line per window.
  std::string window_table() {
    std::string out;
    for (const WindowRow& r : manager().windows())
      out += std::to_string(r.id) + " " + r.frame + " env=" + r.env +
             " display=" + std::to_string(r.display) + (r.open ? " open" : " closed") +
             (r.user_closed ? " user-closed" : "") + (r.front ? " front" : "") + "\n";
    return out;
  }

  // The display events of the closing calls (exists, activate, close), one a
  // line, since the event numbered `from`.
  std::vector<std::string> close_events(uint64_t from) {
    std::vector<std::string> out;
    for (const auto& e : manager().events())
      if (e.number > from && (e.call == "exists" || e.call == "activate" || e.call == "close"))
        out.push_back(e.call + " " + e.arguments + " -> " + e.result);
    return out;
  }
  uint64_t last_event() {
    const auto events = manager().events();
    return events.empty() ? 0 : events.back().number;
  }

  int32_t root_int(WindowObject& on, const char* name) {
    int32_t v = -1;
    if (host_slist_get_int(context(on)->root, name, static_cast<int32_t>(std::strlen(name)), 1, 1,
                           &v, 0) != 0)
      return -1;
    return v;
  }

  fs::path root_;
  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  std::unique_ptr<WindowObject> object;
  std::size_t lists_before = 0;
  uint64_t blocks_before = 0;
  qel::store::Library work;
};

// --- The frames per display state -------------------------------------------------

// Each display state opens its display entry with TABNO = primary + 1 and the
// selector BYTABCC with SHARE; both record their window in the context and in
// the root list; the argument items come in order with the predefined names
// of the host; the window table and the views match their golden texts.
TEST_F(RskgFrames, EachDisplayStateOpensItsEntryAndTheSelector) {
  const struct {
    int32_t state, primary;
    const char* entry;
  } cases[] = {{1, 0, "BYDSPPLC"}, {2, 1, "BYDSPPLS"}, {3, 2, "BYDSPPDF"}, {4, 1, "BYDSPSIM"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entry);
    auto on = methods().make_object(100 + k.state);
    manager().name_env(&on->environment, "PLOT" + std::to_string(k.state));
    ASSERT_EQ(init(*on), 0);
    plot(*on, k.state, k.primary, 700 + k.state);
    const int32_t share = share_list();
    const uint64_t from = last_event();

    const Answer display = open_display(*on);
    EXPECT_EQ(display.result, 0);
    EXPECT_EQ(display.rc, 0);
    const int32_t display_id = context(*on)->display_id;
    ASSERT_NE(display_id, 0);
    EXPECT_EQ(root_int(*on, "DISPLAYID"), display_id);
    const std::optional<WindowRow> drow = manager().window(display_id);
    ASSERT_TRUE(drow.has_value());
    EXPECT_EQ(drow->frame, std::string("QELHELP.RSKGRAF.") + k.entry + ".FRAME");
    EXPECT_EQ(drow->display, on->display) << "opened from the object's own display";
    const int32_t root_id = context(*on)->root->id;
    EXPECT_EQ(items_of(host_slist_from_id(drow->list, lists)),
              "RSKGOBJ I " + std::to_string(700 + k.state) + "\nBYNAV I " +
                  std::to_string(root_id) + "\nTABNO I " + std::to_string(k.primary + 1) +
                  "\nLIBNAME C QELHELP\nCATALOG C RSKGRAF\nENTRY C " + k.entry +
                  "\nTYPE C FRAME\n");

    const Answer selector = open_selector(*on, share);
    EXPECT_EQ(selector.result, 0);
    EXPECT_EQ(selector.rc, 0);
    const int32_t select_id = context(*on)->select_id;
    ASSERT_NE(select_id, 0);
    EXPECT_NE(select_id, display_id);
    EXPECT_EQ(root_int(*on, "SELECTID"), select_id);
    EXPECT_EQ(root_int(*on, "DISPLAYID"), display_id) << "still the display's";
    const std::optional<WindowRow> srow = manager().window(select_id);
    ASSERT_TRUE(srow.has_value());
    EXPECT_EQ(srow->frame, "QELHELP.RSKGRAF.BYTABCC.FRAME");
    EXPECT_EQ(items_of(host_slist_from_id(srow->list, lists)),
              "RSKGOBJ I " + std::to_string(700 + k.state) + "\nBYNAV I " +
                  std::to_string(root_id) + "\nSHARE I " + std::to_string(share) +
                  "\nLIBNAME C QELHELP\nCATALOG C RSKGRAF\nENTRY C BYTABCC\nTYPE C FRAME\n");

    // The display frame gets a work area and the calling display's flag; the
    // selector none.
    std::vector<std::string> runs;
    for (const auto& e : manager().events())
      if (e.number > from && e.call == "frame_run") runs.push_back(e.arguments);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find(" work=2368 "), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find("mode='A' 0 style='C' option=32"), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find(" work=null "), std::string::npos) << runs[1];
    EXPECT_NE(manager().display_record(on->display)->flags & host_disp_flag_frame_open, 0);

    // The selection copies: BYSELECT's G and CCSELECT's CC now hold BYGROUP's.
    EXPECT_EQ(items_of(host_slist_from_id(
                  [&] {
                    int32_t id = 0;
                    host_slist_get_list(context(*on)->byselect, "G", 1, 1, 1, &id, 0);
                    return id;
                  }(),
                  lists)),
              "VALNO I 2\nVALUE C B\n");

    std::string text = "windows:\n" + window_table();
    text += "display window:\n" + manager().window_view(display_id).text();
    text += "selector window:\n" + manager().window_view(select_id).text();
    expect_golden(std::string("state") + std::to_string(k.state) + ".txt", text);

    EXPECT_EQ(close_display(*on), 0);
    EXPECT_EQ(term(*on), 0);
    host_slist_delete_id(share, 1, lists);
  }
  EXPECT_EQ(manager().held_lists(), 0u);
  EXPECT_EQ(list_count(), lists_before + 20) << "only the fixture object's context";
}

// The predefined names 3 and 121 come from the caller's name cache when it
// holds them, else from the host (232/134).
TEST_F(RskgFrames, TheEntryAndTypeNamesComeFromTheCacheOrTheHost) {
  plot(*object, 1, 0, 7);
  const char* own[slist_name_cache_size] = {};
  own[3] = "FRAMEENTRY";
  own[121] = "FRAMETYPE";
  const struct {
    const char** cache;
    const char *entry, *type;
  } cases[] = {{own, "FRAMEENTRY", "FRAMETYPE"}, {nullptr, "ENTRY", "TYPE"}};
  // The context gets its own cache back however the case ends.
  struct Restore {
    slist_ctx* ctx;
    const char** cache;
    ~Restore() { ctx->name_cache = cache; }
  } restore{lists, lists->name_cache};
  const char** saved = restore.cache;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entry);
    lists->name_cache = k.cache != nullptr ? k.cache : saved;
    ASSERT_EQ(open_display(*object).rc, 0);
    const auto row = manager().window(context()->display_id);
    ASSERT_TRUE(row.has_value());
    const SLIST* args = host_slist_from_id(row->list, lists);
    ASSERT_NE(args, nullptr);
    std::vector<std::string> names;
    for (const slist_item* item = args->first; item != nullptr; item = item->next)
      names.push_back(item->name != nullptr ? item->name->text : "-");
    EXPECT_EQ(names, (std::vector<std::string>{"RSKGOBJ", "BYNAV", "TABNO", "LIBNAME", "CATALOG",
                                               k.entry, k.type}));
    EXPECT_EQ(close_display(*object), 0);
  }
}

// The display and selector launchers, called as the open workers call them:
// 0 with the window recorded; 9999 when the host answers no window id or
// there is no root list to record it in; -999 when the argument list cannot
// be made or filled, with nothing opened and no list left; 100 when the host
// opens no frame (a state without a frame entry, a failed run), leaving no
// list and the window id as it was.
TEST_F(RskgFrames, TheLaunchersAnswerTheirCodes) {
  plot(*object, 2, 1, 7);
  SLIST* root = context()->root;
  using Launch = int32_t (*)(slist_ctx*, void*, SLIST*, int32_t, int32_t*);
  const struct {
    const char* name;
    const char* id_name;
    Launch launch;
  } launchers[] = {
      {"display", "DISPLAYID",
       [](slist_ctx* ctx, void* env, SLIST* r, int32_t state, int32_t* window) {
         return rskg_open_bydsp_frame(ctx, env, 7, r, state, 1, window);
       }},
      {"selector", "SELECTID",
       [](slist_ctx* ctx, void* env, SLIST* r, int32_t state, int32_t* window) {
         return rskg_open_bytabcc_frame(ctx, env, 7, r, 0, state, 0, window);
       }},
  };
  const struct {
    const char* name;
    const char* fault;  // fails once at its nth pass
    uint64_t nth;
    bool with_root;
    int32_t state;
    int32_t code;
    bool opens, recorded;
  } cases[] = {
      {"opened", nullptr, 0, true, 2, 0, true, true},
      {"no window id", "display.window_id", 1, true, 2, 9999, true, false},
      {"no root list", nullptr, 0, false, 2, 9999, true, false},
      {"no list", "lists.create", 1, true, 2, -999, false, false},
      {"first item refused", "lists.insert", 1, true, 2, -999, false, false},
      {"fourth item refused", "lists.insert", 4, true, 2, -999, false, false},
      {"last item refused", "lists.insert", 7, true, 2, -999, false, false},
      {"no frame entry", nullptr, 0, true, 0, 100, false, false},
      {"frame not run", "display.frame_run", 1, true, 2, 100, false, false},
  };
  for (const auto& l : launchers)
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(l.name) + ": " + k.name);
      // Each case starts with the id item at 0.
      ASSERT_EQ(host_slist_set_int(root, 0, l.id_name, static_cast<int32_t>(std::strlen(l.id_name)),
                                   1, 1),
                0);
      const std::size_t lists0 = list_count();
      const std::size_t windows0 = manager().windows().size();
      if (k.fault != nullptr) host.faults().fail(k.fault, 1, k.nth);
      int32_t window = -1;
      EXPECT_EQ(
          l.launch(lists, &object->environment, k.with_root ? root : nullptr, k.state, &window),
          k.code);
      host.faults().clear();
      EXPECT_EQ(manager().windows().size(), windows0 + (k.opens ? 1 : 0));
      if (k.opens) {
        EXPECT_EQ(list_count(), lists0 + 1) << "the open frame keeps its list";
        EXPECT_EQ(window, k.fault == nullptr ? manager().windows().back().id : 0);
        EXPECT_EQ(root_int(*object, l.id_name), k.recorded ? window : 0);
        ASSERT_EQ(manager().close_by_user(manager().windows().back().id), 0);
      } else {
        EXPECT_EQ(window, -1) << "nothing opened: the id is left as it was";
      }
      EXPECT_EQ(list_count(), lists0) << "no argument list is left";
    }
}

// The selection copy: each target entry gets the items of BYGROUP's entry of
// the same name in place of its own; 100 when an entry is not a list or has
// no BYGROUP entry; nothing to do without items on either side.
TEST_F(RskgFrames, TheSelectionCopy) {
  SLIST* bygroup = context()->bygroup;
  SLIST* g = sublist(bygroup, "G");
  put_int(g, "VALNO", 3);
  put_char(g, "VALUE", "C");
  SLIST* cc = sublist(bygroup, "CC");
  put_int(cc, "VALNO", 1);

  SLIST* target = context()->byselect;
  EXPECT_EQ(rskg_sync_selection(lists, bygroup, target), 0) << "an empty target";
  SLIST* tg = sublist(target, "G");
  put_int(tg, "VALNO", 9);
  put_char(tg, "STALE", "x");
  SLIST* tcc = sublist(target, "CC");
  EXPECT_EQ(rskg_sync_selection(lists, context()->ccselect, target), 0) << "an empty BYGROUP";
  EXPECT_EQ(items_of(tg), "VALNO I 9\nSTALE C x\n") << "untouched";
  const std::size_t lists0 = list_count();
  EXPECT_EQ(rskg_sync_selection(lists, bygroup, target), 0);
  EXPECT_EQ(items_of(tg), "VALNO I 3\nVALUE C C\n");
  EXPECT_EQ(items_of(tcc), "VALNO I 1\n");
  EXPECT_EQ(rskg_sync_selection(lists, bygroup, target), 0);
  EXPECT_EQ(items_of(tg), "VALNO I 3\nVALUE C C\n") << "replaced, not appended";
  EXPECT_EQ(list_count(), lists0);

  put_int(target, "PLAIN", 1);
  EXPECT_EQ(rskg_sync_selection(lists, bygroup, target), 100) << "an entry that is no list";
  SLIST* other = context()->ccselect;
  sublist(other, "CC");
  sublist(other, "NOSUCH");
  EXPECT_EQ(rskg_sync_selection(lists, bygroup, other), 100) << "no BYGROUP entry of that name";
}

// --- Closing --------------------------------------------------------------------------

// Close selector brings the display back (with the environment of the last
// selector open) before it closes the selector; with no selector it only
// brings the display back. Close display closes the selector, then the
// display, and does nothing the second time.
TEST_F(RskgFrames, CloseOrder) {
  plot(*object, 3, 0, 7);
  WindowEnvironment selector_env{99};
  manager().name_env(&selector_env, "SELECTORENV");
  ASSERT_EQ(open_display(*object).rc, 0);
  ASSERT_EQ(open_selector(*object, 0, &selector_env).rc, 0);
  const int32_t d = context()->display_id;
  const int32_t s = context()->select_id;
  const std::string ds = std::to_string(d), ss = std::to_string(s);

  uint64_t from = last_event();
  EXPECT_EQ(close_selector(*object), 0);
  EXPECT_EQ(
      close_events(from),
      (std::vector<std::string>{
          "exists window=" + ds + " -> 1", "activate window=" + ds + " 0 env=SELECTORENV -> 0",
          "exists window=" + ss + " -> 1", "close window=" + ss + " 0 -> 0"}));
  EXPECT_EQ(context()->select_id, 0);
  EXPECT_EQ(context()->display_id, d);
  EXPECT_TRUE(manager().window(d)->front);

  from = last_event();
  EXPECT_EQ(close_selector(*object), 0);
  EXPECT_EQ(close_events(from),
            (std::vector<std::string>{"exists window=" + ds + " -> 1",
                                      "activate window=" + ds + " 0 env=SELECTORENV -> 0"}));

  ASSERT_EQ(open_selector(*object, 0).rc, 0);
  const std::string s2 = std::to_string(context()->select_id);
  from = last_event();
  EXPECT_EQ(close_display(*object), 0);
  EXPECT_EQ(close_events(from),
            (std::vector<std::string>{
                "exists window=" + s2 + " -> 1", "close window=" + s2 + " 0 -> 0",
                "exists window=" + ds + " -> 1", "close window=" + ds + " 0 -> 0"}));
  EXPECT_EQ(context()->select_id, 0);
  EXPECT_EQ(context()->display_id, 0);
  from = last_event();
  EXPECT_EQ(close_display(*object), 0);
  EXPECT_TRUE(close_events(from).empty());
  EXPECT_EQ(manager().held_lists(), 0u);
}

// A window the user closed is neither brought back nor closed; its id stays
// until an open replaces it, and the window opened again is the one the
// close methods act on.
TEST_F(RskgFrames, AWindowTheUserClosedIsNeverActivatedAgain) {
  plot(*object, 2, 1, 7);
  ASSERT_EQ(open_display(*object).rc, 0);
  ASSERT_EQ(open_selector(*object, 0).rc, 0);
  const int32_t old = context()->display_id;
  const int32_t selector = context()->select_id;
  ASSERT_EQ(manager().close_by_user(old), 0);
  const uint64_t closed_at = last_event();

  EXPECT_EQ(close_selector(*object), 0);
  EXPECT_EQ(context()->display_id, old) << "the id of a window the user closed stays";
  EXPECT_EQ(context()->select_id, 0);

  ASSERT_EQ(open_display(*object).rc, 0);
  const int32_t again = context()->display_id;
  EXPECT_GT(again, old);
  EXPECT_EQ(root_int(*object, "DISPLAYID"), again);
  ASSERT_EQ(open_selector(*object, 0).rc, 0);
  const int32_t selector2 = context()->select_id;
  EXPECT_EQ(close_selector(*object), 0);
  EXPECT_EQ(close_display(*object), 0);
  const std::string o = std::to_string(old), s1 = std::to_string(selector),
                    a = std::to_string(again), s2 = std::to_string(selector2);
  EXPECT_EQ(close_events(closed_at),
            (std::vector<std::string>{
                // close selector: the display the user closed is left alone
                "exists window=" + o + " -> 0", "exists window=" + s1 + " -> 1",
                "close window=" + s1 + " 0 -> 0",
                // close selector: the display opened again comes back
                "exists window=" + a + " -> 1", "activate window=" + a + " 0 env=OBJECT1 -> 0",
                "exists window=" + s2 + " -> 1", "close window=" + s2 + " 0 -> 0",
                // close display
                "exists window=" + a + " -> 1", "close window=" + a + " 0 -> 0"}));
  EXPECT_FALSE(manager().window(again)->open);
  EXPECT_EQ(manager().held_lists(), 0u);
}

// --- Ids -------------------------------------------------------------------------------

// A window id of 0 from the host is no failure: the open answers 0 and the
// id stays 0, in the context and out of the root list.
TEST_F(RskgFrames, AWindowIdOfZeroIsAccepted) {
  plot(*object, 1, 0, 7);
  const struct {
    int32_t slot;
    const char* id_name;
  } cases[] = {{8, "DISPLAYID"}, {5, "SELECTID"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id_name);
    host.faults().fail("display.window_id", 1);
    const Answer a = k.slot == 8 ? open_display(*object) : open_selector(*object, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(k.slot == 8 ? context()->display_id : context()->select_id, 0);
    EXPECT_EQ(root_int(*object, k.id_name), -1) << "nothing recorded";
  }
  EXPECT_EQ(manager().windows().size(), 2u) << "both frames opened";
  EXPECT_EQ(manager().held_lists(), 2u) << "each frame keeps its list";
}

// Opening while a window is open opens a second; the ids follow the newest.
TEST_F(RskgFrames, OpeningAgainOpensASecondWindow) {
  plot(*object, 4, 2, 7);
  const struct {
    int32_t slot;
    const char* id_name;
    int32_t rskg_context::*field;
  } cases[] = {{8, "DISPLAYID", &rskg_context::display_id},
               {5, "SELECTID", &rskg_context::select_id}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id_name);
    std::vector<int32_t> ids;
    for (int i = 0; i < 2; ++i) {
      const Answer a = k.slot == 8 ? open_display(*object) : open_selector(*object, 0);
      ASSERT_EQ(a.rc, 0);
      ids.push_back(context()->*k.field);
      EXPECT_EQ(root_int(*object, k.id_name), ids.back());
    }
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_TRUE(manager().window(ids[0])->open);
    EXPECT_TRUE(manager().window(ids[1])->open);
  }
  EXPECT_EQ(manager().held_lists(), 4u);
  EXPECT_EQ(close_display(*object), 0);
  EXPECT_EQ(manager().held_lists(), 2u) << "the first display and selector stay open";
}

// A third object with an instance link opens the display in its link's
// environment; one without (either no-link bit) in the caller's.
TEST_F(RskgFrames, TheThirdObjectNamesTheEnvironment) {
  plot(*object, 1, 0, 7);
  auto other = methods().make_object();
  manager().name_env(&other->environment, "OTHER");
  const struct {
    int32_t object_flags, instance_flags;
    const char* env;
  } cases[] = {
      {0, 0, "OTHER"}, {wm_object_no_link, 0, "OBJECT1"}, {0, wm_instance_no_link, "OBJECT1"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.env);
    other->record.flags = k.object_flags;
    other->instance.flags = k.instance_flags;
    ASSERT_EQ(open_display(*object, other.get()).rc, 0);
    EXPECT_EQ(manager().window(context()->display_id)->env, k.env);
  }
}

// --- Refusals ----------------------------------------------------------------------------

// A selection entry without a same-named BYGROUP entry (code 100), or an
// argument list the host refuses (-999), or a frame the host does not open
// (100), stops either open: 7019 in the log,
// return code 1 and the method's message, no frame opened.
TEST_F(RskgFrames, AnOpenThatCannotBeMadeIsRefused) {
  // No selections to copy: a fault can only meet the argument list.
  plot(*object, 3, 0, 7, false);
  const struct {
    int32_t slot;
    bool stray_selection;
    const char* fault;
    const char* msg;
  } cases[] = {{5, false, "lists.create", "Error: cannot open selector."},
               {8, false, "lists.insert", "Error: cannot open graphic display."},
               {5, false, "display.frame_run", "Error: cannot open selector."},
               {8, false, "display.frame_run", "Error: cannot open graphic display."},
               {5, true, nullptr, "Error: cannot open selector."},
               {8, true, nullptr, "Error: cannot open graphic display."}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.msg) + (k.fault != nullptr ? k.fault : " a stray selection"));
    if (k.stray_selection && context()->ccselect->count == 0)
      sublist(context()->ccselect, "NOSUCH");
    const std::size_t lists0 = list_count();
    host.log().clear();
    if (k.fault != nullptr) host.faults().fail(k.fault, 1);
    const Answer a = k.slot == 8 ? open_display(*object) : open_selector(*object, 0);
    host.faults().clear();
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(a.msg, k.msg);
    EXPECT_TRUE(host.log().contains(kLog7019));
    EXPECT_EQ(list_count(), lists0);
  }
  EXPECT_TRUE(manager().windows().empty());
  EXPECT_EQ(context()->display_id, 0);
  EXPECT_EQ(context()->select_id, 0);
}

// After release, query answers 0 with 7060 in the log; the opens answer 180
// with 7060; the closes still answer 0; term frees what is left.
TEST_F(RskgFrames, ReleaseThenEveryMethod) {
  plot(*object, 1, 0, 7);
  ASSERT_EQ(open_display(*object).rc, 0);
  const int32_t d = context()->display_id;
  EXPECT_EQ(release(*object), 0);
  EXPECT_EQ(context()->root, nullptr);
  EXPECT_EQ(context()->bygroup, nullptr);
  EXPECT_EQ(context()->display_id, d) << "release leaves the ids";

  host.log().clear();
  const auto [result, id] = query(*object);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(host.log().contains(kLog7060));

  const struct { int32_t slot; } opens[] = {{5}, {8}};
  for (const auto& k : opens) {
    SCOPED_TRACE(k.slot);
    host.log().clear();
    const Answer a = k.slot == 8 ? open_display(*object) : open_selector(*object, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 180);
    EXPECT_TRUE(host.log().contains(kLog7060));
  }
  EXPECT_EQ(manager().windows().size(), 1u) << "nothing opened after release";
  EXPECT_EQ(close_selector(*object), 0);
  EXPECT_EQ(close_display(*object), 0);
  EXPECT_FALSE(manager().window(d)->open) << "the display opened before release is closed";
  EXPECT_EQ(release(*object), 0) << "a second release does nothing";
  EXPECT_EQ(term(*object), 0);
  EXPECT_EQ(list_count(), lists_before);
  EXPECT_EQ(host.allocator().live_blocks(), blocks_before);
}

// --- The yield-curve launcher -------------------------------------------------------------

// The launcher runs YLDCURVE to its end with RSKGOBJ and RSKGYLD and answers
// the frame's RC; RC_MSG is copied into the result text up to its capacity;
// a frame that leaves no RC answers 0 with a log line; a frame that does not
// run answers the host's status. The list goes with the launcher.
TEST_F(RskgFrames, TheYieldCurveLauncher) {
  SLIST* yield = nullptr;
  ASSERT_NE(host_slist_create(&yield, lists, 84), 0);
  put_char(yield, "LABEL", "Curve");
  const std::size_t before = list_count();
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const struct {
    const char* name;
    std::optional<FrameAnswer> answer;  // none: the frame does not run
    bool with_text;
    int32_t result;
    std::string text;
    bool note;
  } cases[] = {
      {"rc and a long message", FrameAnswer{{}, 5, thirty}, true, 5, thirty.substr(0, 10), false},
      {"a short message", FrameAnswer{{}, 0, std::string("done")}, true, 0, "done", false},
      {"no message", FrameAnswer{{}, 3, std::nullopt}, true, 3, "", false},
      {"no rc", FrameAnswer{}, true, 0, "", true},
      {"no result text", FrameAnswer{{}, 4, std::string("ignored")}, false, 4, "", false},
      {"not run", std::nullopt, true, -1, "", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    host.log().clear();
    if (k.answer)
      manager().queue_answer("YLDCURVE", *k.answer);
    else
      host.faults().fail("display.frame_run", 1);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    counted_str text{10, 7, buffer};
    const uint64_t from = last_event();
    const int32_t rc = rskg_open_yldcurve_frame(lists, &object->environment, 41, yield,
                                                k.with_text ? &text : nullptr);
    EXPECT_EQ(rc, k.result);
    if (k.with_text && k.answer) {
      EXPECT_EQ(std::string(buffer, text.length), k.text);
      EXPECT_EQ(buffer[10], '#') << "nothing past the capacity";
    } else {
      EXPECT_EQ(text.length, 7) << "untouched";
    }
    EXPECT_EQ(host.log().contains("NOTE: The frame YLDCURVE left no RC: 0 is assumed."), k.note);
    EXPECT_EQ(list_count(), before) << "the argument list is deleted";
    EXPECT_EQ(manager().queued_answers("YLDCURVE"), 0u);
    std::vector<qel::platform::DisplayEvent> frames;
    for (const auto& e : manager().events())
      if (e.number > from && e.call == "call_frame") frames.push_back(e);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].arguments.find(
                  "catalog=RSKGRAF(7) entry=YLDCURVE(8) type=\"FRAME   \" env=OBJECT1"),
              std::string::npos)
        << frames[0].arguments;
    if (std::string(k.name) == "rc and a long message")
      expect_golden("yldcurve.txt",
                    "at run:\n" + frames[0].view_at_run + "after answer:\n" + frames[0].view_after);
  }
  host_slist_delete_id(yield->id, 1, lists);
}

// --- Leaks -----------------------------------------------------------------------------------

// A thousand init/term cycles leave no list or block behind.
TEST_F(RskgFrames, InitTermCyclesLeaveNothing) {
  EXPECT_EQ(term(*object), 0);
  const std::size_t lists0 = list_count();
  const uint64_t blocks0 = host.allocator().live_blocks();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(init(*object), 0) << i;
    ASSERT_EQ(term(*object), 0) << i;
  }
  EXPECT_EQ(list_count(), lists0);
  EXPECT_EQ(host.allocator().live_blocks(), blocks0);
  EXPECT_EQ(object->instance.holder, nullptr);
}

// An init that fails at any allocation answers -496 or -1, marks the
// instance and leaves no list or block; the run without a failure makes the
// context.
TEST_F(RskgFrames, AnInitFailingAtAnyAllocationLeavesNothing) {
  EXPECT_EQ(term(*object), 0);
  const std::size_t lists0 = list_count();
  const uint64_t blocks0 = host.allocator().live_blocks();
  const bool finished = qel::test::sweep_faults(host.faults(), 500, [&](uint64_t, bool& failed) {
    object->instance.flags = 0;
    const std::optional<int32_t> rc = init(*object);
    host.faults().clear();
    failed = rc != 0;
    if (failed) {
      EXPECT_TRUE(rc == -496 || rc == -1) << (rc ? *rc : 0);
      EXPECT_NE(object->instance.flags & wm_instance_init_failed, 0);
      EXPECT_EQ(object->instance.holder, nullptr);
    } else {
      EXPECT_EQ(term(*object), 0);
    }
    EXPECT_EQ(list_count(), lists0);
    EXPECT_EQ(host.allocator().live_blocks(), blocks0);
  });
  EXPECT_TRUE(finished);
}

// A thousand cycles of init, plot (with a navigator over a data set), open
// display and selector, close, release and term leave no list, block,
// window, argument list or open data set behind; so do cycles whose opens
// fail in the host or are refused.
TEST_F(RskgFrames, OpenCloseReleaseCyclesLeaveNothing) {
  ASSERT_EQ(fixture::nav::plain(work), 0);
  EXPECT_EQ(term(*object), 0);
  const std::size_t lists0 = list_count();
  const uint64_t blocks0 = host.allocator().live_blocks();
  const struct {
    const char* name;
    const char* fault;  // a host fault at each open, or none
    int32_t rc;
  } cases[] = {{"opened", nullptr, 0},
               {"no window id", "display.window_id", 0},
               {"frame not run", "display.frame_run", 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(init(*object), 0);
      plot(*object, 1 + i % 4, i % 3, 7);
      name32 member{};
      std::memset(member.name, ' ', sizeof member.name);
      std::memcpy(member.name, "PLAIN", 5);
      member.length = 5;
      ASSERT_EQ(zbynavo(&context()->nav[i % 3], "WORK    ", &member, 0, nullptr), 0);
      // A list hung twice in the tree is freed once.
      SLIST* twice = sublist(context()->widgets, "SHARED");
      ASSERT_EQ(host_slist_insert_list(context()->pseudomap, twice->id, -1, "SHARED", 6), 0);
      if (k.fault != nullptr) host.faults().fail(k.fault, 1, 1, 2);
      ASSERT_EQ(open_display(*object).rc, k.rc);
      ASSERT_EQ(open_selector(*object, 0).rc, k.rc);
      ASSERT_EQ(close_display(*object), 0);
      ASSERT_EQ(release(*object), 0);
      ASSERT_EQ(term(*object), 0);
    }
    host.faults().clear();
    // Windows whose id the host did not answer stay open: the user closes them.
    for (const WindowRow& r : manager().windows())
      if (r.open) manager().close_by_user(r.id);
    EXPECT_EQ(manager().held_lists(), 0u);
    EXPECT_EQ(list_count(), lists0);
    EXPECT_EQ(host.allocator().live_blocks(), blocks0);
    EXPECT_EQ(qel::store::ds_live_handles(), 0u);
  }
}

// --- The module frame -----------------------------------------------------------------------

// The entries register 12 and 8 slots; flag 0 registers nothing.
TEST_F(RskgFrames, TheEntriesRegisterTheirSlots) {
  const qel::platform::LoadedModule* risky = &loader.load("qelrisky");
  ASSERT_TRUE(risky->entry_ran()) << risky->problem;
  auto& tables = host.part<FunctionTables>();
  const struct {
    const qel::platform::LoadedModule* module;
    const char* entry;
    std::size_t slots;
  } cases[] = {{module, "qelriskg_entry", 12}, {risky, "qelrisky_entry", 8}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entry);
    const auto table = tables.find(k.module);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->entries.size(), k.slots);
    for (std::size_t i = 0; i < k.slots; ++i) EXPECT_NE(table->entries[i], nullptr) << i;
    ASSERT_NE(k.module->desc, nullptr);
    const mcn_entry_fn entry = k.module->desc->entry;
    ASSERT_NE(entry, nullptr);
    const uint64_t before = tables.registrations();
    mcn_entry_out out{};
    int32_t code = 4711;
    out.return_code = &code;
    EXPECT_EQ(entry(nullptr, &out, nullptr, nullptr), 0);
    EXPECT_EQ(tables.registrations(), before) << "flag 0 registers nothing";
    EXPECT_EQ(code, 4711);
  }
}

// Init with a call context other than the frame's works on copies of the
// call and frame records; the caller's own stay as they were.
TEST_F(RskgFrames, InitWithAnotherCallContextCopiesTheRecords) {
  EXPECT_EQ(term(*object), 0);
  slist_ctx* other = host.part<HostLists>().new_context("OTHERAPP");
  wm_dispatch dispatch{};
  int target = 0;
  dispatch.flags = 0x0002;
  dispatch.inherited = &target;
  other->dispatch = &dispatch;
  methods().set_call_context(other);
  methods().sends().record(true);
  methods().sends().clear();
  RoutineCall call(lists);
  ASSERT_EQ(methods().call(module, 0, *object, "_init", call), 0);
  methods().set_call_context(nullptr);
  const auto sends = methods().sends().calls();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_NE(sends[0].call, call.record()) << "the inherited init got a copy";
  EXPECT_EQ(sends[0].target, &target) << "read from the other context's dispatch record";
  EXPECT_EQ(sends[0].flags, 0x0002 | 0x403);
  EXPECT_EQ(call.record()->frame->lists, lists) << "the caller's frame is unchanged";
  EXPECT_EQ(call.record()->frame->environment, &object->environment);
  ASSERT_NE(context(), nullptr);

  // Without another context the caller's record goes on as it is.
  EXPECT_EQ(term(*object), 0);
  methods().sends().clear();
  RoutineCall same(lists);
  ASSERT_EQ(methods().call(module, 0, *object, "_init", same), 0);
  ASSERT_EQ(methods().sends().calls().size(), 1u);
  EXPECT_EQ(methods().sends().calls()[0].call, same.record());
}

// The inherited init gets the instance link unless the object or the
// instance says not to, and the dispatch flags AND 0x385E with 0x403 (a
// target) or 0x401 (none); a failed inherited init answers -496 and marks
// the instance.
TEST_F(RskgFrames, TheInheritedInitGetsLinkAndFlags) {
  EXPECT_EQ(term(*object), 0);
  wm_dispatch dispatch{};
  int target = 0;
  dispatch.flags = 0x7FFF;
  lists->dispatch = &dispatch;
  methods().sends().record(true);
  const struct {
    int32_t object_flags, instance_flags;
    bool target, link;
    int32_t flags;
  } cases[] = {{0, 0, true, true, (0x7FFF & 0x385E) | 0x403},
               {0, 0, false, true, (0x7FFF & 0x385E) | 0x401},
               {wm_object_no_link, 0, true, false, (0x7FFF & 0x385E) | 0x403},
               {0, wm_instance_no_link, false, false, (0x7FFF & 0x385E) | 0x401}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.flags);
    dispatch.inherited = k.target ? &target : nullptr;
    object->record.flags = k.object_flags;
    object->instance.flags = k.instance_flags;
    methods().sends().clear();
    ASSERT_EQ(init(*object), 0);
    const auto sends = methods().sends().calls();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].object, &object->record);
    EXPECT_EQ(sends[0].target, k.target ? static_cast<void*>(&target) : nullptr);
    EXPECT_EQ(sends[0].name, "_init");
    EXPECT_EQ(sends[0].link, k.link ? static_cast<void*>(&object->link) : nullptr);
    EXPECT_EQ(sends[0].flags, k.flags);
    EXPECT_EQ(term(*object), 0);
  }
  object->record.flags = 0;
  object->instance.flags = 0;

  const std::size_t lists0 = list_count();
  host.faults().fail("routine.send", 1234);
  EXPECT_EQ(init(*object), -496);
  EXPECT_NE(object->instance.flags & wm_instance_init_failed, 0);
  EXPECT_EQ(object->instance.holder, nullptr);
  EXPECT_EQ(list_count(), lists0);
  lists->dispatch = nullptr;
}

// Term and debug with an argument answer the unpacking status and change
// nothing: the context stays, the flag stays, no inherited term is sent.
TEST_F(RskgFrames, TermAndDebugWithAnArgumentChangeNothing) {
  mcn_ctx_holder* holder = object->instance.holder;
  ASSERT_NE(holder, nullptr);
  methods().sends().record(true);
  const struct {
    int32_t slot;
    const char* name;
  } cases[] = {{1, "_term"}, {2, "debug"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    methods().sends().clear();
    host.log().clear();
    RoutineCall call(lists);
    call.add_return_code();
    EXPECT_EQ(methods().call(module, k.slot, *object, k.name, call), wm_status_too_many);
    EXPECT_EQ(object->instance.holder, holder);
    EXPECT_EQ(context()->debug, 0);
    EXPECT_NE(context()->root, nullptr);
    EXPECT_TRUE(methods().sends().calls().empty());
    EXPECT_FALSE(host.log().contains("NOTE: debugging flag"));
  }
}

}  // namespace
