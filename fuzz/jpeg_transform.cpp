// Opening a JPEG file with the lossless JPEG object, then what the program does
// with it: decode its pixels, turn or crop it, edit a pixel and save.
#include "image/KvJpegTransform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TKvJpegTransform Transform;
    if (!Transform.OpenBytes(std::vector<uint8_t>(Data, Data + Size)))
        return 0;
    // Large pictures are valid input but would only slow the search.
    if (int64_t(Transform.Width()) * Transform.Height() > (1 << 18))
        return 0;
    const uint8_t Choice = Size > 0 ? Data[Size - 1] : 0;
    switch (Choice % 5) {
    case 1:
        Transform.RotateRight();
        break;
    case 2:
        Transform.FlipHorizontal();
        break;
    case 3:
        Transform.SetRect(Choice % 7, Choice % 11, Transform.Width(), Transform.Height());
        break;
    case 4:
        Transform.RotateLeft();
        Transform.FlipVertical();
        break;
    default:
        break;
    }
    const int Width = Transform.Width(), Height = Transform.Height();
    if (Width <= 0 || Height <= 0)
        return 0;
    std::vector<uint8_t> Current(std::size_t(Width) * Height * 3);
    if (!Transform.CopyPixels(Current.data(), Width * 3))
        return 0;
    std::vector<uint8_t> Original = Current;
    Current[Current.size() / 2] ^= 0x55;
    Transform.TakePixels(Current.data(), Width * 3, Width, Height);
    Transform.TakeOriginalPixels(Original.data(), Width * 3, Width, Height);
    std::vector<uint8_t> Saved;
    TKvJpegSaveParams Params;
    Params.Mode = Choice & 0x80 ? 0 : 2;
    if (Transform.SaveToBytes(Saved, Params)) {
        TKvJpegTransform Again;
        if (!Again.OpenBytes(Saved))
            __builtin_trap(); // what the object writes must open again
    }
    return 0;
}
