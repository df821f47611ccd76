# The elastic tool on the whole program with a 24 MP picture (offscreen): the
# first stroke's start, dabs with their repaint, a stroke's release, OK, and
# the memory it holds; the interpolation pass alone.
visella_benchmark(NAME elastic GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/ElasticBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
