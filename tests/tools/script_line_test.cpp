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

ScriptWord text(std::string t) { return {std::move(t), false}; }
ScriptWord file(std::string t) { return {std::move(t), true}; }

std::string shown(const std::vector<ScriptWord>& words) {
  std::string out;
  for (const ScriptWord& w : words) out += (w.file ? "[@" : "[") + w.text + "]";
  return out;
}

TEST(ScriptLine, SplitsLinesIntoWordsOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<ScriptWord> words;
    std::string error;
  };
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
  for (const Case& c : cases) {
    const qelhost::ScriptLine got = split_script_line(c.line);
    EXPECT_EQ(shown(got.words), shown(c.words)) << c.what;
    EXPECT_EQ(got.words, c.words) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
  }
}

}  // namespace
