// qelhost call [--via stub|forward|com|dispatch] CLASS METHOD [ARG...]: makes
// an instance of the component class CLASS, calls its method METHOD with the
// arguments (each one text parameter in the method's order, @FILE a file's
// contents, integers in decimal) through its stub, its forwarder, its COM
// object's method entry or by name through its COM object's IDispatch,
// prints the status and the reply, and ends the instance. A call that fails
// or is refused, a method status other than 0 or a reply whose status is not
// 0, is told on standard error and makes the exit status 1. A component a
// Risk instance makes is asked of a Risk instance and called so, each step
// printed (cmd_component.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/held_component.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

int cmd_call(const Options& options, const Words& words) {
  // --via comes before the class: every word after the method is an argument.
  Road road = Road::stub;
  std::size_t at = 1;  // the class's word
  bool malformed = false;
  for (; at < words.size() && words[at] == "--via" && !malformed; ++at)
    if (!read_via(words, at, "call", road)) malformed = true;
  if (malformed || words.size() < at + 2) {
    std::fprintf(stderr,
                 "qelhost: call needs a class and a method: call %s CLASS METHOD [ARG...]\n",
                 via_usage);
    return exit_usage;
  }
  const std::string class_name(words[at]);
  const std::string method(words[at + 1]);
  std::vector<std::string> args;
  for (std::size_t i = at + 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.starts_with('@')) {
      std::string text;
      std::string error;
      if (!read_argument_file(std::string(word.substr(1)), text, error)) {
        std::fprintf(stderr, "qelhost: call: argument %zu: %s\n", i - at - 1, error.c_str());
        return exit_failed;
      }
      args.push_back(std::move(text));
    } else {
      args.emplace_back(word);
    }
  }

  // A component a Risk instance makes is called through one.
  if (const SubComponent* sub = find_subcomponent(class_name))
    return new_and_call_component(options, *sub, road, &method, args, "call");

  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  host.part<qel::platform::Appendages>().set_module_dir(options.module_dir);
  qel::platform::ModuleLoader loader(host, options.module_dir);
  const ClassesEnded ended(host);
  ComponentInstance instance(host);
  std::string error;
  if (!instance.make(loader, class_name, error)) {
    std::fprintf(stderr, "qelhost: call: %s\n", error.c_str());
    return exit_failed;
  }
  const CallResult done = instance.call(method, args, road);
  if (!done.call.called) {
    std::fprintf(stderr, "qelhost: call: %s\n", done.call.error.c_str());
    return exit_failed;
  }
  const std::string failure = print_reply(method, done);
  if (failure.empty()) return exit_ok;
  std::fprintf(stderr, "qelhost: call: %s\n", failure.c_str());
  return exit_failed;
}

}  // namespace qelhost
