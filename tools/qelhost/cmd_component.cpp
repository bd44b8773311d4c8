// qelhost new COMPONENT and call COMPONENT METHOD: the component made by a
// Risk instance's factory, each step printed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/held_component.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

namespace {
constexpr char risk_class[] = "Risk";
}  // namespace

// With a null method the component is only made and released; args are then unused. Failing to
// start the host, make Risk or find the class returns at once, without the closing counts and log.
// Any later failure is kept in status, so the teardown steps still run and print.
int new_and_call_component(const Options& options, const SubComponent& sub, Road road,
                           const std::string* method, const std::vector<std::string>& args,
                           const char* command) {
  const std::string name(sub.name);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  host.part<qel::platform::Appendages>().set_module_dir(options.module_dir);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  // Declared after the loader and the host, so it is destroyed before both of them, on the early
  // returns too.
  const ClassesEnded ended(host);
  auto& classes = host.part<qel::platform::ComponentEngine>().classes();
  // Counts anew at each call, so each printed line shows the records live at that step.
  const auto records = [&] { return static_cast<long long>(classes.live_objects()); };

  int status = exit_ok;
  {
    // The inner scope destroys the component, then Risk, before the closing counts are taken.
    ComponentInstance risk(host);
    std::string error;
    if (!risk.make(loader, risk_class, error)) {
      std::fprintf(stderr, "qelhost: %s: %s\n", command, error.c_str());
      return exit_failed;
    }
    if (!classes.find_class(name)) {
      std::fprintf(stderr, "qelhost: %s: no component module makes the class %s\n", command,
                   name.c_str());
      return exit_failed;
    }
    std::printf("class %s: registered\nclass %s: registered\n", risk_class, name.c_str());
    std::printf("new %s: status 0, implementation records %lld\n", risk_class, records());

    HeldComponent component(host, sub);
    const std::string why = component.ask(risk, road);
    // Held and the reason are tested apart: a component that is held although ask gave a reason is
    // still called and released, but the exit status is 1.
    if (component.held())
      std::printf("%s held: implementation records %lld\n", name.c_str(), records());
    if (!why.empty()) {
      std::fprintf(stderr, "qelhost: %s: %s\n", command, why.c_str());
      status = exit_failed;
    }
    if (component.held()) {
      if (method != nullptr) {
        const std::string label = name + "." + *method;
        const CallResult done = component.call(*method, args);
        // Either way an empty text means success.
        std::string failure = done.call.called ? print_reply(label, done) : done.call.error;
        if (!failure.empty()) {
          std::fprintf(stderr, "qelhost: %s: %s\n", command, failure.c_str());
          status = exit_failed;
        }
      }
      // Released in a statement of its own, since the order in which printf's arguments are
      // evaluated is unspecified and the count must follow the release. It also comes before Risk
      // ends, even after a failed call.
      const int32_t released = component.release();
      std::printf("release %s: status %d, implementation records %lld\n", name.c_str(), released,
                  records());
      if (released != 0) status = exit_failed;
    }
    const int32_t deleted = risk.end();
    std::printf("delete %s: status %d\n", risk_class, deleted);
    if (deleted != 0) status = exit_failed;
  }
  std::printf("left: component references %llu, implementation records %lld\n",
              static_cast<unsigned long long>(classes.live_refs()), records());
  std::printf("host log:\n");
  for (const std::string& line : host.log().lines()) std::printf("  %s\n", line.c_str());
  return status;
}

}  // namespace qelhost
