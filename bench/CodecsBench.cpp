// The image services and the picture bitmap on a 6000 x 4000 photograph-like
// picture: JPEG decode into a bitmap, a 148-pixel thumbnail, JPEG encode at
// quality 80, PNG and TIFF decode and encode, quarter turns, and the peak memory
// of a JPEG decode. bench/codecs-peers.sh compares them with djpeg, cjpeg and
// vips on the same files. The files lie in $VISELLA_CODECS_BENCH_DIR when set
// (and stay there), else in a temporary folder.
#include "image/KvGPUtils.h"
#include "image/KvLTBitmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int W = 6000, H = 4000;

// Smooth shading, soft blobs, fine grain and a few hard edges: compresses like a photograph.
void Paint(TKvLTBitmap& B) {
    B.SetSize(W, H, KvPixelFormat24);
    std::mt19937 Random(42);
    std::uniform_int_distribution<int> Grain(-6, 6);
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B.Pixels()->PixelAt(0, Y);
        for (int X = 0; X < W; ++X) {
            const double Blob = 60 * std::sin(X / 310.0) * std::cos(Y / 270.0);
            const int Edge = ((X / 700 + Y / 500) % 3 == 0) ? 40 : 0;
            const int G = Grain(Random);
            Row[X * 3 + 0] =
                static_cast<uint8_t>(std::clamp(90 + Blob + X / 60 + G + Edge, 0.0, 255.0));
            Row[X * 3 + 1] =
                static_cast<uint8_t>(std::clamp(120 + Blob / 2 + Y / 40 + G, 0.0, 255.0));
            Row[X * 3 + 2] = static_cast<uint8_t>(std::clamp(160 - Blob + G - Edge, 0.0, 255.0));
        }
    }
}

struct TFiles {
    std::string Dir;
    bool Remove = false;
    TKvLTBitmap Picture;
    std::string Jpeg, Png, Tiff, Ppm;

    TFiles() {
        if (const char* D = std::getenv("VISELLA_CODECS_BENCH_DIR")) {
            Dir = D;
        } else {
            std::string Pattern =
                (std::filesystem::temp_directory_path() / "kvcodecs-XXXXXX").string();
            Dir = mkdtemp(Pattern.data());
            Remove = true;
        }
        Paint(Picture);
        Jpeg = Dir + "/photo.jpg";
        Png = Dir + "/photo.png";
        Tiff = Dir + "/photo.tif";
        Ppm = Dir + "/photo.ppm";
        std::string Error;
        const TKvLTPixels& P = *Picture.Pixels();
        auto Out = TKvGPBitmap::FromPixels(W, H, P.LineSize, KvPixelFormat24, P.Bits, Error);
        if (!Out->Save(Jpeg, TKvImageFormat::Jpeg, 90, Error) ||
            !Out->Save(Png, TKvImageFormat::Png, -1, Error) ||
            !Out->Save(Tiff, TKvImageFormat::Tiff, -1, Error)) {
            std::fprintf(stderr, "cannot write the pictures: %s\n", Error.c_str());
            std::exit(1);
        }
        // The input of cjpeg and of vips' encoders: rows in red, green, blue.
        std::ofstream Out2(Ppm, std::ios::binary);
        Out2 << "P6\n" << W << " " << H << "\n255\n";
        std::string Row(static_cast<std::size_t>(W) * 3, '\0');
        for (int Y = 0; Y < H; ++Y) {
            const uint8_t* S = P.PixelAt(0, Y);
            for (int X = 0; X < W; ++X) {
                Row[X * 3] = static_cast<char>(S[X * 3 + 2]);
                Row[X * 3 + 1] = static_cast<char>(S[X * 3 + 1]);
                Row[X * 3 + 2] = static_cast<char>(S[X * 3]);
            }
            Out2.write(Row.data(), static_cast<std::streamsize>(Row.size()));
        }
    }
    ~TFiles() {
        if (Remove)
            std::filesystem::remove_all(Dir);
    }
};

TFiles& Files() {
    static TFiles F;
    return F;
}

// Opens the file, sizes a bitmap to it and decodes into the bitmap's rows.
void DecodeInto(const std::string& Name, TKvLTBitmap& Bitmap, benchmark::State& State) {
    std::string Error;
    auto Picture = TKvGPBitmap::FromFile(Name, true, Error);
    if (!Picture || !Bitmap.SetSize(Picture->Width(), Picture->Height(), KvPixelFormat24) ||
        !Picture->ReadPixels(*Bitmap.Pixels(), Error))
        State.SkipWithError(Error.c_str());
}

void BM_DecodeJpeg(benchmark::State& State) {
    for (auto _ : State) {
        TKvLTBitmap Bitmap;
        DecodeInto(Files().Jpeg, Bitmap, State);
    }
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same into a bitmap that exists already: the decode without the commit of
// the bitmap's fresh pages.
void BM_DecodeJpegIntoExisting(benchmark::State& State) {
    TKvLTBitmap Bitmap;
    Bitmap.SetSize(W, H, KvPixelFormat24);
    for (auto _ : State) {
        std::string Error;
        auto Picture = TKvGPBitmap::FromFile(Files().Jpeg, true, Error);
        if (!Picture || !Picture->ReadPixels(*Bitmap.Pixels(), Error))
            State.SkipWithError(Error.c_str());
    }
}
BENCHMARK(BM_DecodeJpegIntoExisting)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ThumbnailJpeg148(benchmark::State& State) {
    for (auto _ : State) {
        std::string Error;
        auto Picture = TKvGPBitmap::FromFile(Files().Jpeg, true, Error);
        TKvPixelBuffer Thumb;
        if (!Picture || !Picture->GetThumbnail(148, 99, Thumb, Error))
            State.SkipWithError(Error.c_str());
    }
}
BENCHMARK(BM_ThumbnailJpeg148)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Encoding from the bitmap's rows into a file (State.range(0) = 1: into memory only).
void Encode(benchmark::State& State, TKvImageFormat Format, int Quality) {
    const TKvLTPixels& P = *Files().Picture.Pixels();
    const std::string Name = Files().Dir + "/out";
    for (auto _ : State) {
        std::string Error;
        auto Out = TKvGPBitmap::FromPixels(W, H, P.LineSize, KvPixelFormat24, P.Bits, Error);
        std::vector<uint8_t> Memory;
        const bool Ok = State.range(0) ? Out->SaveToMemory(Memory, Format, Quality, Error)
                                       : Out->Save(Name, Format, Quality, Error);
        if (!Ok)
            State.SkipWithError(Error.c_str());
    }
}

void BM_EncodeJpegQ80(benchmark::State& State) {
    Encode(State, TKvImageFormat::Jpeg, 80);
}
BENCHMARK(BM_EncodeJpegQ80)
    ->ArgName("memory")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
void BM_EncodePng(benchmark::State& State) {
    Encode(State, TKvImageFormat::Png, -1);
}
BENCHMARK(BM_EncodePng)
    ->ArgName("memory")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
void BM_EncodeTiff(benchmark::State& State) {
    Encode(State, TKvImageFormat::Tiff, -1);
}
BENCHMARK(BM_EncodeTiff)
    ->ArgName("memory")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_DecodePng(benchmark::State& State) {
    for (auto _ : State) {
        TKvLTBitmap Bitmap;
        DecodeInto(Files().Png, Bitmap, State);
    }
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DecodeTiff(benchmark::State& State) {
    for (auto _ : State) {
        TKvLTBitmap Bitmap;
        DecodeInto(Files().Tiff, Bitmap, State);
    }
}
BENCHMARK(BM_DecodeTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_QuarterTurn(benchmark::State& State) {
    auto Bitmap = Files().Picture.Clone();
    for (auto _ : State) {
        if (State.range(0) ? !Bitmap->RotateRight() : !Bitmap->RotateLeft())
            State.SkipWithError("no memory");
    }
}
BENCHMARK(BM_QuarterTurn)
    ->ArgName("right")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

long StatusKb(const char* Field) {
    std::ifstream In("/proc/self/status");
    std::string Line;
    while (std::getline(In, Line))
        if (Line.rfind(Field, 0) == 0)
            return std::atol(Line.c_str() + std::strlen(Field));
    return -1;
}

// The growth of the resident set over a JPEG decode into a bitmap, against the
// bitmap's own size: the peak is reset first (clear_refs 5).
void BM_DecodeJpegPeakMemory(benchmark::State& State) {
    double Ratio = 0;
    for (auto _ : State) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long Before = StatusKb("VmRSS:");
        TKvLTBitmap Bitmap;
        DecodeInto(Files().Jpeg, Bitmap, State);
        const long Peak = StatusKb("VmHWM:");
        Ratio =
            static_cast<double>(Peak - Before) * 1024 / static_cast<double>(Bitmap.Handle().Size);
    }
    State.counters["peak_over_bitmap"] = Ratio;
}
BENCHMARK(BM_DecodeJpegPeakMemory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace

// The pictures are made before any benchmark runs, so that no figure includes them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
