// The host's matrix kernel, vector 11: slot 2 sweeps a packed symmetric matrix
// on one pivot.
//
// Sweep convention, pivot k with d = a(k,k) (the matrix in the packed layout
// of the matrix routines: row by row of the lower triangle):
//   a(k,k) = -1/d,  a(i,k) = a(i,k)/d,  a(i,j) = a(i,j) - a(i,k)·a(k,j)/d
// for i, j != k. Sweeping every pivot of a positive definite A gives -A^-1;
// sweeping a set K leaves -A_KK^-1 in the swept block, A_KK^-1·A_KL beside it
// and the Schur complement A_LL - A_LK·A_KK^-1·A_KL in the rest.
//
// The flag string records which pivots are swept ('1'). Sweeping a pivot
// whose flag is '1' is the reverse sweep, which undoes it (a(i,k) = -a(i,k)/d
// instead) and sets the flag to '0', so sweeping a pivot twice with the same
// flag string gives the matrix back. A caller that starts from a string of
// '0's always gets the sweep above and finds '1' at the pivot when it was
// taken.
#pragma once

#include <cstdint>

namespace qel::platform {

class Host;

// Results of the sweep service.
inline constexpr int32_t linalg_swept = 0;
inline constexpr int32_t linalg_pivot_refused = 1;  // |a(k,k)| not above |tolerance|, or 0
inline constexpr int32_t linalg_bad_arguments = -1;

// The sweep on pivot k of the n x n packed matrix. The pivot is taken when
// |a(k,k)| is above |tolerance| and not 0; otherwise nothing changes. work
// holds n doubles and is overwritten.
int32_t host_linalg_sweep(double* packed, int32_t pivot, int32_t n, char* flags, double* work,
                          double tolerance);

// Puts the sweep into vector 11 slot 2.
void install_host_linalg(Host& host);

}  // namespace qel::platform
