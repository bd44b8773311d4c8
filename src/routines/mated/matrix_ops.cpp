// Operation names and the operations on a packed symmetric matrix.
#include "src/routines/mated/matrix_ops.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "src/routines/mated/bk_factor.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

// Keywords are compared as exactly this many bytes, so each table entry is padded with blanks to
// this width.
constexpr int keyword_width = 8;

// In code order: the position in this table is the code.
constexpr const char* keywords[] = {
    "NONE    ", "IDENTITY", "ADDDIAG ", "MULTDIAG", "MULTMAT ", "COV2CORR",
    "CORR2COV", "ELEM    ", "ADD     ", "MULT    ", "SWEEP   ",
};
constexpr int32_t keyword_count = static_cast<int32_t>(sizeof keywords / sizeof keywords[0]);

// Exponent bits all ones: an infinity or a NaN, the host missing value among them.
inline bool missing(double v) {
  constexpr uint64_t exponent_bits = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent_bits) == exponent_bits;
}

// Index of the first element of row k in the packed lower triangle, which stores rows one after
// another, diagonal last. Element (i, j) with j <= i is at row_start(i) + j: (2, 1) is at 3 + 1 =
// 4. row_start(n) is also the element count of an order-n matrix.
inline std::size_t row_start(std::size_t k) { return k * (k + 1) / 2; }

// Smallest normal double: a variance at or below it has no scale factor.
constexpr double smallest_normal = 2.2250738585072014e-308;

void upcase_keyword(char* buffer) {
  const host_object* host = mcn_host_object;
  // With the double-byte flag set, the host folds the buffer as a whole; the table below maps one
  // byte at a time.
  if (host->host_dbcs_flag != nullptr && host->host_dbcs_flag->dbcs != 0) {
    host_kernel_upcase(buffer, keyword_width);
    return;
  }
  const uint8_t* table = host->host_upcase_table;
  for (int i = 0; i < keyword_width; ++i)
    buffer[i] = static_cast<char>(table[static_cast<uint8_t>(buffer[i])]);
}

int32_t sweep(int32_t position, double* operands, int32_t n, double tolerance, double* a) {
  host_allocator* allocator = mcn_host_object->host_alloc;
  const uint64_t size = static_cast<uint64_t>(n);
  auto* flags = static_cast<char*>(allocator->alloc(allocator, size, matrix_sweep_alloc_flags));
  if (flags == nullptr) return matrix_op_no_memory;
  // The flags are characters, not numbers: the position counts as swept only if its flag reads '1'
  // after the call.
  std::memset(flags, '0', size);
  // Read before the sweep, which works on the matrix in place. The tolerance is relative to this
  // element: a pivot of 4 with 1e-12 passes 4e-12.
  const double pivot = a[matrix_packed_index(position, position)];
  host_linalg_sweep(a, position, n, flags, operands, pivot * tolerance);
  const bool swept = flags[position] == '1';
  allocator->free(allocator, flags, size, 0);
  return swept ? matrix_op_done : matrix_op_not_swept;
}

}  // namespace

extern "C" {

int32_t matrix_op_code(const char* text, int32_t length) {
  char buffer[keyword_width];
  std::memset(buffer, ' ', sizeof buffer);
  if (text != nullptr && length > 0) {
    // Justified in a copy: the caller's text stays as it was.
    std::string field(text, static_cast<std::size_t>(length));
    int content = 0;
    int start = 0;
    str_justify(field.data(), length, 'l', &content, &start);
    // Only the first eight characters count, so a longer name matches on its prefix; a shorter one
    // keeps the blanks set above, and "add" becomes "ADD" plus five blanks.
    std::memcpy(buffer, field.data() + start,
                static_cast<std::size_t>(content < keyword_width ? content : keyword_width));
  }
  // Null or empty text arrives here as eight blanks, which match no keyword and give
  // matrix_op_unknown, not matrix_op_none.
  upcase_keyword(buffer);
  for (int32_t code = 0; code < keyword_count; ++code)
    if (std::memcmp(buffer, keywords[code], keyword_width) == 0) return code;
  return matrix_op_unknown;
}

// Changes the matrix in place. The operands must have room for n values, as the two covariance
// conversions reuse them as scratch for their scale factors.
int32_t matrix_apply_op(int32_t code, int32_t position, double* operands, int32_t n,
                        double tolerance, double* a) {
  if (n <= 0 || code < 0 || code >= keyword_count) return matrix_op_invalid;
  if (operands == nullptr || a == nullptr || position < 0 || position >= n)
    return matrix_op_invalid;

  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t count = row_start(un);
  const std::size_t p = static_cast<std::size_t>(position);
  // Whole-matrix operations take their number from here too; read_operands leaves position 0 for
  // them.
  const double value = operands[p];
  double* row_p = a + row_start(p);

  switch (code) {
    case matrix_op_none:
      return matrix_op_done;

    case matrix_op_identity:
      for (std::size_t i = 0; i < un; ++i) {
        double* row = a + row_start(i);
        for (std::size_t j = 0; j < i; ++j) row[j] = 0.0;
        row[i] = 1.0;
      }
      return matrix_op_done;

    case matrix_op_adddiag:
      // An operand list without a usable number leaves the missing value here, which is refused
      // before any element changes.
      if (missing(value)) return matrix_op_invalid;
      for (std::size_t i = 0; i < un; ++i) a[row_start(i) + i] += value;
      return matrix_op_done;

    case matrix_op_multdiag:
      if (missing(value)) return matrix_op_invalid;
      for (std::size_t i = 0; i < un; ++i) a[row_start(i) + i] *= value;
      return matrix_op_done;

    case matrix_op_multmat:
      if (missing(value)) return matrix_op_invalid;
      for (std::size_t i = 0; i < count; ++i) a[i] *= value;
      return matrix_op_done;

    case matrix_op_cov2corr:
      for (std::size_t i = 0; i < un; ++i) {
        const double d = a[row_start(i) + i];
        // A negative or NaN diagonal fails this comparison too, so no square root is taken of it.
        operands[i] = d > smallest_normal ? 1.0 / std::sqrt(d) : 0.0;
      }
      // A variable without a scale factor keeps its diagonal and gets a zero
      // row off the diagonal.
      for (std::size_t i = 0; i < un; ++i) {
        double* row = a + row_start(i);
        const double si = operands[i];
        if (si > 0.0) row[i] = 1.0;
        // Variances 4 and 9 give factors 1/2 and 1/3, so a covariance of 3 becomes 0.5.
        for (std::size_t j = 0; j < i; ++j) row[j] *= si * operands[j];
      }
      return matrix_op_done;

    case matrix_op_corr2cov:
      for (std::size_t i = 0; i < un; ++i) {
        const double v = operands[i];
        // Zero passes read_operands but is refused here. Earlier diagonals may already be scaled
        // by then; the caller must discard the matrix, as apply does by returning before it
        // writes.
        if (missing(v) || v <= 0.0) return matrix_op_invalid;
        a[row_start(i) + i] *= v;
        // The diagonal needs the variance itself, the other elements its root: variances 4 and 9
        // turn a correlation of 0.5 into 0.5 * 2 * 3 = 3.
        operands[i] = std::sqrt(v);
      }
      for (std::size_t i = 0; i < un; ++i) {
        double* row = a + row_start(i);
        for (std::size_t j = 0; j < i; ++j) row[j] *= operands[i] * operands[j];
      }
      return matrix_op_done;

    case matrix_op_elem:
      for (std::size_t i = 0; i < p; ++i) row_p[i] = 0.0;
      // The rest of the variable's row lies in column p of the later rows, since only the lower
      // triangle is stored.
      for (std::size_t i = p + 1; i < un; ++i) a[row_start(i) + p] = 0.0;
      row_p[p] = 1.0;
      return matrix_op_done;

    case matrix_op_add:
      if (missing(value)) return matrix_op_invalid;
      // This loop includes the diagonal and the next starts after it, so the diagonal is changed
      // once.
      for (std::size_t i = 0; i <= p; ++i) row_p[i] += value;
      for (std::size_t i = p + 1; i < un; ++i) a[row_start(i) + p] += value;
      return matrix_op_done;

    case matrix_op_mult:
      if (missing(value)) return matrix_op_invalid;
      for (std::size_t i = 0; i <= p; ++i) row_p[i] *= value;
      for (std::size_t i = p + 1; i < un; ++i) a[row_start(i) + p] *= value;
      return matrix_op_done;

    case matrix_op_sweep:
      return sweep(position, operands, n, tolerance, a);
  }
  return matrix_op_invalid;
}

}  // extern "C"
