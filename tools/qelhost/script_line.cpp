// Splitting a line of a qelhost run script into words.
#include "tools/qelhost/script_line.h"

namespace qelhost {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

ScriptLine split_script_line(std::string_view line) {
  ScriptLine out;
  std::size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  if (at == line.size() || line[at] == '#') return out;
  while (at < line.size()) {
    ScriptWord word;
    const std::size_t start = at;
    if (line[at] == '@') {
      word.file = true;
      ++at;
    }
    while (at < line.size() && !blank(line[at])) {
      if (line[at] != '"') {
        word.text += line[at++];
        continue;
      }
      const std::size_t open = at++;
      bool closed = false;
      while (at < line.size()) {
        const char c = line[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\')) {
          word.text += line[at++];
          continue;
        }
        word.text += c;
      }
      if (!closed) {
        out.words.clear();
        out.error = "the quote at column " + std::to_string(open + 1) + " is not closed";
        return out;
      }
    }
    if (word.file && word.text.empty()) {
      out.words.clear();
      out.error = "the @ at column " + std::to_string(start + 1) + " names no file";
      return out;
    }
    out.words.push_back(std::move(word));
    while (at < line.size() && blank(line[at])) ++at;
  }
  return out;
}

}  // namespace qelhost
