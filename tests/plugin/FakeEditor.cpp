// Stands in for the program in the plug-in tests: started with an exchange
// file's path, it does what VISELLA_FAKE_MODE says and ends. It logs what it
// saw (arguments, file size, working folder) to VISELLA_FAKE_LOG.
//   invert     inverts red, green and blue of every pixel in place; status 0
//   rewrite    reads the picture and writes it back inverted as the program
//              does (3 planes, rows padded to 4 bytes); status 0
//   rewrite-top-row  the same, but inverts the top row only
//   cancel     inverts, then ends with status 255 (Cancel)
//   crash      inverts, then dies of SIGABRT
//   lie        says the rows are far longer than the file; status 0
//   short      cuts the file in half; status 0
//   narrow     says the picture is a pixel narrower; status 0
//   mode       says the picture is not RGB; status 0
//   nomagic    overwrites "PSPF"; status 0
//   slow       waits 300 ms, then as invert
#include "bridge/PhotoshopDataInfo.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> Load(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void Save(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

void Invert(std::vector<uint8_t>& File) {
    TPhotoshopDataInfo Info;
    if (!DecodeExchangeHeader(File.data(), File.size(), Info))
        std::exit(3);
    for (int32_t y = 0; y < Info.Height; ++y)
        for (int32_t x = 0; x < Info.Width; ++x)
            for (int c = 0; c < 3; ++c)
                File[ExchangePixelOffset + std::size_t(y) * Info.RowBytes +
                     std::size_t(x) * Info.Planes + c] ^= 0xFF;
}

void PutHeader(std::vector<uint8_t>& File, void (*Change)(TPhotoshopDataInfo&)) {
    TPhotoshopDataInfo Info;
    DecodeExchangeHeader(File.data(), File.size(), Info);
    Change(Info);
    EncodeExchangeHeader(Info, File.data());
}

} // namespace

int main(int argc, char** argv) {
    const char* ModeValue = std::getenv("VISELLA_FAKE_MODE");
    const std::string Mode = ModeValue ? ModeValue : "invert";
    const std::string Path = argc > 1 ? argv[1] : "";
    std::vector<uint8_t> File = Load(Path);
    if (const char* Log = std::getenv("VISELLA_FAKE_LOG")) {
        char Folder[4096] = {};
        if (!::getcwd(Folder, sizeof Folder))
            Folder[0] = '\0';
        std::ofstream Out(Log);
        Out << "arguments " << argc - 1 << "\nfile " << Path << "\nsize " << File.size()
            << "\nfolder " << Folder << "\n";
    }
    if (argc != 2 || File.size() < 36)
        return 2;

    if (Mode == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Invert(File);
    } else if (Mode == "invert" || Mode == "cancel" || Mode == "crash") {
        Invert(File);
    } else if (Mode == "rewrite" || Mode == "rewrite-top-row") {
        std::vector<uint8_t> Exif;
        std::vector<uint8_t> Picture;
        int32_t Width = 0;
        TExchangeResult Read = ReadExchangeFile(
            Path,
            [&](int32_t W, int32_t H) {
                Width = W;
                Picture.resize(std::size_t(W) * 3 * H);
                return TExchangePixels{Picture.data(), std::ptrdiff_t(W) * 3};
            },
            Exif);
        if (!Read)
            return 4;
        const std::size_t Inverted = Mode == "rewrite" ? Picture.size() : std::size_t(Width) * 3;
        for (std::size_t i = 0; i < Inverted; ++i)
            Picture[i] ^= 0xFF;
        const auto Height = static_cast<int32_t>(Picture.size() / (std::size_t(Width) * 3));
        return WriteExchangeFile(Path, Width, Height, Picture.data(), std::ptrdiff_t(Width) * 3)
                   ? 0
                   : 5;
    } else if (Mode == "lie") {
        Invert(File);
        PutHeader(File, [](TPhotoshopDataInfo& Info) { Info.RowBytes *= 1000; });
    } else if (Mode == "short") {
        Invert(File);
        File.resize(File.size() / 2);
    } else if (Mode == "narrow") {
        Invert(File);
        PutHeader(File, [](TPhotoshopDataInfo& Info) { Info.Width -= 1; });
    } else if (Mode == "mode") {
        Invert(File);
        PutHeader(File, [](TPhotoshopDataInfo& Info) { Info.ImageMode = 1; });
    } else if (Mode == "nomagic") {
        Invert(File);
        std::memcpy(File.data(), "XXXX", 4);
    } else {
        return 6;
    }
    Save(Path, File);
    if (Mode == "cancel")
        return 255;
    if (Mode == "crash")
        std::abort();
    return 0;
}
