// The roads of qelhost call and run through the instance's COM object, which
// the engine makes for it (ComObjects::make) and which is released again
// through its table entry 2 after the call:
// - com: the method entry of the object's dual interface (table entry public
//   number + 4) is called with the method's arguments as words, as its stub
//   is called, and the out cell last;
// - dispatch: a late-bound automation client. The object's IDispatch
//   (QueryInterface for IID_IDispatch) names the method (GetIDsOfNames, so
//   names are case-blind) and calls it (Invoke) with every argument as an
//   automation text, so that the name lookup, the argument count and the
//   conversion of integer parameters are the object's. A refusal of the
//   object is no call: it is told as "METHOD: WHAT (NAME 0xHRESULT)".
// Both answer an HRESULT, turned back into the method's status (S_OK 0,
// 0x80040200 + s status s); a reply text is copied out, and what the call
// handed out (output strings, automation texts, variants, references) given
// back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "platform/host/host.h"
#include "tools/qelhost/component_instance.h"

namespace qelhost {

// The language of the names and arguments a late-bound call passes: English
// (United States).
inline constexpr uint32_t dispatch_lcid = 0x0409;

// The method status an HRESULT of a method entry stands for: 0 for S_OK, s
// for 0x80040200 + s (1 <= s <= 0xFDFF); none for any other HRESULT.
std::optional<int32_t> status_of_hresult(int32_t hr);

// An HRESULT as messages show it: "E_FAIL 0x80004005", or "HRESULT
// 0x80001234" for one without a name here.
std::string hresult_text(int32_t hr);

// The method `name` (exact) of the instance `ref` of the class `cls` through
// its COM object's method entry, with the argument texts converted as the
// stub road converts them. An interface the method answers is a COM object:
// released through its table, or, with `keep`, handed to the caller there
// (who releases it with release_com_object).
CallResult call_com(qel::platform::Host& host, zyt_comp_ref* ref,
                    const zyt_typelib_class& cls, std::string_view name,
                    const std::vector<std::string>& args, void** keep = nullptr);

// The method `name` of the instance `ref` called by name through its COM
// object's IDispatch, every argument an automation text; the messages of a
// refusal name parameters from `cls`, the class's type-library record. An
// interface result is given back, or with `keep` handed to the caller.
CallResult call_dispatch(qel::platform::Host& host, zyt_comp_ref* ref,
                         const zyt_typelib_class& cls, std::string_view name,
                         const std::vector<std::string>& args, void** keep = nullptr);

// The same two roads through a COM object the caller holds (such as the one
// a factory handed out), which stays the caller's.
CallResult call_com_object(qel::platform::Host& host, void* object, const zyt_typelib_class& cls,
                           std::string_view name, const std::vector<std::string>& args);
CallResult call_dispatch_object(qel::platform::Host& host, void* object,
                                const zyt_typelib_class& cls, std::string_view name,
                                const std::vector<std::string>& args);

// Gives a COM object's reference back through its table (entry 2).
void release_com_object(void* object);

}  // namespace qelhost
