# The view: full repaints at best fit, 1:1 and 4:1, and scrolling by a line.
visella_benchmark(NAME view GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewBench.cpp)
