// Symmetric matrices in packed storage for the matrix routines: a range check
// of their elements, the Bunch-Kaufman diagonal-pivoting factorisation
// A = U·D·U' with a tolerance for singular pivots, the inertia and the
// determinant read from D, and the inverse computed in place from the factors.
// Pure numerics: no host service, no allocation.
//
// Packed storage: the n x n symmetric matrix as n(n+1)/2 doubles, row by row
// of its lower triangle, (0,0), (1,0), (1,1), (2,0), ... Row k of the lower
// triangle, a(k,0..k), is contiguous. This is also the upper triangle stored by
// columns, the packed layout LINPACK and LAPACK call 'U'.
//
// Pivot array (n int32 entries, written by bk_factor): entry k >= 0 is a 1x1
// pivot at k, the value being the row interchanged with k (k itself when
// none). A 2x2 block on k-1 and k stores the same negative value in both
// entries: -(r + 1) when row r was interchanged with k-1, -k when none.
#pragma once

#include <cstdint>

extern "C" {

// What bk_factor reads from D, in this order: the determinant as
// mantissa x 10^exponent, and the positive, negative and zero pivot counts.
struct bk_result {
  double mantissa;
  double exponent;
  double positive;
  double negative;
  double zero;
};
static_assert(sizeof(bk_result) == 5 * sizeof(double));

// Limit the matrix routines pass to the range check: the largest double below
// 2^512, so that no product of two elements overflows.
inline constexpr double mated_element_limit = 1.3407807929942596e154;

// Position of element (i, j) (0-based, either order) in packed storage.
int32_t matrix_packed_index(int32_t i, int32_t j);

// 1 when a value is not finite, -1 when a value's magnitude exceeds the limit
// (the counter, when given, grows by one), 0 when all are fine. The values
// are examined in order and the first offending one decides.
int32_t mated_range_check(const double* values, int64_t count, double limit, int32_t* counter);

// The same test for one value.
int32_t mated_value_check(double value, double limit, int32_t* counter);

// Factorises the packed matrix in place (LINPACK's DSPFA order of the pivot
// tests) and fills the pivot array. A column whose diagonal and
// below-diagonal magnitudes are all at most the tolerance is left as it is
// and counted singular (two for a 2x2 choice). A negative or NaN tolerance
// works as 0. When result is given it receives the counts and, for a
// nonsingular matrix, the determinant (0 x 10^0 for a singular one; a product
// that is no longer finite stays as the mantissa). Returns the number of
// singular pivots.
int32_t bk_factor(int32_t n, double tolerance, bk_result* result, double* packed, int32_t* pivots);

// Replaces the factors of a nonsingular bk_factor by the inverse of the
// matrix; work holds n doubles. Not meaningful after singular pivots.
void bk_inverse(int32_t n, double* packed, const int32_t* pivots, double* work);

}  // extern "C"

// matrix_packed_index where the caller can have it inline, as the routines do
// once per element.
inline int32_t packed_index(int32_t i, int32_t j) {
  const int64_t lo = i < j ? i : j;
  const int64_t hi = i < j ? j : i;
  return static_cast<int32_t>(lo + ((hi * (hi + 1)) >> 1));
}
