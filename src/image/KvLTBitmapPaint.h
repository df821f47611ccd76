#pragma once
// Painting and printing of the picture bitmap (and of any pixel view) through
// Qt: a QImage laid over the rows (no copy) drawn with QPainter.

#include "image/KvLTBitmap.h"

class QPainter;
class QRect;

// Draws SourceRect of the picture stretched into DestRect, clipped to DestClip
// (within the painter's own clip). False when the picture is empty or one of
// the rectangles is.
bool PaintBitmap(QPainter& Painter, const TKvLTBitmap& Bitmap, const QRect& DestRect,
                 const QRect& SourceRect, const QRect& DestClip);

// Prints the whole picture stretched into Rect of a painter open on a printer
// (any paint device will do). False when the picture or Rect is empty.
bool PrintBitmap(QPainter& Painter, const TKvLTBitmap& Bitmap, const QRect& Rect);

// Draws the whole of a pixel view (a thumbnail, say) stretched into DestRect.
// False for a view without memory or an empty rectangle.
bool DrawPixels(QPainter& Painter, const TKvPixels& Pixels, const QRect& DestRect);
