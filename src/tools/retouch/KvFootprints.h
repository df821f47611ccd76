#pragma once
// The pixel work of the drawing tools, apart from any window: the brush
// rectangle, the footprints of one dab (hard and soft discs), the averaging
// disc and the cached mean colours of the blur brushes, the brush's ellipse
// outline and the footprint preview picture.
//
// Footprints are square masks of side 2 * (Size div 2) + 1 with their origin at
// (0, 0); a tool moves one to a dab's place (MoveTo) while it applies the dab.
// Rounding is to the nearest integer with halves to even.

#include "image/KvBitmap.h"
#include "tools/retouch/KvRunRegion.h"

#include <cstdint>

// The square from (X - Size div 2, Y - Size div 2) to (X + Size div 2 + 1,
// Y + Size div 2 + 1): the pixels one dab of a brush of Size centred on (X, Y)
// may touch. An even size covers one pixel more than the size.
TKvRect BrushRect(int32_t X, int32_t Y, int32_t Size);

// Mask := the hard disc of Size: Value on the pixels whose offset (dx, dy) from
// the centre has dx^2 + dy^2 <= round((Size / 2 + 0.1)^2), 0 elsewhere (a
// single pixel for sizes below 2). Region, when given, becomes exactly the
// disc's pixels, one run per row, with (0, 0) at the mask's top-left corner.
void BuildHardDisc(TKvPixelMask& Mask, int32_t Size, TKvRunRegion* Region, uint8_t Value);

// Mask := the soft disc of Size: Opacity inside the inner radius
// Size / 2 - (Size / 2) (1 - Hardness / 255) - 0.5, falling linearly to 0 at
// the outer radius Size / 2 + 0.5. A size below 2 gives the single pixel 255,
// whatever the opacity.
void BuildSoftDisc(TKvPixelMask& Mask, int32_t Size, uint8_t Opacity, uint8_t Hardness);

// Mask := the hard disc of Radius with value 255, except its centre pixel,
// which is 0: a mean taken through it never includes the pixel it is taken for.
void BuildRadiusMask(TKvPixelMask& Mask, int32_t Radius);

// Cache := an empty cache of mean colours over Rect (format 4370). The same
// rectangle keeps what is cached; another one starts empty.
void PositionAverageCache(TKvPixelBuffer& Cache, const TKvRect& Rect);

// The mean colour around (X, Y): the average of the pixels of Backup under
// RadiusMask placed on BrushRect (X, Y, Radius), those outside Backup left out,
// each channel rounded. Answered from Cache when it holds the mean already (its
// fourth byte 255), and stored there when (X, Y) lies in it. When no pixel
// counts (a radius of 1, or the disc wholly outside the picture), the pixel of
// Backup at (X, Y) itself, not cached; black outside Backup.
TKvPixel AverageColorAt(const TKvPixels& Backup, const TKvPixelMask& RadiusMask, int32_t Radius,
                        TKvPixelBuffer& Cache, int32_t X, int32_t Y);

// The pixels of the ellipse that touches the sides of Rect from inside, one
// pixel wide: the border of the pixels whose centres lie in the ellipse. Empty
// for an empty rectangle.
TKvRunRegion EllipseOutline(const TKvRect& Rect);

// Bitmap := a Width x Height picture (format 4114, bounds from (0, 0)) of the
// footprint: white, with black (grey 192 when not Enabled) blended in through
// the mask centred in it, and a frame of grey 128 along its four edges.
void RenderFootprintPreview(TKvPixelBuffer& Bitmap, int32_t Width, int32_t Height,
                            const TKvPixelMask& Footprint, bool Enabled);
