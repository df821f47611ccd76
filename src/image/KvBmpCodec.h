#pragma once
// The BMP reader and writer of the image services, our own. The reader takes
// the Windows and OS/2 headers, 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4,
// RLE8 and bit fields (alpha laid over white), bottom-up and top-down rows. The
// writer writes 24-bit bottom-up files, or 32-bit files with an alpha mask.

#include "image/KvImageCodec.h"

#include <array>
#include <string>
#include <vector>

class TKvBmpReader : public TKvImageReader {
public:
    explicit TKvBmpReader(TKvImageSource& Source) : FSource(Source) {}

    bool ReadHeader(TKvImageHeader& Header, std::string& Error) override;
    bool ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                    std::string& Error) override;
    // An RLE file whose data ended before its last row without the end code.
    bool Damaged() const override { return FDamaged; }

private:
    struct TMask {
        uint32_t Mask = 0;
        int Shift = 0;
        int Bits = 0;
    };
    bool ReadRle(TKvRowTarget& Target, std::string& Error);
    // Whether the RLE data is long enough to fill the picture it claims.
    bool RleCanFill(std::string& Error) const;
    void ConvertRow(const uint8_t* In, uint8_t* Out) const;

    TKvImageSource& FSource;
    int FWidth = 0;
    int FHeight = 0;
    bool FTopDown = false;
    int FBits = 0;
    uint32_t FCompression = 0;
    uint64_t FPixelOffset = 0;
    bool FDamaged = false;
    std::array<TMask, 4> FMasks;                  // red, green, blue, alpha
    std::vector<std::array<uint8_t, 3>> FPalette; // blue, green, red
};

class TKvBmpWriter : public TKvImageWriter {
public:
    bool Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
               std::string& Error) override;
};
