// Feeds arbitrary bytes, as a file, to the picture formats' Load: the exchange
// file check, the KVI restoration, the lossless JPEG object and the image
// services, then a turn of the loaded document. Checks that a load either fails
// and leaves the document empty, or gives a document whose pictures and backup
// agree.

#include "editor/KvGraphicsDocument.h"
#include "image/KvGPUtils.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Pictures above this many pixels are skipped: decoding them tells nothing new
// and takes the fuzzer's time.
constexpr int64_t MaxPixels = 1 << 20;

struct TMemoryFile {
    int Handle = ::memfd_create("document-load", MFD_CLOEXEC);
    std::string Path = "/proc/self/fd/" + std::to_string(Handle);

    TMemoryFile() {
        if (Handle < 0)
            std::abort();
    }
    void Fill(const uint8_t* Data, size_t Size) const {
        if (::ftruncate(Handle, 0) != 0 ||
            (Size > 0 && ::pwrite(Handle, Data, Size, 0) != static_cast<ssize_t>(Size)))
            std::abort();
    }
};

void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TMemoryFile file;
    static const bool limited = (SetMaxDecodeBytes(MaxPixels * 3), true);
    (void)limited;
    // The lossless object has its own, larger limit: big JPEG headers are skipped.
    std::vector<uint8_t> bytes(Data, Data + Size);
    RestoreKviHead(bytes); // a KVI file is probed as the JPEG it holds
    TKvJpegTransform probe;
    if (probe.OpenBytes(std::move(bytes)) && int64_t{probe.Width()} * probe.Height() > MaxPixels)
        return 0;
    file.Fill(Data, Size);

    TKvGraphicsFormats formats;
    TKvGraphicsDocument document;
    int32_t format = 99;
    if (!formats.Load(document, file.Path, format)) {
        Check(format == 99);
        Check(document.Width() == 0 && document.Backup().Bits == nullptr);
        return 0;
    }
    Check(format >= -1 && format <= 4);
    Check(document.Width() > 0 && document.Height() > 0);
    Check(document.OriginalImage().GetBoundsRect() == document.GetBoundsRect());
    Check(document.Backup().GetBounds() == document.GetBoundsRect());
    const TKvPixels image = document.ImagePixels(), backup = document.Backup();
    for (int y = 0; y < image.Height; ++y)
        Check(std::memcmp(image.PixelAt(0, y), backup.PixelAt(0, y),
                          std::size_t(image.Width) * 3) == 0);
    Check(document.RotateRight());
    Check(document.Backup().GetBounds() == document.GetBoundsRect());
    return 0;
}
