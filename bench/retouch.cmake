# The drawing tools' and the soft-focus lens's pixel work.
visella_benchmark(NAME retouch SOURCES ${CMAKE_CURRENT_LIST_DIR}/RetouchBench.cpp)
