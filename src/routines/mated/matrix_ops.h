// The operations the matrix routines apply to a packed symmetric matrix (see
// bk_factor.h for the layout): identity, diagonal shift and scale, scaling,
// covariance <-> correlation, one row and column made elementary, shifted or
// scaled, and a sweep on one pivot through the host's matrix kernel.
#pragma once

#include <cstdint>

#include "abi/host_object.h"

extern "C" {

// Operation codes; the keyword is compared as 8 blank-padded upper-case
// characters.
enum matrix_op : int32_t {
  matrix_op_none = 0,       // "NONE"
  matrix_op_identity = 1,   // "IDENTITY"
  matrix_op_adddiag = 2,    // "ADDDIAG": value added to the diagonal
  matrix_op_multdiag = 3,   // "MULTDIAG": diagonal multiplied by value
  matrix_op_multmat = 4,    // "MULTMAT": every element multiplied by value
  matrix_op_cov2corr = 5,   // "COV2CORR": operand vector receives the scale factors
  matrix_op_corr2cov = 6,   // "CORR2COV": one variance per variable
  matrix_op_elem = 7,       // "ELEM": the position's row and column cleared, diagonal 1
  matrix_op_add = 8,        // "ADD": value added to the position's row and column
  matrix_op_mult = 9,       // "MULT": the position's row and column multiplied by value
  matrix_op_sweep = 10,     // "SWEEP": swept on the position by the host
  matrix_op_unknown = -1,
};

// Results of matrix_apply_op.
inline constexpr int32_t matrix_op_done = 0;
inline constexpr int32_t matrix_op_not_swept = -997;  // the host did not take the pivot
inline constexpr int32_t matrix_op_invalid = -998;    // operand, code or n unusable
inline constexpr int32_t matrix_op_no_memory = -999;  // no flag string for the sweep

// Flags of the sweep's flag string from host_alloc.
inline constexpr uint64_t matrix_sweep_alloc_flags = host_alloc_table;

// The code of an operation name (blanks around it and case do not matter; only
// its first 8 characters count), -1 when it names no operation. Upper-casing
// goes through host_kernel_upcase when the host is in double-byte mode, else
// through the host's upper-case table.
int32_t matrix_op_code(const char* text, int32_t length);

// Applies operation `code` to the n x n packed matrix. value is
// operands[position]; operands holds n doubles (a value whose exponent bits are
// all ones is missing). COV2CORR writes the scale factors into operands,
// CORR2COV the square roots of the variances, and SWEEP uses operands as the
// host's work vector with the pivot tolerance a(position, position) x
// tolerance. Returns matrix_op_done or one of the failures above; a failed
// CORR2COV may leave the matrix partly scaled.
int32_t matrix_apply_op(int32_t code, int32_t position, double* operands, int32_t n,
                        double tolerance, double* packed);

}  // extern "C"
