#pragma once
// The JPEG reader and writer of the image services, on libjpeg-turbo. The reader
// decodes baseline, progressive, grayscale and CMYK/YCCK files into
// blue-green-red rows, optionally at a reduced size (DCT scaling), and reports
// the JFIF density, EXIF and XMP blocks and the ICC profile. The writer encodes
// 24-bit rows at a quality of 0..100 with JFIF density, EXIF, XMP and ICC profile.

#include "image/KvImageCodec.h"
#include "image/KvJpegLib.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TKvJpegReader : public TKvImageReader {
public:
    explicit TKvJpegReader(TKvImageSource& Source);
    ~TKvJpegReader() override;

    bool ReadHeader(TKvImageHeader& Header, std::string& Error) override;
    void RequestMinimumSize(int MinWidth, int MinHeight, int& Width, int& Height) override;
    bool ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                    std::string& Error) override;
    bool Damaged() const override { return FDamaged; }

private:
    // The decoding loop; everything it needs is in members, which a jump back
    // out of libjpeg leaves intact.
    bool DecodeRows(std::string& Error);

    TKvImageSource& FSource;
    TKvJpegErrorManager FErr;
    jpeg_decompress_struct FInfo;
    bool FCreated = false;
    bool FHeaderRead = false;
    std::vector<uint8_t> FScratch; // a row of CMYK or gray samples
    const TKvColorTransform* FColor = nullptr;
    TKvRowTarget* FTarget = nullptr;
    bool FCmyk = false;
    bool FGrayManaged = false;
    bool FDamaged = false;
};

class TKvJpegWriter : public TKvImageWriter {
public:
    bool Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
               std::string& Error) override;
};

// For the lossless JPEG object: the size of the JPEG held in Data.
bool KvJpegReadSize(std::span<const uint8_t> Data, int& Width, int& Height, std::string& Error);
// Decodes the JPEG held in Data (read in place) into blue-green-red rows at
// Bits, Stride bytes apart; the memory must hold the size KvJpegReadSize
// reports. No colour management, no orientation.
bool KvJpegDecodeToBgr(std::span<const uint8_t> Data, uint8_t* Bits, std::ptrdiff_t Stride,
                       std::string& Error);
