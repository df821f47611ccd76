#pragma once
// The text tool's pixel work, free of the GUI: a coverage bitmap (the text
// rendered white on black, one byte a pixel), its stretch to the text
// rectangle, the size to render at so that the bitmap stays within bounds, and
// the blend of the text colour into the picture with the stretched coverage.

#include "image/KvBitmap.h"

#include <cstdint>
#include <vector>

// Width x Height bytes, rows top to bottom; 0 no text, 255 full text.
struct TKvCoverage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bytes;
    bool Empty() const { return Width <= 0 || Height <= 0; }
    void Resize(int32_t W, int32_t H) {
        Width = std::max(0, W);
        Height = std::max(0, H);
        Bytes.assign(std::size_t(Width) * std::size_t(Height), 0);
    }
    uint8_t At(int32_t X, int32_t Y) const { return Bytes[std::size_t(Y) * Width + X]; }
};

// Source stretched over Width x Height (a linear filter that averages when
// reducing); an empty Source or size gives an empty result.
TKvCoverage StretchCoverage(const TKvCoverage& Source, int32_t Width, int32_t Height);

// The largest bitmap the text is rendered into, in pixels: four times the
// text rectangle's pixels (at least 4 MP), at most 64 MP.
int64_t TextBitmapCap(int64_t RectPixels);
// The scale (at most 1) by which a text of Width x Height pixels is rendered
// smaller so that it stays within Cap pixels and 32767 pixels a side.
double TextRenderScale(int64_t Width, int64_t Height, int64_t Cap);

// How the text's colour is chosen.
struct TKvTextColour {
    // 0 Colour; 1 each pixel the inverse of the picture under it.
    int32_t Mode = 0;
    TKvPixel Colour;
    // In mode 1: each channel below 128 becomes 255, every other 0.
    bool MaxInverse = false;
};
// The colour of the text over picture pixel P.
TKvPixel TextColourOver(const TKvTextColour& Colour, TKvPixel P);

// Every pixel of Target inside TextRect (and both views) becomes Source's
// pixel there blended towards the text colour with the coverage of Stretched
// (Stretched is TextRect's size), read mirrored left to right and/or upside
// down. Source is the picture without the text.
void BlendText(const TKvPixels& Source, const TKvPixels& Target, const TKvRect& TextRect,
               const TKvCoverage& Stretched, bool MirrorHorizontal, bool MirrorVertical,
               const TKvTextColour& Colour);
