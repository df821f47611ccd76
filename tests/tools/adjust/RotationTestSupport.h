#pragma once
// Where a turn or flip of the rotate tool moves each pixel, for checking
// pictures pixel by pixel.

#include "image/KvBitmap.h"
#include "tools/adjust/KvGeometryCommands.h"

// Where source pixel (X, Y) of a W x H picture goes.
inline TKvPoint Moved(TKvRotation Code, int X, int Y, int W, int H) {
    switch (Code) {
    case opRotateLeft:
        return {Y, W - 1 - X};
    case opRotateRight:
        return {H - 1 - Y, X};
    case opFlipHorizontal:
        return {W - 1 - X, Y};
    case opFlipVertical:
        return {X, H - 1 - Y};
    case opNone:
        break;
    }
    return {X, Y};
}
