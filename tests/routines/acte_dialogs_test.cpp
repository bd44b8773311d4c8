// The action editor's dialogs through the host's own frame services and
// help library: what the message dialog, the name dialogs, the variable
// frame and the help program are handed (as the display manager's frame
// views show it), how their answers come back, and which lists each leaves
// behind (none of its own, every one of the caller's); the refresh's
// messages to the variable frame's objects; and the action names and
// ALLVARS groups read from an engine whose variables and actions the kernel
// made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_services.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/window_methods.h"
#include "platform/host/text/message_catalog.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/objects.h"
#include "platform/store/help_library.h"
#include "src/routines/acte/acte.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {
namespace acte_dialogs_test {

using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;
using qel::platform::FrameViewItem;
using qel::platform::HostLists;

// Buttons messages of the tests, beside the host's own.
constexpr int32_t kThreeButtons = 9901;  // "a , b,c"
constexpr int32_t kSevenButtons = 9902;  // six commas
constexpr int32_t kEmptyPieces = 9903;   // ",x,"
constexpr int32_t kQuestion = 9904;
constexpr int32_t kTitle = 9905;

name32 name_of(const std::string& text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::min<std::size_t>(text.size(), sizeof n.name));
  std::memset(n.name, ' ', sizeof n.name);
  std::memcpy(n.name, text.data(), static_cast<std::size_t>(n.length));
  return n;
}
std::string text_of(const name32& n) { return std::string(n.name, std::max<int16_t>(n.length, 0)); }

// The item of that name among a view's items, or null.
const FrameViewItem* item(const std::vector<FrameViewItem>& items, const std::string& name) {
  for (const FrameViewItem& i : items)
    if (i.name == name) return &i;
  return nullptr;
}
// The values of a listed item's items, as the view prints them.
std::vector<std::string> values(const FrameViewItem* list) {
  std::vector<std::string> out;
  if (list != nullptr)
    for (const FrameViewItem& i : list->items) out.push_back(i.value);
  return out;
}
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class ActeDialogs : public qel::test::KernelEnvFixture {
 protected:
  ActeDialogs() : KernelEnvFixture("acte-dialogs") {}

  void SetUp() override {
    KernelEnvFixture::SetUp();
    lists = &host.part<HostLists>();
    manager = &host.part<DisplayManager>();
    ctx = lists->new_context("ACTEDIT");
    help_frames();
    test_messages();
    lists_before = lists->list_count();
  }
  void TearDown() override {
    for (const auto& w : manager->windows())
      if (w.open) manager->close_by_user(w.id);
    for (int32_t id : ids)
      if (lists->from_id(id) != nullptr) host_slist_delete_id(id, slist_with_sublists, ctx);
    EXPECT_EQ(lists->list_count(), lists_before) << "host lists left";
    KernelEnvFixture::TearDown();
  }

  // The host's help library: RSKACT's frames and RISKUI's help program.
  void help_frames() { ASSERT_EQ(qel::store::assign_help_library(host), 0); }
  void test_messages() {
    std::ifstream file(qel::platform::message_catalog_path());
    std::stringstream built_in;
    built_in << file.rdbuf();
    ASSERT_GT(host.part<qel::platform::MessageCatalog>().load_text(
                  "667 9901 a , b,c\n667 9902 one,two,three,four,five,six,seven\n"
                  "667 9903 ,x,\n667 9904 Save the action?\n667 9905 A question\n" +
                      built_in.str(),
                  "test"),
              100u);
  }

  // A list of the test's, deleted at the end.
  SLIST* new_list(const std::vector<std::string>& texts = {}) {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, ctx, 84), 0);
    ids.push_back(l->id);
    for (const std::string& t : texts)
      EXPECT_EQ(host_slist_insert_char(l, t.data(), static_cast<int32_t>(t.size()), -1, nullptr, 0),
                0);
    return l;
  }
  std::vector<std::string> texts(SLIST* list) {
    std::vector<std::string> out;
    for (int32_t p = 1; list != nullptr && p <= list->count; ++p) {
      slist_text t{};
      EXPECT_EQ(host_slist_get_char_at(list, p, &t), 0);
      out.emplace_back(t.text, static_cast<std::size_t>(t.length));
    }
    return out;
  }
  // The frame view of the newest modal run of a frame or program, as it ran.
  std::vector<FrameViewItem> last_run(const std::string& entry) {
    const auto events = manager->events();
    for (auto e = events.rbegin(); e != events.rend(); ++e)
      if ((e->call == "call_frame" || e->call == "call_program") && e->entry == entry)
        return e->frame_at_run.items;
    ADD_FAILURE() << "no run of " << entry;
    return {};
  }

  HostLists* lists = nullptr;
  DisplayManager* manager = nullptr;
  slist_ctx* ctx = nullptr;
  std::vector<int32_t> ids;
  std::size_t lists_before = 0;
};

// The buttons: cut at commas, trimmed, at most four; the title " " when none;
// the pressed button answered back. The dialog leaves no list of its own and
// the caller's message lines as they were.
TEST_F(ActeDialogs, TheMessageDialogsButtonsTitleAndAnswer) {
  struct Case {
    const char* what;
    int32_t buttons;
    std::optional<std::string> title;
    std::vector<std::string> shown;  // PBLIST
    std::string wname;
  };
  const Case cases[] = {
      {"three words with blanks", kThreeButtons, std::nullopt, {"a", "b", "c"}, " "},
      {"six commas", kSevenButtons, std::nullopt, {"one", "two", "three", "four"}, " "},
      {"empty pieces", kEmptyPieces, "My title", {"", "x"}, "My title"},
      {"OK", 1150, std::string(), {"OK"}, " "},
  };
  SLIST* messages = new_list({"first line", "second line"});
  const std::size_t before = lists->list_count();
  int32_t rc = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    manager->queue_answer("MSGDLG", FrameAnswer{{}, ++rc, std::nullopt});
    std::memset(ctx->message, '#', sizeof ctx->message);
    const counted_str title{64, static_cast<uint16_t>(k.title ? k.title->size() : 0),
                            k.title ? k.title->data() : nullptr};
    EXPECT_EQ(acte_msg_dialog(ctx, nullptr, messages, "W", k.buttons, k.title ? &title : nullptr),
              rc);
    const auto seen = last_run("MSGDLG");
    std::vector<std::string> expected;
    for (const std::string& b : k.shown) expected.push_back(quoted(b));
    EXPECT_EQ(values(item(seen, "PBLIST")), expected);
    EXPECT_EQ(values(item(seen, "MSGLIST")),
              (std::vector<std::string>{quoted("first line"), quoted("second line")}));
    ASSERT_NE(item(seen, "WNAME"), nullptr);
    EXPECT_EQ(item(seen, "WNAME")->value, quoted(k.wname));
    ASSERT_NE(item(seen, "WTYPE"), nullptr);
    EXPECT_EQ(item(seen, "WTYPE")->value, quoted("W"));
    EXPECT_EQ(std::string(ctx->message, sizeof ctx->message), std::string(200, ' '));
    EXPECT_EQ(lists->list_count(), before);
    EXPECT_EQ(texts(messages), (std::vector<std::string>{"first line", "second line"}));
  }
}

// A frame that does not run answers the call's status, and still leaves no
// list behind; so does a frame that is not in the catalog.
TEST_F(ActeDialogs, AFrameThatDoesNotRunAnswersItsStatus) {
  SLIST* messages = new_list({"a line"});
  const std::size_t before = lists->list_count();
  host.faults().fail("display.frame_run", 7);
  const int32_t failed = acte_msg_dialog(ctx, nullptr, messages, "E", kThreeButtons, nullptr);
  EXPECT_NE(failed, 0);
  EXPECT_EQ(manager->events().back().result, "7");
  EXPECT_EQ(lists->list_count(), before);
  EXPECT_EQ(texts(messages), std::vector<std::string>{"a line"});
  EXPECT_EQ(manager->queued_answers("MSGDLG"), 0u);
}

// The wrappers: a text becomes the single message line (" " when empty), a
// message number its text; the title comes from its message number.
TEST_F(ActeDialogs, TheWrappersMakeTheLinesAndTheTitle) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: acte_ask with kQuestion
    std::string line;
  };
  const Case cases[] = {
      {"a text", std::string("Build failed at 3"), "Build failed at 3"},
      {"an empty text", std::string(), " "},
      {"a message", std::nullopt, "Save the action?"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = lists->list_count();
    manager->queue_answer("MSGDLG", FrameAnswer{{}, 3, std::nullopt});
    int32_t answer = 0;
    if (k.text) {
      std::string buffer = *k.text;
      counted_str text{static_cast<uint16_t>(buffer.size()), static_cast<uint16_t>(buffer.size()),
                       buffer.data()};
      answer = acte_ask_text(ctx, nullptr, &text, "E", kThreeButtons, kTitle);
    } else {
      answer = acte_ask(ctx, nullptr, kQuestion, "W", kThreeButtons, kTitle);
    }
    EXPECT_EQ(answer, 3);
    const auto seen = last_run("MSGDLG");
    EXPECT_EQ(values(item(seen, "MSGLIST")), std::vector<std::string>{quoted(k.line)});
    ASSERT_NE(item(seen, "WNAME"), nullptr);
    EXPECT_EQ(item(seen, "WNAME")->value, quoted("A question"));
    EXPECT_EQ(lists->list_count(), before);
  }
}

// ACTSAVE and ACTOPEN: the name they show and the one they answer, cut at
// 32, kept on a cancel, emptied by blanks; -2 when no RC came back. The
// caller's names list is theirs to show, never to delete.
TEST_F(ActeDialogs, TheNameDialogsAnswerAName) {
  struct Case {
    const char* what;
    std::optional<FrameAnswer> answer;  // none: the frame does not run
    int32_t result;
    std::string name;  // afterwards
  };
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
  const auto answer = [](const std::string& action, int32_t rc) {
    return FrameAnswer{{FrameSetting{"ACTION", FrameValue::of_text(action)}}, rc, std::nullopt};
  };
  const Case cases[] = {
      {"a new name", answer("NEWNAME  ", 0), 0, "NEWNAME"},
      {"forty characters", answer(forty, 1), 1, forty.substr(0, 32)},
      {"cut before blanks", answer(std::string(30, 'N') + "  XYZ", 0), 0, std::string(30, 'N')},
      {"cancelled", answer("OTHER", -1), -1, "CURRENT"},
      {"all blank", answer("    ", 0), 0, ""},
      {"no answer read", std::nullopt, -2, "CURRENT"},
  };
  using Dialog = int32_t (*)(slist_ctx*, void*, SLIST*, name32*);
  const std::pair<const char*, Dialog> dialogs[] = {{"ACTSAVE", &acte_ask_save_name},
                                                    {"ACTOPEN", &acte_ask_open_name}};
  SLIST* names = new_list({"FIRST", "SECOND"});
  for (const auto& [entry, dialog] : dialogs) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(entry) + ": " + k.what);
      const std::size_t before = lists->list_count();
      if (k.answer)
        manager->queue_answer(entry, *k.answer);
      else
        host.faults().fail("display.frame_run", 5);
      name32 name = name_of("CURRENT");
      EXPECT_EQ(dialog(ctx, nullptr, names, &name), k.result);
      EXPECT_EQ(text_of(name), k.name);
      if (k.answer) {
        const auto seen = last_run(entry);
        EXPECT_EQ(values(item(seen, "ACTNAMES")),
                  (std::vector<std::string>{quoted("FIRST"), quoted("SECOND")}));
        ASSERT_NE(item(seen, "ACTION"), nullptr);
        EXPECT_EQ(item(seen, "ACTION")->value, quoted("CURRENT"));
      }
      EXPECT_EQ(lists->list_count(), before);
      EXPECT_EQ(texts(names), (std::vector<std::string>{"FIRST", "SECOND"}));
      host.faults().clear();
    }
  }
}

// The engine's lists: the action names in the engine's order (none without
// actions), and ALLVARS's groups by kind code and the input flag, each
// variable numbered within its group, with its label and the kernel's name
// of its type.
class ActeEngineLists : public ActeDialogs {
 protected:
  void SetUp() override {
    ActeDialogs::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
    env.conn = c;
  }
  // A variable the kernel defines; `input` sets the input flag the kernel
  // only sets for transaction fields itself.
  rsk_var* variable(const std::string& name, int32_t kind, bool input = false) {
    rsk_var* v = qel::kernel::Kernel::get().find(c)->objects().define_variable(name, kind);
    EXPECT_NE(v, nullptr);
    if (v != nullptr && input) v->kind_flags |= 0x08;
    return v;
  }
  // The group's variables (NAME) by their item names, the kernel's system
  // variables left out.
  std::vector<std::string> group(SLIST* allvars, const char* letter) {
    std::vector<std::string> out;
    int32_t id = 0;
    if (host_slist_get_list(allvars, letter, 1, 1, 1, &id, 0) != 0) return {"(no group)"};
    SLIST* g = lists->from_id(id);
    for (int32_t p = 1; g != nullptr && p <= g->count; ++p) {
      const char* item_name = nullptr;
      int16_t length = 0;
      int32_t sub = 0;
      EXPECT_EQ(host_slist_name_at(g, p, &item_name, &length), 0);
      EXPECT_EQ(std::string(item_name, static_cast<std::size_t>(length)), std::to_string(p));
      EXPECT_EQ(host_slist_get_list_at(g, p, &sub), 0);
      const auto fields = fields_of(lists->from_id(sub));
      if (fields[0].rfind("X_", 0) == 0) out.push_back(fields[0]);
    }
    return out;
  }
  // NAME, LABEL and TYPE of a variable's sublist.
  std::vector<std::string> fields_of(SLIST* entry) {
    std::vector<std::string> out;
    for (const char* n : {"NAME", "LABEL", "TYPE"}) {
      const char* text = nullptr;
      int16_t length = 0;
      if (entry == nullptr || host_slist_get_char(entry, n, static_cast<int32_t>(std::strlen(n)), 1,
                                                  1, &text, &length, nullptr, 0) != 0)
        out.emplace_back("(none)");
      else
        out.emplace_back(text, static_cast<std::size_t>(length));
    }
    return out;
  }

  rskcon* c = nullptr;
  acte_env env{};
};

TEST_F(ActeEngineLists, TheActionNamesInTheEnginesOrder) {
  namespace objects = qel::test::kernel_objects;
  SLIST* names = new_list({"STALE"});
  EXPECT_EQ(acte_names_fill(ctx, &env, names), 0);
  EXPECT_EQ(texts(names), std::vector<std::string>{});
  for (const char* n : {"ZETA", "ALPHA", "MIDDLE"})
    ASSERT_NE(objects::define(c, qel::kernel::ObjectKind::action, objects::action(n, 'T'), false),
              nullptr);
  const std::size_t before = lists->list_count();
  EXPECT_EQ(acte_names_fill(ctx, &env, names), 0);
  EXPECT_EQ(texts(names), (std::vector<std::string>{"ZETA", "ALPHA", "MIDDLE"}));
  EXPECT_EQ(lists->list_count(), before);
  acte_env none{};
  EXPECT_EQ(acte_names_fill(ctx, &none, names), 0);
  EXPECT_EQ(texts(names), std::vector<std::string>{});
}

TEST_F(ActeEngineLists, TheVariableGroupsByKindAndFlag) {
  struct Case {
    const char* name;
    int32_t kind;
    bool input;
    const char* groups;  // the letters of the groups it is listed in
  };
  const Case cases[] = {
      {"X_K2", 2, false, "PT"},  {"X_K3", 3, false, "PI"},    {"X_K4", 4, false, "PT"},
      {"X_K5", 5, false, "PTJ"}, {"X_K6", 6, false, "PT"},    {"X_K8", 8, false, "PTJ"},
      {"X_K9", 9, false, "PT"},  {"X_K13", 13, false, "PTJ"}, {"X_K999", 999, false, ""},
      {"X_K7", 7, false, "P"},   {"X_K2F", 2, true, "PIT"},   {"X_K999F", 999, true, ""},
  };
  for (const Case& k : cases) variable(k.name, k.kind, k.input);
  SLIST* allvars = new_list();
  EXPECT_EQ(acte_vars_fill(ctx, &env, allvars), 0);
  ASSERT_EQ(allvars->count, 4);
  for (const char* letter : {"P", "I", "T", "J"}) {
    SCOPED_TRACE(letter);
    std::vector<std::string> expected;
    for (const Case& k : cases)
      if (std::strchr(k.groups, letter[0]) != nullptr) expected.emplace_back(k.name);
    EXPECT_EQ(group(allvars, letter), expected);
  }
  // A second fill replaces the groups and leaves none of the first behind.
  const std::size_t filled = lists->list_count();
  EXPECT_EQ(acte_vars_fill(ctx, &env, allvars), 0);
  EXPECT_EQ(lists->list_count(), filled);
  EXPECT_EQ(allvars->count, 4);
}

// NAME, LABEL and TYPE: the type's name is the kernel's (appendage C) for
// the variable's type code; a variable without a label or a known type has
// them empty.
TEST_F(ActeEngineLists, EachVariableCarriesItsNameLabelAndType) {
  auto* conn = qel::kernel::Kernel::get().find(c);
  rsk_var* curve = variable("X_CURVE", 2);
  ASSERT_NE(curve, nullptr);
  curve->type_code = 60;
  curve->props.head = conn->text("EUR swap curve");
  variable("X_BARE", 2);
  SLIST* allvars = new_list();
  ASSERT_EQ(acte_vars_fill(ctx, &env, allvars), 0);
  int32_t id = 0;
  ASSERT_EQ(host_slist_get_list(allvars, "T", 1, 1, 1, &id, 0), 0);
  SLIST* t = lists->from_id(id);
  ASSERT_NE(t, nullptr);
  std::vector<std::vector<std::string>> seen;
  for (int32_t p = 1; p <= t->count; ++p) {
    int32_t sub = 0;
    ASSERT_EQ(host_slist_get_list_at(t, p, &sub), 0);
    seen.push_back(fields_of(lists->from_id(sub)));
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"X_CURVE", "EUR swap curve", "CURVE"},
                                                         {"X_BARE", "", ""}}));
}

// The variable frame: its arguments in order with the editor window's size,
// the display's flag, the window's id; 9999 when the host answers no window
// or the frame does not open; its list is the window's and goes with it.
TEST_F(ActeDialogs, TheVariableFrameOpensWithItsArguments) {
  SLIST* varlist = new_list();
  SLIST* allvars = new_list();
  SLIST* share = new_list();
  ASSERT_EQ(host_slist_insert_char(share, "T", 1, -1, "KIND", 4), 0);
  host_win_rec window{};
  window.rows = 20;
  window.columns = 80;
  host_disp_rec* display = manager->display_record(manager->current_display());
  ASSERT_NE(display, nullptr);

  struct Case {
    const char* what;
    const char* fault;  // a fault point of the display manager, or null
    host_win_rec* window;
    int32_t result;
    bool opened;
  };
  const Case cases[] = {
      {"opened", nullptr, &window, 0, true},
      {"no editor window", nullptr, nullptr, 0, true},
      {"no window answered", "display.window_id", &window, acte_no_window, true},
      {"not opened", "display.frame_run", &window, acte_no_window, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = lists->list_count();
    display->flags = 0;
    if (k.fault != nullptr) host.faults().fail(k.fault, 3);
    int32_t geometry[4] = {5, 6, 0, 0};
    int32_t frame = -7;
    EXPECT_EQ(acte_vars_open(ctx, k.window, geometry, 'E', varlist, allvars, share, &frame),
              k.result);
    host.faults().clear();
    EXPECT_EQ(display->flags & host_disp_flag_frame_open, host_disp_flag_frame_open);
    const int32_t rows = k.window != nullptr ? 20 : -1, columns = k.window != nullptr ? 80 : -1;
    EXPECT_EQ(geometry[2], rows);
    EXPECT_EQ(geometry[3], columns);
    const int32_t opened = manager->newest_open("ACTVARS");
    EXPECT_EQ(opened != 0, k.opened);
    EXPECT_EQ(frame, k.result == 0 ? opened : 0);
    if (!k.opened) {
      EXPECT_EQ(lists->list_count(), before);
      continue;
    }
    // The frame's objects, which it publishes in SHARE.
    int32_t self = 0, model = 0, object = 0;
    EXPECT_EQ(host_slist_get_int(share, "SELF", 4, 1, 1, &self, 0), 0);
    EXPECT_EQ(host_slist_get_int(share, "MODEL", 5, 1, 1, &model, 0), 0);
    EXPECT_EQ(host_slist_get_int(share, "FRAME", 5, 1, 1, &object, 0), 0);
    EXPECT_EQ(manager->window_view(opened).text(),
              "0 C MODE \"E\"\n0 I NROW 5\n0 I NCOL 6\n0 I EROW " + std::to_string(rows) +
                  "\n0 I ECOL " + std::to_string(columns) +
                  "\n0 I VARLIST -> list\n0 I ALLVARS -> list\n0 I SHARE -> list\n"
                  "  1 C KIND \"T\"\n  1 I SELF " +
                  std::to_string(self) + "\n  1 I MODEL " + std::to_string(model) +
                  "\n  1 I FRAME " + std::to_string(object) +
                  "\n0 C LIBNAME \"QELHELP\"\n0 C CATALOG \"RSKACT\"\n0 C ENTRY \"ACTVARS\"\n"
                  "0 C TYPE \"FRAME\"\n");
    const auto row = manager->window(opened);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->frame, "QELHELP.RSKACT.ACTVARS.FRAME");
    EXPECT_EQ(lists->list_count(), before + 1);
    EXPECT_EQ(manager->close_by_user(opened), 0);
    EXPECT_EQ(lists->list_count(), before);
  }
}

// A list that cannot be made or filled, wherever that happens: the call
// answers its failure and leaves no list of its own behind, the caller's
// lists as they were; a run past the last list operation succeeds.
TEST_F(ActeEngineLists, EveryListFailureLeavesNothingBehind) {
  variable("X_ONE", 5);
  namespace objects = qel::test::kernel_objects;
  ASSERT_NE(
      objects::define(c, qel::kernel::ObjectKind::action, objects::action("ACT1", 'T'), false),
      nullptr);
  SLIST* messages = new_list({"a line"});
  SLIST* names = new_list({"FIRST"});
  SLIST* allvars = new_list();
  SLIST* share = new_list();
  host_win_rec window{};
  struct Scenario {
    const char* what;
    std::function<int32_t()> run;
    std::vector<int32_t> failures;
  };
  const Scenario scenarios[] = {
      {"message dialog",
       [&] { return acte_msg_dialog(ctx, nullptr, messages, "E", kThreeButtons, nullptr); },
       {acte_failed}},
      {"text dialog",
       [&] {
         char text[] = "text";
         counted_str t{4, 4, text};
         return acte_ask_text(ctx, nullptr, &t, "E", kThreeButtons, kTitle);
       },
       {-1, acte_failed}},
      {"name dialog",
       [&] {
         name32 name = name_of("CURRENT");
         return acte_ask_save_name(ctx, nullptr, names, &name);
       },
       {acte_failed}},
      {"variable frame",
       [&] {
         int32_t geometry[4] = {};
         int32_t frame = 0;
         const int32_t r =
             acte_vars_open(ctx, &window, geometry, 'E', names, allvars, share, &frame);
         if (frame != 0) manager->close_by_user(frame);
         return r;
       },
       {acte_failed}},
      {"help", [&] { return acte_help(ctx, nullptr); }, {acte_failed}},
      {"action names", [&] { return acte_names_fill(ctx, &env, names); }, {acte_failed}},
      {"variable groups",
       [&] {
         const int32_t r = acte_vars_fill(ctx, &env, allvars);
         host_slist_delete(allvars, slist_keep_list | slist_with_sublists, ctx);
         return r;
       },
       {acte_failed}},
  };
  for (const char* point : {"lists.create", "lists.insert"}) {
    for (const Scenario& k : scenarios) {
      bool succeeded = false;
      for (uint64_t n = 1; n < 100 && !succeeded; ++n) {
        SCOPED_TRACE(std::string(point) + " " + std::to_string(n) + ": " + k.what);
        if (names->count == 0) {
          ASSERT_EQ(host_slist_insert_char(names, "FIRST", 5, -1, nullptr, 0), 0);
        }
        const std::size_t before = lists->list_count();
        host.faults().fail(point, 1, n);
        const int32_t r = k.run();
        host.faults().fail(point, 0, 0);
        succeeded = r == 0;
        if (!succeeded) {
          EXPECT_NE(std::find(k.failures.begin(), k.failures.end(), r), k.failures.end()) << r;
        }
        EXPECT_EQ(lists->list_count(), before);
        EXPECT_EQ(texts(messages), std::vector<std::string>{"a line"});
      }
      EXPECT_TRUE(succeeded) << point << ": " << k.what;
    }
  }
}

// The refresh: "_UPDATE_" to the frame's MODEL object, then "_REFRESH_" to
// its FRAME object, each with SELF's instance link and the link's message
// block, or with neither when SELF's object or instance passes no link on;
// the answer is the second send's. Once the window closed its objects are
// gone: -1.
TEST_F(ActeDialogs, TheRefreshSendsToTheFramesObjects) {
  auto& sends = host.part<qel::platform::WindowMethods>().sends();
  sends.record(true);
  SLIST* share = new_list();
  host_win_rec window{};
  struct Case {
    const char* what;
    int32_t object_flags, instance_flags;
    bool linked;
    uint64_t failing_send;  // 0: none
    int32_t result;
  };
  const Case cases[] = {
      {"linked", 0, 0, true, 0, 0},
      {"object without link", wm_object_no_link, 0, false, 0, 0},
      {"instance without link", 0, wm_instance_no_link, false, 0, 0},
      {"the first send fails", 0, 0, true, 1, 0},
      {"the second send fails", 0, 0, true, 2, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int32_t geometry[4] = {};
    int32_t frame = 0;
    ASSERT_EQ(acte_vars_open(ctx, &window, geometry, 'E', nullptr, nullptr, share, &frame), 0);
    int32_t ids[3] = {};
    const char* roles[3] = {"SELF", "MODEL", "FRAME"};
    std::optional<qel::platform::FrameObjectRow> objects[3];
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(host_slist_get_int(share, roles[r], static_cast<int32_t>(std::strlen(roles[r])), 1,
                                   1, &ids[r], 0),
                0);
      objects[r] = manager->frame_object(ids[r]);
      ASSERT_TRUE(objects[r].has_value());
    }
    wm_object* self = objects[0]->record;
    self->flags |= k.object_flags;
    self->instance->flags |= k.instance_flags;
    wm_instance_link* link = k.linked ? self->instance->link : nullptr;
    sends.clear();
    if (k.failing_send != 0) host.faults().fail("routine.send", 6, k.failing_send);
    EXPECT_EQ(acte_vars_refresh(ctx, share), k.result);
    host.faults().clear();
    const auto sent = sends.calls();
    ASSERT_EQ(sent.size(), 2u);
    for (int s = 0; s < 2; ++s) {
      const int r = s + 1;
      EXPECT_EQ(sent[s].object, objects[r]->record);
      EXPECT_EQ(sent[s].object_id, ids[r]);
      EXPECT_EQ(sent[s].name, s == 0 ? "_UPDATE_" : "_REFRESH_");
      EXPECT_EQ(sent[s].target, nullptr);
      EXPECT_EQ(sent[s].link, link);
      EXPECT_EQ(sent[s].call, link != nullptr ? static_cast<void*>(link->message_block) : nullptr);
      EXPECT_EQ(sent[s].flags, 0);
      EXPECT_EQ(manager->frame_object(ids[r])->messages, std::vector<std::string>{sent[s].name});
    }
    EXPECT_EQ(manager->close_by_user(frame), 0);
    EXPECT_EQ(acte_vars_refresh(ctx, share), -1);
  }
}

// Help: the program RISKUI.RISKHELP on topic METHOD2; its RC, or the call's
// status when it does not run; no list left either way.
TEST_F(ActeDialogs, HelpRunsTheHelpProgram) {
  struct Case {
    const char* what;
    std::optional<int32_t> rc;  // queued
    int32_t fault;              // of the run, 0 for none
    int32_t result;
  };
  const Case cases[] = {
      {"answered", 4, 0, 4},
      {"nothing queued", std::nullopt, 0, 0},
      {"does not run", std::nullopt, 9, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = lists->list_count();
    if (k.rc) manager->queue_answer("RISKHELP", FrameAnswer{{}, *k.rc, std::nullopt});
    if (k.fault != 0) host.faults().fail("display.frame_run", k.fault);
    std::memset(ctx->message, '#', sizeof ctx->message);
    EXPECT_EQ(acte_help(ctx, nullptr), k.result);
    host.faults().clear();
    EXPECT_EQ(std::string(ctx->message, sizeof ctx->message), std::string(200, ' '));
    EXPECT_EQ(lists->list_count(), before);
    if (k.fault != 0) continue;
    const auto seen = last_run("RISKHELP");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "TOPIC");
    EXPECT_EQ(seen[0].value, quoted("METHOD2"));
    EXPECT_EQ(seen[1].name, "RC");
    EXPECT_EQ(seen[1].value, "0");
    const auto events = manager->events();
    EXPECT_NE(events.back().arguments.find(
                  "library=\"QELHELP \" catalog=RISKUI(6) entry=RISKHELP(8) type=\"YUL     \""),
              std::string::npos)
        << events.back().arguments;
  }
}

// The refresh needs all three of the frame's object ids: a missing one, or
// one of 0, answers -1 before any object is asked for or sent to.
TEST_F(ActeDialogs, TheRefreshNeedsTheFramesThreeObjects) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int32_t>> ids;
  };
  const Case cases[] = {
      {"none", {}},
      {"no SELF", {{"MODEL", 2}, {"FRAME", 3}}},
      {"MODEL 0", {{"SELF", 1}, {"MODEL", 0}, {"FRAME", 3}}},
      {"no FRAME", {{"SELF", 1}, {"MODEL", 2}}},
  };
  EXPECT_EQ(acte_vars_refresh(ctx, nullptr), -1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SLIST* share = new_list();
    for (const auto& [name, id] : k.ids)
      ASSERT_EQ(host_slist_insert_int(share, id, -1, name, static_cast<int32_t>(std::strlen(name))),
                0);
    EXPECT_EQ(acte_vars_refresh(ctx, share), -1);
  }
}

}  // namespace acte_dialogs_test
}  // namespace
