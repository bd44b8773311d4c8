// The module scripts of qelhost run (window_script.h).
#include "tools/qelhost/window_script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/lists/host_lists.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/list_files.h"
#include "tools/qelhost/window_calls.h"

namespace qelhost {
namespace {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;

// A frame entry's name: 1 to 32 letters, digits and _, not beginning with a
// digit.
bool entry_name(std::string_view word) {
  if (word.empty() || word.size() > 32 || (word[0] >= '0' && word[0] <= '9')) return false;
  for (char c : word)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// The whole text as a finite number.
std::optional<double> number_in(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || at != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool whole_int32(double v) {
  return v == std::floor(v) && v >= std::numeric_limits<int32_t>::min() &&
         v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool parse_frame_setting(std::string_view word, FrameSettingWord& out, std::string& problem) {
  const std::string shown(word);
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
  if (value.starts_with('@')) {
    out.kind = FrameSettingWord::Kind::file;
    out.text = std::string(value.substr(1));
    if (out.text.empty()) {
      problem = shown + ": the @ names no file";
      return false;
    }
    return true;
  }
  out.text = std::string(value);
  if (const std::optional<double> n = number_in(value)) {
    out.kind = FrameSettingWord::Kind::number;
    out.number = *n;
  } else {
    out.kind = FrameSettingWord::Kind::text;
  }
  return true;
}

int run_window_script(const Options& options, const std::string& script,
                      const fs::path& script_dir, const std::string& module, int module_line,
                      const std::vector<NumberedLine>& lines, bool stop_on_error) {
  qel::platform::AssembledHost host;
  if (!start_host(host, options)) return exit_usage;
  WindowSession session(host, options);
  std::string problem;
  if (!session.load(module, problem) || !session.init(problem)) {
    std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), module_line,
                 problem.c_str());
    return exit_failed;
  }
  auto& displays = host.part<DisplayManager>();
  auto& lists = host.part<qel::platform::HostLists>();
  // The lists of @FILE values: a queued answer copies one when its frame
  // runs, so they live to the end of the script.
  std::vector<int32_t> value_lists;

  int status = exit_ok;
  for (const NumberedLine& l : lines) {
    const auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), l.number, why.c_str());
      status = exit_failed;
    };
    const ScriptLine& line = l.line;
    const std::string first = line.error.empty() ? line.words[0].text : std::string();
    const std::size_t count = line.words.size();
    // A window: its number, or the newest open window of a frame entry; 0
    // (told) when there is none.
    const auto window_of = [&](const ScriptWord& word) -> int32_t {
      int32_t id = 0;
      if (parse_whole(word.text, id)) {
        const auto row = displays.window(id);
        if (row && row->open) return id;
        fail("no open window " + word.text);
        return 0;
      }
      if (!entry_name(word.text)) {
        fail(word.text + " is neither a window number nor a frame entry name");
        return 0;
      }
      id = displays.newest_open(word.text);
      if (id == 0) fail("no open window of frame " + word.text);
      return id;
    };
    // The PATH=VALUE words from words[from] on, their files read beside the
    // script; false (told) when one is malformed or cannot be read.
    const auto settings_of = [&](std::size_t from, std::vector<FrameSettingWord>& words,
                                 std::vector<FrameSetting>& settings) {
      for (std::size_t i = from; i < count; ++i) {
        FrameSettingWord w;
        if (line.words[i].file) {
          fail("@" + line.words[i].text + ": a setting is PATH=VALUE, not @FILE");
          return false;
        }
        if (!parse_frame_setting(line.words[i].text, w, problem)) {
          fail(problem);
          return false;
        }
        words.push_back(std::move(w));
      }
      for (const FrameSettingWord& w : words) {
        FrameValue value = FrameValue::of_text(w.text);
        if (w.kind == FrameSettingWord::Kind::number) value = FrameValue::of_number(w.number);
        if (w.kind == FrameSettingWord::Kind::file) {
          const fs::path name(w.text);
          SLIST* read = read_list(host, session.pool(), session.lists(),
                                  (name.is_absolute() ? name : script_dir / name).string(),
                                  "a setting", problem);
          if (read == nullptr) {
            fail(w.path + "=@" + w.text + ": " + problem);
            return false;
          }
          value_lists.push_back(read->id);
          value = FrameValue::of_items(read->id);
        }
        settings.push_back({w.path, std::move(value)});
      }
      return true;
    };

    if (!line.error.empty()) {
      fail(line.error);
    } else if (line.words[0].file) {
      fail("a line begins with the name of a method, not @" + line.words[0].text);
    } else if (!line.reply_file.empty()) {
      fail("a line of a module script writes no reply to a file");
    } else if (first == "module") {
      fail("the module can be chosen only by the first line");
    } else if (first == "class") {
      fail("a module script calls the window methods of " + module + ", not a class");
    } else if (first == "windows" || first == "lists") {
      if (count != 1) {
        fail("a " + first + " line is \"" + first + "\" alone");
      } else if (first == "windows") {
        session.print_windows();
      } else {
        session.print_lists();
      }
    } else if (first == "close") {
      if (count != 2 || line.words[1].file) {
        fail("a close line is \"close ID|ENTRY\"");
      } else if (const int32_t id = window_of(line.words[1]); id != 0) {
        if (displays.close_by_user(id) != 0) {
          fail("no open window " + std::to_string(id));
        } else {
          std::printf("close window %d: closed by the user\n", id);
          std::fflush(stdout);
        }
      }
    } else if (first == "answer") {
      std::vector<FrameSettingWord> words;
      std::vector<FrameSetting> settings;
      if (count < 3 || line.words[1].file) {
        fail("an answer line is \"answer ENTRY PATH=VALUE...\"");
      } else if (!entry_name(line.words[1].text)) {
        fail(line.words[1].text + " is no frame entry name");
      } else if (settings_of(2, words, settings)) {
        FrameAnswer answer;
        bool ok = true;
        for (std::size_t k = 0; k < words.size() && ok; ++k) {
          if (words[k].path == "RC") {
            if (words[k].kind != FrameSettingWord::Kind::number || !whole_int32(words[k].number)) {
              fail("RC=" + words[k].text + ": RC takes a whole number");
              ok = false;
            } else {
              answer.rc = static_cast<int32_t>(words[k].number);
            }
          } else if (words[k].path == "RC_MSG") {
            if (words[k].kind == FrameSettingWord::Kind::file) {
              fail("RC_MSG=@" + words[k].text + ": RC_MSG takes a text");
              ok = false;
            } else {
              answer.rc_msg = words[k].text;
            }
          } else {
            answer.settings.push_back(settings[k]);
          }
        }
        if (ok) {
          const std::string& entry = line.words[1].text;
          displays.queue_answer(entry, std::move(answer));
          std::printf("answer %s: queued (%zu waiting)\n", entry.c_str(),
                      displays.queued_answers(entry));
          std::fflush(stdout);
        }
      }
    } else if (first == "set") {
      std::vector<FrameSettingWord> words;
      std::vector<FrameSetting> settings;
      if (count < 3 || line.words[1].file) {
        fail("a set line is \"set ID|ENTRY PATH=VALUE...\"");
      } else if (const int32_t id = window_of(line.words[1]);
                 id != 0 && settings_of(2, words, settings)) {
        for (std::size_t k = 0; k < settings.size(); ++k) {
          const int32_t s = displays.user_set(id, {settings[k]});
          if (s == host_window_unknown) {
            fail("no open window " + std::to_string(id));
            break;
          }
          if (s != 0) {
            fail(words[k].path + " cannot be set in window " + std::to_string(id));
            break;
          }
          std::printf("set window %d: %s\n", id, line.words[k + 2].text.c_str());
          std::fflush(stdout);
        }
      }
    } else {
      const WindowMethod* method = find_window_method(session.module(), first, problem);
      std::vector<std::string> words;
      bool ready = method != nullptr;
      if (!ready) fail(problem);
      for (std::size_t i = 1; ready && i < count; ++i) {
        const ScriptWord& word = line.words[i];
        if (!word.file) {
          words.push_back(word.text);
          continue;
        }
        const fs::path name(word.text);
        std::string contents;
        if (!read_argument_file((name.is_absolute() ? name : script_dir / name).string(), contents,
                                problem)) {
          fail(first + ": argument " + std::to_string(i) + ": " + problem);
          ready = false;
        }
        words.push_back(std::move(contents));
      }
      std::vector<WindowArg> args;
      if (ready && !parse_window_args(words, 0, args, problem)) {
        fail(first + ": " + problem);
        ready = false;
      }
      if (ready && !session.prepare(*method, args, script_dir, "line " + std::to_string(l.number), problem)) {
        fail(first + ": " + problem);
        ready = false;
      }
      if (ready) {
        const WindowOutcome outcome = session.call(*method, args);
        if (outcome.kind != WindowOutcome::Kind::ok) fail(outcome.why);
      }
    }
    if (status != exit_ok && stop_on_error) {
      std::fprintf(stderr, "qelhost: run: %s:%d: stopped (--stop-on-error)\n", script.c_str(),
                   l.number);
      break;
    }
  }
  if (const int32_t ended = session.term(); ended != 0) {
    std::fprintf(stderr, "qelhost: run: %s: %s answered %d\n", script.c_str(),
                 session.module().methods[1].name, ended);
    status = exit_failed;
  }
  for (const int32_t id : value_lists) lists.delete_id(id, 1);
  return status;
}

}  // namespace qelhost
