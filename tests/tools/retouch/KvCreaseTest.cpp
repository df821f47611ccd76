#include "tools/retouch/KvCrease.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using TValues = std::vector<double>;

TValues Indices(std::size_t N) {
    TValues x(N);
    for (std::size_t i = 0; i < N; ++i)
        x[i] = static_cast<double>(i);
    return x;
}

uint32_t Gray(int V) {
    return static_cast<uint32_t>(V | V << 8 | V << 16);
}

TColorArray GrayRun(const std::vector<int>& Values) {
    TColorArray run;
    for (int v : Values)
        run.push_back(Gray(v));
    return run;
}

// Ripples of +-4 around 120, eight pixels long.
std::vector<int> Ripples(int N) {
    std::vector<int> values;
    for (int i = 0; i < N; ++i)
        values.push_back(
            static_cast<int>(std::lround(120 + 4 * std::sin(std::numbers::pi * i / 4))));
    return values;
}

// The typical extremes the correction divides by, found by the unit's own steps:
// the points outside the outlier runs, fitted again without the last one.
struct TSteps {
    TOutlierRuns Runs;
    TRunExtremes Typical;
};
TSteps Steps(const TValues& Y) {
    const TValues x = Indices(Y.size());
    TSteps s;
    s.Runs = FindOutlierRuns(x, Y, FitParabola(x, Y, static_cast<int32_t>(Y.size()) - 1));
    TValues keptX, keptY;
    for (std::size_t i = 0; i < Y.size(); ++i) {
        const auto k = static_cast<int32_t>(i);
        if ((k < s.Runs.BrightStart || k >= s.Runs.BrightEnd) &&
            (k < s.Runs.DarkStart || k >= s.Runs.DarkEnd)) {
            keptX.push_back(x[i]);
            keptY.push_back(Y[i]);
        }
    }
    s.Typical = MeanRunExtremes(keptX, keptY,
                                FitParabola(keptX, keptY, static_cast<int32_t>(keptX.size()) - 1));
    return s;
}

// ---------------------------------------------------------------------------
// Segments of equal residual sign

TEST(CreaseRuns, FindOutlierRunsPicksTheStrongestRunsAfterTheFirst) {
    const struct {
        const char* Name;
        TValues Residuals;
        TOutlierRuns Expected;
    } cases[] = {
        {"alternating", {1, -2, 3, -5, 2, -1, 4}, {2, 3, 3, 3, 4, -5}},
        {"the first run is never chosen", {9, -9, 3, -5, 2, -1, 4}, {2, 3, 3, 1, 2, -9}},
        {"ties keep the earlier", {1, -1, 2, -1, 2, -1}, {2, 3, 2, 1, 2, -1}},
        // A zero residual neither starts nor ends a run, so the run from 0 to 3
        // counts as dark; the bright one from 3 still carries the 1 of point 0.
        {"zero residuals", {1, 0, -1, 1, -2, 1}, {3, 4, 1, 4, 5, -2}},
        {"one closed run only", {1, 2, -1, -3}, {}},
        {"the open last run is not a run", {1, -1, 1, 50}, {0, 0, 0, 1, 2, -1}},
        {"no change of sign", {1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        // Residuals against the parabola y = x - 1: Y = X - 1 + residual.
        const TValues x = Indices(c.Residuals.size());
        TValues y;
        for (std::size_t i = 0; i < x.size(); ++i)
            y.push_back(x[i] - 1 + c.Residuals[i]);
        const TOutlierRuns r = FindOutlierRuns(x, y, TParabola{-1, 1, 0});
        EXPECT_EQ(r.BrightStart, c.Expected.BrightStart) << c.Name;
        EXPECT_EQ(r.BrightEnd, c.Expected.BrightEnd) << c.Name;
        EXPECT_DOUBLE_EQ(r.BrightPeak, c.Expected.BrightPeak) << c.Name;
        EXPECT_EQ(r.DarkStart, c.Expected.DarkStart) << c.Name;
        EXPECT_EQ(r.DarkEnd, c.Expected.DarkEnd) << c.Name;
        EXPECT_DOUBLE_EQ(r.DarkTrough, c.Expected.DarkTrough) << c.Name;
    }
}

TEST(CreaseRuns, MeanRunExtremesLeavesOutEachLaterRunsFirstPoint) {
    const struct {
        TValues Residuals;
        double MeanPeak, MeanTrough;
    } cases[] = {
        // Peaks 1 and 1 (the 3 opens its run and is lost), troughs -4 and -1.
        {{1, -2, -4, 3, 1, -5, -1, 2}, 1, -2.5},
        // The first run keeps its first point.
        {{5, -1, -1, 1}, 5, -1},
        {{1, 2}, 0, 0},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        const TValues x = Indices(c.Residuals.size());
        const TRunExtremes e = MeanRunExtremes(x, c.Residuals, TParabola{});
        EXPECT_DOUBLE_EQ(e.MeanPeak, c.MeanPeak);
        EXPECT_DOUBLE_EQ(e.MeanTrough, c.MeanTrough);
    }
}

// ---------------------------------------------------------------------------
// Whole runs

TEST(CreaseCorrection, ShortRunsAndRunsOnAParabolaComeBackUnchanged) {
    EXPECT_TRUE(CorrectColorRun({}).empty());
    EXPECT_EQ(CorrectColorRun({0x123456}), TColorArray{0x123456});
    TColorArray run;
    for (uint32_t i = 0; i < 12; ++i)
        run.push_back((10 + 2 * i + i * i) | (200 - 3 * i) << 8 | 77 << 16);
    EXPECT_EQ(CorrectColorRun(run), run);
}

TEST(CreaseCorrection, ADeepDipAmongRipplesShrinksToATypicalRipple) {
    // Ripples of +-4 around 120, eight pixels long; one trough is 40 deeper.
    std::vector<int> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(
            static_cast<int>(std::lround(120 + 4 * std::sin(std::numbers::pi * i / 4))));
    const int dip = 30;
    values[dip] -= 40;
    const TColorArray out = CorrectColorRun(GrayRun(values));
    for (int i = 0; i < 64; ++i) {
        const int v = static_cast<int>(out[i] & 0xFF);
        EXPECT_EQ(out[i], Gray(v)) << "the channels are alike, bits 24-31 stay zero";
        if (i == dip)
            EXPECT_TRUE(v >= 114 && v <= 121) << "the dip became " << v;
        else if (std::abs(i - dip) <= 6)
            EXPECT_LE(std::abs(v - values[i]), 3) << i; // the runs beside the dip
        else
            EXPECT_EQ(v, values[i]) << i;
    }
}

TEST(CreaseCorrection, ADipWithNoTypicalTroughToCompareKeepsItsValues) {
    const TValues run{114, 110, 90, 88, 118, 120};
    const TSteps s = Steps(run);
    ASSERT_EQ(s.Runs.DarkStart, 2);
    ASSERT_EQ(s.Runs.DarkEnd, 4);
    ASSERT_EQ(s.Typical.MeanTrough, 0);
    const TColorArray out = CorrectColorRun(GrayRun({114, 110, 90, 88, 118, 120}));
    EXPECT_EQ(out[2], Gray(90));
    EXPECT_EQ(out[3], Gray(88));
}

TEST(CreaseCorrection, RunsAtTheStartAndTheOpenEndAreNeverCorrected) {
    // Ripples with a bump of 30 in the run's first segment and a dip of 30 in
    // its last, unfinished one.
    std::vector<int> values = Ripples(64);
    values[0] += 30;
    values[1] += 30;
    values[62] -= 30;
    values[63] -= 30;
    const TColorArray out = CorrectColorRun(GrayRun(values));
    for (int i : {0, 1, 62, 63})
        EXPECT_EQ(out[i], Gray(values[i])) << i;
}

TEST(CreaseCorrection, ABumpNoLargerThanTheTypicalOnesIsNotEnlarged) {
    // Here the strongest bright run after the first reaches 4.5 above the first
    // parabola while the typical bump reaches 5.8; dividing by 4.5 / 5.8 would
    // make it larger. It keeps its values.
    const TValues run{99, 100, 103, 104, 104, 98, 103, 97, 98, 100, 100};
    const TSteps s = Steps(run);
    ASSERT_EQ(s.Runs.BrightStart, 2);
    ASSERT_EQ(s.Runs.BrightEnd, 5);
    ASSERT_LT(s.Runs.BrightPeak / s.Typical.MeanPeak, 0.8);
    const TValues corrected = CorrectChannelRun(run);
    for (int i = 2; i < 5; ++i)
        EXPECT_NEAR(corrected[i], run[i], 1e-9) << i;
}

TEST(CreaseCorrection, ValuesPushedOutOfRangeAreClamped) {
    const struct {
        std::vector<int> Values;
        int Index;
        uint32_t Channel;
    } cases[] = {
        {{220, 245, 157, 39, 54, 240, 221, 219, 140, 224}, 2, 255},
        {{241, 171, 24, 125, 224, 231, 222, 217, 233, 62, 255, 242}, 3, 0},
    };
    for (const auto& c : cases) {
        const TValues values(c.Values.begin(), c.Values.end());
        const double unclamped = CorrectChannelRun(values)[c.Index];
        EXPECT_TRUE(unclamped > 255.5 || unclamped < -0.5) << unclamped;
        // The run in red only: green and blue are flat and stay as they are.
        TColorArray run;
        for (int v : c.Values)
            run.push_back(static_cast<uint32_t>(v) | 0x402000);
        const TColorArray out = CorrectColorRun(run);
        EXPECT_EQ(out[c.Index], c.Channel | 0x402000);
    }
}

} // namespace
