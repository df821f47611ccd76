/*
 * Turns a one-byte-a-pixel coverage bitmap into text on the picture. StretchCoverage resamples the
 * coverage to the text rectangle, running rows then columns through triangle-filter taps built by
 * MakeTaps. TextBitmapCap and TextRenderScale pick how much smaller the text must be rendered so
 * the unstretched bitmap stays bounded. BlendText mixes the colour from TextColourOver into a copy
 * of the picture, with the stretched coverage as alpha. The stretch must come first: BlendText
 * does nothing unless the coverage already has the rectangle's exact size.
 */
#include "tools/text/KvTextRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Per output position: the first input position and its weights (16384 is
// one), of a triangle filter as wide as the reduction (at least one input).
struct TKvTaps {
    std::vector<int32_t> First;
    std::vector<int32_t> Count;
    std::vector<int32_t> Weights; // Count[i] weights per output position, MaxTaps apart
    int32_t MaxTaps = 0;
};

TKvTaps MakeTaps(int32_t In, int32_t Out) {
    TKvTaps taps;
    const double scale = double(In) / Out;
    // When enlarging (scale below 1) the support stays one input wide, so each output blends its
    // two nearest inputs instead of picking one.
    const double support = std::max(1.0, scale);
    // Room for the inclusive span floor(centre - support) to ceil(centre + support), which
    // rounding can widen by one input at each end.
    taps.MaxTaps = static_cast<int32_t>(std::ceil(support)) * 2 + 3;
    taps.First.resize(std::size_t(Out));
    taps.Count.resize(std::size_t(Out));
    taps.Weights.assign(std::size_t(Out) * std::size_t(taps.MaxTaps), 0);
    std::vector<double> w(std::size_t(taps.MaxTaps));
    for (int32_t o = 0; o < Out; ++o) {
        const double centre = (o + 0.5) * scale;
        int32_t first = std::max(0, static_cast<int32_t>(std::floor(centre - support)));
        const int32_t last = std::min(In - 1, static_cast<int32_t>(std::ceil(centre + support)));
        double sum = 0;
        int32_t n = 0;
        // The n < MaxTaps bound keeps the writes inside w and inside this output's slice of
        // Weights.
        for (int32_t i = first; i <= last && n < taps.MaxTaps; ++i, ++n) {
            const double d = std::abs(i + 0.5 - centre) / support;
            w[std::size_t(n)] = std::max(0.0, 1.0 - d);
            sum += w[std::size_t(n)];
        }
        if (sum <= 0) { // cannot happen for In >= 1, but never divide by 0
            first = std::clamp(static_cast<int32_t>(centre), 0, In - 1);
            n = 1;
            w[0] = sum = 1;
        }
        taps.First[std::size_t(o)] = first;
        taps.Count[std::size_t(o)] = n;
        int32_t* out = &taps.Weights[std::size_t(o) * std::size_t(taps.MaxTaps)];
        // Continuing the example: 0.75 / 1.75 * 16384 rounds to 7022 twice and 0.25 / 1.75 * 16384
        // to 2341, which totals 16385. The line below then takes 1 from the first largest weight,
        // leaving 7021.
        int32_t total = 0;
        for (int32_t k = 0; k < n; ++k) {
            out[k] = static_cast<int32_t>(std::lround(w[std::size_t(k)] / sum * 16384));
            total += out[k];
        }
        // The rounding error goes to the largest weight, so flat input stays flat.
        out[std::max_element(out, out + n) - out] += 16384 - total;
    }
    return taps;
}

} // namespace

// Returns a Width x Height coverage; a size equal to the source's is a plain copy of the bytes.
TKvCoverage StretchCoverage(const TKvCoverage& Source, int32_t Width, int32_t Height) {
    TKvCoverage result;
    // A Bytes vector shorter than Width x Height also gives an empty result instead of being read
    // past its end.
    if (Source.Empty() || Width <= 0 || Height <= 0 ||
        Source.Bytes.size() < std::size_t(Source.Width) * std::size_t(Source.Height))
        return result;
    result.Resize(Width, Height);
    if (Width == Source.Width && Height == Source.Height) {
        result.Bytes = Source.Bytes;
        return result;
    }
    // Rows first into 16-bit intermediate values, then the columns.
    const TKvTaps across = MakeTaps(Source.Width, Width);
    const TKvTaps down = MakeTaps(Source.Height, Height);
    std::vector<uint16_t> rows(std::size_t(Width) * std::size_t(Source.Height));
    for (int32_t y = 0; y < Source.Height; ++y) {
        const uint8_t* in = &Source.Bytes[std::size_t(y) * Source.Width];
        uint16_t* out = &rows[std::size_t(y) * Width];
        for (int32_t x = 0; x < Width; ++x) {
            const int32_t* w = &across.Weights[std::size_t(x) * std::size_t(across.MaxTaps)];
            const uint8_t* p = in + across.First[std::size_t(x)];
            int32_t sum = 0;
            for (int32_t k = 0; k < across.Count[std::size_t(x)]; ++k)
                sum += p[k] * w[k];
            // The sum is at most 255 * 16384 because the weights are non-negative and total 16384.
            // Shifting by 6 with rounding keeps 8 fraction bits, at most 65280, which fits uint16.
            out[x] = static_cast<uint16_t>((sum + 32) >> 6); // 8.8 fixed point
        }
    }
    std::vector<int32_t> sums(static_cast<std::size_t>(Width));
    for (int32_t y = 0; y < Height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int32_t* w = &down.Weights[std::size_t(y) * std::size_t(down.MaxTaps)];
        for (int32_t k = 0; k < down.Count[std::size_t(y)]; ++k) {
            const uint16_t* in = &rows[std::size_t(down.First[std::size_t(y)] + k) * Width];
            for (int32_t x = 0; x < Width; ++x)
                sums[std::size_t(x)] += in[x] * w[k];
        }
        uint8_t* out = &result.Bytes[std::size_t(y) * Width];
        for (int32_t x = 0; x < Width; ++x)
            out[x] = static_cast<uint8_t>(
                std::clamp<int64_t>((int64_t(sums[std::size_t(x)]) + (1 << 21)) >> 22, 0, 255));
    }
    return result;
}

// Example: a 500 x 400 rectangle gives 800000 * 4... more exactly, 200000 pixels times 4 is
// 800000, which is below the floor, so the cap is 4 << 20 = 4194304 pixels. A rectangle of 20
// million pixels is held to 64 << 20.
int64_t TextBitmapCap(int64_t RectPixels) {
    constexpr int64_t Floor = int64_t(4) << 20, Ceiling = int64_t(64) << 20;
    return std::clamp(RectPixels * 4, Floor, Ceiling);
}

// Example: a 4000 x 2000 text against a cap of 4194304 gives sqrt(4194304 / 8000000) ≈ 0.724, and
// the longest side becomes 2896, below 32767. Non-positive sizes skip the area test but still meet
// the side limit.
double TextRenderScale(int64_t Width, int64_t Height, int64_t Cap) {
    double scale = 1;
    if (Width > 0 && Height > 0 && Width * Height > Cap)
        scale = std::sqrt(double(Cap) / (double(Width) * double(Height)));
    const int64_t side = std::max(Width, Height);
    if (side * scale > 32767)
        scale = 32767.0 / double(side);
    return scale;
}

// Any mode other than 1 gives the fixed colour regardless of P. Mode 1 works channel by channel:
// 200 becomes 55, or 0 with MaxInverse; 100 becomes 155, or 255 with MaxInverse.
TKvPixel TextColourOver(const TKvTextColour& Colour, TKvPixel P) {
    if (Colour.Mode != 1)
        return Colour.Colour;
    auto inverse = [&](uint8_t C) -> uint8_t {
        if (Colour.MaxInverse)
            return C < 128 ? 255 : 0;
        return static_cast<uint8_t>(255 - C);
    };
    return TKvPixel{inverse(P.B), inverse(P.G), inverse(P.R)};
}

// Every pixel of r is written, with zero coverage copying Source unchanged. This is why a blend
// from the before-image also removes an earlier text in that area.
void BlendText(const TKvPixels& Source, const TKvPixels& Target, const TKvRect& TextRect,
               const TKvCoverage& Stretched, bool MirrorHorizontal, bool MirrorVertical,
               const TKvTextColour& Colour) {
    if (Stretched.Empty() || Stretched.Width != TextRect.Width() ||
        Stretched.Height != TextRect.Height() || Source.PixelSize != 3 || Target.PixelSize != 3 ||
        !Source.Bits || !Target.Bits)
        return;
    const TKvRect r =
        IntersectRect(IntersectRect(TextRect, Source.GetBounds()), Target.GetBounds());
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        // Mirrored rows are counted from the bottom. Example: with Top 10 and Bottom 20, picture
        // row 10 reads coverage row 9 and row 19 reads row 0.
        const int32_t row = MirrorVertical ? TextRect.Bottom - 1 - y : y - TextRect.Top;
        const uint8_t* coverage = &Stretched.Bytes[std::size_t(row) * Stretched.Width];
        const uint8_t* s = Source.PixelAt(r.Left, y);
        uint8_t* t = Target.PixelAt(r.Left, y);
        for (int32_t x = r.Left; x < r.Right; ++x, s += 3, t += 3) {
            const int32_t column = MirrorHorizontal ? TextRect.Right - 1 - x : x - TextRect.Left;
            const uint8_t alpha = coverage[column];
            TKvPixel p;
            std::memcpy(&p, s, 3);
            if (alpha != 0)
                BlendPixelInto(p, alpha, TextColourOver(Colour, p));
            std::memcpy(t, &p, 3);
        }
    }
}
