// A session file played in the host's editor (routine_session.h).
#include "tools/qelhost/routine_session.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/routines.h"
#include "platform/store/source_build.h"
#include "tools/qelhost/window_calls.h"
#include "tools/qelhost/window_script.h"

namespace qelhost {
namespace {

using qel::platform::DisplayEvent;
using qel::platform::DisplayManager;
using qel::platform::Editor;
using qel::platform::FrameView;
using qel::platform::FrameViewItem;
using qel::platform::ScriptStep;
using qel::platform::TextEdit;
using Kind = SessionStep::Kind;

// The fault point that fails the next load of the build step.
constexpr const char* qelbld_load_point = "appendage.load.3006c";

namespace session_play {

// A field of a display event's arguments, as the log writes it: key=VALUE,
// a counted name's length "(n)" after it left out, or key="VALUE", its
// blanks at the end left out.
std::string argument_of(const std::string& arguments, const std::string& key) {
  // The key counts only at the start or after a blank, so "type" is not found inside "subtype=".
  // In the second case `at` is the blank itself, which is why one more is added below.
  std::size_t at = arguments.starts_with(key + "=") ? 0 : arguments.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += (arguments[at] == ' ' ? 1 : 0) + key.size() + 1;
  std::string value;
  if (at < arguments.size() && arguments[at] == '"') {
    const std::size_t end = arguments.find('"', at + 1);
    // A quote that is never closed takes the rest of the arguments as the value.
    value = arguments.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
  } else {
    // The last argument has no blank after it; the huge count that then results is cut by substr
    // to what is left. A value of ABC(3) comes out as ABC.
    value = arguments.substr(at, arguments.find(' ', at) - at);
    if (value.ends_with(')') && value.rfind('(') != std::string::npos)
      value.erase(value.rfind('('));
  }
  return value;
}

const FrameViewItem* item_named(const std::vector<FrameViewItem>& items, const char* name) {
  for (const FrameViewItem& item : items)
    if (item.name && *item.name == name) return &item;
  return nullptr;
}

// The values of a sublist's items, joined.
std::string values_of(const FrameViewItem* list, const char* between) {
  std::string out;
  if (list == nullptr) return out;
  for (const FrameViewItem& item : list->items)
    if (item.shape == FrameViewItem::Shape::value) out += (out.empty() ? "" : between) + item.value;
  return out;
}

// A modal dialog the routine asked: its frame, title, message lines and
// buttons (the message dialog's WNAME, MSGLIST and PBLIST), the other values
// it was given, and the values its answer changed.
void print_dialog(const DisplayEvent& e) {
  std::printf("  dialog %s (%s.%s.%s.%s)\n", e.entry.c_str(),
              argument_of(e.arguments, "library").c_str(),
              argument_of(e.arguments, "catalog").c_str(), e.entry.c_str(),
              argument_of(e.arguments, "type").c_str());
  const std::vector<FrameViewItem>& at_run = e.frame_at_run.items;
  if (const FrameViewItem* title = item_named(at_run, "WNAME"))
    std::printf("    title: %s\n", title->value.c_str());
  if (const FrameViewItem* messages = item_named(at_run, "MSGLIST"))
    for (const FrameViewItem& line : messages->items)
      std::printf("    message: %s\n", line.value.c_str());
  if (const FrameViewItem* buttons = item_named(at_run, "PBLIST"))
    std::printf("    buttons: %s\n", values_of(buttons, " | ").c_str());
  // The values at the start are kept by name to compare with those after the answer. A field that
  // went from A to B is printed under the answer, and one still at A is not. RC is left out of the
  // given values but printed with the answer even when unchanged.
  std::map<std::string, std::string> given;
  std::string shown;
  for (const FrameViewItem& item : at_run) {
    if (!item.name || item.shape != FrameViewItem::Shape::value) continue;
    given[*item.name] = item.value;
    if (*item.name != "WNAME" && *item.name != "RC") shown += " " + *item.name + "=" + item.value;
  }
  if (!shown.empty()) std::printf("    given:%s\n", shown.c_str());
  std::string answer;
  for (const FrameViewItem& item : e.frame_after.items) {
    if (!item.name || item.shape != FrameViewItem::Shape::value) continue;
    const auto it = given.find(*item.name);
    if (it == given.end() || it->second != item.value || *item.name == "RC")
      answer += " " + *item.name + "=" + item.value;
  }
  // catch_up() looks for the same words in the result and makes them a failure of the session.
  const bool none = e.result.find("no answer") != std::string::npos;
  std::printf("    answer%s:%s\n", none ? " (none queued)" : "", answer.c_str());
}

// The length is bounded by the buffer's size, so a message that fills it without a terminator is
// still read within it.
std::string trimmed_message(const char* text, std::size_t size) {
  std::string s(text, strnlen(text, size));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace session_play
}  // namespace

RoutineSession::RoutineSession(qel::platform::Host& host, host_pool* pool, std::string file,
                               const std::filesystem::path& base, std::vector<SessionStep> steps,
                               bool show)
    : host_(host),
      pool_(pool),
      file_(std::move(file)),
      base_(base),
      steps_(std::move(steps)),
      show_(show),
      reached_(steps_.size(), false),
      self_(std::make_shared<RoutineSession*>(this)) {}

// The queued steps share self_, so setting it to null makes them do nothing from here on. The pass
// hook holds `this` directly and has to be removed instead. The lists that frame_setting_values
// was given value_lists_ to record are deleted only now, after the steps that were built with them
// have had their turn.
RoutineSession::~RoutineSession() {
  *self_ = nullptr;
  host_.part<Editor>().set_pass_hook({});
  auto& lists = host_.part<qel::platform::HostLists>();
  for (const int32_t id : value_lists_) lists.delete_id(id, 1);
}

bool RoutineSession::queue(std::string& problem) {
  auto& routines = host_.part<qel::platform::HostRoutines>();
  std::vector<ScriptStep> script;
  // The steps the routine leaves in the script call nothing once this
  // session has ended.
  auto call = [&](std::size_t index, bool first) {
    ScriptStep s;
    s.kind = ScriptStep::Kind::call;
    s.line = steps_[index].line;
    s.call = [self = self_, index, first](host_text* text) {
      if (*self == nullptr) return;
      if (first)
        (*self)->before(index, text);
      else
        (*self)->after(index, text);
    };
    script.push_back(std::move(s));
  };
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const SessionStep& step = steps_[i];
    call(i, true);
    ScriptStep s;
    s.line = step.line;
    switch (step.kind) {
      case Kind::type:
      case Kind::line:
        s.kind = ScriptStep::Kind::edit;
        s.edit = step.kind == Kind::type ? TextEdit::append(step.text)
                                         : TextEdit::replace(step.first, step.text);
        script.push_back(std::move(s));
        break;
      case Kind::remove:
        s.kind = ScriptStep::Kind::edit;
        s.edit = TextEdit::remove(step.first);
        for (int32_t k = step.first; k <= step.last; ++k) script.push_back(s);
        break;
      case Kind::cmd:
        // A command written as a word is queued as a word, and one without text by its code.
        s.kind = step.text.empty() ? ScriptStep::Kind::code : ScriptStep::Kind::word;
        s.code = step.code;
        s.word = step.text;
        s.argument = step.argument;
        script.push_back(std::move(s));
        break;
      case Kind::answer:
      case Kind::set: {
        std::vector<qel::platform::FrameSetting> settings;
        // The values are worked out now, before anything is played, so a bad one is reported with
        // its line in the session file and the routine's text is not yet edited.
        problem = frame_setting_values(host_, pool_, routines.context(), base_, step.settings,
                                       settings, value_lists_);
        if (!problem.empty()) {
          problem = file_ + ":" + std::to_string(step.line) + ": " + problem;
          return false;
        }
        s.kind = step.kind == Kind::answer ? ScriptStep::Kind::answer : ScriptStep::Kind::set;
        s.frame = step.text;
        s.window = step.window;
        if (step.kind == Kind::answer)
          s.answer = frame_answer(step.settings, settings);
        else
          s.settings = std::move(settings);
        script.push_back(std::move(s));
        break;
      }
      case Kind::close:
        s.kind = ScriptStep::Kind::close;
        s.frame = step.text;
        s.window = step.window;
        script.push_back(std::move(s));
        break;
      case Kind::file:
        s.kind = ScriptStep::Kind::file;
        if (!step.cancel) s.file = step.text;
        script.push_back(std::move(s));
        break;
      case Kind::windows:
      case Kind::show:
      case Kind::qelbld: break;  // done by its call step
    }
    // A command's text is looked at when its pass ends.
    if (step.kind != Kind::cmd) call(i, false);
  }
  Editor& editor = host_.part<Editor>();
  // Dialogs shown before this point are not the session's, so catch_up() starts after the last of
  // them. The message already in the context is remembered below for the same reason.
  events_seen_ = host_.part<DisplayManager>().last_serial();
  const slist_ctx* ctx = routines.context();
  message_ = session_play::trimmed_message(ctx->message, sizeof ctx->message);
  // Calls recorded earlier are dropped, or the first pass would report them as its own. The hook
  // is in place before the first step is queued.
  editor.calls().clear();
  editor.calls().record(true);
  editor.set_pass_hook([this] { pass_end(); });
  for (ScriptStep& s : script) editor.queue_step(std::move(s));
  return true;
}

// One call is enough to make finish() return false; the session itself plays on. Standard output
// is flushed first, so that the message follows the lines it is about when both streams go to the
// same place. A line of 0 means that no line of the file can be named.
void RoutineSession::problem(int line, const std::string& why) {
  followed_ = false;
  std::fflush(stdout);
  if (line > 0)
    std::fprintf(stderr, "qelhost: routine: %s:%d: %s\n", file_.c_str(), line, why.c_str());
  else
    std::fprintf(stderr, "qelhost: routine: %s: %s\n", file_.c_str(), why.c_str());
}

// A null `text` means the one seen last. When the editor has no view of it any more, lines_ keeps
// the last lines read, and these are what finish() can still print.
void RoutineSession::take_text(host_text* text) {
  if (text != nullptr) text_ = text;
  if (text_ == nullptr) return;
  if (const auto view = host_.part<Editor>().text(text_)) {
    lines_ = view->lines;
    have_text_ = true;
  }
}

void RoutineSession::print_text(const char* caption) const {
  if (!have_text_) {
    std::printf("%s: (the editor was given no text)\n", caption);
    return;
  }
  std::printf("%s (%zu line%s):\n", caption, lines_.size(), lines_.size() == 1 ? "" : "s");
  for (std::size_t k = 0; k < lines_.size(); ++k)
    std::printf("  %4zu  %s\n", k + 1, lines_[k].c_str());
}

void RoutineSession::before(std::size_t index, host_text* text) {
  const SessionStep& step = steps_[index];
  // Marked before the step itself runs; finish() reports the steps that never got this far as not
  // used.
  reached_[index] = true;
  take_text(text);
  // Dialogs and messages that came up since the last look belong to earlier steps, so they are
  // printed before this step's own line.
  catch_up();
  std::printf("line %d: %s", step.line, step.written.c_str());
  if (step.kind == Kind::cmd) std::printf("  (code %d)", step.code);
  std::putchar('\n');
  if (step.kind == Kind::windows) print_window_table(host_);
  if (step.kind == Kind::show) print_text("text");
  // The build step's answer or fault is set up here, ahead of the steps that follow, because
  // queue() adds no editor step for this kind.
  if (step.kind == Kind::qelbld) {
    if (step.text == "answer")
      host_.part<qel::platform::SourceBuild>().queue_answer(step.code);
    else
      host_.faults().fail(qelbld_load_point, host_appendage_not_started);
  }
  std::fflush(stdout);
}

void RoutineSession::after(std::size_t index, host_text* text) {
  const SessionStep& step = steps_[index];
  Editor& editor = host_.part<Editor>();
  // The editor's count only tells that something was refused since the last look, so a removal of
  // several lines with more than one refusal is reported once.
  if (const uint64_t refused = editor.refused_edits(); refused != refused_edits_) {
    refused_edits_ = refused;
    // The editor's log line says why.
    std::string why = "the edit was refused";
    // The whole log is searched and the last match stands, which makes it the newest refusal. The
    // 13 is the length of "was refused: ", so only the reason after it is kept.
    for (const std::string& l : host_.log().lines())
      if (const std::size_t at = l.find("was refused: ");
          at != std::string::npos && l.find("the edit (") != std::string::npos)
        why = "the edit was refused: " + l.substr(at + 13);
    std::printf("line %d: %s\n", step.line, why.c_str());
    problem(step.line, why);
  }
  // A refused frame step carries its own line, which is named here in place of the line of the
  // step just played.
  for (const qel::platform::FrameStepResult& r : editor.take_refused_frame_steps()) {
    std::printf("line %d: the %s was refused: %s\n", r.line, r.step.c_str(), r.why.c_str());
    problem(r.line, "the " + r.step + " was refused: " + r.why);
  }
  take_text(text);
  // A show step has printed the text in before() already, and a windows step does not change it.
  if (show_ && step.kind != Kind::show && step.kind != Kind::windows) print_text("text");
  std::fflush(stdout);
}

// The commands 63/6 answered since the calls were last looked at.
bool RoutineSession::print_commands(const std::string& label) {
  Editor& editor = host_.part<Editor>();
  // The line is read once and serves all calls in this batch. Above 0 it is the session line the
  // command came from; otherwise the script had no command left to give.
  const int32_t line = editor.command_line();
  bool asked = false;
  for (const qel::platform::EditorCall& c : editor.calls().calls()) {
    if (c.service != "next_command" || c.values.empty()) continue;
    asked = true;
    std::printf("%s: command %d", label.c_str(), static_cast<int32_t>(c.values[0]));
    if (!c.text.empty()) std::printf(" %s", c.text.c_str());
    if (line > 0) {
      std::printf(" (line %d)\n", line);
      continue;
    }
    std::printf(" (the session has no command left)\n");
    // The line above is printed for each such call, but the failure is reported only for the
    // first.
    if (!ended_open_)
      problem(0,
              "the session ended with the editor open: it was given CANCEL (3030), and "
              "nothing was saved");
    ended_open_ = true;
  }
  // Emptied so that the next pass reports only its own commands.
  editor.calls().clear();
  return asked;
}

void RoutineSession::pass_end() {
  ++passes_;
  const std::string label = "pass " + std::to_string(passes_);
  // This has to come before catch_up(), which words an unanswered dialog by ended_open_, and
  // print_commands() is what sets that.
  if (!print_commands(label)) std::printf("%s: no command asked\n", label.c_str());
  catch_up();
  take_text(nullptr);
  if (show_) print_text("text");
  std::fflush(stdout);
}

// Prints what happened since the last look, dialogs first and then the routine's message. It is
// called before each step, at each pass end and from finish(), and events_seen_ keeps a dialog
// from being printed twice.
void RoutineSession::catch_up() {
  auto& displays = host_.part<DisplayManager>();
  const int32_t line = host_.part<Editor>().command_line();
  for (const DisplayEvent& e : displays.events_after(events_seen_)) {
    // Other display events are passed over here; they appear in the list of events that finish()
    // prints.
    if (e.call != "call_frame" || e.entry.empty()) continue;
    session_play::print_dialog(e);
    if (e.result.find("no answer") == std::string::npos) continue;
    const char* when = line != 0     ? ""
                       : ended_open_ ? " (after the CANCEL the editor was given)"
                                     : " (before any command)";
    // With no command given yet, or none left, `line` is 0: problem() then names the file alone
    // and `when` tells which of the two it was.
    problem(line, "frame " + e.entry + " was asked with no answer queued for it" + when);
  }
  events_seen_ = displays.last_serial();
  const slist_ctx* ctx = host_.part<qel::platform::HostRoutines>().context();
  // Only a text that differs from the last one is printed, so the same message given twice in a
  // row shows once, and a message that was cleared shows as an empty one.
  if (std::string message = session_play::trimmed_message(ctx->message, sizeof ctx->message);
      message != message_) {
    std::printf("  message: %s\n", message.c_str());
    message_ = std::move(message);
  }
}

// To be called once the routine has ended. The hook goes first, so that no further pass is
// counted, and then the commands, dialogs and refusals that came after the last pass are reported.
bool RoutineSession::finish() {
  Editor& editor = host_.part<Editor>();
  editor.set_pass_hook({});
  print_commands("after the last pass");
  editor.calls().record(false);
  catch_up();
  for (const qel::platform::FrameStepResult& r : editor.take_refused_frame_steps())
    problem(r.line, "the " + r.step + " was refused: " + r.why);
  take_text(nullptr);
  // With show_ the text was already printed after each pass.
  if (!show_) print_text("text when the editor closed");

  // Answers and file answers queued but never taken are the last ones of
  // their kind that were queued.
  std::vector<bool> unused(steps_.size(), false);
  auto& displays = host_.part<DisplayManager>();
  std::map<std::string, std::size_t> left;
  std::size_t files_left = editor.queued_file_answers();
  // Going backwards finds the last queued first. If three answers for one frame were reached and
  // one is still queued, the third is marked and the other two count as taken. A step that was not
  // reached is marked at once and uses up none of the count, as its answer was never queued.
  for (std::size_t i = steps_.size(); i-- > 0;) {
    const SessionStep& s = steps_[i];
    if (!reached_[i]) {
      unused[i] = true;
      continue;
    }
    if (s.kind == Kind::answer) {
      auto [it, fresh] = left.try_emplace(s.text, 0);
      // The number still queued is asked once for each frame name and counted down from there.
      if (fresh) it->second = displays.queued_answers(s.text);
      if (it->second > 0) {
        --it->second;
        unused[i] = true;
      }
    } else if (s.kind == Kind::file && files_left > 0) {
      --files_left;
      unused[i] = true;
    }
  }
  // A second walk, forwards, so that the messages come in the order of the file. Each one also
  // makes the result below false.
  for (std::size_t i = 0; i < steps_.size(); ++i)
    if (unused[i]) problem(steps_[i].line, "not used: " + steps_[i].written);

  // The events are printed whether or not the session was followed, so a failed one can be looked
  // into.
  std::printf("\nevents:\n%s", displays.events_text().c_str());
  std::fflush(stdout);
  return followed_;
}

}  // namespace qelhost
