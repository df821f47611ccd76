#pragma once
// Painting and printing of the picture bitmap through Qt: a QImage laid over the
// bitmap's rows (no copy) drawn with QPainter.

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
