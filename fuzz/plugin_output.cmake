# The filter plug-in's reading of the exchange file the program gives back
# (src/plugin/ExternalPhotoshopFilter), into a host buffer of exactly its size.
visella_fuzz_target(NAME plugin_output LAYER bridge SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/plugin_output.cpp
    ${PROJECT_SOURCE_DIR}/src/plugin/ExternalPhotoshopFilter.cpp
    ${PROJECT_SOURCE_DIR}/src/plugin/PhotoshopFilter.cpp
    ${PROJECT_SOURCE_DIR}/src/plugin/FileUtils.cpp)
