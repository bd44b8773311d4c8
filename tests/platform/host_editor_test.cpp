// The host's headless editor as module code reaches it through its service
// stubs: the text object's cursors and flags (vectors 47 and 224), the editor
// window's record read at its byte offsets (vector 32 and 63/8), the command
// script behind 63/6 with the tokens read through the list context's +1488 at
// their byte offsets and the user's steps in the frames, the file dialog
// (8/118) and the include (224/2) over files under the test's own root, the
// calls the editor records, and the live counts of text objects and windows,
// back to zero after every test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_list.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/routines.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

using qel::platform::Editor;
using qel::platform::EditorCall;
using qel::platform::TextEdit;

constexpr int32_t edit_flags = 0x20ACA1;
constexpr int32_t browse_flags = 0x208DA1;

// A field of a record read as module code reads it: at its byte offset.
template <class T>
T at(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

// The current command's word and argument as module code reaches them from
// a list context: +1488 leads to two pointers, each through one more pointer
// to a token (word: int16 length at +42, text at +48; argument: int16 kind at
// +16, text at +48).
struct Tokens {
  std::string word;
  int16_t kind = -1;
  std::string argument;
};
Tokens tokens_of(const slist_ctx* ctx) {
  const auto* pair = at<const void*>(ctx, 1488);
  if (pair == nullptr) return {};
  const void* word = at<const void*>(at<const void*>(pair, 0), 0);
  const void* argument = at<const void*>(at<const void*>(pair, 8), 0);
  Tokens t;
  t.word.assign(at<const char*>(word, 48), static_cast<std::size_t>(at<int16_t>(word, 42)));
  t.kind = at<int16_t>(argument, 16);
  t.argument = at<const char*>(argument, 48);
  return t;
}

class HostEditorTest : public qel::test::RootedHostFixture {
 protected:
  HostEditorTest() : RootedHostFixture("editor") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    editor = &host.part<Editor>();
    editor->calls().record(true);
    editor->set_command_context(&ctx);
  }
  void TearDown() override {
    EXPECT_EQ(editor->live_texts(), 0u);
    EXPECT_EQ(editor->live_windows(), 0u);
    RootedHostFixture::TearDown();
  }

  host_text* new_text(int32_t flags = edit_flags, int32_t seed = 0) {
    host_text_create_rec record{};
    record.size = host_text_create_size;
    record.seed = seed;
    record.flags = flags;
    host_text* text = host_text_new(&record);
    EXPECT_NE(text, nullptr);
    return text;
  }
  host_win_rec* new_window(const char* title = "Action editor") {
    host_win_rec* window = nullptr;
    EXPECT_EQ(host_win_new(nullptr, &window, 8, title, 7), 0);
    EXPECT_NE(window, nullptr);
    return window;
  }
  // Every line from line 1, as module code reads them.
  std::vector<std::string> read_all(host_text* text) {
    EXPECT_EQ(host_text_rewind(text, -5), 0);
    return read_rest(text);
  }
  std::vector<std::string> read_rest(host_text* text) {
    std::vector<std::string> lines;
    const char* chars = nullptr;
    int32_t second = -1, length = -1;
    while (host_text_next_line(text, &chars, &second, &length, 0) == 0) {
      EXPECT_EQ(second, 0);
      EXPECT_EQ(chars[length], '\0');
      lines.emplace_back(chars, static_cast<std::size_t>(length));
    }
    return lines;
  }
  std::vector<EditorCall> calls_of(const std::string& service) {
    std::vector<EditorCall> out;
    for (EditorCall& c : editor->calls().calls())
      if (c.service == service) out.push_back(std::move(c));
    return out;
  }

  // A file of the drive folder C under the root, holding `bytes`.
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = root / "C" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // 8/118 as the action editor calls it: the filters "*.qel", "*.txt" and
  // "*", mode 4.
  int32_t choose_file(host_win_rec* window, host_file_choice* result) {
    const host_file_filter entries[] = {{5, "*.qel"}, {5, "*.txt"}, {1, "*"}};
    const host_file_filters filters{3, entries};
    return host_dlg_file_select(window, result, 0, 0, &filters, 0, 4);
  }

  Editor* editor = nullptr;
  slist_ctx ctx{};
};

// The two cursors through the program's writes and reads: 'a' adds a line
// at the write cursor, 'w' rewinds -2, 'r' rewinds -5, 'n' reads the next
// line (what it reads is kept, "-" at the end), 'd' deletes every line, 'u'
// is the user appending a line (a script edit that 63/6 applies).
TEST_F(HostEditorTest, ReadAndWriteCursorsFollowTheirPositions) {
  struct Op {
    char op;
    const char* text = "";
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"adds go in order on a new text", {{'a', "A"}, {'a', "B"}, {'a', "C"}}, {}, {"A", "B", "C"}},
      {"-5 reads from line 1 to the end",
       {{'a', "A"}, {'a', "B"}, {'r'}, {'n'}, {'n'}, {'n'}},
       {"A", "B", "-"},
       {"A", "B"}},
      {"-5 again reads line 1 again",
       {{'a', "A"}, {'a', "B"}, {'r'}, {'n'}, {'n'}, {'r'}, {'n'}},
       {"A", "B", "A"},
       {"A", "B"}},
      {"-2 appends after lines read",
       {{'a', "A"}, {'a', "B"}, {'r'}, {'n'}, {'w'}, {'a', "C"}, {'n'}, {'n'}, {'n'}},
       {"A", "B", "C", "-"},
       {"A", "B", "C"}},
      {"-2 after the lines were deleted starts a new text",
       {{'a', "A"}, {'d'}, {'w'}, {'a', "X"}, {'r'}, {'n'}, {'n'}},
       {"X", "-"},
       {"X"}},
      {"a text with no lines reads nothing", {{'r'}, {'n'}}, {"-"}, {}},
      {"empty lines are lines", {{'a', ""}, {'a', ""}, {'r'}, {'n'}}, {""}, {"", ""}},
      {"without -2 the program writes where it stopped, before the user's line",
       {{'a', "A"}, {'a', "B"}, {'u', "C"}, {'a', "D"}},
       {},
       {"A", "B", "D", "C"}},
      {"with -2 it writes after the user's line",
       {{'a', "A"}, {'u', "C"}, {'w'}, {'a', "D"}},
       {},
       {"A", "C", "D"}},
      {"reading goes on past the user's line",
       {{'a', "A"}, {'a', "B"}, {'r'}, {'n'}, {'u', "C"}, {'n'}, {'n'}, {'n'}},
       {"A", "B", "C", "-"},
       {"A", "B", "C"}},
  };
  host_win_rec* window = new_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_text* text = new_text();
    std::vector<std::string> reads;
    for (const Op& op : c.ops) {
      switch (op.op) {
        case 'a':
          ASSERT_EQ(host_text_add_line(text, op.text, 0, int32_t(std::strlen(op.text)), 0, 1), 0);
          break;
        case 'w': ASSERT_EQ(host_text_rewind(text, -2), 0); break;
        case 'r': ASSERT_EQ(host_text_rewind(text, -5), 0); break;
        case 'd': ASSERT_EQ(host_text_delete_lines(text), 0); break;
        case 'u':
          editor->queue_edit(TextEdit::append(op.text));
          editor->queue_code(3001);
          ASSERT_EQ(host_disp_next_command(window, nullptr, text, 2), 3001);
          break;
        case 'n': {
          const char* chars = nullptr;
          int32_t second = 0, length = 0;
          const int32_t status = host_text_next_line(text, &chars, &second, &length, 0);
          reads.push_back(status == 0 ? std::string(chars, size_t(length)) : "-");
          break;
        }
      }
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(host_text_line_count(text), int32_t(c.lines.size()));
    EXPECT_EQ(read_all(text), c.lines);
    EXPECT_EQ(host_text_free(text), 0);
  }
  EXPECT_EQ(host_win_free(window), 0);
}

// Positions other than -2 and -5, and lines the host cannot take, are
// refused and leave the text as it was.
TEST_F(HostEditorTest, UnknownPositionsAndBadLinesAreRefused) {
  host_text* text = new_text();
  ASSERT_EQ(host_text_add_line(text, "A", 0, 1, 0, 1), 0);
  for (int32_t position : {0, 1, -1, -3, -4, -6})
    EXPECT_EQ(host_text_rewind(text, position), static_cast<int32_t>(host_edit_bad_request))
        << position;
  EXPECT_EQ(host_text_add_line(text, "B", 0, -1, 0, 1),
            static_cast<int32_t>(host_edit_bad_request));
  EXPECT_EQ(host_text_add_line(text, nullptr, 0, 3, 0, 1),
            static_cast<int32_t>(host_edit_bad_request));
  EXPECT_EQ(read_all(text), (std::vector<std::string>{"A"}));
  EXPECT_EQ(host_text_free(text), 0);
}

// Lines of 10,000 characters go in and come back whole, by the program's
// write and by the user's edit.
TEST_F(HostEditorTest, LinesOfTenThousandCharacters) {
  std::string long_line(10000, ' ');
  for (std::size_t i = 0; i < long_line.size(); ++i) long_line[i] = char('a' + i % 26);
  const std::string other(10000, 'z');
  host_text* text = new_text();
  host_win_rec* window = new_window();
  ASSERT_EQ(host_text_add_line(text, long_line.c_str(), 0, int32_t(long_line.size()), 0, 1), 0);
  editor->queue_edit(TextEdit::append(other));
  editor->queue_code(3001);
  ASSERT_EQ(host_disp_next_command(window, nullptr, text, 2), 3001);
  EXPECT_EQ(read_all(text), (std::vector<std::string>{long_line, other}));
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_win_free(window), 0);
}

// 224/10: 0 asks, 1 marks, 2 resets; another mode is refused and changes
// nothing. The answers of a sequence of calls on a new text.
TEST_F(HostEditorTest, ModifiedModesAskMarkAndReset) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> calls;  // mode, answer
  };
  const int32_t bad = host_edit_bad_request;
  const Case cases[] = {
      {"a new text has not changed", {{0, 0}}},
      {"marked, it has", {{1, 0}, {0, 1}}},
      {"asking does not reset it", {{1, 0}, {0, 1}, {0, 1}}},
      {"reset, it has not", {{1, 0}, {2, 0}, {0, 0}}},
      {"marked again after a reset", {{1, 0}, {2, 0}, {1, 0}, {0, 1}}},
      {"another mode is refused", {{1, 0}, {3, bad}, {-1, bad}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_text* text = new_text();
    for (auto [mode, answer] : c.calls) EXPECT_EQ(host_edit_modified(text, mode), answer) << mode;
    EXPECT_EQ(host_text_free(text), 0);
  }
}

// The user's edits (63/6 applies the script's) change the text and mark it
// changed; on a read-only text, or for a line that is not there, they are
// refused with a log line and neither the lines nor the flag change. The
// program's own writes go through on a read-only text (a browsing editor
// loads another text into it) and leave the flag alone.
TEST_F(HostEditorTest, EditsAreTheUsersAndAReadOnlyTextRefusesThem) {
  struct Case {
    const char* what;
    bool read_only;
    TextEdit edit;
    std::vector<std::string> lines;  // after the edit, from A, B
    bool applied;
  };
  const Case cases[] = {
      {"append", false, TextEdit::append("C"), {"A", "B", "C"}, true},
      {"insert before line 1", false, TextEdit::insert(1, "C"), {"C", "A", "B"}, true},
      {"insert at the end", false, TextEdit::insert(3, "C"), {"A", "B", "C"}, true},
      {"replace line 2", false, TextEdit::replace(2, "C"), {"A", "C"}, true},
      {"remove line 1", false, TextEdit::remove(1), {"B"}, true},
      {"replace a line not there", false, TextEdit::replace(3, "C"), {"A", "B"}, false},
      {"remove line 0", false, TextEdit::remove(0), {"A", "B"}, false},
      {"insert past the end", false, TextEdit::insert(4, "C"), {"A", "B"}, false},
      {"append, read-only", true, TextEdit::append("C"), {"A", "B"}, false},
      {"insert, read-only", true, TextEdit::insert(1, "C"), {"A", "B"}, false},
      {"replace, read-only", true, TextEdit::replace(1, "C"), {"A", "B"}, false},
      {"remove, read-only", true, TextEdit::remove(1), {"A", "B"}, false},
  };
  host_win_rec* window = new_window();
  uint64_t refused = editor->refused_edits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.log().clear();
    host_text* text = new_text(c.read_only ? browse_flags : edit_flags);
    ASSERT_EQ(host_edit_readonly(text, c.read_only ? 1 : 0, 0, 0), 0);
    ASSERT_EQ(host_text_add_line(text, "A", 0, 1, 0, 1), 0);
    ASSERT_EQ(host_text_add_line(text, "B", 0, 1, 0, 1), 0);
    EXPECT_EQ(host_edit_modified(text, 0), 0);  // the program's writes
    editor->queue_edit(c.edit);
    editor->queue_code(6020);
    EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 6020);
    EXPECT_EQ(read_all(text), c.lines);
    EXPECT_EQ(host_edit_modified(text, 0), c.applied ? 1 : 0);
    if (!c.applied) ++refused;
    EXPECT_EQ(editor->refused_edits(), refused);
    EXPECT_EQ(host.log().contains("the text is read-only"), c.read_only);
    EXPECT_EQ(host.log().contains("was refused"), !c.applied);
    EXPECT_EQ(host_text_free(text), 0);
  }
  EXPECT_EQ(host_win_free(window), 0);

  // A browsing editor reloads a read-only text: delete and add go through.
  host_text* text = new_text(browse_flags);
  ASSERT_EQ(host_edit_readonly(text, 1, 0, 0), 0);
  ASSERT_EQ(host_text_add_line(text, "old", 0, 3, 0, 1), 0);
  ASSERT_EQ(host_text_delete_lines(text), 0);
  ASSERT_EQ(host_text_rewind(text, -2), 0);
  ASSERT_EQ(host_text_add_line(text, "new", 0, 3, 0, 1), 0);
  EXPECT_EQ(read_all(text), (std::vector<std::string>{"new"}));
  EXPECT_EQ(host_edit_modified(text, 0), 0);
  EXPECT_EQ(editor->text(text)->read_only, true);
  EXPECT_EQ(host_text_free(text), 0);
}

// The script as 63/6 plays it: codes as they are, a word through the
// command table (any case, trailing blanks ignored; -1 for a word it
// lacks), with the word and its argument published as tokens, read here at
// their byte offsets through the context's +1488. A code publishes empty
// tokens.
TEST_F(HostEditorTest, CommandWordsAndArgumentsAreReachedThroughTheContext) {
  struct Case {
    const char* what;
    std::optional<int32_t> code;  // a code step, else a word step
    std::string word;
    std::optional<std::string> argument;
    int32_t answer;
    Tokens tokens;
  };
  const int16_t text_kind = host_cmd_token_text;
  const Case cases[] = {
      {"a word the table lacks", {}, "VARDEF", {}, -1, {"VARDEF", 0, ""}},
      {"a lacking word with an argument", {}, "actopen", "M1", -1, {"actopen", text_kind, "M1"}},
      {"END", {}, "END", {}, 3001, {"END", 0, ""}},
      {"save in lower case", {}, "save", {}, 3008, {"save", 0, ""}},
      {"RETURN with trailing blanks", {}, "RETURN  ", {}, 3029, {"RETURN  ", 0, ""}},
      {"CANCEL", {}, "Cancel", {}, 3030, {"Cancel", 0, ""}},
      {"INCLUDE with a question mark", {}, "INCLUDE", "?", 4005, {"INCLUDE", text_kind, "?"}},
      {"BUILD", {}, "build", {}, 6020, {"build", 0, ""}},
      {"COPY with its entry", {}, "Copy", "a.b.c", 3007, {"Copy", text_kind, "a.b.c"}},
      {"STORE with trailing blanks", {}, "STORE ", "to ..x", 3045, {"STORE ", text_kind, "to ..x"}},
      {"ENDSTORE", {}, "endstore", {}, 3047, {"endstore", 0, ""}},
      {"a word STORE begins", {}, "STOREX", {}, -1, {"STOREX", 0, ""}},
      {"an 8-letter word", {}, "ACTOPENX", {}, -1, {"ACTOPENX", 0, ""}},
      {"a code", 6109, "", {}, 6109, {"", 0, ""}},
      {"a code after a word with an argument", 3001, "", {}, 3001, {"", 0, ""}},
  };
  host_win_rec* window = new_window();
  host_text* text = new_text();
  for (const Case& c : cases) {
    if (c.code) {
      editor->queue_code(*c.code);
    } else {
      editor->queue_command(c.word, c.argument);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), c.answer);
    const Tokens t = tokens_of(&ctx);
    EXPECT_EQ(t.word, c.tokens.word);
    EXPECT_EQ(t.kind, c.tokens.kind);
    EXPECT_EQ(t.argument, c.tokens.argument);
  }
  EXPECT_EQ(editor->queued(), 0u);
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_win_free(window), 0);
}

// Without a context set, the tokens go to the host's routine context, the
// list context of a routine call that brings none.
TEST_F(HostEditorTest, TokensGoToTheRoutineContextByDefault) {
  editor->set_command_context(nullptr);
  slist_ctx* routine_ctx = host.part<qel::platform::HostRoutines>().context();
  host_win_rec* window = new_window();
  editor->queue_command("INCLUDE", "?");
  EXPECT_EQ(host_disp_next_command(window, nullptr, nullptr, 2), 4005);
  const Tokens t = tokens_of(routine_ctx);
  EXPECT_EQ(t.word, "INCLUDE");
  EXPECT_EQ(t.kind, host_cmd_token_text);
  EXPECT_EQ(t.argument, "?");
  EXPECT_EQ(at<const void*>(&ctx, 1488), nullptr);
  EXPECT_EQ(host_win_free(window), 0);
}

// An empty script answers CANCEL and says so in the log, however often it is
// asked, so that no editor waits for ever; edits with no command after them
// are applied and then the script is empty. A call for a window that is not
// an editor's is answered the same way and takes no step.
TEST_F(HostEditorTest, AnEmptyScriptAnswersCancelWithALogLine) {
  const std::string empty = "the command script is empty; CANCEL (3030) given";
  struct Case {
    const char* what;
    std::vector<TextEdit> edits;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing queued", {}, {}},
      {"edits only",
       {TextEdit::append("x = 1;"), TextEdit::append("y = 2;")},
       {"x = 1;", "y = 2;"}},
  };
  host_win_rec* window = new_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.log().clear();
    host_text* text = new_text();
    for (const TextEdit& e : c.edits) editor->queue_edit(e);
    for (int pass = 0; pass < 3; ++pass)
      EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 3030) << pass;
    EXPECT_TRUE(host.log().contains(empty));
    EXPECT_EQ(read_all(text), c.lines);
    EXPECT_EQ(host_edit_modified(text, 0), c.edits.empty() ? 0 : 1);
    EXPECT_EQ(tokens_of(&ctx).word, "");
    EXPECT_EQ(host_text_free(text), 0);
  }
  host.log().clear();
  editor->queue_code(3001);
  host_win_rec stranger{};
  EXPECT_EQ(host_disp_next_command(&stranger, nullptr, nullptr, 2), 3030);
  EXPECT_TRUE(host.log().contains("not an editor window"));
  EXPECT_EQ(editor->queued(), 1u);
  EXPECT_EQ(host_disp_next_command(window, nullptr, nullptr, 2), 3001);
  EXPECT_EQ(host_win_free(window), 0);
}

// The window record read at its byte offsets: the title text the host keeps
// (+64), the screen's size (+444, +448; 24 by 80 unless set), the part
// record at +208 after 63/8 with its flags at +108, and the rows read back
// after 32/61 for the window rows an editor computes from the screen's.
TEST_F(HostEditorTest, TheWindowRecordIsReadAtItsOffsets) {
  struct Case {
    int32_t screen_rows;
    int32_t window_rows;  // what the editor asks for
  };
  const Case cases[] = {{0, 24}, {80, 60}, {60, 40}, {40, 20}, {30, 14}, {20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen_rows);
    if (c.screen_rows > 0) editor->set_screen(c.screen_rows, 132);
    const int32_t screen_rows = c.screen_rows > 0 ? c.screen_rows : 24;
    const int32_t columns = c.screen_rows > 0 ? 132 : 80;
    char title[200];
    std::memset(title, ' ', sizeof title);
    std::memcpy(title, "Action editor: M1", 17);
    host_win_rec* window = nullptr;
    ASSERT_EQ(host_win_new(nullptr, &window, 8, title, 7), 0);
    EXPECT_EQ(std::string(at<const char*>(window, 64)), "Action editor: M1");
    EXPECT_EQ(at<int32_t>(window, 444), screen_rows);
    EXPECT_EQ(at<int32_t>(window, 448), columns);
    EXPECT_EQ(at<int32_t>(window, 56), 0);
    EXPECT_EQ(at<const void*>(window, 208), nullptr);

    // The title text is the module's to write (at most 200 bytes).
    std::memcpy(at<char*>(window, 64), "Action editor: M2", 18);
    EXPECT_EQ(std::string(window->title), "Action editor: M2");

    host_win_part* part = host_disp_op8(window, 4, 0, 0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(at<const void*>(window, 208), part);
    int32_t flags = at<int32_t>(part, 108) | 8;
    std::memcpy(reinterpret_cast<char*>(part) + 108, &flags, sizeof flags);
    EXPECT_EQ(part->flags, 8);

    ASSERT_EQ(host_win_area_add(window, nullptr, 1, 1, 99, 99, 0), 0);
    ASSERT_EQ(host_win_resize(window, 1, 1, c.window_rows, columns), 0);
    EXPECT_EQ(at<int32_t>(window, 444), c.window_rows);
    EXPECT_EQ(at<int32_t>(window, 448), columns);

    // Bigger than the screen: the screen's size; nothing: refused, kept.
    ASSERT_EQ(host_win_resize(window, 1, 1, screen_rows + 10, columns + 10), 0);
    EXPECT_EQ(at<int32_t>(window, 444), screen_rows);
    EXPECT_EQ(at<int32_t>(window, 448), columns);
    EXPECT_EQ(host_win_resize(window, 1, 1, 0, columns),
              static_cast<int32_t>(host_edit_bad_request));
    EXPECT_EQ(at<int32_t>(window, 444), screen_rows);

    EXPECT_EQ(host_disp_op7(window, part), 0);
    EXPECT_EQ(host_win_free(window), 0);
  }
}

// A title without a NUL in its 200 characters keeps its first 199 and ends
// with a NUL in the host's 200-byte text.
TEST_F(HostEditorTest, ATitleFillingItsFieldIsCutWithinTheTitleText) {
  std::string title(200, 'T');
  host_win_rec* window = new_window(title.c_str());
  EXPECT_EQ(std::string(window->title), std::string(199, 'T'));
  EXPECT_EQ(host_win_free(window), 0);
}

// What the editor records: the text's creation (seed and flags), show and
// command, the window's set-up calls, the end of a pass, the teardown, 63/105,
// 201/33 (kept per window and code) and 114/24 with the message line.
TEST_F(HostEditorTest, TheCallsTestsLookAtAreRecorded) {
  editor->set_seed(-417);
  const host_text_seed_rec* seed_record = host_util_op253();
  ASSERT_NE(seed_record, nullptr);
  EXPECT_EQ(at<int16_t>(seed_record, 64), -417);

  host_text_create_rec record{};
  record.size = host_text_create_size;
  record.seed = at<int16_t>(seed_record, 64);
  record.flags = browse_flags;
  host_text* text = host_text_new(&record);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(editor->text(text)->seed, -417);
  EXPECT_EQ(editor->text(text)->flags, browse_flags);

  host_win_rec* window = new_window();
  ASSERT_EQ(host_text_attach(text, window), 0);
  EXPECT_EQ(editor->text(text)->window, window);
  host_win_part* part = host_disp_op8(window, 4, 0, 0);
  ASSERT_EQ(host_cmd_state(window, 9903, 0), 0);
  ASSERT_EQ(host_cmd_state(window, 6020, 1), 0);
  ASSERT_EQ(host_text_show(text), 0);
  const int32_t code = 3047;
  ASSERT_EQ(host_text_command(text, &code), 0);
  ASSERT_EQ(host_win_op49(window), 0);
  const int32_t display = host_disp_op105(&ctx);
  EXPECT_GE(display, 1);
  const name32 build{5, "BUILD"};
  ASSERT_EQ(host_win_op71(nullptr, nullptr, display, &build, window->op71_area, 0, 0), 0);
  char message[200];
  std::memset(message, ' ', sizeof message);
  std::memcpy(message, "Printed.", 8);
  ASSERT_EQ(host_v114_op24(nullptr, message, 6109), 0);
  ASSERT_EQ(host_disp_op4(), 0);
  ASSERT_EQ(host_disp_op4(), 0);
  ASSERT_EQ(host_disp_op7(window, part), 0);

  struct Expected {
    const char* service;
    const void* object;
    std::vector<int64_t> values;
    std::string text;
  };
  const Expected expected[] = {
      {"text_new", text, {-417, browse_flags}, ""},
      {"win_new", window, {8}, "Action editor"},
      {"part", window, {4}, ""},
      {"cmd_state", window, {9903, 0}, ""},
      {"cmd_state", window, {6020, 1}, ""},
      {"show", text, {0}, ""},
      {"command", text, {3047, 0}, ""},
      {"op49", window, {}, ""},
      {"op105", &ctx, {display}, ""},
      {"op71", window->op71_area, {0, display}, "BUILD"},
      {"v114_op24", nullptr, {6109}, "Printed."},
      {"pass_end", nullptr, {}, ""},
      {"pass_end", nullptr, {}, ""},
      {"teardown", window, {0}, ""},
  };
  const std::vector<EditorCall> calls = editor->calls().calls();
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(expected[i].service);
    EXPECT_EQ(calls[i].service, expected[i].service);
    EXPECT_EQ(calls[i].object, expected[i].object);
    EXPECT_EQ(calls[i].values, expected[i].values);
    EXPECT_EQ(calls[i].text, expected[i].text);
  }
  EXPECT_EQ(editor->passes(), 2u);
  EXPECT_EQ(editor->command_enabled(window, 9903), false);
  EXPECT_EQ(editor->command_enabled(window, 6020), true);
  EXPECT_EQ(editor->command_enabled(window, 3001), std::nullopt);

  // Freed in the editor's order: text first, then the window.
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_win_free(window), 0);
}

// A creation record that is missing or not of 200 bytes makes no text.
TEST_F(HostEditorTest, ACreationRecordOfAnotherSizeMakesNoText) {
  host_text_create_rec record{};
  record.size = 199;
  EXPECT_EQ(host_text_new(&record), nullptr);
  EXPECT_EQ(host_text_new(nullptr), nullptr);
  EXPECT_TRUE(host.log().contains("not of 200 bytes"));
  EXPECT_EQ(editor->live_texts(), 0u);
}

// Text objects and windows freed (or never made) are refused by every
// service with their status, and freeing one side of an attachment leaves
// the other unattached.
TEST_F(HostEditorTest, FreedTextsAndWindowsAreRefusedEverywhere) {
  host_text* text = new_text();
  host_win_rec* window = new_window();
  ASSERT_EQ(host_text_attach(text, window), 0);
  ASSERT_EQ(host_win_free(window), 0);
  EXPECT_EQ(editor->text(text)->window, nullptr);
  EXPECT_EQ(editor->live_windows(), 0u);
  ASSERT_EQ(host_text_free(text), 0);
  EXPECT_EQ(editor->live_texts(), 0u);

  const int32_t no_text = host_text_unknown;
  const int32_t no_window = host_window_unknown;
  const int32_t code = 1;
  const char* chars = nullptr;
  int32_t length = 0;
  struct Case {
    const char* service;
    int32_t status;
    int32_t expected;
  };
  const Case cases[] = {
      {"47/58", host_text_free(text), no_text},
      {"47/57", host_text_attach(text, nullptr), no_text},
      {"47/6", host_text_rewind(text, -5), no_text},
      {"47/5", host_text_add_line(text, "A", 0, 1, 0, 1), no_text},
      {"47/9", host_text_next_line(text, &chars, nullptr, &length, 0), no_text},
      {"47/19", host_text_line_count(text), no_text},
      {"47/14", host_text_delete_lines(text), no_text},
      {"47/7", host_text_show(text), no_text},
      {"47/4", host_text_command(text, &code), no_text},
      {"224/6", host_edit_readonly(text, 1, 0, 0), no_text},
      {"224/10", host_edit_modified(text, 0), no_text},
      {"32/4", host_win_free(window), no_window},
      {"32/49", host_win_op49(window), no_window},
      {"32/61", host_win_resize(window, 1, 1, 10, 10), no_window},
      {"32/62", host_win_area_add(window, nullptr, 1, 1, 99, 99, 0), no_window},
      {"63/7", host_disp_op7(window, nullptr), no_window},
      {"201/33", host_cmd_state(window, 6020, 1), no_window},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.service;
  EXPECT_EQ(host_disp_op8(window, 4, 0, 0), nullptr);
  EXPECT_EQ(chars, nullptr);
  host_text* other = new_text();
  host_win_rec* gone = window;
  EXPECT_EQ(host_text_attach(other, gone), no_window);
  EXPECT_EQ(host_text_free(other), 0);
}

// 8/118 answers from the file answers queued: a path becomes the host's
// path text of it (a relative path is under the root, a text with a drive
// goes by the host's path rules), at most the 264 characters of the result
// record, which it fills without a NUL. A cancel, nothing queued, a path
// that is too long or not under the root: cancelled, the length 0, and a
// log line for all but the user's cancel. A window that is not an editor's
// or no result record is refused and takes no answer. Every call is
// recorded with its filters and mode.
TEST_F(HostEditorTest, TheFileDialogAnswersTheQueuedFileAnswer) {
  const std::string a130(130, 'a');
  const std::string b130(130, 'b');
  const std::string b131(131, 'b');
  const int32_t cancelled = host_dlg_cancelled;
  struct Case {
    const char* what;
    std::optional<std::optional<std::string>> answer;  // none: nothing queued
    bool editor_window;
    bool result_record;
    int32_t status;
    std::string path;  // the result's path text
    const char* logged;
  };
  const std::string local = (root / "C" / "data" / "a.qel").string();
  const Case cases[] = {
      {"an absolute path under the root", local, true, true, 0, "C:\\data\\a.qel", nullptr},
      {"a relative path", "C/data/b.txt", true, true, 0, "C:\\data\\b.txt", nullptr},
      {"a text with a drive", "c:\\data\\a.qel", true, true, 0, "C:\\data\\a.qel", nullptr},
      {"264 characters fill the field", "C/" + a130 + "/" + b130, true, true, 0,
       "C:\\" + a130 + "\\" + b130, nullptr},
      {"a cancel", std::optional<std::string>(), true, true, cancelled, "", nullptr},
      {"nothing queued", std::nullopt, true, true, cancelled, "", "no answer was queued"},
      {"265 characters", "C/" + a130 + "/" + b131, true, true, cancelled, "",
       "is longer than 264 characters"},
      {"a path out of the root", "C/../../x.qel", true, true, cancelled, "",
       "is not under the root"},
      {"a drive text with ..", "C:\\..\\x.qel", true, true, cancelled, "", "is not under the root"},
      {"not an editor window", "C/data/a.qel", false, true, host_window_unknown, "", nullptr},
      {"no result record", "C/data/a.qel", true, false, host_edit_bad_request, "", nullptr},
  };
  host_win_rec* window = new_window();
  host_win_rec stranger{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.log().clear();
    editor->calls().clear();
    if (c.answer.has_value()) {
      qel::platform::ScriptStep step;
      step.kind = qel::platform::ScriptStep::Kind::file;
      step.file = *c.answer;
      editor->queue_step(step);
      editor->queue_code(4005);
      ASSERT_EQ(host_disp_next_command(window, nullptr, nullptr, 2), 4005);
      ASSERT_EQ(editor->queued_file_answers(), 1u);
    }
    host_file_choice result;
    std::memset(&result, 'X', sizeof result);
    const int32_t status =
        choose_file(c.editor_window ? window : &stranger, c.result_record ? &result : nullptr);
    EXPECT_EQ(status, c.status);
    const bool answered = c.status == 0 || c.status == cancelled;
    if (answered) {
      EXPECT_EQ(at<int32_t>(&result, 264), int32_t(c.path.size()));
      EXPECT_EQ(std::string(result.path, c.path.size()), c.path);
      if (c.path.size() < sizeof result.path) {
        EXPECT_EQ(result.path[c.path.size()], '\0');
      }
    }
    // A refused call leaves the answer for the next.
    EXPECT_EQ(editor->queued_file_answers(), !answered && c.answer.has_value() ? 1u : 0u);
    while (editor->take_file_answer().has_value()) {
    }
    EXPECT_TRUE(c.logged != nullptr ? host.log().contains(c.logged)
                                    : !host.log().contains("host_dlg_file_select"));
    const std::vector<EditorCall> calls = calls_of("file_select");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<int64_t>{4, status}));
    EXPECT_EQ(calls[0].text, "*.qel;*.txt;*");
  }
  EXPECT_EQ(host_win_free(window), 0);
}

// 224/2 over files made under the test's root, into a text holding "base":
// the lines of a regular file go at the end as the user's insert (the text
// is changed), "\r\n" ends a line as "\n" does, a last line needs no
// newline, an empty file adds nothing. Anything else is refused with its
// status and a log line, the text as it was: a path out of the root (by
// "..", or a link leading out, to a file or to /dev/null), what is not a
// regular file (a directory, a FIFO, which must not block, a device), a
// file over 16 MiB, one holding a NUL byte, a file that is not there, a
// read-only text, a path too long for the host.
TEST_F(HostEditorTest, IncludeInsertsTheLinesOfARegularFileUnderTheRoot) {
  write_file("three.qel", "x = 1;\ny = 2;\nz = 3;\n");
  write_file("crlf.txt", "x = 1;\r\ny = 2;\r\n");
  write_file("nofinal.txt", "x = 1;\n\ny = 2;");
  write_file("empty.txt", "");
  write_file("nul.txt", std::string("x = 1;\n\0y\n", 10));
  std::filesystem::create_directories(root / "C" / "dir");
  ASSERT_EQ(::mkfifo((root / "C" / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", root / "C" / "null");
  const std::filesystem::path outside = root.string() + "-outside.qel";
  std::ofstream(outside) << "secret\n";
  std::filesystem::create_symlink(outside, root / "C" / "out.qel");
  std::filesystem::create_symlink(root / "C" / "three.qel", root / "C" / "link.qel");
  std::filesystem::resize_file(write_file("big.txt", "x\n"), (std::size_t{16} << 20) + 1);
  // A device node under the root, where the system lets the test make one.
  const bool device = ::mknod((root / "C" / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const std::vector<std::string> base{"base"};
  const std::vector<std::string> three{"base", "x = 1;", "y = 2;", "z = 3;"};
  struct Case {
    const char* what;
    std::string path;
    int32_t status;
    std::vector<std::string> lines;
    bool read_only = false;
  };
  std::vector<Case> cases = {
      {"three lines", "C:\\three.qel", 0, three},
      {"a relative path", "three.qel", 0, three},
      {"a link under the root to a file under it", "link.qel", 0, three},
      {"CRLF", "crlf.txt", 0, {"base", "x = 1;", "y = 2;"}},
      {"no final newline", "nofinal.txt", 0, {"base", "x = 1;", "", "y = 2;"}},
      {"an empty file", "empty.txt", 0, base},
      {"a directory", "dir", host_include_not_regular, base},
      {"a FIFO", "fifo", host_include_not_regular, base},
      {"/dev/null through a link", "null", host_include_outside_root, base},
      {"a link leading out", "out.qel", host_include_outside_root, base},
      {"..", "..\\x", host_include_outside_root, base},
      {"a local absolute path", outside.string(), host_include_outside_root, base},
      {"16 MiB and one byte", "big.txt", host_include_too_large, base},
      {"a NUL byte", "nul.txt", host_include_binary, base},
      {"no such file", "missing.qel", host_path_missing, base},
      {"a read-only text", "three.qel", host_edit_bad_request, base, true},
      {"a path longer than 260", "C:\\" + std::string(258, 'p'), host_text_too_long, base},
  };
  if (device) cases.push_back({"a device", "dev", host_include_not_regular, base});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.log().clear();
    editor->calls().clear();
    host_text* text = new_text(c.read_only ? browse_flags : edit_flags);
    ASSERT_EQ(host_text_add_line(text, "base", 0, 4, 0, 1), 0);
    ASSERT_EQ(host_edit_readonly(text, c.read_only ? 1 : 0, 0, 0), 0);
    EXPECT_EQ(host_edit_include(text, c.path.data(), int32_t(c.path.size()), 0, 1), c.status);
    EXPECT_EQ(read_all(text), c.lines);
    EXPECT_EQ(host_edit_modified(text, 0), c.lines.size() > 1 ? 1 : 0);
    EXPECT_EQ(host.log().contains("was not included"), c.status != 0);
    const std::vector<EditorCall> calls = calls_of("include");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<int64_t>{c.status}));
    EXPECT_EQ(calls[0].text, c.path);
    EXPECT_EQ(host_text_free(text), 0);
  }
  std::filesystem::remove(outside);

  // Exactly 16 MiB is taken, as one line; a text that is gone and no path
  // are refused.
  write_file("limit.txt", std::string(std::size_t{16} << 20, 'x'));
  host_text* text = new_text();
  EXPECT_EQ(host_edit_include(text, "limit.txt", -1, 0, 1), 0);
  ASSERT_EQ(editor->text(text)->lines.size(), 1u);
  EXPECT_EQ(editor->text(text)->lines[0].size(), std::size_t{16} << 20);
  EXPECT_EQ(host_edit_include(text, nullptr, 0, 0, 1), static_cast<int32_t>(host_edit_bad_request));
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_edit_include(text, "three.qel", -1, 0, 1),
            static_cast<int32_t>(host_text_unknown));
}

// The user's steps in the frames, queued in the script: 63/6 applies the
// ones in front of a command, in order with the edits, before it answers
// the command. An answer goes to the display manager's queue of its modal
// frame; set and close take a window by its id or the newest open window of
// an entry; a file step gives 8/118 its answer. A set or close that cannot
// be applied is logged and reported with the line it came from;
// command_line is the line of the command answered.
TEST_F(HostEditorTest, FrameStepsAreAppliedBeforeTheCommandThatFollowsThem) {
  using qel::platform::DisplayManager;
  using qel::platform::FrameSetting;
  using qel::platform::FrameValue;
  using qel::platform::HostLists;
  using qel::platform::ScriptStep;
  DisplayManager& manager = host.part<DisplayManager>();
  manager.set_frame_check(nullptr);  // any frame entry exists
  HostLists& lists = host.part<HostLists>();
  // A non-modal window of `entry` whose argument list holds KIND "E".
  auto open = [&](const char* entry) {
    SLIST* list = lists.create(nullptr, 4);
    qel::platform::SlistValue kind;
    kind.text = "E";
    kind.text_length = 1;
    EXPECT_EQ(lists.insert(list, -1, "KIND", 4, 'C', kind), 0);
    name32 catalog{6, "RSKACT"};
    name32 name{};
    name.length = int16_t(std::strlen(entry));
    std::memcpy(name.name, entry, std::strlen(entry));
    host_frame_work work{};
    EXPECT_EQ(manager.frame_run(nullptr, "QELHELP ", &catalog, &name, "FRAME   ", 'A', 0, 'C', 32,
                                &work, list->id),
              0);
    return manager.newest_open(entry);
  };
  auto kind_of = [&](int32_t window) { return manager.window_view(window).text(); };
  auto step = [](ScriptStep::Kind kind, int32_t line) {
    ScriptStep s;
    s.kind = kind;
    s.line = line;
    return s;
  };
  auto set = [&](int32_t line, int32_t window, std::string frame, std::string path, char kind) {
    ScriptStep s = step(ScriptStep::Kind::set, line);
    s.window = window;
    s.frame = std::move(frame);
    s.settings = {FrameSetting{std::move(path), FrameValue::of_text(std::string(1, kind))}};
    return s;
  };
  auto close = [&](int32_t line, int32_t window, std::string frame) {
    ScriptStep s = step(ScriptStep::Kind::close, line);
    s.window = window;
    s.frame = std::move(frame);
    return s;
  };
  const int32_t w1 = open("ACTVARS");
  const int32_t w2 = open("ACTVARS");
  const int32_t w3 = open("OTHER");
  ASSERT_NE(w1, w2);
  const std::string kind_e = kind_of(w1);
  ASSERT_NE(kind_e.find("\"E\""), std::string::npos) << kind_e;
  auto kind_text = [&](char kind) {
    std::string t = kind_e;
    t.replace(t.find("\"E\""), 3, std::string("\"") + kind + "\"");
    return t;
  };

  host_win_rec* window = new_window();
  host_text* text = new_text();
  editor->queue_edit(TextEdit::append("x = 1;"));         // line 1
  editor->queue_step(set(2, 0, "ACTVARS", "KIND", 'T'));  // the newest: w2
  editor->queue_step(close(3, w1, ""));
  ScriptStep answer = step(ScriptStep::Kind::answer, 4);
  answer.frame = "ACTASK";
  answer.answer.rc = 2;
  editor->queue_step(answer);
  ScriptStep end = step(ScriptStep::Kind::code, 5);
  end.code = 6020;
  editor->queue_step(end);
  editor->queue_step(set(6, w1, "", "KIND", 'U'));  // closed at line 3
  editor->queue_step(close(7, 0, "NOSUCH"));
  editor->queue_step(set(8, w3, "", "NOSUCH/ITEM", 'V'));  // no such item
  editor->queue_step(close(9, 0, "ACTVARS"));              // w2, the only one left
  write_file("data/a.qel", "y = 2;\n");
  ScriptStep file = step(ScriptStep::Kind::file, 10);
  file.file = "C/data/a.qel";
  editor->queue_step(file);
  ScriptStep include = step(ScriptStep::Kind::word, 11);
  include.word = "INCLUDE";
  include.argument = "?";
  editor->queue_step(include);

  // Nothing is applied before 63/6 runs.
  EXPECT_EQ(editor->queued(), 11u);
  EXPECT_EQ(kind_of(w2), kind_e);
  EXPECT_EQ(manager.queued_answers("ACTASK"), 0u);
  EXPECT_EQ(editor->command_line(), 0);

  EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 6020);
  EXPECT_EQ(editor->command_line(), 5);
  EXPECT_EQ(read_all(text), (std::vector<std::string>{"x = 1;"}));
  EXPECT_EQ(kind_of(w2), kind_text('T'));
  EXPECT_EQ(kind_of(w1), "gone\n");
  EXPECT_EQ(manager.queued_answers("ACTASK"), 1u);
  EXPECT_TRUE(editor->take_refused_frame_steps().empty());
  EXPECT_EQ(editor->queued_file_answers(), 0u);
  // The steps after the command wait for the next 63/6.
  EXPECT_EQ(kind_of(w3), kind_e);
  EXPECT_EQ(editor->queued(), 6u);

  host.log().clear();
  EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 4005);
  EXPECT_EQ(editor->command_line(), 11);
  EXPECT_EQ(kind_of(w2), "gone\n");
  EXPECT_EQ(kind_of(w3), kind_e);
  // Each refused step: its line, the step, the status and why.
  using Refusal = std::tuple<int32_t, std::string, int32_t, std::string>;
  std::vector<Refusal> refusals;
  for (const qel::platform::FrameStepResult& r : editor->take_refused_frame_steps())
    refusals.emplace_back(r.line, r.step, r.status, r.why);
  const std::vector<Refusal> expected = {
      {6, "set", host_window_unknown, "window " + std::to_string(w1) + " is not open"},
      {7, "close", host_window_unknown, "no window of NOSUCH is open"},
      {8, "set", host_frame_bad_request,
       "a setting of window " + std::to_string(w3) + " could not be made"},
  };
  EXPECT_EQ(refusals, expected);
  for (const Refusal& r : expected)
    EXPECT_TRUE(host.log().contains("was refused: " + std::get<3>(r))) << std::get<3>(r);
  EXPECT_TRUE(editor->take_refused_frame_steps().empty());

  // The file step answers the dialog the command opens; its path is what
  // 224/2 takes.
  host_file_choice chosen{};
  ASSERT_EQ(choose_file(window, &chosen), 0);
  EXPECT_EQ(std::string(chosen.path, std::size_t(chosen.length)), "C:\\data\\a.qel");
  ASSERT_EQ(host_edit_include(text, chosen.path, chosen.length, 0, 1), 0);
  EXPECT_EQ(read_all(text), (std::vector<std::string>{"x = 1;", "y = 2;"}));

  // A window that is not an editor's, or no command left: CANCEL, from no
  // line.
  host_win_rec stranger{};
  EXPECT_EQ(host_disp_next_command(&stranger, nullptr, text, 2), 3030);
  EXPECT_EQ(editor->command_line(), 0);
  EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 3030);
  EXPECT_EQ(editor->command_line(), 0);

  EXPECT_EQ(manager.close_by_user(w3), 0);
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_win_free(window), 0);
}

// Edits and frame steps that are refused are logged in the order they were
// queued in.
TEST_F(HostEditorTest, RefusedEditsAndFrameStepsAreLoggedInScriptOrder) {
  using qel::platform::ScriptStep;
  host_win_rec* window = new_window();
  host_text* text = new_text(browse_flags);
  ASSERT_EQ(host_edit_readonly(text, 1, 0, 0), 0);
  ScriptStep close;
  close.kind = ScriptStep::Kind::close;
  close.frame = "NOSUCH";
  close.line = 2;
  editor->queue_edit(TextEdit::append("first"));
  editor->queue_step(close);
  editor->queue_edit(TextEdit::replace(1, "second"));
  editor->queue_code(3001);
  host.log().clear();
  EXPECT_EQ(host_disp_next_command(window, nullptr, text, 2), 3001);
  std::vector<std::string> refusals;
  for (const std::string& line : host.log().lines())
    if (line.find("was refused") != std::string::npos) refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 3u);
  EXPECT_NE(refusals[0].find("the edit (append)"), std::string::npos);
  EXPECT_NE(refusals[1].find("the user's close"), std::string::npos);
  EXPECT_NE(refusals[2].find("the edit (replace)"), std::string::npos);
  EXPECT_EQ(editor->take_refused_frame_steps().size(), 1u);
  EXPECT_EQ(host_text_free(text), 0);
  EXPECT_EQ(host_win_free(window), 0);
}

}  // namespace
