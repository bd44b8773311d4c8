// The action editor as a user meets it: the two routines with their
// arguments, the editor's passes over a command script (edits, commands,
// dialog answers), its window, the questions before leaving, browse mode,
// loading and saving with their flags, and nothing left behind by a session:
// no list, text, window, frame, catalog or kernel connection.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "abi/mcn_fn.h"
#include "platform/host/files/librefs.h"
#include "tests/routines/acte_editor_fixture.h"

namespace {
namespace acte_editor_test {

using namespace acte_editor_fixture;

// --- Routines and their arguments -------------------------------------------------

TEST_F(ActeEditor, RoutineArgumentsAreCheckedBeforeTheEditorStarts) {
  // A row pairs one bad argument with the catalog message it must produce. An entry name with too
  // few levels is reported from table 421, the other faults here from table 667.
  struct Case {
    const char* what;
    int32_t routine;
    std::string name;
    char mode;
    int32_t table;
    int32_t number;
  };
  const Case cases[] = {
      {"routine 1, an empty name", 1, "", 'N', 667, 1100},
      {"routine 1, an empty name before a bad mode", 1, "", 'X', 667, 1100},
      {"routine 1, mode X", 1, "PRICE1", 'X', 667, 1100},
      {"routine 1, a lower-case mode", 1, "PRICE1", 'e', 667, 1100},
      {"routine 2, an empty entry name", 2, "", 'E', 667, 1100},
      {"routine 2, mode X", 2, "TESTLIB.ACTIONS.PRICE1", 'X', 667, 1100},
      {"routine 2, two levels", 2, "TESTLIB.ACTIONS", 'E', 421, 3012},
      {"routine 2, one level", 2, "PRICE1", 'E', 421, 3012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two helpers hide different argument orders: routine 1 takes a missing list id, the mode
    // and then the name, routine 2 the name and then the mode.
    const Outcome o = c.routine == 1 ? call_plain(c.name, c.mode) : call_entry(c.name, c.mode);
    EXPECT_EQ(o.status, 0);
    // A bad argument is a result of the routine and not a failed call, so the status stays 0 while
    // the result argument carries -998.
    EXPECT_EQ(o.rc, -998);
    EXPECT_EQ(o.message, catalog_message(c.table, c.number));
    EXPECT_EQ(editor->passes(), 0u) << "the editor did not start";
  }
}

TEST_F(ActeEditor, EntryNamesTakeTheirTypeFromTheFourthLevel) {
  struct Case {
    const char* name;
    int32_t result;
    const char* libref;
    const char* entry;
    const char* type;
  };
  const Case cases[] = {
      {"TESTLIB.ACTIONS.PRICE1", 0, "TESTLIB ", "PRICE1", "RAZE24  "},
      {"TESTLIB.ACTIONS.PGM1.SOURCE", 0, "TESTLIB ", "PGM1", "SOURCE  "},
      {"TESTLIB.ACTIONS", -998, "", "", ""},
      {"A.B.C.D.E", -998, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The libref and type are eight bytes padded with blanks and have no terminator, so they are
    // compared below with an explicit length of 8.
    char libref[8]{}, type[8]{}, message[200]{};
    name32 catalog{}, entry{};
    // A refused name must set this length, because it bounds the message read below. Left at -1 it
    // would convert to a huge size and the string's construction would throw.
    int32_t length = -1;
    ASSERT_EQ(acte_parse_entry_name(c.name, static_cast<int32_t>(std::strlen(c.name)),
                                    acte_entry_type, libref, &catalog, &entry, type, message,
                                    &length),
              c.result);
    if (c.result != 0) {
      EXPECT_EQ(std::string(message, static_cast<std::size_t>(length)),
                catalog_message(421, 3012));
      continue;
    }
    EXPECT_EQ(std::string(libref, 8), c.libref);
    // The entry name carries its own length and is compared without padding, unlike the libref and
    // the type.
    EXPECT_EQ(std::string(entry.name, static_cast<std::size_t>(entry.length)), c.entry);
    EXPECT_EQ(std::string(type, 8), c.type);
  }
}

TEST_F(ActeEditor, TheEntryWithFlagZeroRegistersNothing) {
  // The -1 here and the -7 below are marks that a registration would overwrite. Finding both
  // unchanged shows that flag 0 left the output block alone.
  mcn_fn_list list{-1, nullptr};
  int32_t status = -7;
  mcn_entry_out out{&list, &status};
  EXPECT_EQ(qelacte_register(0, &out), 0);
  EXPECT_EQ(list.count, -1);
  EXPECT_EQ(status, -7);
  // With flag 1 a null output block is accepted as well, and the call still returns 0.
  EXPECT_EQ(qelacte_register(1, nullptr), 0);
}

// Words match in either case and with trailing blanks, so "vardef   " gives 9903. A near miss, a
// longer word that begins with a known one, an empty word and a blank one all give -1.
TEST_F(ActeEditor, CommandWordsOfTheEditor) {
  struct Case {
    const char* word;
    int32_t code;
    const char* key;
  };
  const Case cases[] = {
      {"VARDEF", 9903, "ACTVARS "}, {"vardef   ", 9903, "ACTVARS "}, {"ActOpen", 9902, "ACTEDLO "},
      {"ACTSAVE", 9901, "ACTEDLS "}, {"acthelp", 9920, "RISKHELP"}, {"ACTSAVX", -1, nullptr},
      {"VARDEFIN", -1, nullptr},     {"", -1, nullptr},          {"    ", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    char key[8];
    // Filling the key with question marks shows whether it was written: an unknown word must leave
    // all eight as they are.
    std::memset(key, '?', sizeof key);
    EXPECT_EQ(action_command_code(c.word, static_cast<int32_t>(std::strlen(c.word)), key), c.code);
    EXPECT_EQ(std::string(key, 8), c.key != nullptr ? c.key : "????????");
  }
}

TEST_F(ActeEditor, TheWindowTakesItsRowsFromTheScreen) {
  const int32_t screens[] = {80, 60, 40, 30, 20};
  // These pair with the screens by index. The window is 20 rows shorter than the screen at 80, 60
  // and 40 rows, 16 shorter at 30, and as tall as the screen at 20.
  const int32_t windows[] = {60, 40, 20, 14, 20};
  for (std::size_t i = 0; i < std::size(screens); ++i) {
    SCOPED_TRACE(screens[i]);
    EXPECT_EQ(acte_window_rows(screens[i]), windows[i]);
    // The screen size has to be set before the window is created, since the first two geometry
    // values come back as the screen's rows and columns.
    editor->set_screen(screens[i], 100);
    acte_state state{};
    host_text_create_rec create{};
    create.size = host_text_create_size;
    host_text* text = host_text_new(&create);
    host_win_rec* window = nullptr;
    host_win_part* part = nullptr;
    int32_t geometry[4]{};
    std::memcpy(state.class_type, "CBT     ", 8);
    ASSERT_EQ(action_window_create(&state, text, &window, &part, geometry), 0);
    EXPECT_EQ(geometry[0], screens[i]);
    EXPECT_EQ(geometry[1], 100);
    EXPECT_EQ(geometry[2], windows[i]);
    EXPECT_EQ(window->rows, windows[i]);
    // The mask picks out two bits, 0x200000 and 0x10, and both must be set; other flags may have
    // any value.
    EXPECT_EQ(window->flags & 0x200010, 0x200010);
    EXPECT_EQ(std::string(window->frame_library, 8), "QELHELP ");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flags & 8, 8);
    // Each pass frees its own text and window, because TearDown expects none alive. The window
    // goes last, as the call before it still needs it.
    host_text_free(text);
    host_disp_op7(window, part);
    host_win_free(window);
  }
}

// --- A session from a new action to its entry ---------------------------------------

TEST_F(ActeEditor, ANewActionIsTypedBuiltSavedAndFoundAgain) {
  type("arg RATE num;");
  type("x = 1;");
  type("z = f((1);");
  answer("MSGDLG", 1);  // the build's error dialog
  cmd(acte_cmd_build);
  replace(3, "z = 2;");
  cmd(acte_cmd_build);
  answer("ACTSAVE", 0, {text_setting("ACTION", "PRICE1")});
  cmd(acte_cmd_save);
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'N');
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.message, "") << "after the editor ran the message is empty";
  EXPECT_TRUE(used_message(598, 7934)) << "the error's position in the message line";
  EXPECT_TRUE(used_message(667, 1173)) << "the error dialog";
  EXPECT_TRUE(used_message(598, 7930)) << "compiled";
  EXPECT_TRUE(used_message(667, 1127)) << "saved";
  // The message's arguments are the name's length and then the name, hence 6 for PRICE1.
  EXPECT_EQ(o.line, catalog_message(667, 1119, 6, "PRICE1")) << "END with nothing changed";
  EXPECT_EQ(dialogs(), (std::vector<std::string>{"MSGDLG", "ACTSAVE"}));
  // Read back through a context of the fixture's own, so this checks what the entry holds and not
  // what the editor still has in memory.
  EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);

  // Reopened for editing: the same text, END leaves at once.
  lookups->clear();
  cmd(acte_cmd_end);
  const Outcome again = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
  EXPECT_EQ(again.line, catalog_message(667, 1119, 6, "PRICE1"));
  EXPECT_TRUE(used_message(667, 1124)) << "the lines loaded, in the log";
}

TEST_F(ActeEditor, ASavedNewActionIsAskedItsNameOnlyOnSaveAs) {
  // Three saves give two name dialogs. The first save asks because the action is new, the second
  // does not because PRICE2 now exists, and the word ACTSAVE asks again.
  type("x = 1;");
  answer("ACTSAVE", 0, {text_setting("ACTION", "PRICE2")});
  cmd(acte_cmd_save);  // builds first, then asks the name of a new action
  type("y = 2;");
  cmd(acte_cmd_save);  // now an action of its own: no name asked
  answer("ACTSAVE", 0, {text_setting("ACTION", "PRICE3")});
  word("ACTSAVE");     // the editor's own word, not in the host's table
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE2", 'N');
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(dialogs(), (std::vector<std::string>{"ACTSAVE", "ACTSAVE"}));
  EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE2"), (std::vector<std::string>{"x = 1;", "y = 2;"}))
      << "the entry written stays the editor's target";
  EXPECT_EQ(o.line, catalog_message(667, 1119, 6, "PRICE3")) << "the name asked last";
}

TEST_F(ActeEditor, RoutineOneEditsInTheUsersProfileCatalog) {
  // Routine 1 takes no entry name: the action lands in the entry PRINTING of QELUSER.PROFILE,
  // whatever the name argument or the name dialog says. The dialog's name MINE appears only in the
  // closing message.
  type("x = 1;");
  cmd(acte_cmd_build);
  cmd(acte_cmd_save);  // mode N asks the name
  // This answer may follow the command that needs it, since answers are queued by frame name apart
  // from the script and both are complete before the call.
  answer("ACTSAVE", 0, {text_setting("ACTION", "MINE")});
  cmd(acte_cmd_end);
  // The name argument is also the new action's description: 256 of its 300
  // characters are kept.
  const std::string name(300, 'M');
  const Outcome o = call_plain(name, 'N');
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(stored("QELUSER", "PROFILE", "PRINTING"), std::vector<std::string>{"x = 1;"});
  EXPECT_EQ(o.line, catalog_message(667, 1119, 4, "MINE"));
  EXPECT_EQ(stored_item("PRINTING", "DESC", "QELUSER", "PROFILE"), std::string(256, 'M'));

  // Without the profile catalog the editor does not start.
  ASSERT_EQ(host.part<qel::platform::HostLibrefs>().clear("QELUSER"), 0);
  const Outcome none = call_plain("MINE", 'E');
  // The result is 1 and not the -998 of a bad argument: the name and mode are valid, but the
  // catalog cannot be reached.
  EXPECT_EQ(none.rc, 1);
  EXPECT_TRUE(used_message(667, 1180));
  EXPECT_EQ(editor->queued(), 0u);
}

// --- Leaving ---------------------------------------------------------------------------

TEST_F(ActeEditor, EndAsksAboutChangesAndSavesWithoutAName) {
  make_action(price_lines);
  struct Case {
    const char* what;
    std::string added;
    std::vector<int32_t> answers;  // MSGDLG's, in order
    std::vector<int32_t> asked;    // the questions of table 667, in order
    bool saved;
  };
  // The rows build on each other, since no pass restores the action. It has 3 lines after the
  // first row, 4 after the second, 5 after the third and fourth, and 6 after the last. The line "w
  // = (;" cannot be built, which brings the second question.
  const Case cases[] = {
      {"answered 2: nothing saved", "w = 3;", {2}, {1170}, false},
      {"answered 1: built and saved", "w = 3;", {1}, {1170}, true},
      {"answered 3: as 1", "w = 4;", {3}, {1170}, true},
      {"unbuilt, 1 then 2: nothing saved", "w = (;", {1, 2}, {1170, 1171}, false},
      {"unbuilt, 1 then 1: saved unbuilt", "w = (;", {1, 1}, {1170, 1171}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again on each pass, because an earlier row may have saved a line.
    const std::vector<std::string> before = stored("TESTLIB", "ACTIONS", "PRICE1");
    lookups->clear();
    displays->clear_events();
    type(c.added);
    for (int32_t a : c.answers) answer("MSGDLG", a);
    cmd(acte_cmd_end);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    EXPECT_EQ(o.status, 0);
    std::vector<int32_t> asked;
    // The lookups keep their order, so this filter yields the questions in the order they were
    // asked; 1170 to 1172 are the three that can come up on leaving.
    for (int32_t n : used())
      if (n >= 1170 && n <= 1172) asked.push_back(n);
    EXPECT_EQ(asked, c.asked);
    // The number of dialogs equals the number of questions, so the build made while leaving shows
    // no error dialog, unlike the one started by the build command.
    EXPECT_EQ(dialogs(), std::vector<std::string>(c.answers.size(), "MSGDLG"))
        << "no name dialog for an action that has a name";
    std::vector<std::string> expected = before;
    if (c.saved) expected.push_back(c.added);
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), expected);
    if (!c.saved) {
      EXPECT_EQ(o.line, catalog_message(667, 1107, 6, "PRICE1"));
    }
  }
}

TEST_F(ActeEditor, ReturnAndCancelLeaveAsAsked) {
  make_action(price_lines);
  struct Case {
    const char* what;
    bool change;
    std::vector<int32_t> codes;
    std::vector<int32_t> answers;
    int32_t last_line;  // the message line's number at the end
    bool saved;
  };
  // CANCEL asks nothing and only its message tells whether changes were dropped: 1108 without
  // changes, 1109 with them. RETURN asks when there are changes, and here answer 3 keeps the
  // editor open, whereas END treats 3 like 1.
  const Case cases[] = {
      {"CANCEL unchanged", false, {3030}, {}, 1108, false},
      {"CANCEL changed", true, {3030}, {}, 1109, false},
      {"RETURN unchanged", false, {3029}, {}, 1107, false},
      {"RETURN changed, 2", true, {3029}, {2}, 1107, false},
      {"RETURN changed, 3 stays, then CANCEL", true, {3029, 3030}, {3}, 1109, false},
      {"RETURN changed, 1", true, {3029}, {1}, 1127, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lookups->clear();
    if (c.change) type("w = 3;");
    for (int32_t a : c.answers) answer("MSGDLG", a);
    for (int32_t code : c.codes) cmd(code);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    EXPECT_EQ(o.status, 0);
    // For the row with two codes this proves that RETURN did not leave: had it done so, 3030 would
    // still be queued.
    EXPECT_EQ(editor->queued(), 0u) << "every command was taken";
    const std::string name = "PRICE1";
    EXPECT_EQ(o.line, catalog_message(667, c.last_line, 6, name.c_str()));
    std::vector<std::string> expected = price_lines;
    if (c.saved) expected.push_back("w = 3;");
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), expected);
    // A saved row has added a fourth line. Removing it keeps the three original lines as the
    // starting text of every row, wherever the saving row stands in the table.
    if (c.saved) restore();
  }
}

// An action stored unbuilt, left unchanged with RETURN: it is built first and,
// still unbuilt though saved, the user is asked (two buttons); with nothing
// unsaved the editor leaves whatever the answer.
TEST_F(ActeEditor, ReturnOnAnUnbuiltActionAsksWhetherToLeave) {
  // Stored with a line that does not build: each build's error dialog is
  // answered OK, and the question before the save Yes.
  type("x = (;");
  answer("MSGDLG", 1);
  answer("MSGDLG", 1);
  answer("ACTSAVE", 0, {text_setting("ACTION", "BROKEN")});
  cmd(acte_cmd_save);
  cmd(acte_cmd_end);
  ASSERT_EQ(call_entry("TESTLIB.ACTIONS.BROKEN", 'N').status, 0);
  ASSERT_EQ(stored("TESTLIB", "ACTIONS", "BROKEN"), std::vector<std::string>{"x = (;"});

  // Both replies must end the session in the same way, since there is no unsaved change to
  // protect.
  for (const int32_t reply : {2, 1}) {
    SCOPED_TRACE(reply);
    lookups->clear();
    displays->clear_events();
    answer("MSGDLG", 1);         // the build's error dialog
    answer("MSGDLG", reply);  // leave although it does not build?
    cmd(acte_cmd_return);
    // This command is a marker: if RETURN leaves as it should, the CANCEL is never taken and can
    // be counted below.
    cmd(acte_cmd_cancel);
    const Outcome o = call_entry("TESTLIB.ACTIONS.BROKEN", 'E');
    EXPECT_EQ(o.status, 0);
    std::vector<int32_t> asked;
    for (int32_t n : used())
      if (n >= 1170 && n <= 1172) asked.push_back(n);
    EXPECT_EQ(asked, std::vector<int32_t>{1172});
    const auto frames = events("call_frame");
    // The size is asserted before indexing. The first frame is the build's error dialog and the
    // second is the question about leaving.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].view_at_run.find("Cancel"), std::string::npos) << "two buttons";
    EXPECT_EQ(editor->queued(), 1u) << "left at RETURN, the CANCEL not taken";
    // Without this browse session the leftover CANCEL would be the first command of the next pass
    // and end it before its RETURN.
    EXPECT_EQ(call_entry("TESTLIB.ACTIONS.BROKEN", 'B').status, 0);  // takes the CANCEL left
  }
}

// A save the user asked for that does not happen keeps the editor and the
// text: the next command is still taken, and nothing was written.
TEST_F(ActeEditor, ASaveThatFailsInTheSaveQuestionKeepsTheEditorOpen) {
  make_action(price_lines);
  struct Case {
    const char* operation;
    int32_t command;  // RETURN asks first; END saves after its question
  };
  const Case cases[] = {{"open", acte_cmd_return},  {"write", acte_cmd_return},
                        {"commit", acte_cmd_return}, {"write", acte_cmd_end},
                        {"commit", acte_cmd_end}};
  for (const auto& [operation, command] : cases) {
    SCOPED_TRACE(std::string(operation) + " " + std::to_string(command));
    // The load opens the entry too: the save's open is the second.
    const uint64_t nth = std::string(operation) == "open" ? 2 : 1;
    // The fault point is named after the operation and the entry, for example
    // store.entry.write.ACTIONS.PRICE1.RAZE24, and nth picks which use of it fails.
    host.faults().fail(std::string("store.entry.") + operation + ".ACTIONS.PRICE1.RAZE24", -1, nth);
    lookups->clear();
    type("w = 3;");
    // The user answers Yes, so the save is really tried and meets the fault. The CANCEL queued
    // behind it can only be taken if the editor stays open.
    answer("MSGDLG", 1);
    cmd(command);
    cmd(acte_cmd_cancel);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    // Cleared before the read-back opens the same entry, and so that the next row starts with only
    // its own fault.
    host.faults().clear();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(editor->queued(), 0u) << "the editor stayed for the next command";
    EXPECT_TRUE(used_message(667, 1186) || used_message(667, 1185)) << "the write's message";
    EXPECT_EQ(o.line, catalog_message(667, 1109, 6, "PRICE1")) << "then left unsaved";
    // Nothing was written, so the next row finds the three lines again and no restore is needed.
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);
  }
}

TEST_F(ActeEditor, ANameDialogCancelledInTheSaveQuestionStays) {
  type("x = 1;");
  // Built beforehand, so the only dialogs are the save question and the name dialog that a new
  // action needs.
  cmd(acte_cmd_build);
  answer("MSGDLG", 1);                                   // save the changes?
  answer("ACTSAVE", -1);                                 // the name dialog cancelled
  cmd(acte_cmd_return);
  cmd(acte_cmd_cancel);
  const Outcome o = call_entry("TESTLIB.ACTIONS.FRESH", 'N');
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(editor->queued(), 0u);
  EXPECT_EQ(dialogs(), (std::vector<std::string>{"MSGDLG", "ACTSAVE"}));
  // The helper gives an empty vector for an entry that does not exist.
  EXPECT_TRUE(stored("TESTLIB", "ACTIONS", "FRESH").empty());
}

// --- Browse mode -------------------------------------------------------------------------

TEST_F(ActeEditor, BrowseModeRefusesChangesAndLeavesAtOnce) {
  make_action(price_lines);
  // The count runs on for the life of the editor, so the check below is on the difference.
  const uint64_t refused = editor->refused_edits();
  cmd(acte_cmd_copy);
  cmd(acte_cmd_save);
  cmd(acte_cmd_save_as);
  word("INCLUDE", "?");
  cmd(acte_cmd_build);
  type("w = 3;");
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'B');
  EXPECT_EQ(o.status, 0);
  std::vector<int32_t> browse;
  for (int32_t n : used())
    if (n == 1117 || n == 1191 || n == 1118 || n == 1196 || n == 1116) browse.push_back(n);
  // The list fixes the order as well as the numbers, and 1118 has to come twice.
  EXPECT_EQ(browse, (std::vector<int32_t>{1117, 1191, 1118, 1118, 1196, 1116}));
  EXPECT_EQ(editor->refused_edits(), refused + 1) << "the text is read-only";
  // The typed line was refused, so the text is unchanged and END has nothing to ask.
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);
}

TEST_F(ActeEditor, ACatalogOpenedReadOnlyForcesBrowsing) {
  make_action(price_lines);
  // ROLIB is a second libref on the directory behind TESTLIB. The action made above is thus
  // reached read-only through one name and checked through the other.
  ASSERT_EQ(host.part<qel::platform::HostLibrefs>().assign("ROLIB", "C:\\testlib", {},
                                                             qel::platform::host_libref_read_only),
            0);
  type("w = 3;");
  cmd(acte_cmd_save);
  cmd(acte_cmd_end);
  // Mode E is requested here, and the read-only libref overrides it.
  const Outcome o = call_entry("ROLIB.ACTIONS.PRICE1", 'E');
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(used_message(667, 1118)) << "SAVE refused as in browse mode";
  EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);
}

TEST_F(ActeEditor, AMissingActionIsNewOnlyInModeN) {
  cmd(acte_cmd_end);
  const Outcome absent = call_entry("TESTLIB.ACTIONS.NOPE", 'E');
  EXPECT_EQ(absent.rc, acte_failed);
  EXPECT_TRUE(used_message(667, 1181));
  EXPECT_EQ(editor->queued(), 1u) << "the editor never took a command";
  // The END still queued: a new action with nothing typed leaves at once.
  const Outcome fresh = call_entry("TESTLIB.ACTIONS.NOPE", 'N');
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(editor->queued(), 0u);
}

// --- The variable frame, include, another action, help ---------------------------------

TEST_F(ActeEditor, TheVariableFrameHandsItsChangesToTheEditor) {
  make_action(price_lines);
  const std::string desc(300, 'd');
  // The settings are a step of the editor's script, so they reach the open frame before the SAVE
  // queued next. The description is 300 characters long to overrun its field.
  user_set("ACTVARS", {text_setting("SHARE/NOSAVE", "Y"), text_setting("SHARE/KIND", "P"),
                       text_setting("SHARE/DESC", desc)});
  cmd(acte_cmd_save);
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(stored_item("PRICE1", "KIND"), "P");
  EXPECT_EQ(stored_item("PRICE1", "DESC"), desc.substr(0, 256)) << "the field holds 256";
  EXPECT_EQ(o.line, catalog_message(667, 1119, 6, "PRICE1"))
      << "saved: END finds nothing to save";

  // Browsing never takes the frame's changes.
  user_set("ACTVARS", {text_setting("SHARE/NOSAVE", "Y"), text_setting("SHARE/KIND", "J")});
  cmd(acte_cmd_end);
  call_entry("TESTLIB.ACTIONS.PRICE1", 'B');
  EXPECT_EQ(stored_item("PRICE1", "KIND"), "P");
}

TEST_F(ActeEditor, VardefReopensOrRaisesTheVariableFrame) {
  make_action(price_lines);
  // The first VARDEF finds the frame open from the set-up and activates it. After the user's close
  // the second has to run the frame anew, which makes two runs in all.
  word("VARDEF");     // open: raised
  user_close("ACTVARS");
  word("vardef");     // closed by the user: opened again
  cmd(acte_cmd_build);  // with the frame open: its model and view are told
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
  EXPECT_EQ(o.status, 0);
  const auto runs = events("frame_run");
  ASSERT_EQ(runs.size(), 2u) << "the set-up's frame and the one VARDEF opened again";
  EXPECT_FALSE(events("activate").empty());
  std::vector<std::string> sent;
  // Keeps only the part from "message=" on. Each send event must contain that text, as substr
  // would throw on a position that was not found.
  for (const auto& e : events("send")) sent.push_back(e.arguments.substr(e.arguments.find("message=")));
  EXPECT_EQ(sent, (std::vector<std::string>{"message=_UPDATE_", "message=_REFRESH_"}));

  // The clean-up closes the frame before the editor's window goes (and with
  // it the lists the frame reads).
  const auto all = displays->events();
  // Both indices start one past the end. The first close is kept, because closed is set only while
  // it still has that value, and the last editor_free is kept, because freed is overwritten. With
  // no close at all the comparison below fails.
  std::size_t closed = all.size(), freed = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].call == "close" && closed == all.size()) closed = i;
    if (all[i].call == "editor_free") freed = i;
  }
  EXPECT_LT(closed, freed);
}

TEST_F(ActeEditor, IncludeAsksForAFileAndTakesItsLines) {
  make_action(price_lines);
  std::filesystem::create_directories(root / "C" / "src");
  {
    // The inner block closes the stream, so both lines are on disk before the editor reads the
    // file.
    std::ofstream f(root / "C" / "src" / "more.qel");
    f << "w = 3;\nv = 4;\n";
  }
  // Nothing ever writes to this pipe, so an ordinary open for reading would block. The row expects
  // no lines and a session that still ends.
  ASSERT_EQ(::mkfifo((root / "C" / "src" / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"chosen", "C:\\src\\more.qel", {"w = 3;", "v = 4;"}},
      {"cancelled", std::nullopt, {}},
      {"a FIFO", "C:\\src\\pipe", {}},
      {"a path leaving the root", "../outside.qel", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is emptied and switched on for this session only, so the file_select found below
    // belongs to this row.
    editor->calls().clear();
    editor->calls().record(true);
    lookups->clear();
    file_answer(c.file);
    word("INCLUDE", "?");
    answer("MSGDLG", 1);  // save the changes? (an include leaves the action unsaved)
    cmd(acte_cmd_end);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    editor->calls().record(false);
    EXPECT_EQ(o.status, 0);
    std::string offered;
    for (const auto& call : editor->calls().calls())
      if (call.service == "file_select") offered = call.text;
    EXPECT_EQ(offered, "*.qel;*.txt;*");
    EXPECT_TRUE(used_message(667, 1170)) << "the action counts as unsaved even when nothing came";
    std::vector<std::string> expected = price_lines;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), expected);
    if (!c.added.empty()) {
      editor->queue_edit(TextEdit::remove(5));
      restore();
    }
  }
}

TEST_F(ActeEditor, OpeningAnotherActionAsksAboutChangesFirst) {
  make_action(price_lines);
  make_action({"y = 9;"}, "OTHER");
  struct Case {
    const char* what;
    int32_t answer;  // to "save the changes?" (Yes, No, Cancel)
    bool opened;
  };
  const Case cases[] = {{"cancelled: stays", 3, false}, {"not saved: opens", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    displays->clear_events();
    lookups->clear();
    type("w = 3;");
    answer("MSGDLG", c.answer);
    // Queued only where the open dialog is expected. In the cancelled row an unused answer would
    // stay behind and break the check at the end of the loop.
    if (c.opened) answer("ACTOPEN", 0, {text_setting("ACTION", "OTHER")});
    word("ACTOPEN");
    cmd(acte_cmd_cancel);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> expected_dialogs{"MSGDLG"};
    if (c.opened) expected_dialogs.push_back("ACTOPEN");
    EXPECT_EQ(dialogs(), expected_dialogs);
    // The question offers three buttons.
    const auto asked = events("call_frame");
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked[0].view_at_run.find("Cancel"), std::string::npos) << asked[0].view_at_run;
    // Without an engine the action comes from the editor's entry again: the
    // change is gone and CANCEL finds nothing unsaved.
    EXPECT_EQ(o.line, catalog_message(667, c.opened ? 1108 : 1109, 6, "PRICE1"));
    EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines);
    EXPECT_EQ(displays->queued_answers("ACTOPEN"), 0u);
  }
}

TEST_F(ActeEditor, HelpRunsTheHelpProgram) {
  answer("RISKHELP", 0);
  word("ACTHELP");
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.NEW", 'N');
  EXPECT_EQ(o.status, 0);
  // The help runs as a program and not as a modal frame, so it is recorded under its own kind of
  // event and does not appear in dialogs().
  const auto runs = events("call_program");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].entry, "RISKHELP");
  EXPECT_NE(runs[0].view_at_run.find("TOPIC \"METHOD2\""), std::string::npos);
  EXPECT_EQ(displays->queued_answers("RISKHELP"), 0u);
}

TEST_F(ActeEditor, CommandsTheEditorHandsOn) {
  make_action(price_lines);
  editor->calls().clear();
  editor->calls().record(true);
  cmd(6109);
  cmd(1234);  // the text editor's own
  // A word unknown to the editor has no code, so it is handed on with -1, the third value expected
  // below.
  word("NOSUCH");
  cmd(acte_cmd_end);
  const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
  editor->calls().record(false);
  EXPECT_EQ(o.status, 0);
  std::vector<int64_t> handed;
  // Two services can receive a command, and both are gathered in one list to keep their common
  // order. END is missing from the list because the editor handles it itself.
  for (const auto& call : editor->calls().calls())
    if (call.service == "command" || call.service == "v114_op24") handed.push_back(call.values.at(0));
  EXPECT_EQ(handed, (std::vector<int64_t>{6109, 1234, -1}));
  EXPECT_EQ(stored("TESTLIB", "ACTIONS", "PRICE1"), price_lines) << "nothing changed";
}

// The editor that cannot start frees what it made and says why.
TEST_F(ActeEditor, ASetUpThatFailsLeavesNothingBehind) {
  make_action(price_lines);
  struct Case {
    const char* what;
    const char* point;
    uint64_t nth;
    double rc;
    int32_t message;
  };
  // Failing the fifth list means that four were already made and must be freed, which TearDown
  // checks against the list count taken in SetUp.
  const Case cases[] = {
      {"the first list", "lists.create", 1, -999, 1101},
      {"the fifth list", "lists.create", 5, -999, 1101},
      {"the kernel's appendage", "appendage.load.e017d", 1, -992, 1102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lookups->clear();
    host.faults().fail(c.point, -1, c.nth);
    // Queued before the failing start on purpose: it must survive that start and then end the next
    // one.
    cmd(acte_cmd_end);
    const Outcome o = call_entry("TESTLIB.ACTIONS.PRICE1", 'E');
    host.faults().clear();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_TRUE(used_message(667, c.message));
    EXPECT_EQ(editor->queued(), 1u) << "no command taken";
    // The END still queued: the next start is whole.
    EXPECT_EQ(call_entry("TESTLIB.ACTIONS.PRICE1", 'E').rc, 0);
    EXPECT_EQ(editor->queued(), 0u);
  }
}

// --- The steps on their own -------------------------------------------------------------

// The record's flags after each step: not built, not saved, content, mode.
TEST_F(ActeEditor, LoadBuildAndSaveSetTheRecordsFlags) {
  make_action(price_lines);
  // The defaulted comparison lets each step be checked as a whole, so an unexpected change in a
  // flag that the step should leave alone fails too.
  struct Flags {
    int not_built, not_saved, content;
    char mode;
    bool operator==(const Flags&) const = default;
  };
  const auto flags = [](const acte_rec& r) {
    return Flags{r.not_built, r.not_saved, r.content, r.mode};
  };
  struct Case {
    const char* what;
    char mode;
    const char* entry;
    int32_t loaded;
    Flags after_load;
    Flags after_build;  // interactive, the text as loaded
    Flags after_save;
  };
  // Building marks an action unsaved even when its text is as loaded, so not_saved goes from 0 to
  // 1. Saving clears it, sets content and turns any mode into E, also for B and N. The new action
  // is not built here: its after_build is not checked and not_built stays 1 after the save.
  const Case cases[] = {
      {"an action edited", 'E', "PRICE1", 0, {0, 0, 1, 'E'}, {0, 1, 1, 'E'}, {0, 0, 1, 'E'}},
      {"an action browsed", 'B', "PRICE1", 0, {0, 0, 0, 'B'}, {0, 1, 0, 'B'}, {0, 0, 1, 'E'}},
      {"a new action", 'N', "NEWONE", 0, {1, 0, 0, 'N'}, {1, 0, 0, 'N'}, {1, 0, 1, 'E'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acte_state state{};
    state.mode = c.mode;
    // The libref is eight bytes padded with blanks and no terminator; the catalog and entry names
    // below carry a length instead, 7 for ACTIONS.
    std::memcpy(state.libref, "TESTLIB ", 8);
    state.catalog = {7, {}};
    std::memcpy(state.catalog.name, "ACTIONS", 7);
    state.entry = {static_cast<int16_t>(std::strlen(c.entry)), {}};
    std::memcpy(state.entry.name, c.entry, std::strlen(c.entry));
    void* catalog = host_cat_open(state.libref, &state.catalog, 0, ctx);
    ASSERT_NE(catalog, nullptr);
    acte_rec rec{};
    ASSERT_EQ(acte_rec_init(ctx, &state, &rec), 0);
    rec.engine_flag = 'N';
    acte_env env{};
    ASSERT_EQ(action_env_open(1, &env, nullptr, nullptr), 0);
    // The record only points at these two message fields inside env.state. They can be set only
    // once action_env_open has succeeded, and the environment must stay open for as long as the
    // steps use the record.
    rec.build_msg = &env.state->build_msg;
    rec.log_msg = &env.state->log_msg;
    host_text_create_rec create{};
    create.size = host_text_create_size;
    host_text* text = host_text_new(&create);

    EXPECT_EQ(acte_load(nullptr, ctx, nullptr, &env, catalog, &rec, text), c.loaded);
    EXPECT_EQ(flags(rec), c.after_load);
    if (c.mode == 'N') {
      EXPECT_EQ(host_text_line_count(text), 0) << "a new action starts empty";
      // A new action gets one line of 6 characters here, so that the save has something to write.
      host_text_add_line(text, "x = 1;", 0, 6, 0, 1);
    } else {
      acte_build(nullptr, ctx, nullptr, text, &rec, &env, 1);
      EXPECT_EQ(flags(rec), c.after_build);
    }
    // The save succeeds for the browsed record too. The refusal seen in browse mode is therefore
    // made where the command is taken, and a caller of this step has to check the mode itself.
    EXPECT_EQ(acte_save(nullptr, ctx, nullptr, &env, catalog, &rec, 0, 1, text), 0);
    EXPECT_EQ(flags(rec), c.after_save);
    EXPECT_EQ(host_edit_modified(text, 0), 0) << "the text counts as unchanged after the save";

    // Every row frees its own text, environment, record and catalog, so no flag carries over to
    // the next row and the counts in TearDown match. The catalog is closed last, after all that
    // worked on it.
    host_text_free(text);
    acte_env_close(&env, nullptr);
    acte_rec_free(ctx, &rec);
    host_lib_catalog_close(catalog, 8);
  }
}

}  // namespace acte_editor_test
}  // namespace
