#pragma once
// Lossless JPEG editing. A TKvJpegTransform keeps the bytes of an opened JPEG
// file and, at save, writes a JPEG whose every unedited MCU keeps the file's DCT
// coefficients: quarter turns, flips and block-aligned crops are applied to the
// coefficients, and only the MCUs whose pixels changed (or that no exact
// coefficient transform can produce) are encoded again from the current pixels
// with the file's own quantisation tables and sampling.
//
// The document drives it in step with its own pictures:
//   Open (file) -> turn it upright by Orientation() -> CopyPixels (the one decode)
//   ... RotateLeft/RotateRight/FlipHorizontal/FlipVertical/SetRect as the picture
//   changes ...
//   SetRect (0, 0, W, H) -> TakePixels (current) -> TakeOriginalPixels (original)
//   -> Save -> Release.
// A block is reused only when the current picture equals the original picture
// there and, once a rectangle changed the picture's frame (a crop, a resize, an
// undo this object did not hear of), the original picture there is what the
// file's coefficients decode to after the recorded transforms (checked against
// fingerprints of the file's MCUs, taken by a decode at that save), so the saved
// file always shows the current picture, whatever the document did to its
// pictures without telling this object.
//
// Pixels are 24-bit blue-green-red rows; strides are in bytes and may be negative.

#include "image/KvBitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the object reports about its file (GetInfo). The first two fields are
// the file's resolution in dots per inch (0 when the file gives none).
struct TKvJpegInfo {
    uint16_t XResolution = 0;
    uint16_t YResolution = 0;
    int32_t Width = 0;  // of the file, as stored
    int32_t Height = 0; // of the file, as stored
    int32_t Components = 0;
    int32_t BlockWidth = 0; // MCU size of the file, as stored
    int32_t BlockHeight = 0;
    int32_t Progressive = 0;
    int32_t Orientation = 0; // EXIF orientation, 1 when none
    int64_t FileSize = 0;
};

// The nine values of a save. The defaults are what a normal save passes.
struct TKvJpegSaveParams {
    // 0 as the file was (progressive stays progressive), 1 sequential, 2 progressive.
    int32_t ScanMode = 0;
    // Quality (1-100) of the chroma table added when a greyscale file is saved
    // in colour because the picture now has colour (its luma keeps the file's
    // table and blocks).
    int32_t Quality = 100;
    // Restart interval in MCUs written into the file; 0 none.
    int32_t RestartInterval = 0;
    int32_t Reserved = 0;
    // EXIF orientation written into the file: -1 automatic (1 when the file's
    // orientation was 3, 6 or 8, which the program turns upright on opening;
    // otherwise kept), 1-8 that value.
    int32_t Orientation = -1;
    // -1 keep the file's metadata markers (APPn, COM); 0 drop them all.
    int32_t Metadata = -1;
    // -1 keep the EXIF thumbnail while the picture is exactly the file's, drop it
    // otherwise; 0 always drop it.
    int32_t Thumbnail = -1;
    // 2 keep the coefficients of every MCU that allows it; 0 encode every MCU
    // again (with the file's tables and sampling).
    int32_t Mode = 2;
    // Resolution in dots per inch written into the JFIF header when it differs
    // from the file's; 0 or less keeps the file's.
    int32_t Resolution = 0;
};

class TKvJpegTransform {
public:
    TKvJpegTransform() = default;
    TKvJpegTransform(const TKvJpegTransform&) = delete;
    TKvJpegTransform& operator=(const TKvJpegTransform&) = delete;
    ~TKvJpegTransform() = default;

    // Reads the file and checks that it is a whole JPEG this object can edit
    // losslessly (8-bit, greyscale, YCbCr or RGB, integral sampling ratios, at
    // most MaxPixels pixels). Decodes nothing. Answers false, holding no image
    // and with LastError set, otherwise. Releases a previous image first.
    bool Open(const std::string& FileName);
    // The same for bytes already in memory (a KVI file restored in a buffer).
    bool OpenBytes(std::vector<uint8_t> Bytes);
    bool HoldsImage() const { return !FBytes.Empty(); }
    // Forgets the file, the transforms and the pixels handed over.
    void Release();

    // The picture as it stands after the transforms and rectangles.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The MCU size in the current orientation: crops whose left and top are
    // multiples of these keep their blocks.
    int BlockWidth() const;
    int BlockHeight() const;
    // EXIF orientation of the file (1-8; 1 when it has none or an invalid one).
    int Orientation() const { return FOrientation; }
    void GetInfo(TKvJpegInfo& Info) const;
    const std::string& LastError() const { return FError; }

    // Decodes the file and writes the current picture (Width x Height) into the
    // buffer; pixels the file does not cover are left as they are. Answers false
    // (LastError set) when the data cannot be decoded. Corrupt data that libjpeg
    // works around is decoded as libjpeg does and is not an error.
    bool CopyPixels(uint8_t* Address, std::ptrdiff_t Stride);
    // After CopyPixels: the file's data ended before the picture did (libjpeg's
    // "premature end of data"), so part of the picture was filled in.
    bool EndedEarly() const { return FEndedEarly; }

    // Geometric changes of the current picture, as the document applies them.
    void FlipHorizontal();
    void FlipVertical();
    void RotateLeft();  // a quarter turn anticlockwise
    void RotateRight(); // a quarter turn clockwise
    // The new picture is the rectangle (right and bottom exclusive) of the
    // current one; parts outside the current picture have no coefficients. A
    // rectangle that is not the result of a crop (a resize, a picture restored by
    // an undo) is allowed: blocks that no longer match are encoded again.
    void SetRect(int Left, int Top, int Right, int Bottom);

    // The current picture to save; the memory must stay valid until Save. Not
    // copied. A size other than Width x Height sets the rectangle (0, 0, Width,
    // Height) first, so the save always covers exactly the pixels handed over.
    void TakePixels(const uint8_t* Address, std::ptrdiff_t Stride, int Width, int Height);
    // The original picture as the document holds it (after the same geometric
    // operations); blocks are reused only where the current picture equals it.
    // Without it, or when its size differs from the current picture's, every
    // MCU is encoded again.
    void TakeOriginalPixels(const uint8_t* Address, std::ptrdiff_t Stride, int Width, int Height);

    // Writes the current picture as a JPEG. The file is replaced only once the
    // whole new file is written (a temporary file beside it, then a rename);
    // on failure the old file is left as it was. The object keeps its image.
    bool Save(const std::string& FileName, const TKvJpegSaveParams& Params);
    bool SaveToBytes(std::vector<uint8_t>& Out, const TKvJpegSaveParams& Params);

    // Limit on the pixels of a file Open accepts (its width times height).
    static constexpr int64_t MaxPixels = int64_t(1) << 28;

    // Counts of the last save, for tests and benchmarks: MCUs whose coefficients
    // were kept and MCUs encoded again.
    int64_t LastReusedMcus() const { return FReusedMcus; }
    int64_t LastEncodedMcus() const { return FEncodedMcus; }

    // Where a picture pixel comes from in the file: file = A * picture + C.
    struct TMapping {
        int A[2][2] = {{1, 0}, {0, 1}};
        int C[2] = {0, 0};
    };

    // What the file's header says; filled by Open.
    struct THeader {
        int Width = 0, Height = 0;
        int Components = 0;
        int ColorSpace = 0; // J_COLOR_SPACE
        int HSamp[4] = {}, VSamp[4] = {};
        int MaxH = 1, MaxV = 1;
        bool Progressive = false;
        bool HuffmanSequential = false; // one scan holding every component, Huffman coded
        uint16_t XDensity = 0, YDensity = 0;
        uint16_t Quant[4][64] = {}; // each component's quantisation table, row by row
        int McuWidth() const { return 8 * MaxH; }
        int McuHeight() const { return 8 * MaxV; }
        int McusAcross() const { return (Width + McuWidth() - 1) / McuWidth(); }
        int McusDown() const { return (Height + McuHeight() - 1) / McuHeight(); }
    };

private:
    bool Fail(std::string Message);
    bool Transposed() const { return FMap.A[0][0] == 0; }
    // Composes Old = B * New + D onto the mapping and sets the new size.
    void Compose(const int B[2][2], const int D[2], int NewWidth, int NewHeight);
    bool ComputeSignatures();
    // Open's work on the file's bytes, which it takes over.
    bool OpenBlock(TKvMemoryBlock Bytes);
    std::span<const uint8_t> Bytes() const { return {FBytes.Data(), FBytes.Size()}; }

    // The file's bytes, in memory of the pixel allocator (huge pages for a
    // large file: reading them in then commits a few pages, not thousands).
    TKvMemoryBlock FBytes;
    THeader FHeader;
    int FOrientation = 1;
    TMapping FMap;
    int FWidth = 0, FHeight = 0;
    // Set once a rectangle changed the picture's frame: from then on the
    // original picture is checked against the fingerprints before reuse.
    bool FReframed = false;
    // One fingerprint per MCU of the file (row by row), of its decoded pixels;
    // made by the first save that needs them.
    std::vector<uint64_t> FSignatures;

    const uint8_t* FPixels = nullptr;
    std::ptrdiff_t FPixelStride = 0;
    const uint8_t* FOriginal = nullptr;
    std::ptrdiff_t FOriginalStride = 0;
    int FOriginalWidth = 0, FOriginalHeight = 0;

    std::string FError;
    int64_t FReusedMcus = 0, FEncodedMcus = 0;
    bool FEndedEarly = false;
};
