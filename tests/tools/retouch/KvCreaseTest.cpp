#include "tools/retouch/KvCrease.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using TValues = std::vector<double>;

uint32_t Gray(int V) {
    return static_cast<uint32_t>(V | V << 8 | V << 16);
}

uint32_t Rgb(int R, int G, int B) {
    return static_cast<uint32_t>(R | G << 8 | B << 16);
}

int Red(uint32_t C) {
    return static_cast<int>(C & 0xFF);
}
int Green(uint32_t C) {
    return static_cast<int>((C >> 8) & 0xFF);
}
int Blue(uint32_t C) {
    return static_cast<int>((C >> 16) & 0xFF);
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

TEST(CreaseRuns, ResidualSegmentsAreStretchesOfOneStrictSign) {
    const struct {
        const char* Name;
        TValues Residuals;
        std::vector<TRunSegment> Expected;
    } cases[] = {
        {"alternating", {1, -2, 3, -5}, {{0, 1, 1}, {1, 2, -2}, {2, 3, 3}, {3, 4, -5}}},
        {"extremes", {1, 4, 2, -1, -7, -3}, {{0, 3, 4}, {3, 6, -7}}},
        {"zeros belong to none", {0, 2, 0, 3, -1, 0}, {{1, 2, 2}, {3, 4, 3}, {4, 5, -1}}},
        {"all zero", {0, 0}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<TRunSegment> s = ResidualSegments(c.Residuals);
        ASSERT_EQ(s.size(), c.Expected.size()) << c.Name;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].Start, c.Expected[i].Start) << c.Name << " " << i;
            EXPECT_EQ(s[i].End, c.Expected[i].End) << c.Name << " " << i;
            EXPECT_DOUBLE_EQ(s[i].Extreme, c.Expected[i].Extreme) << c.Name << " " << i;
        }
    }
}

TEST(CreaseRuns, TheTypicalRippleComesFromTheTextureNotFromTheBlemish) {
    // Ripples of +-4 (rounded): every pixel 1 from its neighbours' mean.
    TRippleHistogram clean;
    AddRunRipple(GrayRun(Ripples(64)), clean);
    EXPECT_EQ(clean.Total, 62);
    const double typical = TypicalRipple(clean);
    EXPECT_DOUBLE_EQ(typical, KvRippleScale * 1.0);
    // A wide dip in every run changes little: it shows only at its edges.
    TRippleHistogram blemished;
    for (int k = 0; k < 5; ++k) {
        std::vector<int> values = Ripples(20);
        for (int i = 8; i < 13; ++i)
            values[i] -= 50;
        AddRunRipple(GrayRun(values), blemished);
    }
    EXPECT_NEAR(TypicalRipple(blemished), typical, 0.5 * typical);
    // Short runs add nothing; smooth skin gives at least 1; nothing gives 0.
    TRippleHistogram none;
    AddRunRipple(GrayRun({100, 80}), none);
    EXPECT_EQ(none.Total, 0);
    EXPECT_EQ(TypicalRipple(none), 0);
    TRippleHistogram smooth;
    AddRunRipple(GrayRun({100, 101, 102, 103, 104}), smooth);
    EXPECT_EQ(TypicalRipple(smooth), 1);
}

TEST(CreaseCorrection, ShortFlatAndSmoothRunsComeBackUnchanged) {
    EXPECT_TRUE(CorrectColorRun({}).empty());
    EXPECT_EQ(CorrectColorRun({0x123456}, 3), TColorArray{0x123456});
    EXPECT_EQ(CorrectColorRun({0x123456, 0x000000}, 3), (TColorArray{0x123456, 0x000000}));
    TColorArray parabola;
    for (uint32_t i = 0; i < 12; ++i)
        parabola.push_back((10 + 2 * i + i * i) | (200 - 3 * i) << 8 | 77 << 16);
    EXPECT_EQ(CorrectColorRun(parabola, 3), parabola);
    const TColorArray flat(20, Rgb(200, 150, 120));
    EXPECT_EQ(CorrectColorRun(flat), flat);
    // Ripples alone: nothing stands out.
    const TColorArray ripples = GrayRun(Ripples(64));
    EXPECT_EQ(CorrectColorRun(ripples), ripples);
}

TEST(CreaseCorrection, ADeepDipShrinksToATypicalRippleWhereverItLies) {
    // Ripples of +-4; a dip of 40 in the middle, and in the first and the
    // last stretch of the run with one pixel of skin beyond it.
    for (const int dip : {30, 1, 62}) {
        std::vector<int> values = Ripples(64);
        values[63] = 120; // skin on the trend beyond the dip at 62
        values[dip] -= 40;
        const TColorArray out = CorrectColorRun(GrayRun(values));
        for (int i = 0; i < 64; ++i) {
            const int v = Red(out[i]);
            EXPECT_EQ(out[i], Gray(v)) << "the channels stay alike, bits 24-31 zero";
            if (i == dip) {
                EXPECT_TRUE(v >= 112 && v <= 124) << "dip at " << dip << " became " << v;
            } else if (std::abs(i - dip) > 4) {
                EXPECT_EQ(v, values[i]) << dip << ": " << i;
            }
        }
    }
}

TEST(CreaseCorrection, ADipThatTheRunsEndCutsStays) {
    // Nothing of the skin beyond it: as likely an eyebrow or a shadow that
    // the stroke's edge crosses as a blemish, which the runs of the other
    // direction see whole.
    for (const int dip : {0, 63}) {
        std::vector<int> values = Ripples(64);
        values[dip] -= 40;
        const TColorArray run = GrayRun(values);
        EXPECT_EQ(CorrectColorRun(run), run) << dip;
    }
}

TEST(CreaseCorrection, ABumpAndADipInOneRunBothGo) {
    std::vector<int> values = Ripples(64);
    values[20] += 35;
    values[45] -= 35;
    const TColorArray out = CorrectColorRun(GrayRun(values));
    EXPECT_NEAR(Red(out[20]), Ripples(64)[20], 5);
    EXPECT_NEAR(Red(out[45]), Ripples(64)[45], 5);
}

TEST(CreaseCorrection, ADarkSpotGetsItsColourBackInAllThreeChannels) {
    // Skin of (200, 150, 120) with ripples; the spot is the skin at half its
    // brightness, which a channel-by-channel correction would tint.
    TColorArray run;
    for (int i = 0; i < 40; ++i) {
        const double k = (1 + 0.02 * std::sin(i * 1.7)) * (i >= 18 && i < 22 ? 0.5 : 1.0);
        run.push_back(Rgb(static_cast<int>(std::lround(200 * k)),
                          static_cast<int>(std::lround(150 * k)),
                          static_cast<int>(std::lround(120 * k))));
    }
    const TColorArray out = CorrectColorRun(run);
    for (int i = 18; i < 22; ++i) {
        EXPECT_NEAR(Green(out[i]), 150, 6) << i;
        // The proportions of the skin's colour: red - green and blue - green
        // as in the skin around.
        EXPECT_NEAR(Red(out[i]) - Green(out[i]), 50, 3) << i;
        EXPECT_NEAR(Blue(out[i]) - Green(out[i]), -30, 3) << i;
    }
}

TEST(CreaseCorrection, AShortRunUsesTheStrokesRipple) {
    // Seven pixels, a crease in the middle: with the stroke's ripple it is
    // corrected from the skin on both sides.
    const TColorArray run = GrayRun({150, 151, 72, 70, 74, 152, 150});
    const TColorArray out = CorrectColorRun(run, 3);
    for (int i = 2; i < 5; ++i)
        EXPECT_NEAR(Red(out[i]), 151, 4) << i;
    for (int i : {0, 1, 5, 6})
        EXPECT_EQ(out[i], run[i]) << i;
    // Skin on one side only, too little to tell which side is the skin: the
    // run stays as it is.
    const TColorArray left = GrayRun({150, 70, 70});
    EXPECT_EQ(CorrectColorRun(left, 3), left);
    // A crease under a pen little wider than itself is most of its short run;
    // with skin at both ends it is corrected all the same. In a long run a
    // dip that is most of it is left to the other direction's runs.
    const TColorArray narrow = GrayRun({150, 72, 70, 74, 152});
    const TColorArray narrowOut = CorrectColorRun(narrow, 3);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(Red(narrowOut[i]), 151, 4) << i;
    std::vector<int> wide(14, 150);
    for (int i = 3; i < 11; ++i)
        wide[static_cast<std::size_t>(i)] = 72;
    EXPECT_EQ(CorrectColorRun(GrayRun(wide), 3), GrayRun(wide));
}

TEST(CreaseCorrection, WhatStandsOutLittleStays) {
    // A dip of 3 times the typical ripple is texture, not a blemish.
    std::vector<int> values = Ripples(64);
    values[30] -= 8;
    const TColorArray run = GrayRun(values);
    EXPECT_EQ(CorrectColorRun(run), run);
}

TEST(CreaseCorrection, ASpotOfAnotherHueTakesTheSkinsColour) {
    // Saturated skin near white in red. A dark spot of the skin's own hue
    // comes back by one factor for all channels; one of another hue (a brown
    // mole, a hair) would turn into a red-orange stain so, and takes the
    // colour of the skin around it instead. No channel goes past white.
    for (const bool sameHue : {true, false}) {
        TColorArray run;
        for (int i = 0; i < 30; ++i) {
            const int ripple = (i % 4 < 2) ? 2 : -2;
            run.push_back(i == 15 ? (sameHue ? Rgb(126, 50, 20) : Rgb(128, 20, 10))
                                  : Rgb(252 + ripple, 100 + ripple, 40));
        }
        const TColorArray out = CorrectColorRun(run);
        EXPECT_NEAR(Red(out[15]), 252, 5) << sameHue;
        EXPECT_NEAR(Green(out[15]), 100, 4) << sameHue;
        EXPECT_NEAR(Blue(out[15]), 40, 3) << sameHue;
    }
}

TEST(CreaseCorrection, WhatStaysBelowTheLeastDepthStays) {
    // A pore 15 deep beside ripples of +-4 is an outlier by itself; in a
    // stroke whose blemish is 60 deep (least depth 0.4 x 60) it is texture.
    std::vector<int> values = Ripples(64);
    values[30] -= 15;
    const TColorArray run = GrayRun(values);
    EXPECT_NE(CorrectColorRun(run, 3), run);
    EXPECT_EQ(CorrectColorRun(run, 3, KvDeepestShare * 60), run);
    values[30] -= 45;
    const TColorArray spot = GrayRun(values);
    const TRunCorrection c = CorrectRun(RunBrightness(spot), 3, KvDeepestShare * 60);
    EXPECT_LT(c.Keep[30], 1.0);
    EXPECT_NEAR(c.Deepest, 60, 4);
}

} // namespace
