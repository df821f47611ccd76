#pragma once
// A picture of skin for the soft-focus lens's tests: a smooth shading with a
// fine texture, a dark spot and a crease, and measures of texture and depth.

#include "image/KvBitmap.h"
#include "support/PictureFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Skin: a smooth shading with a fine texture of ripples of about +-4 and a
// little noise, all three channels alike apart from their base colours.
inline double Ripple(int X, int Y, std::mt19937& Random) {
    return 3.0 * std::sin(X * 0.9) * std::sin(Y * 1.3) + 1.5 * std::sin(X * 0.37 + Y * 0.71) +
           std::uniform_real_distribution<double>(-1, 1)(Random);
}

struct TSkin {
    TKvPixelBuffer Clean;     // the texture alone
    TKvPixelBuffer Blemished; // with a dark spot and a crease
    std::vector<bool> Spot, Crease;
    int W, H;
};

inline uint8_t Channel(double V) {
    return static_cast<uint8_t>(std::lround(std::clamp(V, 0.0, 255.0)));
}

inline TSkin MakeSkin(int W, int H) {
    TSkin skin{TKvPixelBuffer(KvPixelFormat24, {0, 0, W, H}),
               TKvPixelBuffer(KvPixelFormat24, {0, 0, W, H}),
               std::vector<bool>(static_cast<std::size_t>(W * H)),
               std::vector<bool>(static_cast<std::size_t>(W * H)),
               W,
               H};
    std::mt19937 random(17);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double t = Ripple(x, y, random), shade = 0.1 * x + 0.05 * y;
            // A dark spot of radius 4 at (100, 70), a crease two pixels wide
            // along y = 40 + x / 8 between x = 40 and 160.
            double dark = 0;
            const double d = std::hypot(x - 100, y - 70);
            if (d <= 4) {
                dark = 40 * (1 - d / 8);
                skin.Spot[static_cast<std::size_t>(y * W + x)] = true;
            }
            const double line = y - (40 + x / 8.0);
            if (x >= 40 && x <= 160 && std::fabs(line) <= 1) {
                dark = std::max(dark, 30.0);
                skin.Crease[static_cast<std::size_t>(y * W + x)] = true;
            }
            for (int pass = 0; pass < 2; ++pass) {
                const double k = pass ? dark : 0;
                SetPixel(pass ? skin.Blemished : skin.Clean, x, y,
                         MakePixel(Channel(205 + shade + t - k), Channel(160 + shade + t - k),
                                   Channel(140 + shade + t - k)));
            }
        }
    return skin;
}

inline double Green(const TKvPixels& P, int X, int Y) {
    return PixelAt(P, X, Y).G;
}

// The picture minus its 7 x 7 box mean: the texture without the shading.
inline double HighPass(const TKvPixels& P, int X, int Y) {
    double sum = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            sum += Green(P, X + dx, Y + dy);
    return Green(P, X, Y) - sum / 49;
}

// How much darker than the clean skin the pixels of P at Where are, on average.
inline double Depth(const TSkin& Skin, const std::vector<bool>& Where, const TKvPixels& P) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < Skin.H; ++y)
        for (int x = 0; x < Skin.W; ++x)
            if (Where[static_cast<std::size_t>(y * Skin.W + x)]) {
                sum += Green(Skin.Clean, x, y) - Green(P, x, y);
                ++count;
            }
    return count ? sum / count : 0;
}
