#pragma once
// The undo brush's pixel work, apart from any window: the original picture
// painted back into the current one through the stroke's weights.

#include "image/KvBitmap.h"

// Over R (picture coordinates): Image := BlendPixels (w, Backup, Original),
// w being the value of Weights at the pixel (0 outside Weights): 0 keeps the
// picture as the stroke found it, 255 takes the original, w between brings
// back w / 256 of the difference. Only pixels that lie in all four of R,
// Backup, Original and Image are touched: where the original does not reach
// (its bounds differ from the picture's), the picture is left as it is.
// Answers the rectangle it worked on (empty when none).
TKvRect ApplyUndoBrush(const TKvPixelMask& Weights, const TKvPixels& Backup,
                       const TKvPixels& Original, const TKvPixels& Image, const TKvRect& R);
