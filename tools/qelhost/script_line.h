// One line of a qelhost run script split into its words: words are parted by
// blanks (spaces, tabs); double quotes keep blanks in a word, and inside them
// \" is a quote and \\ a backslash (any other backslash is itself). A word
// that begins with an unquoted @ names a file whose contents are the
// argument. An unquoted > standing as a word of its own sends the reply to
// a file: it must be followed by exactly one word, the file's name (a
// quoted ">" is an argument). A line whose first non-blank character is # is
// a comment; it and a blank line hold no words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelhost {

struct ScriptWord {
  std::string text;   // without the quotes; for a file, the name after the @
  bool file = false;  // began with an unquoted @
  bool operator==(const ScriptWord&) const = default;
};

struct ScriptLine {
  std::vector<ScriptWord> words;  // none for a comment or blank line; without "> FILE"
  std::string reply_file;         // the word after ">": where the reply goes; empty for none
  std::string error;              // why the line cannot be read; empty when it can
};

ScriptLine split_script_line(std::string_view line);

// A line of a script that holds words (or cannot be read), with its number
// from 1.
struct NumberedLine {
  int number;
  ScriptLine line;
  std::string text = {};  // the line as written, trailing blanks left out
};

// The lines of a script's text that hold words (or cannot be read), each
// numbered as the file counts its lines.
std::vector<NumberedLine> script_lines(std::string_view text);

}  // namespace qelhost
