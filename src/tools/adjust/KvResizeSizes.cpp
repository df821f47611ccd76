/*
 * Rounds proportional sides and fits requested sizes for the resize tool. Every product is formed
 * in 64 bits, and Limited clamps each result into [1, KvMaxResizeSide].
 */
#include "tools/adjust/KvResizeSizes.h"

#include <algorithm>

namespace {

int Limited(int64_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, 1, KvMaxResizeSide));
}

} // namespace

int ProportionalSide(int Side, int Numerator, int Denominator) {
    if (Denominator < 1)
        return Limited(Side);
    const int64_t product = static_cast<int64_t>(Side) * Numerator;
    const int64_t half = Denominator / 2;
    // Half the denominator is added to the magnitude before the truncating division. For example,
    // 7 * 3 / 2 gives (21 + 1) / 2 = 11, and a product of -21 gives -11.
    const int64_t rounded =
        product >= 0 ? (product + half) / Denominator : -((-product + half) / Denominator);
    return Limited(rounded);
}

bool FitRequestedSize(int ImageWidth, int ImageHeight, int& Width, int& Height) {
    if (ImageWidth < 1 || ImageHeight < 1 || Width < 1 || Height < 1)
        return false;
    // The picture's height at the requested width, compared with the requested
    // height: Width * ImageHeight against Height * ImageWidth.
    if (static_cast<int64_t>(Width) * ImageHeight > static_cast<int64_t>(Height) * ImageWidth)
        Width = ProportionalSide(ImageWidth, Height, ImageHeight);
    else
        Height = ProportionalSide(ImageHeight, Width, ImageWidth);
    // Example: a 400 x 300 picture asked for 200 x 200 compares 60000 with 80000, so the height
    // shrinks to 300 * 200 / 400 = 150.
    return true;
}
