# The settings-file reader on arbitrary bytes.
visella_fuzz_target(NAME sdf LAYER foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdf.cpp)
