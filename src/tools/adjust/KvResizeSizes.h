#pragma once
// The resize tool's size arithmetic: proportional sides and the fit of the
// picture's proportions into a requested size. 64-bit throughout, so that no
// product overflows and no error value can reach the document.

#include <cstdint>

// The largest side a request may have.
inline constexpr int KvMaxResizeSide = 32767;

// Side * Numerator / Denominator rounded to the nearest integer (halves away
// from zero), computed in 64 bits, then limited to [1, KvMaxResizeSide]: a side
// that would round to 0 becomes 1, never less. A Denominator below 1 gives Side
// limited likewise (there is no proportion to keep).
int ProportionalSide(int Side, int Numerator, int Denominator);

// The picture's proportions (ImageWidth x ImageHeight) fitted into the
// requested Width x Height, so that the relatively too large side shrinks and
// neither grows; each side at least 1. False, leaving them, when any size is
// below 1.
bool FitRequestedSize(int ImageWidth, int ImageHeight, int& Width, int& Height);
