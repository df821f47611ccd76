#include "tools/retouch/KvCrease.h"

#include "aproximation/aproximation.h"

#include <algorithm>
#include <cmath>

TParabola FitParabola(std::span<const double> X, std::span<const double> Y, int32_t Count,
                      int32_t Degree) {
    if (Count <= 0)
        return {};
    Degree = std::clamp(Degree, 0, 2);
    double c[3] = {0, 0, 0};
    buildpolynomialleastsquares(X.data(), Y.data(), Count, Degree, c);
    return TParabola{c[0], c[1], c[2]};
}

std::vector<TRunSegment> ResidualSegments(std::span<const double> Residuals) {
    std::vector<TRunSegment> segments;
    TRunSegment open;
    int sign = 0;
    const auto n = static_cast<int32_t>(Residuals.size());
    for (int32_t i = 0; i <= n; ++i) {
        const double r = i < n ? Residuals[static_cast<std::size_t>(i)] : 0;
        const int s = r > 0 ? 1 : r < 0 ? -1 : 0;
        if (s != sign && sign != 0) {
            open.End = i;
            segments.push_back(open);
        }
        if (s != 0 && s != sign)
            open = {i, i, r};
        else if (s != 0 && (s > 0 ? r > open.Extreme : r < open.Extreme))
            open.Extreme = r;
        sign = s;
    }
    return segments;
}

namespace {

// The trend's degree for a run of Count points: a parabola needs enough points
// not to follow the texture; a short run gives a line.
int32_t TrendDegree(std::size_t Count) {
    return Count >= KvLongRun ? 2 : Count >= 2 ? 1 : 0;
}

bool SameSegment(const TRunSegment& A, const TRunSegment& B) {
    return A.Start == B.Start && A.End == B.End;
}

bool InAny(const std::vector<TRunSegment>& Segments, int32_t I) {
    for (const TRunSegment& g : Segments)
        if (g.Contains(I))
            return true;
    return false;
}

bool Overlaps(const std::vector<TRunSegment>& Segments, const TRunSegment& S) {
    for (const TRunSegment& g : Segments)
        if (g.Start < S.End && S.Start < g.End)
            return true;
    return false;
}

// The least-squares trend of the points in no outlier (and not in Extra), and
// the residuals of all points against it.
struct TTrendFit {
    std::vector<double> KeptX, KeptY;
    int32_t Degree = 0;
    void Fit(std::span<const double> Brightness, const std::vector<TRunSegment>& Outliers,
             const TRunSegment& Extra, TParabola& Trend, std::vector<double>& Residuals) {
        const auto n = static_cast<int32_t>(Brightness.size());
        KeptX.clear();
        KeptY.clear();
        for (int32_t i = 0; i < n; ++i)
            if (!Extra.Contains(i) && !InAny(Outliers, i)) {
                KeptX.push_back(i);
                KeptY.push_back(Brightness[static_cast<std::size_t>(i)]);
            }
        // Beside an outlier at the run's end the trend reaches beyond its
        // points; a parabola would bend there at will, a line does not.
        const bool open = !KeptX.empty() && (KeptX.front() > 0 || KeptX.back() < n - 1);
        // The degree follows the run, not the points kept: leaving points out
        // must not turn a smooth curve into an outlier.
        const int32_t degree = std::min(
            {open ? 1 : 2, TrendDegree(Brightness.size()), static_cast<int32_t>(KeptX.size()) - 1});
        Degree = std::max(0, degree);
        Trend = FitParabola(KeptX, KeptY, static_cast<int32_t>(KeptX.size()), Degree);
        Residuals.resize(Brightness.size());
        for (int32_t i = 0; i < n; ++i)
            Residuals[static_cast<std::size_t>(i)] =
                Brightness[static_cast<std::size_t>(i)] - Trend(i);
    }
};

} // namespace

void TRippleHistogram::Add(const TRippleHistogram& Other) {
    for (std::size_t i = 0; i < Counts.size(); ++i)
        Counts[i] += Other.Counts[i];
    Total += Other.Total;
}

void AddRunRipple(std::span<const double> Brightness, TRippleHistogram& Ripple) {
    for (std::size_t i = 1; i + 1 < Brightness.size(); ++i) {
        const double d = std::fabs(Brightness[i] - (Brightness[i - 1] + Brightness[i + 1]) / 2);
        const auto bin = std::min(static_cast<std::size_t>(d * TRippleHistogram::Steps + 0.5),
                                  Ripple.Counts.size() - 1);
        ++Ripple.Counts[bin];
        ++Ripple.Total;
    }
}

void AddRunRipple(const TColorArray& Colors, TRippleHistogram& Ripple) {
    if (Colors.size() >= 3)
        AddRunRipple(RunBrightness(Colors), Ripple);
}

double TypicalRipple(const TRippleHistogram& Ripple) {
    if (Ripple.Total == 0)
        return 0;
    int64_t seen = 0;
    std::size_t bin = 0;
    for (; bin < Ripple.Counts.size(); ++bin) {
        seen += Ripple.Counts[bin];
        if (2 * seen >= Ripple.Total)
            break;
    }
    return std::clamp(KvRippleScale * static_cast<double>(bin) / TRippleHistogram::Steps, 1.0,
                      KvMaxTypicalRipple);
}

TRunAnalysis AnalyseRun(std::span<const double> Brightness, double Typical, double Least,
                        double Ratio) {
    TRunAnalysis a;
    const double least = std::max(Ratio * Typical, Least);
    if (Brightness.empty())
        return a;
    TTrendFit fitter;
    std::vector<TRunSegment> segments;
    auto fit = [&] {
        fitter.Fit(Brightness, a.Outliers, {}, a.Trend, a.Residuals);
        a.Degree = fitter.Degree;
        segments = ResidualSegments(a.Residuals);
    };
    fit();
    if (Typical <= 0)
        return a;
    const auto n = static_cast<int32_t>(Brightness.size());
    // Against the trend without the outliers each is taken again as the
    // stretch around its extreme point whose residuals, of its sign, exceed
    // the typical ripple: the blemish with its soft edge, not the texture
    // beside it. The trend is then fitted once more without them.
    auto refine = [&] {
        for (int refit = 0; refit < 3 && !a.Outliers.empty(); ++refit) {
            std::vector<TRunSegment> next;
            for (const TRunSegment& o : a.Outliers) {
                const double sign = o.Extreme > 0 ? 1 : -1;
                int32_t at = o.Start;
                for (int32_t i = o.Start; i < o.End; ++i)
                    if (sign * a.Residuals[static_cast<std::size_t>(i)] >
                        sign * a.Residuals[static_cast<std::size_t>(at)])
                        at = i;
                const double extreme = a.Residuals[static_cast<std::size_t>(at)];
                if (sign * extreme <= least)
                    continue;
                auto beyond = [&](int32_t I) {
                    return sign * a.Residuals[static_cast<std::size_t>(I)] > Typical;
                };
                TRunSegment core{at, at + 1, extreme};
                while (core.Start > 0 && beyond(core.Start - 1))
                    --core.Start;
                while (core.End < n && beyond(core.End))
                    ++core.End;
                if (!Overlaps(next, core))
                    next.push_back(core);
            }
            bool same = next.size() == a.Outliers.size();
            for (std::size_t k = 0; same && k < next.size(); ++k)
                same = SameSegment(next[k], a.Outliers[k]);
            if (same)
                break;
            a.Outliers = std::move(next);
            fit();
        }
    };
    // One outlier at a time, each judged against the trend fitted without it
    // and those found before: the first trend is pulled by a deep blemish.
    // Of the strongest remaining bump and the strongest remaining dip, the one
    // whose leaving out lets the trend fit the other points better is taken.
    TParabola trialTrend;
    std::vector<double> trialResiduals;
    for (int found = 0; found < KvMaxOutliers; ++found) {
        TRunSegment bump, dip;
        for (const TRunSegment& g : segments) {
            if (Overlaps(a.Outliers, g))
                continue;
            if (g.Extreme > bump.Extreme)
                bump = g;
            if (g.Extreme < dip.Extreme)
                dip = g;
        }
        int32_t excludedBefore = 0;
        for (const TRunSegment& o : a.Outliers)
            excludedBefore += o.End - o.Start;
        TRunSegment best;
        double bestError = 0, bestExtreme = 0;
        // Judges Candidate against the trend fitted without it.
        auto judge = [&](const TRunSegment& Candidate) {
            const bool bright = Candidate.Extreme > 0;
            fitter.Fit(Brightness, a.Outliers, Candidate, trialTrend, trialResiduals);
            double error = 0, extreme = 0;
            int32_t kept = 0;
            for (std::size_t i = 0; i < trialResiduals.size(); ++i) {
                const auto k = static_cast<int32_t>(i);
                const double r = trialResiduals[i];
                if (Candidate.Contains(k)) {
                    extreme = bright ? std::max(extreme, r) : std::min(extreme, r);
                } else if (!InAny(a.Outliers, k)) {
                    error += r * r;
                    ++kept;
                }
            }
            error = kept ? error / kept : 0;
            // One that the run's end cuts is never corrected: of two that
            // leave the other points about as close to their trend (in a
            // short run both leave a line through the rest), the one inside
            // the run is taken.
            auto cut = [&](const TRunSegment& S) { return S.Start == 0 || S.End == n; };
            const bool alike = std::fabs(error - bestError) <= Typical * Typical;
            if (best.Empty() ||
                (alike && cut(best) != cut(Candidate) ? cut(best) : error < bestError)) {
                best = Candidate;
                bestError = error;
                bestExtreme = extreme;
            }
        };
        for (const TRunSegment& candidate : {bump, dip}) {
            if (candidate.Empty())
                continue;
            judge(candidate);
            // The first trend follows a deep blemish part of the way, so its
            // soft edge lies on the trend's side: the stretch around it whose
            // residuals against the trend without it exceed the typical
            // ripple is judged too, in a run long enough for a parabola,
            // while it stays the smaller part of the run.
            const double sign = candidate.Extreme > 0 ? 1 : -1;
            auto beyond = [&](int32_t I) {
                return sign * trialResiduals[static_cast<std::size_t>(I)] > Typical &&
                       !InAny(a.Outliers, I);
            };
            fitter.Fit(Brightness, a.Outliers, candidate, trialTrend, trialResiduals);
            TRunSegment grown = candidate;
            while (grown.Start > 0 && beyond(grown.Start - 1))
                --grown.Start;
            while (grown.End < n && beyond(grown.End))
                ++grown.End;
            if (static_cast<std::size_t>(n) >= KvLongRun && !SameSegment(grown, candidate) &&
                2 * (excludedBefore + grown.End - grown.Start) <= n)
                judge(grown);
        }
        // The points left must look like skin about a smooth trend, or the
        // choice took skin for the outlier; and a blemish is the smaller part
        // of the run: the run's other direction corrects what is wider.
        int32_t excluded = best.End - best.Start;
        for (const TRunSegment& o : a.Outliers)
            excluded += o.End - o.Start;
        // A short run across a crease is mostly crease: there an outlier
        // with skin at both ends of the run may be the larger part.
        const bool across = static_cast<std::size_t>(n) < KvLongRun && a.Outliers.empty() &&
                            !best.Empty() && best.Start > 0 && best.End < n;
        const bool shaped = !best.Empty() &&
                            bestError <= KvKeptSpread * KvKeptSpread * Typical * Typical &&
                            (2 * excluded <= n || across);
        if (found == 0 && shaped)
            a.FirstDepth = std::fabs(bestExtreme);
        if (!shaped || std::fabs(bestExtreme) <= least)
            break;
        a.Outliers.push_back(best);
        fit();
        refine();
    }
    return a;
}

double FarthestFromLine(std::span<const double> Brightness) {
    const std::size_t n = Brightness.size();
    if (n < 3)
        return 0;
    // The line through the points at 0, 1, ... n - 1, in closed form.
    const auto count = static_cast<double>(n);
    const double sx = count * (count - 1) / 2, sxx = (count - 1) * count * (2 * count - 1) / 6;
    double sy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sy += Brightness[i];
        sxy += static_cast<double>(i) * Brightness[i];
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double offset = (sy - slope * sx) / count;
    double farthest = 0;
    for (std::size_t i = 0; i < n; ++i)
        farthest = std::max(farthest,
                            std::fabs(Brightness[i] - (offset + slope * static_cast<double>(i))));
    return farthest;
}

double ColorBrightness(uint32_t Color) {
    return 0.299 * (Color & 0xFF) + 0.587 * ((Color >> 8) & 0xFF) + 0.114 * ((Color >> 16) & 0xFF);
}

std::vector<double> RunBrightness(const TColorArray& Colors) {
    std::vector<double> l(Colors.size());
    for (std::size_t i = 0; i < Colors.size(); ++i)
        l[i] = ColorBrightness(Colors[i]);
    return l;
}

TRunCorrection CorrectRun(std::span<const double> Brightness, double Typical, double Least,
                          double Ratio) {
    TRunCorrection result;
    result.Keep.assign(Brightness.size(), 1.0);
    const auto n = static_cast<int32_t>(Brightness.size());
    if (n < 3)
        return result; // nothing to tell a blemish from
    if (Typical <= 0) {
        // The run's own ripple.
        TRippleHistogram ripple;
        AddRunRipple(Brightness, ripple);
        Typical = TypicalRipple(ripple);
        if (Typical <= 0)
            return result;
    }
    result.Analysis = AnalyseRun(Brightness, Typical, Least, Ratio);
    const TRunAnalysis& a = result.Analysis;
    // The kept points: how many, and the first and last.
    int32_t kept = 0, first = n, last = -1;
    for (int32_t i = 0; i < n; ++i)
        if (!InAny(a.Outliers, i)) {
            ++kept;
            first = std::min(first, i);
            last = i;
        }
    for (const TRunSegment& outlier : a.Outliers) {
        // Kept skin on both sides: an outlier that the run's end cuts is
        // part of something the stroke covers only in part (an eyebrow or a
        // shadow at the stroke's edge) or a blemish that the other
        // direction's runs hold whole; it stays.
        if (kept < 2 || first >= outlier.Start || last < outlier.End)
            continue;
        // It stands out from the pixels beside it too: a step from one level
        // to another is no blemish, whatever a line through the run says.
        const double sign = outlier.Extreme > 0 ? 1 : -1;
        double peak = Brightness[static_cast<std::size_t>(outlier.Start)];
        for (int32_t i = outlier.Start; i < outlier.End; ++i)
            peak = sign > 0 ? std::max(peak, Brightness[static_cast<std::size_t>(i)])
                            : std::min(peak, Brightness[static_cast<std::size_t>(i)]);
        const double apart = 0.5 * Ratio * Typical;
        if ((outlier.Start > 0 &&
             sign * (peak - Brightness[static_cast<std::size_t>(outlier.Start - 1)]) <= apart) ||
            (outlier.End < n &&
             sign * (peak - Brightness[static_cast<std::size_t>(outlier.End)]) <= apart))
            continue;
        // The core holds the residuals beyond the typical ripple. A dark
        // blemish is taken to the skin's level: what a pore-sized share of it
        // kept would still read as a faint line. A bright one keeps half the
        // typical ripple above it, as the skin's own sheen does.
        const double kept = sign < 0 ? KvKeptDip : KvKeptBump;
        const double factor = kept * Typical / std::fabs(outlier.Extreme);
        for (int32_t i = outlier.Start; i < outlier.End; ++i)
            result.Keep[static_cast<std::size_t>(i)] = factor;
        result.Deepest = std::max(result.Deepest, std::fabs(outlier.Extreme));
    }
    return result;
}

double CorrectedBrightness(const TRunCorrection& Correction, std::size_t I) {
    return Correction.Analysis.Trend(static_cast<double>(I)) +
           Correction.Analysis.Residuals[I] * Correction.Keep[I];
}

std::vector<double> CorrectBrightness(std::span<const double> Brightness, double Typical) {
    const TRunCorrection c = CorrectRun(Brightness, Typical);
    std::vector<double> result(Brightness.begin(), Brightness.end());
    for (std::size_t i = 0; i < result.size(); ++i)
        if (c.Keep[i] != 1.0)
            result[i] = CorrectedBrightness(c, i);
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

uint32_t RescaleColor(uint32_t Color, double Before, double After) {
    const double channels[3] = {static_cast<double>(Color & 0xFF),
                                static_cast<double>((Color >> 8) & 0xFF),
                                static_cast<double>((Color >> 16) & 0xFF)};
    uint32_t out = 0;
    if (Before >= 1) {
        // One factor for all three channels keeps the colour's proportions,
        // as pigment and shadow change them; held where the brightest channel
        // reaches white, so that no channel stops there alone and tints the
        // pixel.
        const double top = std::max({channels[0], channels[1], channels[2]});
        const double factor = std::min(After / Before, 255.0 / std::max(top, 1.0));
        for (int k = 0; k < 3; ++k)
            out |= ToChannel(channels[k] * factor) << (8 * k);
    } else {
        // Too dark to scale: shifted instead.
        for (int k = 0; k < 3; ++k)
            out |= ToChannel(channels[k] + (After - Before)) << (8 * k);
    }
    return out;
}

namespace {

// How far apart the hues of two colours are: the largest difference of a
// channel's share of the colour's sum.
double HueDistance(const double A[3], const double B[3]) {
    const double a = std::max(1.0, A[0] + A[1] + A[2]), b = std::max(1.0, B[0] + B[1] + B[2]);
    return std::max({std::fabs(A[0] / a - B[0] / b), std::fabs(A[1] / a - B[1] / b),
                     std::fabs(A[2] / a - B[2] / b)});
}

} // namespace

TColorArray ApplyRunCorrection(const TColorArray& Colors, std::span<const double> Brightness,
                               const TRunCorrection& Correction) {
    TColorArray result(Colors);
    const TRunAnalysis& a = Correction.Analysis;
    if (std::all_of(Correction.Keep.begin(), Correction.Keep.end(),
                    [](double K) { return K == 1.0; }))
        return result;
    // The colour of the skin around, channel by channel: each channel's trend
    // through the kept points, as the brightness's (the three add up to it).
    std::vector<double> keptX, keptY[3];
    for (std::size_t i = 0; i < Colors.size(); ++i)
        if (!InAny(a.Outliers, static_cast<int32_t>(i))) {
            keptX.push_back(static_cast<double>(i));
            for (int k = 0; k < 3; ++k)
                keptY[k].push_back(static_cast<double>((Colors[i] >> (8 * k)) & 0xFF));
        }
    TParabola channel[3];
    for (int k = 0; k < 3; ++k)
        channel[k] = FitParabola(keptX, keptY[k], static_cast<int32_t>(keptX.size()), a.Degree);
    for (std::size_t i = 0; i < Colors.size(); ++i) {
        if (Correction.Keep[i] == 1.0)
            continue;
        const auto x = static_cast<double>(i);
        const double after = CorrectedBrightness(Correction, i);
        const uint32_t kept = RescaleColor(Colors[i], Brightness[i], after);
        const double trend = a.Trend(x);
        double own[3], skin[3];
        for (int k = 0; k < 3; ++k) {
            own[k] = static_cast<double>((Colors[i] >> (8 * k)) & 0xFF);
            skin[k] = std::max(0.0, channel[k](x));
        }
        // Pigment and shadow keep the skin's hue, and so does the corrected
        // pixel (its channels scaled by one factor). A pixel of another hue
        // (a brown mole, a hair of the brow) would turn orange brightened so:
        // it takes the hue of the skin around it instead, by how far its own
        // lies from it.
        const double mix =
            trend < 1 ? 0 : std::clamp((HueDistance(own, skin) - KvSameHue) / KvOtherHue, 0.0, 1.0);
        if (mix == 0) {
            result[i] = kept;
            continue;
        }
        double c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = (1 - mix) * static_cast<double>((kept >> (8 * k)) & 0xFF) +
                   mix * skin[k] * after / trend;
        // Held where the brightest channel reaches white, so that no channel
        // stops there alone.
        const double top = std::max({c[0], c[1], c[2]});
        const double hold = top > 255 ? 255 / top : 1;
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k)
            out |= ToChannel(c[k] * hold) << (8 * k);
        result[i] = out;
    }
    return result;
}

TColorArray CorrectColorRun(const TColorArray& Colors, double Typical, double Least) {
    const std::vector<double> before = RunBrightness(Colors);
    return ApplyRunCorrection(Colors, before, CorrectRun(before, Typical, Least));
}
