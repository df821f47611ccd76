# The view: full repaints at best fit, 1:1 and 4:1, scrolling by a line; the
# open dialog over 24-megapixel JPEG files: a selection and its thumbnail.
visella_benchmark(NAME view GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/DialogBench.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
