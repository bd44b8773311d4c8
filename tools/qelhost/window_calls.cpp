// Window methods of the display modules called from qelhost (window_calls.h).
#include "tools/qelhost/window_calls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "abi/mcn_modules.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/routines.h"

namespace qelhost {
namespace {

using Results = WindowMethod::Results;

// The method tables of the display modules, in slot order.
constexpr WindowMethod riskg_methods[] = {
    {0, "rskg_init", Results::none},
    {1, "rskg_term", Results::none},
    {2, "rskg_debug", Results::none},
    {3, "rskg_plot_dataset", Results::code_and_message},
    {4, "rskg_unsupported", Results::none},
    {5, "rskg_open_selector", Results::code_and_message},
    {6, "rskg_navigate", Results::code_and_message},
    {7, "rskg_close_selector", Results::none},
    {8, "rskg_open_display", Results::code_and_message, "o"},
    {9, "rskg_close_display", Results::none},
    {10, "rskg_release", Results::none},
    {11, "rskg_query", Results::answer},
};
// The last string of a row has one letter for each argument position, which prepare checks: o
// wants an object, l a host list, and any other character leaves the position unchecked. With
// "--l" only the third argument is checked.
constexpr WindowMethod risky_methods[] = {
    {0, "rsky_init", Results::none},
    {1, "rsky_term", Results::none},
    {2, "rsky_debug", Results::none},
    {3, "rsky_open", Results::code_and_message},
    {4, "rsky_unsupported", Results::none},
    {5, "rsky_read_dataset", Results::code_and_message, "--l"},
    {6, "rsky_read_list", Results::code_and_message, "l"},
    {7, "rsky_write_list", Results::code_and_message},
};
// The first two rows of each method table have to be slots 0 and 1, since init and term take their
// names by position.
constexpr WindowModule window_modules[] = {
    {"qelriskg", riskg_methods},
    {"qelrisky", risky_methods},
};

// Folds only A to Z, so the result does not depend on the locale. Both ends are given to
// std::equal, so words of different lengths differ and a prefix does not match.
bool same_blind(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// What a module that is no display module is, for the reason.
std::string what_module(const std::string& name) {
  const qel::module_row* row = qel::find_module_row(name);
  if (row == nullptr) return name + " is no display module";
  switch (row->role) {
    case qel::module_role::routines:
      return name + " registers routines, not window methods (qelhost routine calls them)";
    case qel::module_role::appendage:
      return name + " is an appendage, not a module of window methods";
    case qel::module_role::component:
      return name + " is a component module (qelhost call and run call its methods)";
    default: return name + " is no display module";
  }
}

}  // namespace

// The module name is matched with its case, unlike method names. The pointer is into a constant
// table and stays valid.
const WindowModule* find_window_module(std::string_view name) {
  for (const WindowModule& m : window_modules)
    if (name == m.name) return &m;
  return nullptr;
}

const WindowMethod* find_window_method(const WindowModule& module, std::string_view word,
                                       std::string& problem) {
  const WindowMethod* found = nullptr;
  int32_t slot = -1;
  // A word that reads as a whole number is only tried as a slot, never as a name.
  if (parse_whole(word, slot)) {
    for (const WindowMethod& m : module.methods)
      if (m.slot == slot) found = &m;
    if (found == nullptr) {
      // Slots run from 0 without a gap, so the size less one is the highest: 12 methods give slots
      // 0 to 11.
      problem = std::string(module.name) + " has no method at slot " + std::string(word) +
                " (slots 0 to " + std::to_string(module.methods.size() - 1) + ")";
      return nullptr;
    }
  } else {
    for (const WindowMethod& m : module.methods)
      if (same_blind(word, m.name)) found = &m;
    if (found == nullptr) {
      problem = std::string(module.name) + " has no method " + std::string(word);
      return nullptr;
    }
  }
  // Tested after the lookup, so that slot 0, slot 1 and their names are refused alike and the
  // reason can give the method's name.
  if (found->slot <= 1) {
    problem = std::string(found->name) + " is the object's " +
              (found->slot == 0 ? "init" : "term") +
              ", which qelhost runs itself before the first method and after the last";
    return nullptr;
  }
  return found;
}

// Appends to args as it reads, so after a false return args may hold the arguments that came
// before the bad word.
bool parse_window_args(const std::vector<std::string>& words, std::size_t from,
                       std::vector<WindowArg>& args, std::string& problem) {
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    WindowArg arg;
    // Taking a value moves i onto it, and the loop's own step then passes it: for "--int 5
    // --object", i goes from 0 to 1 and then to 2. The reference word still names the option. A
    // value that itself begins with -- is taken as it stands.
    const auto value = [&]() -> const std::string* {
      if (i + 1 == words.size()) {
        problem = word + " needs a value";
        return nullptr;
      }
      return &words[++i];
    };
    if (word == "--object") {
      arg.kind = WindowArg::Kind::object;
    } else if (word == "--text" || word == "--list") {
      const std::string* v = value();
      if (v == nullptr) return false;
      arg.kind = word == "--text" ? WindowArg::Kind::text : WindowArg::Kind::list;
      arg.value = *v;
    } else if (word == "--int" || word == "--id") {
      const std::string* v = value();
      if (v == nullptr) return false;
      arg.kind = word == "--int" ? WindowArg::Kind::integer : WindowArg::Kind::list_id;
      if (!parse_whole(*v, arg.number)) {
        problem = word + " " + *v + ": not a whole number from -2147483648 to 2147483647";
        return false;
      }
    } else {
      problem =
          "unknown argument " + word + " (--text T, --int N, --id N, --list FILE.xml or --object)";
      return false;
    }
    args.push_back(std::move(arg));
  }
  return true;
}

// A newline at the end adds no empty line, while an empty line inside the text is printed as the
// indent alone.
void print_indented(const std::string& text, int indent) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("%*s%.*s\n", indent, "", static_cast<int>(end - start), text.data() + start);
    start = end + 1;
  }
}

// The order of use is load, init, then prepare and call for each method, and term at the end. load
// sets the module, its table and the context; init makes the object which every later call passes.
WindowSession::WindowSession(qel::platform::Host& host, const Options& options)
    : host_(host), options_(options), list_session_(host), loader_(host, options.module_dir) {}

// term goes first, so the lists read for earlier calls still exist while the module's term method
// runs; they are deleted after it.
WindowSession::~WindowSession() {
  term();
  auto& lists = host_.part<qel::platform::HostLists>();
  for (const ReadList& r : read_) lists.delete_id(r.list->id, 1);
}

bool WindowSession::load(const std::string& module, std::string& problem) {
  const WindowModule* table = find_window_module(module);
  // The module is loaded before the table lookup is judged, so a load failure is told ahead of the
  // module being no display module.
  const qel::platform::LoadedModule& m = loader_.load(module);
  if (!m.entry_ran()) {
    problem = module + ": " + m.problem;
    return false;
  }
  if (table == nullptr) {
    problem = what_module(module);
    return false;
  }
  if (!list_session_.make_pool()) {
    problem = "no memory for the method's lists";
    return false;
  }
  // Set only after every check has passed, so a failed load leaves these members as they were.
  // loaded_ points at what loader_ returned by reference and does not own it.
  loaded_ = &m;
  module_ = table;
  ctx_ = host_.part<qel::platform::HostRoutines>().context();
  return true;
}

bool WindowSession::init(std::string& problem) {
  auto& methods = host_.part<qel::platform::WindowMethods>();
  object_ = methods.make_object();
  host_.part<qel::platform::DisplayManager>().name_env(&object_->environment, "object1");
  qel::platform::RoutineCall call(ctx_);
  const std::optional<int32_t> result =
      methods.call(loaded_, 0, *object_, module_->methods[0].name, call);
  // A missing method prints -1 as well; the reason built below tells it from a method that
  // answered -1.
  std::printf("init: result %d\n", result.value_or(-1));
  std::fflush(stdout);
  if (!result || *result != 0) {
    problem = std::string(module_->methods[0].name) + " answered " +
              (result ? std::to_string(*result) : std::string("nothing: no method at slot 0"));
    // An instance whose init failed keeps no context; term is not run.
    return false;
  }
  initialised_ = true;
  return true;
}

// Returns 0 without a call when init never succeeded or term has already run, so the destructor
// may follow an explicit term.
int32_t WindowSession::term() {
  if (!initialised_) return 0;
  // Cleared before the call, so the method is run at most once whatever it answers.
  initialised_ = false;
  qel::platform::RoutineCall call(ctx_);
  const std::optional<int32_t> result = host_.part<qel::platform::WindowMethods>().call(
      loaded_, 1, *object_, module_->methods[1].name, call);
  std::printf("term: result %d\n", result.value_or(-1));
  std::fflush(stdout);
  return result.value_or(-1);
}

// Has to run before each call with the same args: it checks the argument kinds and reads the list
// files, which call then passes on. On failure no list of this call is left in read_ or pending_.
bool WindowSession::prepare(const WindowMethod& method, const std::vector<WindowArg>& args,
                            const std::filesystem::path& base, const std::string& where,
                            std::string& problem) {
  const std::string_view references = method.references;
  // Arguments past the end of references are not checked, nor are texts and numbers. A --list
  // given first to rskg_open_display is refused here, before any file is read.
  for (std::size_t i = 0; i < args.size() && i < references.size(); ++i) {
    const bool list = args[i].kind == WindowArg::Kind::list;
    const bool object = args[i].kind == WindowArg::Kind::object;
    if ((list && references[i] == 'o') || (object && references[i] == 'l')) {
      problem = std::string(method.name) + " takes " +
                (references[i] == 'o' ? "an object (--object)" : "a host list (--list FILE.xml)") +
                " as argument " + std::to_string(i + 1) + ", not " +
                (list ? "a host list" : "an object");
      return false;
    }
  }
  auto& lists = host_.part<qel::platform::HostLists>();
  pending_.clear();
  // Marks where this call's lists begin. With 3 lists from earlier calls, if the second file of
  // this one fails, read_ has 4 entries: index 3 is deleted and the first 3 stay.
  const std::size_t kept = read_.size();
  for (const WindowArg& a : args) {
    if (a.kind != WindowArg::Kind::list) continue;
    const std::filesystem::path name(a.value);
    // A relative name is taken from base; an absolute one, or any name when base is empty, is used
    // as given.
    const std::string file = name.is_absolute() || base.empty() ? a.value : (base / name).string();
    SLIST* l = read_list(host_, list_session_.pool, ctx_, file, "--list", problem);
    if (l == nullptr) {
      // The call is not made: the lists read for it go again.
      for (std::size_t k = kept; k < read_.size(); ++k) lists.delete_id(read_[k].list->id, 1);
      read_.resize(kept);
      pending_.clear();
      return false;
    }
    // pending_ keeps the order of the --list arguments, by which call matches them; read_ keeps
    // the list until the session ends, so print_lists can show it after the call.
    pending_.push_back(l);
    read_.push_back({where, a.value, l});
  }
  return true;
}

WindowOutcome WindowSession::call(const WindowMethod& method, const std::vector<WindowArg>& args) {
  auto& methods = host_.part<qel::platform::WindowMethods>();
  auto& displays = host_.part<qel::platform::DisplayManager>();
  qel::platform::RoutineCall call(ctx_);
  int32_t code = 0;
  int32_t message = 0;
  // The places for results are added ahead of the arguments. A method without results leaves both
  // at 0, and nothing below reads them then.
  if (method.results != Results::none) code = call.add_return_code();
  if (method.results == Results::code_and_message) message = call.add_text_result();
  std::size_t next_list = 0;
  for (const WindowArg& a : args) {
    switch (a.kind) {
      case WindowArg::Kind::text: call.add_text(a.value); break;
      case WindowArg::Kind::integer: call.add_int(a.number); break;
      case WindowArg::Kind::list_id: call.add_list_id(a.number); break;
      // Lists are taken in the order prepare read them; at() throws if there are fewer than the
      // arguments ask for.
      case WindowArg::Kind::list: call.add_list(pending_.at(next_list++)); break;
      // Each --object makes a new object. others_ holds on to it, so the record whose address is
      // passed outlives this call.
      case WindowArg::Kind::object: {
        others_.push_back(methods.make_object());
        qel::platform::WindowObject& other = *others_.back();
        displays.name_env(&other.environment, "object" + std::to_string(other.number));
        call.add_list(&other.record);
        break;
      }
    }
  }
  pending_.clear();

  // Drops the events of earlier calls, so the text printed below belongs to this method alone.
  displays.clear_events();
  const auto& log = host_.log();
  // Held and dropped lines together count all that was ever written, which still works when the
  // log discards old lines. With 100 held and 20 dropped before, and 100 held and 50 dropped
  // after, the method wrote 150 - 120 = 30.
  const uint64_t written_before = log.lines().size() + log.dropped();
  const std::optional<int32_t> result =
      methods.call(loaded_, method.slot, *object_, method.name, call);
  const std::vector<std::string> log_lines = log.lines();
  const uint64_t written = log_lines.size() + log.dropped() - written_before;

  WindowOutcome outcome;
  const std::string name = method.name;
  std::printf("%s (slot %d): ", method.name, method.slot);
  if (!result) {
    std::printf("not called\n");
    outcome.why = name + " could not be called: the module registered no method at slot " +
                  std::to_string(method.slot);
  } else {
    std::printf("result %d", *result);
    if (const char* meaning = status_meaning(*result)) std::printf(": %s", meaning);
    std::putchar('\n');
    if (*result != 0) {
      outcome.why = name + " answered " + std::to_string(*result);
      if (const char* meaning = status_meaning(*result)) outcome.why += ": " + std::string(meaning);
    } else {
      // Not final: a return code other than 0 turns this into return_code further down.
      outcome.kind = WindowOutcome::Kind::ok;
    }
  }
  if (result && *result == 0 && method.results == Results::answer) {
    // The answer is a list's identifier: the list follows as its frame view.
    if (!call.is_set(code)) {
      std::printf("answer: (not set)\n");
    } else {
      const int32_t id = call.list_id(code);
      std::printf("answer: %d\n", id);
      // An identifier of 0 is printed as the answer, but there is no list to show for it.
      if (id != 0)
        print_indented(
            qel::platform::frame_view_of(host_.part<qel::platform::HostLists>(), id).text(), 2);
    }
  }
  if (result && *result == 0 && method.results == Results::code_and_message) {
    // Read only after result 0. A return code that was not set is told but leaves the outcome ok.
    if (call.is_set(code)) {
      const int32_t rc = call.list_id(code);
      std::printf("return code: %d\n", rc);
      if (rc != 0) {
        outcome.kind = WindowOutcome::Kind::return_code;
        outcome.why = name + " set return code " + std::to_string(rc);
      }
    } else {
      std::printf("return code: (not set)\n");
    }
    if (call.is_set(message)) {
      const std::string text(call.text(message));
      std::printf("message: %s\n", text.c_str());
      // The message is printed whenever it is set, but joins the reason only when the return code
      // made the call fail.
      if (outcome.kind == WindowOutcome::Kind::return_code && !text.empty())
        outcome.why += ": " + text;
    }
  }
  const std::string events = displays.events_text();
  if (events.empty()) {
    std::printf("display calls: none\n");
  } else {
    std::printf("display calls:\n");
    print_indented(events, 2);
  }
  // The method's lines are the last ones held: 30 written with 100 held starts at index 70. If
  // more were written than are held, the minimum makes this 0 and the lost lines are passed over.
  const std::size_t first =
      log_lines.size() - static_cast<std::size_t>(std::min<uint64_t>(written, log_lines.size()));
  for (std::size_t i = first; i < log_lines.size(); ++i)
    std::printf("log: %s\n", log_lines[i].c_str());
  std::fflush(stdout);
  return outcome;
}

void print_window_table(qel::platform::Host& host) {
  auto& displays = host.part<qel::platform::DisplayManager>();
  const std::vector<qel::platform::WindowRow> rows = displays.windows();
  if (rows.empty()) {
    std::printf("windows: none\n");
    return;
  }
  std::printf("windows:\n");
  for (const qel::platform::WindowRow& w : rows) {
    // An editor window has no lists: its text is what the session's show prints.
    if (w.editor) {
      std::printf("  window %d: %s, editor window, %s\n", w.id, w.frame.c_str(),
                  w.open ? "open" : "closed");
      continue;
    }
    // An open window is told as open whatever user_closed says; that flag only parts the two ways
    // of being closed.
    std::printf("  window %d: %s, display %d, env %s, %s%s\n", w.id, w.frame.c_str(), w.display,
                w.env.c_str(),
                w.open          ? "open"
                : w.user_closed ? "closed by the user"
                                : "closed",
                w.front ? ", in front" : "");
    // The lists are shown for open windows only; a closed one has just its line.
    if (w.open) print_indented(displays.window_view(w.id).text(), 4);
  }
  std::fflush(stdout);
}

void WindowSession::print_windows() { print_window_table(host_); }

// Prints every list read so far in the session as it stands now, so changes made by the methods
// show. A list that cannot be written gets a line saying so, and the next one follows.
void WindowSession::print_lists() {
  if (read_.empty()) {
    std::printf("lists: none\n");
    return;
  }
  for (const ReadList& r : read_) {
    std::printf("list of --list %s (%s):\n", r.file.c_str(), r.where.c_str());
    std::fflush(stdout);
    if (!list_document(list_session_.pool, ctx_, r.list, options_.digits, stdout))
      std::puts("(the list cannot be written as list XML)");
  }
  std::fflush(stdout);
}

}  // namespace qelhost
