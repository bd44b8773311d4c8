// qelhost routine: loads a module, calls one of its routines with the
// arguments of the command line (lists read from list-XML files, numbers,
// texts, list identifiers, results) and prints what the routine returned,
// every argument afterwards and every list an argument leads to as list XML.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/xml/vxexml.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/sbuf.h"
#include "src/runtime/slist_xml.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {
namespace {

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

// One argument of `qelhost routine` as the command line gives it.
struct RoutineArg {
  enum Kind { list, number, missing_number, text, list_id, missing_list_id, result, text_result };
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
      } else if (parse_whole(v, arg.num)) {
        arg.kind = RoutineArg::number;
      } else {
        problem = "--num " + std::string(v) + ": not a number";
        return false;
      }
    } else if (word == "--id") {
      if (!value(v)) return false;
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
// byte (a NUL-terminated parse would stop at an embedded NUL); false with the
// parser's reason and the line and column it stopped at, which it writes to the
// reader's journal, read here before the reader goes.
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

}  // namespace

int cmd_routine(const Options& options, const Words& words) {
  using qel::platform::RoutineCall;
  int32_t number = 0;
  if (words.size() < 3 || !parse_whole(words[2], number) || number < 1) {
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

  qel::platform::AssembledHost host;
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


}  // namespace qelhost
