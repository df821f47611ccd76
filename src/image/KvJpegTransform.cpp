#include "image/KvJpegTransform.h"

#include "foundation/KvSystem.h"
#include "image/KvBitmap.h"
#include "image/KvJpegLib.h"
#include "image/KvParallel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <jerror.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Exported by libjpeg since its first releases (jchuff.c), though not declared
// in jpeglib.h: builds the optimal Huffman table for symbol counts freq[0..256].
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// ---------------------------------------------------------------------------
// Small helpers

// Position of the k-th coefficient of the zig-zag order in a block's natural
// (row by row) order.
constexpr int ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int BitLength(int Value) {
    unsigned V = static_cast<unsigned>(Value < 0 ? -Value : Value);
    return V == 0 ? 0 : 32 - __builtin_clz(V);
}

// A fingerprint of one pixel; fingerprints of a region are summed, so they do
// not depend on the order of the pixels (a turned or mirrored MCU keeps its sum).
inline uint64_t PixelPrint(const uint8_t* P) {
    uint32_t V = (uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16) * 0x9E3779B1u;
    return V ^ (V >> 15);
}

uint64_t RunPrint(const uint8_t* P, int Count) {
    uint64_t Sum = 0;
    for (int I = 0; I < Count; ++I, P += 3)
        Sum += PixelPrint(P);
    return Sum;
}

// ---------------------------------------------------------------------------
// File structure: a whole JPEG has SOI, segments, a frame, at least one scan
// and EOI. Checked without decoding so that a truncated file is refused at once.

bool CheckStructure(std::span<const uint8_t> B, std::string& Error) {
    const std::size_t N = B.size();
    if (N < 4 || B[0] != 0xFF || B[1] != 0xD8) {
        Error = "not a JPEG file";
        return false;
    }
    std::size_t Pos = 2;
    bool SawFrame = false, SawScan = false;
    for (;;) {
        if (Pos >= N) {
            Error = "the file is truncated";
            return false;
        }
        if (B[Pos] != 0xFF) {
            Error = "the file is damaged (marker expected)";
            return false;
        }
        while (Pos < N && B[Pos] == 0xFF)
            ++Pos;
        if (Pos >= N) {
            Error = "the file is truncated";
            return false;
        }
        const uint8_t Marker = B[Pos++];
        if (Marker == 0xD9) {
            if (!SawScan) {
                Error = "the file holds no image data";
                return false;
            }
            return true;
        }
        if ((Marker >= 0xD0 && Marker <= 0xD7) || Marker == 0x01)
            continue;
        if (Marker == 0xD8 || Marker == 0x00) {
            Error = "the file is damaged (unexpected marker)";
            return false;
        }
        if (Pos + 2 > N) {
            Error = "the file is truncated";
            return false;
        }
        const std::size_t Length = std::size_t(B[Pos]) << 8 | B[Pos + 1];
        if (Length < 2) {
            Error = "the file is damaged (bad segment length)";
            return false;
        }
        if (Pos + Length > N) {
            Error = "the file is truncated";
            return false;
        }
        if (Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC)
            SawFrame = true;
        Pos += Length;
        if (Marker != 0xDA)
            continue;
        if (!SawFrame) {
            Error = "the file is damaged (scan before frame)";
            return false;
        }
        SawScan = true;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a
        // restart marker, more fill bytes, or the next marker.
        for (;;) {
            const void* Found = std::memchr(B.data() + Pos, 0xFF, N - Pos);
            if (Found == nullptr) {
                Error = "the file is truncated";
                return false;
            }
            Pos = static_cast<std::size_t>(static_cast<const uint8_t*>(Found) - B.data());
            if (Pos + 1 >= N) {
                Error = "the file is truncated";
                return false;
            }
            const uint8_t Next = B[Pos + 1];
            if (Next == 0x00 || (Next >= 0xD0 && Next <= 0xD7)) {
                Pos += 2;
                continue;
            }
            if (Next == 0xFF) {
                ++Pos;
                continue;
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// EXIF: the TIFF structure inside an APP1 segment, read and edited in place.
// Every offset comes from the file, so every access is bounds-checked.

class TTiff {
public:
    // Data: the APP1 payload. Valid when it starts with "Exif\0\0" and a TIFF header.
    TTiff(uint8_t* Data, std::size_t Size) {
        if (Size < 14 || std::memcmp(Data, "Exif\0\0", 6) != 0)
            return;
        FData = Data + 6;
        FSize = Size - 6;
        if (FData[0] == 'I' && FData[1] == 'I')
            FLittle = true;
        else if (FData[0] == 'M' && FData[1] == 'M')
            FLittle = false;
        else
            return;
        uint32_t Magic = 0;
        if (!U16(2, Magic) || Magic != 42 || !U32(4, FIfd0))
            return;
        FValid = true;
    }

    bool Valid() const { return FValid; }
    uint32_t Ifd0() const { return FIfd0; }

    bool U16(std::size_t Offset, uint32_t& Value) const {
        if (Offset > FSize || FSize - Offset < 2)
            return false;
        const uint8_t* P = FData + Offset;
        Value = FLittle ? (P[0] | P[1] << 8) : (P[0] << 8 | P[1]);
        return true;
    }
    bool U32(std::size_t Offset, uint32_t& Value) const {
        if (Offset > FSize || FSize - Offset < 4)
            return false;
        const uint8_t* P = FData + Offset;
        Value = FLittle ? (uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                           uint32_t(P[3]) << 24)
                        : (uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 |
                           uint32_t(P[3]));
        return true;
    }
    bool Put16(std::size_t Offset, uint32_t Value) {
        if (Offset > FSize || FSize - Offset < 2)
            return false;
        uint8_t* P = FData + Offset;
        if (FLittle) {
            P[0] = uint8_t(Value);
            P[1] = uint8_t(Value >> 8);
        } else {
            P[0] = uint8_t(Value >> 8);
            P[1] = uint8_t(Value);
        }
        return true;
    }
    bool Put32(std::size_t Offset, uint32_t Value) {
        if (Offset > FSize || FSize - Offset < 4)
            return false;
        uint8_t* P = FData + Offset;
        for (int I = 0; I < 4; ++I)
            P[I] = uint8_t(Value >> (FLittle ? 8 * I : 8 * (3 - I)));
        return true;
    }

    // The entries of the IFD at Offset: calls Visit(tag, type, count, entry
    // offset) for each; answers the offset of the next-IFD link, or 0.
    template <class F>
    std::size_t Walk(uint32_t Offset, F Visit) const {
        uint32_t Count = 0;
        if (Offset == 0 || !U16(Offset, Count))
            return 0;
        const std::size_t First = std::size_t(Offset) + 2;
        for (uint32_t I = 0; I < Count; ++I) {
            const std::size_t Entry = First + 12 * std::size_t(I);
            uint32_t Tag = 0, Type = 0, N = 0;
            if (!U16(Entry, Tag) || !U16(Entry + 2, Type) || !U32(Entry + 4, N))
                return 0;
            Visit(Tag, Type, N, Entry);
        }
        const std::size_t Link = First + 12 * std::size_t(Count);
        return Link + 4 <= FSize ? Link : 0;
    }

    // A SHORT or LONG value of one count stored in the entry.
    bool Integer(uint32_t Type, uint32_t Count, std::size_t Entry, uint32_t& Value) const {
        if (Count != 1)
            return false;
        if (Type == 3)
            return U16(Entry + 8, Value);
        if (Type == 4)
            return U32(Entry + 8, Value);
        return false;
    }
    bool PutInteger(uint32_t Type, uint32_t Count, std::size_t Entry, uint32_t Value) {
        if (Count != 1)
            return false;
        if (Type == 3)
            return Value <= 0xFFFF && Put16(Entry + 8, Value);
        if (Type == 4)
            return Put32(Entry + 8, Value);
        return false;
    }
    // A RATIONAL value (type 5) as a rounded integer.
    bool Rational(uint32_t Type, uint32_t Count, std::size_t Entry, double& Value) const {
        uint32_t Offset = 0, Num = 0, Den = 0;
        if (Type != 5 || Count != 1 || !U32(Entry + 8, Offset) || !U32(Offset, Num) ||
            !U32(std::size_t(Offset) + 4, Den) || Den == 0)
            return false;
        Value = double(Num) / double(Den);
        return true;
    }

private:
    uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    bool FLittle = true;
    bool FValid = false;
    uint32_t FIfd0 = 0;
};

constexpr uint32_t TagOrientation = 0x0112;
constexpr uint32_t TagXResolution = 0x011A;
constexpr uint32_t TagYResolution = 0x011B;
constexpr uint32_t TagResolutionUnit = 0x0128;
constexpr uint32_t TagExifIfd = 0x8769;
constexpr uint32_t TagPixelXDimension = 0xA002;
constexpr uint32_t TagPixelYDimension = 0xA003;

struct TExifFacts {
    int Orientation = 1;
    double XResolution = 0, YResolution = 0; // dots per inch
};

TExifFacts ReadExif(std::vector<uint8_t> Payload) {
    TExifFacts Facts;
    TTiff Tiff(Payload.data(), Payload.size());
    if (!Tiff.Valid())
        return Facts;
    uint32_t Unit = 2;
    double X = 0, Y = 0;
    Tiff.Walk(Tiff.Ifd0(), [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
        uint32_t Value = 0;
        if (Tag == TagOrientation && Tiff.Integer(Type, Count, Entry, Value) && Value >= 1 &&
            Value <= 8)
            Facts.Orientation = int(Value);
        else if (Tag == TagResolutionUnit && Tiff.Integer(Type, Count, Entry, Value))
            Unit = Value;
        else if (Tag == TagXResolution)
            Tiff.Rational(Type, Count, Entry, X);
        else if (Tag == TagYResolution)
            Tiff.Rational(Type, Count, Entry, Y);
    });
    const double Scale = Unit == 3 ? 2.54 : Unit == 2 ? 1.0 : 0.0;
    Facts.XResolution = X * Scale;
    Facts.YResolution = Y * Scale;
    return Facts;
}

// Edits an EXIF payload in place: orientation (when Orientation > 0), the
// pixel dimensions, and unlinks the thumbnail IFD when DropThumbnail is set.
void EditExif(uint8_t* Data, std::size_t Size, int Orientation, uint32_t Width, uint32_t Height,
              bool DropThumbnail) {
    TTiff Tiff(Data, Size);
    if (!Tiff.Valid())
        return;
    uint32_t ExifIfd = 0;
    const std::size_t Link =
        Tiff.Walk(Tiff.Ifd0(), [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
            if (Tag == TagOrientation && Orientation > 0)
                Tiff.PutInteger(Type, Count, Entry, uint32_t(Orientation));
            else if (Tag == TagExifIfd)
                Tiff.Integer(Type == 13 ? 4 : Type, Count, Entry, ExifIfd);
        });
    if (ExifIfd != 0 && ExifIfd != Tiff.Ifd0())
        Tiff.Walk(ExifIfd, [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
            if (Tag == TagPixelXDimension)
                Tiff.PutInteger(Type, Count, Entry, Width);
            else if (Tag == TagPixelYDimension)
                Tiff.PutInteger(Type, Count, Entry, Height);
        });
    if (DropThumbnail && Link != 0)
        Tiff.Put32(Link, 0);
}

// XMP may repeat the orientation as tiff:Orientation="N" or as an element.
void EditXmpOrientation(uint8_t* Data, std::size_t Size, int Orientation) {
    static constexpr char Name[] = "tiff:Orientation";
    const std::size_t NameLength = sizeof Name - 1;
    for (std::size_t Pos = 0; Pos + NameLength < Size; ++Pos) {
        if (std::memcmp(Data + Pos, Name, NameLength) != 0)
            continue;
        std::size_t P = Pos + NameLength;
        // Skip ="  or  > (an element), then expect one digit.
        for (int Skip = 0; Skip < 3 && P < Size &&
                           (Data[P] == '=' || Data[P] == '"' || Data[P] == '\'' || Data[P] == '>');
             ++Skip)
            ++P;
        if (P < Size && Data[P] >= '1' && Data[P] <= '8' &&
            (P + 1 >= Size || Data[P + 1] < '0' || Data[P + 1] > '9'))
            Data[P] = uint8_t('0' + Orientation);
        Pos = P;
    }
}

bool StartsWith(const jpeg_saved_marker_ptr M, const char* Prefix, std::size_t Length) {
    return M->data_length >= Length && std::memcmp(M->data, Prefix, Length) == 0;
}

// ---------------------------------------------------------------------------
// Forward DCT and quantisation of re-encoded blocks, following libjpeg's float
// method (level shift, AAN factorisation, rounding of the quotients).

void ForwardDct(float* Data) {
    for (int Pass = 0; Pass < 2; ++Pass) {
        const int Step = Pass == 0 ? 1 : 8;    // along a row, then along a column
        const int Advance = Pass == 0 ? 8 : 1; // to the next row, then the next column
        for (int Line = 0; Line < 8; ++Line) {
            float* D = Data + Line * Advance;
            const float T0 = D[0] + D[7 * Step], T7 = D[0] - D[7 * Step];
            const float T1 = D[Step] + D[6 * Step], T6 = D[Step] - D[6 * Step];
            const float T2 = D[2 * Step] + D[5 * Step], T5 = D[2 * Step] - D[5 * Step];
            const float T3 = D[3 * Step] + D[4 * Step], T4 = D[3 * Step] - D[4 * Step];
            float T10 = T0 + T3, T13 = T0 - T3, T11 = T1 + T2, T12 = T1 - T2;
            D[0] = T10 + T11;
            D[4 * Step] = T10 - T11;
            const float Z1 = (T12 + T13) * 0.707106781f;
            D[2 * Step] = T13 + Z1;
            D[6 * Step] = T13 - Z1;
            T10 = T4 + T5;
            T11 = T5 + T6;
            T12 = T6 + T7;
            const float Z5 = (T10 - T12) * 0.382683433f;
            const float Z2 = 0.541196100f * T10 + Z5;
            const float Z4 = 1.306562965f * T12 + Z5;
            const float Z3 = T11 * 0.707106781f;
            const float Z11 = T7 + Z3, Z13 = T7 - Z3;
            D[5 * Step] = Z13 + Z2;
            D[3 * Step] = Z13 - Z2;
            D[Step] = Z11 + Z4;
            D[7 * Step] = Z11 - Z4;
        }
    }
}

// The standard chroma table scaled to Quality as libjpeg's quality setting does.
void MakeChromaTable(int Quality, uint16_t* Table) {
    static constexpr uint16_t Standard[64] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    const int Q = std::clamp(Quality, 1, 100);
    const int Scale = Q < 50 ? 5000 / Q : 200 - 2 * Q;
    for (int K = 0; K < 64; ++K)
        Table[K] = uint16_t(std::clamp((Standard[K] * Scale + 50) / 100, 1, 255));
}

// Reciprocal divisors of a quantisation table for the float DCT's output.
void MakeDivisors(const uint16_t* Table, float* Divisors) {
    static constexpr double Scale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                        1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int Row = 0; Row < 8; ++Row)
        for (int Col = 0; Col < 8; ++Col)
            Divisors[Row * 8 + Col] =
                float(1.0 / (double(std::max<uint16_t>(Table[Row * 8 + Col], 1)) * Scale[Row] *
                             Scale[Col] * 8.0));
}

// ---------------------------------------------------------------------------
// Coefficient arrays. libjpeg keeps a file's coefficients in "virtual arrays"
// that it reaches only through three methods of its memory manager; a save
// puts its own methods there. Arrays are then either whole, in pixel memory,
// the components of one MCU row next to each other so that the decoder fills
// the memory front to back while a second thread commits its pages ahead of
// it; or made on request: the encoder's rows come from a maker that builds
// one band of MCU rows at a time (a turned or mirrored picture's blocks are
// then never stored a second time). On a machine with a second core the band
// after the one being encoded is made there meanwhile, in a second window.

class TCoefficientStore {
public:
    // Builds MCU rows [First, First + Count) of every component: Rows[C] is
    // the first block row of component C's band.
    using TMaker = void (*)(void* Data, int First, int Count, JBLOCKROW* const* Rows);
    static constexpr int BandRows = 4; // MCU rows made at a time

    TCoefficientStore() = default;
    TCoefficientStore(const TCoefficientStore&) = delete;
    TCoefficientStore& operator=(const TCoefficientStore&) = delete;
    ~TCoefficientStore() {
        Finish();
        FCommit.reset();
        for (const TMemory& M : FMemory)
            KvFreePixelMemory(M.Address, M.Size);
    }

    // Puts the store's methods on Info's memory manager (libjpeg's own stay
    // for arrays that are not the store's).
    void Attach(j_common_ptr Info) {
        jpeg_memory_mgr* Mem = Info->mem;
        if (Mem->request_virt_barray != Request) {
            FRequest = Mem->request_virt_barray;
            FRealize = Mem->realize_virt_arrays;
            FAccess = Mem->access_virt_barray;
        }
        Mem->request_virt_barray = Request;
        Mem->realize_virt_arrays = Realize;
        Mem->access_virt_barray = Access;
        Info->client_data = this;
    }
    // Arrays requested from now on have this many MCU rows.
    void Expect(int McuRows) { FMcuRows = McuRows; }

    // A whole array of Width x Height blocks whose MCU rows are RowsPerMcu
    // block rows, in memory of its own, zero; null when memory is lacking.
    jvirt_barray_ptr MakeWhole(JDIMENSION Width, JDIMENSION Height, JDIMENSION RowsPerMcu) {
        TArray* A = NewArray(Width, Height, RowsPerMcu);
        if (A == nullptr || !Lay(&A, 1, false))
            return nullptr;
        return Handle(A);
    }
    // An array of one component whose rows Maker builds when they are asked
    // for, a band at a time; null when memory is lacking.
    jvirt_barray_ptr MakeOnRequest(int Component, JDIMENSION Width, JDIMENSION Height,
                                   JDIMENSION RowsPerMcu) {
        TArray* A = NewArray(Width, Height, RowsPerMcu);
        if (A == nullptr)
            return nullptr;
        try {
            A->Window.resize(std::size_t(Width) * RowsPerMcu * BandRows * DCTSIZE2 * 2);
            A->Rows.resize(std::size_t(RowsPerMcu) * BandRows * 2); // two windows
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (std::size_t R = 0; R < A->Rows.size(); ++R)
            A->Rows[R] = reinterpret_cast<JBLOCKROW>(A->Window.data() + R * Width * DCTSIZE2);
        A->Component = Component;
        A->McuRows = int(Height / RowsPerMcu);
        FMade[Component] = A;
        return Handle(A);
    }
    // Bands made on request come from Maker (Data, ...); with Ahead, the next
    // band is made on a second thread while the encoder takes the current
    // one, so Maker must not use anything the encoder changes meanwhile.
    void SetMaker(TMaker Maker, void* Data, bool Ahead) {
        FMaker = Maker;
        FMakerData = Data;
        FAhead = Ahead;
    }
    // Waits for the band being made ahead and ends the second thread: before
    // anything the maker uses goes away.
    void Finish() noexcept {
        {
            std::lock_guard Lock(FLock);
            FQuit = true;
        }
        FWake.notify_all();
        if (FWorker.joinable())
            FWorker.join();
        FQuit = false;
        FJob = -1;
    }
    // Stops committing pages ahead (the decoder is done).
    void StopCommitting() { FCommit.reset(); }

private:
    struct TArray {
        JDIMENSION Width = 0, Height = 0, RowsPerMcu = 1;
        int McuRows = 0;    // groups of RowsPerMcu rows: how whole arrays interleave
        int Component = -1; // >= 0: made on request
        bool Laid = false;
        std::vector<JBLOCKROW> Rows; // every row, or the window's rows
        std::vector<JCOEF> Window;   // a band of rows made on request
    };
    struct TMemory {
        void* Address;
        std::size_t Size;
    };

    static jvirt_barray_ptr Handle(TArray* A) { return reinterpret_cast<jvirt_barray_ptr>(A); }
    static TCoefficientStore& Of(j_common_ptr Info) {
        return *static_cast<TCoefficientStore*>(Info->client_data);
    }
    TArray* Find(jvirt_barray_ptr Ptr) const {
        for (const auto& A : FArrays)
            if (Handle(A.get()) == Ptr)
                return A.get();
        return nullptr;
    }
    TArray* NewArray(JDIMENSION Width, JDIMENSION Height, JDIMENSION RowsPerMcu) {
        try {
            auto A = std::make_unique<TArray>();
            A->Width = Width;
            A->Height = Height;
            A->RowsPerMcu = std::max<JDIMENSION>(1, RowsPerMcu);
            A->McuRows = FMcuRows;
            FArrays.push_back(std::move(A));
            return FArrays.back().get();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Gives the arrays memory in one block: band by band of MCU rows, each
    // band holding every array's rows of it (arrays whose rows do not split
    // into the same MCU rows follow one another whole). Commit: the pages are
    // committed ahead of a writer going front to back.
    bool Lay(TArray* const* Arrays, std::size_t Count, bool Commit) {
        std::size_t Blocks = 0;
        int McuRows = Count > 0 ? Arrays[0]->McuRows : 0;
        for (std::size_t I = 0; I < Count; ++I) {
            const TArray* A = Arrays[I];
            Blocks += std::size_t(A->Width) * A->Height;
            if (McuRows <= 0 || A->McuRows != McuRows ||
                A->Height != JDIMENSION(McuRows) * A->RowsPerMcu)
                McuRows = 0;
        }
        const std::size_t Size = Blocks * sizeof(JBLOCK);
        if (Size == 0)
            return true;
        auto* Memory = static_cast<JBLOCK*>(KvAllocatePixelMemory(Size));
        if (Memory == nullptr)
            return false;
        try {
            FMemory.push_back({Memory, Size});
            for (std::size_t I = 0; I < Count; ++I)
                Arrays[I]->Rows.resize(Arrays[I]->Height);
        } catch (const std::bad_alloc&) {
            if (FMemory.empty() || FMemory.back().Address != Memory)
                KvFreePixelMemory(Memory, Size);
            return false;
        }
        JBLOCK* Next = Memory;
        if (McuRows > 0) {
            for (int G = 0; G < McuRows; ++G)
                for (std::size_t I = 0; I < Count; ++I) {
                    TArray* A = Arrays[I];
                    for (JDIMENSION R = 0; R < A->RowsPerMcu; ++R, Next += A->Width)
                        A->Rows[G * A->RowsPerMcu + R] = Next;
                }
        } else {
            for (std::size_t I = 0; I < Count; ++I)
                for (JDIMENSION R = 0; R < Arrays[I]->Height; ++R, Next += Arrays[I]->Width)
                    Arrays[I]->Rows[R] = Next;
        }
        for (std::size_t I = 0; I < Count; ++I)
            Arrays[I]->Laid = true;
        if (Commit && !FCommit) {
            try {
                FCommit = std::make_unique<TKvCommitAhead>(Memory, Size);
            } catch (const std::bad_alloc&) {
            }
        }
        return true;
    }

    // libjpeg's methods. They must not throw: failures become libjpeg errors.
    static jvirt_barray_ptr Request(j_common_ptr Info, int, boolean, JDIMENSION Width,
                                    JDIMENSION Height, JDIMENSION MaxAccess) {
        TCoefficientStore& Store = Of(Info);
        // libjpeg asks for as many rows per access as an MCU row holds (more
        // for progressive files, which the whole arrays serve as well).
        const JDIMENSION PerMcu = Store.FMcuRows > 0 && Height % JDIMENSION(Store.FMcuRows) == 0
                                      ? Height / JDIMENSION(Store.FMcuRows)
                                      : MaxAccess;
        TArray* A = Store.NewArray(Width, Height, PerMcu);
        if (A == nullptr)
            ERREXIT(Info, JERR_OUT_OF_MEMORY);
        return Handle(A);
    }
    static void Realize(j_common_ptr Info) {
        TCoefficientStore& Store = Of(Info);
        Store.FRealize(Info);
        TArray* Waiting[8];
        std::size_t Count = 0;
        for (const auto& A : Store.FArrays)
            if (!A->Laid && A->Component < 0) {
                if (Count == std::size(Waiting))
                    ERREXIT(Info, JERR_OUT_OF_MEMORY);
                Waiting[Count++] = A.get();
            }
        if (!Store.Lay(Waiting, Count, true))
            ERREXIT(Info, JERR_OUT_OF_MEMORY);
    }
    static JBLOCKARRAY Access(j_common_ptr Info, jvirt_barray_ptr Ptr, JDIMENSION First,
                              JDIMENSION Count, boolean Writable) {
        TCoefficientStore& Store = Of(Info);
        TArray* A = Store.Find(Ptr);
        if (A == nullptr)
            return Store.FAccess(Info, Ptr, First, Count, Writable);
        if (First + Count > A->Height || First + Count < First || !(A->Laid || A->Component >= 0))
            ERREXIT(Info, JERR_BAD_VIRTUAL_ACCESS);
        if (A->Component < 0)
            return A->Rows.data() + First;
        // Rows made on request: the band of MCU rows that holds them.
        const int Band = int(First / A->RowsPerMcu) / BandRows;
        const JDIMENSION Start = JDIMENSION(Band * BandRows) * A->RowsPerMcu;
        const std::size_t WindowRows = A->Rows.size() / 2;
        if (First + Count > Start + WindowRows || Store.FMaker == nullptr)
            ERREXIT(Info, JERR_BAD_VIRTUAL_ACCESS);
        if (Store.FBand != Band)
            Store.Switch(Band, A->McuRows);
        return A->Rows.data() + std::size_t(Store.FWindow) * WindowRows + (First - Start);
    }

    // Band into window W (0 or 1).
    void Make(int Band, int W) {
        JBLOCKROW* Rows[4] = {};
        for (int C = 0; C < 4; ++C)
            if (FMade[C] != nullptr)
                Rows[C] = FMade[C]->Rows.data() + std::size_t(W) * (FMade[C]->Rows.size() / 2);
        FMaker(FMakerData, Band * BandRows, std::min(BandRows, FMcuRowsMade - Band * BandRows),
               Rows);
    }
    // Makes Band current in the window the encoder is not reading: taken from
    // the second thread when it made it, made here otherwise; then the next
    // band is started there.
    void Switch(int Band, int McuRows) {
        FMcuRowsMade = McuRows;
        const int W = FWindow ^ 1;
        bool Ready = false;
        if (FWorker.joinable()) {
            std::unique_lock Lock(FLock);
            FWake.wait(Lock, [&] { return FJob < 0; });
            Ready = FDone == Band;
        }
        if (!Ready)
            Make(Band, W);
        FWindow = W;
        FBand = Band;
        const int Next = Band + 1;
        if (!FAhead || Next * BandRows >= McuRows)
            return;
        if (!FWorker.joinable()) {
            try {
                FWorker = std::thread([this] { Work(); });
            } catch (const std::system_error&) {
                FAhead = false;
                return;
            }
        }
        {
            std::lock_guard Lock(FLock);
            FJob = Next;
            FJobWindow = FWindow ^ 1;
            FDone = -1;
        }
        FWake.notify_all();
    }
    // The second thread: makes each band asked for into the window the
    // encoder is not reading.
    void Work() {
        std::unique_lock Lock(FLock);
        for (;;) {
            FWake.wait(Lock, [&] { return FQuit || FJob >= 0; });
            if (FQuit)
                return;
            const int Band = FJob, W = FJobWindow;
            Lock.unlock();
            Make(Band, W);
            Lock.lock();
            FDone = Band;
            FJob = -1;
            FWake.notify_all();
        }
    }

    std::vector<std::unique_ptr<TArray>> FArrays;
    std::vector<TMemory> FMemory;
    std::unique_ptr<TKvCommitAhead> FCommit;
    int FMcuRows = 0;
    TArray* FMade[4] = {};
    TMaker FMaker = nullptr;
    void* FMakerData = nullptr;
    int FBand = -1; // the band in window FWindow, which the encoder reads
    int FWindow = 0;
    int FMcuRowsMade = 0;
    // The band made ahead. FJob: the band asked of the second thread, into
    // window FJobWindow, -1 when it is idle; FDone: the band it made last.
    bool FAhead = false;
    std::thread FWorker;
    std::mutex FLock;
    std::condition_variable FWake;
    int FJob = -1, FJobWindow = 0, FDone = -1;
    bool FQuit = false;
    decltype(jpeg_memory_mgr::request_virt_barray) FRequest = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) FRealize = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) FAccess = nullptr;
};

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

// The signs of a block's coefficients under the mapping: a mirrored axis
// negates the odd frequencies along it. A transposed block also swaps the
// frequencies (see TransformBlock).
void BlockTransform(const TKvJpegTransform::TMapping& Map, int16_t* Sign) {
    const bool Transposed = Map.A[0][0] == 0;
    for (int V = 0; V < 8; ++V)
        for (int U = 0; U < 8; ++U) {
            int S = 1;
            if (!Transposed) {
                if (Map.A[0][0] < 0 && (U & 1))
                    S = -S;
                if (Map.A[1][1] < 0 && (V & 1))
                    S = -S;
            } else {
                // The file's x follows the picture's y: the file block's
                // horizontal frequency is the output's vertical one.
                if (Map.A[0][1] < 0 && (V & 1))
                    S = -S;
                if (Map.A[1][0] < 0 && (U & 1))
                    S = -S;
            }
            Sign[V * 8 + U] = int16_t(S);
        }
}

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

// Where each block of an output MCU of component C lies in the file's MCU it
// is taken from (block column and row within that MCU), output blocks row by row.
void BlockPlaces(const TSave& S, int C, int* LocalX, int* LocalY) {
    const auto& A = S.Map.A;
    const TCompLayout& L = S.Comp[C];
    auto MinX = [&](int X0, int Y0, int X1, int Y1) {
        return std::min(A[0][0] * X0 + A[0][1] * Y0, A[0][0] * X1 + A[0][1] * Y1);
    };
    auto MinY = [&](int X0, int Y0, int X1, int Y1) {
        return std::min(A[1][0] * X0 + A[1][1] * Y0, A[1][0] * X1 + A[1][1] * Y1);
    };
    const int McuX = MinX(0, 0, S.McuW - 1, S.McuH - 1), McuY = MinY(0, 0, S.McuW - 1, S.McuH - 1);
    const int FileBw = 8 * S.Header.MaxH / L.FileH, FileBh = 8 * S.Header.MaxV / L.FileV;
    for (int Bv = 0, I = 0; Bv < L.V; ++Bv)
        for (int Bh = 0; Bh < L.H; ++Bh, ++I) {
            const int X0 = Bh * L.BlockPixelsW, Y0 = Bv * L.BlockPixelsH;
            const int X1 = X0 + L.BlockPixelsW - 1, Y1 = Y0 + L.BlockPixelsH - 1;
            LocalX[I] = (MinX(X0, Y0, X1, Y1) - McuX) / FileBw;
            LocalY[I] = (MinY(X0, Y0, X1, Y1) - McuY) / FileBh;
        }
}

// Encodes output MCU (Mx, My) from the current pixels into its blocks.
void EncodeMcu(const TSave& S, float* Samples, int Mx, int My, JBLOCKROW* const* Rows) {
    const int X0 = Mx * S.McuW, Y0 = My * S.McuH;
    const int Plane = S.McuW * S.McuH;
    float* Planes[3] = {Samples, Samples + Plane, Samples + 2 * Plane};
    const int Cs = S.Header.ColorSpace;
    for (int J = 0; J < S.McuH; ++J) {
        const int Y = std::min(Y0 + J, S.Height - 1);
        const uint8_t* Row = S.Pixels + Y * S.Stride;
        for (int I = 0; I < S.McuW; ++I) {
            const int X = std::min(X0 + I, S.Width - 1);
            const uint8_t* P = Row + 3 * X;
            const int B = P[0], G = P[1], R = P[2];
            const int K = J * S.McuW + I;
            if (Cs == JCS_RGB) {
                Planes[0][K] = float(R);
                Planes[1][K] = float(G);
                Planes[2][K] = float(B);
                continue;
            }
            // libjpeg's fixed-point conversion (16 fraction bits, rounded).
            Planes[0][K] = float((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
            if (S.Components == 3) {
                Planes[1][K] =
                    float((-11059 * R - 21709 * G + 32768 * B + (128 << 16) + 32767) >> 16);
                Planes[2][K] =
                    float((32768 * R - 27439 * G - 5329 * B + (128 << 16) + 32767) >> 16);
            }
        }
    }
    float Block[64];
    for (int C = 0; C < S.Components; ++C) {
        const TCompLayout& L = S.Comp[C];
        const int Fh = L.BlockPixelsW / 8, Fv = L.BlockPixelsH / 8;
        const float Norm = 1.0f / float(Fh * Fv);
        for (int Bv = 0; Bv < L.V; ++Bv)
            for (int Bh = 0; Bh < L.H; ++Bh) {
                for (int V = 0; V < 8; ++V)
                    for (int U = 0; U < 8; ++U) {
                        const int Px = (Bh * 8 + U) * Fh, Py = (Bv * 8 + V) * Fv;
                        float Sum = 0;
                        for (int Dy = 0; Dy < Fv; ++Dy)
                            for (int Dx = 0; Dx < Fh; ++Dx)
                                Sum += Planes[C][(Py + Dy) * S.McuW + Px + Dx];
                        // Downsampled samples round like libjpeg's box filter.
                        const float Sample = Fh * Fv == 1 ? Sum : float(int(Sum * Norm + 0.5f));
                        Block[V * 8 + U] = Sample - 128.0f;
                    }
                ForwardDct(Block);
                JCOEF* Out = Rows[C][Bv][Mx * L.H + Bh];
                for (int K = 0; K < 64; ++K) {
                    const float Scaled = std::clamp(Block[K] * L.Divisors[K], -4096.0f, 4096.0f);
                    const int Q = int(Scaled + 16384.5f) - 16384;
                    // Within 8-bit JPEG's ranges: DC differences stay below 2048.
                    Out[K] = JCOEF(std::clamp(Q, K == 0 ? -1024 : -1023, 1023));
                }
            }
    }
}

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

// The row pointers of every block row of a fully realised coefficient array.
void CollectRows(j_common_ptr Common, jvirt_barray_ptr Array, int Rows, int Step, bool Writable,
                 JBLOCKROW* Out) {
    for (int R = 0; R < Rows; R += Step) {
        JBLOCKARRAY Got = (*Common->mem->access_virt_barray)(Common, Array, JDIMENSION(R),
                                                             JDIMENSION(Step), Writable);
        for (int I = 0; I < Step; ++I)
            Out[R + I] = Got[I];
    }
}

// Counts the symbols of the output MCUs with Wanted[m] set (all when null).
void GatherSymbols(const TSave& S, JBLOCKROW* const* DstRows, const uint8_t* Wanted) {
    TSymbolCounter Counter(S, S.Freq);
    auto Rows = [&](int My, JBLOCKROW** Out) {
        for (int C = 0; C < S.Components; ++C)
            Out[C] = DstRows[C] + My * S.Comp[C].V;
    };
    JBLOCKROW* Current[4];
    JBLOCKROW* Previous[4];
    const int Count = S.McusAcross * S.McusDown;
    for (int M = 0; M < Count; ++M) {
        if (Wanted != nullptr && !Wanted[M])
            continue;
        const int Mx = M % S.McusAcross, My = M / S.McusAcross;
        if (Wanted != nullptr && M > 0 && !Wanted[M - 1]) {
            // The DC predictions come from the MCU before, written just before.
            const int Px = (M - 1) % S.McusAcross, Py = (M - 1) / S.McusAcross;
            Rows(Py, Previous);
            Counter.CountMcu(S, Previous, Px, Py, false);
        }
        Rows(My, Current);
        Counter.CountMcu(S, Current, Mx, My, true);
    }
}

bool TableHolds(const JHUFF_TBL* Table, const long* Freq) {
    if (Table == nullptr)
        return false;
    bool Has[256] = {};
    int Total = 0;
    for (int L = 1; L <= 16; ++L)
        Total += Table->bits[L];
    for (int I = 0; I < std::min(Total, 256); ++I)
        Has[Table->huffval[I]] = true;
    for (int Sym = 0; Sym < 256; ++Sym)
        if (Freq[Sym] > 0 && !Has[Sym])
            return false;
    return true;
}

// Whether a table has a code for every symbol of 8-bit sequential JPEG: DC
// sizes 0-11; AC end-of-block, run of 16 zeros, and runs 0-15 of sizes 1-10.
bool TableComplete(const JHUFF_TBL* Table, bool Dc) {
    long Needed[257] = {};
    if (Dc) {
        std::fill(Needed, Needed + 12, 1L);
    } else {
        Needed[0x00] = Needed[0xF0] = 1;
        for (int Run = 0; Run < 16; ++Run)
            for (int Size = 1; Size <= 10; ++Size)
                Needed[(Run << 4) + Size] = 1;
    }
    return TableHolds(Table, Needed);
}

void CopyTable(j_compress_ptr Dst, JHUFF_TBL** Slot, const JHUFF_TBL* From) {
    if (*Slot == nullptr)
        *Slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(Dst));
    std::memcpy((*Slot)->bits, From->bits, sizeof From->bits);
    std::memcpy((*Slot)->huffval, From->huffval, sizeof From->huffval);
    (*Slot)->sent_table = FALSE;
}

// The file's MCU that output MCU (Mx, My) is exactly, after the mapping, or -1:
// its pixels must map onto a whole MCU of the file and its visible pixels onto
// the file's picture.
int ExactSource(const TSave& S, int Mx, int My) {
    const auto& A = S.Map.A;
    const TKvJpegTransform::THeader& F = S.Header;
    const int Px = Mx * S.McuW, Py = My * S.McuH;
    const int Qx = Px + S.McuW - 1, Qy = Py + S.McuH - 1;
    const int Vx = std::min(S.Width, Px + S.McuW) - 1, Vy = std::min(S.Height, Py + S.McuH) - 1;
    auto FileX = [&](int X, int Y) { return A[0][0] * X + A[0][1] * Y + S.Map.C[0]; };
    auto FileY = [&](int X, int Y) { return A[1][0] * X + A[1][1] * Y + S.Map.C[1]; };
    const int Fx = std::min(FileX(Px, Py), FileX(Qx, Qy));
    const int Fy = std::min(FileY(Px, Py), FileY(Qx, Qy));
    if (Fx < 0 || Fy < 0 || Fx % F.McuWidth() != 0 || Fy % F.McuHeight() != 0)
        return -1;
    const int Sx = Fx / F.McuWidth(), Sy = Fy / F.McuHeight();
    if (Sx >= F.McusAcross() || Sy >= F.McusDown())
        return -1;
    const int Lo[2] = {std::min(FileX(Px, Py), FileX(Vx, Vy)),
                       std::min(FileY(Px, Py), FileY(Vx, Vy))};
    const int Hi[2] = {std::max(FileX(Px, Py), FileX(Vx, Vy)),
                       std::max(FileY(Px, Py), FileY(Vx, Vy))};
    if (Lo[0] < 0 || Lo[1] < 0 || Hi[0] >= F.Width || Hi[1] >= F.Height)
        return -1;
    return Sy * F.McusAcross() + Sx;
}

// Fills Source (one entry per output MCU) with the file's MCU to keep, or -1:
// an MCU is kept when it is exactly one of the file's, the current picture
// equals the original there and, when Signatures is given, the original's
// fingerprint there equals the file's MCU's.
void ChooseReusedMcus(const TSave& S, const uint8_t* Original, std::ptrdiff_t OriginalStride,
                      const uint64_t* Signatures, int* Source) {
    std::vector<int> Exact(std::size_t(S.McusAcross));
    std::vector<uint8_t> Changed(std::size_t(S.McusAcross));
    std::vector<uint64_t> Print(std::size_t(S.McusAcross));
    const std::size_t RowBytes = std::size_t(S.Width) * 3;
    for (int My = 0; My < S.McusDown; ++My) {
        for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
            Exact[std::size_t(Mx)] = ExactSource(S, Mx, My);
            Changed[std::size_t(Mx)] = 0;
            Print[std::size_t(Mx)] = 0;
        }
        const int Y1 = std::min(S.Height, (My + 1) * S.McuH);
        for (int Y = My * S.McuH; Y < Y1; ++Y) {
            const uint8_t* Cur = S.Pixels + Y * S.Stride;
            const uint8_t* Org = Original + Y * OriginalStride;
            const bool RowEqual = std::memcmp(Cur, Org, RowBytes) == 0;
            if (RowEqual && Signatures == nullptr)
                continue;
            for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
                if (Exact[std::size_t(Mx)] < 0 || Changed[std::size_t(Mx)])
                    continue;
                const int X0 = Mx * S.McuW, N = std::min(S.McuW, S.Width - X0);
                if (!RowEqual && std::memcmp(Cur + 3 * X0, Org + 3 * X0, std::size_t(N) * 3) != 0)
                    Changed[std::size_t(Mx)] = 1;
                else if (Signatures != nullptr)
                    Print[std::size_t(Mx)] += RunPrint(Org + 3 * X0, N);
            }
        }
        for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
            const int From = Exact[std::size_t(Mx)];
            const bool Keep = From >= 0 && !Changed[std::size_t(Mx)] &&
                              (Signatures == nullptr || Print[std::size_t(Mx)] == Signatures[From]);
            Source[My * S.McusAcross + Mx] = Keep ? From : -1;
        }
    }
}

// Copies the file's MCU From into output MCU Mx of the MCU row whose block
// rows are Rows, turning and mirroring each block; added components (colour
// given to a greyscale file) get empty blocks.
void CopyMcu(const TSave& S, JBLOCKROW* const* SrcRows, int From, const int (*LocalX)[16],
             const int (*LocalY)[16], const int16_t* Sign, JBLOCKROW* const* Rows, int Mx) {
    const int Across = S.Header.McusAcross();
    const int Sx = From % Across, Sy = From / Across;
    for (int C = 0; C < S.Components; ++C) {
        const TCompLayout& L = S.Comp[C];
        if (C >= S.FileComponents) {
            for (int Bv = 0; Bv < L.V; ++Bv)
                std::memset(Rows[C][Bv][Mx * L.H], 0, sizeof(JBLOCK) * std::size_t(L.H));
            continue;
        }
        JBLOCKROW* In = SrcRows[C] + Sy * L.FileV;
        for (int Bv = 0, I = 0; Bv < L.V; ++Bv)
            for (int Bh = 0; Bh < L.H; ++Bh, ++I)
                TransformBlock(In[LocalY[C][I]][Sx * L.FileH + LocalX[C][I]],
                               Rows[C][Bv][Mx * L.H + Bh], S.Transposed, Sign);
    }
}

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

// One part of the filling: whole bands of MCU rows.
struct TFillPart {
    int Top = 0, Bottom = 0; // MCU rows
    float* Samples = nullptr;
    long* Freq = nullptr;
    int64_t Reused = 0, Encoded = 0;
};

// Bands of MCU rows, filled column by column: a turned picture then reads the
// file's MCUs along their rows. Unless the file's arrays are written back as
// they are, the AC symbols are counted as each MCU is made (their order does
// not matter) and the DC values noted for the count in the file's order.
void FillRows(const TSave& S, const TFill& F, TFillPart& P) {
    const bool CountNow = S.CountWhileFilling;
    TSymbolCounter Counter(S, P.Freq);
    constexpr int Band = 8;
    for (int Top = P.Top; Top < P.Bottom; Top += Band) {
        const int Bottom = std::min(P.Bottom, Top + Band);
        for (int Mx = 0; Mx < S.McusAcross; ++Mx)
            for (int My = Top; My < Bottom; ++My) {
                JBLOCKROW* Rows[4];
                for (int C = 0; C < S.Components; ++C)
                    Rows[C] = F.DstRows[C] + My * S.Comp[C].V;
                const int From = S.Source[My * S.McusAcross + Mx];
                if (From < 0) {
                    EncodeMcu(S, P.Samples, Mx, My, Rows);
                    ++P.Encoded;
                } else {
                    ++P.Reused;
                    if (!S.InPlace)
                        CopyMcu(S, F.SrcRows, From, F.LocalX, F.LocalY, F.Sign, Rows, Mx);
                }
                if (!CountNow)
                    continue;
                Counter.CountAc(S, Rows, Mx, My);
                for (int C = 0; C < S.Components; ++C) {
                    const TCompLayout& L = S.Comp[C];
                    for (int Bv = 0; Bv < L.V; ++Bv)
                        for (int Bh = 0; Bh < L.H; ++Bh)
                            F.DcPlane[C][(My * L.V + Bv) * F.DcStride[C] + Mx * L.H + Bh] =
                                Rows[C][Bv][Mx * L.H + Bh][0];
                }
            }
    }
}

// Fills every output MCU, in two parts on two threads for large pictures (the
// counts are sums, the same either way), then counts the DC symbols in the
// file's order. Calls no libjpeg function, so no error jump crosses it.
void RunFill(TSave& S, TFill& F) {
    for (int C = 0, Offset = 0; C < S.Components && S.CountWhileFilling; ++C) {
        F.DcPlane[C] = S.DcPlanes + Offset;
        F.DcStride[C] = S.McusAcross * S.Comp[C].H;
        Offset += F.DcStride[C] * S.McusDown * S.Comp[C].V;
    }
    std::fill(S.Freq, S.Freq + 8 * 257, 0L);
    TFillPart Parts[2];
    constexpr int TwoPartMcus = 4096; // below, a thread costs more than it saves
    const int Middle =
        S.McusAcross * S.McusDown >= TwoPartMcus ? (S.McusDown / 2 + 7) / 8 * 8 : S.McusDown;
    Parts[0] = {0, std::min(Middle, S.McusDown), S.Samples, S.Freq};
    Parts[1] = {Parts[0].Bottom, S.McusDown, S.Samples + 3 * S.McuW * S.McuH, S.Freq + 4 * 257};
    KvRunShares(Parts[1].Top < Parts[1].Bottom ? 2 : 1,
                [&](int Part) { FillRows(S, F, Parts[Part]); });
    for (int I = 0; I < 4 * 257; ++I)
        S.Freq[I] += S.Freq[4 * 257 + I];
    S.Reused = Parts[0].Reused + Parts[1].Reused;
    S.Encoded = Parts[0].Encoded + Parts[1].Encoded;
    if (!S.CountWhileFilling)
        return;
    TSymbolCounter Counter(S, S.Freq);
    for (int My = 0; My < S.McusDown; ++My)
        for (int Mx = 0; Mx < S.McusAcross; ++Mx)
            Counter.CountDc(S, Mx, My, true, [&](int C, int Bx, int By) {
                return int(F.DcPlane[C][By * F.DcStride[C] + Bx]);
            });
}

// The output's rows made on request: MCU rows [First, First + Count) into
// the band whose first block rows are Rows, column by column (a turned
// picture then reads the file's MCUs along their rows).
struct TBandMaking {
    const TSave* S;
    const TFill* F;
};

void MakeBand(void* Data, int First, int Count, JBLOCKROW* const* Rows) {
    const TBandMaking& M = *static_cast<const TBandMaking*>(Data);
    const TSave& S = *M.S;
    for (int Mx = 0; Mx < S.McusAcross; ++Mx)
        for (int My = First; My < First + Count; ++My) {
            JBLOCKROW* McuRows[4];
            for (int C = 0; C < S.Components; ++C)
                McuRows[C] = Rows[C] + (My - First) * S.Comp[C].V;
            const int From = S.Source[My * S.McusAcross + Mx];
            if (From < 0)
                EncodeMcu(S, S.Samples, Mx, My, McuRows);
            else
                CopyMcu(S, M.F->SrcRows, From, M.F->LocalX, M.F->LocalY, M.F->Sign, McuRows, Mx);
        }
}

// Reads the file's coefficients, builds the output's and writes the new file.
// Holds only plain values and libjpeg objects: libjpeg's errors jump out of it.
bool RunSave(TSave& S) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Src{};
    jpeg_compress_struct Dst{};
    Src.err = KvJpegInitErrorManager(Err);
    Dst.err = &Err.Pub;
    if (setjmp(Err.Jump)) {
        S.Store->Finish(); // the band made ahead uses this frame's values
        std::memcpy(S.Message, Err.Message, sizeof S.Message);
        if (S.DstCreated)
            jpeg_destroy_compress(&Dst);
        if (S.SrcCreated)
            jpeg_destroy_decompress(&Src);
        S.DstCreated = S.SrcCreated = false;
        return false;
    }
    jpeg_create_decompress(&Src);
    S.SrcCreated = true;
    const auto Common = reinterpret_cast<j_common_ptr>(&Src);
    S.Store->Attach(Common);
    KvJpegMemorySource(&Src, S.Bytes);
    if (S.Params.Metadata != 0) {
        jpeg_save_markers(&Src, JPEG_COM, 0xFFFF);
        for (int M = 0; M < 16; ++M)
            jpeg_save_markers(&Src, JPEG_APP0 + M, 0xFFFF);
    }
    jpeg_read_header(&Src, TRUE);
    const TKvJpegTransform::THeader& F = S.Header;

    S.Store->Expect(F.McusDown());
    jvirt_barray_ptr* SrcArrays = nullptr;
    if (S.ReadFile)
        SrcArrays = jpeg_read_coefficients(&Src);
    S.Store->StopCommitting();
    (*S.WaitForSource)(S.WaitData);

    // The file's Huffman tables serve as they are when they hold a code for
    // every symbol (libjpeg's standard tables do): nothing needs counting.
    S.FileTablesComplete = F.HuffmanSequential && S.FileComponents == S.Components;
    for (int C = 0; C < S.Components && S.FileTablesComplete; ++C)
        S.FileTablesComplete =
            TableComplete(Src.dc_huff_tbl_ptrs[Src.comp_info[C].dc_tbl_no], true) &&
            TableComplete(Src.ac_huff_tbl_ptrs[Src.comp_info[C].ac_tbl_no], false);
    const int Count = S.McusAcross * S.McusDown;
    int64_t Encoded = 0;
    for (int M = 0; M < Count; ++M)
        Encoded += S.Source[M] < 0;
    // The output's blocks: the file's own arrays (the picture is the file's);
    // made band by band as the encoder writes them, when they need no
    // counting and are mostly the file's blocks moved (encoding many MCUs is
    // better shared among threads beforehand); otherwise whole.
    S.OnRequest =
        !S.InPlace && S.ReadFile && !S.Progressive && S.FileTablesComplete && Encoded * 8 <= Count;
    jvirt_barray_ptr DstArrays[4] = {};
    S.Store->Expect(S.McusDown);
    for (int C = 0; C < S.Components; ++C) {
        const auto Across = JDIMENSION(S.McusAcross * S.Comp[C].H);
        const auto Down = JDIMENSION(S.McusDown * S.Comp[C].V);
        DstArrays[C] = S.InPlace     ? SrcArrays[C]
                       : S.OnRequest ? S.Store->MakeOnRequest(C, Across, Down, S.Comp[C].V)
                                     : S.Store->MakeWhole(Across, Down, S.Comp[C].V);
        if (DstArrays[C] == nullptr)
            ERREXIT(Common, JERR_OUT_OF_MEMORY);
    }

    // Every whole array is in memory: take the row pointers once.
    JBLOCKROW* DstRows[4] = {};
    JBLOCKROW* SrcRows[4] = {};
    {
        JBLOCKROW* Next = S.RowPointers;
        for (int C = 0; C < S.Components; ++C) {
            if (!S.OnRequest) {
                DstRows[C] = Next;
                CollectRows(Common, DstArrays[C], S.McusDown * S.Comp[C].V, S.Comp[C].V, true,
                            Next);
                Next += S.McusDown * S.Comp[C].V;
            }
            if (S.ReadFile && !S.InPlace && C < S.FileComponents) {
                SrcRows[C] = Next;
                CollectRows(Common, SrcArrays[C], F.McusDown() * S.Comp[C].FileV, S.Comp[C].FileV,
                            false, Next);
                Next += F.McusDown() * S.Comp[C].FileV;
            }
        }
    }

    // Output MCUs: kept blocks transformed from the file's, the others encoded.
    // Unless the file's arrays are written back as they are, the symbols are
    // counted on the way, while the blocks are at hand.
    int16_t Sign[64];
    BlockTransform(S.Map, Sign);
    int LocalX[4][16], LocalY[4][16]; // file block within the file MCU, per output block
    for (int C = 0; C < S.Components; ++C)
        BlockPlaces(S, C, LocalX[C], LocalY[C]);
    TFill Fill;
    Fill.SrcRows = SrcRows;
    Fill.DstRows = DstRows;
    Fill.LocalX = LocalX;
    Fill.LocalY = LocalY;
    Fill.Sign = Sign;
    S.CountWhileFilling = !S.InPlace && !S.Progressive && !S.FileTablesComplete;
    TBandMaking Making{&S, &Fill};
    if (S.OnRequest) {
        S.Store->SetMaker(MakeBand, &Making, KvWorkerCount(Count, 4096, 2) > 1);
        S.Encoded = Encoded;
        S.Reused = Count - Encoded;
    } else {
        RunFill(S, Fill);
    }

    S.PictureUnchanged = S.Identity && S.Encoded == 0;

    // Huffman tables: the file's own when it was one Huffman scan, the picture
    // keeps the file's block order and every changed symbol has a code in them;
    // otherwise optimal tables from the output's symbol counts.
    jpeg_create_compress(&Dst);
    S.DstCreated = true;
    S.Store->Attach(reinterpret_cast<j_common_ptr>(&Dst));
    KvJpegVectorDestination(&Dst, *S.Out);
    jpeg_copy_critical_parameters(&Src, &Dst);
    Dst.image_width = JDIMENSION(S.Width);
    Dst.image_height = JDIMENSION(S.Height);
    const int LumaSlot = Dst.comp_info[0].quant_tbl_no;
    if (S.Components > S.FileComponents) {
        jpeg_set_colorspace(&Dst, JCS_YCbCr);
        Dst.comp_info[0].quant_tbl_no = LumaSlot;
        for (int C = 1; C < S.Components; ++C)
            Dst.comp_info[C].quant_tbl_no = LumaSlot == 1 ? 0 : 1;
    }
    for (int C = 0; C < S.Components; ++C) {
        Dst.comp_info[C].h_samp_factor = S.Comp[C].H;
        Dst.comp_info[C].v_samp_factor = S.Comp[C].V;
    }
    if (S.Transposed)
        for (int T = 0; T < NUM_QUANT_TBLS; ++T)
            if (JQUANT_TBL* Q = Dst.quant_tbl_ptrs[T])
                for (int V = 0; V < 8; ++V)
                    for (int U = 0; U < V; ++U)
                        std::swap(Q->quantval[V * 8 + U], Q->quantval[U * 8 + V]);
    if (S.Components > S.FileComponents) {
        unsigned int Chroma[64];
        for (int K = 0; K < 64; ++K)
            Chroma[K] = S.ChromaTable[K];
        jpeg_add_quant_table(&Dst, LumaSlot == 1 ? 0 : 1, Chroma, 100, TRUE);
    }
    Dst.write_JFIF_header = Src.saw_JFIF_marker;
    Dst.write_Adobe_marker = FALSE;
    if (S.Params.Resolution > 0 && S.Params.Resolution <= 0xFFFF &&
        S.Params.Resolution != std::max(F.XDensity, F.YDensity)) {
        Dst.density_unit = 1;
        Dst.X_density = Dst.Y_density = UINT16(S.Params.Resolution);
    }
    Dst.restart_interval = S.Params.RestartInterval > 0 ? unsigned(S.Params.RestartInterval) : 0;
    if (S.Progressive) {
        jpeg_simple_progression(&Dst);
        Dst.optimize_coding = TRUE;
    } else {
        bool FileTables = S.FileTablesComplete;
        if (!FileTables && F.HuffmanSequential && S.InPlace && Src.restart_interval == 0 &&
            Dst.restart_interval == 0) {
            // The symbols that change: those of encoded MCUs and the DC
            // differences of the MCU after each.
            uint8_t* Wanted = S.Wanted;
            std::fill(S.Freq, S.Freq + 4 * 257, 0L);
            for (int M = 0; M < Count; ++M)
                Wanted[M] = S.Source[M] < 0 || (M > 0 && S.Source[M - 1] < 0);
            GatherSymbols(S, DstRows, Wanted);
            FileTables = true;
            for (int C = 0; C < S.Components && FileTables; ++C) {
                const int Table = C == 0 ? 0 : 1;
                const int DcNo = Src.comp_info[C].dc_tbl_no, AcNo = Src.comp_info[C].ac_tbl_no;
                // Counts are kept per luma/chroma; the file may share or split
                // its tables differently, so every component's tables must hold
                // the symbols of its class.
                FileTables = TableHolds(Src.dc_huff_tbl_ptrs[DcNo], S.Freq + Table * 257) &&
                             TableHolds(Src.ac_huff_tbl_ptrs[AcNo], S.Freq + (2 + Table) * 257);
            }
        }
        if (FileTables)
            for (int C = 0; C < S.Components; ++C) {
                const int DcNo = Src.comp_info[C].dc_tbl_no, AcNo = Src.comp_info[C].ac_tbl_no;
                CopyTable(&Dst, &Dst.dc_huff_tbl_ptrs[DcNo], Src.dc_huff_tbl_ptrs[DcNo]);
                CopyTable(&Dst, &Dst.ac_huff_tbl_ptrs[AcNo], Src.ac_huff_tbl_ptrs[AcNo]);
                Dst.comp_info[C].dc_tbl_no = DcNo;
                Dst.comp_info[C].ac_tbl_no = AcNo;
            }
        if (!FileTables) {
            if (!S.CountWhileFilling) {
                std::fill(S.Freq, S.Freq + 4 * 257, 0L);
                GatherSymbols(S, DstRows, nullptr);
            }
            for (int T = 0; T < 2; ++T) {
                if (Dst.dc_huff_tbl_ptrs[T] == nullptr)
                    Dst.dc_huff_tbl_ptrs[T] =
                        jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&Dst));
                if (Dst.ac_huff_tbl_ptrs[T] == nullptr)
                    Dst.ac_huff_tbl_ptrs[T] =
                        jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&Dst));
                jpeg_gen_optimal_table(&Dst, Dst.dc_huff_tbl_ptrs[T], S.Freq + T * 257);
                jpeg_gen_optimal_table(&Dst, Dst.ac_huff_tbl_ptrs[T], S.Freq + (2 + T) * 257);
            }
            for (int C = 0; C < S.Components; ++C)
                Dst.comp_info[C].dc_tbl_no = Dst.comp_info[C].ac_tbl_no = C == 0 ? 0 : 1;
        }
        Dst.optimize_coding = FALSE;
    }
    jpeg_write_coefficients(&Dst, DstArrays);

    // Markers of the file, edited where the picture changed.
    for (jpeg_saved_marker_ptr M = Src.marker_list; M != nullptr; M = M->next) {
        if (M->marker == JPEG_APP0 && Dst.write_JFIF_header && StartsWith(M, "JFIF\0", 5))
            continue;
        if (M->marker == JPEG_APP0 && StartsWith(M, "JFXX\0", 5) && !S.PictureUnchanged)
            continue; // a JFIF thumbnail of the old picture
        if (M->marker == JPEG_APP0 + 1 && StartsWith(M, "Exif\0\0", 6)) {
            const bool DropThumbnail = S.Params.Thumbnail == 0 || !S.PictureUnchanged;
            EditExif(M->data, M->data_length, S.Orientation, uint32_t(S.Width), uint32_t(S.Height),
                     DropThumbnail);
        } else if (M->marker == JPEG_APP0 + 1 && S.Orientation > 0 &&
                   StartsWith(M, "http://ns.adobe.com/xap/1.0/", 28)) {
            EditXmpOrientation(M->data, M->data_length, S.Orientation);
        }
        jpeg_write_marker(&Dst, M->marker, M->data, M->data_length);
    }
    jpeg_finish_compress(&Dst);
    S.Store->Finish();
    jpeg_destroy_compress(&Dst);
    S.DstCreated = false;
    jpeg_destroy_decompress(&Src);
    S.SrcCreated = false;
    return true;
}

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
    const std::function<void(int)>* RowsDone = nullptr; // heard after each strip of direct rows
    char Message[JMSG_LENGTH_MAX] = {};
    bool Created = false;
    bool EndedEarly = false; // the data ended before the last row
};

// Writes rows [Y0, Y0 + Count) of the file, held in the strip, into the picture.
void PlaceStrip(TDecode& D, int Y0, int Count) {
    const auto& A = D.Map.A;
    const int Sw = D.Header.Width;
    const std::size_t RowBytes = std::size_t(Sw) * 3;
    if (A[0][0] != 0) {
        // Rows stay rows: picture row = A11 * (y - C1), picture x = A00 * (x - C0).
        for (int R = 0; R < Count; ++R) {
            const int Py = A[1][1] * (Y0 + R - D.Map.C[1]);
            if (Py < 0 || Py >= D.Height)
                continue;
            const uint8_t* From = D.Strip + R * RowBytes;
            uint8_t* To = D.Address + Py * D.Stride;
            // Picture x from 0 to Width-1 reads file x = A00 * px + C0.
            const int FirstX = D.Map.C[0];
            if (A[0][0] > 0) {
                const int Lo = std::max(0, -FirstX), Hi = std::min(D.Width, Sw - FirstX);
                if (Hi > Lo)
                    std::memcpy(To + 3 * Lo, From + 3 * (FirstX + Lo), std::size_t(Hi - Lo) * 3);
            } else {
                const int Lo = std::max(0, FirstX - Sw + 1), Hi = std::min(D.Width, FirstX + 1);
                for (int Px = Lo; Px < Hi; ++Px)
                    std::memcpy(To + 3 * Px, From + 3 * (FirstX - Px), 3);
            }
        }
        return;
    }
    // Rows become columns: picture x = A10 * (y - C1), picture y = A01 * (x - C0).
    for (int Fx = 0; Fx < Sw; ++Fx) {
        const int Py = A[0][1] * (Fx - D.Map.C[0]);
        if (Py < 0 || Py >= D.Height)
            continue;
        uint8_t* To = D.Address + Py * D.Stride;
        for (int R = 0; R < Count; ++R) {
            const int Px = A[1][0] * (Y0 + R - D.Map.C[1]);
            if (Px >= 0 && Px < D.Width)
                std::memcpy(To + 3 * Px, D.Strip + R * RowBytes + 3 * Fx, 3);
        }
    }
}

bool RunDecode(TDecode& D) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        std::memcpy(D.Message, Err.Message, sizeof D.Message);
        if (D.Created)
            jpeg_destroy_decompress(&Info);
        D.Created = false;
        return false;
    }
    jpeg_create_decompress(&Info);
    D.Created = true;
    KvJpegMemorySource(&Info, D.Bytes);
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_EXT_BGR;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    const int Mw = D.Header.McuWidth(), Mh = D.Header.McuHeight();
    const int Across = D.Header.McusAcross();
    const std::size_t RowBytes = std::size_t(D.Header.Width) * 3;
    // An unturned, uncropped picture is decoded straight into its rows.
    const bool Direct = D.Address != nullptr && D.Map.A[0][0] == 1 && D.Map.A[1][1] == 1 &&
                        D.Map.C[0] == 0 && D.Map.C[1] == 0 && D.Width == D.Header.Width &&
                        D.Height == D.Header.Height;
    JSAMPROW Rows[32];
    for (int My = 0; My < D.Header.McusDown(); ++My) {
        const int Y0 = My * Mh;
        const int Count = std::min(Mh, D.Header.Height - Y0);
        for (int R = 0; R < Count; ++R)
            Rows[R] = Direct ? D.Address + (Y0 + R) * D.Stride : D.Strip + R * RowBytes;
        int Done = 0;
        while (Done < Count)
            Done += int(jpeg_read_scanlines(&Info, Rows + Done, JDIMENSION(Count - Done)));
        if (D.Signatures != nullptr) {
            uint64_t* Sig = D.Signatures + std::size_t(My) * Across;
            for (int R = 0; R < Count; ++R)
                for (int Mx = 0; Mx < Across; ++Mx)
                    Sig[Mx] +=
                        RunPrint(Rows[R] + 3 * Mx * Mw, std::min(Mw, D.Header.Width - Mx * Mw));
        }
        if (D.Address != nullptr && !Direct)
            PlaceStrip(D, Y0, Count);
        else if (Direct && D.RowsDone != nullptr && *D.RowsDone)
            (*D.RowsDone)(Y0 + Count);
    }
    // Before the end marker is looked for: a file that lacks only that is whole.
    D.EndedEarly = Err.EndedEarly;
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    D.Created = false;
    return true;
}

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

bool RunReadHeader(THeaderRead& R) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        std::memcpy(R.Message, Err.Message, sizeof R.Message);
        if (R.Created)
            jpeg_destroy_decompress(&Info);
        R.Created = false;
        return false;
    }
    jpeg_create_decompress(&Info);
    R.Created = true;
    KvJpegMemorySource(&Info, R.Bytes);
    jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&Info, TRUE);
    R.CannotFill = !KvJpegDataCanFill(Info, Info.src->bytes_in_buffer);
    TKvJpegTransform::THeader& H = R.Header;
    H.Width = int(Info.image_width);
    H.Height = int(Info.image_height);
    H.Components = Info.num_components;
    H.ColorSpace = Info.jpeg_color_space;
    H.Progressive = Info.progressive_mode;
    H.HuffmanSequential =
        !Info.progressive_mode && !Info.arith_code && Info.comps_in_scan == Info.num_components;
    R.DataPrecision = Info.data_precision;
    for (int C = 0; C < std::min(Info.num_components, 4); ++C) {
        H.HSamp[C] = Info.comp_info[C].h_samp_factor;
        H.VSamp[C] = Info.comp_info[C].v_samp_factor;
        const JQUANT_TBL* Q = Info.quant_tbl_ptrs[Info.comp_info[C].quant_tbl_no & 3];
        for (int K = 0; K < 64; ++K)
            H.Quant[C][K] = Q != nullptr ? UINT16(Q->quantval[K]) : 0;
        if (Q == nullptr)
            R.MissingTable = true;
    }
    H.MaxH = Info.max_h_samp_factor;
    H.MaxV = Info.max_v_samp_factor;
    if (Info.saw_JFIF_marker && (Info.density_unit == 1 || Info.density_unit == 2)) {
        const double Scale = Info.density_unit == 2 ? 2.54 : 1.0;
        H.XDensity = UINT16(std::min(65535.0, Info.X_density * Scale + 0.5));
        H.YDensity = UINT16(std::min(65535.0, Info.Y_density * Scale + 0.5));
    }
    for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next)
        if (M->marker == JPEG_APP0 + 1 && StartsWith(M, "Exif\0\0", 6) && R.Exif->empty()) {
            R.Exif->assign(M->data, M->data + M->data_length);
        }
    jpeg_destroy_decompress(&Info);
    R.Created = false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

bool TKvJpegTransform::Fail(std::string Message) {
    FError = std::move(Message);
    return false;
}

bool TKvJpegTransform::Open(const std::string& FileName) {
    Release();
    std::vector<uint8_t> Bytes;
    const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return Fail("cannot open " + FileName + ": " + std::strerror(errno));
    struct stat Info {};
    bool Ok = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
    if (Ok) {
        try {
            Bytes.resize(std::size_t(Info.st_size));
        } catch (const std::exception&) {
            Ok = false;
        }
    }
    std::size_t Done = 0;
    while (Ok && Done < Bytes.size()) {
        const ssize_t N = read(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            Ok = false;
        else
            Done += std::size_t(N);
    }
    ::close(Fd);
    if (!Ok)
        return Fail("cannot read " + FileName);
    return OpenBytes(std::move(Bytes));
}

bool TKvJpegTransform::OpenBytes(std::vector<uint8_t> Bytes) {
    Release();
    if (!CheckStructure(Bytes, FError))
        return false;
    std::vector<uint8_t> Exif;
    THeaderRead R;
    R.Bytes = Bytes;
    R.Exif = &Exif;
    if (!RunReadHeader(R))
        return Fail(std::string("the file cannot be read: ") + R.Message);
    THeader& H = R.Header;
    if (R.DataPrecision != 8)
        return Fail("only 8-bit JPEG files are kept lossless");
    if (R.MissingTable)
        return Fail("the file is damaged (a quantisation table is missing)");
    if (R.CannotFill)
        return Fail("the file is damaged: it holds far too little data for its size");
    const bool Grey = H.Components == 1 && H.ColorSpace == JCS_GRAYSCALE;
    const bool Colour = H.Components == 3 && (H.ColorSpace == JCS_YCbCr || H.ColorSpace == JCS_RGB);
    if (!Grey && !Colour)
        return Fail("only greyscale, YCbCr and RGB JPEG files are kept lossless");
    if (H.Width <= 0 || H.Height <= 0 || int64_t(H.Width) * H.Height > MaxPixels)
        return Fail("the picture is too large");
    if (Grey) {
        // One component is coded block by block, whatever its sampling factors.
        H.HSamp[0] = H.VSamp[0] = H.MaxH = H.MaxV = 1;
    }
    for (int C = 0; C < H.Components; ++C)
        if (H.HSamp[C] <= 0 || H.VSamp[C] <= 0 || H.MaxH % H.HSamp[C] != 0 ||
            H.MaxV % H.VSamp[C] != 0)
            return Fail("the file's sampling factors are not supported");
    const TExifFacts Facts = ReadExif(std::move(Exif));
    if (H.XDensity == 0 && Facts.XResolution > 0) {
        H.XDensity = uint16_t(std::min(65535.0, Facts.XResolution + 0.5));
        H.YDensity = uint16_t(std::min(65535.0, Facts.YResolution + 0.5));
    }
    FBytes = std::move(Bytes);
    FHeader = H;
    FOrientation = Facts.Orientation;
    FMap = TMapping{};
    FWidth = H.Width;
    FHeight = H.Height;
    return true;
}

void TKvJpegTransform::Release() {
    FBytes.clear();
    FBytes.shrink_to_fit();
    FHeader = THeader{};
    FOrientation = 1;
    FMap = TMapping{};
    FWidth = FHeight = 0;
    FReframed = false;
    FEndedEarly = false;
    FSignatures.clear();
    FSignatures.shrink_to_fit();
    FPixels = FOriginal = nullptr;
    FPixelStride = FOriginalStride = 0;
    FOriginalWidth = FOriginalHeight = 0;
}

int TKvJpegTransform::BlockWidth() const {
    return Transposed() ? FHeader.McuHeight() : FHeader.McuWidth();
}

int TKvJpegTransform::BlockHeight() const {
    return Transposed() ? FHeader.McuWidth() : FHeader.McuHeight();
}

void TKvJpegTransform::GetInfo(TKvJpegInfo& Info) const {
    Info = TKvJpegInfo{};
    if (!HoldsImage())
        return;
    Info.XResolution = FHeader.XDensity;
    Info.YResolution = FHeader.YDensity;
    Info.Width = FHeader.Width;
    Info.Height = FHeader.Height;
    Info.Components = FHeader.Components;
    Info.BlockWidth = FHeader.McuWidth();
    Info.BlockHeight = FHeader.McuHeight();
    Info.Progressive = FHeader.Progressive ? 1 : 0;
    Info.Orientation = FOrientation;
    Info.FileSize = int64_t(FBytes.size());
}

void TKvJpegTransform::Compose(const int B[2][2], const int D[2], int NewWidth, int NewHeight) {
    TMapping M;
    for (int I = 0; I < 2; ++I) {
        for (int J = 0; J < 2; ++J)
            M.A[I][J] = FMap.A[I][0] * B[0][J] + FMap.A[I][1] * B[1][J];
        M.C[I] = FMap.A[I][0] * D[0] + FMap.A[I][1] * D[1] + FMap.C[I];
    }
    FMap = M;
    FWidth = NewWidth;
    FHeight = NewHeight;
}

void TKvJpegTransform::FlipHorizontal() {
    if (!HoldsImage())
        return;
    const int B[2][2] = {{-1, 0}, {0, 1}}, D[2] = {FWidth - 1, 0};
    Compose(B, D, FWidth, FHeight);
}

void TKvJpegTransform::FlipVertical() {
    if (!HoldsImage())
        return;
    const int B[2][2] = {{1, 0}, {0, -1}}, D[2] = {0, FHeight - 1};
    Compose(B, D, FWidth, FHeight);
}

void TKvJpegTransform::RotateRight() {
    if (!HoldsImage())
        return;
    // New (x, y) shows old (y, H - 1 - x).
    const int B[2][2] = {{0, 1}, {-1, 0}}, D[2] = {0, FHeight - 1};
    Compose(B, D, FHeight, FWidth);
}

void TKvJpegTransform::RotateLeft() {
    if (!HoldsImage())
        return;
    // New (x, y) shows old (W - 1 - y, x).
    const int B[2][2] = {{0, -1}, {1, 0}}, D[2] = {FWidth - 1, 0};
    Compose(B, D, FHeight, FWidth);
}

void TKvJpegTransform::SetRect(int Left, int Top, int Right, int Bottom) {
    if (!HoldsImage())
        return;
    const int W = std::max(0, Right - Left), H = std::max(0, Bottom - Top);
    if (Left == 0 && Top == 0 && W == FWidth && H == FHeight)
        return;
    const int B[2][2] = {{1, 0}, {0, 1}}, D[2] = {Left, Top};
    Compose(B, D, W, H);
    FReframed = true;
}

void TKvJpegTransform::TakePixels(const uint8_t* Address, std::ptrdiff_t Stride, int Width,
                                  int Height) {
    FPixels = Address;
    FPixelStride = Stride;
    if (Width != FWidth || Height != FHeight)
        SetRect(0, 0, Width, Height);
}

void TKvJpegTransform::TakeOriginalPixels(const uint8_t* Address, std::ptrdiff_t Stride, int Width,
                                          int Height) {
    FOriginal = Address;
    FOriginalStride = Stride;
    FOriginalWidth = Width;
    FOriginalHeight = Height;
}

bool TKvJpegTransform::CopyPixels(uint8_t* Address, std::ptrdiff_t Stride,
                                  const std::function<void(int)>& RowsDone) {
    if (!HoldsImage())
        return Fail("no image");
    if (Address == nullptr)
        return Fail("no pixel buffer");
    // The buffer's pages are committed ahead of the decoder, on a second thread.
    const std::size_t Span = std::size_t(Stride < 0 ? -Stride : Stride) * std::size_t(FHeight);
    TKvCommitAhead Commit(Stride < 0 ? Address + (FHeight - 1) * Stride : Address, Span);
    TDecode D;
    D.Bytes = FBytes;
    D.Header = FHeader;
    D.Map = FMap;
    D.Width = FWidth;
    D.Height = FHeight;
    D.Address = Address;
    D.Stride = Stride;
    D.RowsDone = &RowsDone;
    std::vector<uint8_t> Strip(std::size_t(FHeader.Width) * 3 * FHeader.McuHeight());
    D.Strip = Strip.data();
    if (!RunDecode(D))
        return Fail(std::string("the file cannot be decoded: ") + D.Message);
    FEndedEarly = D.EndedEarly;
    return true;
}

bool TKvJpegTransform::ComputeSignatures() {
    TDecode D;
    D.Bytes = FBytes;
    D.Header = FHeader;
    std::vector<uint8_t> Strip(std::size_t(FHeader.Width) * 3 * FHeader.McuHeight());
    std::vector<uint64_t> Signatures(std::size_t(FHeader.McusAcross()) * FHeader.McusDown());
    D.Strip = Strip.data();
    D.Signatures = Signatures.data();
    if (!RunDecode(D))
        return Fail(std::string("the file cannot be decoded: ") + D.Message);
    FSignatures = std::move(Signatures);
    return true;
}

bool TKvJpegTransform::Save(const std::string& FileName, const TKvJpegSaveParams& Params) {
    std::vector<uint8_t> Bytes;
    if (!SaveToBytes(Bytes, Params))
        return false;
    return WriteFileReplacing(FileName, Bytes, FError);
}

bool TKvJpegTransform::SaveToBytes(std::vector<uint8_t>& Out, const TKvJpegSaveParams& Params) {
    FReusedMcus = FEncodedMcus = 0;
    if (!HoldsImage())
        return Fail("no image");
    if (FPixels == nullptr)
        return Fail("no pixels to save");
    if (FWidth <= 0 || FHeight <= 0)
        return Fail("the picture is empty");
    if (int64_t(FWidth) * FHeight > MaxPixels)
        return Fail("the picture is too large");
    // A greyscale file whose picture now has colour is written in colour: its
    // luma keeps the file's blocks, chroma is added.
    bool GreyToColour = false;
    for (int Y = 0; Y < FHeight && FHeader.Components == 1 && !GreyToColour; ++Y) {
        const uint8_t* P = FPixels + Y * FPixelStride;
        for (int X = 0; X < FWidth && !GreyToColour; ++X, P += 3)
            GreyToColour = P[0] != P[1] || P[1] != P[2];
    }

    TSave S;
    S.Bytes = FBytes;
    S.Header = FHeader;
    S.Map = FMap;
    S.Transposed = Transposed();
    S.Width = FWidth;
    S.Height = FHeight;
    S.Pixels = FPixels;
    S.Stride = FPixelStride;
    S.Params = Params;
    S.Out = &Out;
    S.FileComponents = FHeader.Components;
    S.Components = GreyToColour ? 3 : FHeader.Components;
    S.Progressive = Params.ScanMode == 2 || (Params.ScanMode == 0 && FHeader.Progressive);
    const int MaxH = S.Transposed ? FHeader.MaxV : FHeader.MaxH;
    const int MaxV = S.Transposed ? FHeader.MaxH : FHeader.MaxV;
    S.McuW = 8 * MaxH;
    S.McuH = 8 * MaxV;
    S.McusAcross = (FWidth + S.McuW - 1) / S.McuW;
    S.McusDown = (FHeight + S.McuH - 1) / S.McuH;

    if (GreyToColour)
        MakeChromaTable(Params.Quality, S.ChromaTable);
    for (int C = 0; C < S.Components; ++C) {
        TCompLayout& L = S.Comp[C];
        L.FileH = C < S.FileComponents ? FHeader.HSamp[C] : 1;
        L.FileV = C < S.FileComponents ? FHeader.VSamp[C] : 1;
        L.H = S.Transposed ? L.FileV : L.FileH;
        L.V = S.Transposed ? L.FileH : L.FileV;
        L.BlockPixelsW = 8 * MaxH / L.H;
        L.BlockPixelsH = 8 * MaxV / L.V;
        // The file's quantisation table, transposed with the picture.
        uint16_t Table[64];
        for (int K = 0; K < 64; ++K)
            Table[K] = C < S.FileComponents
                           ? FHeader.Quant[C][S.Transposed ? (K % 8) * 8 + K / 8 : K]
                           : S.ChromaTable[K];
        MakeDivisors(Table, L.Divisors);
    }

    // Orientation written: the program turns 3, 6 and 8 upright on opening.
    S.Orientation = Params.Orientation >= 1 && Params.Orientation <= 8 ? Params.Orientation
                    : (FOrientation == 3 || FOrientation == 6 || FOrientation == 8) ? 1
                                                                                    : 0;

    // Which MCUs keep the file's coefficients.
    const int Count = S.McusAcross * S.McusDown;
    std::vector<int> Source(std::size_t(Count), -1);
    const bool CanReuse = Params.Mode != 0 && FOriginal != nullptr && FOriginalWidth == FWidth &&
                          FOriginalHeight == FHeight;
    if (CanReuse && FReframed && FSignatures.empty() && !ComputeSignatures())
        return false;
    S.Source = Source.data();
    S.Identity = FMap.A[0][0] == 1 && FMap.A[1][1] == 1 && FMap.C[0] == 0 && FMap.C[1] == 0 &&
                 FWidth == FHeader.Width && FHeight == FHeader.Height;
    S.ReadFile = CanReuse;
    S.InPlace = S.Identity && CanReuse && !GreyToColour;

    // The comparison of the pictures runs beside the reading of the file's
    // coefficients; the save waits for it before it uses its choice.
    const uint64_t* Signatures = FReframed ? FSignatures.data() : nullptr;
    auto Choose = [&] {
        ChooseReusedMcus(S, FOriginal, FOriginalStride, Signatures, Source.data());
    };
    std::thread Worker;
    if (CanReuse) {
        try {
            Worker = std::thread(Choose);
        } catch (const std::system_error&) {
            Choose();
        }
    }
    S.WaitForSource = [](void* Thread) {
        auto* T = static_cast<std::thread*>(Thread);
        if (T->joinable())
            T->join();
    };
    S.WaitData = &Worker;

    std::vector<float> Samples(std::size_t(6 * S.McuW * S.McuH)); // two fill parts
    std::vector<long> Freq(8 * 257);
    std::vector<uint8_t> Wanted(static_cast<std::size_t>(Count));
    std::size_t RowCount = 0;
    for (int C = 0; C < S.Components; ++C)
        RowCount += std::size_t(S.McusDown * S.Comp[C].V + FHeader.McusDown() * S.Comp[C].FileV);
    std::vector<JBLOCKROW> RowPointers(RowCount);
    S.RowPointers = RowPointers.data();
    // The DC planes serve only saves that count their symbols while filling.
    std::size_t DcCount = 0;
    for (int C = 0; C < S.Components && !S.InPlace; ++C)
        DcCount += std::size_t(S.McusAcross * S.Comp[C].H) * std::size_t(S.McusDown * S.Comp[C].V);
    std::vector<int16_t> DcPlanes(DcCount);
    S.DcPlanes = DcPlanes.data();
    S.Samples = Samples.data();
    S.Freq = Freq.data();
    Out.clear();
    Out.reserve(FBytes.size() + FBytes.size() / 4 + 65536);
    S.Wanted = Wanted.data();
    TCoefficientStore Store;
    S.Store = &Store;
    const bool Saved = RunSave(S);
    if (Worker.joinable())
        Worker.join();
    if (!Saved) {
        Out.clear();
        return Fail(std::string("the JPEG file cannot be written: ") + S.Message);
    }
    FReusedMcus = S.Reused;
    FEncodedMcus = S.Encoded;
    return true;
}
