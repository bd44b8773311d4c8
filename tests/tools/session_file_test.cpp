// The session files of qelhost routine --session, read without running
// anything: every step form with its words, quoting as run quotes, comments
// and blank lines, and the lines that hold no step, told with their number
// and reason.
#include "tools/qelhost/session_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace session_file_test {

using qelhost::FrameSettingWord;
using qelhost::read_session;
using qelhost::SessionFile;
using qelhost::SessionStep;

// A step as one line: its kind and every field it sets.
std::string shown(const SessionStep& s) {
  // The words follow the order of SessionStep::Kind, because the kind's integer value is the
  // index. A kind added or moved in the enum needs the same change here, or steps show under the
  // wrong word or the read runs past the array. The remove kind shows as "delete", the word the
  // session file uses.
  static const char* const kinds[] = {"type", "line",  "delete", "cmd",     "answer", "set",
                                      "close", "file", "windows", "show",  "qelbld"};
  std::string out = std::to_string(s.line) + " " + kinds[static_cast<int>(s.kind)];
  switch (s.kind) {
    // The brackets make blanks at the ends and an empty text visible: a bare type gives "[]".
    case SessionStep::Kind::type: out += " [" + s.text + "]"; break;
    case SessionStep::Kind::line: out += " " + std::to_string(s.first) + " [" + s.text + "]"; break;
    // Both ends are printed even when the line gave one number, so "delete 4" has to set last to 4
    // as well and shows "4..4".
    case SessionStep::Kind::remove:
      out += " " + std::to_string(s.first) + ".." + std::to_string(s.last);
      break;
    case SessionStep::Kind::cmd:
      // The code is the number given or the one found for the word, and -1 for a word without one,
      // as with RECALL. A command given by its number leaves the text empty: "6020 []".
      out += " " + std::to_string(s.code) + " [" + s.text + "]";
      // Tests whether there is an argument, not whether it has text, so an empty argument would
      // show as "arg []" and differ from none.
      if (s.argument) out += " arg [" + *s.argument + "]";
      break;
    case SessionStep::Kind::answer:
    case SessionStep::Kind::set:
    case SessionStep::Kind::close:
      // A window of 0 means the step names a frame entry, held in text. The two cannot be
      // confused, since "set 0 A=1" is refused.
      out += s.window != 0 ? " window " + std::to_string(s.window) : " " + s.text;
      // Settings keep the order they were written in. Close shares this loop, so a setting wrongly
      // left on a close step would show up in its text.
      for (const FrameSettingWord& w : s.settings) {
        // The letter tells how the value was classed: 1.5 is "n", a list file is "@", other text
        // is "t". The @ of the file word is not part of the text, so L=@n.xml shows as
        // "L=@:n.xml".
        const char* kind = w.kind == FrameSettingWord::Kind::number ? "n"
                           : w.kind == FrameSettingWord::Kind::file ? "@"
                                                                    : "t";
        out += " " + w.path + "=" + kind + ":" + w.text;
      }
      break;
    case SessionStep::Kind::file: out += s.cancel ? " cancel" : " [" + s.text + "]"; break;
    // The number is printed for both words, so fail-load, which takes none, shows its code as 0.
    case SessionStep::Kind::qelbld: out += " " + s.text + " " + std::to_string(s.code); break;
    // These two carry nothing beyond their kind. They are listed instead of using a default, so a
    // compiler that checks switches over enums can report a kind that is not handled.
    case SessionStep::Kind::windows:
    case SessionStep::Kind::show: break;
  }
  return out;
}

// One string per step in file order, so comparing the vectors checks the number of steps and their
// order too.
std::vector<std::string> shown(const SessionFile& file) {
  std::vector<std::string> out;
  for (const SessionStep& s : file.steps) out.push_back(shown(s));
  return out;
}

TEST(SessionFile, ReadsEachStepForm) {
  struct Case {
    const char* what;
    std::string line;
    std::string step;
  };
  // Blanks after an unquoted TEXT are dropped while those inside it stay. In a quoted TEXT a
  // backslash before a quote yields the quote alone, yet the backslashes of the path C:\my
  // dir\prog.txt are kept.
  const Case cases[] = {
      {"type: the rest of the line as written", "type   x = a  +  b;  ", "1 type [x = a  +  b;]"},
      {"type: a quoted text keeps its blanks", R"(type "   if (a) \"b\"  ")",
       R"(1 type [   if (a) "b"  ])"},
      {"type: quotes inside the text stay", R"(type put "x" > y;)", R"(1 type [put "x" > y;])"},
      {"type: a # after the word is text", "type # not a comment", "1 type [# not a comment]"},
      {"type: nothing after it is an empty line", "type", "1 type []"},
      {"line N TEXT", "line 3 y = 2;", "1 line 3 [y = 2;]"},
      {"line N with a quoted text", "line 12 \"  indented\"", "1 line 12 [  indented]"},
      {"delete N", "delete 4", "1 delete 4..4"},
      {"delete N M", "delete 2 5", "1 delete 2..5"},
      {"cmd with a code", "cmd 6020", "1 cmd 6020 []"},
      {"cmd with a word of the table", "cmd BUILD", "1 cmd 6020 [BUILD]"},
      {"cmd: the table's words are case-blind", "cmd save", "1 cmd 3008 [save]"},
      {"cmd with another word", "cmd RECALL", "1 cmd -1 [RECALL]"},
      {"cmd with an argument", "cmd INCLUDE ?", "1 cmd 4005 [INCLUDE] arg [?]"},
      {"cmd: argument words joined by one blank", "cmd STORE  A   TO WORK.X.Y  APPEND",
       "1 cmd 3045 [STORE] arg [A TO WORK.X.Y APPEND]"},
      {"cmd: a quoted argument word keeps its blanks", R"(cmd FIND "a  b" c)",
       "1 cmd -1 [FIND] arg [a  b c]"},
      {"answer with RC", "answer MSGDLG RC=2", "1 answer MSGDLG RC=n:2"},
      {"answer with a text and RC", "answer ACTSAVE RC=0 ACTION=PRICE1",
       "1 answer ACTSAVE RC=n:0 ACTION=t:PRICE1"},
      {"answer with a quoted text and a list file", R"(answer ACTOPEN "RC_MSG=all done" L=@n.xml)",
       "1 answer ACTOPEN RC_MSG=t:all done L=@:n.xml"},
      {"set by entry with a path", "set ACTVARS VARLIST/NAME=X", "1 set ACTVARS VARLIST/NAME=t:X"},
      {"set by window number", "set 2 A=1.5", "1 set window 2 A=n:1.5"},
      {"close by entry", "close ACTVARS", "1 close ACTVARS"},
      {"close by window number", "close 3", "1 close window 3"},
      {"file with a path", R"(file "C:\my dir\prog.txt")", R"(1 file [C:\my dir\prog.txt])"},
      {"file cancel", "file cancel", "1 file cancel"},
      {"windows", "windows", "1 windows"},
      {"show", "  show", "1 show"},
      {"the build step's next answer", "qelbld answer 210", "1 qelbld answer 210"},
      {"the build step's next load failing", "qelbld fail-load", "1 qelbld fail-load 0"},
  };
  for (const Case& c : cases) {
    const SessionFile file = read_session(c.line);
    EXPECT_EQ(file.error, "") << c.what;
    // Comparing with a vector of one also fails when the line yields an extra step or none.
    EXPECT_EQ(shown(file), std::vector<std::string>{c.step}) << c.what;
  }
}

TEST(SessionFile, TellsTheFirstLineThatIsNoStep) {
  struct Case {
    const char* what;
    std::string text;
    int line;
    // A fragment looked for anywhere in the message, so the wording around it may change without
    // breaking the case.
    std::string error;
  };
  // Columns count from 1 in the line as written: in cmd FIND "a nine characters precede the quote,
  // hence column 10. The range 1 to 100001 spans 100001 lines, one over the limit.
  const Case cases[] = {
      {"an unknown step", "type a\nfly away\n", 2, "\"fly\" is no step"},
      {"line without a number", "line x = 1;", 1, "a line step is \"line N TEXT\""},
      {"line without anything", "line", 1, "a line step is \"line N TEXT\""},
      {"line 0", "line 0 x", 1, "a line step is \"line N TEXT\""},
      {"delete 3 2", "delete 3 2", 1, "delete 3 2: M is before N"},
      {"delete without a number", "delete", 1, "a delete step is \"delete N [M]\""},
      {"delete with a word", "delete all", 1, "a delete step is \"delete N [M]\""},
      {"delete of too many lines", "delete 1 100001", 1, "at most 100000 lines"},
      {"answer without PATH=VALUE", "answer MSGDLG", 1, "an answer step is"},
      {"answer with a word that is no setting", "answer MSGDLG yes", 1,
       "yes: a setting is PATH=VALUE"},
      {"answer whose RC is no whole number", "answer MSGDLG RC=1.5", 1, "RC takes a whole number"},
      {"answer to no frame entry", "answer 9LIVES RC=0", 1, "9LIVES is no frame entry name"},
      {"set without PATH=VALUE", "set ACTVARS", 1, "a set step is"},
      {"set of window 0", "set 0 A=1", 1, "0 is no window number"},
      {"close of two windows", "close 1 2", 1, "a close step is"},
      {"file without a path", "file", 1, "a file step is"},
      {"file with two paths", "file a b", 1, "a file step is"},
      {"cmd without a command", "cmd", 1, "a cmd step is"},
      {"cmd with a code and an argument", "cmd 3008 x", 1, "by its code takes no argument"},
      {"show with a word", "show all", 1, "a show step is \"show\" alone"},
      {"qelbld alone", "qelbld", 1, "a qelbld step is"},
      {"qelbld answer without a number", "qelbld answer", 1, "a qelbld step is"},
      {"qelbld answer of a word", "qelbld answer yes", 1, "a qelbld step is"},
      {"qelbld answer below 0", "qelbld answer -1", 1, "a qelbld step is"},
      {"qelbld fail-load with more", "qelbld fail-load 2", 1, "a qelbld step is"},
      {"qelbld of an unknown word", "qelbld crash", 1, "a qelbld step is"},
      {"an unclosed quote in a cmd", "cmd FIND \"a", 1, "the quote at column 10 is not closed"},
      {"an unclosed quoted text, its column the file's", "type  \"abc", 1,
       "the quote at column 7 is not closed"},
      {"a quoted text followed by more", "type \"a\" b", 1,
       "a quoted TEXT is the whole rest of the line"},
      {"an @FILE word", "cmd INCLUDE @prog.txt", 1, "a session takes no @FILE words"},
      {"a reply file", "cmd SAVE > out.txt", 1, "writes no reply to a file"},
      {"counted past comments and blank lines", "# begin\n\n   \ntype a\n  # note\ncmd\n", 6,
       "a cmd step is"},
  };
  for (const Case& c : cases) {
    const SessionFile file = read_session(c.text);
    EXPECT_EQ(file.error_line, c.line) << c.what;
    EXPECT_NE(file.error.find(c.error), std::string::npos) << c.what << ": " << file.error;
    // One bad line discards the whole session: in the first case the valid "type a" before "fly
    // away" is not returned either.
    EXPECT_TRUE(file.steps.empty()) << c.what;
  }
}

TEST(SessionFile, NumbersTheStepsAsTheFileCountsItsLines) {
  const SessionFile file = read_session(
      "# a new action\n"
      "\n"
      "type a = 1;\r\n"
      "   # indented comment\n"
      "type b = 2;\n"
      "cmd BUILD\n"
      "answer ACTSAVE RC=0 ACTION=PRICE1\n"
      "cmd SAVE\n"
      "cmd END");
  // Lines count from 1, which leaves 0 to mean that no line failed.
  EXPECT_EQ(file.error_line, 0) << file.error;
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(shown(file),
            (std::vector<std::string>{"3 type [a = 1;]", "5 type [b = 2;]", "6 cmd 6020 [BUILD]",
                                      "7 answer ACTSAVE RC=n:0 ACTION=t:PRICE1",
                                      "8 cmd 3008 [SAVE]", "9 cmd 3001 [END]"}));
  EXPECT_EQ(file.steps[6 - 4].written, "cmd BUILD");
  // An empty text is a valid session without steps, not an error.
  EXPECT_TRUE(read_session("").steps.empty());
  EXPECT_EQ(read_session("").error_line, 0);
}

}  // namespace session_file_test
}  // namespace
