#pragma once
// JPEG fixtures of the lossless JPEG and file-format tests and of the JPEG
// benchmark: files made in memory from synthetic pictures, their coefficients read back, decoding,
// and a stand-in for the document that keeps a current and an original picture in step with a
// TKvJpegTransform.

#include "image/KvJpegTransform.h"
#include "support/TestFiles.h"

#include <cstdint>
#include <string>
#include <vector>

// A 24-bit blue-green-red picture, rows packed.
struct TTestPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
    uint8_t* Row(int Y) { return Pixels.data() + std::size_t(Y) * Width * 3; }
    const uint8_t* Row(int Y) const { return Pixels.data() + std::size_t(Y) * Width * 3; }
    bool operator==(const TTestPicture&) const = default;
};

// Smooth gradients with some texture, like a photograph.
TTestPicture MakeTestPicture(int Width, int Height, unsigned Seed = 1);

struct TJpegOptions {
    int Quality = 90;
    int LumaH = 2, LumaV = 2; // 2,2 is 4:2:0; 2,1 is 4:2:2; 1,1 is 4:4:4
    bool Grey = false;
    bool Progressive = false;
    // Optimal Huffman tables (libjpeg's default is its standard tables, which
    // code every symbol).
    bool Optimize = false;
    int RestartRows = 0;
    // Segments written after the header: marker code and payload.
    std::vector<std::pair<int, std::vector<uint8_t>>> Markers;
};

std::vector<uint8_t> EncodeJpeg(const TTestPicture& Picture, const TJpegOptions& Options);
TTestPicture DecodeJpeg(const std::vector<uint8_t>& Bytes);

// The quantised DCT coefficients of a file, block rows of each component
// (only the blocks that cover the picture).
struct TCoefficients {
    int Width = 0, Height = 0;
    struct TComponent {
        int H = 0, V = 0, BlocksAcross = 0, BlocksDown = 0;
        std::vector<uint16_t> Quant; // 64 values, row by row
        std::vector<int16_t> Blocks; // 64 per block, row by row
        const int16_t* Block(int Bx, int By) const {
            return Blocks.data() + (std::size_t(By) * BlocksAcross + Bx) * 64;
        }
    };
    std::vector<TComponent> Components;
};
TCoefficients ReadCoefficients(const std::vector<uint8_t>& Bytes);

// The saved markers of a file (APPn and COM), in order.
std::vector<std::pair<int, std::vector<uint8_t>>> ReadMarkers(const std::vector<uint8_t>& Bytes);

double Psnr(const TTestPicture& A, const TTestPicture& B);

TTestPicture RotatedRight(const TTestPicture& P);
TTestPicture RotatedLeft(const TTestPicture& P);
TTestPicture FlippedHorizontally(const TTestPicture& P);
TTestPicture FlippedVertically(const TTestPicture& P);
TTestPicture Cropped(const TTestPicture& P, int Left, int Top, int Right, int Bottom);
TTestPicture Scaled(const TTestPicture& P, int Width, int Height);

// The document's side: opens a file into the transform, turns it upright,
// copies its pixels into the current picture and the original, and applies
// every geometric operation to both pictures and the transform, as the
// graphics document does.
struct TTestDocument {
    TKvJpegTransform Transform;
    TTestPicture Current, Original;

    bool Open(const std::vector<uint8_t>& Bytes);
    void RotateRight();
    void RotateLeft();
    void FlipHorizontal();
    void FlipVertical();
    // Crops both pictures to the rectangle and tells the transform the same
    // rectangle.
    void Crop(int Left, int Top, int Right, int Bottom);
    // Resizes both pictures and tells the transform the rectangle (0, 0, W, H).
    void Resize(int Width, int Height);
    // Sets the rectangle to the whole picture, hands over both pictures and saves.
    bool Save(std::vector<uint8_t>& Out, const TKvJpegSaveParams& Params = {});
};

// Runs a command line; answers its exit status.
int RunCommand(const std::string& Command);
std::string TempPath(const std::string& Name);
