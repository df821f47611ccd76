# Language files (INI lines, byte-order mark and code pages) on arbitrary bytes.
visella_fuzz_target(NAME language LAYER foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/language.cpp)
