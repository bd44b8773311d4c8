// Splitting a line of a qelhost run script into words.
#include "tools/qelhost/script_line.h"

namespace qelhost {
namespace {

// Turns script text into lines of words. script_lines cuts the text at each newline and hands
// every piece to split_script_line, which reads the words from left to right into ReadWord records
// and then walks those once more to take a closing "> FILE" out of them. The second walk is needed
// because a > can be judged only when the words around it are known. A line that cannot be read
// comes back with its error set and no words.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A word as read, with what the line's last step needs to know of it.
struct ReadWord {
  ScriptWord word;
  std::size_t column = 0;  // of its first character, from 1
  bool redirect = false;   // an unquoted ">" alone
};

ScriptLine refused(std::string why) {
  ScriptLine out;
  out.error = std::move(why);
  return out;
}

}  // namespace

ScriptLine split_script_line(std::string_view line) {
  std::vector<ReadWord> read;
  std::size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  // A result with neither words nor error is how script_lines knows a line to skip.
  if (at == line.size() || line[at] == '#') return {};
  while (at < line.size()) {
    ReadWord r;
    ScriptWord& word = r.word;
    const std::size_t start = at;
    r.column = start + 1;
    bool quoted = false;
    if (line[at] == '@') {
      word.file = true;
      ++at;
    }
    while (at < line.size() && !blank(line[at])) {
      // A quote may open in the middle of a word, and only a blank outside quotes ends the word:
      // a"b c"d is the one word "ab cd".
      if (line[at] != '"') {
        word.text += line[at++];
        continue;
      }
      const std::size_t open = at++;
      quoted = true;
      bool closed = false;
      while (at < line.size()) {
        const char c = line[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A quoted path that ends in a backslash needs it doubled: in "C:\dir\" the last \" is
        // read as a quote character, so the word is never closed and the line is refused.
        if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\')) {
          word.text += line[at++];
          continue;
        }
        word.text += c;
      }
      if (!closed)
        return refused("the quote at column " + std::to_string(open + 1) + " is not closed");
    }
    if (word.file && word.text.empty())
      return refused("the @ at column " + std::to_string(start + 1) + " names no file");
    r.redirect = !word.file && !quoted && word.text == ">";
    read.push_back(std::move(r));
    while (at < line.size() && blank(line[at])) ++at;
  }

  // "> FILE" ends the line: the > stands after the method and is followed
  // by exactly one word, a file's name.
  ScriptLine out;
  // For "m a > out" the > stands at i = 2 of 4 words, so i + 2 equals the size and "out" is the
  // file.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!read[i].redirect) {
      out.words.push_back(std::move(read[i].word));
      continue;
    }
    const std::string where = "the > at column " + std::to_string(read[i].column);
    if (i == 0) return refused(where + " follows no method");
    if (i + 1 == read.size()) return refused(where + " names no file");
    const ReadWord& name = read[i + 1];
    if (name.redirect) return refused(where + " names no file, but another >");
    if (name.word.file) return refused(where + " takes a file's name, not @" + name.word.text);
    if (name.word.text.empty()) return refused(where + " names no file");
    if (i + 2 != read.size())
      return refused(where + " is followed by more than one word: \"> FILE\" ends the line");
    out.reply_file = name.word.text;
    break;
  }
  return out;
}

std::vector<NumberedLine> script_lines(std::string_view text) {
  std::vector<NumberedLine> lines;
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(at, end - at);
    ScriptLine line = split_script_line(raw);
    ++number;
    // This may pass the end of a text without a final newline; the loop then stops. The number was
    // raised before the skip below, so comment lines count too.
    at = end + 1;
    if (line.words.empty() && line.error.empty()) continue;
    while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
    lines.push_back({number, std::move(line), std::string(raw)});
  }
  return lines;
}

}  // namespace qelhost
