# The drawing tools' and the soft-focus lens's pixel work.
visella_benchmark(NAME retouch SOURCES ${CMAKE_CURRENT_LIST_DIR}/RetouchBench.cpp)
# The drawing tools on the whole program: dabs with their repainting (offscreen).
visella_benchmark(NAME retouch_tools GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/RetouchToolsBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
