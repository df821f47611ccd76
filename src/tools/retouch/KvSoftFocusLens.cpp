#include "tools/retouch/KvSoftFocusLens.h"

#include "image/KvParallel.h"
#include "tools/retouch/KvCrease.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

void AddLensDab(TKvPixelMask& LensMask, TKvRunRegion& LensRegion, const TKvPixelMask& Footprint,
                const TKvRunRegion& PenRegion, const TKvRect& Picture) {
    const TKvRect dab = Footprint.GetBounds();
    if (dab.IsEmpty())
        return;
    LensRegion.AddRegion(PenRegion, dab.Left, dab.Top, Picture);
    // Growing the mask copies it whole; growing it by a margin of a few dabs at
    // a time keeps that off most dabs of a stroke.
    const TKvRect bounds = LensMask.GetBounds();
    if (bounds.IsEmpty() || IntersectRect(bounds, dab) != dab) {
        const int32_t margin = std::max(64, 2 * dab.Width());
        const TKvRect room{dab.Left - margin, dab.Top - margin, dab.Right + margin,
                           dab.Bottom + margin};
        // The margin never reaches beyond the picture; the dab itself may.
        LensMask.Include(UnionRect(dab, IntersectRect(room, Picture)));
    }
    LensMask.PaintValue(Footprint, 255);
}

namespace {

uint32_t ColorOf(const uint8_t* P) {
    return P[2] | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[0]) << 16;
}

TKvPixel PixelOf(uint32_t Color) {
    return MakePixel(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

// Calls Visit (line, first pixel, colours) with each run of painted pixels of
// the lines First .. Last - 1 of Box (columns when Columns, else rows), its
// colours taken from Source; the line and the pixel are counted in the box.
template <class TVisit>
void ForEachRun(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                const TKvPixelMask& LensMask, const TKvPixels& Source, TVisit&& Visit) {
    const int32_t length = Columns ? Box.Height() : Box.Width();
    TColorArray run;
    run.reserve(static_cast<std::size_t>(length));
    for (int32_t line = First; line < Last; ++line) {
        int32_t start = 0;
        for (int32_t k = 0; k <= length; ++k) {
            const int32_t x = Columns ? Box.Left + line : Box.Left + k;
            const int32_t y = Columns ? Box.Top + k : Box.Top + line;
            const uint8_t* w = k < length ? LensMask.ValueAt(x, y) : nullptr;
            if (w && *w != 0) {
                if (run.empty())
                    start = k;
                run.push_back(ColorOf(Source.PixelAt(x, y)));
            } else if (!run.empty()) {
                Visit(line, start, run);
                run.clear();
            }
        }
    }
}

// No colour: bit 24 and above are never set in a colour.
constexpr uint32_t KvNoColor = 0xFFFFFFFF;

// A correction may leave its pixel this many times the typical ripple
// further from its neighbours across the pass than it was.
constexpr double KvStreak = 3.0;

// The cell of pixel K of line Line of Box (columns when Columns, else rows)
// in a vector of the box's pixels, row by row.
std::size_t BoxCell(bool Columns, const TKvRect& Box, int32_t Line, int32_t K) {
    const int32_t x = Columns ? Line : K, y = Columns ? K : Line;
    return static_cast<std::size_t>(int64_t{y} * Box.Width() + x);
}

// Below this many pixels in the box a pass runs on the calling thread alone.
constexpr int64_t KvSharedLensWork = 128 * 128;

// Runs Work over the lines [0, Lines), shared among the processor's cores for
// a large box. The lines are independent, so the result does not depend on the
// sharing.
template <class F>
void ShareLines(int32_t Lines, int64_t Pixels, F Work) {
    const int threads = KvWorkerCount(Pixels, KvSharedLensWork, Lines);
    KvRunShares(threads, [&](int T) {
        Work(static_cast<int32_t>(int64_t{Lines} * T / threads),
             static_cast<int32_t>(int64_t{Lines} * (T + 1) / threads));
    });
}

// What the runs of one direction say of each pixel, for the other's passes:
// its run is plain skin; the pixel lies above both ends of its run, or below
// both, by more than the typical ripple (a spot does, a shading gradient or an
// edge does not).
enum : uint8_t { KvPlainSkin = 1, KvAboveEnds = 2, KvBelowEnds = 4 };

// What a pass decided about each pixel of the box.
enum : uint8_t {
    KvSkin = 0,
    KvWeakOutlier = 1, // clears the lower bar only
    KvOutlier = 2,     // clears the full bar
    KvJoined = 3,      // clears the lower bar and touches an outlier's pixels
};

// A weaker outlier joins one that stands out at most this many times as far
// as itself.
constexpr double KvJoinedShare = 0.5;

// Every weak outlier joined to an outlier through neighbouring pixels (the
// eight around each) becomes KvJoined, as long as it stands out at least
// KvJoinedShare as far as the outlier it was reached from: a blemish followed
// from its strongest runs into its fainter ones, not into the pores beside it.
// Depths hold how far each pixel's outlier stands out.
void JoinWeakOutliers(std::vector<uint8_t>& Marks, const std::vector<float>& Depths, int32_t Width,
                      int32_t Height) {
    struct TOpen {
        int32_t At;
        float Depth;
    };
    std::vector<TOpen> open;
    for (std::size_t i = 0; i < Marks.size(); ++i)
        if (Marks[i] == KvOutlier)
            open.push_back({static_cast<int32_t>(i), Depths[i]});
    while (!open.empty()) {
        const TOpen from = open.back();
        open.pop_back();
        const int32_t x = from.At % Width, y = from.At / Width;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (x + dx < 0 || x + dx >= Width || y + dy < 0 || y + dy >= Height)
                    continue;
                const auto next = static_cast<std::size_t>(from.At + dy * Width + dx);
                if (Marks[next] == KvWeakOutlier && Depths[next] >= KvJoinedShare * from.Depth) {
                    Marks[next] = KvJoined;
                    open.push_back({static_cast<int32_t>(next), from.Depth});
                }
            }
    }
}

// One pass over the columns (when Columns) or the rows of Box: each line is
// cut into runs of painted pixels, read from Source. The outliers of every
// run are found at the full bar and at the lower one (KvWeakRatio) first; a
// run with weaker outliers joined to a full one of its neighbours is
// corrected at the lower bar (those outliers only), every other run at the
// full bar. Each corrected run is blended into Image over the Backup pixel by
// the mask's weight.
void LensPass(bool Columns, const TKvRect& Box, const TKvPixelMask& LensMask,
              const TKvPixels& Backup, const TKvPixels& Source, const TKvPixels& Image,
              double Typical, double Least, const std::vector<uint8_t>& Across) {
    const int32_t lines = Columns ? Box.Width() : Box.Height();
    const int64_t pixels = int64_t{Box.Width()} * Box.Height();
    std::vector<uint8_t> marks(static_cast<std::size_t>(pixels), KvSkin);
    std::vector<float> depths(static_cast<std::size_t>(pixels), 0.0f);
    auto cell = [&](int32_t Line, int32_t K) { return BoxCell(Columns, Box, Line, K); };
    // A stretch wider than a crease is a spot only where the other
    // direction's runs agree: its pixels lie beyond both ends of their runs
    // there, as a spot's do. Where those runs are plain skin, the run crosses
    // an edge (from hair to skin, or skin between hair and a brow); where
    // they climb or fall from one end to the other, it crosses a shading
    // gradient (a cheek's side below its highlight). Either way one side's
    // level would be forced on the other: it stays.
    auto keepEdges = [&](TRunCorrection& C, int32_t Line, int32_t Start) {
        for (const TRunSegment& o : C.Analysis.Outliers) {
            const int32_t width = o.End - o.Start;
            if (width <= KvCreaseWidth || C.Keep[static_cast<std::size_t>(o.Start)] == 1.0)
                continue;
            const uint8_t beyond = o.Extreme > 0 ? KvAboveEnds : KvBelowEnds;
            int32_t plain = 0, confirmed = 0;
            for (int32_t i = o.Start; i < o.End; ++i) {
                const uint8_t mark = Across[cell(Line, Start + i)];
                plain += (mark & KvPlainSkin) != 0;
                confirmed += (mark & beyond) != 0;
            }
            if (2 * plain > width || 2 * confirmed <= width)
                for (int32_t i = o.Start; i < o.End; ++i)
                    C.Keep[static_cast<std::size_t>(i)] = 1.0;
        }
    };
    const double weakLeast = KvWeakShare * Least;
    const double weakBar = std::max(KvWeakRatio * Typical, weakLeast);
    ShareLines(lines, pixels, [&](int32_t First, int32_t Last) {
        ForEachRun(
            Columns, Box, First, Last, LensMask, Source,
            [&](int32_t Line, int32_t Start, const TColorArray& Run) {
                const std::vector<double> b = RunBrightness(Run);
                TRunCorrection full = CorrectRun(b, Typical, Least);
                keepEdges(full, Line, Start);
                // Most runs hold nothing that clears even the lower bar: their
                // second look is skipped.
                TRunCorrection weak = full.Analysis.FirstDepth > weakBar
                                          ? CorrectRun(b, Typical, weakLeast, KvWeakRatio)
                                          : full;
                keepEdges(weak, Line, Start);
                for (std::size_t i = 0; i < b.size(); ++i) {
                    const std::size_t at = cell(Line, Start + static_cast<int32_t>(i));
                    const bool strong = full.Keep[i] != 1.0;
                    marks[at] = strong ? KvOutlier : weak.Keep[i] != 1.0 ? KvWeakOutlier : KvSkin;
                    for (const TRunSegment& o : (strong ? full : weak).Analysis.Outliers)
                        if (o.Contains(static_cast<int32_t>(i)))
                            depths[at] = static_cast<float>(std::fabs(o.Extreme));
                }
            });
    });
    JoinWeakOutliers(marks, depths, Box.Width(), Box.Height());
    // The corrected colour of each corrected pixel of the box.
    std::vector<uint32_t> fixed(static_cast<std::size_t>(pixels), KvNoColor);
    // Pixel (X, Y) of the box := Color blended over the Backup pixel by the
    // mask's weight.
    auto write = [&](int32_t X, int32_t Y, uint32_t Color) {
        const int32_t x = Box.Left + X, y = Box.Top + Y;
        const auto* before = reinterpret_cast<const TKvPixel*>(Backup.PixelAt(x, y));
        *reinterpret_cast<TKvPixel*>(Image.PixelAt(x, y)) =
            BlendPixels(*LensMask.ValueAt(x, y), *before, PixelOf(Color));
    };
    ShareLines(lines, pixels, [&](int32_t First, int32_t Last) {
        ForEachRun(Columns, Box, First, Last, LensMask, Source,
                   [&](int32_t Line, int32_t Start, const TColorArray& Run) {
                       auto markOf = [&](std::size_t I) {
                           return marks[cell(Line, Start + static_cast<int32_t>(I))];
                       };
                       auto writeRun = [&](const TColorArray& Colors) {
                           for (std::size_t i = 0; i < Colors.size(); ++i) {
                               const int32_t k = Start + static_cast<int32_t>(i);
                               write(Columns ? Line : k, Columns ? k : Line, Colors[i]);
                           }
                       };
                       bool joined = false, marked = false;
                       for (std::size_t i = 0; i < Run.size(); ++i) {
                           joined = joined || markOf(i) == KvJoined;
                           marked = marked || markOf(i) == KvOutlier || markOf(i) == KvJoined;
                       }
                       if (!marked) {
                           writeRun(Run); // nothing to correct
                           return;
                       }
                       const std::vector<double> b = RunBrightness(Run);
                       TRunCorrection c = joined ? CorrectRun(b, Typical, weakLeast, KvWeakRatio)
                                                 : CorrectRun(b, Typical, Least);
                       keepEdges(c, Line, Start);
                       if (joined)
                           for (std::size_t i = 0; i < Run.size(); ++i)
                               if (markOf(i) != KvJoined && markOf(i) != KvOutlier)
                                   c.Keep[i] = 1.0; // a weak outlier of its own: skin
                       // The row pass does not take back what the column pass
                       // did: where a pixel's trend across the rows and its
                       // trend along the columns disagree, the column pass
                       // corrected it and stands.
                       for (std::size_t i = 0; i < Run.size() && &Source != &Backup; ++i) {
                           if (c.Keep[i] == 1.0)
                               continue;
                           const int32_t k = Start + static_cast<int32_t>(i);
                           const int32_t x = Box.Left + (Columns ? Line : k);
                           const int32_t y = Box.Top + (Columns ? k : Line);
                           const double was = ColorBrightness(ColorOf(Backup.PixelAt(x, y)));
                           const double done = b[i] - was;
                           const double undo = CorrectedBrightness(c, i) - b[i];
                           if (std::fabs(done) > Typical && done * undo < 0)
                               c.Keep[i] = 1.0;
                       }
                       const TColorArray corrected = ApplyRunCorrection(Run, b, c);
                       writeRun(Run);
                       for (std::size_t i = 0; i < Run.size(); ++i)
                           if (c.Keep[i] != 1.0)
                               fixed[cell(Line, Start + static_cast<int32_t>(i))] = corrected[i];
                   });
    });
    // A correction that leaves its pixel standing out from its neighbours
    // across the pass (left and right of a column's pixel, above and below a
    // row's) by far more than before, as they are after the pass, would draw
    // a streak: there the run held an edge or a feature (a lip, a brow, a
    // tooth), not a blemish, and the pixel stays.
    ShareLines(lines, pixels, [&](int32_t First, int32_t Last) {
        for (int32_t line = First; line < Last; ++line)
            for (int32_t k = 0; k < (Columns ? Box.Height() : Box.Width()); ++k) {
                const uint32_t mine = fixed[cell(line, k)];
                if (mine == KvNoColor)
                    continue;
                const int32_t x = Columns ? line : k, y = Columns ? k : line;
                const double before =
                    ColorBrightness(ColorOf(Source.PixelAt(Box.Left + x, Box.Top + y)));
                const double after = ColorBrightness(mine);
                bool harm = false;
                for (const int32_t side : {-1, 1}) {
                    const int32_t other = line + side;
                    if (other < 0 || other >= lines)
                        continue;
                    const int32_t ox = Columns ? other : k, oy = Columns ? k : other;
                    const uint8_t* w = LensMask.ValueAt(Box.Left + ox, Box.Top + oy);
                    if (!w || *w == 0)
                        continue;
                    const double was =
                        ColorBrightness(ColorOf(Source.PixelAt(Box.Left + ox, Box.Top + oy)));
                    const uint32_t theirs = fixed[cell(other, k)];
                    const double is = theirs == KvNoColor ? was : ColorBrightness(theirs);
                    harm = harm ||
                           std::fabs(after - is) - std::fabs(before - was) > KvStreak * Typical;
                }
                if (!harm)
                    write(x, y, mine);
            }
    });
}

// Adds the texture of the runs of the lines First .. Last - 1 of Box (columns
// when Columns, else rows), taken from Source, to Ripple.
void RipplePass(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                const TKvPixelMask& LensMask, const TKvPixels& Source, TRippleHistogram& Ripple) {
    ForEachRun(Columns, Box, First, Last, LensMask, Source,
               [&](int32_t, int32_t, const TColorArray& Run) { AddRunRipple(Run, Ripple); });
}

// The depth of the deepest blemish that the runs of the lines First .. Last - 1
// of Box (columns when Columns, else rows), taken from Source, would correct.
// Marks (a cell of the box each) tells the other direction's passes what
// these runs say of each pixel: KvPlainSkin where nothing in its run stands
// out from a straight line through it all (a curve would follow a spot that
// fills most of a short run, and call the run plain); KvAboveEnds or
// KvBelowEnds where the pixel lies beyond both ends of its run.
double DeepestPass(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                   const TKvPixelMask& LensMask, const TKvPixels& Source, double Typical,
                   std::vector<uint8_t>& Marks) {
    double deepest = 0;
    ForEachRun(
        Columns, Box, First, Last, LensMask, Source,
        [&](int32_t Line, int32_t Start, const TColorArray& Run) {
            const std::vector<double> b = RunBrightness(Run);
            const TRunCorrection c = CorrectRun(b, Typical);
            deepest = std::max(deepest, c.Deepest);
            const bool plain = Run.size() >= 3 && FarthestFromLine(b) <= KvWeakRatio * Typical;
            const double high = std::max(b.front(), b.back()), low = std::min(b.front(), b.back());
            for (std::size_t i = 0; i < Run.size(); ++i) {
                uint8_t& mark = Marks[BoxCell(Columns, Box, Line, Start + static_cast<int32_t>(i))];
                // A run's ends, and a run too short to have inner
                // pixels, cannot tell: they say either.
                if (i == 0 || i + 1 == Run.size()) {
                    mark = (plain ? KvPlainSkin : 0) | KvAboveEnds | KvBelowEnds;
                    continue;
                }
                mark = (plain ? KvPlainSkin : 0) | (b[i] - high > Typical ? KvAboveEnds : 0) |
                       (low - b[i] > Typical ? KvBelowEnds : 0);
            }
        });
    return deepest;
}

} // namespace

TKvRect ApplySoftFocusLens(const TKvRunRegion& LensRegion, const TKvPixelMask& LensMask,
                           const TKvPixels& Backup, const TKvPixels& Image) {
    if (!Backup.Bits || !Image.Bits || Backup.PixelFormat != KvPixelFormat24 ||
        Image.PixelFormat != KvPixelFormat24)
        return {};
    const TKvRect box = IntersectRect(IntersectRect(LensRegion.BoundingBox(), Backup.GetBounds()),
                                      Image.GetBounds());
    if (box.IsEmpty())
        return {};
    const int64_t pixels = int64_t{box.Width()} * box.Height();
    // The typical ripple of the whole stroke, which short runs cannot tell by
    // themselves, from every column and every row of the painted area as it
    // was. The counts add up to the same whatever the sharing.
    TRippleHistogram ripple;
    std::mutex adding;
    for (const bool columns : {true, false})
        ShareLines(columns ? box.Width() : box.Height(), pixels, [&](int32_t First, int32_t Last) {
            TRippleHistogram share;
            RipplePass(columns, box, First, Last, LensMask, Backup, share);
            const std::lock_guard<std::mutex> lock(adding);
            ripple.Add(share);
        });
    const double stroke = TypicalRipple(ripple);
    if (stroke <= 0)
        return box; // a flat area: nothing stands out
    // The blemishes the stroke was made for stand out most; what stands out
    // far less than the deepest of them is the skin's own pores and folds.
    // Each direction's runs of plain skin are marked too: the other
    // direction's pass asks them.
    double deepest = 0;
    std::vector<uint8_t> inColumns(static_cast<std::size_t>(pixels), 0), inRows(inColumns);
    for (const bool columns : {true, false})
        ShareLines(columns ? box.Width() : box.Height(), pixels, [&](int32_t First, int32_t Last) {
            const double share = DeepestPass(columns, box, First, Last, LensMask, Backup, stroke,
                                             columns ? inColumns : inRows);
            const std::lock_guard<std::mutex> lock(adding);
            deepest = std::max(deepest, share);
        });
    const double least = KvDeepestShare * deepest;
    LensPass(true, box, LensMask, Backup, Backup, Image, stroke, least, inRows);
    LensPass(false, box, LensMask, Backup, Image, Image, stroke, least, inColumns);
    return box;
}
