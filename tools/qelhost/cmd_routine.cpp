// qelhost routine: loads a module, calls one of its routines with the
// arguments of the command line (lists read from list-XML files, numbers,
// texts, list identifiers, results) and prints what the routine returned,
// every argument afterwards and every list an argument leads to as list XML.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/list_files.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/routine_session.h"
#include "tools/qelhost/session_file.h"

namespace qelhost {
namespace {

// One argument of `qelhost routine` as the command line gives it.
struct RoutineArg {
  // The kind decides which field below counts. The two missing kinds carry no value of their own,
  // so a missing number or list id never depends on what num or id holds.
  enum Kind {
    list,
    number,
    missing_number,
    text,
    list_id,
    missing_list_id,
    result,
    text_result,
    character
  };
  Kind kind;
  std::string value;  // the file of a list, the text of a character value
  double num = 0;
  int32_t id = 0;
};

// The routine's arguments; false (with the reason) for one that is malformed.
bool parse_routine_args(const std::vector<std::string_view>& words, std::size_t from,
                        std::vector<RoutineArg>& args, std::string& problem) {
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // Takes the word after the option as its value, whatever it looks like: "--text --result"
    // passes the text "--result". Moving i here makes the loop step past the value, so it is not
    // read again as an option.
    auto value = [&](std::string_view& out) {
      if (i + 1 == words.size()) {
        problem = std::string(word) + " needs a value";
        return false;
      }
      out = words[++i];
      return true;
    };
    std::string_view v;
    // The kind has no default initializer, so one is named here; each accepted option below sets
    // it before the argument is stored.
    RoutineArg arg{RoutineArg::result, {}};
    if (word == "--result") {
      arg.kind = RoutineArg::result;
    } else if (word == "--result-text") {
      arg.kind = RoutineArg::text_result;
    } else if (word == "--list") {
      if (!value(v)) return false;
      arg.kind = RoutineArg::list;
      arg.value = v;
    } else if (word == "--text") {
      if (!value(v)) return false;
      arg.kind = RoutineArg::text;
      arg.value = v;
    } else if (word == "--char") {
      if (!value(v)) return false;
      // An empty value is refused here too, so cmd_routine can take the first character without a
      // check.
      if (v.size() != 1) {
        problem = "--char " + std::string(v) + ": not one character";
        return false;
      }
      arg.kind = RoutineArg::character;
      arg.value = v;
    } else if (word == "--num") {
      if (!value(v)) return false;
      if (v == ".") {
        arg.kind = RoutineArg::missing_number;
      } else if (parse_whole(v, arg.num)) {
        arg.kind = RoutineArg::number;
      } else {
        problem = "--num " + std::string(v) + ": not a number";
        return false;
      }
    } else if (word == "--id") {
      if (!value(v)) return false;
      // Both "." and "new" pass a missing list id, which the routine may fill with a list of its
      // own.
      if (v == "." || v == "new") {
        arg.kind = RoutineArg::missing_list_id;
      } else if (parse_whole(v, arg.id)) {
        arg.kind = RoutineArg::list_id;
      } else {
        problem = "--id " + std::string(v) + ": not a list identifier";
        return false;
      }
    } else {
      problem = "unknown argument " + std::string(word);
      return false;
    }
    // Arguments keep the order of the command line: "--list a.xml --num 5 --result" gives
    // positions 1, 2 and 3 of the call.
    args.push_back(std::move(arg));
  }
  return true;
}

// The shortest decimal text that reads back as the same double, so 0.1 prints as 0.1 and not as a
// long expansion. NaN and the infinities print as ".", the sign that --num takes for a missing
// number.
std::string number_text(double v) {
  if (!std::isfinite(v)) return ".";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

// Works in stages: the command line and the session file are checked before a host starts, then
// the module is loaded, the call is built argument by argument, the routine runs, and its outcome
// is printed. A malformed command line ends with exit_usage, a failure after that mostly with
// exit_failed.
int cmd_routine(const Options& options, const Words& words) {
  using qel::platform::RoutineCall;
  // The session's options stand before the module.
  std::size_t at = 1;
  std::optional<std::string> session_file;
  bool show = false;
  // Leaves at on the module's word. For "routine --show --session s.txt M 3 --num 5" it stops at
  // 4, so the module is word 4, the number word 5 and the arguments begin at word 6.
  for (; at < words.size() && words[at].starts_with("--"); ++at) {
    if (words[at] == "--show") {
      show = true;
    } else if (words[at] == "--session" && at + 1 < words.size() && !words[at + 1].empty()) {
      session_file = std::string(words[++at]);
    } else if (words[at] == "--session") {
      std::fputs("qelhost: routine: --session needs a file\n", stderr);
      return exit_usage;
    } else {
      break;
    }
  }
  // Tested after the loop, so that --show and --session may come in either order.
  if (show && !session_file) {
    std::fputs("qelhost: routine: --show shows the text of a --session\n", stderr);
    return exit_usage;
  }
  int32_t number = 0;
  // The size test must come first, since it is what makes words[at + 1] valid to read.
  if (words.size() < at + 2 || !parse_whole(words[at + 1], number) || number < 1) {
    std::fputs("qelhost: routine needs a module and a routine number (1 or more)\n", stderr);
    return exit_usage;
  }
  const std::string module(words[at]);
  std::vector<RoutineArg> args;
  std::string problem;
  if (!parse_routine_args(words, at + 2, args, problem)) {
    std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
    return exit_usage;
  }
  // The session is read whole before anything is called.
  SessionFile steps;
  if (session_file) {
    std::string text;
    if (!read_argument_file(*session_file, text, problem)) {
      std::fprintf(stderr, "qelhost: routine: --session %s: %s\n", session_file->c_str(),
                   problem.c_str());
      return exit_failed;
    }
    steps = read_session(text);
    // An error line of 0 means that the whole file was read; otherwise it is the line the message
    // points to.
    if (steps.error_line != 0) {
      std::fprintf(stderr, "qelhost: routine: %s:%d: %s\n", session_file->c_str(), steps.error_line,
                   steps.error.c_str());
      return exit_failed;
    }
  }

  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  // Host, session and loader are made in this order so that they are destroyed in the reverse one:
  // the host they refer to goes last.
  ListSession session(host);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  // A reference, used again for the call and for the function table, so the loader has to stay
  // alive until the command ends.
  const qel::platform::LoadedModule& m = loader.load(module);
  if (!m.entry_ran()) {
    std::fprintf(stderr, "qelhost: %s: %s\n", module.c_str(), m.problem.c_str());
    return exit_failed;
  }
  if (!session.make_pool()) {
    std::fputs("qelhost: no memory for the routine's lists\n", stderr);
    return exit_failed;
  }
  auto& routines = host.part<qel::platform::HostRoutines>();
  auto& lists = host.part<qel::platform::HostLists>();
  slist_ctx* ctx = routines.context();
  RoutineCall call(ctx);
  // The call's lists go with the command: those read for it and those the
  // routine stored into its list-id arguments, each with its sublists.
  struct CallLists {
    qel::platform::HostLists& lists;
    std::vector<int32_t> ids;
    ~CallLists() {
      // Goes backwards over the ids and looks each one up first, because an id can be recorded
      // twice, or its list may already be gone as a sublist of one deleted before it.
      for (auto id = ids.rbegin(); id != ids.rend(); ++id)
        if (lists.from_id(*id) != nullptr) lists.delete_id(*id, slist_with_sublists);
    }
  } made{lists, {}};
  // Runs parallel to args: null at each position that is not a --list argument.
  std::vector<SLIST*> read(args.size(), nullptr);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const RoutineArg& a = args[i];
    switch (a.kind) {
      case RoutineArg::list:
        read[i] = read_list(host, session.pool, ctx, a.value, "--list", problem);
        if (read[i] == nullptr) {
          std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
          return exit_failed;
        }
        // Recorded as soon as the list is read, so that a return on a later argument's failure
        // still deletes it.
        made.ids.push_back(read[i]->id);
        call.add_list(read[i]);
        break;
      case RoutineArg::number: call.add_number(a.num); break;
      case RoutineArg::missing_number: call.add_missing_number(); break;
      case RoutineArg::text: call.add_text(a.value); break;
      case RoutineArg::character: call.add_char(a.value[0]); break;
      case RoutineArg::list_id: call.add_list_id(a.id); break;
      case RoutineArg::missing_list_id: call.add_missing_list_id(); break;
      case RoutineArg::result: call.add_result(); break;
      case RoutineArg::text_result: call.add_text_result(); break;
    }
  }

  std::optional<RoutineSession> played;
  if (session_file) {
    // Emplaced only with a session file. The steps are moved out, so steps.steps must not be used
    // after this.
    played.emplace(host, session.pool, *session_file,
                   std::filesystem::path(*session_file).parent_path(), std::move(steps.steps),
                   show);
    if (!played->queue(problem)) {
      std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
      return exit_failed;
    }
  }
  const std::optional<int32_t> result = routines.call(&m, number, call);
  // Finished before the result is looked at, so it also runs when the module has no such routine.
  // A session that fails here does not stop the printing below; it only makes the command fail at
  // the end.
  const bool followed = !played || played->finish();
  if (!result) {
    const auto table = host.part<qel::platform::FunctionTables>().find(&m);
    std::fprintf(stderr, "qelhost: %s has no routine %d (it registered %zu)\n", module.c_str(),
                 number, table ? table->entries.size() : std::size_t{0});
    return exit_failed;
  }
  std::printf("routine %d of %s returned %d", number, module.c_str(), *result);
  if (const char* meaning = status_meaning(*result)) std::printf(": %s", meaning);
  std::putchar('\n');

  // Every argument, then every list an argument leads to.
  std::vector<std::pair<int32_t, SLIST*>> shown;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The call counts its arguments from 1, while args and read count from 0.
    const int32_t position = static_cast<int32_t>(i) + 1;
    std::string line;
    switch (args[i].kind) {
      case RoutineArg::list:
        line = "list " + std::to_string(read[i]->id) + " read from " + args[i].value;
        shown.emplace_back(position, read[i]);
        break;
      case RoutineArg::number:
      case RoutineArg::missing_number:
        line = "number " + number_text(call.number(position));
        break;
      case RoutineArg::text: line = "text " + args[i].value; break;
      case RoutineArg::character: line = "character " + args[i].value; break;
      case RoutineArg::list_id:
      case RoutineArg::missing_list_id: {
        const int32_t id = call.list_id(position);
        line = call.missing(position) ? "list id ." : "list id " + std::to_string(id);
        if (call.changed(position)) line += " (stored by the routine)";
        // A missing id is never looked up and prints as "." alone, whereas --id 7 without a list 7
        // prints "list id 7 (no such list)".
        if (SLIST* l = call.missing(position) ? nullptr : lists.from_id(id)) {
          shown.emplace_back(position, l);
          // Recorded whether the routine stored the id or the command line gave it, so the list is
          // deleted when the command ends.
          made.ids.push_back(id);
        }
        else if (!call.missing(position))
          line += " (no such list)";
        break;
      }
      case RoutineArg::result:
        // A result the routine left alone has no value to print, hence the test before the number
        // is read.
        line = "result " + (call.is_set(position) ? number_text(call.number(position))
                                                  : std::string("(not set)"));
        break;
      case RoutineArg::text_result:
        line = "text result " + (call.is_set(position) ? std::string(call.text(position))
                                                       : std::string("(not set)"));
        break;
    }
    std::printf("argument %d: %s\n", position, line.c_str());
  }
  // The lists are still there at this point, because CallLists deletes them only on return. A list
  // that two arguments lead to is printed under each of them.
  for (const auto& [position, list] : shown) {
    std::printf("\nargument %d, list %d:\n", position, list->id);
    if (!list_document(session.pool, ctx, list, options.digits, stdout))
      std::puts("(the list cannot be written as list XML)");
  }
  // Comes before the look at the results, so a nonzero status or a failed session gives
  // exit_failed even when a result is negative too.
  if (*result != 0 || !followed) return exit_failed;
  // A routine reports its own failures through its return code, a numeric
  // result: one below 0 fails the command, so that a script sees it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int32_t position = static_cast<int32_t>(i) + 1;
    // With status 0, a result of -2 ends the command with exit_result_failed; 0, a positive number
    // or a result not set leaves it at exit_ok.
    if (args[i].kind == RoutineArg::result && call.is_set(position) && call.number(position) < 0)
      return exit_result_failed;
  }
  return exit_ok;
}


}  // namespace qelhost
