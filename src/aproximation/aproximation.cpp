// Least-squares polynomials through the normal equations, solved by a singular
// value decomposition (Golub-Reinsch) that leaves out singular values below a
// relative threshold, so that rank-deficient points still give a finite,
// minimum-norm answer.

#include "aproximation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

// |A| with the sign of B (B >= 0 counts as positive).
double Sign(double A, double B) {
    return B >= 0 ? std::fabs(A) : -std::fabs(A);
}

// sqrt(A^2 + B^2) without destructive overflow or underflow.
double Pythag(double A, double B) {
    const double a = std::fabs(A), b = std::fabs(B);
    if (a >= b)
        return a == 0 ? 0 : a * std::sqrt(1 + (b / a) * (b / a));
    return b * std::sqrt(1 + (a / b) * (a / b));
}

// A matrix of Rows x Cols doubles in one block, row after row.
struct TMatrix {
    double* Data;
    int Cols;
    double* operator[](int Row) const { return Data + static_cast<std::ptrdiff_t>(Row) * Cols; }
};

// Decomposes the M x N matrix A into U diag(W) V^T: U overwrites A, W gets the N
// singular values (not sorted) and V the N x N matrix V. Rv1 is N doubles of
// working storage. A singular value that has not converged after 30 sweeps is
// left as it stands.
void Decompose(TMatrix A, int M, int N, double* W, TMatrix V, double* Rv1) {
    int l = 0;
    double g = 0, scale = 0, anorm = 0;
    // Householder reduction to bidiagonal form.
    for (int i = 0; i < N; ++i) {
        l = i + 1;
        Rv1[i] = scale * g;
        g = scale = 0;
        double s = 0;
        if (i < M) {
            for (int k = i; k < M; ++k)
                scale += std::fabs(A[k][i]);
            if (scale != 0) {
                for (int k = i; k < M; ++k) {
                    A[k][i] /= scale;
                    s += A[k][i] * A[k][i];
                }
                double f = A[i][i];
                g = -Sign(std::sqrt(s), f);
                const double h = f * g - s;
                A[i][i] = f - g;
                for (int j = l; j < N; ++j) {
                    s = 0;
                    for (int k = i; k < M; ++k)
                        s += A[k][i] * A[k][j];
                    f = s / h;
                    for (int k = i; k < M; ++k)
                        A[k][j] += f * A[k][i];
                }
                for (int k = i; k < M; ++k)
                    A[k][i] *= scale;
            }
        }
        W[i] = scale * g;
        g = s = scale = 0;
        if (i < M && i != N - 1) {
            for (int k = l; k < N; ++k)
                scale += std::fabs(A[i][k]);
            if (scale != 0) {
                for (int k = l; k < N; ++k) {
                    A[i][k] /= scale;
                    s += A[i][k] * A[i][k];
                }
                const double f = A[i][l];
                g = -Sign(std::sqrt(s), f);
                const double h = f * g - s;
                A[i][l] = f - g;
                for (int k = l; k < N; ++k)
                    Rv1[k] = A[i][k] / h;
                for (int j = l; j < M; ++j) {
                    s = 0;
                    for (int k = l; k < N; ++k)
                        s += A[j][k] * A[i][k];
                    for (int k = l; k < N; ++k)
                        A[j][k] += s * Rv1[k];
                }
                for (int k = l; k < N; ++k)
                    A[i][k] *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(W[i]) + std::fabs(Rv1[i]));
    }
    // Accumulation of the right-hand transformations.
    for (int i = N - 1; i >= 0; --i) {
        if (i < N - 1) {
            if (g != 0) {
                // Two divisions keep an underflow away.
                for (int j = l; j < N; ++j)
                    V[j][i] = (A[i][j] / A[i][l]) / g;
                for (int j = l; j < N; ++j) {
                    double s = 0;
                    for (int k = l; k < N; ++k)
                        s += A[i][k] * V[k][j];
                    for (int k = l; k < N; ++k)
                        V[k][j] += s * V[k][i];
                }
            }
            for (int j = l; j < N; ++j)
                V[i][j] = V[j][i] = 0;
        }
        V[i][i] = 1;
        g = Rv1[i];
        l = i;
    }
    // Accumulation of the left-hand transformations.
    for (int i = std::min(M, N) - 1; i >= 0; --i) {
        l = i + 1;
        g = W[i];
        for (int j = l; j < N; ++j)
            A[i][j] = 0;
        if (g != 0) {
            g = 1 / g;
            for (int j = l; j < N; ++j) {
                double s = 0;
                for (int k = l; k < M; ++k)
                    s += A[k][i] * A[k][j];
                const double f = (s / A[i][i]) * g;
                for (int k = i; k < M; ++k)
                    A[k][j] += f * A[k][i];
            }
            for (int j = i; j < M; ++j)
                A[j][i] *= g;
        } else {
            for (int j = i; j < M; ++j)
                A[j][i] = 0;
        }
        ++A[i][i];
    }
    // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
    auto negligible = [anorm](double x) { return std::fabs(x) + anorm == anorm; };
    for (int k = N - 1; k >= 0; --k) {
        for (int sweep = 1; sweep <= 30; ++sweep) {
            // Look for a split: Rv1[0] is always zero, so l = 0 always splits
            // (tested first, so that a norm that is not a number cannot lead
            // to W[-1]).
            bool cancel = true;
            int nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                if (l == 0 || negligible(Rv1[l])) {
                    cancel = false;
                    break;
                }
                if (negligible(W[nm]))
                    break;
            }
            if (cancel) {
                // Cancellation of Rv1[l], l > 0.
                double c = 0, s = 1;
                for (int i = l; i <= k; ++i) {
                    const double f = s * Rv1[i];
                    Rv1[i] = c * Rv1[i];
                    if (negligible(f))
                        break;
                    g = W[i];
                    double h = Pythag(f, g);
                    W[i] = h;
                    h = 1 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < M; ++j) {
                        const double y = A[j][nm], z = A[j][i];
                        A[j][nm] = y * c + z * s;
                        A[j][i] = z * c - y * s;
                    }
                }
            }
            double z = W[k];
            if (l == k) {
                // Converged: a negative singular value becomes positive.
                if (z < 0) {
                    W[k] = -z;
                    for (int j = 0; j < N; ++j)
                        V[j][k] = -V[j][k];
                }
                break;
            }
            // The shift from the bottom 2 x 2 block.
            double x = W[l];
            nm = k - 1;
            double y = W[nm];
            g = Rv1[nm];
            double h = Rv1[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
            g = Pythag(f, 1);
            f = ((x - z) * (x + z) + h * ((y / (f + Sign(g, f))) - h)) / x;
            // The next QR transformation.
            double c = 1, s = 1;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = Rv1[i];
                y = W[i];
                h = s * g;
                g = c * g;
                z = Pythag(f, h);
                Rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < N; ++jj) {
                    x = V[jj][j];
                    z = V[jj][i];
                    V[jj][j] = x * c + z * s;
                    V[jj][i] = z * c - x * s;
                }
                z = Pythag(f, h);
                W[j] = z;
                // The rotation is arbitrary when z is 0.
                if (z != 0) {
                    z = 1 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < M; ++jj) {
                    y = A[jj][j];
                    z = A[jj][i];
                    A[jj][j] = y * c + z * s;
                    A[jj][i] = z * c - y * s;
                }
            }
            Rv1[l] = 0;
            Rv1[k] = f;
            W[k] = x;
        }
    }
}

} // namespace

extern "C" {

void buildpolynomialleastsquares(const double* X, const double* Y, int32_t Count, int32_t Degree,
                                 double* Coefficients) noexcept {
    if (!Coefficients || Degree < 0)
        return;
    const int n = Degree + 1;
    std::fill(Coefficients, Coefficients + n, 0.0);
    if (Degree > APROXIMATION_MAX_DEGREE || Count <= 0 || !X || !Y)
        return;

    // One block: the augmented normal matrix n x (n + 1), V n x n, W, Rv1, the
    // powers of one abscissa and the transformed right-hand side.
    const std::size_t size = static_cast<std::size_t>(n) * (n + 1) + n * n + 4 * n;
    std::unique_ptr<double[]> memory(new (std::nothrow) double[size]());
    if (!memory)
        return;
    TMatrix m{memory.get(), n + 1};
    TMatrix v{m.Data + n * (n + 1), n};
    double* w = v.Data + n * n;
    double* rv1 = w + n;
    double* powers = rv1 + n;
    double* t = powers + n;

    // Normal equations: M[r][c] = sum of x^r x^c, M[r][n] = sum of y x^r, the
    // points added in order.
    if (n == 3) {
        // The parabola, fitted for every run of the soft-focus lens: the same
        // sums in the same order, kept in registers. x^r x^c depends only on
        // r + c, so the five distinct products make the nine entries.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
        for (int32_t i = 0; i < Count; ++i) {
            const double x = X[i], xx = x * x, y = Y[i];
            s0 += 1;
            s1 += x;
            s2 += xx;
            s3 += x * xx;
            s4 += xx * xx;
            t0 += y;
            t1 += y * x;
            t2 += y * xx;
        }
        const double sums[5] = {s0, s1, s2, s3, s4};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = sums[r + c];
        m[0][3] = t0;
        m[1][3] = t1;
        m[2][3] = t2;
    }
    for (int32_t i = 0; i < Count && n != 3; ++i) {
        powers[0] = 1;
        for (int j = 1; j < n; ++j)
            powers[j] = powers[j - 1] * X[i];
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
                m[r][c] += powers[r] * powers[c];
            m[r][n] += Y[i] * powers[r];
        }
    }

    // Points that are not finite have no fit: say so rather than answer a
    // number the decomposition made up from them.
    if (!std::all_of(m.Data, m.Data + n * (n + 1), [](double e) { return std::isfinite(e); })) {
        std::fill(Coefficients, Coefficients + n, std::numeric_limits<double>::quiet_NaN());
        return;
    }

    // The decomposition works on the n x n part in place; the right-hand column
    // sits beside it and is read before.
    for (int r = 0; r < n; ++r)
        t[r] = m[r][n];
    TMatrix u{m.Data, n + 1};
    Decompose(u, n, n, w, v, rv1);

    double wmax = 0;
    for (int j = 0; j < n; ++j)
        wmax = std::max(wmax, std::fabs(w[j]));
    const double threshold = wmax * n * 5e-16;
    // U^T rhs, then V diag(1/w) of it, leaving out the singular values at or below
    // the threshold.
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int i = 0; i < n; ++i)
            s += u[i][j] * t[i];
        powers[j] = s;
    }
    for (int j = 0; j < n; ++j)
        if (std::fabs(w[j]) > threshold)
            for (int k = 0; k < n; ++k)
                v[k][j] /= w[j];
    for (int k = 0; k < n; ++k) {
        double x = 0;
        for (int j = 0; j < n; ++j)
            if (std::fabs(w[j]) > threshold)
                x += v[k][j] * powers[j];
        Coefficients[k] = x;
    }
}

void buildpoly3(const double* X, const double* Y, int32_t Count, double* C0, double* C1,
                double* C2) noexcept {
    double c[3];
    buildpolynomialleastsquares(X, Y, Count, 2, c);
    if (C0)
        *C0 = c[0];
    if (C1)
        *C1 = c[1];
    if (C2)
        *C2 = c[2];
}
}
