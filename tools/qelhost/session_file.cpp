// Reading the session files of `qelhost routine --session` (session_file.h).
#include "tools/qelhost/session_file.h"

#include <utility>

#include "platform/host/editor/command_table.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"

namespace qelhost {
namespace {
namespace session_reader {

// Reads a session's text into steps, all or nothing. read_session takes the numbered lines from
// script_lines and gives each to read_step, which picks the form by the first word and fills the
// fields that kind uses. An empty string from read_step means success; the first reason ends the
// reading. The type and line steps work on the raw line before the splitter's error is looked at,
// so their text may hold what the splitter would refuse, while the other steps use the words
// already split.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The raw line after its first `skip` words, blanks before it left out, and
// that text's column (from 0).
std::string_view after_words(std::string_view raw, int skip, std::size_t& column) {
  std::size_t at = 0;
  for (int k = 0; k <= skip; ++k) {
    while (at < raw.size() && blank(raw[at])) ++at;
    if (k == skip) break;
    while (at < raw.size() && !blank(raw[at])) ++at;
  }
  column = at;
  return raw.substr(at);
}

// A line number of a text step: a whole number from 1.
bool line_number(const std::string& word, int32_t& out) {
  return parse_whole(word, out) && out >= 1;
}

// One line of the file as a step; the reason when it is none.
std::string read_step(const NumberedLine& numbered, SessionStep& step) {
  const std::string_view raw = numbered.text;
  step.line = numbered.number;
  step.written = std::string(trimmed(raw));
  std::size_t column = 0;
  std::string_view word = after_words(raw, 0, column);
  // The first word is cut from the raw line because numbered.line has no words when the splitter
  // refused the line.
  for (std::size_t n = 0; n < word.size(); ++n)
    if (blank(word[n])) {
      word = word.substr(0, n);
      break;
    }

  // The text steps take the rest of the line as written.
  if (word == "type" || word == "line") {
    const bool is_line = word == "line";
    step.kind = is_line ? SessionStep::Kind::line : SessionStep::Kind::type;
    if (is_line) {
      std::size_t at = 0;
      const std::string_view n = after_words(raw, 1, at);
      std::string digits;
      for (std::size_t k = 0; k < n.size() && !blank(n[k]); ++k) digits += n[k];
      if (!line_number(digits, step.first))
        return "a line step is \"line N TEXT\", N a line number from 1";
    }
    // The text already starts at a non-blank, so trimming takes blanks from its end only and
    // column stays right for the padding below.
    const std::string_view rest = trimmed(after_words(raw, is_line ? 2 : 1, column));
    // An unquoted text is kept as it is, with any quote, @ or > inside it. An empty one comes this
    // way too: "type" alone gives an empty text, not an error.
    if (!rest.starts_with('"')) {
      step.text = std::string(rest);
      return {};
    }
    // Read in place, so that the columns are the file's.
    const ScriptLine quoted = split_script_line(std::string(column, ' ') + std::string(rest));
    if (!quoted.error.empty()) return quoted.error;
    // Refuses "a" b, which is two words, and "a" > f, which sets a reply file; "a"b passes, being
    // the one word ab.
    if (quoted.words.size() != 1 || !quoted.reply_file.empty())
      return "a quoted TEXT is the whole rest of the line";
    step.text = quoted.words[0].text;
    return {};
  }

  const ScriptLine& line = numbered.line;
  if (!line.error.empty()) return line.error;
  if (!line.reply_file.empty()) return "a session line writes no reply to a file";
  for (const ScriptWord& w : line.words)
    if (w.file) return "@" + w.text + ": a session takes no @FILE words";
  const std::vector<ScriptWord>& words = line.words;
  const std::size_t count = words.size();
  // There is at least one word: script_lines drops lines with neither words nor error, errors have
  // returned above, and a > needs a word before it.
  word = words[0].text;

  if (word == "delete") {
    step.kind = SessionStep::Kind::remove;
    if (count < 2 || count > 3 || !line_number(words[1].text, step.first) ||
        (count == 3 && !line_number(words[2].text, step.last)))
      return "a delete step is \"delete N [M]\", N and M line numbers from 1";
    if (count == 2) step.last = step.first;
    if (step.last < step.first)
      return "delete " + words[1].text + " " + words[2].text + ": M is before N";
    // Both numbers are at least 1 and in order, so the difference cannot overflow. It is one less
    // than the count of lines: 1 to 100000 gives 99999 and passes, 1 to 100001 is refused.
    if (step.last - step.first >= session_delete_most)
      return "a delete step takes at most " + std::to_string(session_delete_most) + " lines";
    return {};
  }
  if (word == "cmd") {
    step.kind = SessionStep::Kind::cmd;
    if (count < 2) return "a cmd step is \"cmd CODE|WORD [ARG...]\"";
    // The number is tried first, so a word that reads as a whole number is always a code; text
    // then stays empty, which marks the step as given by code.
    if (parse_whole(words[1].text, step.code)) {
      if (count > 2) return "a command given by its code takes no argument";
      return {};
    }
    if (words[1].text.empty() || words[1].text.size() > 32767)
      return "a command word has 1 to 32767 characters";
    step.text = words[1].text;
    step.code = qel::platform::editor_command_code(step.text);
    // Without further words the argument stays unset, which differs from an empty one: cmd X ""
    // sets an argument of no characters.
    if (count > 2) {
      std::string argument;
      for (std::size_t k = 2; k < count; ++k) argument += (k > 2 ? " " : "") + words[k].text;
      step.argument = std::move(argument);
    }
    return {};
  }
  if (word == "answer" || word == "set") {
    const bool is_set = word == "set";
    step.kind = is_set ? SessionStep::Kind::set : SessionStep::Kind::answer;
    if (count < 3)
      return is_set ? "a set step is \"set ID|ENTRY PATH=VALUE...\""
                    : "an answer step is \"answer ENTRY PATH=VALUE...\"";
    const std::string& target = words[1].text;
    // Only set may name a window by number; for answer a number goes on to the entry name check
    // like any other word.
    if (is_set && parse_whole(target, step.window)) {
      if (step.window < 1) return target + " is no window number";
    } else if (!frame_entry_name(target)) {
      return target + " is no frame entry name";
    }
    // A window of 0 means that the target is an entry name; a number from 1 leaves text empty.
    if (step.window == 0) step.text = target;
    std::string problem;
    for (std::size_t k = 2; k < count; ++k) {
      FrameSettingWord setting;
      if (!parse_frame_setting(words[k].text, setting, problem)) return problem;
      step.settings.push_back(std::move(setting));
    }
    // The settings of an answer have to pass a further check as a whole; those of a set are done
    // once each has been parsed.
    return is_set ? std::string() : answer_problem(step.settings);
  }
  if (word == "close") {
    step.kind = SessionStep::Kind::close;
    if (count != 2) return "a close step is \"close ID|ENTRY\"";
    if (parse_whole(words[1].text, step.window)) {
      if (step.window < 1) return words[1].text + " is no window number";
    } else if (!frame_entry_name(words[1].text)) {
      return words[1].text + " is no frame entry name";
    } else {
      step.text = words[1].text;
    }
    return {};
  }
  if (word == "file") {
    step.kind = SessionStep::Kind::file;
    if (count != 2 || words[1].text.empty())
      return "a file step is \"file PATH\" or \"file cancel\"";
    // Only the exact word cancels, quoted or not; a file of that name has to be written another
    // way, such as ./cancel.
    step.cancel = words[1].text == "cancel";
    if (!step.cancel) step.text = words[1].text;
    return {};
  }
  if (word == "windows" || word == "show") {
    step.kind = word == "show" ? SessionStep::Kind::show : SessionStep::Kind::windows;
    if (count != 1)
      return "a " + std::string(word) + " step is \"" + std::string(word) + "\" alone";
    return {};
  }
  if (word == "qelbld") {
    step.kind = SessionStep::Kind::qelbld;
    if (count == 2 && words[1].text == "fail-load") {
      step.text = words[1].text;
      return {};
    }
    // parse_whole writes step.code, so the range test has to come after it.
    if (count == 3 && words[1].text == "answer" && parse_whole(words[2].text, step.code) &&
        step.code >= 0) {
      step.text = words[1].text;
      return {};
    }
    return "a qelbld step is \"qelbld answer N\" (N from 0) or \"qelbld fail-load\"";
  }
  return "\"" + std::string(word) + "\" is no step";
}

}  // namespace session_reader
}  // namespace

SessionFile read_session(std::string_view text) {
  SessionFile file;
  for (const NumberedLine& l : script_lines(text)) {
    SessionStep step;
    if (std::string why = session_reader::read_step(l, step); !why.empty()) {
      file.error_line = l.number;
      file.error = std::move(why);
      // Steps read before the bad line are dropped, so a caller never gets the first part of a
      // session together with an error.
      file.steps.clear();
      return file;
    }
    file.steps.push_back(std::move(step));
  }
  return file;
}

}  // namespace qelhost
