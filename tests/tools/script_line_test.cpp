// The words of a qelhost run script line: plain words, quoted words with
// blanks and escapes, files named by @, comment and blank lines, and the
// lines that cannot be read, with the column that says where.
#include "tools/qelhost/script_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qelhost::ScriptWord;
using qelhost::split_script_line;

// Builds an expected word that is passed on as it stands. The flag is what tells it from a file
// word, so text("@env.xml") is an argument that merely begins with @.
ScriptWord text(std::string t) { return {std::move(t), false}; }
ScriptWord file(std::string t) { return {std::move(t), true}; }

// Writes a word list as one string so that a failed comparison can be read: text("M"), text("")
// and file("a b") give [M][][@a b]. The brackets keep an empty word visible and show where a word
// with blanks ends. No words at all give an empty string.
std::string shown(const std::vector<ScriptWord>& words) {
  std::string out;
  // The parentheses around the choice are needed: + binds tighter than ?:, so without them a file
  // word would add only "[@" and lose its name.
  for (const ScriptWord& w : words) out += (w.file ? "[@" : "[") + w.text + "]";
  return out;
}

// Holds the rules of splitting apart from replies. Each row is one line given to
// split_script_line, and a refused line must come back with its error and no words.
TEST(ScriptLine, SplitsLinesIntoWordsOrSaysWhyNot) {
  // The rows fill these fields by position, so a new field or a changed order means going through
  // the whole table.
  struct Case {
    const char* what;
    std::string line;
    std::vector<ScriptWord> words;
    // Empty when the line can be read, which includes blank and comment lines: those give no words
    // and no error.
    std::string error;
  };
  // Columns count from 1 and point at the character at fault, not at the start of its word. In M
  // "a" b"c the last word starts at column 7, but its open quote is at 8, and 8 is told. In M \" x
  // the backslash at column 3 is an ordinary character, so the quote at 4 opens and is never
  // closed.
  const Case cases[] = {
      {"plain words", "OpenEnvironment DEMO", {text("OpenEnvironment"), text("DEMO")}, ""},
      {"one word", "GetEnvInfo", {text("GetEnvInfo")}, ""},
      {"blanks and tabs between and around",
       " \t GetFilesInSearch\t a   b \t",
       {text("GetFilesInSearch"), text("a"), text("b")},
       ""},
      {"trailing blanks and a carriage return",
       "SetFlagChanged   \r",
       {text("SetFlagChanged")},
       ""},
      {"quoted with blanks",
       "CheckPath \"C:\\my envs\\x y\"",
       {text("CheckPath"), text("C:\\my envs\\x y")},
       ""},
      {"escaped quote and backslash in quotes",
       R"(M "say \"hi\" \\ there")",
       {text("M"), text(R"(say "hi" \ there)")},
       ""},
      {"other backslashes stay",
       R"(M "a\nb" c\d)",
       {text("M"), text(R"(a\nb)"), text(R"(c\d)")},
       ""},
      {"backslash outside quotes is itself",
       R"(M \" x)",
       {},
       "the quote at column 4 is not closed"},
      {"a quote in the middle of a word",
       "M ab\"c d\"e f",
       {text("M"), text("abc de"), text("f")},
       ""},
      {"empty quoted argument", "M \"\" x", {text("M"), text(""), text("x")}, ""},
      {"empty quoted argument last", "M x \"\"", {text("M"), text("x"), text("")}, ""},
      {"two quoted parts make one word", "M \"a\"\"b\"", {text("M"), text("ab")}, ""},
      {"a file", "NewEnvironment @env.xml", {text("NewEnvironment"), file("env.xml")}, ""},
      {"a file name quoted", "M @\"my env.xml\"", {text("M"), file("my env.xml")}, ""},
      {"a quoted @ is text", "M \"@env.xml\" a@b", {text("M"), text("@env.xml"), text("a@b")}, ""},
      {"@ alone names no file", "M @ x", {}, "the @ at column 3 names no file"},
      {"@ with an empty name", "M x @\"\"", {}, "the @ at column 5 names no file"},
      {"comment line", "# NewEnvironment @env.xml", {}, ""},
      {"indented comment line", "   \t# a comment", {}, ""},
      {"# inside a line is a word", "M #1 a#b", {text("M"), text("#1"), text("a#b")}, ""},
      {"blank line", "", {}, ""},
      {"blanks only", " \t \r", {}, ""},
      {"unbalanced quote", "M \"open", {}, "the quote at column 3 is not closed"},
      {"unbalanced quote after a closed one",
       "M \"a\" b\"c",
       {},
       "the quote at column 8 is not closed"},
      {"escaped closing quote leaves it open",
       R"(M "a\")",
       {},
       "the quote at column 3 is not closed"},
  };
  // The checks are EXPECT and not ASSERT, so one failing row doesn't hide those after it. The
  // row's description is printed with each failure, as nothing else names the row.
  for (const Case& c : cases) {
    const qelhost::ScriptLine got = split_script_line(c.line);
    EXPECT_EQ(shown(got.words), shown(c.words)) << c.what;
    // Needed beside the comparison of the shown strings, which can't tell text("@env.xml") from
    // file("env.xml"): both print as [@env.xml].
    EXPECT_EQ(got.words, c.words) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    // No row here has a > in it, so a reply file must not appear, not even beside an error.
    EXPECT_EQ(got.reply_file, "") << c.what;
  }
}

// "> FILE" at the end of a line: the file is taken out of the words, a
// quoted or joined > is an argument, and a > that is not followed by exactly
// one name is refused with its column (and leaves no words and no file).
TEST(ScriptLine, AnUnquotedGreaterThanSendsTheReplyToOneFile) {
  // The reply file stands between the words and the error. Both are strings filled by position, so
  // swapping them in a row still compiles and shows only as a failed check.
  struct Case {
    const char* what;
    std::string line;
    std::vector<ScriptWord> words;
    // Empty means that the line names no reply file. An empty quoted name after > is refused, so
    // the two can't be confused.
    std::string reply_file;
    std::string error;
  };
  // When a line has several faults, the rows fix which one is told. M > > a.xml complains of the
  // second >, while M > a.xml > b.xml counts as more than one word after the first, at column 3.
  // In M > "a.xml the open quote at column 5 is told, and nothing about the >.
  const Case cases[] = {
      {"a file after the arguments",
       "GetObject ENVS.A getCurrencyInfo > out.xml",
       {text("GetObject"), text("ENVS.A"), text("getCurrencyInfo")},
       "out.xml",
       ""},
      {"a method alone", "GetEnvInfo > info.xml", {text("GetEnvInfo")}, "info.xml", ""},
      {"a path text with backslashes",
       R"(GetEnvInfo > C:\out\info.xml)",
       {text("GetEnvInfo")},
       R"(C:\out\info.xml)",
       ""},
      {"a quoted name with blanks",
       R"(GetEnvInfo > "C:\my out\a b.xml")",
       {text("GetEnvInfo")},
       R"(C:\my out\a b.xml)",
       ""},
      {"tabs around it and a carriage return",
       "GetEnvInfo\t>\tinfo.xml \r",
       {text("GetEnvInfo")},
       "info.xml",
       ""},
      {"a component line",
       "CounterpartyTypes.GetCounterpartyTypeNames ENVS.T \"\" > names.xml",
       {text("CounterpartyTypes.GetCounterpartyTypeNames"), text("ENVS.T"), text("")},
       "names.xml",
       ""},
      {"a file argument before it",
       "NewEnvironment @env.xml > made.xml",
       {text("NewEnvironment"), file("env.xml")},
       "made.xml",
       ""},
      {"a quoted > is an argument", "CheckPath \">\"", {text("CheckPath"), text(">")}, "", ""},
      {"a quoted > before a word is two arguments",
       "M \">\" x",
       {text("M"), text(">"), text("x")},
       "",
       ""},
      {"a > joined to a word is part of it",
       "M >x a>b x>",
       {text("M"), text(">x"), text("a>b"), text("x>")},
       "",
       ""},
      {"an @> is a file named >", "M @>", {text("M"), file(">")}, "", ""},
      {"a quoted > as the file's name", "M > \">\"", {text("M")}, ">", ""},
      {"a > in a comment line", "# M > out.xml", {}, "", ""},
      {"> at the end", "GetEnvInfo >", {}, "", "the > at column 12 names no file"},
      {"> and blanks at the end", "GetEnvInfo >  \t", {}, "", "the > at column 12 names no file"},
      {"> with two words",
       "M > a.xml b.xml",
       {},
       "",
       "the > at column 3 is followed by more than one word: \"> FILE\" ends the line"},
      {"> in the middle",
       "M x > a.xml y",
       {},
       "",
       "the > at column 5 is followed by more than one word: \"> FILE\" ends the line"},
      {"two >",
       "M > a.xml > b.xml",
       {},
       "",
       "the > at column 3 is followed by more than one word: \"> FILE\" ends the line"},
      {"> >", "M > > a.xml", {}, "", "the > at column 3 names no file, but another >"},
      {"> before an @ word",
       "M > @a.xml",
       {},
       "",
       "the > at column 3 takes a file's name, not @a.xml"},
      {"> before an empty quoted name", "M > \"\"", {}, "", "the > at column 3 names no file"},
      {"> before any method", "> a.xml", {}, "", "the > at column 1 follows no method"},
      {"> before any method, indented", "  > a.xml", {}, "", "the > at column 3 follows no method"},
      {"an unclosed quote in the name",
       "M > \"a.xml",
       {},
       "",
       "the quote at column 5 is not closed"},
  };
  for (const Case& c : cases) {
    const qelhost::ScriptLine got = split_script_line(c.line);
    EXPECT_EQ(shown(got.words), shown(c.words)) << c.what;
    EXPECT_EQ(got.words, c.words) << c.what;
    // Checked in the refused rows too, where a name already read, such as a.xml in M > a.xml
    // b.xml, must not be left behind.
    EXPECT_EQ(got.reply_file, c.reply_file) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
  }
}

}  // namespace
