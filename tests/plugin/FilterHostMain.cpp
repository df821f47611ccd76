// visella-filter-host: the test host as a command, for trying a filter library
// by hand (for example VisellaPlugin.8bf with the installed program).
//   visella-filter-host LIBRARY list
//   visella-filter-host LIBRARY about
//   visella-filter-host LIBRARY run IN.ppm OUT.ppm [LEFT TOP RIGHT BOTTOM]
// Pictures are binary PPM (P6, maxval 255). Messages of the plug-in go to
// standard error; the exit status is 0 when the filter answered 0.

#include "plugin/FilterHost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool ReadPPM(const std::string& Path, TFilterPicture& Picture) {
    // The header is read with stream extraction, which skips whitespace between fields; get then
    // eats the single byte that ends the maxval before the raw pixels.
    std::ifstream In(Path, std::ios::binary);
    std::string Magic;
    int Max = 0;
    In >> Magic >> Picture.Width >> Picture.Height >> Max;
    In.get();
    // Only P6 with maxval 255 is taken, and width times height, formed in 64 bits, is capped at
    // 2^28 pixels before the buffer is sized.
    if (!In || Magic != "P6" || Max != 255 || Picture.Width <= 0 || Picture.Height <= 0 ||
        int64_t{Picture.Width} * Picture.Height > (int64_t{1} << 28))
        return false;
    Picture.Planes = 3;
    Picture.Pixels.resize(std::size_t(Picture.Width) * Picture.Height * 3);
    In.read(reinterpret_cast<char*>(Picture.Pixels.data()),
            static_cast<std::streamsize>(Picture.Pixels.size()));
    // False also when the file ends before width × height × 3 pixel bytes were read.
    return static_cast<bool>(In);
}

// Writes the pixel bytes as they stand, so the picture must have three planes for the file to be a
// valid P6.
bool WritePPM(const std::string& Path, const TFilterPicture& Picture) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << "P6\n" << Picture.Width << " " << Picture.Height << "\n255\n";
    Out.write(reinterpret_cast<const char*>(Picture.Pixels.data()),
              static_cast<std::streamsize>(Picture.Pixels.size()));
    return static_cast<bool>(Out);
}

// Status 2 keeps a usage error apart from 1, which means a failed load, read, write or filter.
int Usage() {
    std::cerr << "usage: visella-filter-host LIBRARY list | about | run IN.ppm OUT.ppm "
                 "[LEFT TOP RIGHT BOTTOM]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string Library = argv[1];
    const std::string Command = argv[2];
    // list reads the file only and never loads the library.
    if (Command == "list") {
        std::vector<uint8_t> Bytes;
        std::vector<TFilterProperty> List;
        std::string Error;
        if (!ReadPropertyList(Library, Bytes, Error) || !ParsePropertyList(Bytes, List)) {
            // ParsePropertyList gives no reason, so an empty Error marks that case.
            std::cerr << (Error.empty() ? "damaged property list" : Error) << "\n";
            return 1;
        }
        for (const TFilterProperty& Property : List) {
            std::cout << Property.Vendor << " " << Property.Key << " " << Property.Data.size();
            for (uint8_t Byte : Property.Data)
                std::printf(" %02x", Byte);
            std::cout << std::endl;
        }
        return 0;
    }
    TFilterHost Host(Library);
    if (!Host.Loaded()) {
        std::cerr << Host.Error() << "\n";
        return 1;
    }
    int16_t Result = 0;
    TFilterPicture Picture;
    if (Command == "about") {
        Result = Host.About();
    } else if (Command == "run" && (argc == 5 || argc == 9)) {
        if (!ReadPPM(argv[3], Picture)) {
            std::cerr << "not a binary PPM picture: " << argv[3] << "\n";
            return 1;
        }
        TPIRect Selection{0, 0, 0, 0};
        // atoi turns text that is no number into 0, so bad arguments tend toward an empty
        // selection, which filters the whole picture.
        if (argc == 9)
            Selection = {std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]),
                         std::atoi(argv[8])};
        Result = Host.RunFilter(Picture, Selection);
    } else {
        return Usage();
    }
    for (const TFilterMessage& Message : Host.Messages)
        std::cerr << Message.Caption << ": " << Message.Text << "\n";
    std::cerr << "result " << Result << "\n";
    // OUT.ppm is written only when the filter answered 0, so a failed run leaves it as it was.
    if (Command == "run" && Result == 0 && !WritePPM(argv[4], Picture)) {
        std::cerr << "cannot write " << argv[4] << "\n";
        return 1;
    }
    return Result == 0 ? 0 : 1;
}
