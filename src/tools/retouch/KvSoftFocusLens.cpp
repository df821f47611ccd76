#include "tools/retouch/KvSoftFocusLens.h"

#include "image/KvParallel.h"
#include "tools/retouch/KvCrease.h"

#include <algorithm>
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

// One pass over the lines First .. Last - 1 of Box (columns when Columns, else
// rows): each line is cut into runs of pixels whose mask value is not 0; each
// run is read from Source, corrected and blended into Image over the Backup
// pixel.
void LensPass(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
              const TKvPixelMask& LensMask, const TKvPixels& Backup, const TKvPixels& Source,
              const TKvPixels& Image, double Typical, double Least) {
    const int32_t length = Columns ? Box.Height() : Box.Width();
    TColorArray run;
    std::vector<uint8_t> weights;
    run.reserve(static_cast<std::size_t>(length));
    weights.reserve(static_cast<std::size_t>(length));
    for (int32_t line = First; line < Last; ++line) {
        auto at = [&](int32_t k) {
            return Columns ? TKvPoint{Box.Left + line, Box.Top + k}
                           : TKvPoint{Box.Left + k, Box.Top + line};
        };
        int32_t start = 0;
        // Corrects the run that ends before End.
        auto close = [&](int32_t End) {
            if (run.empty())
                return;
            const TColorArray corrected = CorrectColorRun(run, Typical, Least);
            for (int32_t k = start; k < End; ++k) {
                const TKvPoint p = at(k);
                const auto* before = reinterpret_cast<const TKvPixel*>(Backup.PixelAt(p.X, p.Y));
                *reinterpret_cast<TKvPixel*>(Image.PixelAt(p.X, p.Y)) =
                    BlendPixels(weights[static_cast<std::size_t>(k - start)], *before,
                                PixelOf(corrected[static_cast<std::size_t>(k - start)]));
            }
            run.clear();
            weights.clear();
        };
        for (int32_t k = 0; k < length; ++k) {
            const TKvPoint p = at(k);
            const uint8_t* w = LensMask.ValueAt(p.X, p.Y);
            if (!w || *w == 0) {
                close(k);
                continue;
            }
            if (run.empty())
                start = k;
            run.push_back(ColorOf(Source.PixelAt(p.X, p.Y)));
            weights.push_back(*w);
        }
        close(length);
    }
}

// Calls Visit with each run of painted pixels of the lines First .. Last - 1
// of Box (columns when Columns, else rows), its colours taken from Source.
template <class TVisit>
void ForEachRun(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                const TKvPixelMask& LensMask, const TKvPixels& Source, TVisit&& Visit) {
    const int32_t length = Columns ? Box.Height() : Box.Width();
    TColorArray run;
    run.reserve(static_cast<std::size_t>(length));
    for (int32_t line = First; line < Last; ++line) {
        for (int32_t k = 0; k <= length; ++k) {
            const int32_t x = Columns ? Box.Left + line : Box.Left + k;
            const int32_t y = Columns ? Box.Top + k : Box.Top + line;
            const uint8_t* w = k < length ? LensMask.ValueAt(x, y) : nullptr;
            if (w && *w != 0) {
                run.push_back(ColorOf(Source.PixelAt(x, y)));
            } else if (!run.empty()) {
                Visit(run);
                run.clear();
            }
        }
    }
}

// Adds the texture of the runs of the lines First .. Last - 1 of Box (columns
// when Columns, else rows), taken from Source, to Ripple.
void RipplePass(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                const TKvPixelMask& LensMask, const TKvPixels& Source, TRippleHistogram& Ripple) {
    ForEachRun(Columns, Box, First, Last, LensMask, Source,
               [&](const TColorArray& Run) { AddRunRipple(Run, Ripple); });
}

// The depth of the deepest blemish that the runs of the lines First .. Last - 1
// of Box (columns when Columns, else rows), taken from Source, would correct.
double DeepestPass(bool Columns, const TKvRect& Box, int32_t First, int32_t Last,
                   const TKvPixelMask& LensMask, const TKvPixels& Source, double Typical) {
    double deepest = 0;
    ForEachRun(Columns, Box, First, Last, LensMask, Source, [&](const TColorArray& Run) {
        deepest = std::max(deepest, CorrectRun(RunBrightness(Run), Typical).Deepest);
    });
    return deepest;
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
    double deepest = 0;
    for (const bool columns : {true, false})
        ShareLines(columns ? box.Width() : box.Height(), pixels, [&](int32_t First, int32_t Last) {
            const double share = DeepestPass(columns, box, First, Last, LensMask, Backup, stroke);
            const std::lock_guard<std::mutex> lock(adding);
            deepest = std::max(deepest, share);
        });
    const double least = KvDeepestShare * deepest;
    ShareLines(box.Width(), pixels, [&](int32_t First, int32_t Last) {
        LensPass(true, box, First, Last, LensMask, Backup, Backup, Image, stroke, least);
    });
    ShareLines(box.Height(), pixels, [&](int32_t First, int32_t Last) {
        LensPass(false, box, First, Last, LensMask, Backup, Image, Image, stroke, least);
    });
    return box;
}
