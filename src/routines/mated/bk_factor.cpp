// Bunch-Kaufman factorisation, inertia, determinant and inverse of a packed
// symmetric matrix (LINPACK's DSPFA and DSPDI with 0-based indexes and a
// tolerance in place of exact zero tests).
#include "src/routines/mated/bk_factor.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// Start of row k of the lower triangle: a(k, j) is at row_start(k) + j.
inline std::size_t row_start(std::size_t k) { return k * (k + 1) / 2; }

// Exponent bits all ones: an infinity or a NaN (the host missing value too).
inline bool not_finite(double v) {
  constexpr uint64_t exponent_bits = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent_bits) == exponent_bits;
}

// One unit above the smallest normal double: pivots and products at or below
// it are taken as zero.
constexpr double tiny = 2.225073858507202e-308;

// 1x1/2x2 pivot test constant of Bunch and Kaufman, (1 + sqrt(17)) / 8.
constexpr double alpha = 0.6403882032022076;

// Symmetric interchange of indexes p < q within the leading (q+1) x (q+1)
// block: rows p and q before column p, the diagonals, and column p against
// row q between them; (q, p) itself stays.
void swap_symmetric(double* a, std::size_t p, std::size_t q) {
  double* row_p = a + row_start(p);
  double* row_q = a + row_start(q);
  for (std::size_t i = 0; i < p; ++i) std::swap(row_p[i], row_q[i]);
  std::swap(row_p[p], row_q[q]);
  for (std::size_t j = p + 1; j < q; ++j) std::swap(a[row_start(j) + p], row_q[j]);
}

// a(0..len-1) . b(0..len-1), in four partial sums so that the loop can run
// on vector registers.
inline double dot(const double* a, const double* b, std::size_t len) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < len; ++i) s0 += a[i] * b[i];
  return (s0 + s2) + (s1 + s3);
}

// y(0..len-1) += m·x(0..len-1). The rows given are always different rows of
// the packed array, so they never overlap; saying so lets the loop run on
// vector registers.
inline void axpy(double* __restrict y, const double* __restrict x, double m, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) y[i] += m * x[i];
}

// y(0..len-1) += m1·x1(0..len-1) + m2·x2(0..len-1), the rows again distinct.
inline void axpy2(double* __restrict y, const double* __restrict x1, double m1,
                  const double* __restrict x2, double m2, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) y[i] += m1 * x1[i] + m2 * x2[i];
}

// One row of the inverse (DSPDI): the off-diagonal elements a(k, 0..len-1)
// of row k become the product of the already inverted leading len x len
// block (held as its rows a(j, 0..j)) with `old`, their previous values.
void inverse_row(double* a, std::size_t k, std::size_t len, const double* old) {
  double* row_k = a + row_start(k);
  for (std::size_t j = 0; j < len; ++j) {
    const double* row_j = a + row_start(j);
    row_k[j] = dot(old, row_j, j + 1);
    axpy(row_k, row_j, old[j], j);
  }
}

// Running determinant as mantissa x 10^exponent, with the pivot counts.
class DReader {
 public:
  DReader(double tolerance, bool with_product) : tol_(tolerance), product_(with_product) {}

  void add(double d) {
    // A NaN pivot is counted as zero, never as negative.
    if (std::isnan(d) || std::fabs(d) <= tol_)
      r_.zero += 1.0;
    else if (d > 0.0)
      r_.positive += 1.0;
    else
      r_.negative += 1.0;

    if (!product_) return;
    p_ *= d;
    if (not_finite(p_)) {
      // An infinite or NaN product cannot be brought into range: it stays as
      // the mantissa and the determinant is complete.
      r_.mantissa = p_;
      product_ = false;
      return;
    }
    if (std::fabs(p_) <= tiny) {
      r_.mantissa = 0.0;
      r_.exponent = 1.0;
      p_ = 0.0;
      return;
    }
    while (std::fabs(p_) < 1.0) {
      p_ *= 10.0;
      r_.exponent -= 1.0;
    }
    while (std::fabs(p_) >= 10.0) {
      p_ /= 10.0;
      r_.exponent += 1.0;
    }
    r_.mantissa = p_;
  }

  const bk_result& result() const { return r_; }

 private:
  double tol_;
  bool product_;
  double p_ = 1.0;
  bk_result r_{1.0, 0.0, 0.0, 0.0, 0.0};
};

// Inertia and determinant from D (DSPDI's determinant and inertia jobs). A
// 2x2 block gives its determinant as the product of two values: (d/t)·c - t
// and t, with t the magnitude of its off-diagonal element.
bk_result read_d(std::size_t n, double tolerance, int32_t singular, const double* a,
                 const int32_t* pivots) {
  DReader reader(tolerance, singular == 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = a[row_start(i) + i];
    if (pivots[i] >= 0 || i + 1 >= n) {
      reader.add(d);
      continue;
    }
    const double* row_next = a + row_start(i + 1);
    const double t = std::fabs(row_next[i]);
    reader.add(t <= tiny ? 0.0 : (d / t) * row_next[i + 1] - t);
    reader.add(t);
    ++i;
  }
  bk_result r = reader.result();
  if (singular > 0) {
    r.mantissa = 0.0;
    r.exponent = 0.0;
  }
  return r;
}

}  // namespace

extern "C" {

int32_t matrix_packed_index(int32_t i, int32_t j) { return packed_index(i, j); }

int32_t mated_value_check(double value, double limit, int32_t* counter) {
  if (not_finite(value)) return 1;
  if (std::fabs(value) > limit) {
    if (counter != nullptr) ++*counter;
    return -1;
  }
  return 0;
}

int32_t mated_range_check(const double* values, int64_t count, double limit, int32_t* counter) {
  for (int64_t i = 0; i < count; ++i)
    if (int32_t r = mated_value_check(values[i], limit, counter); r != 0) return r;
  return 0;
}

int32_t bk_factor(int32_t n, double tolerance, bk_result* result, double* a, int32_t* pivots) {
  // A caller may keep a negative tolerance; below 0 it would let zero columns
  // through to a division by zero and count zero pivots as negative.
  const double tol = tolerance > 0.0 ? tolerance : 0.0;
  int32_t singular = 0;
  int64_t k = static_cast<int64_t>(n) - 1;
  while (k >= 0) {
    const std::size_t uk = static_cast<std::size_t>(k);
    double* row_k = a + row_start(uk);
    if (k == 0) {
      pivots[0] = 0;
      if (std::fabs(row_k[0]) <= tol) ++singular;
      break;
    }

    const double absakk = std::fabs(row_k[uk]);
    double colmax = 0.0;
    std::size_t imax = 0;
    for (std::size_t i = 0; i < uk; ++i) {
      const double v = std::fabs(row_k[i]);
      if (v > colmax) {
        colmax = v;
        imax = i;
      }
    }

    int kstep = 1;
    bool swap = false;
    if (!(absakk >= alpha * colmax)) {
      // Largest off-diagonal magnitude in row imax of the leading block.
      const double* row_imax = a + row_start(imax);
      double rowmax = 0.0;
      for (std::size_t i = 0; i < imax; ++i) rowmax = std::fmax(rowmax, std::fabs(row_imax[i]));
      for (std::size_t i = imax + 1; i <= uk; ++i)
        rowmax = std::fmax(rowmax, std::fabs(a[row_start(i) + imax]));
      if (std::fabs(row_imax[imax]) >= alpha * rowmax) {
        swap = true;
      } else if (absakk >= alpha * colmax * (colmax / rowmax)) {
        swap = false;
      } else {
        kstep = 2;
        swap = imax != uk - 1;
      }
    }

    if (absakk <= tol && colmax <= tol) {
      // Nothing to eliminate with: the column stays and counts singular.
      pivots[uk] = static_cast<int32_t>(k);
      if (kstep == 2) pivots[uk - 1] = static_cast<int32_t>(k - 1);
      singular += kstep;
      k -= kstep;
      continue;
    }

    if (kstep == 1) {
      if (swap) swap_symmetric(a, imax, uk);
      const double neg_rinv = -(1.0 / row_k[uk]);
      for (std::size_t j = uk; j-- > 0;) {
        const double m = row_k[j] * neg_rinv;
        axpy(a + row_start(j), row_k, m, j + 1);
        row_k[j] = m;
      }
      pivots[uk] = swap ? static_cast<int32_t>(imax) : static_cast<int32_t>(k);
      k -= 1;
      continue;
    }

    // 2x2 block on k-1 and k.
    const std::size_t km1 = uk - 1;
    double* row_km1 = a + row_start(km1);
    if (swap) {
      swap_symmetric(a, imax, km1);
      std::swap(row_k[km1], row_k[imax]);
    }
    if (k >= 2) {
      const double rw = 1.0 / row_k[km1];
      const double ak = row_k[uk] * rw;
      const double akm1 = row_km1[km1] * rw;
      const double g = 1.0 / (1.0 - ak * akm1);
      for (std::size_t j = km1; j-- > 0;) {
        const double bk = row_k[j] * rw;
        const double bkm1 = row_km1[j] * rw;
        const double mulk = (akm1 * bk - bkm1) * g;
        const double mulkm1 = (ak * bkm1 - bk) * g;
        axpy2(a + row_start(j), row_k, mulk, row_km1, mulkm1, j + 1);
        row_k[j] = mulk;
        row_km1[j] = mulkm1;
      }
    }
    const int32_t code = -static_cast<int32_t>(imax + 1);
    pivots[uk] = code;
    pivots[km1] = code;
    k -= 2;
  }

  if (result != nullptr)
    *result = read_d(n > 0 ? static_cast<std::size_t>(n) : 0, tol, singular, a, pivots);
  return singular;
}

void bk_inverse(int32_t n, double* a, const int32_t* pivots, double* work) {
  std::size_t k = 0;
  const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
  while (k < un) {
    double* row_k = a + row_start(k);
    std::size_t kstep;
    if (pivots[k] >= 0) {
      row_k[k] = 1.0 / row_k[k];
      if (k > 0) {
        for (std::size_t i = 0; i < k; ++i) work[i] = row_k[i];
        inverse_row(a, k, k, work);
        row_k[k] += dot(work, row_k, k);
      }
      kstep = 1;
    } else {
      double* row_kp1 = a + row_start(k + 1);
      const double t = std::fabs(row_kp1[k]);
      const double v = 1.0 / t;
      const double ak = v * row_k[k];
      const double akp1 = v * row_kp1[k + 1];
      const double b = v / (ak * akp1 - 1.0);
      row_k[k] = akp1 * b;
      row_kp1[k + 1] = ak * b;
      row_kp1[k] = -(row_kp1[k] * v) * b;
      if (k > 0) {
        for (std::size_t i = 0; i < k; ++i) work[i] = row_kp1[i];
        inverse_row(a, k + 1, k, work);
        row_kp1[k + 1] += dot(work, row_kp1, k);
        row_kp1[k] += dot(row_k, row_kp1, k);
        for (std::size_t i = 0; i < k; ++i) work[i] = row_k[i];
        inverse_row(a, k, k, work);
        row_k[k] += dot(work, row_k, k);
      }
      kstep = 2;
    }

    // Undo the interchange the factorisation made at this step.
    const int32_t entry = pivots[k];
    const std::size_t ks = static_cast<std::size_t>(entry >= 0 ? entry : -entry - 1);
    if (ks != k) {
      swap_symmetric(a, ks, k);
      if (kstep == 2) {
        double* row_kp1 = a + row_start(k + 1);
        std::swap(row_kp1[ks], row_kp1[k]);
      }
    }
    k += kstep;
  }
}

}  // extern "C"
