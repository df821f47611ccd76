/*
 * Makes tone lookup tables from a straight line through two points, used for brightness and
 * contrast and for automatic levels. It measures automatic levels from the pixels that were the
 * darkest and the brightest so far, scanning bands of rows in parallel and then joining their
 * records. It also applies an 8-bit table to every channel of three-byte pixels across parallel
 * shares of rows.
 */
#include "tools/adjust/KvToneCurve.h"

#include "image/KvParallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Limits V to 0 to MaxValue, with NaN giving 0. For example, 2.5 gives 2, 3.5 gives 4, and -7
// gives 0.
int32_t ClampRound(int32_t MaxValue, double V) {
    if (V > MaxValue)
        return MaxValue;
    if (V < 0 || std::isnan(V))
        return 0;
    // The default rounding mode rounds halves to even.
    return static_cast<int32_t>(std::nearbyint(V));
}

void TKvLineSegment::Recalculate() {
    const double dx = EndPoint.X - StartPoint.X;
    if (dx != 0) {
        Slope = (EndPoint.Y - StartPoint.Y) / dx;
        Intercept = StartPoint.Y - Slope * StartPoint.X;
    } else {
        // A vertical segment gets an infinite slope, so FillTable writes nothing for it.
        Slope = std::numeric_limits<double>::infinity();
        Intercept = -std::numeric_limits<double>::infinity();
    }
}

void TKvLineSegment::FillTable(int32_t MaxValue, TKvLUT& Table, double XEnd, double XStart) const {
    if (std::isinf(Slope) || Table.empty())
        return;
    // Only whole x values from ceil(XStart), at least 0, up to the smaller of XEnd and the last
    // index are filled. XStart -3.5 and XEnd 300 on a 256-entry table fill 0 to 255.
    const double last = std::min(XEnd, static_cast<double>(Table.size() - 1));
    for (double x = std::max(std::ceil(XStart), 0.0); x <= last; x += 1)
        Table[static_cast<std::size_t>(x)] =
            static_cast<uint16_t>(ClampRound(MaxValue, x * Slope + Intercept));
}

uint32_t MakeLineTable(const TKvPointList& Points, int32_t MaxValue, TKvLUT& Table) {
    Table.clear();
    TKvPoint a, b;
    // Needs exactly two points and a MaxValue that is not negative; otherwise the table is left
    // empty and a nonzero code is returned.
    if (Points.Count() != 2 || MaxValue < 0 || !Points.Get(0, a) || !Points.Get(1, b))
        return 0x80004005u;
    TKvLineSegment line;
    line.SetStartPoint({double(a.X), double(a.Y)});
    line.SetEndPoint({double(b.X), double(b.Y)});
    // MaxValue + 1 entries, all zero, so a vertical line leaves the table all black.
    Table.assign(std::size_t(MaxValue) + 1, 0);
    line.FillTable(MaxValue, Table, MaxValue, 0);
    return 0;
}

TKvPointList BrightnessContrastPoints(int32_t Brightness, int32_t Contrast) {
    // With no contrast, the line has slope 1 raised by Brightness. Brightness 30 gives points
    // (-30, 0) and (225, 255), so input 0 maps to 30.
    TKvPoint first{-Brightness, 0}, second{255 - Brightness, 255};
    // Negative contrast flattens the line: -20 gives points (0, 20) and (255, 235). Positive
    // contrast steepens it: 20 gives (20, 0) and (235, 255).
    if (Contrast < 0) {
        first.Y = -Contrast;
        second.Y = 255 + Contrast;
    } else {
        first.X += Contrast;
        second.X -= Contrast;
    }
    TKvPointList points;
    points.Add(first);
    points.Add(second);
    return points;
}

namespace {

// A pixel darker (brighter) than every one before it in its band, with its
// least non-black (greatest non-white) channel.
struct TKvLevelRecord {
    int32_t Sum;
    int32_t Level;
};

// A band's records in scan order; their sums fall (rise) strictly, so there
// are at most 765 of each.
struct TKvBandRecords {
    std::vector<TKvLevelRecord> Dark, Bright;
};

void ScanBand(const TKvPixels& Pixels, int32_t From, int32_t To, TKvBandRecords& Records) {
    // The starting sums make black pixels (sum 0) and white pixels (sum 765) never count.
    int32_t darkSum = 765, brightSum = 0;
    for (int32_t y = From; y < To; ++y) {
        const uint8_t* p = Pixels.PixelAt(Pixels.Left, y);
        for (int32_t x = 0; x < Pixels.Width; ++x, p += Pixels.PixelSize) {
            const int32_t s = p[0] + p[1] + p[2];
            // Most pixels are neither the darkest nor the brightest so far.
            if (s > 0 && s < darkSum) {
                // A sum above 0 means at least one channel is not zero, so least becomes a real
                // channel value; the bright case below works the same with 255.
                int32_t least = 255;
                for (int c = 0; c < 3; ++c)
                    if (p[c] != 0 && p[c] < least)
                        least = p[c];
                Records.Dark.push_back({s, least});
                darkSum = s;
            }
            if (s < 765 && s > brightSum) {
                int32_t greatest = 0;
                for (int c = 0; c < 3; ++c)
                    if (p[c] != 255 && p[c] > greatest)
                        greatest = p[c];
                Records.Bright.push_back({s, greatest});
                brightSum = s;
            }
        }
    }
}

} // namespace

TKvAutoLevels MeasureAutoLevels(const TKvPixels& Pixels, int Bands) {
    int32_t min = 255, max = 0;
    if (Pixels.Bits && Pixels.PixelSize >= 3 && Pixels.Width > 0 && Pixels.Height > 0) {
        // Bands of rows are scanned side by side; a band's record is one of
        // the whole picture when it beats every pixel of the bands before it,
        // so joining the bands' records in order gives the one-pass result.
        if (Bands <= 0)
            Bands = KvWorkerCount(int64_t(Pixels.Width) * Pixels.Height, 1 << 18, Pixels.Height);
        // With no more bands than rows, every band gets at least one row.
        Bands = std::clamp(Bands, 1, int(Pixels.Height));
        std::vector<TKvBandRecords> records(static_cast<std::size_t>(Bands));
        for (TKvBandRecords& r : records) {
            // Enough room for every possible record, so the parallel scans never reallocate.
            r.Dark.reserve(766);
            r.Bright.reserve(766);
        }
        KvRunShares(Bands, [&](int T) {
            const int32_t from = Pixels.Top + int32_t(int64_t(Pixels.Height) * T / Bands);
            const int32_t to = Pixels.Top + int32_t(int64_t(Pixels.Height) * (T + 1) / Bands);
            ScanBand(Pixels, from, to, records[std::size_t(T)]);
        });
        int32_t darkSum = 765, brightSum = 0;
        for (const TKvBandRecords& band : records) {
            for (const TKvLevelRecord& r : band.Dark)
                if (r.Sum < darkSum) {
                    min = std::min(min, r.Level);
                    darkSum = r.Sum;
                }
            for (const TKvLevelRecord& r : band.Bright)
                if (r.Sum > brightSum) {
                    max = std::max(max, r.Level);
                    brightSum = r.Sum;
                }
        }
    }
    // An unchanged level means no record lowered min or raised max, so the full range is reported;
    // an all-black or all-white picture gives 0 and 255.
    if (min == 255)
        min = 0;
    if (max == 0)
        max = 255;
    return TKvAutoLevels{min, max};
}

void ApplyToneTable(const TKvPixels& Source, const TKvPixels& Target, const TKvRect& Rect,
                    const TKvLUT& Table) {
    const TKvRect r = IntersectRect(IntersectRect(Rect, Source.GetBounds()), Target.GetBounds());
    // Only three-byte pixels and tables of at least 256 entries are handled, on the part of Rect
    // inside both pictures.
    if (r.IsEmpty() || !Source.Bits || !Target.Bits || Table.size() < 256 ||
        Source.PixelSize != 3 || Target.PixelSize != 3)
        return;
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(Table[std::size_t(i)]);
    const std::size_t bytes = std::size_t(r.Width()) * 3;
    const int threads = KvWorkerCount(int64_t(r.Width()) * r.Height(), 1 << 18, r.Height());
    KvRunShares(threads, [&](int T) {
        const int32_t rows = r.Height();
        // Rows are split evenly: 10 rows in 3 shares give rows 0 to 2, 3 to 5 and 6 to 9.
        const int32_t from = r.Top + int32_t(int64_t(rows) * T / threads);
        const int32_t to = r.Top + int32_t(int64_t(rows) * (T + 1) / threads);
        for (int32_t y = from; y < to; ++y) {
            const uint8_t* s = Source.PixelAt(r.Left, y);
            uint8_t* d = Target.PixelAt(r.Left, y);
            for (std::size_t i = 0; i < bytes; ++i)
                d[i] = table[s[i]];
        }
    });
}

TKvLUT AutoCorrectionTable(const TKvAutoLevels& Levels) {
    TKvLUT table;
    // An identity table for levels that cannot be used.
    if (!Levels.Usable()) {
        table.resize(256);
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = static_cast<uint16_t>(i);
        return table;
    }
    // Stretches Min to 0 and Max to 255, clamping outside them. With Min 20 and Max 220, every
    // input up to 20 becomes 0 and every input from 220 becomes 255.
    TKvPointList points;
    points.Add({Levels.Min, 0});
    points.Add({Levels.Max, 255});
    MakeLineTable(points, 255, table);
    return table;
}

TKvLUT BrightnessContrastTable(int32_t Brightness, int32_t Contrast) {
    TKvLUT table;
    // When the build fails the table comes back empty, and ApplyToneTable ignores tables shorter
    // than 256 entries.
    MakeLineTable(BrightnessContrastPoints(Brightness, Contrast), 255, table);
    return table;
}
