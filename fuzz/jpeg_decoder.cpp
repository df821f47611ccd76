// Arbitrary bytes through the JPEG reader, and through the image services.
#include "ImageDecoderFuzz.h"
#include "image/KvJpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    return fuzzing::FuzzDecoder<TKvJpegReader>(Data, Size);
}
