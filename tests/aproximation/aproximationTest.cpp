/*
 * Tests buildpolynomialleastsquares and buildpoly3 against exact data, an independent long-double
 * QR fit, closed-form minimum-norm solutions, degenerate and non-finite input, and concurrent
 * calls. Coefficients run from the constant term upwards, which is the order Evaluate reads them
 * in with Horner's rule.
 */
#include "aproximation/aproximation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using TVector = std::vector<double>;

TVector Fit(const TVector& X, const TVector& Y, int Degree) {
    // Seven is a marker: any coefficient the fit leaves unwritten reads back as 7.0.
    TVector c(Degree + 1, 7.0);
    buildpolynomialleastsquares(X.data(), Y.data(), static_cast<int32_t>(X.size()), Degree,
                                c.data());
    return c;
}

// An independent least-squares fit: Householder QR of the Vandermonde matrix
// itself (not of the normal equations), in long double.
std::vector<long double> QrFit(const TVector& X, const TVector& Y, int Degree) {
    // Each row holds 1, x, x^2, ... with y appended as column n, so each reflection also carries y
    // along into Q^T y.
    const int m = static_cast<int>(X.size()), n = Degree + 1;
    std::vector<std::vector<long double>> a(m, std::vector<long double>(n + 1));
    for (int i = 0; i < m; ++i) {
        long double p = 1;
        for (int j = 0; j < n; ++j, p *= X[i])
            a[i][j] = p;
        a[i][n] = Y[i];
    }
    std::vector<long double> diagonal(n);
    for (int k = 0; k < n; ++k) {
        long double norm = 0;
        for (int i = k; i < m; ++i)
            norm += a[i][k] * a[i][k];
        norm = std::sqrt(norm);
        // Taking the sign opposite to a[k][k] keeps a[k][k] - norm from cancelling; norm then
        // becomes the kth diagonal entry of R.
        if (a[k][k] > 0)
            norm = -norm;
        a[k][k] -= norm;
        long double v2 = 0;
        for (int i = k; i < m; ++i)
            v2 += a[i][k] * a[i][k];
        // Reflects every column right of k, the y column included, with I - 2vv^T/v^Tv; column k
        // keeps v, since its diagonal is stored apart.
        for (int j = k + 1; j <= n; ++j) {
            long double s = 0;
            for (int i = k; i < m; ++i)
                s += a[i][k] * a[i][j];
            const long double f = 2 * s / v2;
            for (int i = k; i < m; ++i)
                a[i][j] -= f * a[i][k];
        }
        diagonal[k] = norm;
    }
    std::vector<long double> c(n);
    // Back substitution of R c = Q^T y; it divides by each diagonal, so the data must give the
    // Vandermonde matrix full column rank.
    for (int k = n - 1; k >= 0; --k) {
        long double s = a[k][n];
        for (int j = k + 1; j < n; ++j)
            s -= a[k][j] * c[j];
        c[k] = s / diagonal[k];
    }
    return c;
}

double Evaluate(const TVector& C, double X) {
    double y = 0;
    for (std::size_t j = C.size(); j-- > 0;)
        y = y * X + C[j];
    return y;
}

TEST(LeastSquares, PointsOnAParabolaGiveItsCoefficients) {
    TVector x, y;
    // x runs from -2 to 4.3 in steps of 0.7 and y lies exactly on 2 + 3x - x^2.
    for (int i = 0; i < 10; ++i) {
        x.push_back(i * 0.7 - 2);
        y.push_back(2 + 3 * x.back() - x.back() * x.back());
    }
    const TVector c = Fit(x, y, 2);
    EXPECT_NEAR(c[0], 2, 1e-9);
    EXPECT_NEAR(c[1], 3, 1e-9);
    EXPECT_NEAR(c[2], -1, 1e-9);
}

TEST(LeastSquares, AgreesWithAnIndependentFitOnWellConditionedData) {
    // A fixed seed gives the same data on every run: true coefficients in [-10, 10], abscissae in
    // [-1, 1], noise of deviation 0.1.
    std::mt19937 random(31337);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::normal_distribution<double> noise(0, 0.1);
    for (int degree = 0; degree <= 4; ++degree)
        for (int count : {10, 50, 300}) {
            TVector x, y, truth(degree + 1);
            for (double& t : truth)
                t = 10 * unit(random);
            for (int i = 0; i < count; ++i) {
                x.push_back(unit(random));
                y.push_back(Evaluate(truth, x.back()) + noise(random));
            }
            const TVector c = Fit(x, y, degree);
            const std::vector<long double> expected = QrFit(x, y, degree);
            // The tolerance is relative to the largest expected coefficient, but never tighter
            // than 1e-9.
            long double scale = 1;
            for (long double e : expected)
                scale = std::max(scale, std::fabs(e));
            for (int j = 0; j <= degree; ++j)
                EXPECT_LE(std::fabs(c[j] - expected[j]), 1e-9 * scale)
                    << "degree " << degree << " count " << count << " coefficient " << j;
        }
}

TEST(LeastSquares, TwoPointsGiveTheMinimumNormParabolaThroughBoth) {
    const TVector x{1, 2}, y{3, -1};
    const TVector c = Fit(x, y, 2);
    // The minimum-norm solution A^T (A A^T)^-1 y of the 2 x 3 system.
    const long double a[2][3] = {{1, 1, 1}, {1, 2, 4}};
    long double g[2][2] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k)
                g[i][j] += a[i][k] * a[j][k];
    // Worked: g = [[3, 7], [7, 21]], det = 14, z = (5, -12/7), so c = (23/7, 11/7, -13/7), giving
    // 3 at x = 1 and -1 at x = 2.
    const long double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
    const long double z0 = (g[1][1] * y[0] - g[0][1] * y[1]) / det;
    const long double z1 = (g[0][0] * y[1] - g[1][0] * y[0]) / det;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c[k], static_cast<double>(a[0][k] * z0 + a[1][k] * z1), 1e-9);
    EXPECT_NEAR(Evaluate(c, 1), 3, 1e-9);
    EXPECT_NEAR(Evaluate(c, 2), -1, 1e-9);
}

TEST(LeastSquares, OneAbscissaGivesAFiniteFitThroughTheMean) {
    // With every x equal to 2 only the value there is fixed, the mean 20/5 = 4; the least-norm fit
    // is 4/21 times (1, 2, 4), since 1 + 4 + 16 = 21.
    const TVector x(5, 2.0), y{1, 2, 3, 4, 10};
    const TVector c = Fit(x, y, 2);
    for (double v : c)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(Evaluate(c, 2), 4, 1e-9);
    // Of all such fits, the one of least norm: a multiple of (1, 2, 4).
    EXPECT_NEAR(c[1], 2 * c[0], 1e-9);
    EXPECT_NEAR(c[2], 4 * c[0], 1e-9);
}

TEST(LeastSquares, DegenerateCallsGiveZerosOrWriteNothing) {
    const TVector x{1, 2, 3}, y{4, 5, 6};
    const struct {
        const double* X;
        const double* Y;
        int32_t Count;
        int32_t Degree;
        double Expected;
    } cases[] = {
        {x.data(), y.data(), 0, 2, 0},   {x.data(), y.data(), -3, 2, 0},
        {nullptr, y.data(), 3, 2, 0},    {x.data(), nullptr, 3, 2, 0},
        {x.data(), y.data(), 3, 101, 0}, {x.data(), y.data(), 3, -1, 7},
    };
    for (const auto& c : cases) {
        // At least one slot even for degree -1, whose 7 must survive; the other cases, from no
        // points to degree 101, must zero the output.
        TVector out(std::max(1, c.Degree + 1), 7.0);
        buildpolynomialleastsquares(c.X, c.Y, c.Count, c.Degree, out.data());
        for (double v : out)
            EXPECT_EQ(v, c.Expected) << "count " << c.Count << " degree " << c.Degree;
    }
    // Null outputs must be tolerated: the test passes only if these calls return.
    buildpolynomialleastsquares(x.data(), y.data(), 3, 2, nullptr);
    buildpoly3(x.data(), y.data(), 3, nullptr, nullptr, nullptr);
}

TEST(LeastSquares, PointsThatAreNotFiniteGiveCoefficientsThatAreNot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN abscissa, an infinite ordinate and an abscissa too large for the sums must each turn
    // every coefficient into NaN.
    const TVector cases[][2] = {{{0, nan, 2, 3}, {1, 2, 3, 4}},
                                {{0, 1, 2, 3}, {1, inf, 3, 4}},
                                {{0, 1e200, 2, 3}, {1, 2, 3, 4}}}; // x^4 overflows
    for (const auto& c : cases)
        for (double v : Fit(c[0], c[1], 2))
            EXPECT_TRUE(std::isnan(v));
}

TEST(LeastSquares, Poly3IsTheFitOfDegreeTwo) {
    const TVector x{0, 1, 2, 3, 4, 5.5}, y{1, 0.5, 2, 2.5, 7, 3};
    const TVector c = Fit(x, y, 2);
    double c0 = 0, c1 = 0, c2 = 0;
    buildpoly3(x.data(), y.data(), 6, &c0, &c1, &c2);
    // Exact equality: buildpoly3 must match the degree-two fit bit for bit.
    EXPECT_EQ(c0, c[0]);
    EXPECT_EQ(c1, c[1]);
    EXPECT_EQ(c2, c[2]);
}

TEST(LeastSquares, ConcurrentCallsAgreeAndLeaveTheInputsAlone) {
    TVector x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i * 0.01);
        y.push_back(std::sin(i * 0.05));
    }
    const TVector xBefore = x, yBefore = y;
    const TVector expected = Fit(x, y, 3);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (Fit(x, y, 3) != expected)
                    ++mismatches[t];
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Compared with copies taken before, to show that no call writes to its inputs.
    EXPECT_EQ(x, xBefore);
    EXPECT_EQ(y, yBefore);
}

} // namespace
