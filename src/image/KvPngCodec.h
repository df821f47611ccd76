#pragma once
// The PNG reader and writer of the image services, on libpng. The reader takes
// every PNG variant (1 to 16 bits, palette, gray, alpha, interlaced), lays alpha
// over white and rounds 16-bit samples to 8; it reports pHYs, iCCP, eXIf and
// the XMP text. The writer encodes 24-bit (or 32-bit with alpha) rows with the
// same chunks.

#include "image/KvImageCodec.h"

#include <png.h>

#include <string>
#include <vector>

class TKvPngReader : public TKvImageReader {
public:
    explicit TKvPngReader(TKvImageSource& Source);
    ~TKvPngReader() override;

    bool ReadHeader(TKvImageHeader& Header, std::string& Error) override;
    bool ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                    std::string& Error) override;

    // libpng's error text, filled before it jumps back.
    std::string Message;

private:
    // libpng's reading of everything before the pixels; false when it failed.
    bool ReadInfo(png_uint_32& Width, png_uint_32& Height, int& ColorType);
    // An interlaced picture's passes, each pixel laid straight into its row of
    // Target (which keeps its rows), then every row finished in order. libpng's
    // errors jump out of it to ReadPixels.
    void ReadPassesInPlace(TKvRowTarget& Target, const TKvColorTransform* Color, bool GrayManaged);

    TKvImageSource& FSource;
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    // Members, not locals: a jump out of libpng must not skip their destructors.
    std::vector<uint8_t> FRows; // one row, or the whole picture when interlaced
                                // into a target that does not keep its rows
    std::vector<png_bytep> FPointers;
};

class TKvPngWriter : public TKvImageWriter {
public:
    bool Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
               std::string& Error) override;
};
