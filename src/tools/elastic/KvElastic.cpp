/*
 * Computes the elastic edit's pixels. Profile tables are built once per size, type and effect.
 * Each dab prepares its area's tiles, adds the weighted motion or the Bloat/Pucker directions to
 * the field, and repaints the touched pixels with the nearest snapshot pixel. The closing pass
 * repaints displaced pixels with a Hermite-weighted blend. Snapshot.Capture must run before any
 * picture pixel is written there, and the field's tiles must be prepared before Writable is used.
 */
#include "tools/elastic/KvElastic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Halves to even.
int32_t RoundEven(double X) {
    return static_cast<int32_t>(std::nearbyint(X));
}

uint8_t ChannelOf(double Value) {
    return static_cast<uint8_t>(std::clamp(RoundEven(Value), 0, 255));
}

// The footprint's value at (I, J) of its own square; 0 outside.
uint8_t FootprintAt(const TKvPixelMask& Footprint, int32_t I, int32_t J) {
    if (I < 0 || J < 0 || I >= Footprint.Width() || J >= Footprint.Height() || !Footprint.Data())
        return 0;
    return Footprint.Data()[static_cast<std::size_t>(J) * Footprint.Width() + I];
}

// The pixels a dab of a brush centred at Center may touch: the brush square
// of side 2r + 1 without its last column and row (offsets 0 .. 2r - 1 from
// its top-left corner), no further than the profile reaches, inside the picture.
TKvRect DabArea(const TKvElasticTarget& Target, TKvPoint Center, int Size, int Side) {
    // Example: Size 9 gives r 4; a brush centred at (10, 10) with Side 8 covers x and y from 6 to
    // 13, then is clipped to the picture.
    const int32_t r = Size / 2;
    const TKvRect square{Center.X - r, Center.Y - r, Center.X - r + Side, Center.Y - r + Side};
    return IntersectRect(square, Target.Field.Bounds());
}

// Makes the tiles of Area ready to be written: the snapshot's copies first
// (the picture still holds them), then the field's own tiles.
void PrepareArea(const TKvElasticTarget& Target, const TKvRect& Area) {
    // Capture comes first because it reads the still unwritten picture; if either call throws,
    // neither the field's values nor the picture have been changed yet.
    Target.Snapshot.Capture(Area);
    Target.Field.Prepare(Area);
}

} // namespace

double ElasticProfileValue(int BrushType, double Distance, double C) {
    if (C <= 0)
        return Distance <= 0 ? 1.0 : 0.0;
    // The max keeps weights past the radius, where the cosine turns negative, at 0 instead of
    // negative or, for sqrt, NaN.
    const double p = std::max(std::cos(Distance * (std::numbers::pi / 2) / C), 0.0);
    switch (BrushType) {
    case ElasticCos4:
        return p * p * p * p;
    case ElasticCos2:
        return p * p;
    case ElasticCos12:
        return std::sqrt(p);
    default:
        return p;
    }
}

void TKvElasticProfile::Build(int Size, int BrushType, int Effect) {
    // An unchanged brush keeps its tables, so calling this before every dab costs only the
    // comparison.
    if (Matches(Size, BrushType, Effect))
        return;
    Size = std::max(Size, 0);
    const auto count = static_cast<std::size_t>(Size) * Size;
    // The tables are filled in locals and moved in at the end, so a failed allocation leaves the
    // previous profile and its Matches answer intact.
    std::vector<double> weights(count);
    std::vector<TKvDelta> directions(Effect == ElasticWarp ? 0 : count);
    const double c = Size / 2.0;
    const double s = Effect == ElasticPucker ? -1.0 : 1.0;
    for (int j = 0; j < Size; ++j)
        for (int i = 0; i < Size; ++i) {
            // Example with Size 4 (c 2), Cos2 and Bloat: pixel (1, 2) lies 1 from the centre, p =
            // cos(pi/4) about 0.707, weight 0.5, direction ((2 - 1) 0.5, 0) = (0.5, 0), pointing
            // towards the centre.
            const double w = ElasticProfileValue(BrushType, std::hypot(i - c, j - c), c);
            const std::size_t at = static_cast<std::size_t>(j) * Size + i;
            weights[at] = w;
            if (!directions.empty())
                directions[at] = TKvDelta{static_cast<float>(s * (c - i) * w),
                                          static_cast<float>(s * (c - j) * w)};
        }
    FWeights = std::move(weights);
    FDirections = std::move(directions);
    FSize = Size;
    FType = BrushType;
    FEffect = Effect;
}

TKvPixel ElasticNearest(const TKvElasticTarget& Target, int32_t X, int32_t Y) {
    const TKvDelta d = Target.Field.At(X, Y);
    const int32_t w = Target.Snapshot.Width(), h = Target.Snapshot.Height();
    // Example: X 0 with DX -3.4 rounds to -3 and is clamped to column 0, so pixels displaced past
    // the edge repeat the border.
    const int32_t sx = std::clamp(X + RoundEven(d.DX), 0, w - 1);
    const int32_t sy = std::clamp(Y + RoundEven(d.DY), 0, h - 1);
    return Target.Snapshot.At(sx, sy);
}

namespace {

// Writes the nearest refresh of (X, Y) into the picture.
inline void Refresh(const TKvElasticTarget& Target, int32_t X, int32_t Y) {
    *reinterpret_cast<TKvPixel*>(Target.Image.PixelAt(X, Y)) = ElasticNearest(Target, X, Y);
}

} // namespace

TKvRect ElasticWarpDab(const TKvElasticTarget& Target, const TKvElasticProfile& Profile,
                       const TKvPixelMask& Footprint, TKvPoint Center, TKvDelta Motion,
                       bool& Changed) {
    const int size = Profile.Size();
    const int32_t r = size / 2;
    const TKvRect area = DabArea(Target, Center, size, std::min(2 * r, size));
    if (area.IsEmpty())
        return {};
    PrepareArea(Target, area);
    const double ax = Motion.DX, ay = Motion.DY;
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
        const int32_t j = y - Center.Y + r;
        for (int32_t x = area.Left; x < area.Right; ++x) {
            const int32_t i = x - Center.X + r;
            if (FootprintAt(Footprint, i, j) == 0)
                continue;
            const double w = Profile.Weight(i, j);
            // Only a non-zero contribution writes the field, so a still mouse or a zero weight
            // neither changes the field nor sets Changed, yet the pixel is still refreshed.
            if (ax * w != 0 || ay * w != 0) {
                TKvDelta& d = Target.Field.Writable(x, y);
                d.DX = static_cast<float>(d.DX + ax * w);
                d.DY = static_cast<float>(d.DY + ay * w);
                Changed = true;
            }
            Refresh(Target, x, y);
        }
    }
    return area;
}

TKvRect ElasticBloatDab(const TKvElasticTarget& Target, const TKvElasticProfile& Profile,
                        const TKvPixelMask& Footprint, TKvPoint Start, TKvPoint Current,
                        double& LastStrength, bool& Changed) {
    const int size = Profile.Size();
    const int32_t r = size / 2;
    const TKvRect area = DabArea(Target, Start, size, size - 1);
    const double ax = Start.X - Current.X, ay = Start.Y - Current.Y;
    const double d = std::min(std::sqrt(ax * ax + ay * ay), 100.0);
    // Example: LastStrength 30 with the mouse now 50 away gives e 0.2; the field already holds 0.3
    // of Direction, so the total becomes 0.5. Moving back to 20 gives e -0.1.
    const double e = (d - LastStrength) / 100;
    if (area.IsEmpty()) {
        // The strength is recorded even when nothing is painted, so the next dab adds only its own
        // change.
        LastStrength = d;
        return {};
    }
    PrepareArea(Target, area);
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
        const int32_t j = y - Start.Y + r;
        for (int32_t x = area.Left; x < area.Right; ++x) {
            const int32_t i = x - Start.X + r;
            if (FootprintAt(Footprint, i, j) == 0)
                continue;
            const TKvDelta v = Profile.Direction(i, j);
            if (e != 0 && (v.DX != 0 || v.DY != 0)) {
                TKvDelta& to = Target.Field.Writable(x, y);
                to.DX = static_cast<float>(to.DX + v.DX * e);
                to.DY = static_cast<float>(to.DY + v.DY * e);
                Changed = true;
            }
            Refresh(Target, x, y);
        }
    }
    LastStrength = d;
    return area;
}

namespace {

// The interpolated colour of the pixel at (X, Y) displaced by D; answers
// false when no source pixel lies near enough.
bool Interpolated(const TKvElasticSnapshot& Snapshot, int32_t X, int32_t Y, TKvDelta D,
                  TKvPixel& Colour) {
    const int32_t w = Snapshot.Width(), h = Snapshot.Height();
    const double sx = X + static_cast<double>(D.DX), sy = Y + static_cast<double>(D.DY);
    // Only integer positions within 1 of the source on each axis can have t below 1. Example: sx
    // 3.4 gives columns 3 and 4; an integer sx 3 gives 2 to 4, of which 2 and 4 lie at least 1
    // away and are skipped.
    const int32_t u0 = std::max(0, static_cast<int32_t>(std::ceil(sx - 1)));
    const int32_t u1 = std::min(w - 1, static_cast<int32_t>(std::floor(sx + 1)));
    const int32_t v0 = std::max(0, static_cast<int32_t>(std::ceil(sy - 1)));
    const int32_t v1 = std::min(h - 1, static_cast<int32_t>(std::floor(sy + 1)));
    float sum[3] = {0, 0, 0};
    double total = 0;
    for (int32_t u = u0; u <= u1; ++u)
        for (int32_t v = v0; v <= v1; ++v) {
            const double t = std::sqrt((sx - u) * (sx - u) + (sy - v) * (sy - v));
            if (t >= 1)
                continue;
            // The Hermite weight is 1 at t 0, 0.5 at t 0.5 and 0 at t 1.
            const double weight = (2 * t - 3) * t * t + 1;
            const TKvPixel& p = Snapshot.At(u, v);
            sum[0] = static_cast<float>(sum[0] + weight * p.B);
            sum[1] = static_cast<float>(sum[1] + weight * p.G);
            sum[2] = static_cast<float>(sum[2] + weight * p.R);
            total += weight;
        }
    // Total is 0 when the clipped window holds no pixel nearer than 1, as for a source far outside
    // the picture, where the window is empty.
    if (total == 0)
        return false;
    const double scale = 1 / total;
    Colour =
        TKvPixel{ChannelOf(sum[0] * scale), ChannelOf(sum[1] * scale), ChannelOf(sum[2] * scale)};
    return true;
}

} // namespace

void ElasticInterpolate(const TKvElasticTarget& Target, const TKvRect& Rect,
                        const std::function<void(int Columns)>& Progress) {
    const TKvRect area = IntersectRect(Rect, Target.Field.Bounds());
    if (area.IsEmpty())
        return;
    const TKvDisplacementField& field = Target.Field;
    // Bands of columns one tile wide: rows of the picture are read and written
    // in order inside a band, and tiles of zeros are passed over whole.
    for (int32_t x0 = area.Left; x0 < area.Right;) {
        // Example: area.Left 100 gives tile column 1 and x1 128, so the band ends at the tile edge
        // and the next band starts at 128.
        const int32_t col = x0 >> ElasticTileShift;
        const int32_t x1 = std::min(area.Right, (col + 1) << ElasticTileShift);
        for (int32_t y0 = area.Top; y0 < area.Bottom;) {
            const int32_t row = y0 >> ElasticTileShift;
            const int32_t y1 = std::min(area.Bottom, (row + 1) << ElasticTileShift);
            // A missing field tile means zero displacement throughout, so none of its pixels is
            // recomputed.
            if (const TKvDelta* tile = field.TileAt(col, row)) {
                for (int32_t y = y0; y < y1; ++y) {
                    const TKvDelta* line = tile + ((y & ElasticTileMask) << ElasticTileShift);
                    // Offsetting the row pointer by -x0 lets out[x] be indexed with the picture
                    // column directly.
                    auto* out = reinterpret_cast<TKvPixel*>(Target.Image.PixelAt(x0, y)) - x0;
                    for (int32_t x = x0; x < x1; ++x) {
                        const TKvDelta d = line[x & ElasticTileMask];
                        if (std::fabs(d.DX) + std::fabs(d.DY) <= 0.00001)
                            continue;
                        TKvPixel colour;
                        out[x] = Interpolated(Target.Snapshot, x, y, d, colour)
                                     ? colour
                                     : ElasticNearest(Target, x, y);
                    }
                }
            }
            y0 = y1;
        }
        if (Progress)
            Progress(x1 - x0);
        x0 = x1;
    }
}
