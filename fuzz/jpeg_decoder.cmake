# The JPEG reader of the image services (src/image/KvJpegCodec).
visella_fuzz_target(NAME jpeg_decoder LAYER image SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_decoder.cpp)
