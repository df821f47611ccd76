/*
 * Implements the seekable byte streams declared in the header. The base class builds exact reads,
 * exact writes and chunked copying on top of the virtual Read, Write, Seek and Size methods. The
 * memory stream keeps its bytes in a vector and tracks its own position, which may lie past the
 * end. The file stream wraps a POSIX descriptor, so the kernel holds the position and Position and
 * Size query it on each call. Every failure raises EKvStreamError.
 */
#include "foundation/KvStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// TKvStream

void TKvStream::ReadBuffer(void* Buffer, std::size_t Count) {
    // A short count from Read means the stream ended early, so the caller never receives partly
    // filled data silently.
    if (Read(Buffer, Count) != Count)
        throw EKvStreamError("Stream read error: the stream ends before the expected data");
}

void TKvStream::WriteBuffer(const void* Buffer, std::size_t Count) {
    if (Write(Buffer, Count) != Count)
        throw EKvStreamError("Stream write error: not all bytes could be written");
}

int64_t TKvStream::CopyFrom(TKvStream& Source, int64_t Count) {
    if (Count < 0)
        throw EKvStreamError("Stream copy error: negative byte count");
    // Count 0 rewinds Source and copies its whole size, so this call moves Source's position even
    // though it is passed in for copying only.
    if (Count == 0) {
        Source.Seek(0, TKvSeekOrigin::Beginning);
        Count = Source.Size();
    }
    // Each pass moves at most 64 KiB through a stack buffer. For example, Count 150000 copies
    // 65536, then 65536, then 18928 bytes.
    uint8_t Chunk[64 * 1024];
    int64_t Left = Count;
    while (Left > 0) {
        const std::size_t Part =
            static_cast<std::size_t>(std::min<int64_t>(Left, static_cast<int64_t>(sizeof Chunk)));
        Source.ReadBuffer(Chunk, Part);
        WriteBuffer(Chunk, Part);
        Left -= static_cast<int64_t>(Part);
    }
    return Count;
}

// ---------------------------------------------------------------------------
// TKvMemoryStream

namespace {

// The position that Seek arrives at, or an error when it lies before the
// beginning or beyond what a 64-bit offset holds.
int64_t SeekTarget(int64_t Offset, int64_t Base) {
    int64_t Target = 0;
    // Checked addition, so Base INT64_MAX with Offset 1 raises an error instead of wrapping to a
    // negative position.
    if (__builtin_add_overflow(Base, Offset, &Target))
        throw EKvStreamError("Stream seek error: position out of range");
    if (Target < 0)
        throw EKvStreamError("Stream seek error: position before the beginning");
    return Target;
}

} // namespace

TKvMemoryStream::TKvMemoryStream(const void* Data, std::size_t Count)
    : FBytes(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Count) {}

TKvMemoryStream::TKvMemoryStream(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

std::size_t TKvMemoryStream::Read(void* Buffer, std::size_t Count) {
    // Available is negative when Seek has moved the position past the end; Read then answers 0.
    const int64_t Available = Size() - FPosition;
    if (Available <= 0 || Count == 0)
        return 0;
    const std::size_t N = std::min(Count, static_cast<std::size_t>(Available));
    std::memcpy(Buffer, FBytes.data() + FPosition, N);
    FPosition += static_cast<int64_t>(N);
    return N;
}

std::size_t TKvMemoryStream::Write(const void* Buffer, std::size_t Count) {
    if (Count == 0)
        return 0;
    // The cap at the int64_t maximum keeps the new position representable in FPosition. Testing
    // Count first keeps Limit - Count from wrapping.
    const uint64_t Limit =
        std::min<uint64_t>(FBytes.max_size(), std::numeric_limits<int64_t>::max());
    if (Count > Limit || static_cast<uint64_t>(FPosition) > Limit - Count)
        throw EKvStreamError("Stream write error: the memory stream cannot grow that large");
    const std::size_t End = static_cast<std::size_t>(FPosition) + Count;
    // When the position lies past the end, resize fills the gap with zero bytes. For example, size
    // 4, position 10 and a 2-byte write give size 12, with bytes 4 to 9 zero.
    if (End > FBytes.size())
        FBytes.resize(End);
    std::memcpy(FBytes.data() + FPosition, Buffer, Count);
    FPosition = static_cast<int64_t>(End);
    return Count;
}

int64_t TKvMemoryStream::Seek(int64_t Offset, TKvSeekOrigin Origin) {
    const int64_t Base = Origin == TKvSeekOrigin::Beginning ? 0
                         : Origin == TKvSeekOrigin::Current ? FPosition
                                                            : Size();
    FPosition = SeekTarget(Offset, Base);
    return FPosition;
}

void TKvMemoryStream::Clear() {
    FBytes.clear();
    FPosition = 0;
}

// ---------------------------------------------------------------------------
// TKvFileStream

TKvFileStream::TKvFileStream(const std::string& Path, TKvFileMode Mode) : FPath(Path) {
    // Create truncates an existing file; the mode 0666 is further reduced by the process umask.
    const int Flags = Mode == TKvFileMode::OpenRead ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC;
    do
        FHandle = ::open(Path.c_str(), Flags | O_CLOEXEC, 0666);
    while (FHandle < 0 && errno == EINTR);
    const char* What = Mode == TKvFileMode::OpenRead ? "Cannot open" : "Cannot create";
    if (FHandle < 0)
        Fail(What);
    struct stat Info {};
    const bool Stated = ::fstat(FHandle, &Info) == 0;
    // Opening a directory read-only succeeds, so fstat is what rejects it. errno is set again
    // after close, because close may overwrite it.
    if (!Stated || S_ISDIR(Info.st_mode)) {
        const int Error = Stated ? EISDIR : errno;
        ::close(FHandle);
        FHandle = -1;
        errno = Error;
        Fail(What);
    }
}

TKvFileStream::~TKvFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

// The message uses errno as it stands now, so callers must call nothing between the failing system
// call and Fail.
void TKvFileStream::Fail(const char* What) const {
    throw EKvStreamError(std::string(What) + " file \"" + FPath + "\": " + std::strerror(errno));
}

std::size_t TKvFileStream::Read(void* Buffer, std::size_t Count) {
    std::size_t Done = 0;
    while (Done < Count) {
        // The loop repeats partial reads until Count bytes arrive; a return of 0 is the end of the
        // file.
        const ssize_t N = ::read(FHandle, static_cast<uint8_t*>(Buffer) + Done, Count - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot read");
        }
        if (N == 0)
            break;
        Done += static_cast<std::size_t>(N);
    }
    return Done;
}

std::size_t TKvFileStream::Write(const void* Buffer, std::size_t Count) {
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t N =
            ::write(FHandle, static_cast<const uint8_t*>(Buffer) + Done, Count - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot write");
        }
        // A write of nothing stops the loop with a short count, which WriteBuffer turns into an
        // error.
        if (N == 0)
            break;
        Done += static_cast<std::size_t>(N);
    }
    return Done;
}

int64_t TKvFileStream::Seek(int64_t Offset, TKvSeekOrigin Origin) {
    const int Whence = Origin == TKvSeekOrigin::Beginning ? SEEK_SET
                       : Origin == TKvSeekOrigin::Current ? SEEK_CUR
                                                          : SEEK_END;
    const off_t Result = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    if (Result < 0) {
        // lseek reports a resulting negative offset as EINVAL, which is reported here as a
        // position before the beginning.
        if (errno == EINVAL)
            throw EKvStreamError("Stream seek error: position before the beginning of \"" + FPath +
                                 "\"");
        Fail("Cannot seek in");
    }
    return static_cast<int64_t>(Result);
}

int64_t TKvFileStream::Position() const {
    // Seeking by 0 from the current offset asks for the position without moving it.
    const off_t Result = ::lseek(FHandle, 0, SEEK_CUR);
    if (Result < 0)
        Fail("Cannot seek in");
    return static_cast<int64_t>(Result);
}

int64_t TKvFileStream::Size() const {
    struct stat Info {};
    if (::fstat(FHandle, &Info) != 0)
        Fail("Cannot query the size of");
    return static_cast<int64_t>(Info.st_size);
}
