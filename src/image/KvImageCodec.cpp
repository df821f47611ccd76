/*
 * Supplies the byte source that every codec reads from, plus the small helpers shared by readers
 * and writers. A TKvImageSource is made by one of three factories: a descriptor read with pread, a
 * private copy of memory, or a borrowed span. ReadAt is the only path to the bytes. Read adds a
 * cursor on top of it, so Seek only moves FPosition and is checked on the next read. The free
 * functions check a claimed picture size, build error text, turn CMYK rows into blue-green-red,
 * and give encoders each row, colour-converted when asked.
 */
#include "image/KvImageCodec.h"

#include "image/KvColorManagement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<TKvImageSource> TKvImageSource::OpenFile(const std::string& FileName,
                                                         std::string& Error) {
    // Non-blocking, so that a named pipe cannot hold the open; it is refused below.
    const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is read right away into the message, before any later call can change it.
    if (Handle < 0) {
        Error = "Cannot open " + FileName + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat Info;
    // A failed fstat or anything that is not a regular file, such as a directory or a pipe, closes
    // the descriptor here so it does not leak.
    if (::fstat(Handle, &Info) != 0 || !S_ISREG(Info.st_mode)) {
        ::close(Handle);
        Error = "Not a file: " + FileName;
        return nullptr;
    }
    std::unique_ptr<TKvImageSource> Source(new TKvImageSource);
    Source->FHandle = Handle;
    Source->FFileName = FileName;
    // The size is fixed at open. ReadAt refuses anything past it, and if the file shrinks later,
    // pread returns 0 and the read fails.
    Source->FSize = static_cast<uint64_t>(Info.st_size);
    return Source;
}

std::unique_ptr<TKvImageSource> TKvImageSource::FromMemory(std::span<const uint8_t> Data) {
    std::unique_ptr<TKvImageSource> Source(new TKvImageSource);
    Source->FCopy.assign(Data.begin(), Data.end());
    // FView points into FCopy of the same object, and copying is deleted, so the span stays valid
    // as long as the source does.
    Source->FView = Source->FCopy;
    Source->FSize = Data.size();
    return Source;
}

std::unique_ptr<TKvImageSource> TKvImageSource::OverMemory(std::span<const uint8_t> Data) {
    std::unique_ptr<TKvImageSource> Source(new TKvImageSource);
    Source->FView = Data;
    Source->FSize = Data.size();
    return Source;
}

TKvImageSource::~TKvImageSource() {
    if (FHandle >= 0)
        ::close(FHandle);
}

bool TKvImageSource::ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) {
    // Written as Count > FSize - Offset so that Offset + Count cannot wrap. For example, with
    // FSize 100, Offset 90 and Count 20, 20 > 10 refuses the read. Offset is checked first so the
    // subtraction never goes below zero.
    if (Offset > FSize || Count > FSize - Offset)
        return false;
    if (FHandle < 0) {
        // A zero count skips memcpy, because an empty source's view may have no data pointer.
        if (Count > 0)
            std::memcpy(Buffer, FView.data() + Offset, Count);
        return true;
    }
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        // pread leaves the descriptor's offset alone and may return fewer bytes than asked, so the
        // loop advances until Count is done. An interrupted call is retried, while 0 (end of file)
        // or any other error fails.
        const ssize_t Got = ::pread(FHandle, Bytes, Count, static_cast<off_t>(Offset));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Bytes += Got;
        Offset += static_cast<uint64_t>(Got);
        Count -= static_cast<std::size_t>(Got);
    }
    return true;
}

std::size_t TKvImageSource::Read(void* Buffer, std::size_t Count) {
    // A Seek past the end makes every Read answer 0.
    if (FPosition >= FSize)
        return 0;
    const uint64_t Left = FSize - FPosition;
    // A read is cut at the end. For example, with Size 100, Position 90 and Count 64, 10 bytes are
    // read and the position reaches 100.
    if (Count > Left)
        Count = static_cast<std::size_t>(Left);
    // On failure the position stays put and 0 comes back, the same answer as at the end.
    if (!ReadAt(FPosition, Buffer, Count))
        return 0;
    FPosition += Count;
    return Count;
}

// By default the codec does not scale, so Width and Height keep the full size the caller passed
// in.
void TKvImageReader::RequestMinimumSize(int, int, int& Width, int& Height) {
    (void)Width;
    (void)Height;
}

const uint8_t* EncodeRow(const TKvEncodeParams& Params, int Y, std::vector<uint8_t>& Scratch) {
    // The offset is computed in ptrdiff_t so that Y times Stride cannot overflow int.
    const uint8_t* Row = Params.Bits + static_cast<std::ptrdiff_t>(Y) * Params.Stride;
    if (!Params.Color)
        return Row;
    // A 32-bit row tells the transform to carry the fourth byte along.
    const bool Alpha = Params.PixelFormat == KvPixelFormat32;
    Params.Color->ConvertBgr(Row, Scratch.data(), Params.Width, Alpha);
    return Scratch.data();
}

bool CheckImageSize(int64_t Width, int64_t Height, std::string& Error) {
    if (Width <= 0 || Height <= 0) {
        Error = "The picture has no pixels (" + std::to_string(Width) + " x " +
                std::to_string(Height) + ")";
        return false;
    }
    // The rows of a 24-bit bitmap, 4-byte aligned.
    const uint64_t Line = (static_cast<uint64_t>(Width) * 24 + 31) / 32 * 4;
    // The width bound keeps Width * 4 within a signed 32-bit value, and the total row bytes are
    // held to MaxDecodeBytes.
    if (Width > 0x7FFFFFFF / 4 || Height > 0x7FFFFFFF ||
        Line * static_cast<uint64_t>(Height) > MaxDecodeBytes()) {
        Error = "The picture is too large (" + std::to_string(Width) + " x " +
                std::to_string(Height) + " pixels)";
        return false;
    }
    return true;
}

void CmykToBgr(const uint8_t* Cmyk, uint8_t* Bgr, int Width) {
    for (int X = 0; X < Width; ++X, Cmyk += 4, Bgr += 3) {
        // For example, with no ink the pixel is 255. With K 128, K becomes 127, and (255 * 127 +
        // 127) / 255 gives 127.
        const unsigned K = 255u - Cmyk[3];
        // The output is blue first, so blue comes from yellow (index 2) and red from cyan (index
        // 0).
        Bgr[0] = static_cast<uint8_t>(((255u - Cmyk[2]) * K + 127) / 255);
        Bgr[1] = static_cast<uint8_t>(((255u - Cmyk[1]) * K + 127) / 255);
        Bgr[2] = static_cast<uint8_t>(((255u - Cmyk[0]) * K + 127) / 255);
    }
}

void SetTooLittleData(std::string& Error, const char* Format, int64_t Width, int64_t Height) {
    Error = std::string("The ") + Format + " file is damaged: its data could never fill its " +
            std::to_string(Width) + " x " + std::to_string(Height) + " pixels";
}

void SetError(std::string& Error, const char* Prefix, const char* Detail) {
    Error = Prefix;
    Error += Detail;
}
