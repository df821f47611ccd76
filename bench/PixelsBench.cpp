// Resampling a photograph-sized picture and copying whole pictures between buffers.
#include "image/KvBitmap.h"
#include "image/KvResampler.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// A picture with smooth gradients and some noise, like a photograph to the resampler.
TKvPixelBuffer MakePicture(int32_t Width, int32_t Height) {
    TKvPixelBuffer p(KvPixelFormat24, TKvRect{0, 0, Width, Height});
    // A fixed seed gives the same picture on every run.
    std::mt19937 random(7);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = p.PixelAt(0, y);
        for (int32_t x = 0; x < Width; ++x) {
            const uint32_t noise = random();
            // Red ramps from 0 to 254 across the row, plus 0–15 of noise. The cast keeps the low
            // byte: at x = 5999 the ramp is 254, and with noise of 15 that is 269, stored as 13.
            row[3 * x] = static_cast<uint8_t>(x * 255 / Width + (noise & 15));
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / Height + ((noise >> 8) & 15));
            // Blue uses the whole top byte of the random number (0–255) over a diagonal ramp of at
            // most 126, so it is mostly noise.
            row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / (Width + Height) + (noise >> 24));
        }
    }
    return p;
}

// Arguments: source width, height, destination width, height, threads (0 = automatic).
void BM_Resample(benchmark::State& State) {
    // range(0) and range(1) are the source size; range(2) and range(3) are the destination size.
    const TKvPixelBuffer src = MakePicture(State.range(0), State.range(1));
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{0, 0, static_cast<int32_t>(State.range(2)),
                                                static_cast<int32_t>(State.range(3))});
    const TResampleOptions options{static_cast<int>(State.range(4)), false};
    for (auto _ : State) {
        // The resampler is built inside the loop, so its construction is timed with each pass.
        const TLanczosResampler lanczos;
        // The whole destination is both target and clip, and the whole source is read.
        ResamplePixelsWith(dst, dst.GetBounds(), dst.GetBounds(), src, src.GetBounds(), lanczos,
                           options);
        benchmark::DoNotOptimize(dst.Bits);
        benchmark::ClobberMemory();
    }
    // Items are destination pixels, e.g. 3000 × 2000 = 6,000,000 per iteration.
    State.SetItemsProcessed(State.iterations() * State.range(2) * State.range(3));
}
// Halving, quartering and tripling (1000 × 667 to 3000 × 2001), each with automatic threads and
// then with one thread.
BENCHMARK(BM_Resample)
    ->ArgNames({"sw", "sh", "dw", "dh", "threads"})
    ->Args({6000, 4000, 3000, 2000, 0})
    ->Args({6000, 4000, 1500, 1000, 0})
    ->Args({1000, 667, 3000, 2001, 0})
    ->Args({6000, 4000, 3000, 2000, 1})
    ->Args({6000, 4000, 1500, 1000, 1})
    ->Args({1000, 667, 3000, 2001, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CopyFrom(benchmark::State& State) {
    const TKvPixelBuffer src = MakePicture(6000, 4000);
    TKvPixelBuffer dst(KvPixelFormat24, src.GetBounds());
    for (auto _ : State) {
        dst.CopyFrom(src);
        benchmark::DoNotOptimize(dst.Bits);
        benchmark::ClobberMemory();
    }
    // Bytes count whole rows of LineSize, including any padding.
    State.SetBytesProcessed(State.iterations() * int64_t{src.LineSize} * src.Height);
}
BENCHMARK(BM_CopyFrom)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes in one memcpy: the bound for CopyFrom.
void BM_Memcpy(benchmark::State& State) {
    const TKvPixelBuffer src = MakePicture(6000, 4000);
    TKvPixelBuffer dst(KvPixelFormat24, src.GetBounds());
    // The same Height rows of LineSize bytes that CopyFrom's count covers, copied from Bits as one
    // block.
    const std::size_t bytes = static_cast<std::size_t>(src.LineSize) * src.Height;
    for (auto _ : State) {
        std::memcpy(dst.Bits, src.Bits, bytes);
        benchmark::DoNotOptimize(dst.Bits);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
