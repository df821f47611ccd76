#pragma once
// The TIFF reader and writer of the image services, on libtiff. The reader
// decodes the first page: 8 and 16 bits, RGB, gray, palette, CMYK, YCbCr, with
// or without alpha, stripped or tiled, any compression libtiff knows; the
// metadata comes from the file's own directories. The writer writes LZW
// compressed RGB (or RGBA) strips with resolution and ICC profile.

#include "image/KvImageCodec.h"

#include <string>
#include <vector>

struct tiff;

class TKvTiffReader : public TKvImageReader {
public:
    explicit TKvTiffReader(TKvImageSource& Source) : FSource(Source) {}
    ~TKvTiffReader() override;

    bool ReadHeader(TKvImageHeader& Header, std::string& Error) override;
    bool ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                    std::string& Error) override;

    // libtiff's last error text.
    std::string Message;

private:
    bool ReadScanlines(TKvRowTarget& Target, const TKvColorTransform* Color, std::string& Error);
    bool ReadThroughRgba(TKvRowTarget& Target, const TKvColorTransform* Color, std::string& Error);

    TKvImageSource& FSource;
    tiff* FTiff = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    TKvColorModel FModel = TKvColorModel::Rgb;
};

class TKvTiffWriter : public TKvImageWriter {
public:
    bool Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
               std::string& Error) override;
};
