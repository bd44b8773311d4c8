// The engine's invoke service (host_sys word 32): a call block, as a COM
// method entry builds it, run through the invoker of its frame's method with
// a call environment of the service's own, its outcome stored as an HRESULT.
//
// The method is the slot whose public number in the class's type library is
// the frame's method number, on interface 0; its invoker is entry slot + 2 of
// the class object's invoker table. A frame that leads to no method (another
// interface, a number no method has, a null invoker entry) answers
// DISP_E_MEMBERNOTFOUND and calls nothing. The block's word +256 is not read.
// A COM caller (frame kind 4) is given COM objects: an interface object of
// the engine's that the method handed out is exchanged for the COM object of
// its instance (E_NOINTERFACE when its class has none).
//
// A method that answers a status s other than 0 leaves the calling thread's
// error information (the automation layer's): the class name as its source,
// "Class::Method answered status s." (s in decimal) as its description,
// followed by a blank and the engine's text of the environment's status
// record when it has one. Success leaves the error information as it was.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "abi/zyt_component.h"

namespace qel::platform {

// The HRESULT of a method status: 0 is S_OK, s in 1..0xFDFF is
// 0x80040200 + s, anything else E_FAIL.
int32_t hresult_of_status(int32_t status);

// The service: the HRESULT, also stored through `hresult` when given. A
// block without a frame, instance or class answers E_FAIL; so does a call
// for which no environment could be made.
int32_t invoke_service(host_sys_obj* sys, uint64_t connection, zyt_com_call_block* block,
                       int32_t* hresult, void* reserved1, void* reserved2);

}  // namespace qel::platform
