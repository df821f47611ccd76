/*
 * Writes each pixel of the worked rectangle as a blend of the stroke-start pixel and the original
 * pixel, weighted by the stroke mask.
 */
#include "tools/retouch/KvUndoBrush.h"

TKvRect ApplyUndoBrush(const TKvPixelMask& Weights, const TKvPixels& Backup,
                       const TKvPixels& Original, const TKvPixels& Image, const TKvRect& R) {
    // The rectangle is cut down to all four bounds in turn, so every later PixelAt and ValueAt
    // lies inside its buffer.
    TKvRect r = IntersectRect(R, Weights.GetBounds());
    r = IntersectRect(r, Backup.GetBounds());
    r = IntersectRect(r, Original.GetBounds());
    r = IntersectRect(r, Image.GetBounds());
    if (r.IsEmpty() || !Weights.Data() || !Backup.Bits || !Original.Bits || !Image.Bits)
        return TKvRect{};
    // Each buffer must hold whole TKvPixel values, or the casts below would read the wrong width.
    for (const TKvPixels* p : {&Backup, &Original, &Image})
        if (p->PixelSize != sizeof(TKvPixel))
            return TKvRect{};
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const uint8_t* w = Weights.ValueAt(r.Left, y);
        const auto* before = reinterpret_cast<const TKvPixel*>(Backup.PixelAt(r.Left, y));
        const auto* original = reinterpret_cast<const TKvPixel*>(Original.PixelAt(r.Left, y));
        auto* out = reinterpret_cast<TKvPixel*>(Image.PixelAt(r.Left, y));
        for (int32_t i = 0; i < r.Width(); ++i)
            out[i] = BlendPixels(w[i], before[i], original[i]);
    }
    return r;
}
