// A session file played in the host's editor, with this test standing in for
// the routine that edits: it asks 63/6 for commands, ends passes (63/4) and
// runs modal frames as an editor's loop does, and the player prints what
// happened and tells what kept the session from being followed.
#include "tools/qelhost/routine_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/host_display.h"
#include "abi/host_editor.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/host_lists.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/test_directory.h"
#include "tools/qelhost/list_files.h"
#include "tools/qelhost/session_file.h"

namespace {
namespace routine_session_test {

using qel::platform::DisplayManager;
using qel::platform::Editor;
using qel::platform::HostLists;

// What a play came to.
struct Played {
  bool followed = false;
  std::string out;
  std::string err;
  std::vector<int32_t> commands;  // what 63/6 answered, in order
};

// A host of one play: every frame exists in it, the frames being the
// loop's and not a library's.
struct Stage {
  Stage() {
    EXPECT_TRUE(lists.make_pool());
    host.part<DisplayManager>().set_frame_check({});
  }
  // Runs the modal frame ENTRY on a list holding WNAME, MSGLIST and RC.
  void ask(const std::string& entry) {
    HostLists& l = host.part<HostLists>();
    SLIST* args = l.create(nullptr, 84);
    SLIST* messages = l.create(nullptr, 84);
    ASSERT_TRUE(args != nullptr && messages != nullptr);
    qel::platform::SlistValue v;
    v.text = "Save the changes?";
    v.text_length = 17;
    ASSERT_EQ(l.insert(messages, -1, nullptr, 0, 'C', v), 0);
    v.text = "Save";
    v.text_length = 4;
    ASSERT_EQ(l.insert(args, -1, "WNAME", -1, 'C', v), 0);
    qel::platform::SlistValue link;
    link.whole = messages->id;
    ASSERT_EQ(l.insert(args, -1, "MSGLIST", -1, 'L', link), 0);
    qel::platform::SlistValue rc;
    rc.whole = 0;
    ASSERT_EQ(l.insert(args, -1, "RC", -1, 'I', rc), 0);
    name32 catalog{};
    catalog.length = 6;
    std::memcpy(catalog.name, "RSKACT", 6);
    name32 name{};
    name.length = static_cast<int16_t>(entry.size());
    std::memcpy(name.name, entry.data(), entry.size());
    host_frame_params params{};
    params.list = args->id;
    host.part<DisplayManager>().call_frame("QELHELP ", &catalog, &name, "FRAME   ", nullptr,
                                           &params);
    l.delete_id(args->id, slist_with_sublists);
  }
  qel::platform::AssembledHost host;
  qelhost::ListSession lists{host};
};

// Plays the session in a host of its own while the loop does what `loop`
// says, one word a move: "next" asks for a command, "pass" ends a pass,
// "ask ENTRY" runs the modal frame ENTRY.
Played play(const std::string& session, const std::vector<std::string>& loop, bool show = false) {
  Played p;
  Stage stage;
  const qelhost::SessionFile file = qelhost::read_session(session);
  EXPECT_EQ(file.error, "");
  Editor& editor = stage.host.part<Editor>();
  host_win_rec* window = nullptr;
  EXPECT_EQ(editor.win_new(&window, 8, "Action editor"), 0);
  host_text_create_rec record{};
  record.size = host_text_create_size;
  host_text* text = editor.text_new(&record);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    qelhost::RoutineSession player(stage.host, stage.lists.pool, "s.ses", ".", file.steps, show);
    std::string problem;
    EXPECT_TRUE(player.queue(problem)) << problem;
    for (const std::string& move : loop) {
      if (move == "next")
        p.commands.push_back(editor.disp_next_command(window, text));
      else if (move == "pass")
        editor.disp_pass_end();
      else
        stage.ask(move.substr(4));
    }
    p.followed = player.finish();
  }
  // What the routine left in the script reaches the ended session no more.
  editor.disp_next_command(window, text);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  editor.text_free(text);
  editor.win_free(window);
  return p;
}

TEST(RoutineSessionPlay, PrintsEachStepPassAndDialogAndTheTextTheEditorClosedWith) {
  const Played p = play(
      "type a = 1;\n"
      "# the build first\n"
      "type b = a;\n"
      "cmd BUILD\n"
      "answer MSGDLG RC=2\n"
      "cmd SAVE\n",
      {"next", "pass", "next", "ask MSGDLG", "pass"});
  EXPECT_TRUE(p.followed) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.commands, (std::vector<int32_t>{6020, 3008}));
  for (const char* shown :
       {"line 1: type a = 1;\n", "line 3: type b = a;\n", "line 4: cmd BUILD  (code 6020)\n",
        "pass 1: command 6020 BUILD (line 4)\n", "line 5: answer MSGDLG RC=2\n",
        "pass 2: command 3008 SAVE (line 6)\n", "  dialog MSGDLG (QELHELP.RSKACT.MSGDLG.FRAME)\n",
        "    title: \"Save\"\n", "    message: \"Save the changes?\"\n", "    answer: RC=2\n",
        "text when the editor closed (2 lines):\n     1  a = 1;\n     2  b = a;\n", "\nevents:\n",
        " call_frame library=\"QELHELP \" catalog=RSKACT(6) entry=MSGDLG(6)"})
    EXPECT_NE(p.out.find(shown), std::string::npos) << shown << "\n" << p.out;
  // Each step is printed before the command after it.
  EXPECT_LT(p.out.find("line 3:"), p.out.find("pass 1:"));
  EXPECT_LT(p.out.find("pass 1:"), p.out.find("line 5:"));
}

TEST(RoutineSessionPlay, ShowPrintsTheTextAfterEveryStepAndCommand) {
  const Played p = play("type a\nline 1 b\ncmd END\n", {"next", "pass"}, true);
  EXPECT_TRUE(p.followed) << p.err;
  EXPECT_EQ(p.out.substr(0, p.out.find("\nevents:")),
            "line 1: type a\n"
            "text (1 line):\n     1  a\n"
            "line 2: line 1 b\n"
            "text (1 line):\n     1  b\n"
            "line 3: cmd END  (code 3001)\n"
            "pass 1: command 3001 END (line 3)\n"
            "text (1 line):\n     1  b\n");
}

TEST(RoutineSessionPlay, TellsWhatKeptTheSessionFromBeingFollowed) {
  struct Case {
    const char* what;
    std::string session;
    std::vector<std::string> loop;
    std::vector<std::string> told;  // lines of standard error
  };
  const Case cases[] = {
      {"a dialog with no answer queued, told with its command's line",
       "type x\ncmd SAVE\n",
       {"next", "ask MSGDLG", "pass"},
       {"qelhost: routine: s.ses:2: frame MSGDLG was asked with no answer queued for it"}},
      {"the editor open when the steps ran out",
       "type x\n",
       {"next", "pass"},
       {"qelhost: routine: s.ses: the session ended with the editor open: it was given CANCEL "
        "(3030), and nothing was saved"}},
      {"steps never reached, and an answer reached but never taken",
       "answer MSGDLG RC=1\ncmd END\ntype late\nfile late.txt\n",
       {"next", "pass"},
       {"qelhost: routine: s.ses:1: not used: answer MSGDLG RC=1",
        "qelhost: routine: s.ses:3: not used: type late",
        "qelhost: routine: s.ses:4: not used: file late.txt"}},
      {"a file answer the dialog never took",
       "file a.txt\ncmd INCLUDE\n",
       {"next", "pass"},
       {"qelhost: routine: s.ses:1: not used: file a.txt"}},
      {"an edit refused",
       "type x\ndelete 2 3\ncmd END\n",
       {"next", "pass"},
       {"qelhost: routine: s.ses:2: the edit was refused: there is no line 2"}},
      {"a close refused",
       "close ACTVARS\ncmd END\n",
       {"next", "pass"},
       {"qelhost: routine: s.ses:1: the close was refused: no window of ACTVARS is open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Played p = play(c.session, c.loop);
    EXPECT_FALSE(p.followed);
    std::string told;
    for (const std::string& line : c.told) told += line + "\n";
    EXPECT_EQ(p.err, told);
  }
}

// The command line of qelhost routine: one character for --char, and a
// session that cannot be read or followed, through the real program (the
// matrix routines of qelmated use no editor, so every step is left unused).
TEST(QelhostRoutine, TakesOneCharacterAndASessionOrSaysWhyNot) {
  namespace fs = std::filesystem;
  const fs::path dir = qel::test::test_directory("qelhost-routine-session");
  fs::create_directories(dir);
  std::ofstream(dir / "bad.ses") << "type x = 1;\n\nfly away\ncmd END\n";
  std::ofstream(dir / "end.ses") << "# nothing edits here\ncmd END\n";
  struct Case {
    std::vector<std::string> args;  // after "routine"
    int status;
    std::string told;     // standard error's first line
    std::string printed;  // a line of standard output; empty: nothing printed
  };
  const Case cases[] = {
      {{"qelmated", "1", "--char", "A"}, 1, "", "argument 1: character A"},
      {{"qelmated", "1", "--char", "EE"}, 2, "qelhost: routine: --char EE: not one character", ""},
      {{"qelmated", "1", "--char", ""}, 2, "qelhost: routine: --char : not one character", ""},
      {{"qelmated", "1", "--char"}, 2, "qelhost: routine: --char needs a value", ""},
      {{"--session", "bad.ses", "qelmated", "1", "--char", "N"},
       1,
       "qelhost: routine: bad.ses:3: \"fly\" is no step",
       ""},
      {{"--session", "none.ses", "qelmated", "1"}, 1, "qelhost: routine: --session none.ses: ", ""},
      {{"--session", "end.ses", "qelmated", "1", "--char", "E"},
       1,
       "qelhost: routine: end.ses:2: not used: cmd END",
       "argument 1: character E"},
      {{"--show", "qelmated", "1"},
       2,
       "qelhost: routine: --show shows the text of a --session",
       ""},
      {{"--session"}, 2, "qelhost: routine: --session needs a file", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"routine"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    SCOPED_TRACE("qelhost" + shown);
    const qel::test::Outcome run = qel::test::run_qelhost(args, dir.string());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.substr(0, c.told.size()), c.told) << run.err;
    if (c.printed.empty())
      EXPECT_EQ(run.out, "");
    else
      EXPECT_NE(run.out.find(c.printed + "\n"), std::string::npos) << run.out;
  }
  fs::remove_all(dir);
}

// The action editor of qelacte played from a session file by the real
// program: a new action typed, built, named in the save dialog, saved and
// left, then its entry read by a second process; and the sessions that
// cannot be followed, each told with its line and failing the command.
class QelhostActionSession : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root / "C" / "actions"); }
  void TearDown() override { std::filesystem::remove_all(root); }

  // qelhost with the root and the libref EX, in the root.
  qel::test::Outcome qelhost(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root.string(), "--lib", "EX=C:\\actions"});
    return qel::test::run_qelhost(args, root.string());
  }
  // Routine 2 on EX.ACTIONS.PRICE1 in mode N, playing `session`.
  qel::test::Outcome edit(const std::string& session) {
    std::ofstream(root / "s.ses") << session;
    return qelhost({"routine", "--session", "s.ses", "qelacte", "2", "--result", "--result-text",
                    "--text", "EX.ACTIONS.PRICE1", "--char", "N"});
  }

  const std::filesystem::path root = qel::test::test_directory("qelhost-action-session");
};

TEST_F(QelhostActionSession, ANewActionIsSavedAndAnotherProcessReadsItsEntry) {
  const qel::test::Outcome run = edit(
      "type arg RATE num;\n"
      "type x = 1;\n"
      "type \"z = 2;\"\n"
      "cmd BUILD\n"
      "answer ACTSAVE RC=0 ACTION=PRICE1\n"
      "cmd SAVE\n"
      "cmd END\n");
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(run.err, "");
  for (const char* shown :
       {"line 1: type arg RATE num;\n", "line 4: cmd BUILD  (code 6020)\n",
        "pass 1: command 6020 BUILD (line 4)\n", "line 5: answer ACTSAVE RC=0 ACTION=PRICE1\n",
        "pass 2: command 3008 SAVE (line 6)\n", "  dialog ACTSAVE (QELHELP.RSKACT.ACTSAVE.FRAME)\n",
        "pass 3: command 3001 END (line 7)\n",
        "text when the editor closed (3 lines):\n     1  arg RATE num;\n     2  x = 1;\n"
        "     3  z = 2;\n",
        "\nevents:\n", "routine 2 of qelacte returned 0\n", "argument 1: result 0\n",
        "argument 4: character N\n"})
    EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;

  const qel::test::Outcome read = qelhost({"lib", "get-entry", "EX.ACTIONS.PRICE1.RAZE24"});
  EXPECT_EQ(read.status, 0) << read.err;
  for (const char* line : {"arg RATE num;", "x = 1;", "z = 2;"})
    EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
}

// The build step's answers and a load of it that fails, played where the
// session puts them: before the STORE after them.
TEST_F(QelhostActionSession, TheBuildStepAnswersAndFailsAsTheSessionSays) {
  const qel::test::Outcome run = edit(
      "type x = 1;\n"
      "qelbld fail-load\n"
      "answer MSGDLG RC=2\n"
      "cmd STORE\n");
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  for (const char* shown :
       {"line 2: qelbld fail-load\n", "pass 1: command 3045 STORE (line 4)\n",
        "    message: \"The action has unsaved changes. Save them?\"\n",
        "  message: The appendage module did not start or did not register its vector.\n",
        "routine 2 of qelacte returned 0\n"})
    EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
  EXPECT_EQ(run.out.find("pass 2:"), std::string::npos) << "the editor ended after the STORE";

  const qel::test::Outcome answered = edit(
      "type x = 1;\n"
      "qelbld answer 210\n"
      "cmd STORE\n"
      "cmd STORE\n"
      "cmd CANCEL\n");
  EXPECT_EQ(answered.status, 0) << answered.err << answered.out;
  for (const char* shown :
       {"line 2: qelbld answer 210\n", "pass 1: command 3045 STORE (line 3)\n",
        "  message: Entry PRICE1 of type SOURCE: there is nothing to write.\n",
        "pass 2: command 3045 STORE (line 4)\n",
        "  message: Entry PRICE1 of type SOURCE was stored and built.\n"})
    EXPECT_NE(answered.out.find(shown), std::string::npos) << shown << "\n" << answered.out;
}

TEST_F(QelhostActionSession, ASessionThatCannotBeFollowedIsToldWithItsLineAndFails) {
  struct Case {
    const char* what;
    std::string session;
    std::string told;    // a line of standard error
    bool called = true;  // whether the routine ran
  };
  const Case cases[] = {
      {"a line that is no step", "type x = 1;\nsave now\n",
       "qelhost: routine: s.ses:2: \"save\" is no step", false},
      {"a dialog with no answer queued",
       "type arg RATE num;\ntype x = 1;\ncmd BUILD\ncmd SAVE\ncmd END\n",
       "qelhost: routine: s.ses:4: frame ACTSAVE was asked with no answer queued for it"},
      {"the editor still open when the steps ran out", "type x = 1;\n",
       "qelhost: routine: s.ses: the session ended with the editor open: it was given CANCEL "
       "(3030), and nothing was saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qel::test::Outcome run = edit(c.session);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.told + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("routine 2 of qelacte returned") != std::string::npos, c.called)
        << run.out;
  }
}

}  // namespace routine_session_test
}  // namespace
