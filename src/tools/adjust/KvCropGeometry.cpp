/*
 * Supplies the pure geometry of the crop rectangle: aspect ratios reduced from numbers or "WxH"
 * text, handle positions and the hit test on them, and the rectangles that result from drawing out
 * or dragging a rectangle inside given bounds. Ratio snapping (AdjustToRatio) is shared by
 * DrawnCropRect and DraggedCropRect, and both fall back to the current rectangle when the snapped
 * one would leave the bounds. The drawing helpers invert pixel bytes in place, so drawing the same
 * thing twice restores the pixels.
 */
#include "tools/adjust/KvCropGeometry.h"

#include <algorithm>
#include <charconv>

namespace {

// Numerator / Denominator (Denominator above 0) rounded half to even.
int64_t RoundedQuotient(int64_t Numerator, int64_t Denominator) {
    // Floors the C++ truncated quotient for negative remainders so that r lands in [0,
    // Denominator), then rounds half to even: 7/2 gives 4, 5/2 gives 2, -7/2 gives -4.
    int64_t q = Numerator / Denominator, r = Numerator % Denominator;
    if (r < 0) {
        --q;
        r += Denominator;
    }
    if (2 * r > Denominator || (2 * r == Denominator && (q & 1) != 0))
        ++q;
    return q;
}

// Saturates to the int32 range so that an overflowing 64-bit product cannot wrap a coordinate.
int32_t Clamped32(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// Edges count as inside, so a rectangle equal to Bounds passes.
bool Inside(const TKvRect& R, const TKvRect& Bounds) {
    return R.Left >= Bounds.Left && R.Top >= Bounds.Top && R.Right <= Bounds.Right &&
           R.Bottom <= Bounds.Bottom;
}

} // namespace

// Euclid's algorithm; when the loop ends one operand is 0, so the sum is the other. Only called
// with both above 0.
int64_t GreatestCommonDivisor(int64_t A, int64_t B) {
    while (A != 0 && B != 0) {
        if (A < B)
            B %= A;
        else
            A %= B;
    }
    return A + B;
}

// Either side 0 or below gives the default (free) ratio; 1920 and 1080 reduce by 120 to 16:9.
TKvCropRatio ReducedRatio(int64_t W, int64_t H) {
    if (W <= 0 || H <= 0)
        return {};
    const int64_t g = GreatestCommonDivisor(W, H);
    return {Clamped32(W / g), Clamped32(H / g)};
}

TKvCropRatio RatioOfText(const std::string& Text) {
    const std::size_t x = Text.find('x');
    if (x == std::string::npos)
        return {};
    int64_t w = 0, h = 0;
    const char* begin = Text.data();
    const char* end = begin + Text.size();
    // Both numbers must fill their side of the 'x' exactly: "16x9" gives 16:9, while "16x9p", "x9"
    // or a text without 'x' give the free ratio. A leading minus parses but is rejected by
    // ReducedRatio.
    const auto [wEnd, wError] = std::from_chars(begin, begin + x, w);
    const auto [hEnd, hError] = std::from_chars(begin + x + 1, end, h);
    if (wError != std::errc() || hError != std::errc() || wEnd != begin + x || hEnd != end)
        return {};
    return ReducedRatio(w, h);
}

TKvPoint CropHandlePoint(const TKvRect& R, TKvCropHit Handle) {
    // Midpoints are summed in 64 bits so that large coordinates cannot overflow.
    const int32_t midX = static_cast<int32_t>((int64_t(R.Left) + R.Right) / 2);
    const int32_t midY = static_cast<int32_t>((int64_t(R.Top) + R.Bottom) / 2);
    switch (Handle) {
    case hitTop:
        return {midX, R.Top};
    case hitTopRight:
        return {R.Right, R.Top};
    case hitRight:
        return {R.Right, midY};
    case hitBottomRight:
        return {R.Right, R.Bottom};
    case hitBottom:
        return {midX, R.Bottom};
    case hitBottomLeft:
        return {R.Left, R.Bottom};
    case hitLeft:
        return {R.Left, midY};
    case hitTopLeft:
        return {R.Left, R.Top};
    default:
        return {midX, midY};
    }
}

TKvCropHit CropHitTest(const TKvRect& R, const TKvPoint& P) {
    // Each handle owns a 9x9 box from 4 pixels before to 5 after its point; on a small rectangle
    // the boxes overlap and the first match in this order wins, so corners beat edges only where
    // listed first.
    for (TKvCropHit handle : {hitTopLeft, hitTop, hitTopRight, hitRight, hitBottomLeft, hitBottom,
                              hitBottomRight, hitLeft}) {
        const TKvPoint at = CropHandlePoint(R, handle);
        if (TKvRect{at.X - 4, at.Y - 4, at.X + 5, at.Y + 5}.Contains(P.X, P.Y))
            return handle;
    }
    return R.Contains(P.X, P.Y) ? hitInside : hitNone;
}

// Moves one edge so that width : height matches Ratio, keeping the edges opposite the dragged
// handle: with 16:9 and hitBottomRight on a 160-wide rectangle, Bottom becomes Top + 90.
TKvRect AdjustToRatio(TKvCropHit Code, TKvRect R, const TKvCropRatio& Ratio) {
    if (Ratio.Free())
        return R;
    const int64_t w = int64_t(R.Right) - R.Left, h = int64_t(R.Bottom) - R.Top;
    switch (Code) {
    case hitTop:
    case hitTopRight:
    case hitBottom:
        R.Right = Clamped32(R.Left + RoundedQuotient(h * Ratio.X, Ratio.Y));
        break;
    case hitRight:
    case hitTopLeft:
        R.Top = Clamped32(R.Bottom - RoundedQuotient(w * Ratio.Y, Ratio.X));
        break;
    case hitBottomRight:
        R.Bottom = Clamped32(R.Top + RoundedQuotient(w * Ratio.Y, Ratio.X));
        break;
    case hitBottomLeft:
        R.Left = Clamped32(R.Right - RoundedQuotient(h * Ratio.X, Ratio.Y));
        break;
    case hitLeft:
        R.Top = Clamped32(R.Bottom - (w / Ratio.X) * Ratio.Y);
        break;
    default:
        break;
    }
    return R;
}

TKvRect DrawnCropRect(const TKvPoint& Anchor, const TKvPoint& P, const TKvRect& Current,
                      const TKvRect& Bounds, const TKvCropRatio& Ratio) {
    TKvRect drawn = Current;
    // A point on the anchor's row or column spans no area, so the current rectangle stays.
    if (P.X != Anchor.X && P.Y != Anchor.Y) {
        const bool right = P.X > Anchor.X, below = P.Y > Anchor.Y;
        const TKvRect spanned{std::min(P.X, Anchor.X), std::min(P.Y, Anchor.Y),
                              std::max(P.X, Anchor.X), std::max(P.Y, Anchor.Y)};
        const TKvCropHit corner =
            right ? (below ? hitBottomRight : hitTopRight) : (below ? hitBottomLeft : hitTopLeft);
        const TKvRect adjusted = AdjustToRatio(corner, spanned, Ratio);
        // A rectangle that the ratio pushed out of Bounds is dropped rather than clipped, since
        // clipping would break the ratio.
        if (Inside(adjusted, Bounds))
            drawn = adjusted;
    }
    return IntersectRect(drawn, Bounds);
}

TKvRect DraggedCropRect(TKvCropHit Hit, const TKvRect& Start, const TKvPoint& D,
                        const TKvRect& Current, const TKvRect& Bounds, const TKvCropRatio& Ratio) {
    // The whole rectangle moves at its start size, clamped into Bounds: with Bounds 0..100, width
    // 30, start Left 80 and D.X 10, Left becomes 70. The max keeps the clamp range valid when the
    // rectangle is wider than Bounds.
    if (Hit == hitInside) {
        const int32_t w = Start.Width(), h = Start.Height();
        const int32_t left =
            std::clamp(Start.Left + D.X, Bounds.Left, std::max(Bounds.Left, Bounds.Right - w));
        const int32_t top =
            std::clamp(Start.Top + D.Y, Bounds.Top, std::max(Bounds.Top, Bounds.Bottom - h));
        return TKvRect{left, top, left + w, top + h};
    }
    TKvRect r = Start;
    switch (Hit) {
    case hitTop:
        r.Top += D.Y;
        break;
    case hitTopRight:
        r.Top += D.Y;
        r.Right += D.X;
        break;
    case hitRight:
        r.Right += D.X;
        break;
    case hitBottomRight:
        r.Bottom += D.Y;
        r.Right += D.X;
        break;
    case hitBottom:
        r.Bottom += D.Y;
        break;
    case hitBottomLeft:
        r.Bottom += D.Y;
        r.Left += D.X;
        break;
    case hitLeft:
        r.Left += D.X;
        break;
    case hitTopLeft:
        r.Top += D.Y;
        r.Left += D.X;
        break;
    default:
        return Current;
    }
    r = AdjustToRatio(Hit, r, Ratio);
    // An edge drag that leaves Bounds, or that leaves an empty intersection, keeps the current
    // rectangle.
    if (!Inside(r, Bounds))
        r = Current;
    const TKvRect met = IntersectRect(r, Bounds);
    return met.IsEmpty() ? Current : met;
}

// ---------------------------------------------------------------------------
// Drawing of an edited rectangle.

void InvertPixels(const TKvPixels& Pixels, const TKvRect& Rect) {
    const TKvRect r = IntersectRect(Rect, Pixels.GetBounds());
    if (r.IsEmpty())
        return;
    // Each row from PixelAt(r.Left, y) is treated as one run of width times PixelSize bytes, every
    // one of them complemented.
    const std::size_t bytes = std::size_t(r.Width()) * Pixels.PixelSize;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = Pixels.PixelAt(r.Left, y);
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<uint8_t>(~p[i]);
    }
}

void InvertHandle(const TKvPixels& Pixels, const TKvPoint& At, const TKvRect& Clip) {
    // The inner 7x7 is inverted back, so only a one-pixel ring 9x9 around the point ends up
    // inverted.
    InvertPixels(Pixels, IntersectRect(TKvRect{At.X - 4, At.Y - 4, At.X + 5, At.Y + 5}, Clip));
    InvertPixels(Pixels, IntersectRect(TKvRect{At.X - 3, At.Y - 3, At.X + 4, At.Y + 4}, Clip));
}

void DrawDottedFrame(const TKvPixels& Pixels, const TKvRect& R, const TKvRect& Clip) {
    if (R.IsEmpty())
        return;
    const TKvRect clip = IntersectRect(Clip, Pixels.GetBounds());
    auto dot = [&](int32_t X, int32_t Y) {
        // Only pixels with an even X + Y are inverted, giving the dotted look.
        if (((X + Y) & 1) == 0 && clip.Contains(X, Y)) {
            uint8_t* p = Pixels.PixelAt(X, Y);
            for (int i = 0; i < Pixels.PixelSize; ++i)
                p[i] = static_cast<uint8_t>(~p[i]);
        }
    };
    const int32_t left = std::max(R.Left, clip.Left), right = std::min(R.Right, clip.Right);
    for (int32_t x = left; x < right; ++x) {
        dot(x, R.Top);
        // A one-pixel-high rectangle would otherwise invert its row twice and so erase it; the
        // side check below does the same for one pixel wide.
        if (R.Bottom - 1 != R.Top)
            dot(x, R.Bottom - 1);
    }
    // Sides skip the top and bottom rows, which the loop above has already drawn.
    const int32_t top = std::max(R.Top + 1, clip.Top), bottom = std::min(R.Bottom - 1, clip.Bottom);
    for (int32_t y = top; y < bottom; ++y) {
        dot(R.Left, y);
        if (R.Right - 1 != R.Left)
            dot(R.Right - 1, y);
    }
}

int HitCursor(TKvCropHit Hit) {
    switch (Hit) {
    case hitInside:
        return -22; // four-way move
    case hitTop:
    case hitBottom:
        return -7; // north-south
    case hitTopRight:
    case hitBottomLeft:
        return -6; // north-east-south-west
    case hitRight:
    case hitLeft:
        return -9; // west-east
    case hitBottomRight:
    case hitTopLeft:
        return -8; // north-west-south-east
    case hitNone:
        break;
    }
    // hitNone, and any value not listed, gives cursor index 0.
    return 0;
}
