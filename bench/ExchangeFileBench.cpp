// Reading and writing the plug-in's exchange file for a 24-megapixel picture
// (6000 × 4000), with the host's three or four planes.

#include "bridge/PhotoshopDataInfo.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t Width = 6000;
constexpr int32_t Height = 4000;

// A scratch file in the temporary folder, removed afterwards.
struct TScratchFile {
    std::string Path;
    TScratchFile() {
        // mkstemp replaces the trailing XXXXXX of the name in place, so it needs the writable
        // buffer of Path, and the name ends up unique in the temporary folder.
        Path = (std::filesystem::temp_directory_path() / "visella-exchange-XXXXXX").string();
        // Only the name is needed, so the handle is closed at once; each benchmark reopens the
        // file by its path.
        const int Handle = ::mkstemp(Path.data());
        if (Handle >= 0)
            ::close(Handle);
    }
    ~TScratchFile() { std::filesystem::remove(Path); }
};

// A picture in the program's 4-byte-aligned rows.
struct TPicture {
    // Rounds the 3-byte-per-pixel row up to a multiple of 4: 6000 × 3 = 18000, plus 3 gives 18003,
    // and clearing the low two bits gives 18000, so this width needs no padding.
    std::ptrdiff_t LineSize = (std::ptrdiff_t{Width} * 3 + 3) & ~std::ptrdiff_t{3};
    // 18000 × 4000 = 72,000,000 bytes; the vector is created zeroed and the constructor then fills
    // it.
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(static_cast<std::size_t>(LineSize * Height));

    TPicture() {
        // i × 31 truncated to a byte, so neighbouring bytes differ.
        for (std::size_t i = 0; i < Bytes.size(); ++i)
            Bytes[i] = static_cast<uint8_t>(i * 31);
    }
};

// Writes the plug-in's file: rows of Width × Planes bytes, not padded.
void WritePluginFile(const std::string& Path, int32_t Planes) {
    TPhotoshopDataInfo Info;
    Info.ImageMode = ExchangeRGBMode;
    Info.Width = Width;
    Info.Height = Height;
    // Unpadded rows: 6000 × 4 = 24000 bytes with four planes, 18000 with three.
    Info.RowBytes = Width * Planes;
    Info.Planes = Planes;
    // The buffer holds the header area and then the rows, all set to 0x5A. EncodeExchangeHeader
    // then writes the header over the start.
    std::vector<uint8_t> File(
        static_cast<std::size_t>(ExchangePixelOffset + int64_t{Info.RowBytes} * Height), 0x5A);
    EncodeExchangeHeader(Info, File.data());
    FILE* Out = std::fopen(Path.c_str(), "wb");
    std::fwrite(File.data(), 1, File.size(), Out);
    std::fclose(Out);
}

void BM_ReadExchangeFile(benchmark::State& State) {
    TScratchFile File;
    // range(0) is the plane count, 3 or 4, as registered below.
    WritePluginFile(File.Path, static_cast<int32_t>(State.range(0)));
    TPicture Picture;
    std::vector<uint8_t> Exif;
    for (auto _ : State) {
        const TExchangeResult Result = ReadExchangeFile(
            File.Path,
            [&](int32_t, int32_t) {
                return TExchangePixels{Picture.Bytes.data(), Picture.LineSize};
            },
            Exif);
        if (!Result)
            State.SkipWithError("the exchange file was not read");
        benchmark::DoNotOptimize(Picture.Bytes.data());
    }
    // Counts 3 bytes per pixel for both plane counts, so each iteration reports 72,000,000 bytes.
    State.SetBytesProcessed(State.iterations() * int64_t{Width} * Height * 3);
}
BENCHMARK(BM_ReadExchangeFile)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WriteExchangeFile(benchmark::State& State) {
    TScratchFile File;
    TPicture Picture;
    for (auto _ : State) {
        // Each iteration overwrites the same file.
        if (!WriteExchangeFile(File.Path, Width, Height, Picture.Bytes.data(), Picture.LineSize))
            State.SkipWithError("the exchange file was not written");
    }
    State.SetBytesProcessed(State.iterations() * int64_t{Width} * Height * 3);
}
BENCHMARK(BM_WriteExchangeFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
