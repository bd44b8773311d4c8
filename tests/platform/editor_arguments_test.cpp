// The argument of the editor's current command as module code reads it: the
// four names of a COPY (63/22) and the save request of a STORE (63/54), each
// after a session's command step, the calls in the display manager's event
// log, and the messages the STORE command prints.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/counted_str.h"
#include "abi/host_editor.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "tests/support/host_fixture.h"

namespace {
namespace editor_arguments_test {

using qel::platform::DisplayEvent;
using qel::platform::DisplayManager;
using qel::platform::Editor;

// A counted name as read: its characters, when its length is one and its
// padding is blanks; "?" else.
std::string name_of(const name32& name) {
  if (name.length < 0 || name.length > 32) return "?";
  for (std::size_t i = static_cast<std::size_t>(name.length); i < sizeof name.name; ++i)
    if (name.name[i] != ' ') return "?";
  return std::string(name.name, static_cast<std::size_t>(name.length));
}

std::string field_of(const char (&field)[8]) { return std::string(field, sizeof field); }

class EditorArguments : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    editor = &host.part<Editor>();
    ASSERT_EQ(host_win_new(nullptr, &window, 8, "Editor", 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(host_win_free(window), 0);
    HostFixture::TearDown();
  }
  // The session's next command, a word with its argument (a code when the
  // word is empty), answered by 63/6.
  int32_t command(const std::string& word, const std::optional<std::string>& argument,
                  int32_t code = 3007) {
    if (word.empty())
      editor->queue_code(code);
    else
      editor->queue_command(word, argument);
    return host_disp_next_command(window, nullptr, nullptr, 2);
  }
  DisplayEvent last_event() {
    const std::vector<DisplayEvent> events = host.part<DisplayManager>().events();
    return events.empty() ? DisplayEvent{} : events.back();
  }

  Editor* editor = nullptr;
  host_win_rec* window = nullptr;
};

}  // namespace editor_arguments_test

using editor_arguments_test::EditorArguments;
using editor_arguments_test::field_of;
using editor_arguments_test::name_of;

// COPY's argument LIBREF.CATALOG.ENTRY[.TYPE]: levels filled from the left,
// trimmed and upper-cased, a missing level empty; a level over its room or a
// fifth level leaves all four empty with a status and a log line. A code
// step, or a word without argument, has no names.
TEST_F(EditorArguments, CopyNamesTheFourLevelsOfItsArgument) {
  struct Case {
    const char* what;
    std::string word;
    std::optional<std::string> argument;
    int32_t status;
    std::vector<std::string> names;  // libref, catalog, entry, type
  };
  const std::string entry32(32, 'e');
  const std::string entry33(33, 'e');
  const Case cases[] = {
      {"four levels", "COPY", "work.src.pgm1.source", 0, {"WORK", "SRC", "PGM1", "SOURCE"}},
      {"no type", "copy", "Work.Src.Pgm1", 0, {"WORK", "SRC", "PGM1", ""}},
      {"blanks around levels", "COPY", "  qeluser . prof .pgm ", 0, {"QELUSER", "PROF", "PGM", ""}},
      {"no catalog", "COPY", "SRC..PGM1", 0, {"SRC", "", "PGM1", ""}},
      {"one level", "COPY", "WORK", 0, {"WORK", "", "", ""}},
      {"rooms filled",
       "COPY",
       "abcdefgh.c." + entry32 + ".typetype",
       0,
       {"ABCDEFGH", "C", std::string(32, 'E'), "TYPETYPE"}},
      {"a blank argument", "COPY", "   ", 0, {"", "", "", ""}},
      {"no argument", "COPY", std::nullopt, 0, {"", "", "", ""}},
      {"a code step", "", std::nullopt, 0, {"", "", "", ""}},
      {"a libref of 9", "COPY", "abcdefghi.c.e", host_text_too_long, {"", "", "", ""}},
      {"an entry of 33", "COPY", "w.c." + entry33, host_text_too_long, {"", "", "", ""}},
      {"a type of 9", "COPY", "w.c.e.sourcecod", host_text_too_long, {"", "", "", ""}},
      {"five levels", "COPY", "a.b.c.d.e", host_name_unparsed, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A word with an argument before a code step: the code's step has none.
    if (c.word.empty()) {
      ASSERT_EQ(command("COPY", "LAST.ONE.GONE"), 3007);
    }
    ASSERT_EQ(command(c.word, c.argument), 3007);
    host.log().clear();
    name32 names[4];
    for (name32& n : names) {
      std::memset(n.name, 'x', sizeof n.name);
      n.length = 99;
    }
    host_v392_op8();
    EXPECT_EQ(host_disp_op22(&names[0], &names[1], &names[2], &names[3], 0), c.status);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(name_of(names[i]), c.names[i]) << "level " << i;
    EXPECT_EQ(host.log().contains("host_disp_op22"), c.status != 0);
    const std::vector<qel::platform::DisplayEvent> events =
        host.part<qel::platform::DisplayManager>().events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].call, "v392_op8");
    EXPECT_EQ(events.back().call, "op22");
    EXPECT_EQ(events.back().result.substr(0, events.back().result.find(' ')),
              std::to_string(c.status));
  }
}

// STORE's argument [ENTRY[.TYPE]] [TO LIBREF.CATALOG.ENTRY[.TYPE]] [APPEND]
// [RENEW] as a save request; an argument that cannot be read answers a
// status, says why in the message line and leaves the request as it was.
TEST_F(EditorArguments, StoreFillsTheSaveRequestFromItsArgument) {
  struct Case {
    const char* what;
    std::optional<std::string> argument;
    int32_t answer;  // 0, 1, or the status
    std::string save_entry = "";
    std::string save_type = "        ";
    std::string libref = "        ";
    std::string catalog = "";
    std::string entry = "LISTING";
    std::string type = "LOG     ";
    int32_t append = 0;
    std::string why = "";  // a part of the message line (it is a sentence)
  };
  const Case cases[] = {
      {"no argument", std::nullopt, 0},
      {"a blank argument", "  ", 0},
      {"an entry", "prog1", 0, "PROG1"},
      {"an entry and its type", "Prog1.Source", 0, "PROG1", "SOURCE  "},
      {"an output entry", "prog1 to work.out.log1", 0, "PROG1", "        ", "WORK    ", "OUT",
       "LOG1"},
      {"an output entry and type, renewed", "TO work.out.log1.listing renew", 1, "", "        ",
       "WORK    ", "OUT", "LOG1", "LISTING "},
      {"an output entry in the editor's catalog", "renew APPEND to ..lst", 1, "", "        ",
       "        ", "", "LST", "LOG     ", 1},
      {"append alone", "append", 0, "", "        ", "        ", "", "LISTING", "LOG     ", 1},
      {"rooms filled", "abcdefghijklmnopqrstuvwxyz012345.typetype", 0,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "TYPETYPE"},
      {.what = "a second entry",
       .argument = "prog1 prog2",
       .answer = host_edit_bad_request,
       .why = "\"prog2\" is a second entry name"},
      {.what = "an unknown word",
       .argument = "append later",
       .answer = host_edit_bad_request,
       .why = "\"later\" is not a word of the command"},
      {.what = "TO without a name",
       .argument = "prog1 to",
       .answer = host_edit_bad_request,
       .why = "TO is not followed by a name"},
      {.what = "TO followed by a word",
       .argument = "to renew",
       .answer = host_edit_bad_request,
       .why = "TO is not followed by a name"},
      {.what = "TO twice",
       .argument = "to a.b.c to d.e.f",
       .answer = host_edit_bad_request,
       .why = "TO is given twice"},
      {.what = "TO without an entry",
       .argument = "to work.out",
       .answer = host_edit_bad_request,
       .why = "\"work.out\", has no entry"},
      {.what = "TO with a libref and no catalog",
       .argument = "to work..lst",
       .answer = host_edit_bad_request,
       .why = "both a libref and a catalog, or neither"},
      {.what = "an entry of 33",
       .argument = "abcdefghijklmnopqrstuvwxyz0123456",
       .answer = host_text_too_long,
       .why = "entry \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\" is longer than 32"},
      {.what = "a type of 9",
       .argument = "prog1.sourcecod",
       .answer = host_text_too_long,
       .why = "type \"SOURCECOD\" is longer than 8"},
      {.what = "an output libref of 9",
       .argument = "to abcdefghi.c.e",
       .answer = host_text_too_long,
       .why = "libref \"ABCDEFGHI\" is longer than 8"},
      {.what = "three levels to save",
       .argument = "prog1.source.x",
       .answer = host_name_unparsed,
       .why = "\"prog1.source.x\" has more than 2 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(command("STORE", c.argument), 3045);
    // The request as the caller zeroes it, here a pattern that shows what
    // was written; the message line with bytes past its end.
    host_save_request request;
    std::memset(&request, 0x5a, sizeof request);
    host_save_request before = request;
    char line[qel::platform::Editor::message_line_size + 8];
    std::memset(line, ' ', sizeof line);
    EXPECT_EQ(host_disp_op54(&request, 1, line), c.answer);
    if (c.answer < 0) {
      EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0) << "the request was changed";
      const std::string why(line, strnlen(line, qel::platform::Editor::message_line_size));
      ASSERT_LT(why.size(), qel::platform::Editor::message_line_size) << "no NUL within the line";
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(why.back(), '.') << why;
      EXPECT_EQ(std::string(line + qel::platform::Editor::message_line_size, 8),
                std::string(8, ' '));
    } else {
      EXPECT_EQ(std::string(line, sizeof line), std::string(sizeof line, ' '))
          << "the message line was written";
      EXPECT_EQ(request.append, c.append);
      EXPECT_EQ(name_of(request.save_entry), c.save_entry);
      EXPECT_EQ(field_of(request.save_type), c.save_type);
      EXPECT_EQ(field_of(request.output_libref), c.libref);
      EXPECT_EQ(name_of(request.output_catalog), c.catalog);
      EXPECT_EQ(name_of(request.output_entry), c.entry);
      EXPECT_EQ(field_of(request.output_type), c.type);
      EXPECT_EQ(std::memcmp(request.reserved4, before.reserved4, sizeof request.reserved4), 0);
      EXPECT_EQ(std::memcmp(request.reserved134, before.reserved134, sizeof request.reserved134),
                0);
    }
    const qel::platform::DisplayEvent event = last_event();
    EXPECT_EQ(event.call, "op54");
    EXPECT_NE(event.arguments.find("mode=1"), std::string::npos) << event.arguments;
    EXPECT_EQ(event.result.substr(0, event.result.find(' ')), std::to_string(c.answer));
  }
}

// A reason naming a word longer than the line shows a part of it and keeps
// within the line; a null line or request is no fault.
TEST_F(EditorArguments, StoreKeepsItsMessageWithinTheLine) {
  ASSERT_EQ(command("STORE", "prog1 " + std::string(500, 'w')), 3045);
  host_save_request request{};
  char line[qel::platform::Editor::message_line_size + 8];
  std::memset(line, '#', sizeof line);
  EXPECT_EQ(host_disp_op54(&request, 1, line), host_edit_bad_request);
  const std::size_t length = strnlen(line, qel::platform::Editor::message_line_size);
  ASSERT_LT(length, qel::platform::Editor::message_line_size) << "no NUL within the line";
  EXPECT_NE(std::string(line, length).find("wwww"), std::string::npos) << line;
  EXPECT_EQ(std::string(line + qel::platform::Editor::message_line_size, 8), std::string(8, '#'));
  EXPECT_EQ(host_disp_op54(&request, 1, nullptr), host_edit_bad_request);
  EXPECT_EQ(host_disp_op54(nullptr, 1, line), host_edit_bad_request);
  EXPECT_NE(std::string(line).find("request"), std::string::npos) << line;
}

// The STORE command's messages as it formats them: the counted entry name
// and the blank-padded type give their characters only.
TEST_F(EditorArguments, StoreMessagesFormatWithTheirCallersValues) {
  auto text = [](int32_t table, int32_t number, auto... args) {
    char bytes[200];
    counted_str out{sizeof bytes, 0, bytes};
    EXPECT_EQ(host_util_msg_text(&out, sizeof bytes, table, number, args...), 0)
        << table << " " << number;
    return std::string(bytes, out.length);
  };
  for (int32_t number : {324, 328, 330, 332, 334}) {
    const std::string line = text(146, number, 5, "PROG1zz", "SOURCE  ");
    EXPECT_NE(line.find("PROG1"), std::string::npos) << number << ": " << line;
    EXPECT_NE(line.find("SOURCE"), std::string::npos) << number << ": " << line;
    EXPECT_EQ(line.find("zz"), std::string::npos) << number << ": " << line;
    EXPECT_EQ(line.find("SOURCE  "), std::string::npos) << number << ": " << line;
  }
  for (auto [table, number] : {std::pair{146, 337}, std::pair{231, 7}, std::pair{231, 8}}) {
    const std::string line = text(table, number);
    EXPECT_FALSE(line.empty()) << table << " " << number;
    EXPECT_EQ(line.find('%'), std::string::npos) << line;
  }
}

}  // namespace
