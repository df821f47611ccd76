#include "tools/adjust/KvToneCurve.h"

#include "image/KvParallel.h"

#include <cmath>
#include <limits>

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
        Slope = std::numeric_limits<double>::infinity();
        Intercept = -std::numeric_limits<double>::infinity();
    }
}

void TKvLineSegment::FillTable(int32_t MaxValue, TKvLUT& Table, double XEnd, double XStart) const {
    if (std::isinf(Slope) || Table.empty())
        return;
    const double last = std::min(XEnd, static_cast<double>(Table.size() - 1));
    for (double x = std::max(std::ceil(XStart), 0.0); x <= last; x += 1)
        Table[static_cast<std::size_t>(x)] =
            static_cast<uint16_t>(ClampRound(MaxValue, x * Slope + Intercept));
}

uint32_t MakeLineTable(const TKvPointList& Points, int32_t MaxValue, TKvLUT& Table) {
    Table.clear();
    TKvPoint a, b;
    if (Points.Count() != 2 || MaxValue < 0 || !Points.Get(0, a) || !Points.Get(1, b))
        return 0x80004005u;
    TKvLineSegment line;
    line.SetStartPoint({double(a.X), double(a.Y)});
    line.SetEndPoint({double(b.X), double(b.Y)});
    Table.assign(std::size_t(MaxValue) + 1, 0);
    line.FillTable(MaxValue, Table, MaxValue, 0);
    return 0;
}

TKvPointList BrightnessContrastPoints(int32_t Brightness, int32_t Contrast) {
    TKvPoint first{-Brightness, 0}, second{255 - Brightness, 255};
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

TKvAutoLevels MeasureAutoLevels(const TKvPixels& Pixels) {
    int32_t min = 255, max = 0, darkSum = 765, brightSum = 0;
    if (Pixels.Bits && Pixels.PixelSize >= 3) {
        for (int32_t y = Pixels.Top; y < Pixels.Top + Pixels.Height; ++y) {
            const uint8_t* p = Pixels.PixelAt(Pixels.Left, y);
            for (int32_t x = 0; x < Pixels.Width; ++x, p += Pixels.PixelSize) {
                const int32_t s = p[0] + p[1] + p[2];
                // Most pixels are neither the darkest nor the brightest so far.
                if (s > 0 && s < darkSum) {
                    for (int c = 0; c < 3; ++c)
                        if (p[c] != 0 && p[c] < min)
                            min = p[c];
                    darkSum = s;
                }
                if (s < 765 && s > brightSum) {
                    for (int c = 0; c < 3; ++c)
                        if (p[c] != 255 && p[c] > max)
                            max = p[c];
                    brightSum = s;
                }
            }
        }
    }
    if (min == 255)
        min = 0;
    if (max == 0)
        max = 255;
    return TKvAutoLevels{min, max};
}

void ApplyToneTable(const TKvPixels& Source, const TKvPixels& Target, const TKvRect& Rect,
                    const TKvLUT& Table) {
    const TKvRect r = IntersectRect(IntersectRect(Rect, Source.GetBounds()), Target.GetBounds());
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
    if (!Levels.Usable()) {
        table.resize(256);
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = static_cast<uint16_t>(i);
        return table;
    }
    TKvPointList points;
    points.Add({Levels.Min, 0});
    points.Add({Levels.Max, 255});
    MakeLineTable(points, 255, table);
    return table;
}

TKvLUT BrightnessContrastTable(int32_t Brightness, int32_t Contrast) {
    TKvLUT table;
    MakeLineTable(BrightnessContrastPoints(Brightness, Contrast), 255, table);
    return table;
}
