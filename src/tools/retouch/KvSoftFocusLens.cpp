#include "tools/retouch/KvSoftFocusLens.h"

#include "tools/retouch/KvCrease.h"

#include <algorithm>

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

// One pass: the lines of Box (columns when Columns, else rows) cut into runs of
// pixels whose mask value is not 0; each run is read from Source, corrected
// and blended into Image over the Backup pixel.
void LensPass(bool Columns, const TKvRect& Box, const TKvPixelMask& LensMask,
              const TKvPixels& Backup, const TKvPixels& Source, const TKvPixels& Image) {
    const int32_t lines = Columns ? Box.Width() : Box.Height();
    const int32_t length = Columns ? Box.Height() : Box.Width();
    TColorArray run;
    std::vector<uint8_t> weights;
    run.reserve(static_cast<std::size_t>(length));
    weights.reserve(static_cast<std::size_t>(length));
    for (int32_t line = 0; line < lines; ++line) {
        auto at = [&](int32_t k) {
            return Columns ? TKvPoint{Box.Left + line, Box.Top + k}
                           : TKvPoint{Box.Left + k, Box.Top + line};
        };
        int32_t start = 0;
        // Corrects the run that ends before End.
        auto close = [&](int32_t End) {
            if (run.empty())
                return;
            const TColorArray corrected = CorrectColorRun(run);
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
    LensPass(true, box, LensMask, Backup, Backup, Image);
    LensPass(false, box, LensMask, Backup, Image, Image);
    return box;
}
