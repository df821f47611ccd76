# A demonstration playback's tick on the whole program (offscreen).
visella_benchmark(NAME demo GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
