// Arbitrary bytes through the PNG reader, and through the image services.
#include "ImageDecoderFuzz.h"
#include "image/KvPngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    return fuzzing::FuzzDecoder<TKvPngReader>(Data, Size);
}
