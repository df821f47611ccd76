#pragma once
// The crop tool's geometry, free of the GUI: aspect ratios (typed, print and
// screen formats), the hit test of the crop rectangle's handles, the
// adjustment of a rectangle to a ratio, and the rectangles that drawing and
// dragging make. Products of sides and ratios are formed in 64 bits.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <string>

// Where a point lies on the crop rectangle; the numbers are stored nowhere
// but follow the order of the handles around the rectangle.
enum TKvCropHit : int {
    hitNone = 0,
    hitInside = 3,
    hitTop = 4,
    hitTopRight = 5,
    hitRight = 6,
    hitBottomRight = 7,
    hitBottom = 8,
    hitBottomLeft = 9,
    hitLeft = 10,
    hitTopLeft = 11,
};

// Width : height; free (any proportions) when either is 0 or below.
struct TKvCropRatio {
    int32_t X = 0;
    int32_t Y = 0;
    bool Free() const { return X <= 0 || Y <= 0; }
    bool operator==(const TKvCropRatio&) const = default;
};

// The print formats and the screen formats, width "x" height.
inline constexpr const char* KvPrintFormats[] = {
    "3x4",   "4x3",   "4x6",   "6x4",   "5x5",   "6x9",   "9x6",   "9x12",  "9x13",  "12x9",
    "10x15", "15x10", "13x18", "18x13", "15x20", "20x15", "20x30", "30x20", "30x40", "40x30",
};
inline constexpr const char* KvScreenFormats[] = {"4x3", "5x3", "5x4", "12x7", "16x9", "16x10"};

// Euclid's algorithm on values of 0 and above; 0 when both are 0.
int64_t GreatestCommonDivisor(int64_t A, int64_t B);
// W : H in lowest terms; free (0, 0) when either is negative or both are 0
// (a 0 beside a positive value stays a free ratio too).
TKvCropRatio ReducedRatio(int64_t W, int64_t H);
// "16x9" (split at the first "x") reduced; free for text that is not two
// whole numbers of 0 and above.
TKvCropRatio RatioOfText(const std::string& Text);
// The screen of Width x Height pixels as a reduced ratio (1920 x 1080: 16 : 9).
inline TKvCropRatio ScreenRatio(int Width, int Height) {
    return ReducedRatio(Width, Height);
}

// The point of a handle on R: corners and the integer middle of the sides.
TKvPoint CropHandlePoint(const TKvRect& R, TKvCropHit Handle);
// The hit of P on R (both in view coordinates): each handle is the 9 x 9 square
// from (x - 4, y - 4) to (x + 5, y + 5) around its point, tested top-left, top,
// top-right, right, bottom-left, bottom, bottom-right, left; then inside R.
TKvCropHit CropHitTest(const TKvRect& R, const TKvPoint& P);

// R brought to Ratio by moving the side that the handle Code drags (rounded
// half to even); R unchanged for a free ratio or a code without a handle.
TKvRect AdjustToRatio(TKvCropHit Code, TKvRect R, const TKvCropRatio& Ratio);

// The rectangle a drag from Anchor to P draws (picture coordinates): spanned
// by both points, adjusted to Ratio from the corner at P; Current when P is
// level with Anchor either way, or when the new one would leave Bounds. The
// answer lies within Bounds.
TKvRect DrawnCropRect(const TKvPoint& Anchor, const TKvPoint& P, const TKvRect& Current,
                      const TKvRect& Bounds, const TKvCropRatio& Ratio);
// The rectangle a drag of Hit by D makes from Start (the rectangle when the
// drag began): hitInside moves it, kept whole inside Bounds; a handle moves
// its sides, adjusted to Ratio, and Current stays when the result would leave
// Bounds or not meet them.
TKvRect DraggedCropRect(TKvCropHit Hit, const TKvRect& Start, const TKvPoint& D,
                        const TKvRect& Current, const TKvRect& Bounds, const TKvCropRatio& Ratio);

// Drawing of an edited rectangle on the view's pixels (crop and text tools).
// Every byte of Pixels inside Rect inverted.
void InvertPixels(const TKvPixels& Pixels, const TKvRect& Rect);
// A handle centred on At, within Clip: its 9 x 9 square inverted, then its
// 7 x 7 square again, which leaves a hollow square of inverted pixels.
void InvertHandle(const TKvPixels& Pixels, const TKvPoint& At, const TKvRect& Clip);
// Inverts every other pixel of R's one-pixel border (those with X + Y even),
// within Clip: the dotted frame that shows on any picture.
void DrawDottedFrame(const TKvPixels& Pixels, const TKvRect& R, const TKvRect& Clip);
// The view cursor (ViewCursor number) of a hit code; 0 for hitNone.
int HitCursor(TKvCropHit Hit);
