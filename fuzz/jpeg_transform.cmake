# Opening, decoding, turning and saving JPEG files with the lossless JPEG object
# (src/image/KvJpegTransform).
visella_fuzz_target(NAME jpeg_transform LAYER document SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_transform.cpp)
