// A server component held through what Risk's factory handed out.
#include "tools/qelhost/held_component.h"

#include <cstdio>

#include "platform/engine/component_engine.h"
#include "tools/qelhost/com_roads.h"

namespace qelhost {

// Answers a pointer into the table itself, which factory_slot needs for its arithmetic.
const SubComponent* find_subcomponent(std::string_view name) {
  for (const SubComponent& sub : qel::riskcomp::subcomponents)
    if (sub.name == name) return &sub;
  return nullptr;
}

std::string subcomponent_names() {
  std::string names;
  const std::size_t n = qel::riskcomp::subcomponents.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The last separator is " or ", so the names A, B and C come out as "A, B or C".
    if (k != 0) names += k + 1 == n ? " or " : ", ";
    names += qel::riskcomp::subcomponents[k].name;
  }
  return names;
}

std::size_t factory_slot(const SubComponent& sub) {
  // The slot comes from the address of `sub`, which must therefore be a row of the table and not a
  // copy. The first row gives slot 1.
  return static_cast<std::size_t>(&sub - qel::riskcomp::subcomponents.data()) + 1;
}

HeldComponent::~HeldComponent() {
  // A destructor can return nothing, so a status other than 0 is told on standard error. After an
  // explicit release this call finds nothing to do and answers 0.
  if (const int32_t released = release(); released != 0)
    std::fprintf(stderr, "qelhost: releasing %.*s answered %d\n",
                 static_cast<int>(sub_.name.size()), sub_.name.data(), released);
}

bool HeldComponent::make(ComponentInstance& risk, Road road, CallResult& factory,
                         std::string& factory_name, std::string& error) {
  const std::string name(sub_.name);
  auto& engine = host_.part<qel::platform::ComponentEngine>();
  auto& classes = engine.classes();
  const auto found = classes.find_class(name);
  cls_ = found ? classes.typelib_class(found->class_id) : nullptr;
  if (cls_ == nullptr) {
    error = "no component module makes the class " + name;
    return false;
  }
  const zyt_typelib_class& risk_class = risk.typelib_class();
  const std::size_t slot = factory_slot(sub_);
  // The bound is tested before the method is read. The other two tests matter because call_keeping
  // passes no arguments and expects an interface back.
  if (slot >= risk_class.method_count || risk_class.methods[slot].result != zyt_result_iface ||
      risk_class.methods[slot].param_count != 0) {
    error = qel::platform::utf8_of(risk_class.name) + " has no factory of " + name;
    return false;
  }
  factory_name = qel::platform::utf8_of(risk_class.methods[slot].name);
  // The environment is made once, and a later make reuses it until release ends it.
  if (!env_made_) {
    if (engine.init_environment(&env_) != 0) {
      error = "the engine made no environment for " + name;
      return false;
    }
    env_made_ = true;
  }
  // The road also tells what type object_ points to: call and release cast it by road_, so the two
  // must be set together.
  road_ = road;
  factory = risk.call_keeping(slot, road, object_);
  // True only means that the factory was asked. It may have failed, so the caller looks at
  // `factory` and held().
  return true;
}

std::string HeldComponent::ask(ComponentInstance& risk, Road road) {
  CallResult factory;
  std::string factory_name;
  std::string why;
  // Nothing is left to do in this branch, since make has already put its reason in `why`.
  if (!make(risk, road, factory, factory_name, why)) {
  } else if (!factory.call.called) {
    why = factory.call.error;
  } else {
    why = print_reply(factory_name, factory, held());
    // A factory can answer without a failure and still hand out nothing, which print_reply does
    // not count as an error.
    if (why.empty() && !held()) why = factory_name + " handed out no interface object";
  }
  return why.empty() ? why : std::string(sub_.name) + " was not made: " + why;
}

CallResult HeldComponent::call(std::string_view method, const std::vector<std::string>& args) {
  CallResult refused;
  if (object_ == nullptr) {
    refused.call.error = std::string(sub_.name) + " is not held";
    return refused;
  }
  // The COM roads hand the object on and return here. The engine's two roads go on below, where
  // object_ is an interface object and the method is looked up first.
  switch (road_) {
    case Road::com: return call_com_object(host_, object_, *cls_, method, args);
    case Road::dispatch: return call_dispatch_object(host_, object_, *cls_, method, args);
    case Road::stub:
    case Road::forward: break;
  }
  const int slot = qel::platform::find_method(*cls_, method);
  if (slot < 0) {
    refused.call.error = std::string(sub_.name) + " has no method " + std::string(method);
    return refused;
  }
  const zyt_typelib_method& m = cls_->methods[slot];
  auto* iface = static_cast<zyt_iface_object*>(object_);
  auto& classes = host_.part<qel::platform::ComponentEngine>().classes();
  if (road_ == Road::stub) {
    // Init takes the Risk instance's request handle: Risk's factory calls it.
    if (m.public_number < 0) {
      refused.call.error =
          std::string(method) + " cannot be called through its stub: it is not a public method";
      return refused;
    }
    // A stub takes the component reference inside the interface object, where a forwarder takes
    // the interface object itself. No HRESULT is kept, as this road answers a plain status.
    return {qel::platform::call_method(classes, &env_, iface->comp_ref, *cls_, method, args,
                                       qel::platform::CallRoad::stub),
            std::nullopt};
  }
  // The forwarder of the interface object the factory handed out.
  const std::string cannot = std::string(method) + " cannot be called through its interface: ";
  // A method's forwarder stands at its public number less one. Entries 0 and 1 are no methods'
  // forwarders (release_interface uses operation 1), so public number 3, entry 2, is the lowest
  // accepted. The entry is checked against the table's bound before ops is read.
  const int64_t entry = static_cast<int64_t>(m.public_number) - 1;
  if (m.public_number < 0) {
    refused.call.error = cannot + "it is not a public method";
    return refused;
  }
  if (entry < 2 || entry > static_cast<int64_t>(cls_->method_count) ||
      iface->ops[entry] == nullptr) {
    refused.call.error = cannot + "its interface object has no forwarder for it";
    return refused;
  }
  return call_entry(classes, &env_, iface->ops[entry], reinterpret_cast<uintptr_t>(iface), m,
                    method, args);
}

// The object goes first, because its release through the engine still runs in env_, and the
// environment ends after it. Clearing object_ and env_made_ makes a second call harmless: it
// answers 0.
int32_t HeldComponent::release() {
  int32_t released = 0;
  if (object_ != nullptr) {
    if (road_ == Road::com || road_ == Road::dispatch)
      release_com_object(object_);
    else
      released = release_interface(static_cast<zyt_iface_object*>(object_), &env_);
    object_ = nullptr;
  }
  // Ended even when nothing is held, since make creates the environment before it calls the
  // factory.
  if (env_made_) env_.env_ops->end(&env_);
  env_made_ = false;
  return released;
}

}  // namespace qelhost
