#pragma once
// Pictures for the document and file-format tests: patterns whose every pixel
// tells where it is, and pixel comparisons.

#include "image/KvBitmap.h"
#include "image/KvLTBitmap.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

inline TKvPixel PatternPixel(int32_t X, int32_t Y, int Seed) {
    return MakePixel(static_cast<uint8_t>(X * 7 + Seed), static_cast<uint8_t>(Y * 13 + Seed),
                     static_cast<uint8_t>((X ^ Y) + 3 * Seed));
}

inline TKvPixel PixelAt(const TKvPixels& Pixels, int32_t X, int32_t Y) {
    TKvPixel p;
    std::memcpy(&p, Pixels.PixelAt(X, Y), 3);
    return p;
}

inline void SetPixel(const TKvPixels& Pixels, int32_t X, int32_t Y, TKvPixel P) {
    std::memcpy(Pixels.PixelAt(X, Y), &P, 3);
}

inline void FillRect(const TKvPixels& Pixels, const TKvRect& Rect, TKvPixel P) {
    for (int32_t y = Rect.Top; y < Rect.Bottom; ++y)
        for (int32_t x = Rect.Left; x < Rect.Right; ++x)
            SetPixel(Pixels, x, y, P);
}

// A Width x Height picture of PatternPixel (x, y, Seed).
inline std::unique_ptr<TKvLTBitmap> Pattern(int Width, int Height, int Seed = 0) {
    auto bitmap = std::make_unique<TKvLTBitmap>();
    EXPECT_TRUE(bitmap->SetSize(Width, Height, KvPixelFormat24));
    const TKvPixels pixels = *bitmap->Pixels();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            SetPixel(pixels, x, y, PatternPixel(x, y, Seed));
    return bitmap;
}

// Whether two views hold the same size and pixels (their positions aside).
inline bool SamePixels(const TKvPixels& A, const TKvPixels& B) {
    if (A.Width != B.Width || A.Height != B.Height)
        return false;
    for (int y = 0; y < A.Height; ++y)
        if (std::memcmp(A.PixelAt(A.Left, A.Top + y), B.PixelAt(B.Left, B.Top + y),
                        static_cast<std::size_t>(A.Width) * 3) != 0)
            return false;
    return true;
}

// A copy of the view's pixels in a buffer of its own (same format and bounds).
inline TKvPixelBuffer CopyPixels(const TKvPixels& Pixels) {
    TKvPixelBuffer copy(Pixels.PixelFormat, Pixels.GetBounds());
    copy.CopyFrom(Pixels);
    return copy;
}
