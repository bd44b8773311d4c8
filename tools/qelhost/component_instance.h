// What qelhost call and qelhost run share: the component modules loaded and
// one instance of a class made through the engine as a client makes it
// (component operation 0), methods of it called by name with text
// arguments by one of four roads (--via), each reply printed, and the
// instance ended again (the class's delete by reference) with its
// environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component_call.h"
#include "platform/engine/component_classes.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

// How a method is reached: its stub, its forwarder (component_call.h), the
// method entry of the instance's COM object, or by name through the COM
// object's IDispatch as a late-bound automation client calls it
// (com_roads.h).
enum class Road { stub, forward, com, dispatch };

// What --via takes, as the usage texts write it.
inline constexpr char via_usage[] = "[--via stub|forward|com|dispatch]";

// Reads the value of the --via at words[i] into `road`, moving i onto it.
// False, told on standard error as the command's (`command`), for a missing
// or unknown value.
bool read_via(const Words& words, std::size_t& i, const char* command, Road& road);

// What a call by any road came to. The COM roads answer HRESULTs: S_OK is
// status 0 and 0x80040200 + s the method's status s, so that every road
// prints the same; any other HRESULT the call answered is kept here, and the
// call failed with it.
struct CallResult {
  qel::platform::MethodCall call;
  std::optional<int32_t> hresult;
};

// Loads every component module of the loader's directory and registers its
// class with the engine; modules whose entry failed have no class.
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
  CallResult call(std::string_view method, const std::vector<std::string>& args, Road road);
  // Calls the method of slot `slot` (one without parameters that answers an
  // interface, such as a factory) by the road, and hands what it answered to
  // `kept` instead of releasing it: the engine's interface object on the
  // stub and forward roads, the COM object on the com and dispatch roads.
  CallResult call_keeping(std::size_t slot, Road road, void*& kept);
  // Ends the instance and its environment now (the destructor does it
  // otherwise); the status the class's delete answered, 0 when there was no
  // instance.
  int32_t end();
  bool live() const { return ref_ != nullptr; }

  const zyt_typelib_class& typelib_class() const { return *typelib_class_; }
  // The type library that holds the class's record; null when no loaded
  // module carries it.
  const zyt_typelib* typelib() const { return typelib_; }

 private:
  qel::platform::Host& host_;
  zyt_ctx env_{};
  bool env_made_ = false;
  zyt_comp_ref* ref_ = nullptr;
  zyt_class_object* class_object_ = nullptr;
  const zyt_typelib_class* typelib_class_ = nullptr;
  const zyt_typelib* typelib_ = nullptr;
};

// Calls `function`, a stub or a forwarder, with the words `first` (the
// instance's reference or an interface object), `env`, the arguments
// converted by the parameters of `method` and its result cell, and reads
// what it answered: a text copied out of its output string (given back
// through `classes`); an interface object handed to `kept` when it is not
// null, else released through its operation 1. `name` is the method as the
// messages name it.
CallResult call_entry(qel::platform::ComponentClasses& classes, zyt_ctx* env,
                      const void* function, uintptr_t first, const zyt_typelib_method& method,
                      std::string_view name, const std::vector<std::string>& args,
                      void** kept = nullptr);

// Releases an engine interface object through its operation 1; the status.
int32_t release_interface(zyt_iface_object* iface, zyt_ctx* env);

// The type library, among those the loaded component modules carry, that
// holds the record `cls`; null when none does.
const zyt_typelib* typelib_holding(qel::platform::ModuleLoader& loader,
                                   const zyt_typelib_class* cls);

// Prints a reply as qelhost prints it: "METHOD: status N" (or "METHOD: NAME
// 0xHRESULT" for an HRESULT that is no method status), then the reply text as
// it is (with a newline after it when it ends without one), or whether an
// interface object came back (and whether it was released or, `kept`, is
// held by the caller). Empty when the call succeeded; otherwise why it
// failed: the call's error, a method status other than 0, such an HRESULT,
// a reply document whose own status is not 0, or a method document that
// carries an error. With `written_to`, the
// reply went to that file instead: the status line ends "(reply written to
// FILE)" and the text is not printed.
std::string print_reply(std::string_view method, const CallResult& result, bool kept = false,
                        std::string_view written_to = {});

// The status a reply document carries (its first item, "status"); none
// when the text does not begin so.
std::optional<long> reply_status(std::string_view text);

// The error text of a method document (its element errormsg, empty when
// there is none); none when the text is no method document.
std::optional<std::string> method_error(std::string_view text);

// The whole contents of a regular file; false with the reason in `error`
// (missing, unreadable, not a regular file, or holding a NUL byte, which a
// text argument cannot carry).
bool read_argument_file(const std::string& path, std::string& out, std::string& error);

}  // namespace qelhost
