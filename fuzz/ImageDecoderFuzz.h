#pragma once
// What the decoder fuzz targets share: one codec's reader over the bytes, with a
// low size limit so that a few header bytes cannot ask for gigabytes, decoding
// into rows that are checked to stay within the picture.

#include "image/KvGPUtils.h"
#include "image/KvImageCodec.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

class TRows : public TKvRowTarget {
public:
    // Keeps: the rows are offered to the decoder as kept (an interlaced PNG is
    // then decoded pass by pass into them).
    TRows(int W, int H, bool Keeps)
        : FW(W), FH(H), FKeeps(Keeps), FBits(RowBytes(W) * static_cast<std::size_t>(H)) {}
    bool KeepsRows() const override { return FKeeps; }
    uint8_t* Row(int Y) override {
        if (Y < 0 || Y >= FH)
            std::abort(); // a decoder asked for a row outside the picture
        return FBits.data() + RowBytes(FW) * static_cast<std::size_t>(Y);
    }
    void RowDone(int Y) override {
        if (Y < 0 || Y >= FH)
            std::abort();
    }

private:
    int FW, FH;
    bool FKeeps;
    std::vector<uint8_t> FBits;
};

// Reads the header and, when it passes, every row, at full size and at a
// reduced size; then the same bytes through the services as a whole.
template <typename TReader>
int FuzzDecoder(const uint8_t* Data, std::size_t Size) {
    SetMaxDecodeBytes(24u << 20);
    const std::span<const uint8_t> Bytes(Data, Size);
    for (const bool Reduced : {false, true}) {
        auto Source = TKvImageSource::OverMemory(Bytes);
        TReader Reader(*Source);
        TKvImageHeader Header;
        std::string Error;
        if (!Reader.ReadHeader(Header, Error))
            return 0;
        int W = Header.Width, H = Header.Height;
        if (Reduced)
            Reader.RequestMinimumSize(W / 5 + 1, H / 5 + 1, W, H);
        if (W <= 0 || H <= 0 || W > Header.Width || H > Header.Height)
            std::abort();
        TRows Rows(W, H, !Reduced);
        Reader.ReadPixels(Rows, nullptr, Error);
    }
    std::string Error;
    auto Bitmap = TKvGPBitmap::FromMemory(Bytes, true, Error);
    if (Bitmap) {
        Bitmap->RotateFlip(OrientationRotateFlip(Bitmap->Orientation()));
        TKvPixelBuffer Thumb;
        Bitmap->GetThumbnail(16, 12, Thumb, Error);
    }
    return 0;
}

} // namespace fuzzing
