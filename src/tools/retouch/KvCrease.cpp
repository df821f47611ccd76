#include "tools/retouch/KvCrease.h"

#include "aproximation/aproximation.h"

#include <cmath>

TParabola FitParabola(std::span<const double> X, std::span<const double> Y, int32_t Count) {
    if (Count <= 0)
        return {};
    double c[3] = {0, 0, 0};
    buildpolynomialleastsquares(X.data(), Y.data(), Count, 2, c);
    return TParabola{c[0], c[1], c[2]};
}

TOutlierRuns FindOutlierRuns(std::span<const double> X, std::span<const double> Y,
                             const TParabola& Parabola) {
    struct TSegment {
        int32_t Start, End;
        double Extreme;
    };
    std::vector<TSegment> segments;
    double prev = 0, max = 0, min = 0;
    int32_t brightStart = 0, darkStart = 0;
    for (std::size_t k = 0; k < X.size(); ++k) {
        const auto i = static_cast<int32_t>(k);
        const double r = Y[k] - Parabola(X[k]);
        if (r < 0 && prev > 0) { // a bright segment ends
            segments.push_back({brightStart, i, max});
            darkStart = i;
            max = 0;
        }
        if (r > 0 && prev < 0) { // a dark segment ends
            segments.push_back({darkStart, i, min});
            brightStart = i;
            min = 0;
        }
        if (r < min)
            min = r;
        if (r > max)
            max = r;
        prev = r;
    }
    TOutlierRuns runs;
    if (segments.size() < 2)
        return runs;
    max = min = 0;
    // The segment that begins the run is never chosen; ties keep the earlier one.
    for (std::size_t s = 1; s < segments.size(); ++s) {
        const TSegment& g = segments[s];
        if (g.Extreme > max) {
            max = g.Extreme;
            runs.BrightStart = g.Start;
            runs.BrightEnd = g.End;
            runs.BrightPeak = g.Extreme;
        }
        if (g.Extreme < min) {
            min = g.Extreme;
            runs.DarkStart = g.Start;
            runs.DarkEnd = g.End;
            runs.DarkTrough = g.Extreme;
        }
    }
    return runs;
}

TRunExtremes MeanRunExtremes(std::span<const double> X, std::span<const double> Y,
                             const TParabola& Parabola) {
    double prev = 0, max = 0, min = 0;
    double peaks = 0, troughs = 0;
    int peakCount = 0, troughCount = 0;
    for (std::size_t k = 0; k < X.size(); ++k) {
        const double r = Y[k] - Parabola(X[k]);
        if (r < min)
            min = r;
        if (r > max)
            max = r;
        if (r < 0 && prev > 0) {
            peaks += max;
            ++peakCount;
            min = max = 0;
        }
        if (r > 0 && prev < 0) {
            troughs += min;
            ++troughCount;
            min = max = 0;
        }
        prev = r;
    }
    TRunExtremes extremes;
    if (peakCount > 0)
        extremes.MeanPeak = peaks / peakCount;
    if (troughCount > 0)
        extremes.MeanTrough = troughs / troughCount;
    return extremes;
}

namespace {

// How much an outlier run's residuals shrink: its extreme over the typical
// extreme. A run that is not larger than the typical ones is left as it is
// rather than made larger.
double ShrinkFactor(double Extreme, double Typical) {
    if (Extreme == 0 || Typical == 0)
        return 1.0;
    const double factor = Extreme / Typical;
    return factor > 1.0 ? factor : 1.0;
}

bool InRange(int32_t I, int32_t Start, int32_t End) {
    return I >= Start && I < End;
}

} // namespace

std::vector<double> CorrectChannelRun(std::span<const double> Values) {
    const auto n = static_cast<int32_t>(Values.size());
    std::vector<double> x(n);
    for (int32_t i = 0; i < n; ++i)
        x[i] = i;
    // The last point takes no part in either fit.
    const TParabola first = FitParabola(x, Values, n - 1);
    const TOutlierRuns runs = FindOutlierRuns(x, Values, first);

    std::vector<double> keptX, keptY;
    for (int32_t i = 0; i < n; ++i)
        if (!InRange(i, runs.BrightStart, runs.BrightEnd) &&
            !InRange(i, runs.DarkStart, runs.DarkEnd)) {
            keptX.push_back(i);
            keptY.push_back(Values[i]);
        }
    const TParabola second = FitParabola(keptX, keptY, static_cast<int32_t>(keptX.size()) - 1);
    const TRunExtremes typical = MeanRunExtremes(keptX, keptY, second);
    const double factorUp = ShrinkFactor(runs.BrightPeak, typical.MeanPeak);
    const double factorDown = ShrinkFactor(runs.DarkTrough, typical.MeanTrough);

    std::vector<double> result(Values.begin(), Values.end());
    for (int32_t i = 0; i < n; ++i) {
        const double trend = second(i);
        if (InRange(i, runs.BrightStart, runs.BrightEnd))
            result[i] = trend + (Values[i] - trend) / factorUp;
        else if (InRange(i, runs.DarkStart, runs.DarkEnd))
            result[i] = trend + (Values[i] - trend) / factorDown;
    }
    return result;
}

namespace {

uint32_t ToChannel(double Value) {
    if (!(Value >= 0)) // below 0, or not a number
        return 0;
    if (Value > 255)
        return 255;
    return static_cast<uint32_t>(std::nearbyint(Value));
}

} // namespace

TColorArray CorrectColorRun(const TColorArray& Colors) {
    TColorArray result(Colors.size(), 0);
    std::vector<double> channel(Colors.size());
    for (int shift : {0, 8, 16}) {
        for (std::size_t i = 0; i < Colors.size(); ++i)
            channel[i] = (Colors[i] >> shift) & 0xFF;
        const std::vector<double> corrected = CorrectChannelRun(channel);
        for (std::size_t i = 0; i < Colors.size(); ++i)
            result[i] |= ToChannel(corrected[i]) << shift;
    }
    return result;
}
