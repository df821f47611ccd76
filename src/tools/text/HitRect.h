#pragma once
// The text tool's rectangle helpers, free of the GUI: the handle squares, the
// handle points on the last pixel inside a rectangle, the hit test, ordered
// rectangles and the moving of a rectangle's edges by a handle. The hit codes
// are the crop tool's (TKvCropHit).

#include "editor/KvClasses.h"
#include "tools/adjust/KvCropGeometry.h"

// The square of Size (0 means 9) around P: (x - h, y - h, x + Size - h,
// y + Size - h) with h = Size / 2.
TKvRect HandleSquare(const TKvPoint& P, int32_t Size = 0);
// The point of handle Code on R: corners on the last pixel inside R, sides at
// their integer middle; any other code gives the centre.
TKvPoint HandlePoint(const TKvRect& R, int32_t Code);
// The first handle (top, top-right, right, bottom-right, bottom, bottom-left,
// left, top-left) whose 9-square holds P; else hitInside when R holds P; else
// hitNone. Containment is right and bottom exclusive.
TKvCropHit RectHitTest(const TKvRect& R, const TKvPoint& P);
// The rectangle spanned by A and B (each corner the smaller and larger values).
TKvRect OrderedRect(const TKvPoint& A, const TKvPoint& B);
TKvRect OrderedRect(const TKvRect& R);
// R with the edges that handle Code drags moved by (DX, DY): hitInside moves
// the whole rectangle; other codes leave R as it is. The result may be
// inverted (an edge dragged across the opposite one): order it.
TKvRect MoveEdges(const TKvRect& R, int32_t Code, int32_t DX, int32_t DY);
