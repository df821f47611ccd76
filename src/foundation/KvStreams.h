#pragma once
// Seekable byte streams of the core: the abstract stream, a growable stream in
// memory and a stream over a file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised when a stream cannot be opened, positioned, read or written. The
// message says what failed and, for files, holds the path and the system's reason.
class EKvStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TKvSeekOrigin { Beginning, Current, End };

// A stream of bytes with a position. Reads and writes move the position by the
// number of bytes they transfer.
class TKvStream {
public:
    TKvStream() = default;
    TKvStream(const TKvStream&) = delete;
    TKvStream& operator=(const TKvStream&) = delete;
    virtual ~TKvStream() = default;

    // Reads up to Count bytes into Buffer; answers how many were read (fewer
    // than Count only at the end of the stream, 0 at or past the end).
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
    // Writes Count bytes from Buffer and answers how many were written. Writing
    // past the end fills the gap with zero bytes.
    virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
    // Moves the position and answers the new one. A position past the end is
    // allowed; one before the beginning raises EKvStreamError.
    virtual int64_t Seek(int64_t Offset, TKvSeekOrigin Origin) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;

    // Reads exactly Count bytes, or raises EKvStreamError.
    void ReadBuffer(void* Buffer, std::size_t Count);
    // Writes exactly Count bytes, or raises EKvStreamError.
    void WriteBuffer(const void* Buffer, std::size_t Count);
    // Copies Count bytes from Source's position into this stream; Count 0
    // copies the whole of Source from its beginning. Answers the bytes copied;
    // raises EKvStreamError when Source ends early or a write falls short.
    int64_t CopyFrom(TKvStream& Source, int64_t Count);
};

// A stream over a byte vector that grows as it is written.
class TKvMemoryStream : public TKvStream {
public:
    TKvMemoryStream() = default;
    // A stream holding a copy of the bytes, positioned at the beginning.
    TKvMemoryStream(const void* Data, std::size_t Count);
    explicit TKvMemoryStream(std::vector<uint8_t> Bytes);

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    int64_t Seek(int64_t Offset, TKvSeekOrigin Origin) override;
    int64_t Position() const override { return FPosition; }
    int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }

    // The stream's contents; valid until the next write or Clear.
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    // Empties the stream and moves the position to 0.
    void Clear();

private:
    std::vector<uint8_t> FBytes;
    int64_t FPosition = 0;
};

enum class TKvFileMode {
    OpenRead, // an existing file, for reading
    Create,   // a new file or an existing one truncated, for reading and writing
};

// A stream over a file of the file system. The file is closed on destruction.
// Read, Write and Seek raise EKvStreamError on an error of the system.
class TKvFileStream : public TKvStream {
public:
    // Opens or creates the file; raises EKvStreamError (with the path and the
    // system's reason) when that fails or the path names a directory.
    TKvFileStream(const std::string& Path, TKvFileMode Mode);
    ~TKvFileStream() override;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    int64_t Seek(int64_t Offset, TKvSeekOrigin Origin) override;
    int64_t Position() const override;
    int64_t Size() const override;

    const std::string& Path() const { return FPath; }

private:
    [[noreturn]] void Fail(const char* What) const;

    std::string FPath;
    int FHandle = -1;
};
