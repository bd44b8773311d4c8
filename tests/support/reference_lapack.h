// The reference LAPACK's packed symmetric routines, storage 'U' (the same
// layout as bk_factor's): the oracle of the tests and the yardstick of the
// benchmarks of the matrix routines; the module never links LAPACK. The
// trailing lengths are those of the character arguments.
#pragma once

#include <cstddef>

extern "C" {
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info, std::size_t);
void dsptri_(const char* uplo, const int* n, double* ap, const int* ipiv, double* work, int* info,
             std::size_t);
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
            const int* ldz, double* work, int* info, std::size_t, std::size_t);
}
