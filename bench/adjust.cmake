# The geometry tools on the whole program (offscreen): the rotate tool's
# preview when the tool is shown, and a resize to half size with its record.
visella_benchmark(NAME adjust_tools GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/AdjustToolsBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
