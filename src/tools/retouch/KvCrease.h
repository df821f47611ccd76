#pragma once
// Crease correction of a run of pixels: one column or row strip that the
// soft-focus lens has brushed over. The run's brightness is a smooth trend (a
// parabola fitted by least squares, without the outliers; a line for short
// runs) plus small bumps and dips, the skin's texture. Bumps and dips that
// stand out from the skin's typical ripple by far are found on that
// brightness, the strongest first; each is taken as the stretch whose
// residuals exceed the typical ripple, shrunk inside it, and all three
// channels of its pixels follow by one factor per pixel, so that the pixel
// keeps its colour's proportions. Every other pixel keeps its value.
//
// The typical ripple is gathered from all the runs of a stroke (AddRunRipple,
// TypicalRipple), so that a short run is judged as well as a long one; the
// lens also passes the least depth an outlier must reach, a share of the
// deepest blemish of the stroke, so that the skin's pores and the face's own
// folds beside a blemish stay. An outlier in the first or last stretch of a
// run is found and corrected when kept skin lies on both sides of it; one
// that the run's end cuts, and a blemish that fills most of a run, are left
// to the runs of the other direction.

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

// The least-squares polynomial of Degree (0 to 2) through the first Count
// points (none for Count <= 0: the zero parabola).
TParabola FitParabola(std::span<const double> X, std::span<const double> Y, int32_t Count,
                      int32_t Degree = 2);

// A stretch [Start, End) of consecutive residuals of one sign with its extreme
// (the largest residual of a bump, the most negative of a dip); Extreme 0 when
// there is none.
struct TRunSegment {
    int32_t Start = 0;
    int32_t End = 0;
    double Extreme = 0;
    bool Contains(int32_t I) const { return I >= Start && I < End; }
    bool Empty() const { return Start >= End; }
};

// The stretches of residuals of one strict sign, in order; a residual of
// exactly 0 belongs to none.
std::vector<TRunSegment> ResidualSegments(std::span<const double> Residuals);

// The skin's fine texture over many runs: how much each pixel's brightness
// differs from the mean of its two neighbours in the run, counted in steps of
// 1/8. A blemish wider than a pixel shows in this only at its edges, so the
// median tells the texture even when every run crosses the blemish.
struct TRippleHistogram {
    static constexpr int Steps = 8;
    std::vector<int64_t> Counts = std::vector<int64_t>(256 * Steps + 1, 0);
    int64_t Total = 0;
    void Add(const TRippleHistogram& Other);
};

// Adds the pixels of one run (runs shorter than 3 pixels add nothing).
void AddRunRipple(const TColorArray& Colors, TRippleHistogram& Ripple);
void AddRunRipple(std::span<const double> Brightness, TRippleHistogram& Ripple);

// The typical size of the skin's bumps and dips against a trend: KvRippleScale
// times the median of Ripple, at least 1 and at most KvMaxTypicalRipple (0 when
// Ripple is empty).
double TypicalRipple(const TRippleHistogram& Ripple);

// Bumps and dips of skin against a trend reach about this many times the
// median difference of a pixel from its neighbours' mean (2 to 4 on the
// portraits of the tests).
constexpr double KvRippleScale = 2.5;
// Skin's bumps and dips reach 4 to 7 levels of brightness on the portraits of
// the tests. A stroke that hugs a crease or a large spot holds more of the
// blemish's edges than of skin, and those would pass for texture: the typical
// ripple is held to this.
constexpr double KvMaxTypicalRipple = 6.0;

// The points kept beside an outlier spread about their trend by at most this
// many times the typical ripple (root mean square).
constexpr double KvKeptSpread = 3.0;

// At most this many blemishes are corrected in one run.
constexpr int KvMaxOutliers = 4;

// An outlier reaches more than this many times the typical bump or dip.
constexpr double KvOutlierRatio = 5.0;

// Within one stroke an outlier reaches at least this share of the deepest
// blemish the stroke's runs hold.
constexpr double KvDeepestShare = 0.4;

// The lower bar of a blemish's weaker parts: a spot's soft side, the fainter
// stretches of a crease. An outlier that clears only these, in runs that a
// blemish clearing the full bar touches, is the same blemish (the lens
// follows it across its runs, so no stripe of it stays).
constexpr double KvWeakRatio = 3.0;
constexpr double KvWeakShare = 0.5;

// A corrected pixel whose hue (each channel's share of the colour's sum)
// lies more than KvSameHue from the skin's around it takes the skin's hue in
// part, wholly at KvSameHue + KvOtherHue.
constexpr double KvSameHue = 0.02;
constexpr double KvOtherHue = 0.04;

// A corrected dip keeps this many times the typical ripple of its depth; a
// corrected bump this many of its height (0 and 0.5 leave the least of the
// blemishes on the portraits of the tests).
constexpr double KvKeptDip = 0.0;
constexpr double KvKeptBump = 0.5;

// A crease with its soft edges is at most this many pixels wide; a wider
// blemish is a spot, which stands out in the runs of both directions.
constexpr int32_t KvCreaseWidth = 5;

// A run of at least this many pixels has a parabola for its trend; a shorter
// one a line.
constexpr std::size_t KvLongRun = 12;

// A run of brightness values examined. One at a time, the strongest bump or
// dip against a trend fitted without the outliers found before it is an
// outlier when it reaches more than KvOutlierRatio times Typical and more
// than Least, the points left fit their trend within KvKeptSpread times
// Typical, and the outliers stay the smaller part of the run (but for the
// first outlier of a run shorter than KvLongRun with kept points at both its
// ends: a crease under a pen little wider than itself); at most
// KvMaxOutliers. In a long run a candidate is judged with its soft edge too
// (the stretch around it whose residuals exceed Typical); of a candidate the
// run's end cuts and one inside that fit about as well, the inner one is
// taken. Each outlier is the stretch around its extreme point whose residuals
// exceed Typical.
// FirstDepth: how far the first outlier stands out, or would have stood out
// had the bar been low enough (0 when nothing in the run has an outlier's
// shape): at any bar of at least FirstDepth the run has no outlier.
struct TRunAnalysis {
    TParabola Trend;
    std::vector<double> Residuals;
    std::vector<TRunSegment> Outliers;
    double FirstDepth = 0;
    int32_t Degree = 0; // the trend's
};
TRunAnalysis AnalyseRun(std::span<const double> Brightness, double Typical, double Least = 0,
                        double Ratio = KvOutlierRatio);

// How far the farthest point of the run lies from the least-squares straight
// line through all its points (0 for fewer than 3 points).
double FarthestFromLine(std::span<const double> Brightness);

// The brightness the decisions are made on: 0.299 red + 0.587 green + 0.114 blue.
double ColorBrightness(uint32_t Color);
std::vector<double> RunBrightness(const TColorArray& Colors);

// The run's brightness with its outliers shrunk: a dip to the trend, a bump so
// that its extreme is KvKeptBump times the typical ripple (equal to the input
// elsewhere). An outlier is corrected
// when kept points lie on both sides of it, and when it stands out from the
// pixels beside it too (a step between two levels is left alone). Typical 0
// or less: the run's own typical ripple.
std::vector<double> CorrectBrightness(std::span<const double> Brightness, double Typical = 0);

// The same decision as CorrectBrightness: the run's analysis and, for every
// pixel, the share of its difference from the trend that it keeps (1 for a
// pixel left as it is).
struct TRunCorrection {
    TRunAnalysis Analysis;
    std::vector<double> Keep;
    double Deepest = 0; // the largest extreme of a corrected outlier, 0 for none
};
// Ratio takes the place of KvOutlierRatio where a lower bar is wanted.
TRunCorrection CorrectRun(std::span<const double> Brightness, double Typical = 0, double Least = 0,
                          double Ratio = KvOutlierRatio);

// The brightness Correction gives pixel I of its run.
double CorrectedBrightness(const TRunCorrection& Correction, std::size_t I);

// Color with its brightness taken from Before to After as CorrectColorRun
// does it: its channels scaled by one factor (shifted when Before is below 1).
uint32_t RescaleColor(uint32_t Color, double Before, double After);

// Colors with Correction (made on their Brightness) applied: each pixel whose
// Keep is not 1 is corrected as CorrectColorRun says.
TColorArray ApplyRunCorrection(const TColorArray& Colors, std::span<const double> Brightness,
                               const TRunCorrection& Correction);

// The run's colours corrected, in the same order: each corrected pixel's
// channels are multiplied by its new brightness over its old, so the colour
// keeps its proportions; where that would take the brightest channel past
// 255 the factor stops there, so no channel is clipped alone (rounded half
// to even). The other pixels come back as they were.
TColorArray CorrectColorRun(const TColorArray& Colors, double Typical = 0, double Least = 0);
