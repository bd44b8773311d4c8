// qelhost run SCRIPT [--via stub|forward|com|dispatch] [--stop-on-error]:
// calls the methods a script names on one instance of a component class, one
// call per line (script_line.h gives the words of a line), by the road --via
// chooses (component_instance.h). The first line that is not a comment may
// choose the class ("class NAME"; Risk when it does not). Each reply is
// printed as qelhost call prints it; a call that fails (its method's status
// or its reply's status not 0), or a line that cannot be called, is told
// with its line number, and the script goes on unless --stop-on-error stops
// it there. With Risk, a line COMPONENT.METHOD calls a method of a component
// the instance makes (held_component.h), asked for by the first such line
// and held to the end; "release NAME" gives the hold on the instance or a
// component back before the end, and later lines naming it are refused. A
// call line ending in "> FILE" writes its reply to FILE under the root
// (reply_file.h) and prints only the status line, which says so. A script
// whose first line is "module NAME" calls the window methods of a display
// module instead (window_script.h); --svg draws its windows after each line
// and is refused for a script of a class's methods, which opens none.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/held_component.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/reply_file.h"
#include "tools/qelhost/script_line.h"
#include "tools/qelhost/window_script.h"

namespace qelhost {

namespace {

constexpr char default_class[] = "Risk";

}  // namespace

int cmd_run(const Options& options, const Words& words) {
  std::string script;
  bool stop_on_error = false;
  bool malformed = false;
  Road road = Road::stub;
  bool via_given = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--stop-on-error") {
      stop_on_error = true;
    } else if (words[i] == "--via") {
      if (!read_via(words, i, "run", road)) malformed = true;
      via_given = true;
    } else if (words[i].starts_with("--")) {
      std::fprintf(stderr, "qelhost: run: unknown option %.*s\n", static_cast<int>(words[i].size()),
                   words[i].data());
      malformed = true;
    } else if (!script.empty()) {
      malformed = true;
    } else {
      script = words[i];
    }
  }
  if (malformed || script.empty()) {
    std::fprintf(stderr, "qelhost: run needs one script: run SCRIPT %s [--stop-on-error]\n",
                 via_usage);
    return exit_usage;
  }
  std::string text;
  std::string error;
  if (!read_argument_file(script, text, error)) {
    std::fprintf(stderr, "qelhost: run: %s\n", error.c_str());
    return exit_failed;
  }
  // Files named by @FILE are found beside the script.
  const std::filesystem::path script_dir = std::filesystem::path(script).parent_path();

  // The lines that hold words, numbered from 1; the class line taken out.
  std::vector<NumberedLine> lines = script_lines(text);
  // A first line "module NAME" makes the script one of window methods.
  if (!lines.empty() && !lines.front().line.words.empty() &&
      lines.front().line.words[0] == ScriptWord{"module", false}) {
    const NumberedLine& first = lines.front();
    if (first.line.words.size() != 2 || first.line.words[1].file ||
        !first.line.reply_file.empty()) {
      std::fprintf(stderr, "qelhost: run: %s:%d: the module line is \"module NAME\"\n",
                   script.c_str(), first.number);
      return exit_failed;
    }
    if (via_given) {
      std::fprintf(stderr,
                   "qelhost: run: %s:%d: --via chooses how component methods are called; a "
                   "module script calls window methods\n",
                   script.c_str(), first.number);
      return exit_failed;
    }
    const std::vector<NumberedLine> rest(lines.begin() + 1, lines.end());
    return run_window_script(options, script, script_dir, first.line.words[1].text, first.number,
                             rest, stop_on_error);
  }
  if (!options.svg_dir.empty()) {
    std::fprintf(stderr,
                 "qelhost: run: %s: --svg draws the windows of module scripts; this script calls "
                 "the methods of a class\n",
                 script.c_str());
    return exit_usage;
  }
  std::string class_name = default_class;
  int class_line = 0;  // the line that chose the class, if one did
  if (!lines.empty() && !lines.front().line.words.empty() &&
      lines.front().line.words[0] == ScriptWord{"class", false}) {
    const NumberedLine& first = lines.front();
    if (first.line.words.size() != 2 || first.line.words[1].file ||
        !first.line.reply_file.empty()) {
      std::fprintf(stderr, "qelhost: run: %s:%d: the class line is \"class NAME\"\n",
                   script.c_str(), first.number);
      return exit_failed;
    }
    class_name = first.line.words[1].text;
    class_line = first.number;
    if (find_subcomponent(class_name) != nullptr) {
      std::fprintf(
          stderr, "qelhost: run: %s:%d: %s is made by a %s instance: write %s.METHOD lines\n",
          script.c_str(), first.number, class_name.c_str(), default_class, class_name.c_str());
      return exit_failed;
    }
    lines.erase(lines.begin());
  }

  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  host.part<qel::platform::Appendages>().set_module_dir(options.module_dir);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const ClassesEnded ended(host);
  ComponentInstance instance(host);
  if (!instance.make(loader, class_name, error)) {
    if (class_line != 0)
      std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), class_line, error.c_str());
    else
      std::fprintf(stderr, "qelhost: run: %s: %s\n", script.c_str(), error.c_str());
    return exit_failed;
  }

  // The components the script asked the instance for, in the order made,
  // and why lines naming one (or the instance) are refused from a line on.
  std::vector<std::unique_ptr<HeldComponent>> held;
  std::map<std::string, std::string, std::less<>> refused;
  std::string instance_refusal;

  int status = exit_ok;
  for (const NumberedLine& l : lines) {
    const auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), l.number, why.c_str());
      status = exit_failed;
    };
    const std::string at_line = " at line " + std::to_string(l.number);
    const ScriptLine& line = l.line;
    // The arguments from the second word on, @FILE read beside the script;
    // false when one cannot be read (told).
    const auto read_args = [&](const std::string& method, std::vector<std::string>& args) {
      for (std::size_t i = 1; i < line.words.size(); ++i) {
        const ScriptWord& word = line.words[i];
        if (!word.file) {
          args.push_back(word.text);
          continue;
        }
        const std::filesystem::path name(word.text);
        std::string contents;
        if (!read_argument_file((name.is_absolute() ? name : script_dir / name).string(), contents,
                                error)) {
          fail(method + ": argument " + std::to_string(i) + ": " + error);
          return false;
        }
        args.push_back(std::move(contents));
      }
      return true;
    };
    // The file of a line's "> FILE" made ready before the call; false when
    // it cannot be (told), and nothing is called.
    ReplyFile reply_file;
    const auto open_reply_file = [&]() {
      if (line.reply_file.empty()) return true;
      if (reply_file.open(host.part<qel::platform::HostPaths>(), line.reply_file, error))
        return true;
      fail(error);
      return false;
    };
    // Tells what a call came to: its reply printed, or written to the
    // line's file with only the status line printed.
    const auto tell = [&](const std::string& label, const CallResult& done) {
      if (!done.call.called) {
        fail(done.call.error);
        return;
      }
      std::string write_error;
      bool written = false;
      if (!line.reply_file.empty()) {
        if (done.call.reply.result == zyt_result_iface)
          write_error = label +
                        " answered an interface object, not a text: nothing was written to " +
                        reply_file.text();
        else
          written = reply_file.write(done.call.reply.text.value_or(std::string()), write_error);
      }
      const std::string failure =
          print_reply(label, done, false, written ? reply_file.text() : std::string());
      if (!write_error.empty()) fail(write_error);
      if (!failure.empty()) fail(failure);
    };
    const auto holding = [&](std::string_view name) -> HeldComponent* {
      for (const auto& h : held)
        if (h->name() == name) return h.get();
      return nullptr;
    };
    const std::string first = line.error.empty() ? line.words[0].text : std::string();
    const std::size_t dot = first.find('.');
    const SubComponent* sub =
        dot == std::string::npos ? nullptr : find_subcomponent(first.substr(0, dot));

    if (!line.error.empty()) {
      fail(line.error);
    } else if (line.words[0].file) {
      fail("a line begins with the name of a method, not @" + line.words[0].text);
    } else if (first == "class") {
      fail("the class can be chosen only by the first line");
    } else if (first == "release") {
      // Gives the script's hold on the instance or a component back.
      const std::string name = line.words.size() == 2 ? line.words[1].text : std::string();
      const SubComponent* named = find_subcomponent(name);
      if (!line.reply_file.empty()) {
        fail("a release line answers no reply to write to a file");
      } else if (line.words.size() != 2 || line.words[1].file ||
                 (name != class_name && named == nullptr)) {
        fail("a release line is \"release NAME\", NAME " + class_name +
             " or a component: " + subcomponent_names());
      } else if (const auto r = refused.find(name); r != refused.end()) {
        fail(r->second);
      } else if (name == class_name) {
        if (!instance_refusal.empty()) {
          fail(instance_refusal);
        } else {
          const int32_t ended = instance.end();
          std::printf("release %s: status %d\n", name.c_str(), ended);
          std::fflush(stdout);
          if (ended != 0) fail("ending " + name + " answered " + std::to_string(ended));
          instance_refusal = name + " was released" + at_line;
        }
      } else if (HeldComponent* h = holding(name); h != nullptr && h->held()) {
        const int32_t released = h->release();
        std::printf("release %s: status %d\n", name.c_str(), released);
        std::fflush(stdout);
        if (released != 0) fail("releasing " + name + " answered " + std::to_string(released));
        refused[name] = name + " was released" + at_line;
      } else {
        fail("the script holds no " + name + ": no " + name + ".METHOD line asked for it");
      }
    } else if (sub != nullptr) {
      // A method of a component the instance makes: the first such line
      // asks the instance for it through its factory, and it is held to the
      // end of the script (or its release line).
      const std::string name(sub->name);
      const std::string method = first.substr(dot + 1);
      std::vector<std::string> args;
      HeldComponent* component = holding(name);
      if (const auto r = refused.find(name); r != refused.end()) {
        fail(r->second);
      } else if (class_name != default_class) {
        fail(name + " is made by a " + default_class + " instance, and this script's class is " +
             class_name);
      } else if (!read_args(first, args)) {
        // told
      } else if (component == nullptr && !instance_refusal.empty()) {
        fail(name + " is made by the " + class_name + " instance, and " + instance_refusal);
      } else if (!open_reply_file()) {
        // told
      } else {
        if (component == nullptr) {
          held.push_back(std::make_unique<HeldComponent>(host, *sub));
          component = held.back().get();
          if (const std::string why = component->ask(instance, road); !why.empty()) {
            fail(why);
            refused[name] = why + at_line;
          }
        }
        if (component->held()) tell(first, component->call(method, args));
      }
    } else if (!instance_refusal.empty()) {
      fail(instance_refusal);
    } else {
      const std::string& method = first;
      std::vector<std::string> args;
      if (read_args(method, args) && open_reply_file())
        tell(method, instance.call(method, args, road));
    }
    if (status != exit_ok && stop_on_error) {
      std::fprintf(stderr, "qelhost: run: %s:%d: stopped (--stop-on-error)\n", script.c_str(),
                   l.number);
      break;
    }
  }
  // The components first, the last made first, then the instance; a release
  // that fails fails the run.
  for (auto h = held.rbegin(); h != held.rend(); ++h) {
    const std::string name((*h)->name());
    if (const int32_t released = (*h)->release(); released != 0) {
      std::fprintf(stderr, "qelhost: run: %s: releasing %s answered %d\n", script.c_str(),
                   name.c_str(), released);
      status = exit_failed;
    }
  }
  if (const int32_t ended = instance.end(); ended != 0) {
    std::fprintf(stderr, "qelhost: run: %s: ending %s answered %d\n", script.c_str(),
                 class_name.c_str(), ended);
    status = exit_failed;
  }
  return status;
}

}  // namespace qelhost
