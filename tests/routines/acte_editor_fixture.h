// The action editor's test fixture: a rooted host with the help library,
// QELUSER and TESTLIB, the routines of qelacte registered, the editor's
// script and the frames' answers queued by the test, the routines called
// as a user's application calls them, stored actions read back, and nothing
// left behind by a test (lists, texts, windows, frames, catalogs, entries
// or kernel connections).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "platform/host/files/quser_library.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/routines.h"
#include "platform/host/text/message_catalog.h"
#include "platform/kernel/connection.h"
#include "platform/store/catalog_services.h"
#include "platform/store/help_library.h"
#include "src/routines/acte/acte_editor.h"
#include "tests/support/catalog_lookups.h"
#include "tests/support/rooted_host_fixture.h"

namespace {
namespace acte_editor_fixture {

using qel::platform::DisplayManager;
using qel::platform::Editor;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;
using qel::platform::RoutineCall;
using qel::platform::TextEdit;
using qel::platform::catalog_message;

// What a routine call gave back.
struct Outcome {
  int32_t status = 0;
  std::optional<double> rc;
  std::string message;
  std::string line;  // the caller's message line afterwards, trailing blanks dropped
};

std::string trimmed(const char* text, std::size_t size) {
  std::string s(text, strnlen(text, size));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

const std::vector<std::string> price_lines = {"arg RATE num;", "x = 1;", "z = 2;"};

class ActeEditor : public qel::test::RootedHostFixture {
 protected:
  ActeEditor() : RootedHostFixture("acte-editor") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    ASSERT_EQ(host.part<qel::platform::QelUserLibrary>().assign(), 0);
    library("TESTLIB", "testlib");
    editor = &host.part<Editor>();
    displays = &host.part<DisplayManager>();
    lists = &host.part<qel::platform::HostLists>();
    void* table[] = {reinterpret_cast<void*>(&acte_edit), reinterpret_cast<void*>(&acte_edit_entry)};
    ASSERT_EQ(host.part<qel::platform::FunctionTables>().register_table(table, table, 2, nullptr,
                                                                          &module),
              0);
    ctx = host.part<qel::platform::HostRoutines>().context();
    list_count = lists->list_count();
    connections = qel::kernel::Kernel::get().live();
    catalogs = qel::platform::catalog_live_handles();
    entries = qel::platform::entry_live_handles();
    lookups.emplace(host);
  }
  void TearDown() override {
    lookups.reset();
    EXPECT_EQ(editor->live_texts(), 0u);
    EXPECT_EQ(editor->live_windows(), 0u);
    EXPECT_EQ(displays->held_lists(), 0u) << "a frame's argument list left";
    for (const auto& w : displays->windows()) EXPECT_FALSE(w.open) << "window " << w.id << " left open";
    EXPECT_EQ(lists->list_count(), list_count);
    EXPECT_EQ(qel::kernel::Kernel::get().live(), connections);
    EXPECT_EQ(qel::platform::catalog_live_handles(), catalogs) << "a catalog left open";
    EXPECT_EQ(qel::platform::entry_live_handles(), entries) << "an entry left open";
    RootedHostFixture::TearDown();
  }

  // --- The script ------------------------------------------------------------
  void type(std::string line) { editor->queue_edit(TextEdit::append(std::move(line))); }
  void replace(int32_t n, std::string line) {
    editor->queue_edit(TextEdit::replace(n, std::move(line)));
  }
  void cmd(int32_t code) { editor->queue_code(code); }
  void word(std::string w, std::optional<std::string> argument = std::nullopt) {
    editor->queue_command(std::move(w), std::move(argument));
  }
  void answer(const std::string& entry, int32_t rc, std::vector<FrameSetting> settings = {}) {
    FrameAnswer a;
    a.settings = std::move(settings);
    a.rc = rc;
    displays->queue_answer(entry, std::move(a));
  }
  static FrameSetting text_setting(std::string path, std::string value) {
    return {std::move(path), FrameValue::of_text(std::move(value))};
  }

  // --- The routines ----------------------------------------------------------
  Outcome call_entry(const std::string& name, char mode) {
    RoutineCall call;
    call.add_result();
    call.add_text_result();
    call.add_text(name);
    call.add_char(mode);
    return finish(call, 2);
  }
  Outcome call_plain(const std::string& name, char mode) {
    RoutineCall call;
    call.add_result();
    call.add_text_result();
    call.add_missing_list_id();
    call.add_char(mode);
    call.add_text(name);
    return finish(call, 1);
  }
  Outcome finish(RoutineCall& call, int32_t number) {
    Outcome o;
    const auto r = host.part<qel::platform::HostRoutines>().call(&module, number, call);
    o.status = r.value_or(-12345);
    if (call.is_set(1)) o.rc = call.number(1);
    o.message = std::string(call.text(2));
    o.line = trimmed(ctx->message, sizeof ctx->message);
    return o;
  }

  // Reads the stored action LIBREF.CATALOG.ENTRY into a list for `use`;
  // false when there is no such catalog or entry.
  template <class F>
  bool read_stored(const std::string& libref, const std::string& catalog,
                   const std::string& entry, F&& use) {
    const auto counted = [](const std::string& text) {
      name32 n{static_cast<int16_t>(text.size()), {}};
      std::memset(n.name, ' ', sizeof n.name);
      std::memcpy(n.name, text.data(), text.size());
      return n;
    };
    const name32 cat = counted(catalog);
    const name32 ent = counted(entry);
    char lib[9];
    std::snprintf(lib, sizeof lib, "%-8s", libref.c_str());
    // A context of its own, so that the read-only open marks not the routines' one.
    if (reader == nullptr) reader = lists->new_context("STORED");
    slist_ctx* const c = reader;
    void* handle = host_cat_open(lib, &cat, 1, c);
    if (handle == nullptr) return false;  // no catalog: no action
    int32_t id = 0;
    char description[200]{};
    const bool read = acte_entry_read(nullptr, c, handle, &ent, &id, description) == 0;
    if (read) {
      use(host_slist_from_id(id, c), id);
      host_slist_delete_id(id, slist_with_sublists, c);
    }
    host_lib_catalog_close(handle, 8);
    return read;
  }

  // The lines of an action as its entry holds them now.
  std::vector<std::string> stored(const std::string& libref, const std::string& catalog,
                                  const std::string& entry) {
    std::vector<std::string> out;
    read_stored(libref, catalog, entry, [&](SLIST* list, int32_t id) {
      acte_rec rec{};
      rec.action = list;
      rec.action_id = id;
      rec.mode = 'E';
      rec.kind = {40, 0, rec.kind_text};
      host_text_create_rec create{};
      create.size = host_text_create_size;
      host_text* text = host_text_new(&create);
      if (acte_list_to_text(nullptr, reader, &rec, text) >= 0) out = editor->text(text)->lines;
      host_text_free(text);
    });
    return out;
  }

  // The messages of table 667 looked up since the last clear.
  std::vector<int32_t> used(int32_t table = 667) const { return lookups->numbers(table); }
  bool used_message(int32_t table, int32_t number) const {
    const auto n = lookups->numbers(table);
    return std::find(n.begin(), n.end(), number) != n.end();
  }
  // The modal frames that ran, in order.
  std::vector<std::string> dialogs() const {
    std::vector<std::string> out;
    for (const auto& e : displays->events())
      if (e.call == "call_frame") out.push_back(e.entry);
    return out;
  }

  // Makes TESTLIB.ACTIONS.PRICE1 with these lines, through the editor.
  void make_action(const std::vector<std::string>& lines, const std::string& name = "PRICE1") {
    for (const std::string& l : lines) type(l);
    cmd(acte_cmd_build);
    answer("ACTSAVE", 0, {text_setting("ACTION", name)});
    cmd(acte_cmd_save);
    cmd(acte_cmd_end);
    const Outcome o = call_entry("TESTLIB.ACTIONS." + name, 'N');
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(stored("TESTLIB", "ACTIONS", name), lines);
    displays->clear_events();
    lookups->clear();
  }

  // What a user does in a frame between two commands.
  void user_set(const std::string& entry, std::vector<FrameSetting> settings) {
    qel::platform::ScriptStep step;
    step.kind = qel::platform::ScriptStep::Kind::set;
    step.frame = entry;
    step.settings = std::move(settings);
    editor->queue_step(std::move(step));
  }
  void user_close(const std::string& entry) {
    qel::platform::ScriptStep step;
    step.kind = qel::platform::ScriptStep::Kind::close;
    step.frame = entry;
    editor->queue_step(std::move(step));
  }
  void file_answer(std::optional<std::string> path) {
    qel::platform::ScriptStep step;
    step.kind = qel::platform::ScriptStep::Kind::file;
    step.file = std::move(path);
    editor->queue_step(std::move(step));
  }
  // The events of one kind, in order.
  std::vector<qel::platform::DisplayEvent> events(const std::string& call) const {
    std::vector<qel::platform::DisplayEvent> out;
    for (const auto& e : displays->events())
      if (e.call == call) out.push_back(e);
    return out;
  }
  // A character item of the stored action's list.
  std::string stored_item(const std::string& entry, const char* item,
                          const std::string& libref = "TESTLIB",
                          const std::string& catalog = "ACTIONS") {
    std::string out = "(no item)";
    if (!read_stored(libref, catalog, entry, [&](SLIST* list, int32_t) {
          const char* text = nullptr;
          int16_t length = 0;
          if (host_slist_get_char(list, item, static_cast<int32_t>(std::strlen(item)), 1, 1, &text,
                                  &length, nullptr, 0) == 0)
            out.assign(text, static_cast<std::size_t>(length));
        }))
      return "(no entry)";
    return out;
  }

  // PRICE1 back to its three lines, the fourth deleted and saved.
  void restore() {
    editor->queue_edit(TextEdit::remove(4));
    cmd(acte_cmd_save);
    cmd(acte_cmd_end);
    ASSERT_EQ(call_entry("TESTLIB.ACTIONS.PRICE1", 'E').status, 0);
    ASSERT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);
    lookups->clear();
  }

  int module = 0;
  Editor* editor = nullptr;
  DisplayManager* displays = nullptr;
  qel::platform::HostLists* lists = nullptr;
  slist_ctx* ctx = nullptr;
  slist_ctx* reader = nullptr;  // reads stored actions back
  std::size_t list_count = 0;
  std::size_t connections = 0;
  uint64_t catalogs = 0;
  uint64_t entries = 0;
  std::optional<qel::test::CatalogLookups> lookups;
};

}  // namespace acte_editor_fixture
}  // namespace
