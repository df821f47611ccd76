#pragma once
// The parts of the lossless JPEG object (KvJpegTransform.h), each in a file of
// this folder: the structure check of a file (JpegStructure.cpp), EXIF and XMP
// edits (JpegExif.cpp), the DCT and block transforms (JpegDct.cpp), the
// coefficient arrays (JpegCoefficientStore.h), the layout of a save and the
// filling of its blocks (JpegSaveLayout.cpp), the save itself (JpegSave.cpp)
// and the decode (JpegDecode.cpp). Only the object's own sources include this.

#include "image/KvJpegLib.h"
#include "image/KvJpegTransform.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KvJpegParts {

class TCoefficientStore;

// ---------------------------------------------------------------------------
// Small helpers

// Position of the k-th coefficient of the zig-zag order in a block's natural
// (row by row) order.
inline constexpr int ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline int BitLength(int Value) {
    unsigned V = static_cast<unsigned>(Value < 0 ? -Value : Value);
    return V == 0 ? 0 : 32 - __builtin_clz(V);
}

// A fingerprint of one pixel; fingerprints of a region are summed, so they do
// not depend on the order of the pixels (a turned or mirrored MCU keeps its sum).
inline uint64_t PixelPrint(const uint8_t* P) {
    uint32_t V = (uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16) * 0x9E3779B1u;
    return V ^ (V >> 15);
}

inline uint64_t RunPrint(const uint8_t* P, int Count) {
    uint64_t Sum = 0;
    for (int I = 0; I < Count; ++I, P += 3)
        Sum += PixelPrint(P);
    return Sum;
}

// Whether a saved marker's data begins with Prefix.
inline bool StartsWith(const jpeg_saved_marker_ptr M, const char* Prefix, std::size_t Length) {
    return M->data_length >= Length && std::memcmp(M->data, Prefix, Length) == 0;
}

// ---------------------------------------------------------------------------
// File structure: a whole JPEG has SOI, segments, a frame, at least one scan
// and EOI. Checked without decoding so that a truncated file is refused at once.
bool CheckStructure(std::span<const uint8_t> B, std::string& Error);

// ---------------------------------------------------------------------------
// EXIF and XMP: the TIFF structure inside an APP1 segment, read and edited in
// place.

struct TExifFacts {
    int Orientation = 1;
    double XResolution = 0, YResolution = 0; // dots per inch
};
// Orientation and resolution from an EXIF payload; defaults when it has none.
TExifFacts ReadExif(std::vector<uint8_t> Payload);
// Edits an EXIF payload in place: orientation (when Orientation > 0), the
// pixel dimensions, and unlinks the thumbnail IFD when DropThumbnail is set.
void EditExif(uint8_t* Data, std::size_t Size, int Orientation, uint32_t Width, uint32_t Height,
              bool DropThumbnail);
// XMP may repeat the orientation as tiff:Orientation="N" or as an element.
void EditXmpOrientation(uint8_t* Data, std::size_t Size, int Orientation);

// ---------------------------------------------------------------------------
// Forward DCT and quantisation of re-encoded blocks (libjpeg's float method),
// and the transforms of coefficient blocks.

// One 8 x 8 block of level-shifted samples into its DCT coefficients, in place
// (the AAN factorisation of libjpeg's float method).
void ForwardDct(float* Data);
// The standard chroma table scaled to Quality as libjpeg's quality setting does.
void MakeChromaTable(int Quality, uint16_t* Table);
// Reciprocal divisors of a quantisation table for the float DCT's output.
void MakeDivisors(const uint16_t* Table, float* Divisors);
// The signs of a block's coefficients under the mapping: a mirrored axis
// negates the odd frequencies along it. A transposed block also swaps the
// frequencies (see TransformBlock).
void BlockTransform(const TKvJpegTransform::TMapping& Map, int16_t* Sign);

// One block through the mapping: transposed when the picture is, and each
// coefficient multiplied by its sign.
inline void TransformBlock(const JCOEF* In, JCOEF* Out, bool Transposed, const int16_t* Sign) {
#if defined(__SSE2__)
    __m128i R[8];
    for (int I = 0; I < 8; ++I)
        R[I] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 8 * I));
    if (Transposed) {
        __m128i T[8], U[8];
        for (int I = 0; I < 4; ++I) {
            T[2 * I] = _mm_unpacklo_epi16(R[2 * I], R[2 * I + 1]);
            T[2 * I + 1] = _mm_unpackhi_epi16(R[2 * I], R[2 * I + 1]);
        }
        for (int I = 0; I < 2; ++I) {
            U[4 * I] = _mm_unpacklo_epi32(T[4 * I], T[4 * I + 2]);
            U[4 * I + 1] = _mm_unpackhi_epi32(T[4 * I], T[4 * I + 2]);
            U[4 * I + 2] = _mm_unpacklo_epi32(T[4 * I + 1], T[4 * I + 3]);
            U[4 * I + 3] = _mm_unpackhi_epi32(T[4 * I + 1], T[4 * I + 3]);
        }
        for (int I = 0; I < 4; ++I) {
            R[2 * I] = _mm_unpacklo_epi64(U[I], U[I + 4]);
            R[2 * I + 1] = _mm_unpackhi_epi64(U[I], U[I + 4]);
        }
    }
    for (int I = 0; I < 8; ++I)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(Out + 8 * I),
            _mm_mullo_epi16(R[I], _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sign + 8 * I))));
#else
    for (int V = 0; V < 8; ++V)
        for (int U = 0; U < 8; ++U)
            Out[V * 8 + U] = JCOEF((Transposed ? In[U * 8 + V] : In[V * 8 + U]) * Sign[V * 8 + U]);
#endif
}

// ---------------------------------------------------------------------------
// Layout of the written file and everything a save needs, in plain values so
// that it can live across libjpeg's error jumps.

struct TCompLayout {
    int H = 1, V = 1;         // sampling factors in the written file
    int FileH = 1, FileV = 1; // in the opened file
    int BlockPixelsW = 8;     // picture pixels covered by one block, across
    int BlockPixelsH = 8;     // and down
    int QuantTable = 0;       // table number (same in both files)
    float Divisors[64] = {};  // of the written (possibly transposed) table
};

struct TSave {
    // Inputs.
    std::span<const uint8_t> Bytes;
    TKvJpegTransform::THeader Header;
    TKvJpegTransform::TMapping Map;
    bool Transposed = false;
    int Width = 0, Height = 0;
    const uint8_t* Pixels = nullptr;
    std::ptrdiff_t Stride = 0;
    TKvJpegSaveParams Params;
    int Orientation = 0;             // written into EXIF, 0 leaves it
    bool FileTablesComplete = false; // the file's Huffman tables code every symbol
    bool CountWhileFilling = false;  // the symbols are counted as the blocks are made
    bool Identity = false;           // the picture is the file's, unturned and uncropped
    bool PictureUnchanged = false;   // ... and every MCU was kept
    // Called once the file's coefficients are read: Source is ready after it.
    void (*WaitForSource)(void*) = nullptr;
    void* WaitData = nullptr;

    // Output layout.
    int Components = 0;
    int FileComponents = 0;        // fewer when a greyscale file is written in colour
    uint16_t ChromaTable[64] = {}; // the added chroma components' table
    TCompLayout Comp[4];
    int McuW = 8, McuH = 8, McusAcross = 0, McusDown = 0;
    // Per output MCU: the file's MCU whose coefficients it keeps, or -1.
    const int* Source = nullptr;
    bool InPlace = false;   // the output's arrays are the file's own
    bool OnRequest = false; // the output's rows are made as the encoder asks for them
    bool ReadFile = true;   // coefficients are needed from the file
    bool Progressive = false;
    TCoefficientStore* Store = nullptr;

    // Scratch.
    float* Samples = nullptr;         // 2 x 3 planes of McuW * McuH: one per fill part
    long* Freq = nullptr;             // 2 x 4 tables of 257 counts: DC0, DC1, AC0, AC1
    uint8_t* Wanted = nullptr;        // one flag per output MCU
    JBLOCKROW* RowPointers = nullptr; // room for every block row of both files
    int16_t* DcPlanes = nullptr;      // room for the DC of every output block

    // Outputs.
    std::vector<uint8_t>* Out = nullptr;
    bool SrcCreated = false, DstCreated = false;
    char Message[JMSG_LENGTH_MAX] = {};
    int64_t Reused = 0, Encoded = 0;
};

// Counts the Huffman symbols that libjpeg will write, block by block in the
// order of the file: DC differences per component and AC run/size pairs (two
// tables: luma, chroma). Blocks of an edge MCU that lie wholly outside a
// component's picture are written by libjpeg as dummies (the previous block's
// DC, no AC) and are counted so.
struct TSymbolCounter {
    long* Freq = nullptr; // DC0, DC1, AC0, AC1: 257 counts each
    int LastDc[4] = {};
    int BlocksAcross[4] = {}, BlocksDown[4] = {};
    int RestartInterval = 0; // in MCUs: the DC predictions start again at 0

    TSymbolCounter(const TSave& S, long* Counts)
        : Freq(Counts), RestartInterval(std::max(0, S.Params.RestartInterval)) {
        const int MaxH = S.McuW / 8, MaxV = S.McuH / 8;
        for (int C = 0; C < S.Components; ++C) {
            BlocksAcross[C] = (S.Width * S.Comp[C].H + 8 * MaxH - 1) / (8 * MaxH);
            BlocksDown[C] = (S.Height * S.Comp[C].V + 8 * MaxV - 1) / (8 * MaxV);
        }
    }

    static void CountAc(long* Ac, const JCOEF* B) {
        // Nonzero coefficients in zig-zag order, as bits 1..63: the nonzero
        // flags of each row (one byte) look up their zig-zag bits.
        static constexpr auto ZigOfRow = [] {
            std::array<std::array<uint64_t, 256>, 8> T{};
            std::array<uint8_t, 64> Inverse{};
            for (int K = 0; K < 64; ++K)
                Inverse[std::size_t(ZigZag[K])] = uint8_t(K);
            for (int Row = 0; Row < 8; ++Row)
                for (int Bits = 0; Bits < 256; ++Bits)
                    for (int Col = 0; Col < 8; ++Col)
                        if (Bits & (1 << Col))
                            T[std::size_t(Row)][std::size_t(Bits)] |=
                                uint64_t(1) << Inverse[std::size_t(Row * 8 + Col)];
            return T;
        }();
        uint64_t Natural = 0;
#if defined(__SSE2__)
        const __m128i Zero = _mm_setzero_si128();
        for (int I = 0; I < 4; ++I) {
            const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + 16 * I));
            const __m128i Bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + 16 * I + 8));
            const __m128i Eq = _mm_packs_epi16(_mm_cmpeq_epi16(A, Zero), _mm_cmpeq_epi16(Bv, Zero));
            Natural |= uint64_t(uint16_t(~_mm_movemask_epi8(Eq))) << (16 * I);
        }
#else
        for (int I = 0; I < 64; ++I)
            Natural |= uint64_t(B[I] != 0) << I;
#endif
        uint64_t Zig = 0;
        for (int Row = 0; Row < 8; ++Row)
            Zig |= ZigOfRow[std::size_t(Row)][(Natural >> (8 * Row)) & 0xFF];
        Zig &= ~uint64_t(1);
        int Previous = 0;
        for (; Zig != 0; Zig &= Zig - 1) {
            const int K = __builtin_ctzll(Zig);
            int Run = K - Previous - 1;
            for (; Run > 15; Run -= 16)
                ++Ac[0xF0];
            ++Ac[(Run << 4) + BitLength(B[ZigZag[K]])];
            Previous = K;
        }
        if (Previous < 63)
            ++Ac[0];
    }

    bool Real(int C, int Bx, int By) const {
        return Bx < BlocksAcross[C] && By < BlocksDown[C];
    }

    // The DC symbols of output MCU (Mx, My); DcAt(C, Bx, By) gives a block's DC.
    // Count false only follows the predictions.
    template <class F>
    void CountDc(const TSave& S, int Mx, int My, bool Count, F DcAt) {
        if (RestartInterval > 0 && (My * S.McusAcross + Mx) % RestartInterval == 0)
            std::fill(std::begin(LastDc), std::end(LastDc), 0);
        int PreviousDc = 0;
        for (int C = 0; C < S.Components; ++C) {
            const TCompLayout& L = S.Comp[C];
            long* Dc = Freq + (C == 0 ? 0 : 1) * 257;
            long* Ac = Freq + (C == 0 ? 2 : 3) * 257;
            for (int Bv = 0; Bv < L.V; ++Bv)
                for (int Bh = 0; Bh < L.H; ++Bh) {
                    const int Bx = Mx * L.H + Bh, By = My * L.V + Bv;
                    const bool IsReal = Real(C, Bx, By);
                    const int DcValue = IsReal ? DcAt(C, Bx, By) : PreviousDc;
                    PreviousDc = DcValue;
                    if (Count) {
                        ++Dc[BitLength(DcValue - LastDc[C])];
                        if (!IsReal)
                            ++Ac[0]; // a dummy block is all EOB
                    }
                    LastDc[C] = DcValue;
                }
        }
    }

    // The AC symbols of the real blocks of output MCU (Mx, My), whose block rows
    // are Rows[C][0 .. V-1] (the rows of its MCU row). Order does not matter.
    void CountAc(const TSave& S, JBLOCKROW* const* Rows, int Mx, int My) {
        for (int C = 0; C < S.Components; ++C) {
            const TCompLayout& L = S.Comp[C];
            long* Ac = Freq + (C == 0 ? 2 : 3) * 257;
            for (int Bv = 0; Bv < L.V; ++Bv)
                for (int Bh = 0; Bh < L.H; ++Bh)
                    if (Real(C, Mx * L.H + Bh, My * L.V + Bv))
                        CountAc(Ac, Rows[C][Bv][Mx * L.H + Bh]);
        }
    }

    // Both, reading the blocks from the MCU row's block rows.
    void CountMcu(const TSave& S, JBLOCKROW* const* Rows, int Mx, int My, bool Count) {
        CountDc(S, Mx, My, Count,
                [&](int C, int Bx, int By) { return int(Rows[C][By - My * S.Comp[C].V][Bx][0]); });
        if (Count)
            CountAc(S, Rows, Mx, My);
    }
};

// Where each block of an output MCU of component C lies in the file's MCU it
// is taken from (block column and row within that MCU), output blocks row by row.
void BlockPlaces(const TSave& S, int C, int* LocalX, int* LocalY);
// The row pointers of every block row of a fully realised coefficient array.
void CollectRows(j_common_ptr Common, jvirt_barray_ptr Array, int Rows, int Step, bool Writable,
                 JBLOCKROW* Out);
// Counts the symbols of the output MCUs with Wanted[m] set (all when null).
void GatherSymbols(const TSave& S, JBLOCKROW* const* DstRows, const uint8_t* Wanted);
// Fills Source (one entry per output MCU) with the file's MCU to keep, or -1:
// an MCU is kept when it is exactly one of the file's, the current picture
// equals the original there and, when Signatures is given, the original's
// fingerprint there equals the file's MCU's.
void ChooseReusedMcus(const TSave& S, const uint8_t* Original, std::ptrdiff_t OriginalStride,
                      const uint64_t* Signatures, int* Source);

// What the filling of the output's blocks shares among its parts.
struct TFill {
    JBLOCKROW* const* SrcRows = nullptr;
    JBLOCKROW* const* DstRows = nullptr;
    const int (*LocalX)[16] = nullptr;
    const int (*LocalY)[16] = nullptr;
    const int16_t* Sign = nullptr;
    int16_t* DcPlane[4] = {};
    int DcStride[4] = {};
};

// Fills every output MCU, in two parts on two threads for large pictures (the
// counts are sums, the same either way), then counts the DC symbols in the
// file's order. Calls no libjpeg function, so no error jump crosses it.
void RunFill(TSave& S, TFill& F);

// The output's rows made on request: MCU rows [First, First + Count) into
// the band whose first block rows are Rows, column by column (a turned
// picture then reads the file's MCUs along their rows).
struct TBandMaking {
    const TSave* S;
    const TFill* F;
};
// The maker of the coefficient store: Data is a TBandMaking.
void MakeBand(void* Data, int First, int Count, JBLOCKROW* const* Rows);

// Reads the file's coefficients, builds the output's and writes the new file.
// Holds only plain values and libjpeg objects: libjpeg's errors jump out of it.
bool RunSave(TSave& S);

// ---------------------------------------------------------------------------
// Decoding the file's pixels: one pass, written into the picture through the
// mapping, or only the MCU fingerprints taken.

struct TDecode {
    std::span<const uint8_t> Bytes;
    TKvJpegTransform::THeader Header;
    TKvJpegTransform::TMapping Map;
    int Width = 0, Height = 0;
    uint8_t* Address = nullptr; // null: fingerprints only
    std::ptrdiff_t Stride = 0;
    uint8_t* Strip = nullptr; // McuHeight rows of the file's width
    uint64_t* Signatures = nullptr;
    char Message[JMSG_LENGTH_MAX] = {};
    bool Created = false;
    bool EndedEarly = false; // the data ended before the last row
};

// Decodes the file: into the picture through the mapping, or only the MCU
// fingerprints taken. False with Message set when libjpeg gives up.
bool RunDecode(TDecode& D);

// Header facts through libjpeg; Exif receives the EXIF payload when present.
struct THeaderRead {
    std::span<const uint8_t> Bytes;
    TKvJpegTransform::THeader Header;
    int DataPrecision = 8;
    bool MissingTable = false;
    bool CannotFill = false; // far too little data for the picture's size
    std::vector<uint8_t>* Exif = nullptr;
    char Message[JMSG_LENGTH_MAX] = {};
    bool Created = false;
};
bool RunReadHeader(THeaderRead& R);

} // namespace KvJpegParts
