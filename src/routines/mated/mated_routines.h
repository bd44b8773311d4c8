// The three routines of the symmetric-matrix package, called by the host by
// number on matrices held in host lists: invert a matrix of named rows and
// report on it (1), apply one named operation to it and report (2), and build
// the named-rows form from a packed lower triangle and report (3). The report
// says whether the matrix is positive definite and gives its determinant,
// trace and inertia.
//
// Each routine answers 0 once its arguments are unpacked (or the unpacking's
// own status), with its outcome in the return-code argument and, when passed,
// the message argument.
#pragma once

#include <cstdint>

#include "abi/host_routine.h"

extern "C" {

// Return codes in the return-code argument.
inline constexpr int32_t mated_done = 0;
inline constexpr int32_t mated_singular = -997;  // routine 1: nothing inverted
inline constexpr int32_t mated_invalid = -998;
inline constexpr int32_t mated_failed = -999;    // memory or a host list

// Catalog table of the routines' messages, and their room.
inline constexpr int32_t mated_msg_table = 421;
inline constexpr int32_t mated_msg_capacity = 80;

// Tolerance used when the caller's is unusable, and the smallest routines 1
// and 2 accept. Routine 3 keeps a finite tolerance but factorises with at
// least the smallest normal double.
inline constexpr double mated_default_tolerance = 1e-12;
inline constexpr double mated_min_tolerance = 1.491668147e-154;

int32_t mated_properties(wm_call* call, void* object);
int32_t mated_apply(wm_call* call, void* object);
int32_t mated_properties_packed(wm_call* call, void* object);

// Registers the three routines in this order (flag 0 or no argument record:
// nothing registered, 0): 0, or 1 with the host's code in the status.
int32_t qelmated_register(int32_t flag, void* entry_args);

}  // extern "C"
