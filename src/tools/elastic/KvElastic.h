#pragma once
// The elastic tool's pixel work: the brush profiles, the Warp and the
// Bloat/Pucker dabs with the nearest refresh of the pixels they displace, and
// the interpolation pass that recomputes a stroke's pixels when it ends.
//
// Every pixel (x, y) of the picture shows the snapshot at (x, y) + its
// displacement. While the mouse moves, a displaced pixel takes the nearest
// snapshot pixel (positions clamped to the picture); at the end of the stroke
// it takes the snapshot under a Hermite kernel of radius 1 around the exact
// position. The dabs write only the picture and the field, and read only the
// snapshot, so strokes build on each other through the field alone.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"
#include "tools/elastic/KvElasticField.h"

#include <cstdint>
#include <functional>
#include <vector>

class TKvPixelMask;

// The brush profiles (BrushType) and effects.
enum : int { ElasticCos4 = 0, ElasticCos2 = 1, ElasticCos = 2, ElasticCos12 = 3 };
enum : int { ElasticWarp = 0, ElasticBloat = 1, ElasticPucker = 2 };

// The profile's weight at Distance from the centre of a brush of radius C:
// p = max(cos(Distance * (pi / 2) / C), 0), then p^4 (Cos4), p^2 (Cos2), p
// (Cos) or sqrt(p) (Cos12). An unknown type counts as Cos.
double ElasticProfileValue(int BrushType, double Distance, double C);

// The weights of a brush of Size x Size pixels and, for Bloat and Pucker, the
// vectors towards (Bloat) or away from (Pucker) its centre c = Size / 2,
// weighted: ((c - i) w, (c - j) w) for Bloat, the negative for Pucker.
class TKvElasticProfile {
public:
    // Rebuilt only when one of the three differs from what it was built for.
    void Build(int Size, int BrushType, int Effect);
    bool Matches(int Size, int BrushType, int Effect) const {
        return Size == FSize && BrushType == FType && Effect == FEffect;
    }
    int Size() const { return FSize; }
    int Type() const { return FType; }
    int Effect() const { return FEffect; }
    // I across, J down, both 0 .. Size - 1.
    double Weight(int I, int J) const { return FWeights[static_cast<std::size_t>(J) * FSize + I]; }
    TKvDelta Direction(int I, int J) const {
        return FDirections[static_cast<std::size_t>(J) * FSize + I];
    }

private:
    int FSize = 0;
    int FType = -1;
    int FEffect = 0;
    std::vector<double> FWeights;
    std::vector<TKvDelta> FDirections;
};

// What a dab works on: the displacement field, the snapshot (both of the
// picture's size) and the picture it writes.
struct TKvElasticTarget {
    TKvDisplacementField& Field;
    TKvElasticSnapshot& Snapshot;
    TKvPixels Image;
};

// The nearest refresh of (X, Y): the snapshot's pixel at (X, Y) + round
// (displacement), halves to even, clamped to the picture.
TKvPixel ElasticNearest(const TKvElasticTarget& Target, int32_t X, int32_t Y);

// A Warp dab of a brush of the profile's size centred at Center, the mouse
// having moved by Motion (previous point - current point): every pixel of the
// brush square but its last column and row, inside the picture, where
// Footprint (a (2r + 1)-square, r = size div 2, its own position ignored) is
// not 0, adds Motion x weight to its displacement and is refreshed. Answers
// the rectangle refreshed (clipped to the picture; empty when none); Changed
// becomes true when some displacement changed. Throws std::bad_alloc before
// anything is written when the tiles cannot be had.
TKvRect ElasticWarpDab(const TKvElasticTarget& Target, const TKvElasticProfile& Profile,
                       const TKvPixelMask& Footprint, TKvPoint Center, TKvDelta Motion,
                       bool& Changed);

// A Bloat or Pucker dab of a stroke that began at Start, the mouse now at
// Current: the strength d = min(|Start - Current|, 100); every pixel of the
// brush square at Start but its last column and row, inside the picture,
// where Footprint is not 0, adds Direction x (d - LastStrength) / 100 to its
// displacement and is refreshed; LastStrength := d. Dragging back lowers the
// effect again. Answers the square clipped to the picture; Changed as above.
TKvRect ElasticBloatDab(const TKvElasticTarget& Target, const TKvElasticProfile& Profile,
                        const TKvPixelMask& Footprint, TKvPoint Start, TKvPoint Current,
                        double& LastStrength, bool& Changed);

// The interpolation pass over Rect (clipped to the picture): every pixel whose
// displacement is larger than 0.00001 (|dx| + |dy|) takes the snapshot under
// the Hermite kernel 2t^3 - 3t^2 + 1 (t < 1) around its exact source
// position, source pixels outside the picture left out; a position with no
// source pixel near takes the nearest refresh. Progress, when given, hears
// the number of columns done after each band of columns (Rect's width in all).
void ElasticInterpolate(const TKvElasticTarget& Target, const TKvRect& Rect,
                        const std::function<void(int Columns)>& Progress = {});
