// What the commands of qelhost share: the settings the options give, the exit
// statuses, the command's words, starting the host and reading whole numbers.
// A command is one function in a file of its own (cmd_NAME.cpp), declared
// here and named by one row of the command table in main.cpp.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/engine/component_engine.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/quser_library.h"
#include "platform/host/files/work_library.h"
#include "platform/host/host.h"
#include "platform/host/text/options.h"
#include "platform/store/help_library.h"
#include "tools/qelhost/left_check.h"

namespace qelhost {

// Settings every command's host starts with.
struct Options {
  std::string module_dir;
  std::string root;
  std::vector<std::string> libs;  // NAME=PATH[:ro] of --lib
  std::vector<std::string> host_options;  // NAME=TEXT of --option
  int digits = 0;  // significant digits of printed numbers; 0: the 12-character form
  bool log = false;  // echo the host log to standard error
  std::string svg_dir;  // --svg: where the pictures of the windows go; empty for none
  bool check_left = false;  // --check-left: a command that leaves something live fails
};

// Exit statuses of qelhost.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;         // nothing to call, or the call itself failed
constexpr int exit_usage = 2;          // a malformed command line
constexpr int exit_result_failed = 3;  // the routine ran and set a numeric result below 0

// The words of the command line from the command's name on.
using Words = std::vector<std::string_view>;

// The commands; each returns the exit status.
int cmd_modules(const Options& options, const Words& words);
int cmd_services(const Options& options, const Words& words);
int cmd_routine(const Options& options, const Words& words);
int cmd_lib(const Options& options, const Words& words);
int cmd_new(const Options& options, const Words& words);
int cmd_call(const Options& options, const Words& words);
int cmd_run(const Options& options, const Words& words);
int cmd_typeinfo(const Options& options, const Words& words);
int cmd_wm(const Options& options, const Words& words);
// lib put-entry and lib get-entry (words[1] says which), from cmd_lib.
int cmd_lib_entry(const Options& options, const Words& words);

// What a status of argument unpacking means, for a routine or window method
// that returns one; null for any other status.
const char* status_meaning(int32_t status);

// The usage text of lib.
extern const char lib_usage[];
// A store status as the host prints it, with the store's detail of it.
std::string store_status_text(int32_t status);

// Ends the classes the engine made from component modules; declared after
// the module loader, so that the classes end before the modules are unloaded.
struct ClassesEnded {
  explicit ClassesEnded(qel::platform::Host& host) : host(host) {}
  ~ClassesEnded() { host.part<qel::platform::ComponentEngine>().classes().end_classes(); }
  ClassesEnded(const ClassesEnded&) = delete;
  ClassesEnded& operator=(const ClassesEnded&) = delete;
  qel::platform::Host& host;
};

// Sets the host up as the options say, with WORK assigned; false (with the
// reason on standard error) for a --root that is not a directory.
inline bool start_host(qel::platform::Host& host, const Options& options) {
  if (options.log) host.log().echo_to(stderr);
  if (!options.root.empty() && !host.part<qel::platform::HostPaths>().set_root(options.root)) {
    std::fprintf(stderr, "qelhost: --root %s is not a directory\n", options.root.c_str());
    return false;
  }
  // WORK is where data sets named without a library live; a root that cannot
  // hold it leaves it unassigned, which the log tells (--log shows it).
  if (host.part<qel::platform::WorkLibrary>().assign() != 0)
    host.log().write("WARNING: The library WORK cannot be made under the root (Q:\\WORK).");
  for (const std::string& lib : options.libs) {
    const std::size_t eq = lib.find('=');
    std::string path = lib.substr(eq + 1);
    int32_t flags = 0;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ":ro") == 0) {
      path.resize(path.size() - 3);
      flags = qel::platform::host_libref_read_only;
    }
    if (host.part<qel::platform::HostLibrefs>().assign(lib.substr(0, eq), path, {}, flags) != 0) {
      std::fprintf(stderr,
                   "qelhost: --lib %s: not a libref and an existing directory under the root\n",
                   lib.c_str());
      return false;
    }
  }
  // QELHELP holds the frames the display modules open; it is built here
  // when missing or written by another version of the platform.
  if (qel::store::assign_help_library(host) != 0)
    host.log().write("WARNING: The library QELHELP cannot be made under the root (Q:\\QELHELP).");
  // QELUSER is the user's library, where the search path a user sets is kept
  // for the next process; a --lib QELUSER=PATH stands instead.
  if (host.part<qel::platform::QelUserLibrary>().assign() != 0)
    host.log().write("WARNING: The library QELUSER cannot be made under the root (Q:\\QELUSER).");
  for (const std::string& option : options.host_options) {
    const std::size_t eq = option.find('=');
    if (!host.part<qel::platform::HostOptions>().set_text(option.substr(0, eq),
                                                          option.substr(eq + 1))) {
      std::fprintf(stderr, "qelhost: --option %s: not a text option\n", option.c_str());
      return false;
    }
  }
  return true;
}

// As above, for a command's own host: what is live once it is set up is
// what its end is compared with (--check-left).
inline bool start_host(CommandHost& host, const Options& options) {
  if (!start_host(static_cast<qel::platform::Host&>(host), options)) return false;
  host.take_baseline();
  return true;
}

// The whole text as a number of type T; false for anything else in it.
template <typename T>
bool parse_whole(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && at == end;
}

}  // namespace qelhost
