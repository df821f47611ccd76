# The geometry tools on the whole program (offscreen): the rotate tool's
# preview when the tool is shown, a resize to half size with its record, and
# a crop handle dragged at best fit in a 1920 x 1080 view.
visella_benchmark(NAME adjust_tools GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/AdjustToolsBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
