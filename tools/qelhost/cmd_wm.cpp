// qelhost wm MODULE METHOD [ARG...]: loads a display module, makes an object
// of it, runs init, calls one window method with the arguments of the
// command line, runs term, and prints what the method came to
// (window_calls.h) and the window table afterwards. With --svg, the windows
// open after the call are drawn (svg_recorder.h).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/svg_recorder.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/window_calls.h"

namespace qelhost {

namespace {

const char wm_usage[] =
    "usage: qelhost [OPTIONS] wm MODULE METHOD [--text T|--int N|--id N|--list "
    "FILE.xml|--object]...\n";

}  // namespace

int cmd_wm(const Options& options, const Words& words) {
  if (words.size() < 3) {
    std::fputs("qelhost: wm needs a module and a method\n", stderr);
    std::fputs(wm_usage, stderr);
    return exit_usage;
  }
  const std::string module(words[1]);
  const std::string method_word(words[2]);
  const std::vector<std::string> rest(words.begin() + 3, words.end());
  std::vector<WindowArg> args;
  std::string problem;
  if (!parse_window_args(rest, 0, args, problem)) {
    std::fprintf(stderr, "qelhost: wm: %s\n", problem.c_str());
    std::fputs(wm_usage, stderr);
    return exit_usage;
  }

  CommandHost host;
  // The pictures' directory is made ready before anything runs; the one
  // step is the call, drawn as line 000.
  qel::platform::SvgRecorder pictures(host.part<qel::platform::DisplayManager>());
  std::string command = "wm";
  for (std::size_t i = 1; i < words.size(); ++i) command += " " + std::string(words[i]);
  if (!options.svg_dir.empty() && !pictures.open(options.svg_dir, "qelhost " + command, problem)) {
    std::fprintf(stderr, "qelhost: --svg: %s\n", problem.c_str());
    return exit_usage;
  }
  if (!start_host(host, options)) return exit_usage;
  WindowSession session(host, options);
  if (!session.load(module, problem)) {
    std::fprintf(stderr, "qelhost: wm: %s\n", problem.c_str());
    return exit_failed;
  }
  const WindowMethod* method = find_window_method(session.module(), method_word, problem);
  if (method == nullptr || !session.prepare(*method, args, {}, "the command line", problem)) {
    std::fprintf(stderr, "qelhost: wm: %s\n", problem.c_str());
    return exit_failed;
  }
  if (!session.init(problem)) {
    std::fprintf(stderr, "qelhost: wm: %s\n", problem.c_str());
    return exit_failed;
  }
  const WindowOutcome outcome = session.call(*method, args);
  bool drawn = true;
  if (!options.svg_dir.empty() && !pictures.step(0, command, problem)) {
    std::fprintf(stderr, "qelhost: wm: --svg: %s\n", problem.c_str());
    drawn = false;
  }
  session.print_windows();
  const int32_t ended = session.term();
  if (ended != 0) {
    std::fprintf(stderr, "qelhost: wm: %s answered %d\n", session.module().methods[1].name, ended);
    return exit_failed;
  }
  if (!drawn) return exit_failed;
  switch (outcome.kind) {
    case WindowOutcome::Kind::ok: return exit_ok;
    case WindowOutcome::Kind::return_code: return exit_result_failed;
    case WindowOutcome::Kind::failed: break;
  }
  return exit_failed;
}

}  // namespace qelhost
