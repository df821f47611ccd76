# A demonstration playback's tick on the whole program (offscreen).
# The demonstrations' window with 12 thumbnails of 2000 x 1500 JPEG pictures.
visella_benchmark(NAME demo GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/DemoWindowBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
