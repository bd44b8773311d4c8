// qelhost run SCRIPT [--via stub|forward|com|dispatch] [--stop-on-error]:
// calls the methods a script names on one instance of a component class, one
// call per line (script_line.h gives the words of a line), by the road --via
// chooses (component_instance.h). The first line that is not a comment may
// choose the class ("class NAME"; Risk when it does not). Each reply is
// printed as qelhost call prints it; a call that fails (its method's status
// or its reply's status not 0), or a line that cannot be called, is told
// with its line number, and the script goes on unless --stop-on-error stops
// it there.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"

namespace qelhost {

namespace {

constexpr char default_class[] = "Risk";

struct NumberedLine {
  int number;
  ScriptLine line;
};

}  // namespace

int cmd_run(const Options& options, const Words& words) {
  std::string script;
  bool stop_on_error = false;
  bool malformed = false;
  Road road = Road::stub;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--stop-on-error") {
      stop_on_error = true;
    } else if (words[i] == "--via") {
      if (!read_via(words, i, "run", road)) malformed = true;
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
  std::vector<NumberedLine> lines;
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ScriptLine line = split_script_line(std::string_view(text).substr(at, end - at));
    ++number;
    at = end + 1;
    if (line.words.empty() && line.error.empty()) continue;
    lines.push_back({number, std::move(line)});
  }
  std::string class_name = default_class;
  int class_line = 0;  // the line that chose the class, if one did
  if (!lines.empty() && !lines.front().line.words.empty() &&
      lines.front().line.words[0] == ScriptWord{"class", false}) {
    const NumberedLine& first = lines.front();
    if (first.line.words.size() != 2 || first.line.words[1].file) {
      std::fprintf(stderr, "qelhost: run: %s:%d: the class line is \"class NAME\"\n",
                   script.c_str(), first.number);
      return exit_failed;
    }
    class_name = first.line.words[1].text;
    class_line = first.number;
    lines.erase(lines.begin());
  }

  qel::platform::AssembledHost host;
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

  int status = exit_ok;
  for (const NumberedLine& l : lines) {
    const auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "qelhost: run: %s:%d: %s\n", script.c_str(), l.number, why.c_str());
      status = exit_failed;
    };
    const ScriptLine& line = l.line;
    if (!line.error.empty()) {
      fail(line.error);
    } else if (line.words[0].file) {
      fail("a line begins with the name of a method, not @" + line.words[0].text);
    } else if (line.words[0].text == "class") {
      fail("the class can be chosen only by the first line");
    } else {
      const std::string& method = line.words[0].text;
      std::vector<std::string> args;
      bool read = true;
      for (std::size_t i = 1; i < line.words.size() && read; ++i) {
        const ScriptWord& word = line.words[i];
        if (!word.file) {
          args.push_back(word.text);
          continue;
        }
        const std::filesystem::path name(word.text);
        std::string contents;
        read = read_argument_file((name.is_absolute() ? name : script_dir / name).string(),
                                  contents, error);
        if (!read) fail(method + ": argument " + std::to_string(i) + ": " + error);
        args.push_back(std::move(contents));
      }
      if (read) {
        const CallResult done = instance.call(method, args, road);
        if (!done.call.called) {
          fail(done.call.error);
        } else if (const std::string failure = print_reply(method, done); !failure.empty()) {
          fail(failure);
        }
      }
    }
    if (status != exit_ok && stop_on_error) {
      std::fprintf(stderr, "qelhost: run: %s:%d: stopped (--stop-on-error)\n", script.c_str(),
                   l.number);
      break;
    }
  }
  return status;
}

}  // namespace qelhost
