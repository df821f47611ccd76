# Loading a picture file into a document (src/image/KvGraphicsFormats): exchange
# file, KVI, lossless JPEG object and image services behind one entry.
visella_fuzz_target(NAME document_load LAYER document SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_load.cpp)
