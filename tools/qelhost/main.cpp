// qelhost: starts the platform, loads the modules of the module directory and
// reports on them, or calls a routine of one module with arguments.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/function_tables.h"
#include "platform/host/host.h"
#include "platform/host/host_lists.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_routines.h"
#include "platform/host/module_loader.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/sbuf.h"
#include "src/runtime/slist_xml.h"

namespace {

const char usage[] =
    "usage: qelhost [--module-dir DIR] [--root DIR] COMMAND\n"
    "\n"
    "Commands:\n"
    "  modules        load every module of the module directory and print, per\n"
    "                 module, its name, kind, release, build, date and whether\n"
    "                 its entry ran (with the number of functions a routine or\n"
    "                 window-method module registered)\n"
    "  routine MODULE NUMBER ARG...\n"
    "                 load MODULE, call its routine NUMBER (1: the first it\n"
    "                 registered) with the arguments in order, and print what\n"
    "                 the routine returned, every result argument and every\n"
    "                 list afterwards as list XML. Each ARG is one of:\n"
    "                   --list FILE.xml  a host list read from a list-XML file\n"
    "                   --num X          a number; --num . a missing number\n"
    "                   --text T         a character value\n"
    "                   --id N           a list identifier; --id . or --id new\n"
    "                                    a missing one (the routine may store\n"
    "                                    the identifier of a list it made)\n"
    "                   --result         a numeric result\n"
    "                   --result-text    a character result\n"
    "                 The exit status is 0 when the routine ran and returned 0.\n"
    "\n"
    "Options (before the command):\n"
    "  --module-dir DIR  where the module libraries are (default: $QEL_MODULE_DIR,\n"
    "                    else the build's module directory)\n"
    "  --root DIR        the directory the modules' paths live under: C:\\x is\n"
    "                    DIR/C/x (default: the current directory); nothing\n"
    "                    outside it is read or written\n"
    "  --help            print this text\n";

// Settings every command's host starts with.
struct Options {
  std::string module_dir;
  std::string root;
};

bool start_host(qel::platform::Host& host, const Options& options) {
  if (!options.root.empty() && !host.part<qel::platform::HostPaths>().set_root(options.root)) {
    std::fprintf(stderr, "qelhost: --root %s is not a directory\n", options.root.c_str());
    return false;
  }
  return true;
}

int list_modules(const Options& options) {
  const std::string& dir = options.module_dir;
  qel::platform::Host host;
  if (!start_host(host, options)) return 2;
  qel::platform::ModuleLoader loader(host, dir);
  const std::vector<std::string> names = loader.available();
  if (names.empty()) {
    std::fprintf(stderr, "qelhost: no modules in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%-9s %4s  %-7s %-20s %-12s %s\n", "MODULE", "KIND", "RELEASE", "BUILD", "DATE",
              "ENTRY");
  int failures = 0;
  for (const std::string& name : names) {
    const qel::platform::LoadedModule& m = loader.load(name);
    if (m.image == nullptr) {
      std::printf("%-9s %s\n", name.c_str(), m.problem.c_str());
      ++failures;
      continue;
    }
    std::string entry = m.entry_ran()      ? "ran"
                        : m.entry_called ? "refused: " + m.problem
                                         : "not run: " + m.problem;
    if (const auto table = host.part<qel::platform::FunctionTables>().find(&m))
      entry += " (" + std::to_string(table->entries.size()) + " functions)";
    std::printf("%-9s %4u  %-7s %-20s %-12s %s\n", name.c_str(), m.desc->kind,
                qel::platform::image_text(m.image->release, sizeof m.image->release).c_str(),
                qel::platform::image_text(m.image->build_id, sizeof m.image->build_id).c_str(),
                qel::platform::image_text(m.image->build_date, sizeof m.image->build_date).c_str(),
                entry.c_str());
  }
  return failures == 0 ? 0 : 1;
}

// One argument of `qelhost routine` as the command line gives it.
struct RoutineArg {
  enum Kind { list, number, missing_number, text, list_id, missing_list_id, result, text_result };
  Kind kind;
  std::string value;  // the file of a list, the text of a character value
  double num = 0;
  int32_t id = 0;
};

bool parse_number(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end;
}

bool parse_id(std::string_view text, int32_t& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end;
}

// The routine's arguments; false (with the reason) for one that is malformed.
bool parse_routine_args(const std::vector<std::string_view>& words, std::size_t from,
                        std::vector<RoutineArg>& args, std::string& problem) {
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string_view word = words[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 == words.size()) {
        problem = std::string(word) + " needs a value";
        return false;
      }
      out = words[++i];
      return true;
    };
    std::string_view v;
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
    } else if (word == "--num") {
      if (!value(v)) return false;
      if (v == ".") {
        arg.kind = RoutineArg::missing_number;
      } else if (parse_number(v, arg.num)) {
        arg.kind = RoutineArg::number;
      } else {
        problem = "--num " + std::string(v) + ": not a number";
        return false;
      }
    } else if (word == "--id") {
      if (!value(v)) return false;
      if (v == "." || v == "new") {
        arg.kind = RoutineArg::missing_list_id;
      } else if (parse_id(v, arg.id)) {
        arg.kind = RoutineArg::list_id;
      } else {
        problem = "--id " + std::string(v) + ": not a list identifier";
        return false;
      }
    } else {
      problem = "unknown argument " + std::string(word);
      return false;
    }
    args.push_back(std::move(arg));
  }
  return true;
}

std::string number_text(double v) {
  if (!std::isfinite(v)) return ".";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// A host list as a list-XML document, the form --list reads.
bool list_document(host_pool* pool, slist_ctx* ctx, SLIST* list, std::string& out) {
  sbuf* header = sbuf_new_sized(pool, 0);
  if (header == nullptr || xmlw_footer(xmlw_header(header)) == nullptr || sbuf_failed(header)) {
    sbuf_free(header);
    return false;
  }
  const std::string_view framed(sbuf_data(header), sbuf_len(header));
  const std::size_t footer = framed.size() - 4;  // "</L>"
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  const bool written = sl2xml_write_list(&owner, list, 0) == 0;
  if (written) {
    out.assign(framed.substr(0, footer));
    if (owner.length > 0) out.append(owner.data, static_cast<std::size_t>(owner.length));
    out.append(framed.substr(footer));
    out += '\n';
  }
  if (owner.data != nullptr) pool->free(pool, owner.data);
  sbuf_free(header);
  return written;
}

// Reads a list-XML file into a new host list; null (with the reason) when
// the file cannot be read or parsed.
SLIST* read_list(qel::platform::HostLists& lists, host_pool* pool, slist_ctx* ctx,
                 const std::string& file, std::string& problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot read " + file;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  SLIST* list = lists.create(ctx, 84);
  if (list == nullptr) {
    problem = "cannot make a list for " + file;
    return nullptr;
  }
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  owner.target = list;
  owner.target_id = list->id;
  if (xml2sl_parse(&owner, text.str().c_str()) != 0) {
    problem = file + " is not a list-XML document";
    return nullptr;
  }
  return list;
}

// Pool and module state of the command's host, given back on every path.
struct RoutineSession {
  explicit RoutineSession(qel::platform::Host& host) { mcn_store_module_state(host.object(), nullptr); }
  ~RoutineSession() {
    if (pool != nullptr) pool->destroy(pool);
    mcn_store_module_state(nullptr, nullptr);
  }
  host_pool* pool = nullptr;
};

int call_routine(const Options& options, const std::vector<std::string_view>& words) {
  using qel::platform::RoutineCall;
  int32_t number = 0;
  if (words.size() < 3 || !parse_id(words[2], number) || number < 1) {
    std::fputs("qelhost: routine needs a module and a routine number (1 or more)\n", stderr);
    return 2;
  }
  const std::string module(words[1]);
  std::vector<RoutineArg> args;
  std::string problem;
  if (!parse_routine_args(words, 3, args, problem)) {
    std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
    return 2;
  }

  qel::platform::Host host;
  if (!start_host(host, options)) return 2;
  RoutineSession session(host);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const qel::platform::LoadedModule& m = loader.load(module);
  if (!m.entry_ran()) {
    std::fprintf(stderr, "qelhost: %s: %s\n", module.c_str(), m.problem.c_str());
    return 1;
  }
  session.pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "QELHOST");
  if (session.pool == nullptr) {
    std::fputs("qelhost: no memory for the routine's lists\n", stderr);
    return 1;
  }
  auto& routines = host.part<qel::platform::HostRoutines>();
  auto& lists = host.part<qel::platform::HostLists>();
  slist_ctx* ctx = routines.context();
  RoutineCall call(ctx);
  std::vector<SLIST*> read(args.size(), nullptr);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const RoutineArg& a = args[i];
    switch (a.kind) {
      case RoutineArg::list:
        read[i] = read_list(lists, session.pool, ctx, a.value, problem);
        if (read[i] == nullptr) {
          std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
          return 1;
        }
        call.add_list(read[i]);
        break;
      case RoutineArg::number: call.add_number(a.num); break;
      case RoutineArg::missing_number: call.add_missing_number(); break;
      case RoutineArg::text: call.add_text(a.value); break;
      case RoutineArg::list_id: call.add_list_id(a.id); break;
      case RoutineArg::missing_list_id: call.add_missing_list_id(); break;
      case RoutineArg::result: call.add_result(); break;
      case RoutineArg::text_result: call.add_text_result(); break;
    }
  }

  const std::optional<int32_t> result = routines.call(&m, number, call);
  if (!result) {
    const auto table = host.part<qel::platform::FunctionTables>().find(&m);
    std::fprintf(stderr, "qelhost: %s has no routine %d (it registered %zu)\n", module.c_str(),
                 number, table ? table->entries.size() : std::size_t{0});
    return 1;
  }
  std::printf("routine %d of %s returned %d\n", number, module.c_str(), *result);

  // Every argument, then every list an argument leads to.
  std::vector<std::pair<int32_t, SLIST*>> shown;
  for (std::size_t i = 0; i < args.size(); ++i) {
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
      case RoutineArg::list_id:
      case RoutineArg::missing_list_id: {
        const int32_t id = call.list_id(position);
        line = call.missing(position) ? "list id ." : "list id " + std::to_string(id);
        if (call.changed(position)) line += " (stored by the routine)";
        if (SLIST* l = call.missing(position) ? nullptr : lists.from_id(id))
          shown.emplace_back(position, l);
        else if (!call.missing(position))
          line += " (no such list)";
        break;
      }
      case RoutineArg::result:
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
  for (const auto& [position, list] : shown) {
    std::string xml;
    std::printf("\nargument %d, list %d:\n", position, list->id);
    if (list_document(session.pool, ctx, list, xml))
      std::fputs(xml.c_str(), stdout);
    else
      std::puts("(the list cannot be written as list XML)");
  }
  return *result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string& dir = options.module_dir;
  if (const char* env = std::getenv("QEL_MODULE_DIR")) dir = env;
  if (dir.empty()) dir = QEL_DEFAULT_MODULE_DIR;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!rest.empty() && rest[0] == "routine") {  // the routine's own arguments
      rest.push_back(arg);
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--module-dir") {
      if (i + 1 == argc) {
        std::fputs("qelhost: --module-dir needs a directory\n", stderr);
        return 2;
      }
      dir = argv[++i];
      continue;
    }
    if (arg == "--root") {
      if (i + 1 == argc) {
        std::fputs("qelhost: --root needs a directory\n", stderr);
        return 2;
      }
      options.root = argv[++i];
      continue;
    }
    rest.push_back(arg);
  }
  if (rest.size() == 1 && rest[0] == "modules") return list_modules(options);
  if (!rest.empty() && rest[0] == "routine") return call_routine(options, rest);
  std::fputs(usage, stderr);
  return 2;
}
