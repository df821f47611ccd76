/* Least-squares polynomials: the C interface of libaproximation.so.
 *
 * Plain functions without state between calls; they may run on several threads
 * at once. The caller owns every array; inputs are never modified. */
#ifndef APROXIMATION_H
#define APROXIMATION_H

#include <stdint.h>

#if defined(__GNUC__)
#define APROXIMATION_API __attribute__((visibility("default")))
#else
#define APROXIMATION_API
#endif

#ifdef __cplusplus
#define APROXIMATION_NOEXCEPT noexcept
extern "C" {
#else
#define APROXIMATION_NOEXCEPT
#endif

/* Largest degree that is fitted. Higher degrees are meaningless in the power
 * basis with doubles and would cost O(Degree^3); they get all-zero coefficients. */
#define APROXIMATION_MAX_DEGREE 100

/* Fits the polynomial of the given degree through the points (X[i], Y[i]),
 * i = 0 ... Count - 1, by least squares: Coefficients[j] (Degree + 1 doubles)
 * receives the coefficient of x^j. Rank-deficient points (fewer distinct
 * abscissas than Degree + 1) give the minimum-norm solution, never an error.
 * Count <= 0, or null X or Y, gives all coefficients 0; so do degrees above
 * APROXIMATION_MAX_DEGREE and a failed allocation. A negative degree or null
 * Coefficients writes nothing. Non-finite points give non-finite coefficients. */
APROXIMATION_API void buildpolynomialleastsquares(const double* X, const double* Y, int32_t Count,
                                                  int32_t Degree,
                                                  double* Coefficients) APROXIMATION_NOEXCEPT;

/* The fit of degree 2: C0 the constant term, C1 the linear and C2 the quadratic
 * coefficient. A null pointer among C0, C1, C2 is skipped. */
APROXIMATION_API void buildpoly3(const double* X, const double* Y, int32_t Count, double* C0,
                                 double* C1, double* C2) APROXIMATION_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
