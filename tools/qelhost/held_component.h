// The server components a Risk instance makes (Methods and the four type
// components): each is asked for through Risk's factory method, and lives as
// long as what the factory handed out is held, whether the Risk instance
// still lives or not (the component keeps the instance's request handle, not
// the instance). qelhost new, call and run hold one so and call its methods
// by the four roads: its stub and its forwarder through the engine's
// interface object the factory handed out (stub and forward), its method
// entry and IDispatch through the COM object a factory hands a COM caller
// (com and dispatch). The component's Init is Risk's to call: it is refused
// on every road.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"
#include "src/riskcomp/subcomponents.h"
#include "tools/qelhost/component_instance.h"

namespace qelhost {

using SubComponent = qel::riskcomp::SubComponent;

// The row of the sub-component table of that name (exact); null when none.
const SubComponent* find_subcomponent(std::string_view name);
// Every name of the table, "A, B, ... or E", for messages.
std::string subcomponent_names();
// The slot of the Risk method that makes `sub`: entry k - 1 of the table is
// the factory of slot k.
std::size_t factory_slot(const SubComponent& sub);

class HeldComponent {
 public:
  HeldComponent(qel::platform::Host& host, const SubComponent& sub) : host_(host), sub_(sub) {}
  ~HeldComponent();  // gives the hold back
  HeldComponent(const HeldComponent&) = delete;
  HeldComponent& operator=(const HeldComponent&) = delete;

  // Finds the component's class and its factory in `risk`'s type library,
  // then calls the factory by the road and holds what it handed out. False
  // with the reason in `error` when there is nothing to call (no class, no
  // factory); otherwise true with the factory's call in `factory` (held()
  // tells whether a component came of it) and its name in `factory_name`.
  bool make(ComponentInstance& risk, Road road, CallResult& factory, std::string& factory_name,
            std::string& error);
  // make, with the factory's reply printed as a call's: the reason the
  // component was not made ("X was not made: ..."), empty when it is held.
  std::string ask(ComponentInstance& risk, Road road);
  bool held() const { return object_ != nullptr; }
  std::string_view name() const { return sub_.name; }

  // Calls a public method of the held component by the road it was made by.
  CallResult call(std::string_view method, const std::vector<std::string>& args);
  // Gives the hold back (ending the component when it was the last); the
  // status the interface object's release answered (0 for a COM object,
  // whose release answers a count, and when nothing is held).
  int32_t release();

 private:
  qel::platform::Host& host_;
  const SubComponent& sub_;
  Road road_ = Road::stub;
  const zyt_typelib_class* cls_ = nullptr;
  // The environment the component's calls and its release run in, its own
  // so that it outlives the Risk instance's.
  zyt_ctx env_{};
  bool env_made_ = false;
  // The engine's interface object (stub, forward) or the COM object (com,
  // dispatch) the factory handed out.
  void* object_ = nullptr;
};

}  // namespace qelhost

namespace qelhost {

// qelhost new and call of a component a Risk instance makes: loads the
// component modules, makes a Risk instance, asks it for the component
// through its factory by the road, calls `method` with `args` on it when
// `method` is given (call), releases the component and then ends the Risk
// instance, printing each step with its status, what the engine still holds
// and the host's log. `command` ("new", "call") names the command in
// messages. The exit status: 0 when every step answered 0.
int new_and_call_component(const Options& options, const SubComponent& sub, Road road,
                           const std::string* method, const std::vector<std::string>& args,
                           const char* command);

}  // namespace qelhost
