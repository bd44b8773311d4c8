// qelhost: starts the platform, loads the modules of the module directory and
// reports on them, or calls a routine of one module with arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/modules/function_tables.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/loader.h"
#include "platform/xml/vxexml.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/sbuf.h"
#include "src/runtime/slist_xml.h"

namespace {

const char usage[] =
    "usage: qelhost [--module-dir DIR] [--root DIR] [--digits N] [--log] COMMAND\n"
    "\n"
    "Commands:\n"
    "  modules        load every module of the module directory and print, per\n"
    "                 module, its name, kind, release, build, date and whether\n"
    "                 its entry ran (with the number of functions a routine or\n"
    "                 window-method module registered)\n"
    "  services       print every host service the modules can call, one per\n"
    "                 line: vector/slot, name, and the platform unit that\n"
    "                 serves it, or \"trap\" where the platform does not yet\n"
    "  routine MODULE NUMBER ARG...\n"
    "                 load MODULE, call its routine NUMBER (1: the first it\n"
    "                 registered) with the arguments in order, and print what\n"
    "                 the routine returned, every result argument and every\n"
    "                 list afterwards as list XML. Each ARG is one of:\n"
    "                   --list FILE.xml  a host list read from a list-XML file,\n"
    "                                    a regular file of at most 16 MiB\n"
    "                   --num X          a number; --num . a missing number\n"
    "                   --text T         a character value\n"
    "                   --id N           a list identifier; --id . or --id new\n"
    "                                    a missing one (the routine may store\n"
    "                                    the identifier of a list it made)\n"
    "                   --result         a numeric result\n"
    "                   --result-text    a character result\n"
    "                 Exit status: 0 the routine ran, returned 0 and set no\n"
    "                 numeric result below 0; 3 it ran but set a numeric\n"
    "                 result below 0 (a return code that reports a failure,\n"
    "                 such as -998 invalid input); 1 the module, the routine\n"
    "                 or a list file cannot be used, or the routine returned\n"
    "                 a status (-2003 too few arguments, -2004 too many, -2006\n"
    "                 one of the wrong kind); 2 a malformed command line.\n"
    "\n"
    "Routines of qelmated (examples/README shows each one at work):\n"
    "  1  --list MATRIX --num TOL --id REPORT --result [--result-text]\n"
    "     replaces MATRIX by its inverse\n"
    "  2  --list MATRIX --text OPERATION --list OPERANDS --num TOL --id REPORT\n"
    "     --result [--result-text]\n"
    "     applies OPERATION to MATRIX: NONE, IDENTITY, COV2CORR (OPERANDS\n"
    "     may be empty); ADDDIAG, MULTDIAG, MULTMAT by the number PARAMETER of\n"
    "     OPERANDS; CORR2COV by the number VARIANCES in each variable's\n"
    "     sublist of OPERANDS; ELEM, SWEEP on the first variable that has a\n"
    "     sublist in OPERANDS, and ADD, MULT on it by its number PARAMETER\n"
    "  3  --list VALUES --list NAMES --num TOL --list OUTPUT --id REPORT\n"
    "     --result [--result-text]\n"
    "     appends to OUTPUT the matrix whose packed lower triangle VALUES holds\n"
    "     (row by row: 1,1 2,1 2,2 3,1 ...), its variables named by NAMES\n"
    "  MATRIX holds one sublist per variable, named by the variable (the names\n"
    "  distinct), with one number per variable. TOL: the tolerance of zero\n"
    "  pivots (--num . for 1e-12). REPORT receives POSDEF, DETERMINANT, TRACE,\n"
    "  POSITIVE, NEGATIVE, ZERO, SINGULAR (--id new: a new list). The --result\n"
    "  is the return code: 0 done, -997 singular matrix or failed sweep, -998\n"
    "  invalid input or unknown operation, -999 no memory; --result-text gets\n"
    "  the message.\n"
    "\n"
    "Options (before the command):\n"
    "  --module-dir DIR  where the module libraries are (default: $QEL_MODULE_DIR,\n"
    "                    else the build's module directory)\n"
    "  --root DIR        the directory the modules' paths live under: C:\\x is\n"
    "                    DIR/C/x (default: the current directory); nothing\n"
    "                    outside it is read or written\n"
    "  --digits N        write the numbers of the lists printed with N\n"
    "                    significant digits (1 to 17) instead of the\n"
    "                    12-character form lists are exchanged in; with 17 a\n"
    "                    list read back holds the very same numbers\n"
    "  --log             write the host's log lines (messages of the modules,\n"
    "                    services not provided, ...) to standard error as they\n"
    "                    come\n"
    "  --help            print this text\n";

// Settings every command's host starts with.
struct Options {
  std::string module_dir;
  std::string root;
  int digits = 0;  // significant digits of printed numbers; 0: the 12-character form
  bool log = false;  // echo the host log to standard error
};

// Exit statuses of qelhost.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;         // nothing to call, or the call itself failed
constexpr int exit_usage = 2;          // a malformed command line
constexpr int exit_result_failed = 3;  // the routine ran and set a numeric result below 0

// What the argument statuses of the routine calls mean, for a routine that
// returns one (a routine returns the status of its argument unpacking).
struct StatusMeaning {
  int32_t status;
  const char* meaning;
};
constexpr StatusMeaning call_statuses[] = {
    {wm_status_bad_call, "the host does not know the call"},
    {wm_status_bad_counts, "the routine declares argument counts the host refuses"},
    {wm_status_too_few, "too few arguments: fewer than the routine takes"},
    {wm_status_too_many, "too many arguments: more than the routine takes"},
    {wm_status_unknown_code, "the routine declares an argument type the host does not know"},
    {wm_status_kind_mismatch,
     "an argument of the wrong kind: one is not the kind the routine takes at its position"},
    {wm_status_bad_position, "the routine set a result at a position with no argument"},
    {wm_status_not_result, "the routine set a result into an argument that is not a result"},
    {wm_status_bad_text, "the routine set a text without a pointer, or longer than 32767 bytes"},
};

const char* status_meaning(int32_t status) {
  for (const StatusMeaning& s : call_statuses)
    if (s.status == status) return s.meaning;
  return nullptr;
}

bool start_host(qel::platform::Host& host, const Options& options) {
  if (options.log) host.log().echo_to(stderr);
  if (!options.root.empty() && !host.part<qel::platform::HostPaths>().set_root(options.root)) {
    std::fprintf(stderr, "qelhost: --root %s is not a directory\n", options.root.c_str());
    return false;
  }
  return true;
}

int list_modules(const Options& options) {
  const std::string& dir = options.module_dir;
  qel::platform::Host host;
  if (!start_host(host, options)) return exit_usage;
  qel::platform::ModuleLoader loader(host, dir);
  const std::vector<std::string> names = loader.available();
  if (names.empty()) {
    std::fprintf(stderr, "qelhost: no modules in %s\n", dir.c_str());
    return exit_failed;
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
  return failures == 0 ? exit_ok : exit_failed;
}

// Every row of the host service table with the unit that serves it, or
// "trap"; the services a module provides are not in the host's table.
int list_services(const Options& options) {
  qel::platform::Host host;
  if (!start_host(host, options)) return exit_usage;
  std::printf("%-8s %-40s %s\n", "SLOT", "SERVICE", "SERVED BY");
  for (const qel::host_service_row& row : qel::host_service_table) {
    const std::string slot = std::to_string(row.vector) + "/" + std::to_string(row.slot);
    const char* unit = host.served_by(row.vector, row.slot);
    std::printf("%-8s %-40s %s\n", slot.c_str(), row.name, unit != nullptr ? unit : "trap");
  }
  return exit_ok;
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

bool parse_digits(std::string_view text, int& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end && out >= 1 && out <= 17;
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

// A host list as a list-XML document, the form --list reads; its numbers with
// `digits` significant digits when that is above 0.
bool list_document(host_pool* pool, slist_ctx* ctx, SLIST* list, int digits, std::string& out) {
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
  owner.digits = digits;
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

// The most --list reads of a file: the longest document the XML extension
// hands to expat whole.
constexpr int64_t max_list_file_bytes = qel::platform::vxexml_whole_document_bytes;
static_assert(max_list_file_bytes == int64_t{16} << 20, "the help text and messages say 16 MiB");

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The whole text of a list-XML file: a regular file of at most
// max_list_file_bytes that holds no NUL, so that the parser gets every byte.
// Anything but a regular file is refused before it is opened, and the file is
// opened without waiting, so that no read can block.
bool read_list_file(const std::string& file, std::string& text, std::string& problem) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = file + " is " + file_kind(st.st_mode) + ", not a regular file";
    return false;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  std::string too_large = file + " is larger than " + std::to_string(max_list_file_bytes) +
                          " bytes (16 MiB), the most --list reads";
  bool ok = ::fstat(fd, &st) == 0;  // the file opened may not be the one looked at
  if (!ok) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = file + " is " + file_kind(st.st_mode) + ", not a regular file";
    ok = false;
  } else if (st.st_size > max_list_file_bytes) {
    problem = too_large;
    ok = false;
  }
  text.clear();
  if (ok) text.reserve(static_cast<std::size_t>(st.st_size));
  // One byte beyond the limit tells a file that grew past it.
  while (ok && static_cast<int64_t>(text.size()) <= max_list_file_bytes) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "cannot read " + file + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (ok && static_cast<int64_t>(text.size()) > max_list_file_bytes) {
    problem = too_large;
    ok = false;
  }
  if (const void* nul = ok ? std::memchr(text.data(), '\0', text.size()) : nullptr) {
    problem = file + " holds a NUL byte at offset " +
              std::to_string(static_cast<const char*>(nul) - text.data()) +
              "; a list-XML document holds none";
    ok = false;
  }
  return ok;
}

// Parses a document into the owner's target list, handing the parser every
// byte; false with the parser's reason and the line and column it stopped at,
// which it writes to the reader's journal.
bool parse_list(qel::platform::HostJournals& journals, slxml_owner& owner,
                const std::string& text, std::string& why) {
  xml2sl_ctx* reader = xml2sl_parser_create(&owner);
  if (reader == nullptr) {
    why = "no list-XML reader could be made";
    return false;
  }
  const int32_t rc = reader->parser->parse(reader->parser, text.data(),
                                           static_cast<int64_t>(text.size()), 1);
  if (rc != 0) {
    why = "the parse failed with status " + std::to_string(rc);
    for (const qel::platform::JournalEntry& e : journals.entries(reader->journal)) {
      if (e.level != host_journal_error) continue;
      const std::size_t at = e.text.find("line ");  // after the parser's name
      why = at == std::string::npos ? e.text : e.text.substr(at);
    }
  }
  xml2sl_parser_destroy(reader);
  return rc == 0;
}

// Reads a list-XML file into a new host list; null (with the reason) when
// the file cannot be read or parsed.
SLIST* read_list(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                 const std::string& file, std::string& problem) {
  std::string text;
  if (!read_list_file(file, text, problem)) return nullptr;
  SLIST* list = host.part<qel::platform::HostLists>().create(ctx, 84);
  if (list == nullptr) {
    problem = "cannot make a list for " + file;
    return nullptr;
  }
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  owner.target = list;
  owner.target_id = list->id;
  std::string why;
  if (!parse_list(host.part<qel::platform::HostJournals>(), owner, text, why)) {
    problem = file + " is not a list-XML document: " + why;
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
    return exit_usage;
  }
  const std::string module(words[1]);
  std::vector<RoutineArg> args;
  std::string problem;
  if (!parse_routine_args(words, 3, args, problem)) {
    std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
    return exit_usage;
  }

  qel::platform::Host host;
  if (!start_host(host, options)) return exit_usage;
  RoutineSession session(host);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const qel::platform::LoadedModule& m = loader.load(module);
  if (!m.entry_ran()) {
    std::fprintf(stderr, "qelhost: %s: %s\n", module.c_str(), m.problem.c_str());
    return exit_failed;
  }
  session.pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "QELHOST");
  if (session.pool == nullptr) {
    std::fputs("qelhost: no memory for the routine's lists\n", stderr);
    return exit_failed;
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
        read[i] = read_list(host, session.pool, ctx, a.value, problem);
        if (read[i] == nullptr) {
          std::fprintf(stderr, "qelhost: routine: %s\n", problem.c_str());
          return exit_failed;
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
    return exit_failed;
  }
  std::printf("routine %d of %s returned %d", number, module.c_str(), *result);
  if (const char* meaning = status_meaning(*result)) std::printf(": %s", meaning);
  std::putchar('\n');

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
    if (list_document(session.pool, ctx, list, options.digits, xml))
      std::fputs(xml.c_str(), stdout);
    else
      std::puts("(the list cannot be written as list XML)");
  }
  if (*result != 0) return exit_failed;
  // A routine reports its own failures through its return code, a numeric
  // result: one below 0 fails the command, so that a script sees it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int32_t position = static_cast<int32_t>(i) + 1;
    if (args[i].kind == RoutineArg::result && call.is_set(position) && call.number(position) < 0)
      return exit_result_failed;
  }
  return exit_ok;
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
      return exit_ok;
    }
    if (arg == "--module-dir") {
      if (i + 1 == argc) {
        std::fputs("qelhost: --module-dir needs a directory\n", stderr);
        return exit_usage;
      }
      dir = argv[++i];
      continue;
    }
    if (arg == "--digits") {
      int digits = 0;
      if (i + 1 == argc || !parse_digits(argv[i + 1], digits)) {
        std::fputs("qelhost: --digits needs a number of digits from 1 to 17\n", stderr);
        return exit_usage;
      }
      options.digits = digits;
      ++i;
      continue;
    }
    if (arg == "--log") {
      options.log = true;
      continue;
    }
    if (arg == "--root") {
      if (i + 1 == argc) {
        std::fputs("qelhost: --root needs a directory\n", stderr);
        return exit_usage;
      }
      options.root = argv[++i];
      continue;
    }
    rest.push_back(arg);
  }
  if (rest.size() == 1 && rest[0] == "modules") return list_modules(options);
  if (rest.size() == 1 && rest[0] == "services") return list_services(options);
  if (!rest.empty() && rest[0] == "routine") return call_routine(options, rest);
  std::fputs(usage, stderr);
  return exit_usage;
}
