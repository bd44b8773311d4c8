// Calling one method of a component instance by its name, with arguments
// given as texts, as a command line or a script gives them: the method is
// looked up in the class's type-library record, each argument converted by
// its parameter's kind, and the method reached by one of two roads: its stub
// from the class object's stub table, or its forwarder from the operation
// table of the instance's interface object. What the method answered comes
// back as its status and, for a text result, the reply bytes copied out of
// the output string (which is given back to the engine); an interface result
// is reported as present or null and released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"

namespace qel::platform {

class ComponentClasses;

// How a method is reached: its stub from the class object's stub table, or
// its forwarder at entry public number - 1 of the operation table of an
// interface object the engine's query-interface (environment operation 21)
// makes for the instance, for the class's interface id.
enum class CallRoad { stub, forward };

// What a method answered.
struct MethodReply {
  int32_t status = 0;
  uint8_t result = zyt_result_none;  // the method's result kind
  std::optional<std::string> text;   // a text result's bytes; nullopt: null
  bool iface = false;                // an interface result was non-null
};

// The outcome of call_method: whether the method was called, what it answered,
// and what went wrong (before the call: nothing was called; after it: the
// reply could not be read, or the interface object it was called through
// not released).
struct MethodCall {
  bool called = false;
  MethodReply reply;
  std::string error;
};

// UTF-8 of a NUL-terminated UTF-16 text of the type library ("" for null).
std::string utf8_of(const char16_t* text);

// The slot of the method named `name` (exact, case-sensitive), or -1.
int find_method(const zyt_typelib_class& cls, std::string_view name);

// The in-parameters of `method` as the words its stub is called with, in
// order: a text as given (pointing into `args`, which must outlive the
// words), an integer a whole decimal number in the 32-bit range, sign-
// extended. False, with the reason in `error`, for a wrong argument count, an
// integer that is not one, or an object parameter (not given as text).
bool convert_arguments(const zyt_typelib_method& method, const std::vector<std::string>& args,
                       std::vector<uintptr_t>& words, std::string& error);

// What every road checks before a call of `method` (called `name` by the
// caller): a result the caller can read (none, a text or an interface), and
// the in-parameters as convert_arguments makes them. False, with the reason
// in `error`.
bool prepare_call(const zyt_typelib_method& method, std::string_view name,
                  const std::vector<std::string>& args, std::vector<uintptr_t>& words,
                  std::string& error);

// Calls `function` with (first, env, the words of `params`, the result cell)
// and reads what it answered into `call`: its status, a text copied out of
// its output string (which is given back). An interface result is handed to
// *kept when `kept` is not null, else released (a release that fails is told
// in call.error).
void call_with_reply(ComponentClasses& classes, zyt_ctx* env, const void* function, uintptr_t first,
                     const zyt_typelib_method& method, std::string_view name,
                     const std::vector<uintptr_t>& params, MethodCall& call, void** kept);

// Calls the method `name` of the instance `ref` of the class `cls` with the
// argument texts in `env`, by the road `road`. The class object's stub table
// must hold the stubs of `cls`'s slots, and its class data's interface
// operation table the forwarders of its public methods (entry 0 add-ref,
// entry 1 release, then the forwarder of public number p at p - 1, up to
// entry method_count). Through the forwarder, a method that is not public,
// an instance the engine makes no interface object of, or a forwarder entry
// that is empty or outside the table is refused before the call; the
// interface object is released after it. Output strings are read and given
// back through `classes`.
MethodCall call_method(ComponentClasses& classes, zyt_ctx* env, zyt_comp_ref* ref,
                       const zyt_typelib_class& cls, std::string_view name,
                       const std::vector<std::string>& args, CallRoad road = CallRoad::stub);

}  // namespace qel::platform
