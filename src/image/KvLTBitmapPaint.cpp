#include "image/KvLTBitmapPaint.h"

#include <QImage>
#include <QPainter>

namespace {

// The rows of a view as an image without a copy; null for a view without
// memory or of a format Qt has no match for.
QImage ImageOver(const TKvPixels* P) {
    if (!P || !P->Bits || P->Width <= 0 || P->Height <= 0)
        return {};
    QImage::Format Format;
    if (P->PixelFormat == KvPixelFormat24)
        Format = QImage::Format_BGR888;
    else if (P->PixelFormat == KvPixelFormat32)
        Format = QImage::Format_ARGB32; // blue, green, red, alpha in memory
    else
        return {};
    // The const constructor keeps Qt from writing to (or copying) the rows.
    return QImage(static_cast<const uchar*>(P->Bits), P->Width, P->Height, P->LineSize, Format);
}

} // namespace

bool PaintBitmap(QPainter& Painter, const TKvLTBitmap& Bitmap, const QRect& DestRect,
                 const QRect& SourceRect, const QRect& DestClip) {
    const QImage Image = ImageOver(Bitmap.Pixels());
    if (Image.isNull() || DestRect.isEmpty() || SourceRect.isEmpty() || DestClip.isEmpty())
        return false;
    Painter.save();
    Painter.setClipRect(DestClip, Painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    Painter.drawImage(QRectF(DestRect), Image, QRectF(SourceRect));
    Painter.restore();
    return true;
}

bool PrintBitmap(QPainter& Painter, const TKvLTBitmap& Bitmap, const QRect& Rect) {
    const QImage Image = ImageOver(Bitmap.Pixels());
    if (Image.isNull() || Rect.isEmpty())
        return false;
    Painter.drawImage(QRectF(Rect), Image);
    return true;
}

bool DrawPixels(QPainter& Painter, const TKvPixels& Pixels, const QRect& DestRect) {
    const QImage Image = ImageOver(&Pixels);
    if (Image.isNull() || DestRect.isEmpty())
        return false;
    Painter.drawImage(QRectF(DestRect), Image);
    return true;
}
