/*
 * Builds what one dab of a brush tool needs: the hard and soft discs sized from a brush size, the
 * averaging disc with its centre cleared, the cached mean colours under that disc, the ellipse
 * outline of a rectangle, and the preview picture of a footprint. Each mask is a square of side 2
 * (Size div 2) + 1 starting at (0, 0) and stored row by row, so row * side + column addresses a
 * weight. BrushRect gives the same square around a dab centre, which is how AverageColorAt lines
 * the averaging mask up with the backup pixels. PositionAverageCache places the cache that
 * AverageColorAt then fills.
 */
#include "tools/retouch/KvFootprints.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Size 5 at (10, 10): r = 2, so the rectangle runs from (8, 8) to (13, 13), 5 x 5. Size 4 also
// gives r = 2, so it is 5 x 5 as well.
TKvRect BrushRect(int32_t X, int32_t Y, int32_t Size) {
    const int32_t r = Size / 2;
    return TKvRect{X - r, Y - r, X + r + 1, Y + r + 1};
}

namespace {

// Half the side of a footprint; sizes below 2 (and nonsense below 1) give the
// single pixel.
int32_t FootprintHalf(int32_t Size) {
    return std::max(0, Size / 2);
}

// Mask := a zero square of side 2 Half + 1 at (0, 0).
void ResetSquare(TKvPixelMask& Mask, int32_t Half) {
    Mask.SetBounds(0, 0, 2 * Half + 1, 2 * Half + 1);
}

} // namespace

// The mask square is reset and the region cleared first, so both hold only this disc. Each row is
// written as one run with memset, and the region gets that same run.
void BuildHardDisc(TKvPixelMask& Mask, int32_t Size, TKvRunRegion* Region, uint8_t Value) {
    const int32_t r = FootprintHalf(Size);
    ResetSquare(Mask, r);
    if (Region)
        Region->Clear();
    const int32_t side = 2 * r + 1;
    // A size of 0 or 1 gives the single pixel with Value, so even the smallest brush paints.
    if (r == 0) {
        *Mask.Data() = Value;
        if (Region)
            Region->AddRun(0, 0, 1);
        return;
    }
    // The squared radius is worked out in extended precision, stored as a
    // double and then rounded, so that every size gives the same disc on every
    // machine with the same arithmetic.
    const long double h = static_cast<long double>(Size) / 2 + 0.1L;
    const double square = static_cast<double>(h * h);
    // Size 10: h = 5.1, h * h = 26.01, so r2 = 26. The half widths from the middle row outwards
    // are then 5, 5, 4, 4, 3, 1, because 5*5 + 1*1 = 26 still fits and 1*1 + 5*5 = 26 gives the
    // last row one pixel either side.
    const auto r2 = static_cast<int64_t>(std::nearbyint(square));

    // Row by row from the middle outwards; the half width only shrinks.
    int32_t j = r;
    // Each dy writes the row above and the row below the centre; at dy = 0 both are the middle
    // row. j is never reset, because a row further out never needs a wider half width.
    for (int32_t dy = 0; dy <= r; ++dy) {
        // j stops at 0, so every row keeps at least its centre pixel.
        while (j > 0 && static_cast<int64_t>(j) * j + static_cast<int64_t>(dy) * dy > r2)
            --j;
        for (int32_t row : {r - dy, r + dy}) {
            std::memset(Mask.Data() + static_cast<std::ptrdiff_t>(row) * side + (r - j), Value,
                        static_cast<std::size_t>(2 * j + 1));
            if (Region)
                Region->AddRun(row, r - j, r + j + 1);
        }
    }
}

// Only one quadrant is computed; each weight is mirrored to the four pixels (r ± dx, r ± dy).
// Pixels beyond outer keep the zero from ResetSquare.
void BuildSoftDisc(TKvPixelMask& Mask, int32_t Size, uint8_t Opacity, uint8_t Hardness) {
    const int32_t r = FootprintHalf(Size);
    ResetSquare(Mask, r);
    if (r == 0) {
        *Mask.Data() = 255;
        return;
    }
    const int32_t side = 2 * r + 1;
    const double e = static_cast<double>(Size) / 2;
    const double outer = e + 0.5;
    // Size 10 with Hardness 255: inner is 4.5 and outer 5.5, so only a one-pixel ring fades. With
    // Hardness 0: inner is -0.5 and width 6, so even the centre gets 5.5 / 6 * 255, which rounds
    // to 234 rather than full Opacity.
    const double inner = e - e * (1 - Hardness / 255.0) - 0.5;
    const double width = outer - inner;
    uint8_t* data = Mask.Data();
    for (int32_t dy = 0; dy <= r; ++dy)
        for (int32_t dx = 0; dx <= r; ++dx) {
            const double m = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            if (m > outer)
                break; // the rest of the row lies further out
            // Size 10, Hardness 255, Opacity 255, m = 5: (5.5 - 5) / 1 * 255 = 127.5, which
            // nearbyint rounds to the even 128 in the default rounding mode.
            const uint8_t w =
                m < inner ? Opacity
                          : static_cast<uint8_t>(std::nearbyint((outer - m) / width * Opacity));
            for (int32_t y : {r - dy, r + dy})
                for (int32_t x : {r - dx, r + dx})
                    data[static_cast<std::ptrdiff_t>(y) * side + x] = w;
        }
}

// The centre lies at (Radius div 2, Radius div 2), the same offset BrushRect uses, so the cleared
// pixel is the one the mean is taken for. With a radius below 2 the whole mask is zero.
void BuildRadiusMask(TKvPixelMask& Mask, int32_t Radius) {
    BuildHardDisc(Mask, Radius, nullptr, 255);
    const int32_t c = FootprintHalf(Radius);
    *Mask.ValueAt(c, c) = 0;
}

// A cache in any other format, or none yet, is allocated afresh over Rect; otherwise SetBounds
// only moves it.
void PositionAverageCache(TKvPixelBuffer& Cache, const TKvRect& Rect) {
    if (Cache.PixelFormat != KvPixelFormat32) {
        Cache.Allocate(KvPixelFormat32, Rect);
        return;
    }
    Cache.SetBounds(Rect);
}

namespace {

// Sum / Count rounded to the nearest integer, halves to even (both not negative).
uint8_t RoundedMean(uint64_t Sum, uint64_t Count) {
    // Count must not be 0. Sum 7, Count 2: q = 3, twice = 2 equals Count and q is odd, giving 4.
    // Sum 5, Count 2: q = 2 is even, so it stays 2.
    uint64_t q = Sum / Count;
    const uint64_t twice = 2 * (Sum % Count);
    if (twice > Count || (twice == Count && (q & 1)))
        ++q;
    return static_cast<uint8_t>(q);
}

} // namespace

TKvPixel AverageColorAt(const TKvPixels& Backup, const TKvPixelMask& RadiusMask, int32_t Radius,
                        TKvPixelBuffer& Cache, int32_t X, int32_t Y) {
    uint8_t* cached = nullptr;
    // A cached mean is used only when the cache is allocated, is in the 32-bit format and holds
    // (X, Y).
    if (Cache.Bits && Cache.PixelFormat == KvPixelFormat32 && Cache.GetBounds().Contains(X, Y)) {
        cached = Cache.PixelAt(X, Y);
        if (cached[3] == 255)
            return TKvPixel{cached[0], cached[1], cached[2]};
    }
    const TKvRect disc = BrushRect(X, Y, Radius);
    // disc is the unclipped square around (X, Y) and q is that square clipped to Backup. Mask
    // offsets are taken from disc, so a disc hanging over the picture's edge reads only the part
    // of the mask that lies on the picture.
    const TKvRect q = IntersectRect(disc, Backup.GetBounds());
    uint64_t b = 0, g = 0, r = 0, count = 0;
    if (Backup.Bits && Backup.PixelFormat == KvPixelFormat24 && RadiusMask.Data())
        for (int32_t y = q.Top; y < q.Bottom; ++y) {
            const int32_t my = y - disc.Top;
            // This check and the one in the column loop below keep the reads inside RadiusMask.
            if (my >= RadiusMask.Height())
                break;
            const uint8_t* m =
                RadiusMask.Data() + static_cast<std::ptrdiff_t>(my) * RadiusMask.Width();
            const uint8_t* p = Backup.PixelAt(q.Left, y);
            for (int32_t x = q.Left; x < q.Right && x - disc.Left < RadiusMask.Width();
                 ++x, p += 3) {
                // Zero weights (the centre, and the corners outside the disc) are skipped. Every
                // other pixel counts with weight 1, whatever its mask value.
                if (m[x - disc.Left] == 0)
                    continue;
                b += p[0];
                g += p[1];
                r += p[2];
                ++count;
            }
        }
    // When no pixel counted, the pixel itself is returned and the cache is left alone, so a later
    // call computes it again.
    if (count == 0) {
        if (!Backup.Bits || Backup.PixelFormat != KvPixelFormat24 ||
            !Backup.GetBounds().Contains(X, Y))
            return TKvPixel{};
        const uint8_t* p = Backup.PixelAt(X, Y);
        return TKvPixel{p[0], p[1], p[2]};
    }
    const TKvPixel mean{RoundedMean(b, count), RoundedMean(g, count), RoundedMean(r, count)};
    // cached is set only when (X, Y) lies in the cache; a point outside it is recomputed on every
    // call.
    if (cached) {
        cached[0] = mean.B;
        cached[1] = mean.G;
        cached[2] = mean.R;
        cached[3] = 255;
    }
    return mean;
}

// Each row's span comes from the ellipse equation at the row's centre y + 0.5, clamped to Rect;
// InnerBorder keeps the one-pixel edge of the filled rows. For Rect (0, 0, 4, 4): row 0 covers
// pixels 1..2 and row 1 covers pixels 0..3.
TKvRunRegion EllipseOutline(const TKvRect& Rect) {
    TKvRunRegion filled;
    if (Rect.IsEmpty())
        return filled;
    const double a = Rect.Width() / 2.0, b = Rect.Height() / 2.0;
    const double cx = Rect.Left + a, cy = Rect.Top + b;
    for (int32_t y = Rect.Top; y < Rect.Bottom; ++y) {
        const double t = (y + 0.5 - cy) / b;
        const double half = a * std::sqrt(std::max(0.0, 1 - t * t));
        // The pixels whose centres x + 0.5 lie within half of cx.
        const auto left = static_cast<int32_t>(std::ceil(cx - half - 0.5));
        const auto right = static_cast<int32_t>(std::floor(cx + half - 0.5)) + 1;
        filled.AddRun(y, std::max(left, Rect.Left), std::min(right, Rect.Right));
    }
    return filled.InnerBorder();
}

void RenderFootprintPreview(TKvPixelBuffer& Bitmap, int32_t Width, int32_t Height,
                            const TKvPixelMask& Footprint, bool Enabled) {
    // A zero or negative size clears the bitmap and draws nothing.
    if (Width <= 0 || Height <= 0) {
        Bitmap.Clear();
        return;
    }
    Bitmap.Allocate(KvPixelFormat24, TKvRect{0, 0, Width, Height});
    for (int32_t y = 0; y < Height; ++y)
        std::memset(Bitmap.PixelAt(0, y), 255, static_cast<std::size_t>(Width) * 3);

    constexpr TKvPixel white = MakePixel(255, 255, 255);
    const TKvPixel colour = Enabled ? MakePixel(0, 0, 0) : MakePixel(192, 192, 192);
    // The offsets are negative when the footprint is larger than the box; the loop bounds then
    // show only its middle part.
    const int32_t ox = (Width - Footprint.Width()) / 2;
    const int32_t oy = (Height - Footprint.Height()) / 2;
    for (int32_t j = std::max(0, -oy); j < Footprint.Height() && oy + j < Height; ++j) {
        const uint8_t* m = Footprint.Data() + static_cast<std::ptrdiff_t>(j) * Footprint.Width();
        for (int32_t i = std::max(0, -ox); i < Footprint.Width() && ox + i < Width; ++i)
            *reinterpret_cast<TKvPixel*>(Bitmap.PixelAt(ox + i, oy + j)) =
                BlendPixels(m[i], white, colour);
    }

    constexpr TKvPixel frame = MakePixel(128, 128, 128);
    auto put = [&](int32_t x, int32_t y) {
        *reinterpret_cast<TKvPixel*>(Bitmap.PixelAt(x, y)) = frame;
    };
    // The frame is drawn last, over any footprint pixels on the edges.
    for (int32_t x = 0; x < Width; ++x) {
        put(x, 0);
        put(x, Height - 1);
    }
    for (int32_t y = 0; y < Height; ++y) {
        put(0, y);
        put(Width - 1, y);
    }
}
