// What a user writes into a frame (frame_setting.h).
#include "tools/qelhost/frame_setting.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace qelhost {
namespace {
namespace frame_setting_text {

// The whole text as a finite number.
std::optional<double> number_in(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  // from_chars takes neither leading spaces nor a plus sign, and the test of `at` refuses trailing
  // characters, so "-1.5" is a number while "12x", " 12" and "+3" are not. It does read "inf" and
  // "nan", which isfinite then turns away.
  if (text.empty() || ec != std::errc() || at != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Both int32 limits are exact as doubles, so 2147483647 passes while 2147483648 and 1.5 fail.
// frame_answer's cast of RC relies on this range.
bool whole_int32(double v) {
  return v == std::floor(v) && v >= std::numeric_limits<int32_t>::min() &&
         v <= std::numeric_limits<int32_t>::max();
}

}  // namespace frame_setting_text
}  // namespace

bool frame_entry_name(std::string_view word) {
  // The empty test comes first because word[0] is read after it.
  if (word.empty() || word.size() > 32 || (word[0] >= '0' && word[0] <= '9')) return false;
  for (char c : word)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool parse_frame_setting(std::string_view word, FrameSettingWord& out, std::string& problem) {
  const std::string shown(word);
  // The first = splits the word, so a value may hold more of them: "A/B=x=y" gives the path A/B
  // and the value "x=y".
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos) {
    problem = shown + ": a setting is PATH=VALUE";
    return false;
  }
  out.path = std::string(word.substr(0, eq));
  if (out.path.empty()) {
    problem = shown + ": the path names no item";
    return false;
  }
  // Each round takes one item name, from `start` to the next slash or the end. "/A", "A//B" and
  // "A/" all reach a round where end equals start and are refused.
  for (std::size_t start = 0;;) {
    const std::size_t slash = out.path.find('/', start);
    const std::size_t end = slash == std::string::npos ? out.path.size() : slash;
    if (end == start) {
      problem = shown + ": the path holds an empty item name";
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const std::string_view value = word.substr(eq + 1);
  // Tested before the number, so "@12" names a file called 12.
  if (value.starts_with('@')) {
    out.kind = FrameSettingWord::Kind::file;
    out.text = std::string(value.substr(1));
    if (out.text.empty()) {
      problem = shown + ": the @ names no file";
      return false;
    }
    return true;
  }
  // The text is kept beside the number because answer_problem quotes it and RC_MSG uses it as
  // written. An empty value ("A=") is an empty text.
  out.text = std::string(value);
  if (const std::optional<double> n = frame_setting_text::number_in(value)) {
    out.kind = FrameSettingWord::Kind::number;
    out.number = *n;
  } else {
    out.kind = FrameSettingWord::Kind::text;
  }
  return true;
}

std::string answer_problem(const std::vector<FrameSettingWord>& words) {
  for (const FrameSettingWord& w : words) {
    const bool file = w.kind == FrameSettingWord::Kind::file;
    // The path is compared whole, so "A/RC" is an ordinary setting.
    if (w.path == "RC" &&
        (w.kind != FrameSettingWord::Kind::number || !frame_setting_text::whole_int32(w.number)))
      return "RC=" + std::string(file ? "@" : "") + w.text + ": RC takes a whole number";
    if (w.path == "RC_MSG" && file) return "RC_MSG=@" + w.text + ": RC_MSG takes a text";
  }
  return {};
}

qel::platform::FrameAnswer frame_answer(const std::vector<FrameSettingWord>& words,
                                        const std::vector<qel::platform::FrameSetting>& settings) {
  qel::platform::FrameAnswer answer;
  // words[k] and settings[k] belong together, so both lists must keep the same order. When RC or
  // RC_MSG is repeated, the last one wins.
  for (std::size_t k = 0; k < words.size() && k < settings.size(); ++k) {
    if (words[k].path == "RC")
      answer.rc = static_cast<int32_t>(words[k].number);
    else if (words[k].path == "RC_MSG")
      answer.rc_msg = words[k].text;
    else
      answer.settings.push_back(settings[k]);
  }
  return answer;
}

}  // namespace qelhost
