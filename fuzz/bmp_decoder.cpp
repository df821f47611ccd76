// Arbitrary bytes through the BMP reader, and through the image services.
#include "ImageDecoderFuzz.h"
#include "image/KvBmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    return fuzzing::FuzzDecoder<TKvBmpReader>(Data, Size);
}
