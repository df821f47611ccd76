// Feeds arbitrary bytes to the program's exchange-file reader as a real file
// (an in-memory file reached through /proc/self/fd) and checks what it answers:
// the same as the reader on memory, a picture no larger than the file, a trailer
// that wraps into a JPEG, and a picture that survives writing and reading back.

#include "bridge/PhotoshopDataInfo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct TMemoryFile {
    int Handle = -1;
    std::string Path;

    explicit TMemoryFile(const char* Name) : Handle(::memfd_create(Name, MFD_CLOEXEC)) {
        if (Handle < 0)
            std::abort();
        Path = "/proc/self/fd/" + std::to_string(Handle);
    }
    void Fill(const uint8_t* Data, size_t Size) const {
        if (::ftruncate(Handle, 0) != 0 ||
            (Size > 0 && ::pwrite(Handle, Data, Size, 0) != static_cast<ssize_t>(Size)))
            std::abort();
    }
};

struct TPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    std::ptrdiff_t LineSize = 0;
    std::vector<uint8_t> Bytes;

    TExchangeAllocator Allocator() {
        return [this](int32_t W, int32_t H) {
            Width = W;
            Height = H;
            LineSize = (std::ptrdiff_t{W} * 3 + 3) & ~std::ptrdiff_t{3};
            Bytes.assign(static_cast<size_t>(LineSize * H), 0);
            return TExchangePixels{Bytes.data(), LineSize};
        };
    }
};

void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const TMemoryFile Input("exchange-in");
    static const TMemoryFile Output("exchange-out");
    Input.Fill(Data, Size);

    TPicture Picture;
    std::vector<uint8_t> Exif;
    const TExchangeResult Result = ReadExchangeFile(Input.Path, Picture.Allocator(), Exif);

    TPicture InMemory;
    std::vector<uint8_t> MemoryExif;
    Check(ReadExchangeData(Data, Size, InMemory.Allocator(), MemoryExif) == Result.Status);
    Check(InMemory.Bytes == Picture.Bytes && MemoryExif == Exif);
    if (!Result) {
        Check(Picture.Bytes.empty() && Exif.empty());
        return 0;
    }

    // Every pixel came out of the file, three of its bytes at least.
    Check(int64_t{Picture.Width} * Picture.Height * 3 <= static_cast<int64_t>(Size));
    Check(Exif.size() <= Size);
    if (!Exif.empty())
        Check(MakeExifJpeg(Exif.data(), Exif.size()).size() > Exif.size());

    Check(static_cast<bool>(WriteExchangeFile(Output.Path, Picture.Width, Picture.Height,
                                              Picture.Bytes.data(), Picture.LineSize)));
    TPicture Back;
    std::vector<uint8_t> BackExif;
    Check(static_cast<bool>(ReadExchangeFile(Output.Path, Back.Allocator(), BackExif)));
    Check(Back.Bytes == Picture.Bytes && BackExif.empty());
    return 0;
}
