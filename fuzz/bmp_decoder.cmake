# The BMP reader of the image services (src/image/KvBmpCodec).
visella_fuzz_target(NAME bmp_decoder LAYER image SOURCES ${CMAKE_CURRENT_LIST_DIR}/bmp_decoder.cpp)
