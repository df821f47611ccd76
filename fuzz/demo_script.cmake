# Demonstration scripts (sections, encodings, line and argument syntax) on arbitrary bytes.
visella_fuzz_target(NAME demo_script LAYER foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_script.cpp)
