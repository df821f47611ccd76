// Arbitrary bytes as a TIFF-structured EXIF block: read into property items,
// written back into a block, and that block read again.
#include "image/KvExif.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TKvCustomProperties Items;
    std::string Error;
    if (!KvExifReadBlock({Data, Size}, Items, Error))
        return 0;
    for (int I = 0; I < Items.Count(); ++I)
        if (Items.Items(I)->Data !=
            reinterpret_cast<const uint8_t*>(Items.Items(I)) + sizeof(TKvPropertyItem))
            std::abort();
    const std::vector<uint8_t> Block = KvExifBuildBlock(Items);
    if (!Block.empty()) {
        TKvCustomProperties Again;
        KvExifReadBlock(Block, Again, Error);
    }
    return 0;
}
