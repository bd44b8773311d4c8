// What qelhost call and qelhost run share: the component modules loaded and
// one instance of a class made through the engine as a client makes it
// (component operation 0), methods of it called by name with text
// arguments through their stubs or their forwarders (--via), each reply
// printed, and the instance ended again (the class's delete by reference)
// with its environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component_call.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

// What --via takes, as the usage texts write it.
inline constexpr char via_usage[] = "[--via stub|forward]";

// Reads the value of the --via at words[i] into `road`, moving i onto it:
// "stub" or "forward". False, told on standard error as the command's
// (`command`), for a missing or unknown value.
bool read_via(const Words& words, std::size_t& i, const char* command,
              qel::platform::CallRoad& road);

// Loads every component module of the loader's directory and registers its
// class with the engine; modules whose entry is not built have no class.
void load_component_modules(qel::platform::Host& host, qel::platform::ModuleLoader& loader);

class ComponentInstance {
 public:
  explicit ComponentInstance(qel::platform::Host& host) : host_(host) {}
  ~ComponentInstance();  // ends the instance and the environment
  ComponentInstance(const ComponentInstance&) = delete;
  ComponentInstance& operator=(const ComponentInstance&) = delete;

  // Loads the component modules of the loader's directory, finds the class
  // and makes an instance of it; false with the reason in `error`.
  bool make(qel::platform::ModuleLoader& loader, const std::string& class_name, std::string& error);
  qel::platform::MethodCall call(std::string_view method, const std::vector<std::string>& args,
                                 qel::platform::CallRoad road);

 private:
  qel::platform::Host& host_;
  zyt_ctx env_{};
  bool env_made_ = false;
  zyt_comp_ref* ref_ = nullptr;
  zyt_class_object* class_object_ = nullptr;
  const zyt_typelib_class* typelib_class_ = nullptr;
};

// Prints a reply as qelhost prints it: "METHOD: status N", then the reply
// text as it is (with a newline after it when it ends without one), or
// whether an interface object came back. Empty when the call succeeded;
// otherwise why it failed: the call's error, a method status other than 0,
// or a reply document whose own status is not 0.
std::string print_reply(std::string_view method, const qel::platform::MethodCall& call);

// The status a reply document carries (its first item, "status"); none
// when the text does not begin so.
std::optional<long> reply_status(std::string_view text);

// The whole contents of a regular file; false with the reason in `error`
// (missing, unreadable, not a regular file, or holding a NUL byte, which a
// text argument cannot carry).
bool read_argument_file(const std::string& path, std::string& out, std::string& error);

}  // namespace qelhost
