// Arbitrary bytes through the TIFF reader, and through the image services.
#include "ImageDecoderFuzz.h"
#include "image/KvTiffCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    return fuzzing::FuzzDecoder<TKvTiffReader>(Data, Size);
}
