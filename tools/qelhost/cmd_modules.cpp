// qelhost modules: loads every module of the module directory and prints, per
// module, its name, kind, release, build, date and whether its entry ran
// (with what it registered: routines, an appendage's vector, or the class of
// a component module, registered with the engine).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

int cmd_modules(const Options& options, const Words&) {
  const std::string& dir = options.module_dir;
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  qel::platform::ModuleLoader loader(host, dir);
  const ClassesEnded ended(host);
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
    // An appendage module registers its vector with the argument its entry got.
    for (const auto& [id, r] : host.part<qel::platform::Appendages>().registrations())
      if (r.argument == &m) entry += " (vector " + std::to_string(r.vector) + ")";
    // A component module's class, made and registered with the engine.
    const qel::module_row* row = qel::find_module_row(name);
    if (m.entry_ran() && row != nullptr && row->role == qel::module_role::component) {
      std::string problem;
      auto& classes = host.part<qel::platform::ComponentEngine>().classes();
      if (classes.load_module(loader, name, problem) != 0) {
        entry = "refused: " + problem;
        ++failures;
      }
      for (const auto& c : classes.classes())
        if (c.class_data == m.class_data) entry += " (class " + c.name + ")";
    }
    std::printf("%-9s %4u  %-7s %-20s %-12s %s\n", name.c_str(), m.desc->kind,
                qel::platform::image_text(m.image->release, sizeof m.image->release).c_str(),
                qel::platform::image_text(m.image->build_id, sizeof m.image->build_id).c_str(),
                qel::platform::image_text(m.image->build_date, sizeof m.image->build_date).c_str(),
                entry.c_str());
  }
  return failures == 0 ? exit_ok : exit_failed;
}

}  // namespace qelhost
