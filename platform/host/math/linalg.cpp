// The sweep operator of the host's matrix kernel.
#include "platform/host/math/linalg.h"

#include <cmath>
#include <cstddef>

#include "platform/host/host.h"

namespace qel::platform {
namespace {

inline std::size_t row_start(std::size_t k) { return k * (k + 1) / 2; }

}  // namespace

int32_t host_linalg_sweep(double* a, int32_t pivot, int32_t n, char* flags, double* work,
                          double tolerance) {
  if (a == nullptr || flags == nullptr || work == nullptr || n <= 0 || pivot < 0 || pivot >= n)
    return linalg_bad_arguments;
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t k = static_cast<std::size_t>(pivot);
  double* row_k = a + row_start(k);
  const double d = row_k[k];
  // A NaN pivot fails this test as well.
  if (!(std::fabs(d) > std::fabs(tolerance)) || d == 0.0) return linalg_pivot_refused;

  const bool reverse = flags[k] == '1';
  const double r = 1.0 / d;

  // Column k into the work vector, so that the update runs along rows.
  for (std::size_t i = 0; i < k; ++i) work[i] = row_k[i];
  work[k] = 0.0;
  for (std::size_t i = k + 1; i < un; ++i) work[i] = a[row_start(i) + k];

  for (std::size_t i = 0; i < un; ++i) {
    if (i == k) continue;
    double* row = a + row_start(i);
    const double wi = work[i] * r;
    // work[k] is 0, so column k of row i (i > k) is left for the step below.
    for (std::size_t j = 0; j <= i; ++j) row[j] -= wi * work[j];
  }

  const double scale = reverse ? -r : r;
  for (std::size_t i = 0; i < k; ++i) row_k[i] = work[i] * scale;
  for (std::size_t i = k + 1; i < un; ++i) a[row_start(i) + k] = work[i] * scale;
  row_k[k] = -r;
  flags[k] = reverse ? '0' : '1';
  return linalg_swept;
}

void install_host_linalg(Host& host) { QEL_SERVE(host, "host/math/linalg", host_linalg_sweep); }

}  // namespace qel::platform
