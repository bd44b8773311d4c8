// qelhost: starts the platform, loads the modules of the module directory and
// reports on them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/function_tables.h"
#include "platform/host/host.h"
#include "platform/host/host_paths.h"
#include "platform/host/module_loader.h"

namespace {

const char usage[] =
    "usage: qelhost [--module-dir DIR] [--root DIR] COMMAND\n"
    "\n"
    "Commands:\n"
    "  modules        load every module of the module directory and print, per\n"
    "                 module, its name, kind, release, build, date and whether\n"
    "                 its entry ran (with the number of functions a routine or\n"
    "                 window-method module registered)\n"
    "\n"
    "Options:\n"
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string& dir = options.module_dir;
  if (const char* env = std::getenv("QEL_MODULE_DIR")) dir = env;
  if (dir.empty()) dir = QEL_DEFAULT_MODULE_DIR;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
  std::fputs(usage, stderr);
  return 2;
}
