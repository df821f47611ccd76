// The drawing tools' pixel work: footprints rebuilt on a change of size (the
// wheel rebuilds them at every step), one lens dab with its outline, and the
// soft-focus lens applied at the end of a stroke over painted areas of
// 400 x 400 and 1500 x 1500 pixels of a skin-like picture.
#include "editor/KvClasses.h"
#include "tools/retouch/KvFootprints.h"
#include "tools/retouch/KvSoftFocusLens.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

void BM_HardDiscWithRegion(benchmark::State& State) {
    TKvPixelMask mask;
    TKvRunRegion region;
    const auto size = static_cast<int32_t>(State.range(0));
    for (auto _ : State) {
        BuildHardDisc(mask, size, &region, 255);
        benchmark::DoNotOptimize(mask.Data());
    }
}
BENCHMARK(BM_HardDiscWithRegion)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SoftDisc(benchmark::State& State) {
    TKvPixelMask mask;
    const auto size = static_cast<int32_t>(State.range(0));
    for (auto _ : State) {
        BuildSoftDisc(mask, size, 255, 128);
        benchmark::DoNotOptimize(mask.Data());
    }
}
BENCHMARK(BM_SoftDisc)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_RadiusMask(benchmark::State& State) {
    TKvPixelMask mask;
    for (auto _ : State) {
        BuildRadiusMask(mask, 200);
        benchmark::DoNotOptimize(mask.Data());
    }
}
BENCHMARK(BM_RadiusMask)->Unit(benchmark::kMicrosecond);

// A skin-like picture: a smooth gradient with fine noise.
TKvPixelBuffer SkinPicture(int32_t W, int32_t H) {
    TKvPixelBuffer p(KvPixelFormat24, TKvRect{0, 0, W, H});
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = p.PixelAt(0, y);
        for (int32_t x = 0; x < W; ++x, row += 3) {
            row[0] = static_cast<uint8_t>(120 + x * 20 / W + noise(random));
            row[1] = static_cast<uint8_t>(150 + y * 20 / H + noise(random));
            row[2] = static_cast<uint8_t>(200 + noise(random));
        }
    }
    return p;
}

// A stroke of pen dabs of size 50, 10 pixels apart, row after row over a
// Side x Side square.
struct TPaintedArea {
    TKvPixelMask Mask;
    TKvRunRegion Region;
};
TPaintedArea Paint(int32_t Side, const TKvRect& Picture) {
    TKvPixelMask footprint;
    TKvRunRegion pen;
    BuildHardDisc(footprint, 50, &pen, 255);
    TPaintedArea area;
    for (int32_t y = 25; y <= Side - 25; y += 10)
        for (int32_t x = 25; x <= Side - 25; x += 10) {
            const TKvRect dab = BrushRect(x, y, 50);
            footprint.MoveTo(dab.Left, dab.Top);
            AddLensDab(area.Mask, area.Region, footprint, pen, Picture);
        }
    return area;
}

void BM_LensDabAndOutline(benchmark::State& State) {
    const TKvRect picture{0, 0, 2000, 2000};
    TKvPixelMask footprint;
    TKvRunRegion pen;
    BuildHardDisc(footprint, 50, &pen, 255);
    TPaintedArea area = Paint(400, picture);
    TKvMapMode map;
    int32_t x = 100;
    for (auto _ : State) {
        // One more dab along a stroke, and the outline of the area the repaint
        // of that dab covers.
        x = x >= 1900 ? 100 : x + 1;
        const TKvRect dab = BrushRect(x, 420, 50);
        footprint.MoveTo(dab.Left, dab.Top);
        AddLensDab(area.Mask, area.Region, footprint, pen, picture);
        const TKvRect clip{dab.Left - 2, dab.Top - 2, dab.Right + 2, dab.Bottom + 2};
        benchmark::DoNotOptimize(area.Region.Mapped(map, clip).InnerBorder().Area());
    }
}
BENCHMARK(BM_LensDabAndOutline)->Unit(benchmark::kMicrosecond);

void BM_ApplySoftFocusLens(benchmark::State& State) {
    const auto side = static_cast<int32_t>(State.range(0));
    const TKvPixelBuffer backup = SkinPicture(side + 100, side + 100);
    TKvPixelBuffer image(KvPixelFormat24, backup.GetBounds());
    const TPaintedArea area = Paint(side, backup.GetBounds());
    for (auto _ : State) {
        image.CopyFrom(backup);
        benchmark::DoNotOptimize(ApplySoftFocusLens(area.Region, area.Mask, backup, image));
    }
    State.SetItemsProcessed(State.iterations() * area.Region.Area());
}
// Time is wall-clock time; CPU is the processor time of all threads together.
BENCHMARK(BM_ApplySoftFocusLens)
    ->Arg(400)
    ->Arg(1500)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
