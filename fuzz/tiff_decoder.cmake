# The TIFF reader of the image services (src/image/KvTiffCodec).
visella_fuzz_target(NAME tiff_decoder LAYER image SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_decoder.cpp)
