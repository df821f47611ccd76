# Picture metadata: EXIF blocks into property items and back (src/image/KvExif).
visella_fuzz_target(NAME exif_metadata LAYER image SOURCES ${CMAKE_CURRENT_LIST_DIR}/exif_metadata.cpp)
