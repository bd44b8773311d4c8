// qelhost new CLASS: loads the component modules of the module directory,
// makes an instance of the class CLASS through the engine as a client does
// (component operation 0) and ends it again (the class's delete by
// reference), printing each step with its status, what the engine still
// holds afterwards, and the host's log. A component a Risk instance makes
// (Methods, the type components) is asked of a Risk instance instead
// (cmd_component.cpp).
#include <cstdio>
#include <string>

#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/held_component.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

int cmd_new(const Options& options, const Words& words) {
  if (words.size() != 2) {
    std::fputs("qelhost: new needs one class name, such as Risk\n", stderr);
    return exit_usage;
  }
  const std::string class_name(words[1]);
  // A component a Risk instance makes is made by one.
  if (const SubComponent* sub = find_subcomponent(class_name))
    return new_and_call_component(options, *sub, Road::stub, nullptr, {}, "new");
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  host.part<qel::platform::Appendages>().set_module_dir(options.module_dir);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const ClassesEnded ended(host);
  auto& engine = host.part<qel::platform::ComponentEngine>();
  auto& classes = engine.classes();

  load_component_modules(host, loader);
  const auto found = classes.find_class(class_name);
  if (!found) {
    std::fprintf(stderr, "qelhost: no component module makes the class %s\n", class_name.c_str());
    return exit_failed;
  }
  std::printf("class %s: registered\n", class_name.c_str());

  zyt_ctx env;
  if (engine.init_environment(&env) != 0) {
    std::fputs("qelhost: the engine made no environment\n", stderr);
    return exit_failed;
  }
  zyt_comp_ref* ref = nullptr;
  const int32_t made = env.comp_ops->create(&env, &found->class_id, &ref);
  std::printf("new %s: status %d", class_name.c_str(), made);
  int status = exit_ok;
  if (made != 0) {
    std::printf("\n");
    status = exit_failed;
  } else {
    std::printf(", implementation records %lld\n", static_cast<long long>(classes.live_objects()));
    using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
    constexpr int delete_by_ref = 3;
    zyt_class_object* co = found->class_object;
    const int32_t ended_status =
        reinterpret_cast<DeleteFn>(const_cast<void*>(co->ops[delete_by_ref]))(co, &env, ref);
    std::printf("delete %s: status %d\n", class_name.c_str(), ended_status);
    if (ended_status != 0) status = exit_failed;
  }
  env.env_ops->end(&env);
  std::printf("left: component references %llu, implementation records %lld\n",
              static_cast<unsigned long long>(classes.live_refs()),
              static_cast<long long>(classes.live_objects()));
  std::printf("host log:\n");
  for (const std::string& line : host.log().lines()) std::printf("  %s\n", line.c_str());
  return status;
}

}  // namespace qelhost
