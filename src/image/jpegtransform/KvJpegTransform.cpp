// The lossless JPEG object's own operations; its parts are in this folder
// (JpegParts.h lists them).
#include "image/KvJpegTransform.h"

#include "foundation/KvSystem.h"
#include "image/KvBitmap.h"
#include "image/jpegtransform/JpegCoefficientStore.h"
#include "image/jpegtransform/JpegParts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace KvJpegParts;

namespace {

// Whether any pixel of the picture is not grey.
bool HasColour(const uint8_t* Pixels, std::ptrdiff_t Stride, int Width, int Height) {
    // Pixels are 3 bytes each and rows lie Stride bytes apart; the scan stops at the first pixel
    // whose three bytes differ.
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* P = Pixels + Y * Stride;
        for (int X = 0; X < Width; ++X, P += 3)
            if (P[0] != P[1] || P[1] != P[2])
                return true;
    }
    return false;
}

// The MCU grid of the written file and each component's sampling, block size
// and quantisation divisors (the file's tables, transposed with the picture;
// a chroma table of Quality for the components a greyscale file gains).
void LayOutComponents(TSave& S, bool AddChroma, int Quality) {
    const TKvJpegTransform::THeader& F = S.Header;
    // A transposed picture swaps horizontal and vertical sampling. Example: a file with MaxH 2 and
    // MaxV 1 has 16×8 MCUs; transposed, they become 8×16.
    const int MaxH = S.Transposed ? F.MaxV : F.MaxH;
    const int MaxV = S.Transposed ? F.MaxH : F.MaxV;
    S.McuW = 8 * MaxH;
    S.McuH = 8 * MaxV;
    // Rounds up so that a partial MCU at the edge is counted: width 100 with McuW 16 gives 7.
    S.McusAcross = (S.Width + S.McuW - 1) / S.McuW;
    S.McusDown = (S.Height + S.McuH - 1) / S.McuH;

    if (AddChroma)
        MakeChromaTable(Quality, S.ChromaTable);
    for (int C = 0; C < S.Components; ++C) {
        TCompLayout& L = S.Comp[C];
        // Components beyond the file's own (the added chroma) get sampling 1 in both directions.
        L.FileH = C < S.FileComponents ? F.HSamp[C] : 1;
        L.FileV = C < S.FileComponents ? F.VSamp[C] : 1;
        L.H = S.Transposed ? L.FileV : L.FileH;
        L.V = S.Transposed ? L.FileH : L.FileV;
        // The picture pixels one block of this component covers: with MaxH 2 and H 1, each block
        // spans 16 pixels across.
        L.BlockPixelsW = 8 * MaxH / L.H;
        L.BlockPixelsH = 8 * MaxV / L.V;
        uint16_t Table[64];
        // When transposed, index (K % 8) * 8 + K / 8 swaps the table's row and column to match the
        // transposed blocks; K = 1 reads entry 8.
        for (int K = 0; K < 64; ++K)
            Table[K] = C < S.FileComponents ? F.Quant[C][S.Transposed ? (K % 8) * 8 + K / 8 : K]
                                            : S.ChromaTable[K];
        MakeDivisors(Table, L.Divisors);
    }
}

// The working memory of a save, pointed to by the save's plain values.
struct TSaveScratch {
    std::vector<float> Samples; // two fill parts
    std::vector<long> Freq;
    std::vector<uint8_t> Wanted; // one flag per output MCU
    std::vector<JBLOCKROW> RowPointers;
    std::vector<int16_t> DcPlanes;

    explicit TSaveScratch(TSave& S)
        : Samples(std::size_t(6 * S.McuW * S.McuH)), Freq(8 * 257),
          Wanted(std::size_t(S.McusAcross) * std::size_t(S.McusDown)) {
        // Each component needs one pointer per block row of the output grid plus one per block row
        // of the file's grid.
        std::size_t RowCount = 0;
        for (int C = 0; C < S.Components; ++C)
            RowCount +=
                std::size_t(S.McusDown * S.Comp[C].V + S.Header.McusDown() * S.Comp[C].FileV);
        RowPointers.resize(RowCount);
        // The DC planes serve only saves that count their symbols while filling.
        std::size_t DcCount = 0;
        // The loop condition is false at once for an in-place save, so DcCount stays zero and no
        // DC planes are allocated.
        for (int C = 0; C < S.Components && !S.InPlace; ++C)
            DcCount +=
                std::size_t(S.McusAcross * S.Comp[C].H) * std::size_t(S.McusDown * S.Comp[C].V);
        DcPlanes.resize(DcCount);
        // These raw pointers stay valid only while this object lives, since they point into its
        // vectors.
        S.Samples = Samples.data();
        S.Freq = Freq.data();
        S.Wanted = Wanted.data();
        S.RowPointers = RowPointers.data();
        S.DcPlanes = DcPlanes.data();
    }
};

} // namespace

// Keeps the message in FError and answers false, so that callers can write return Fail(...).
bool TKvJpegTransform::Fail(std::string Message) {
    FError = std::move(Message);
    return false;
}

// Release comes first, so a failed open leaves the object holding no image. The whole file is read
// into one memory block.
bool TKvJpegTransform::Open(const std::string& FileName) {
    Release();
    TKvMemoryBlock Bytes;
    const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return Fail("cannot open " + FileName + ": " + std::strerror(errno));
    struct stat Info {};
    // Only regular files are read; a zero-size file allocates nothing, skips the read loop and is
    // refused later by the structure check.
    bool Ok = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) &&
              (Info.st_size == 0 || Bytes.Allocate(std::size_t(Info.st_size)));
    std::size_t Done = 0;
    while (Ok && Done < Bytes.Size()) {
        const ssize_t N = read(Fd, Bytes.Data() + Done, Bytes.Size() - Done);
        // An interrupted read is retried; a read that answers 0 before the expected size is
        // reached counts as a failure.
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
    return OpenBlock(std::move(Bytes));
}

// The bytes are copied into a memory block; an empty vector gives an empty block, which the
// structure check refuses.
bool TKvJpegTransform::OpenBytes(std::vector<uint8_t> Bytes) {
    Release();
    TKvMemoryBlock Block;
    if (!Bytes.empty()) {
        if (!Block.Allocate(Bytes.size()))
            return Fail("not enough memory for the file");
        std::memcpy(Block.Data(), Bytes.data(), Bytes.size());
    }
    return OpenBlock(std::move(Block));
}

// The structure check runs before the header is read, so a truncated file is refused before
// libjpeg sees it. The object's fields are assigned only after every check has passed.
bool TKvJpegTransform::OpenBlock(TKvMemoryBlock Block) {
    const std::span<const uint8_t> Bytes(Block.Data(), Block.Size());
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
    // The product is taken in 64 bits so that it cannot overflow int before the comparison with
    // MaxPixels.
    if (H.Width <= 0 || H.Height <= 0 || int64_t(H.Width) * H.Height > MaxPixels)
        return Fail("the picture is too large");
    if (Grey) {
        // One component is coded block by block, whatever its sampling factors.
        H.HSamp[0] = H.VSamp[0] = H.MaxH = H.MaxV = 1;
    }
    // Each factor must divide the largest one; for example, MaxH 2 with a factor of 3 is refused.
    for (int C = 0; C < H.Components; ++C)
        if (H.HSamp[C] <= 0 || H.VSamp[C] <= 0 || H.MaxH % H.HSamp[C] != 0 ||
            H.MaxV % H.VSamp[C] != 0)
            return Fail("the file's sampling factors are not supported");
    const TExifFacts Facts = ReadExif(std::move(Exif));
    // The Exif resolution is used only when the header gives no density; it is rounded and capped
    // at 65535, so 299.6 becomes 300.
    if (H.XDensity == 0 && Facts.XResolution > 0) {
        H.XDensity = uint16_t(std::min(65535.0, Facts.XResolution + 0.5));
        H.YDensity = uint16_t(std::min(65535.0, Facts.YResolution + 0.5));
    }
    FBytes = std::move(Block);
    FHeader = H;
    FOrientation = Facts.Orientation;
    FMap = TMapping{};
    FWidth = H.Width;
    FHeight = H.Height;
    return true;
}

// Returns the object to the no-image state. The pixel pointers are only forgotten, not freed, and
// shrink_to_fit gives back the signatures' memory.
void TKvJpegTransform::Release() {
    FBytes.Release();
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

// The sizes follow the current orientation, swapping the file's MCU width and height when the
// mapping is transposed.
int TKvJpegTransform::BlockWidth() const {
    return Transposed() ? FHeader.McuHeight() : FHeader.McuWidth();
}

int TKvJpegTransform::BlockHeight() const {
    return Transposed() ? FHeader.McuWidth() : FHeader.McuHeight();
}

// Reports the file's own size and MCU size, not the transformed ones; a default TKvJpegInfo is
// returned when no image is held.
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
    Info.FileSize = int64_t(FBytes.Size());
}

// FMap takes a point of the new picture to the old one as A·p + C. Applying the step p → B·p + D
// first gives A·B and A·D + C. Example: after FlipHorizontal with width 100, new x = 0 maps to old
// x = 99.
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
    // Old x is W - 1 - x, with y unchanged.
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
    // Width and height swap because the picture turns a quarter.
    Compose(B, D, FHeight, FWidth);
}

void TKvJpegTransform::RotateLeft() {
    if (!HoldsImage())
        return;
    // New (x, y) shows old (W - 1 - y, x).
    const int B[2][2] = {{0, -1}, {1, 0}}, D[2] = {FWidth - 1, 0};
    Compose(B, D, FHeight, FWidth);
}

// Crops in the current frame: new (0, 0) shows the current (Left, Top). A negative size clamps to
// 0, and the full picture leaves the mapping and FReframed unchanged.
void TKvJpegTransform::SetRect(int Left, int Top, int Right, int Bottom) {
    if (!HoldsImage())
        return;
    const int W = std::max(0, Right - Left), H = std::max(0, Bottom - Top);
    if (Left == 0 && Top == 0 && W == FWidth && H == FHeight)
        return;
    const int B[2][2] = {{1, 0}, {0, 1}}, D[2] = {Left, Top};
    Compose(B, D, W, H);
    // FReframed makes a save that reuses blocks look up the file's MCU signatures.
    FReframed = true;
}

// Only the pointer is stored, so the buffer must stay valid until the save. A different size crops
// from the top-left.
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

bool TKvJpegTransform::CopyPixels(uint8_t* Address, std::ptrdiff_t Stride) {
    if (!HoldsImage())
        return Fail("no image");
    if (Address == nullptr)
        return Fail("no pixel buffer");
    // The buffer's pages are committed ahead of the decoder, on a second thread.
    const std::size_t Span = std::size_t(Stride < 0 ? -Stride : Stride) * std::size_t(FHeight);
    TKvCommitAhead Commit(Stride < 0 ? Address + (FHeight - 1) * Stride : Address, Span);
    TDecode D;
    D.Bytes = Bytes();
    D.Header = FHeader;
    D.Map = FMap;
    D.Width = FWidth;
    D.Height = FHeight;
    D.Address = Address;
    D.Stride = Stride;
    // The strip holds one MCU row of the file at full width, 3 bytes a pixel.
    std::vector<uint8_t> Strip(std::size_t(FHeader.Width) * 3 * FHeader.McuHeight());
    D.Strip = Strip.data();
    if (!RunDecode(D))
        return Fail(std::string("the file cannot be decoded: ") + D.Message);
    FEndedEarly = D.EndedEarly;
    return true;
}

// Decodes the whole file without writing pixels, one signature per MCU of the file; FSignatures
// changes only on success.
bool TKvJpegTransform::ComputeSignatures() {
    TDecode D;
    D.Bytes = Bytes();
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

// The file is built in memory first, so a failed encode never reaches FileName.
bool TKvJpegTransform::Save(const std::string& FileName, const TKvJpegSaveParams& Params) {
    std::vector<uint8_t> Bytes;
    if (!SaveToBytes(Bytes, Params))
        return false;
    return WriteFileReplacing(FileName, Bytes, FError);
}

bool TKvJpegTransform::SaveToBytes(std::vector<uint8_t>& Out, const TKvJpegSaveParams& Params) {
    // The counts are reset first, so a failed save reports zero reused and zero encoded MCUs.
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
    const bool GreyToColour =
        FHeader.Components == 1 && HasColour(FPixels, FPixelStride, FWidth, FHeight);

    TSave S;
    S.Bytes = Bytes();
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
    // ScanMode 2 forces progressive, 0 keeps the file's own mode, and any other value writes
    // baseline.
    S.Progressive = Params.ScanMode == 2 || (Params.ScanMode == 0 && FHeader.Progressive);
    LayOutComponents(S, GreyToColour, Params.Quality);

    // Orientation written: the program turns 3, 6 and 8 upright on opening.
    S.Orientation = Params.Orientation >= 1 && Params.Orientation <= 8 ? Params.Orientation
                    : (FOrientation == 3 || FOrientation == 6 || FOrientation == 8) ? 1
                                                                                    : 0;

    // Which MCUs keep the file's coefficients.
    const int Count = S.McusAcross * S.McusDown;
    // Every MCU starts at -1 until the choice of reused MCUs fills the array.
    std::vector<int> Source(std::size_t(Count), -1);
    // Blocks can be reused only when Mode is non-zero and the original pixels match the current
    // picture's size.
    const bool CanReuse = Params.Mode != 0 && FOriginal != nullptr && FOriginalWidth == FWidth &&
                          FOriginalHeight == FHeight;
    // Signatures are needed only after a crop; they are computed once and kept for later saves.
    if (CanReuse && FReframed && FSignatures.empty() && !ComputeSignatures())
        return false;
    S.Source = Source.data();
    // Identity holds only for an unchanged mapping at the file's full size; InPlace further needs
    // reuse and no added chroma.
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
    // If no thread can be started, the choice runs right here before the save, with the same
    // result.
    if (CanReuse) {
        try {
            Worker = std::thread(Choose);
        } catch (const std::system_error&) {
            Choose();
        }
    }
    // The lambda captures nothing, so it passes as a plain function with WaitData. Because
    // joinable is checked first, waiting more than once, or after the choice ran without a thread,
    // does no harm.
    S.WaitForSource = [](void* Thread) {
        auto* T = static_cast<std::thread*>(Thread);
        if (T->joinable())
            T->join();
    };
    S.WaitData = &Worker;

    // The scratch outlives the store, whose second thread may use it until
    // the store is gone.
    TSaveScratch Scratch(S);
    // Room for about 1.25 times the file plus 64 KiB is reserved, so appends seldom reallocate.
    Out.clear();
    Out.reserve(FBytes.Size() + FBytes.Size() / 4 + 65536);
    TCoefficientStore Store;
    S.Store = &Store;
    const bool Saved = RunSave(S);
    // The worker is joined even when the save failed, since it writes into Source and reads S,
    // both of which are locals.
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
