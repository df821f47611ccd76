#pragma once
// Crease correction of a run of pixels: one column or row strip that the
// soft-focus lens has brushed over. Per channel, the run is a parabola fitted by
// least squares plus small bumps and dips; the strongest bright bump and the
// strongest dark dip are shrunk to the size of the typical ones, and every
// other pixel keeps its value.

#include <cstdint>
#include <span>
#include <vector>

// Colours: red in bits 0-7, green in 8-15, blue in 16-23, bits 24-31 zero.
using TColorArray = std::vector<uint32_t>;

// c0 + c1 x + c2 x^2, evaluated as (c1 x + c0) + c2 x x.
struct TParabola {
    double C0 = 0;
    double C1 = 0;
    double C2 = 0;
    double operator()(double X) const { return (C1 * X + C0) + C2 * X * X; }
};

// The least-squares parabola through the first Count points (none for Count <= 0:
// the zero parabola).
TParabola FitParabola(std::span<const double> X, std::span<const double> Y, int32_t Count);

// The strongest bright run [BrightStart, BrightEnd) with its largest residual
// and the strongest dark run [DarkStart, DarkEnd) with its most negative one,
// among the runs of equal residual sign after the first; a run not found is
// [0, 0) with extreme 0.
struct TOutlierRuns {
    int32_t BrightStart = 0;
    int32_t BrightEnd = 0;
    double BrightPeak = 0;
    int32_t DarkStart = 0;
    int32_t DarkEnd = 0;
    double DarkTrough = 0;
};
TOutlierRuns FindOutlierRuns(std::span<const double> X, std::span<const double> Y,
                             const TParabola& Parabola);

// The average extreme of the closed bright runs and of the closed dark runs
// (each run's extreme leaving out its first point, except for the first run);
// 0 when there is none.
struct TRunExtremes {
    double MeanPeak = 0;
    double MeanTrough = 0;
};
TRunExtremes MeanRunExtremes(std::span<const double> X, std::span<const double> Y,
                             const TParabola& Parabola);

// One channel of a run (values 0 ... 255, in run order) corrected, before
// clamping and rounding.
std::vector<double> CorrectChannelRun(std::span<const double> Values);

// The run's colours corrected, in the same order; each channel is clamped to
// 0 ... 255 (not a number gives 0) and rounded half to even.
TColorArray CorrectColorRun(const TColorArray& Colors);
