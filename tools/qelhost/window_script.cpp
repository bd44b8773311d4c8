// The module scripts of qelhost run (window_script.h).
#include "tools/qelhost/window_script.h"

#include <cstdio>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/svg_recorder.h"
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

}  // namespace

// Settings are appended in the order of the words, one each, so with an empty vector to start from
// settings[k] belongs to words[k]; set() and answer() lean on that pairing. On a failure the
// settings and list ids gathered so far stay in the vectors, and the caller must still delete
// those lists. An empty result means success.
std::string frame_setting_values(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                                 const fs::path& base, const std::vector<FrameSettingWord>& words,
                                 std::vector<FrameSetting>& settings, std::vector<int32_t>& made) {
  std::string problem;
  for (const FrameSettingWord& w : words) {
    // The value starts as text and is replaced below for the number and file kinds, so a word of
    // neither kind keeps its text.
    FrameValue value = FrameValue::of_text(w.text);
    if (w.kind == FrameSettingWord::Kind::number) value = FrameValue::of_number(w.number);
    if (w.kind == FrameSettingWord::Kind::file) {
      const fs::path name(w.text);
      SLIST* read = read_list(host, pool, ctx, (name.is_absolute() ? name : base / name).string(),
                              "a setting", problem);
      if (read == nullptr) return w.path + "=@" + w.text + ": " + problem;
      // The id is recorded as soon as the list exists, so a later word that fails does not leave
      // this list without an owner.
      made.push_back(read->id);
      value = FrameValue::of_items(read->id);
    }
    settings.push_back({w.path, std::move(value)});
  }
  return {};
}

// The host and the session are held by reference and must outlive this object; the directory and
// the module name are copied.
WindowScript::WindowScript(qel::platform::Host& host, WindowSession& session,
                           const fs::path& script_dir, const std::string& module)
    : host_(host),
      session_(session),
      displays_(host.part<DisplayManager>()),
      script_dir_(script_dir),
      module_(module) {}

// Deletes the lists of @FILE values, including those read for a line that then failed. An answer
// still queued may refer to one of them, so no modal frame may run after this point.
WindowScript::~WindowScript() {
  auto& lists = host_.part<qel::platform::HostLists>();
  for (const int32_t id : value_lists_) lists.delete_id(id, 1);
}

// The script's own words are compared exactly and before the method lookup, which is case-blind:
// "close" is the user's action, while "Close" goes on to method(). A method named like one of
// these words in lower case could not be reached by name.
std::string WindowScript::run(const NumberedLine& l) {
  const ScriptLine& line = l.line;
  // Must come first: words[0] is read below without a size check, so a line without an error is
  // taken to hold at least one word.
  if (!line.error.empty()) return line.error;
  const std::string& first = line.words[0].text;
  if (line.words[0].file) return "a line begins with the name of a method, not @" + first;
  if (!line.reply_file.empty()) return "a line of a module script writes no reply to a file";
  if (first == "module") return "the module can be chosen only by the first line";
  if (first == "class")
    return "a module script calls the window methods of " + module_ + ", not a class";
  if (first == "windows" || first == "lists") {
    if (line.words.size() != 1) return "a " + first + " line is \"" + first + "\" alone";
    if (first == "windows")
      session_.print_windows();
    else
      session_.print_lists();
    return {};
  }
  if (first == "close") return close(line);
  if (first == "answer") return answer(line);
  if (first == "set") return set(line);
  return method(l);
}

// A window: its number, or the newest open window of a frame entry; 0
// with the reason when there is none.
int32_t WindowScript::window_of(const ScriptWord& word, std::string& why) {
  int32_t id = 0;
  // A word that reads as a number is settled here and is not tried as a frame entry name.
  if (parse_whole(word.text, id)) {
    const auto row = displays_.window(id);
    // A row alone is not enough, as the table can hold a window that is no longer open.
    if (row && row->open) return id;
    why = "no open window " + word.text;
    return 0;
  }
  if (!frame_entry_name(word.text)) {
    why = word.text + " is neither a window number nor a frame entry name";
    return 0;
  }
  id = displays_.newest_open(word.text);
  if (id == 0) why = "no open window of frame " + word.text;
  return id;
}

// The PATH=VALUE words of a line from words[2] on, the files of @FILE
// values read beside the script; the reason when one is malformed or
// cannot be read.
std::string WindowScript::settings_of(const ScriptLine& line, std::vector<FrameSettingWord>& words,
                                      std::vector<FrameSetting>& settings) {
  std::string problem;
  // words[0] is the command and words[1] the window or entry, so setting k comes from line word k
  // + 2. In "set 3 A=1 B=2", A=1 is setting 0 and B=2 is setting 1. All words are parsed before a
  // list file is read, so a malformed one leaves no list behind.
  for (std::size_t i = 2; i < line.words.size(); ++i) {
    if (line.words[i].file)
      return "@" + line.words[i].text + ": a setting is PATH=VALUE, not @FILE";
    FrameSettingWord w;
    if (!parse_frame_setting(line.words[i].text, w, problem)) return problem;
    words.push_back(std::move(w));
  }
  return frame_setting_values(host_, session_.pool(), session_.lists(), script_dir_, words,
                              settings, value_lists_);
}

std::string WindowScript::close(const ScriptLine& line) {
  if (line.words.size() != 2 || line.words[1].file) return "a close line is \"close ID|ENTRY\"";
  std::string why;
  const int32_t id = window_of(line.words[1], why);
  if (id == 0) return why;
  if (displays_.close_by_user(id) != 0) return "no open window " + std::to_string(id);
  std::printf("close window %d: closed by the user\n", id);
  // Failures go to stderr, so stdout is flushed to keep the two in order when both go to the same
  // place.
  std::fflush(stdout);
  return {};
}

// What the next run of a modal frame writes: the settings in order, then
// RC and RC_MSG.
std::string WindowScript::answer(const ScriptLine& line) {
  if (line.words.size() < 3 || line.words[1].file)
    return "an answer line is \"answer ENTRY PATH=VALUE...\"";
  const std::string& entry = line.words[1].text;
  // The entry is checked as a name alone, with no window looked up, because an answer is queued
  // before its frame runs.
  if (!frame_entry_name(entry)) return entry + " is no frame entry name";
  std::vector<FrameSettingWord> words;
  std::vector<FrameSetting> settings;
  if (std::string why = settings_of(line, words, settings); !why.empty()) return why;
  if (std::string why = answer_problem(words); !why.empty()) return why;
  FrameAnswer answer = frame_answer(words, settings);
  displays_.queue_answer(entry, std::move(answer));
  std::printf("answer %s: queued (%zu waiting)\n", entry.c_str(), displays_.queued_answers(entry));
  std::fflush(stdout);
  return {};
}

// A user's edits of an open window's lists, one by one: those before a
// failing one stay.
std::string WindowScript::set(const ScriptLine& line) {
  if (line.words.size() < 3 || line.words[1].file)
    return "a set line is \"set ID|ENTRY PATH=VALUE...\"";
  std::string why;
  const int32_t id = window_of(line.words[1], why);
  if (id == 0) return why;
  std::vector<FrameSettingWord> words;
  std::vector<FrameSetting> settings;
  // All settings are parsed and their files read before the first edit, so a malformed word or an
  // unreadable file changes nothing in the window.
  if (why = settings_of(line, words, settings); !why.empty()) return why;
  for (std::size_t k = 0; k < settings.size(); ++k) {
    // Each setting is passed alone, so the line printed for it tells exactly what was applied.
    // With three settings and a failure at the second, the first is printed and stays, and the
    // third is not tried.
    const int32_t s = displays_.user_set(id, {settings[k]});
    if (s == host_window_unknown) return "no open window " + std::to_string(id);
    if (s != 0) return words[k].path + " cannot be set in window " + std::to_string(id);
    std::printf("set window %d: %s\n", id, line.words[k + 2].text.c_str());
    std::fflush(stdout);
  }
  return {};
}

// A window method with its arguments, @FILE words read beside the script.
std::string WindowScript::method(const NumberedLine& l) {
  const ScriptLine& line = l.line;
  const std::string& name = line.words[0].text;
  std::string problem;
  const WindowMethod* method = find_window_method(session_.module(), name, problem);
  if (method == nullptr) return problem;
  std::vector<std::string> words;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    const ScriptWord& word = line.words[i];
    if (!word.file) {
      words.push_back(word.text);
      continue;
    }
    const fs::path file(word.text);
    std::string contents;
    // The whole file becomes one word, blanks and line ends included, and is then parsed like a
    // typed one. The position in the message counts from 1 after the method name, options
    // included: in "M --text @a.txt" the file is argument 2.
    if (!read_argument_file((file.is_absolute() ? file : script_dir_ / file).string(), contents,
                            problem))
      return name + ": argument " + std::to_string(i) + ": " + problem;
    words.push_back(std::move(contents));
  }
  std::vector<WindowArg> args;
  // Parsing starts at 0 because the method name was left out of words. prepare() runs only on
  // arguments that parsed, and must succeed before call(), which uses the lists it read.
  if (!parse_window_args(words, 0, args, problem) ||
      !session_.prepare(*method, args, script_dir_, "line " + std::to_string(l.number), problem))
    return name + ": " + problem;
  const WindowOutcome outcome = session_.call(*method, args);
  // A nonzero return code fails the line just as a failed call does, so it too sets the exit
  // status and can stop the script.
  return outcome.kind == WindowOutcome::Kind::ok ? std::string() : outcome.why;
}

int run_window_script(const Options& options, const std::string& script, const fs::path& script_dir,
                      const std::string& module, int module_line,
                      const std::vector<NumberedLine>& lines, bool stop_on_error) {
  CommandHost host;
  // The pictures' directory is made ready before anything runs.
  qel::platform::SvgRecorder pictures(host.part<DisplayManager>());
  std::string problem;
  if (!options.svg_dir.empty() &&
      !pictures.open(options.svg_dir, "qelhost run " + script, problem)) {
    std::fprintf(stderr, "qelhost: --svg: %s\n", problem.c_str());
    return exit_usage;
  }
  if (!start_host(host, options)) return exit_usage;
  WindowSession session(host, options);
  if (!session.load(module, problem) || !session.init(problem)) {
    std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), module_line, problem.c_str());
    return exit_failed;
  }
  int status = exit_ok;
  {
    // The inner block ends the script object before the session and the host. term() is called
    // inside it, so the lists of queued answers still exist if term runs a modal frame.
    WindowScript run(host, session, script_dir, module);
    // Pictures are drawn after every line until one cannot be written.
    bool drawing = !options.svg_dir.empty();
    for (const NumberedLine& l : lines) {
      bool failed = false;
      if (const std::string why = run.run(l); !why.empty()) {
        std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), l.number, why.c_str());
        failed = true;
      }
      // A failed line is drawn too, since it may have changed windows before failing, as a partly
      // applied set does. A picture that cannot be written fails the line even when the line
      // itself succeeded.
      if (drawing && !pictures.step(l.number, l.text, problem)) {
        std::fprintf(stderr, "qelhost: run: %s:%d: --svg: %s\n", script.c_str(), l.number,
                     problem.c_str());
        drawing = false;
        failed = true;
      }
      if (failed) {
        status = exit_failed;
        if (stop_on_error) {
          std::fprintf(stderr, "qelhost: run: %s:%d: stopped (--stop-on-error)\n", script.c_str(),
                       l.number);
          // Leaves the loop only, so term still runs after an early stop.
          break;
        }
      }
    }
    // A nonzero result of term fails the run even when all lines succeeded. The message takes the
    // name from methods[1], so the second entry of a module's table has to be its term method.
    if (const int32_t ended = session.term(); ended != 0) {
      std::fprintf(stderr, "qelhost: run: %s: %s answered %d\n", script.c_str(),
                   session.module().methods[1].name, ended);
      status = exit_failed;
    }
  }
  return status;
}

}  // namespace qelhost
