# The PNG reader of the image services (src/image/KvPngCodec).
visella_fuzz_target(NAME png_decoder LAYER image SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_decoder.cpp)
